// The server object's triggers, tables and backup calls by name, locally
// and through a loopback endpoint, with a test daemon as the SMTP service.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/APIObject.h"
#include "admin/AutoObject.h"
#include "admin/RpcEndpoint.h"
#include "admin/TokenObject.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/testing/APITestSupport.h"
#include "core/MailServerRecord.h"
#include "testsupport/ServiceDaemons.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

class ServerCallsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0); }
    std::unique_ptr<TAutoObject> NewObject() {
        auto object = CreateObjectByProgID("CorvaneServer.APIObject");
        EXPECT_NE(dynamic_cast<TAPIObject*>(object.get()), nullptr);
        return object;
    }
    // The same object bound to a loopback endpoint of this installation.
    std::unique_ptr<TAutoObject> NewRemoteObject() {
        TRpcEndpointOptions options;
        options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
            if (login == "admin@example.test") return std::string("secret");
            return std::nullopt;
        };
        endpoint_ = std::make_unique<TRpcEndpoint>(options);
        EXPECT_TRUE(endpoint_->Open());
        auto object = NewObject();
        auto token = TAutoObject::Create<TTokenObject>();
        token->URL =
            "http://admin%40example.test:secret@127.0.0.1:" + std::to_string(endpoint_->Port());
        static_cast<TAPIObject*>(object.get())
            ->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
        return object;
    }
    static TVariant Call(std::unique_ptr<TAutoObject>& object, std::string_view method,
                         std::initializer_list<TVariant> args = {}) {
        TVariant result;
        CallMethodByName(object, method, std::span<const TVariant>(args.begin(), args.size()),
                         result);
        return result;
    }

    testing::APITestInstallation inst_;
    std::unique_ptr<TRpcEndpoint> endpoint_;
};

TEST_F(ServerCallsTest, TriggersReportTheirDelivery) {
    testing::FakeServices services(inst_.Root());
    auto local = NewObject();
    EXPECT_EQ(Call(local, "ETRNNow", {TVariant(std::int32_t{3})}), TVariant(false))
        << "the SMTP service does not run";
    services.Start(stSMTP);
    EXPECT_EQ(Call(local, "ETRNNow", {TVariant(std::int32_t{3})}), TVariant(true));
    EXPECT_EQ(services.WaitForNoted(stSMTP, 1), std::vector<std::string>{"smtp 1280 1 3"});

    // Remotely the twin on the server sends it, and its answer comes back.
    auto remote = NewRemoteObject();
    EXPECT_EQ(Call(remote, "etrnnow", {TVariant(std::int32_t{4})}), TVariant(true));
    EXPECT_EQ(Call(remote, "PostServiceMessage",
                   {TVariant(std::int32_t{0x100}), TVariant(std::int32_t{1500}),
                    TVariant(std::int32_t{1}), TVariant(std::int32_t{2})}),
              TVariant(true));
    EXPECT_EQ(Call(remote, "ConnectNow"), TVariant(false)) << "Control does not run";
    // The service takes each call on a connection of its own, so the two
    // remote calls may be noted in either order.
    std::vector<std::string> noted = services.WaitForNoted(stSMTP, 3);
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(noted, (std::vector<std::string>{"smtp 1280 1 3", "smtp 1280 1 4", "smtp 1500 1 2"}));
}

TEST_F(ServerCallsTest, TablesAndBackupByName) {
    auto local = NewObject();
    EXPECT_EQ(Call(local, "CreateTables", {TVariant(std::int32_t{4}), TVariant("k.db;;;;7;3")}),
              TVariant(false));
    EXPECT_EQ(Call(local, "RestoreConfig", {TVariant(inst_.Root() + "none.zip"), TVariant("x")}),
              TVariant(false));
    EXPECT_EQ(Call(local, "LastErr"), TVariant(E_FAILURE)) << "the restore's code";

    // A backup with the settings' password, restored remotely by a server
    // whose settings have none: the password given travels with the call.
    MailServer().C_System_Tools_AutoBackup_Password = "s3cret";
    MailServer().C_System_Tools_IncludeMailDir = 0;
    MailServer().C_System_Tools_Backup_Logs = 0;
    const std::string archive = inst_.Root() + "backup.zip";
    EXPECT_EQ(Call(local, "BackupConfig", {TVariant(archive)}), TVariant(true));
    MailServer().C_System_Tools_AutoBackup_Password = "";
    ASSERT_EQ(SaveAPISettings(false, false), 0);
    auto remote = NewRemoteObject();
    EXPECT_EQ(Call(remote, "RestoreConfig", {TVariant(archive), TVariant("wrong")}),
              TVariant(false));
    EXPECT_EQ(Call(remote, "RestoreConfig", {TVariant(archive), TVariant("s3cret")}),
              TVariant(true));
}

}  // namespace
}  // namespace corvane
