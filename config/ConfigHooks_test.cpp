#include "config/ConfigHooks.h"

#include <gtest/gtest.h>

#include "config/SystemVariables.h"
#include "core/MailServerRecord.h"
#include "mail/antivirus/AntiVirusEngines.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

// The anti-virus information of the administration variables: engines
// that are not running are started for the call and unloaded afterwards;
// without an engine the read fails.
TEST(ConfigHooksTest, AntiVirusInformationStartsAndStopsTheEngines) {
    corvane::testing::TestInstallation inst;
    InstallConfigHooks();
    DoneAVEngines();
    TMailServer& s = MailServer();
    s.C_AV_Avast = false;
    s.C_AV_Symantec = false;
    s.C_AV_AVG = false;
    TAntiVirusInfo info;
    EXPECT_FALSE(AntiVirusInfoHook().CallOr(false, info));

    TAvastEngineSeams& avast = AvastEngineSeams();
    int loads = 0, unloads = 0;
    avast.Load.Set([&] { return ++loads, true; });
    avast.Unload.Set([&] { ++unloads; });
    avast.GetInfo.Set([](TAVEngineInfo& e) {
        e.DefinitionsDate = "2026-12-01";
        e.DefinitionsVersion = "v7";
        e.DefinitionCount = 1234;
        return true;
    });
    s.C_AV_Avast = true;
    ASSERT_TRUE(AntiVirusInfoHook().CallOr(false, info));
    EXPECT_EQ(info.UpdateDate, "2026-12-01");
    EXPECT_EQ(info.UpdateVersion, "v7");
    EXPECT_EQ(info.UpdateSize, 1234);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(unloads, 1);
    EXPECT_FALSE(AVEnginesInitialised());

    // Engines that run already stay running.
    ASSERT_TRUE(InitAVEngines());
    ASSERT_TRUE(AntiVirusInfoHook().CallOr(false, info));
    EXPECT_TRUE(AVEnginesInitialised());
    DoneAVEngines();
    avast.Reset();
}

}  // namespace
}  // namespace corvane
