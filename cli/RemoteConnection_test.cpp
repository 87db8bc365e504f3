#include "cli/RemoteConnection.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

TEST(RemoteConnectionTest, FieldsBecomeAUrlWithTheCredentialsEncoded) {
    struct Case {
        const char* info;
        const char* url;
    };
    const Case cases[] = {
        {"admin,secret,mail.example.test:32000", "admin:secret@mail.example.test:32000"},
        {"admin,secret,mail.example.test:32000,ssl",
         "https://admin:secret@mail.example.test:32000"},
        // Any fourth word asks for TLS.
        {"admin,secret,host,yes", "https://admin:secret@host"},
        // '/', ':' and '@' in a password must not move the credentials to
        // another host.
        {"admin,a/b:c@evil.test,host:1", "admin:a%2Fb%3Ac%40evil.test@host:1"},
        {"ad min@x.test,p%ss w,host", "ad%20min%40x.test:p%25ss%20w@host"},
        {"a-b.c_d,-._,host", "a-b.c_d:-._@host"},
        // Blanks stand as they were typed.
        {" admin , pw ,host", "%20admin%20:%20pw%20@host"},
        {"admin", "admin:@"},
        {"", ":@"},
        // A URL is used unchanged.
        {"https://admin:pw@host:443/rpc/", "https://admin:pw@host:443/rpc/"},
        {"http://host:32000/x,y", "http://host:32000/x,y"},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildRemoteURL(c.info), c.url) << c.info;
}

TEST(RemoteConnectionTest, AUserWithoutPasswordTakesTheOneSupplied) {
    struct Case {
        const char* info;
        bool lacks;
        const char* url;
    };
    const std::string password = "p/w:1@x";
    const Case cases[] = {
        {"admin,,host:32000", true, "admin:p%2Fw%3A1%40x@host:32000"},
        {"admin,,host:32000,ssl", true, "https://admin:p%2Fw%3A1%40x@host:32000"},
        {"admin,given,host", false, "admin:given@host"},
        {",,host", false, ":@host"},
        {"http://admin@host:32000/", true, "http://admin:p%2Fw%3A1%40x@host:32000/"},
        {"https://admin:pw@host/", false, "https://admin:pw@host/"},
        {"http://host/a@b", false, "http://host/a@b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        EXPECT_EQ(RemoteInfoLacksPassword(c.info), c.lacks);
        EXPECT_EQ(BuildRemoteURL(c.info, &password), c.url);
    }
}

TEST(RemoteConnectionTest, InformationFromThePromptOrAFile) {
    const testing::TempDir dir;
    testing::WriteRaw(dir.File("info"), "admin,secret,host:1\r\n");
    std::istringstream in("typed,pw,host:2\n");
    std::ostringstream out;
    TRemoteInfoSources sources;
    sources.In = &in;
    sources.Out = &out;

    EXPECT_EQ(ResolveRemoteInfo("", sources), "typed,pw,host:2");
    EXPECT_EQ(out.str(), "Enter the connection information (admin,pass,server): ");
    // A file's final line end is not part of the host.
    EXPECT_EQ(ResolveRemoteInfo(dir.File("info"), sources), "admin,secret,host:1");
    EXPECT_EQ(BuildRemoteURL(ResolveRemoteInfo(dir.File("info"), sources)), "admin:secret@host:1");
    EXPECT_EQ(ResolveRemoteInfo(dir.File("missing"), sources), "");
    // A URL without ',' is a URL, not a file name.
    EXPECT_EQ(ResolveRemoteInfo("http://host:32000", sources), "http://host:32000");
    EXPECT_EQ(ResolveRemoteInfo("a,b,c", sources), "a,b,c");
}

TEST(RemoteConnectionTest, PasswordFromAFileOrThePrompt) {
    const testing::TempDir dir;
    testing::WriteRaw(dir.File("pw"), " two words \r\nsecond line\n");
    std::istringstream in("typed secret\n");
    std::ostringstream out;
    TRemoteInfoSources sources;
    sources.In = &in;
    sources.Out = &out;

    sources.PasswordFile = dir.File("pw");
    std::string error;
    EXPECT_EQ(ReadRemotePassword(sources, &error), " two words ");
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.str(), "");

    sources.PasswordFile = dir.File("missing");
    EXPECT_EQ(ReadRemotePassword(sources, &error), "");
    EXPECT_EQ(error, "Can not read the password file " + dir.File("missing") + ".");

    sources.PasswordFile.clear();
    error.clear();
    EXPECT_EQ(ReadRemotePassword(sources, &error), "typed secret");
    EXPECT_EQ(out.str(), "Password: ");
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace corvane
