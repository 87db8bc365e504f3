#include "mail/rules/DKIMKeyRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

// The public key openssl derives from the same private key, as one line.
std::string OpenSSLPublicBody(const std::string& keyFile) {
    const std::string pem = testing::ToolOutput("openssl rsa -in " + testing::ShellQuote(keyFile) +
                                                " -pubout 2>/dev/null");
    std::string body;
    std::size_t pos = 0;
    while (pos < pem.size()) {
        std::size_t end = pem.find('\n', pos);
        if (end == std::string::npos) end = pem.size();
        const std::string line = pem.substr(pos, end - pos);
        if (line.rfind("-----", 0) != 0) body += line;
        pos = end + 1;
    }
    return body;
}

TEST(DKIMKeyRecordTest, PublishesThePublicHalfOfTheKey) {
    testing::TempDir dir;
    const std::string keyFile = dir.File("k.pem");
    int rc = -1;
    testing::ToolOutput(
        "openssl genrsa -traditional -out " + testing::ShellQuote(keyFile) + " 1024 2>/dev/null",
        &rc);
    ASSERT_EQ(rc, 0);
    const std::string record = BuildDKIMKeyRecord(testing::ReadRaw(keyFile));
    EXPECT_EQ(record, "v=DKIM1; k=rsa; n=1024; p=" + OpenSSLPublicBody(keyFile));
}

TEST(DKIMKeyRecordTest, UnreadableKeysGiveNoRecord) {
    for (const char* text : {"", "not a key", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n"})
        EXPECT_EQ(BuildDKIMKeyRecord(text), "") << text;
}

}  // namespace
}  // namespace corvane
