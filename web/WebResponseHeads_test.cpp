/*
 * Tests the response head functions against a temporary installation with one site. The fixture
 * builds a document root with an error page, a file outside the root and a link leading to it; the
 * tests then set the site's ERRORS or Expiration directly and compare the resulting head, body or
 * lines. Dates depend on the clock, so they are parsed back and compared within a few seconds.
 */
#include "web/WebResponseHeads.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "core/testing/CoreTestSupport.h"
#include "net/pcre/PCREBinding.h"
#include "platform/mime/HttpTemplates.h"
#include "testsupport/TestFiles.h"
#include "web/WebServerSettings.h"
#include "web/WebSites.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Already has a Content-Type line, so a file page must replace that line and not add a second one.
// It is also the text that an unchanged response is compared with.
constexpr const char* kNotFoundHead =
    "HTTP/1.1 404 Not Found\r\nServer: Corvane/10.0.3\r\nContent-Type: text/plain\r\n";

// Seconds since the epoch of an RFC 822 date in GMT, read by the C library.
std::time_t ParseGMT(const std::string& text) {
    // Zeroed because strptime sets only the fields its format names.
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // Text left over after "GMT" counts as an error too. The -1 lies far from the current time, so
    // the comparisons in the tests fail on it.
    if (end == nullptr || *end != '\0') return -1;
    // timegm reads the fields as GMT, whereas mktime would apply the local time zone of the test
    // machine.
    return ::timegm(&tm);
}

// Web settings are global, so they are cleared before and after each test. In SetUp the site has
// to be added before Site() or AddDefaultMimeTypes(0) is used, since both refer to index 0.
class WebHeadsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadPCRE()); }
    void SetUp() override {
        MailServer().C_OS = pLinux;
        ClearWebSettings(false);
        WebSettings().Sites.emplace_back();
        Site().PATH = "html/";
        AddDefaultMimeTypes(0);
        root_ = inst_.Root() + "html/";
        fs::create_directories(root_ + "errors");
        testing::WriteRaw(root_ + "errors/404.html", "<p>gone</p>");
        testing::WriteRaw(inst_.Root() + "secret.txt", "secret");
        // The link's target is relative to html/errors, so two steps up lead to the installation's
        // root, where secret.txt lies outside the document root.
        fs::create_symlink("../../secret.txt", root_ + "errors/out.html");
    }
    void TearDown() override { ClearWebSettings(false); }

    TWebHost& Site() { return WebSettings().Sites[0]; }

    testing::CoreInstallation inst_;
    // Ends with a slash, so the tests append relative names directly.
    std::string root_;
};

TEST_F(WebHeadsTest, ErrorPageRedirects) {
    struct Case {
        const char* regex;
        const char* val;
        const char* url;
        const char* location;  // '' : the response stays as it was
    };
    // In the second case the group of "/old/a/b.html" is "a/b.html", and "/new/$1" becomes
    // "/new/a/b.html". In the third the REGEX does not match, so no page is found.
    const Case cases[] = {
        {"", "/missing.html", "/a/b", "/missing.html"},
        {"^/old/(.*)$", "/new/$1", "/old/a/b.html", "/new/a/b.html"},
        {"^/old/(.*)$", "/new/$1", "/other/a.html", ""},
        // A line break taken from the URL never starts a header line.
        {"^/old/(.*)$", "/new/$1", "/old/x\r\nSet-Cookie: a=b", ""},
    };
    for (const Case& c : cases) {
        Site().ERRORS = {{"404", "", c.regex, wesURL, c.val}};
        std::string head = kNotFoundHead, body;
        ApplyErrorPage(0, 0, head, body, c.url, "HTTP/1.0", "404");
        if (std::string(c.location).empty()) {
            EXPECT_EQ(head, kNotFoundHead) << c.url;
            continue;
        }
        // Searching with rfind from position 0 tests for a prefix. The check stops at "Date: "
        // because the date itself changes from run to run.
        EXPECT_EQ(head.rfind("HTTP/1.0 302 Document Moved\r\nServer: Corvane/10.0.3\r\nDate: ", 0),
                  0u)
            << head;
        // The blank line and the HTML text are part of the head here, which is why body is
        // expected to stay empty.
        EXPECT_NE(head.find("\r\nLocation: " + std::string(c.location) +
                            "\r\nContent-Type: text/html\r\n\r\n<html>"),
                  std::string::npos)
            << head;
        EXPECT_NE(head.find("302 Document Moved Temporarily"), std::string::npos);
        EXPECT_TRUE(body.empty());
    }
}

TEST_F(WebHeadsTest, ErrorPageFilesStayInsideTheDocumentRoot) {
    struct Case {
        const char* regex;
        const char* val;
        const char* url;
        std::string body;  // '' : no page applied
        const char* type;
    };
    // In the fourth case the target becomes "errors/../../secret.txt" and resolves to secret.txt
    // inside html/. No such file was created there, so the case also shows that a page's file need
    // not exist to be named in the body.
    const Case cases[] = {
        {"", "errors/404.html", "/x", root_ + "errors/404.html", "text/html"},
        // An absolute target is a path of the site.
        {"", "/errors/404.html", "/x", root_ + "errors/404.html", "text/html"},
        {"^/e/(.*)$", "errors/$1", "/e/404.html", root_ + "errors/404.html", "text/html"},
        // Groups of the URL cannot climb above the root.
        {"^/e/(.*)$", "errors/$1", "/e/../../secret.txt", root_ + "secret.txt", "text/plain"},
        {"", "errors/out.html", "/x", "", ""},  // a link out of the root
        {"", "errors\\..\\..\\secret.txt", "/x", "", ""},
    };
    for (const Case& c : cases) {
        // The status text changes only with a page that is used.
        Site().ERRORS = {{"404", c.body.empty() ? "200 OK" : "", c.regex, wesFile, c.val}};
        std::string head = kNotFoundHead, body;
        ApplyErrorPage(0, 0, head, body, c.url, "HTTP/1.1", "404");
        EXPECT_EQ(body, c.body) << c.val << " " << c.url;
        if (!c.body.empty()) {
            // The version and status text stay as they were, since SPECIAL is empty for a page
            // that is used; only the type differs.
            EXPECT_EQ(head, "HTTP/1.1 404 Not Found\r\nServer: Corvane/10.0.3\r\nContent-Type: " +
                                std::string(c.type) + "\r\n");
        } else {
            EXPECT_EQ(head, kNotFoundHead);
        }
    }
}

TEST_F(WebHeadsTest, ErrorPageContentTypeLineAndSpecialStatus) {
    // The second entry's file is never created; its type comes from the extension alone, and .bin
    // gives the general fallback.
    Site().ERRORS = {{"403", "", "", wesDefault, ""},
                     {"404", "200 OK", "", wesFile, "errors/page.bin"}};
    // A head without a content type gets it as its second line.
    std::string head = "HTTP/1.1 404 Not Found\r\nServer: Corvane/10.0.3\r\n", body;
    ApplyErrorPage(0, 0, head, body, "/x", "HTTP/1.1", "404");
    EXPECT_EQ(head,
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nServer: "
              "Corvane/10.0.3\r\n");
    EXPECT_EQ(body, root_ + "errors/page.bin");

    // A response that has a body is never changed; another status is not
    // touched; the default kind changes nothing.
    head = kNotFoundHead;
    body = "own body";
    ApplyErrorPage(0, 0, head, body, "/x", "HTTP/1.1", "404");
    EXPECT_EQ(head, kNotFoundHead);
    EXPECT_EQ(body, "own body");
    // With the old body left in place the next calls would return at once, and the status
    // comparison would not be tested.
    body.clear();
    ApplyErrorPage(0, 0, head, body, "/x", "HTTP/1.1", "500");
    EXPECT_EQ(head, kNotFoundHead);
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\n";
    head = forbidden;
    // A page for 403 is found here, but its kind is wesDefault and its SPECIAL is empty, so
    // nothing is left to change.
    ApplyErrorPage(0, 0, head, body, "/x", "HTTP/1.1", "403");
    EXPECT_EQ(head, forbidden);
    EXPECT_TRUE(body.empty());
}

TEST_F(WebHeadsTest, ContentTypeHead) {
    struct Case {
        const char* ext;
        const char* fallback;
        const char* type;
        bool compress;
    };
    const Case cases[] = {
        {".txt", "", "text/plain", false},
        {".TXT", "", "text/plain", false},
        {".js", "", "application/x-javascript", true},
        {".unknown", "", "application/octet-stream", false},
        {"", "", "application/octet-stream", false},
        {".unknown", "text/x-own", "text/x-own", false},
    };
    for (const Case& c : cases) {
        std::string result;
        // Starts as the opposite of the expected value, so a call that fails to write it is
        // noticed.
        bool compress = !c.compress;
        GetContentTypeHead(0, c.ext, c.fallback, result, &compress, true);
        EXPECT_EQ(result, c.type) << c.ext;
        // These two types come from the fallback, where no MIME entry is found and compress is
        // left unwritten.
        if (std::string(c.type) != "application/octet-stream" &&
            std::string(c.type) != "text/x-own") {
            EXPECT_EQ(compress, c.compress) << c.ext;
        }
        // Passing null for compress must work as well, and the full head must end with the same
        // type.
        GetContentTypeHead(0, c.ext, c.fallback, result, nullptr, false);
        EXPECT_EQ(result, std::string(kHTTPSuccessHead) + c.type + "\r\n");
    }
    std::string head;
    GetContentTypeHead(0, ".css", "", head, nullptr, false);
    // The success head still has its two places to fill, first the version and then the date.
    EXPECT_EQ(FillTemplate(head, {"HTTP/1.1", "Sat, 19 Dec 2026 10:00:00 GMT"}),
              "HTTP/1.1 200 OK\r\nServer: Corvane/10.0.3\r\nDate: Sat, 19 Dec 2026 10:00:00 "
              "GMT\r\nContent-Type: text/css\r\n");
}

TEST_F(WebHeadsTest, ExpirationLines) {
    // Old text shows that the function clears its result even when the site has no expiration set.
    std::string lines = "stale";
    GetExpirationHeaders(0, lines);
    EXPECT_EQ(lines, "");

    Site().Expiration = {wemImmediate, 0};
    GetExpirationHeaders(0, lines);
    const std::string prefix = "Expires: Mon, 26 Jul 1997 05:00:00 GMT\r\nLast-Modified: ";
    const std::string suffix =
        "\r\nCache-Control: no-cache, must-revalidate\r\nCache-Control: post-check=0, "
        "pre-check=0\r\nPragma: no-cache\r\n";
    ASSERT_EQ(lines.rfind(prefix, 0), 0u) << lines;
    // Makes sure that something lies between prefix and suffix, so the length computed below
    // cannot wrap around.
    ASSERT_GT(lines.size(), prefix.size() + suffix.size());
    ASSERT_EQ(lines.substr(lines.size() - suffix.size()), suffix) << lines;
    const std::string modified =
        lines.substr(prefix.size(), lines.size() - prefix.size() - suffix.size());
    // Five seconds allow for the time that passes between the call and this check.
    EXPECT_LE(std::abs(ParseGMT(modified) - std::time(nullptr)), 5) << modified;

    Site().Expiration = {wemAfter, 60};
    GetExpirationHeaders(0, lines);
    ASSERT_EQ(lines.rfind("Expires: ", 0), 0u);
    ASSERT_EQ(lines.substr(lines.size() - 2), "\r\n");
    // "Expires: " takes 9 characters and the final "\r\n" 2, hence the 11 taken off the length.
    const std::string expires = lines.substr(9, lines.size() - 11);
    // The setting of 60 minutes must give a time 3600 seconds ahead.
    EXPECT_LE(std::abs(ParseGMT(expires) - (std::time(nullptr) + 3600)), 5) << expires;
}

TEST_F(WebHeadsTest, ConnectionLines) {
    const std::pair<TWebConnection, const char*> cases[] = {
        {wcClose, "Connection: close\r\n"},
        {wcKeepAliveHeader, "Connection: keep-alive\r\n"},
        {wcKeepAlive, ""},
        {wcCloseNone, ""},
    };
    for (const auto& [kind, text] : cases) {
        // The two kinds without a line must remove this text, not just leave the string alone.
        std::string line = "stale";
        GetConnectionHeader(kind, line);
        EXPECT_EQ(line, text) << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace corvane
