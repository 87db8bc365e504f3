#include "web/CGIEnvironment.h"

#include <gtest/gtest.h>

#include <mutex>

#include "net/socket/SocketsUnit.h"
#include "web/WebServerSettings.h"

namespace corvane {
namespace {

std::string Build(std::string_view head, TAppType kind = apCGI, std::int32_t special = -1,
                  std::string_view suffix = {}, bool* ok = nullptr) {
    TCustomWinSocket socket;  // no descriptor: no SERVER_PORT, no SERVER_NAME
    std::string env;
    const bool built =
        BuildCGIEnvironment(0, "GET", {}, head, "/srv/html/app/run.php", "192.0.2.7", socket,
                            special, env, kind, "/app/run.php?a=1&b=2", suffix);
    if (ok != nullptr) *ok = built;
    return env;
}

TEST(CGIEnvironment, BlockInOrderWithEmptyValuesLeftOut) {
    const std::string env = Build(
        "GET /app/run.php?a=1&b=2 HTTP/1.1\r\nHost: example.org\r\nAccept-Language: de\r\n\r\n");
    const std::string expected =
        std::string("SERVER_PROTOCOL=HTTP/1.1\0", 25) +
        std::string("GATEWAY_INTERFACE=CGI/1.1\0", 26) +
        std::string("REMOTE_ADDR=192.0.2.7\0", 22) +
        std::string("SERVER_SOFTWARE=Corvane/10.0.3\0", 31) +
        std::string("SCRIPT_NAME=/app/run.php\0", 25) +
        std::string("PATH_TRANSLATED=/srv/html/app/run.php\0", 38) +
        std::string("QUERY_STRING=a=1&b=2\0", 21) + std::string("HTTP_HOST=example.org\0", 22) +
        std::string("HTTP_ACCEPT_LANGUAGE=de\0", 24) + std::string("HTTPS=OFF\0", 10) +
        std::string("REQUEST_METHOD=GET\0", 19) +
        std::string("REQUEST_URI=/app/run.php?a=1&b=2\0", 33);
    EXPECT_EQ(env, expected);
}

TEST(CGIEnvironment, Variables) {
    struct Case {
        const char* Head;
        TAppType Kind;
        const char* Name;
        const char* Value;  // '' when absent
    } cases[] = {
        {"GET /x HTTP/1.0\r\n\r\n", apCGI, "QUERY_STRING", ""},
        {"GET /x HTTP/1.0\r\n\r\n", apCGI, "SERVER_PROTOCOL", "HTTP/1.0"},
        {"GET /x HTTP/1.0\r\n\r\n", apCGI, "CONTENT_LENGTH", ""},
        {"POST /x HTTP/1.1\r\ncontent-length: 12\r\nContent-Type: a/b\r\n\r\n", apCGI,
         "CONTENT_LENGTH", "12"},
        {"POST /x HTTP/1.1\r\ncontent-length: 12\r\nContent-Type: a/b\r\n\r\n", apCGI,
         "CONTENT_TYPE", "a/b"},
        {"GET /x HTTP/1.1\r\nA: 1\r\nB-C:  2 \r\n\r\n", apCGI, "ALL_HTTP", ""},
        {"GET /x HTTP/1.1\r\nA: 1\r\nB-C:  2 \r\n\r\n", apISAPI, "ALL_HTTP",
         "HTTP_A:1\r\nHTTP_B_C:2\r\n"},
        {"GET /x HTTP/1.1\r\nA: 1\r\n\r\n", apFastISAPI, "ALL_HTTP", "HTTP_A:1\r\n"},
        // Bare line feeds end lines too.
        {"GET /x HTTP/1.1\nX-Y: z\n\n", apCGI, "HTTP_X_Y", "z"},
        // Text after the last line feed is not read.
        {"GET /x HTTP/1.1\r\nX-Y: z", apCGI, "HTTP_X_Y", ""},
        // A proxy header never becomes the script's proxy setting.
        {"GET /x HTTP/1.1\r\nProxy: http://evil.example/\r\n\r\n", apCGI, "HTTP_PROXY", ""},
        // Names of non-token characters are dropped; the first of two names
        // that give one variable wins.
        {"GET /x HTTP/1.1\r\nX Y: 1\r\n\r\n", apCGI, "HTTP_X Y", ""},
        {"GET /x HTTP/1.1\r\nX-Foo: first\r\nX_Foo: second\r\n\r\n", apCGI, "HTTP_X_FOO", "first"},
        {"GET /x HTTP/1.1\r\nX_Foo: first\r\nX-Foo: second\r\n\r\n", apCGI, "HTTP_X_FOO", "first"},
    };
    for (const Case& c : cases) {
        const std::string env = Build(c.Head, c.Kind);
        EXPECT_EQ(CGIEnvironmentValue(env, c.Name), c.Value) << c.Head << " " << c.Name;
    }
    // Two X-Foo variables never stand in one block.
    const std::string env = Build("GET /x HTTP/1.1\r\nX-Foo: a\r\nX_Foo: b\r\n\r\n");
    EXPECT_EQ(env.find("HTTP_X_FOO=b"), std::string::npos);
}

TEST(CGIEnvironment, HeadsWithNulOrCarriageReturnInAValueAreRefused) {
    const std::string heads[] = {
        std::string("GET /x HTTP/1.1\r\nX-A: a\0SCRIPT_FILENAME=/etc/passwd\r\n\r\n", 54),
        "GET /x HTTP/1.1\r\nX-A: a\rSCRIPT_FILENAME=/etc/passwd\r\n\r\n",
    };
    for (const std::string& head : heads) {
        bool ok = true;
        EXPECT_TRUE(Build(head, apFastCGI, -1, {}, &ok).empty());
        EXPECT_FALSE(ok);
    }
    bool ok = false;
    Build("GET /x HTTP/1.1\r\nX-A: a\r\n\r\n", apCGI, -1, {}, &ok);
    EXPECT_TRUE(ok);
}

TEST(CGIEnvironment, ScriptNameOfASpecialFolderAndASuffix) {
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        ClearWebSettings(false);
        WebSettings().Sites.resize(1);
        TWebSpecial special;
        special.TITLE = "webdav/";
        WebSettings().Sites[0].SPECIAL.push_back(special);
    }
    EXPECT_EQ(CGIEnvironmentValue(Build("GET /webdav/dir/file HTTP/1.1\r\n\r\n", apCGI, 0),
                                  "SCRIPT_NAME"),
              "/webdav/");
    EXPECT_EQ(CGIEnvironmentValue(Build("GET /app/run.php HTTP/1.1\r\n\r\n", apCGI, -1, "more"),
                                  "SCRIPT_NAME"),
              "/app/run.php/more");
    // An index the site does not have keeps the whole path.
    EXPECT_EQ(CGIEnvironmentValue(Build("GET /webdav/dir/file HTTP/1.1\r\n\r\n", apCGI, 7),
                                  "SCRIPT_NAME"),
              "/webdav/dir/file");
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    ClearWebSettings(false);
}

}  // namespace
}  // namespace corvane
