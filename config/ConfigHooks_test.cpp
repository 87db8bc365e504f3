#include "config/ConfigHooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/SystemVariables.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "mail/antispam/BayesUpkeep.h"
#include "mail/antispam/BayesWords.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antivirus/AntiVirusEngines.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/text/DateUtils.h"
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

// The anti-spam information variables report the Bayesian store on disk:
// nothing before it is written, then its version, date, size and counts.
TEST(ConfigHooksTest, AntiSpamInformationReadsTheBayesStore) {
    corvane::testing::TestInstallation inst;
    // The store in this installation's own spam folder (an earlier test
    // of the program may leave the folder unset, which means the working
    // folder's "spam/").
    TServerPaths paths = GetServerPaths();
    const std::string savedSpamFolder = paths.SpamFolder;
    paths.SpamFolder = inst.Root() + "spam/";
    SetServerPaths(paths);
    struct RestoreSpamFolder {
        std::string Folder;
        ~RestoreSpamFolder() {
            TServerPaths p = GetServerPaths();
            p.SpamFolder = Folder;
            SetServerPaths(p);
        }
    } restore{savedSpamFolder};
    ReleaseBayesDatabase();
    InstallConfigHooks();
    ASSERT_TRUE(AntiSpamInfoHook().IsSet());
    TAntiSpamInfo info;
    info.BayesWords = 99;
    AntiSpamInfoHook().CallIfSet(info);
    EXPECT_EQ(info.BayesWords, 0);
    EXPECT_EQ(info.UpdateSize, 0);
    EXPECT_TRUE(info.UpdateVersion.empty());

    const std::string folder = SpamFolderPath();
    ForceDirectories(folder);
    const std::string message = folder + "one.eml";
    std::ofstream(message) << "From: a@spam.test\r\nSubject: offer\r\n\r\nflumox zingabar "
                              "quodlibet\r\n";
    {
        TDBWordList store;
        store.UseCustomStore = SpamSettings()->SpamUseCustomDB;
        store.LoadFromFile(folder + "spam.db", false);
        ASSERT_TRUE(LearnMessageFile(&store, message, true, false));
        ASSERT_TRUE(LearnMessageFile(&store, message, true, false));
        ASSERT_TRUE(LearnMessageFile(&store, message, false, false));
        ASSERT_TRUE(store.SaveToFile("v9", false));
    }
    TBayesInfo bayes{};
    ASSERT_TRUE(GetBayesInfo(bayes));
    ASSERT_GT(bayes.WordCount, 0u);

    AntiSpamInfoHook().CallIfSet(info);
    EXPECT_EQ(info.UpdateVersion, "v9");
    EXPECT_EQ(info.UpdateDate, DateToStr(Date()));
    EXPECT_EQ(info.BayesSpamMessages, 2);
    EXPECT_EQ(info.BayesGenuineMessages, 1);
    EXPECT_EQ(info.BayesWords, static_cast<std::int32_t>(bayes.WordCount));
    EXPECT_EQ(info.UpdateSize, static_cast<std::int32_t>(bayes.Size));
    ReleaseBayesDatabase();
}

}  // namespace
}  // namespace corvane
