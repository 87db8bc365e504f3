#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "admin/APIObject.h"
#include "admin/RpcEndpoint.h"
#include "admin/TokenObject.h"
#include "config/testing/APITestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

// The server object's file, log, certificate and cipher methods give the
// same answers on this machine and through a remote endpoint serving the
// same installation.
class APIObjectPeripheryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        fs::create_directories(inst_.Mail("a.test/ann"));
        testing::WriteRaw(inst_.Mail("a.test/ann/1.imap"), "Subject: s\r\n\r\nbody text\r\n");
        testing::WriteRaw(outside_.File("sentinel"), "keep");
    }
    std::unique_ptr<TAutoObject> NewObject() {
        return CreateObjectByProgID("CorvaneServer.APIObject");
    }
    std::vector<std::string> RunTable(std::unique_ptr<TAutoObject>& object) {
        struct Row {
            const char* method;
            std::vector<TVariant> args;
        };
        const std::string ann = inst_.Mail("a.test/ann/");
        const Row rows[] = {
            {"GetFileList", {TVariant(ann), TVariant(false)}},
            {"GetFolderList", {TVariant(inst_.Mail("a.test")), TVariant(true)}},
            {"GetMessageContent",
             {TVariant(ann + "1.imap"), TVariant(""), TVariant(0), TVariant(0)}},
            {"CopyFileWithUpdate",
             {TVariant(ann + "1.imap"), TVariant(ann + "2.imap"), TVariant(true)}},
            {"DeleteFileWithUpdate", {TVariant(ann + "2.imap")}},
            {"DeleteFileWithUpdate", {TVariant(outside_.File("sentinel"))}},
            {"ManageConfig",
             {TVariant("system/certificates/ca certificates"), TVariant("list"), TVariant("")}},
            {"ManageConfig", {TVariant("nowhere"), TVariant("list"), TVariant("")}},
            {"CryptData",
             {TVariant("SYNCML-DES"), TVariant("k"), TVariant("hello"), TVariant(true)}},
            {"QuarantineAuthorize", {TVariant("folder")}},
            {"GLList", {TVariant("o"), TVariant("a"), TVariant(0), TVariant(10)}},
        };
        std::vector<std::string> results;
        for (const Row& r : rows) {
            TVariant result;
            CallMethodByName(object, r.method, r.args, result);
            results.push_back(std::string(r.method) + "=" + VariantToText(result));
        }
        return results;
    }

    testing::APITestInstallation inst_;
    testing::TempDir outside_;
};

TEST_F(APIObjectPeripheryTest, SameAnswersLocallyAndRemotely) {
    auto local = NewObject();
    const std::vector<std::string> expected = RunTable(local);
    EXPECT_EQ(expected[0], "GetFileList=" + inst_.Mail("a.test/ann/1.imap/\n"));
    EXPECT_NE(expected[2].find("body text"), std::string::npos) << expected[2];
    EXPECT_EQ(expected[3], "CopyFileWithUpdate=1");
    EXPECT_EQ(expected[5], "DeleteFileWithUpdate=0");
    EXPECT_EQ(expected[6], "ManageConfig=0");
    EXPECT_EQ(expected[9], "QuarantineAuthorize=0");

    TRpcEndpointOptions options;
    options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
        if (login == "admin@example.test") return std::string("secret");
        return std::nullopt;
    };
    TRpcEndpoint endpoint(options);
    ASSERT_TRUE(endpoint.Open());
    auto remote = NewObject();
    auto token = TAutoObject::Create<TTokenObject>();
    token->URL = "http://admin%40example.test:secret@127.0.0.1:" + std::to_string(endpoint.Port());
    auto* api = static_cast<TAPIObject*>(remote.get());
    api->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
    ASSERT_TRUE(api->IsRemote());
    EXPECT_EQ(RunTable(remote), expected);
    EXPECT_EQ(testing::ReadRaw(outside_.File("sentinel")), "keep");
}

}  // namespace
}  // namespace corvane
