#include "web/ScriptServerPool.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "web/WebHooks.h"
#include "web/WebServerSettings.h"

namespace corvane {
namespace {

class ScriptServerPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FreeProcessTable();
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        saved_ = WebPoolOptions();
        WebPoolOptions().FCGI_INITSERVERS = 2;
    }
    void TearDown() override {
        FreeProcessTable();
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        WebPoolOptions() = saved_;
    }
    TWebPoolOptions saved_;
};

TEST_F(ScriptServerPoolTest, EntriesAreSharedOutAndAddedWhenAllAreBusy) {
    EXPECT_EQ(AcquireServer(""), nullptr);
    TFCGI_TableProcess* a = AcquireServer("php|-b x");
    TFCGI_TableProcess* b = AcquireServer("php|-b x");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(ProcessServerCount("php|-b x"), 2u);
    // Both busy: a third entry.
    TFCGI_TableProcess* c = AcquireServer("php|-b x");
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(ProcessServerCount("php|-b x"), 3u);
    EXPECT_TRUE(a->Busy && b->Busy && c->Busy);
    ReleaseServer(b);
    EXPECT_FALSE(b->Busy);
    // The free one is taken again, nothing added.
    EXPECT_EQ(AcquireServer("php|-b x"), b);
    EXPECT_EQ(b->Requests, 2);
    EXPECT_EQ(ProcessServerCount("php|-b x"), 3u);
    // Commands are compared exactly; each has its own entries.
    ASSERT_NE(AcquireServer("PHP|-b x"), nullptr);
    EXPECT_EQ(ProcessTableCount(), 2u);
    // The pool starts no servers: its entries have no address.
    EXPECT_TRUE(a->Address.empty());
    EXPECT_EQ(a->Port, 0);
    CountServerError(a);
    EXPECT_EQ(a->Errors, 1);
    for (TFCGI_TableProcess* e : {a, b, c}) ReleaseServer(e);
    FreeProcessTable();
    EXPECT_EQ(ProcessTableCount(), 0u);
}

TEST_F(ScriptServerPoolTest, SettingsLoadCopiesTheThreadCount) {
    InstallWebHooks();
    InstallWebHooks();
    MailServer().C_WebService_AppMaxThreads = 17;
    SettingsHooks(TSettingsHookPoint::SettingsLoaded).CallAll(TSettingsHookInfo{});
    EXPECT_EQ(WebAppMaxThreads().load(), 17);
    MailServer().C_WebService_AppMaxThreads = 0;
    SettingsHooks(TSettingsHookPoint::SettingsLoaded).CallAll(TSettingsHookInfo{});
    EXPECT_EQ(WebAppMaxThreads().load(), 0);
}

}  // namespace
}  // namespace corvane
