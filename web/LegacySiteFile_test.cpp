/*
 * Feeds older site texts through LoadSiteConfigFile and checks the process-wide records that
 * result. A table of short texts covers the line rules one by one, a second test nests base64
 * texts for virtual hosts, a third goes through LoadWebSettings to the saved webserver.dat, and
 * the last asks a running server with curl. The records and their stamp are shared by the whole
 * process, so the fixture clears them before and after its tests, and the conversion test sets the
 * stamp to -1 ahead of its loads.
 */
#include "web/LegacySiteFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "platform/codec/Base64.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/TestFiles.h"
#include "web/WebServerSettings.h"
#include "web/testing/WebTestServer.h"
#include "web/testing/Xmllint.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reads from the source tree, not the build folder, so a changed test file counts without a
// rebuild.
std::string Fixture(const std::string& name) {
    return testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/web/testdata/" + name);
}

class LegacySiteFileTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearWebSettings(false); }
    void TearDown() override {
        ClearWebSettings(false);
        // The conversion test sets -1 before a load that has to read its file; leaving the same
        // value here keeps a later test from inheriting a stamp.
        WebSettingsStamp() = -1;
    }
    // The records after reading Text as the main text of a file.
    const TWebSettings& Loaded(const std::string& text) {
        // The result refers to the shared records, not to a copy: a second call changes what an
        // earlier reference shows, so a test must finish its checks first.
        const std::string file = inst_.Config("site.cfg");
        testing::WriteRaw(file, text);
        LoadSiteConfigFile(file);
        return WebSettings();
    }

    testing::CoreInstallation inst_;
};

TEST_F(LegacySiteFileTest, BlocksSectionsAndDataLines) {
    using Check = std::function<void(const TWebSettings&)>;
    // Each row pairs a complete main text with the check of its outcome. Most texts end with an
    // empty line because a final line without a line feed is dropped.
    const struct {
        const char* name;
        std::string text;
        Check check;
    } cases[] = {
        {"a header right after a data line is data of the running section",
         "[Default]\nindex.html\n[Redirect]\n/a=/b\n\n",
         [](const TWebSettings& w) {
             // No empty line precedes "[Redirect]", so it opens no section. It is split like other
             // data, which lowers its case, and "/a=/b" leaves only its key "/a" as a document
             // name.
             const auto& d = w.Sites[0].DEFAULTS;
             ASSERT_EQ(d.size(), 3u);
             EXPECT_EQ(d[1].DOC, "[redirect]");
             EXPECT_EQ(d[2].DOC, "/a");
             EXPECT_TRUE(w.Sites[0].REDIRECT.empty());
         }},
        {"a block opened by a ';' line holds keys",
         "[Default]\nindex.html\n\n; the switches\nDirList=1\nindex2.html\n\n",
         [](const TWebSettings& w) {
             // The block's first line starts with ';' and not '[', so DirList is read as a key and
             // "index2.html" does not become a second default document.
             EXPECT_EQ(w.Sites[0].DEFAULTS.size(), 1u);
             EXPECT_TRUE(w.Sites[0].DIRLIST);
         }},
        {"a '#' line closes the block, a ';' line does not",
         "[Default]\na.html\n#\nDirList=1\n\n[Default]\nb.html\n; note\nc.html\n\n",
         [](const TWebSettings& w) {
             // Stripping the comment turns the "#" line into an empty one, which ends [Default]
             // and lets DirList start a block of keys. The second [Default] adds to the first,
             // giving a.html, b.html and c.html.
             EXPECT_TRUE(w.Sites[0].DIRLIST);
             const auto& d = w.Sites[0].DEFAULTS;
             ASSERT_EQ(d.size(), 3u);
             EXPECT_EQ(d[2].DOC, "c.html");
         }},
        {"a single '#' inside a value starts a comment, '##' stands for one",
         "Description=Shop # old\nLoggingPath=logs/a##b.log\n\n",
         [](const TWebSettings& w) {
             EXPECT_EQ(w.Sites[0].DESC, "Shop");
             EXPECT_EQ(w.Sites[0].LOGGINGPATH, "logs/a#b.log");
         }},
        {"the value ends at a second '='", "[Redirect]\n/old=/new?a=b\n\n",
         [](const TWebSettings& w) {
             // "/old=/new?a=b" gives "/old" before the first '=' and "/new?a" before the second;
             // the final "b" is lost.
             ASSERT_EQ(w.Sites[0].REDIRECT.size(), 1u);
             EXPECT_EQ(w.Sites[0].REDIRECT[0].WHAT, "/old");
             EXPECT_EQ(w.Sites[0].REDIRECT[0].TO, "/new?a");
             EXPECT_FALSE(w.Sites[0].REDIRECT[0].REGEX);
         }},
        {"alias folders", "[Alias]\n/Docs=/var/www/docs\n/empty=\nplain=/x/\n\n",
         [](const TWebSettings& w) {
             // Three lines give two entries, since "/empty=" names no folder. An alias loses its
             // leading slash and its capitals and gains a closing slash; a folder keeps its case
             // and gets a closing slash only if it has none, so "/x/" stays as it is.
             const auto& a = w.Sites[0].DIRECTORIES;
             ASSERT_EQ(a.size(), 2u);
             EXPECT_EQ(a[0].ALIAS, "docs/");
             EXPECT_EQ(a[0].PATH, "/var/www/docs/");
             EXPECT_EQ(a[1].ALIAS, "plain/");
             EXPECT_EQ(a[1].PATH, "/x/");
         }},
        {"header lines keep their case and '='", "[Headers]\nX-Test: A=B; C\n\n",
         [](const TWebSettings& w) {
             // Header lines bypass the split at '=', which would otherwise cut this one to
             // "x-test: a".
             ASSERT_EQ(w.Sites[0].HEADERS.size(), 1u);
             EXPECT_EQ(w.Sites[0].HEADERS[0].HeaderLine, "X-Test: A=B; C");
         }},
        {"only 1 switches on; bad numbers read as 0",
         "NoRead=yes\nWrite=1\nNoScripts=true\nMaxConnections=many\nExpireMode=9\n\n",
         [](const TWebSettings& w) {
             // "yes" and "true" leave a switch off, as it needs the exact text "1". The mode 9
             // ends as wemNone instead of being stored as a raw number.
             EXPECT_FALSE(w.Sites[0].NOREAD);
             EXPECT_TRUE(w.Sites[0].WRITE);
             EXPECT_FALSE(w.Sites[0].NOSCRIPTS);
             EXPECT_EQ(w.Sites[0].MAXCONNECTIONS, 0);
             EXPECT_EQ(w.Sites[0].Expiration.EXPIRATIONMODE, wemNone);
         }},
        {"keys in any section the reader does not know", "[General]\nIP=10.0.0.1\nUseGlobal=1\n\n",
         [](const TWebSettings& w) {
             EXPECT_EQ(w.Sites[0].IP, "10.0.0.1");
             EXPECT_TRUE(w.Sites[0].USEGLOBAL);
         }},
        {"error pages", "[Errors]\n404=1;errors/404.html\n500=7\n\n",
         [](const TWebSettings& w) {
             const auto& e = w.Sites[0].ERRORS;
             ASSERT_EQ(e.size(), 2u);
             // The number before ';' picks the type and the rest is the value: "1;errors/404.html"
             // is a file page. The 7 falls back to the default type with an empty value, yet the
             // entry is kept.
             EXPECT_EQ(e[0].TYPE, wesFile);
             EXPECT_EQ(e[0].VAL, "errors/404.html");
             EXPECT_EQ(e[1].TYPE, wesDefault);
             EXPECT_EQ(e[1].VAL, "");
         }},
        {"the last line without a line feed is not read", "DirList=0\nDirList=1",
         [](const TWebSettings& w) { EXPECT_FALSE(w.Sites[0].DIRLIST); }},
        {"a virtual host without '|' uses the global settings",
         "[Virtual-Host]\nOther.Example=/srv/other\n\n",
         [](const TWebSettings& w) {
             // Site 0 is there from the clearing, so the first virtual host is site 1. Without '|'
             // its text is empty, which turns USEGLOBAL on, while the default MIME types are still
             // filled in.
             ASSERT_EQ(w.Sites.size(), 2u);
             EXPECT_EQ(w.Sites[1].NAME, "other.example");
             EXPECT_EQ(w.Sites[1].PATH, "/srv/other");
             EXPECT_TRUE(w.Sites[1].USEGLOBAL);
             EXPECT_FALSE(w.Sites[1].MIME.empty());
         }},
        {"a php handler takes the module of the last handler",
         "[Filter]\n.php3=/opt/php/libphp.so|PHP\n\n",
         [](const TWebSettings& w) {
             // Index 0 is the ".php3" handler from the text. The made-up ".php" entry is appended
             // after it and takes over module and kind, but not the title.
             const auto& f = w.Sites[0].EXTENSIONS;
             ASSERT_EQ(f.size(), 2u);
             EXPECT_EQ(f[1].EXT, ".php");
             EXPECT_EQ(f[1].MODULE, "/opt/php/libphp.so");
             EXPECT_EQ(f[1].HandlerKind, apISAPI);
             EXPECT_EQ(f[1].TITLE, "");
         }},
        {"and its kind", "[Filter]\n.phtml=(fastcgi)var/php.sock;scripts/php.sh|PHP\n\n",
         [](const TWebSettings& w) {
             const auto& f = w.Sites[0].EXTENSIONS;
             ASSERT_EQ(f.size(), 2u);
             // The "(fastcgi)" mark is taken off the module and kept as the kind, so the added
             // handler has to copy both fields to reach the same server.
             EXPECT_EQ(f[1].MODULE, "var/php.sock;scripts/php.sh");
             EXPECT_EQ(f[1].HandlerKind, apFastCGI);
         }},
        {"no handler at all: no php module of another platform is made up", "Description=x\n\n",
         [](const TWebSettings& w) { EXPECT_TRUE(w.Sites[0].EXTENSIONS.empty()); }},
    };
    // No clearing is needed between rows, because LoadSiteConfigFile clears the settings before it
    // reads.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(Loaded(c.text));
        EXPECT_EQ(WebSettings().Sites[0].NAME, "");
        EXPECT_FALSE(WebSettings().Sites[0].MIME.empty());  // the default MIME types
    }
}

TEST_F(LegacySiteFileTest, VirtualHostTextsAndSpecialFolders) {
    // This inner text holds what only a main text may set, a nested virtual host and three keys,
    // beside two keys that do count here. An effect of the first group would show up in the checks
    // below.
    const std::string vhost =
        "[Virtual-Host]\nnested=/srv/n|\n\nHTTP10=1\nRestart_ISAPI=9\nDefaultPath=/x\n"
        "DefaultHost=shop.example\nDescription=Shop\n\n";
    // The main text sets HTTP10 to 0, so the 1 in the inner text would be visible if it were
    // honoured. The host name is repeated in other letter case to show that the special folder
    // joins the existing site.
    const TWebSettings& w =
        Loaded("HTTP10=0\n\n[Virtual-Host]\nshop.example=/srv/shop|" + Base64Encode(vhost) +
               "\nSHOP.example/App=/srv/app|Ym9ndXM=\n"
               "new.example/tool=/srv/tool\n\n");
    // Site 0, shop.example and new.example; a fourth would mean that the nested [Virtual-Host] had
    // been read.
    ASSERT_EQ(w.Sites.size(), 3u);
    const TWebHost& shop = w.Sites[1];
    EXPECT_EQ(shop.NAME, "shop.example");
    EXPECT_EQ(shop.PATH, "/srv/shop");
    EXPECT_EQ(shop.DESC, "Shop");
    // A non-empty text after '|' keeps the host on its own settings.
    EXPECT_FALSE(shop.USEGLOBAL);
    ASSERT_EQ(shop.SPECIAL.size(), 1u);
    EXPECT_EQ(shop.SPECIAL[0].TITLE, "app");
    EXPECT_EQ(shop.SPECIAL[0].MODULE, "/srv/app");
    // The main-text keys have no effect in a virtual host's text, but
    // DefaultHost does.
    EXPECT_FALSE(w.HTTP10);
    EXPECT_EQ(w.ISAPI_RESTART, 0u);
    EXPECT_EQ(w.Sites[0].PATH, "");
    EXPECT_EQ(w.DEFAULTHOST, "shop.example");
    // A special folder of a site not yet read creates it, unread.
    EXPECT_EQ(w.Sites[2].NAME, "new.example");
    // The default MIME types are given only when a site is itself read, so an empty list proves
    // that this one was merely created.
    EXPECT_TRUE(w.Sites[2].MIME.empty());
    ASSERT_EQ(w.Sites[2].SPECIAL.size(), 1u);
}

TEST_F(LegacySiteFileTest, ConversionWritesThePrivateSettingsFileAndKeepsTheOldOne) {
    // LoadWebSettings looks for these names in the configuration folder, so the test must use them
    // exactly.
    const std::string legacy = inst_.Config("webserver.cfg");
    const std::string dat = inst_.Config("webserver.dat");
    testing::WriteRaw(legacy, Fixture("webserver-legacy.cfg"));
    WebSettingsStamp() = -1;
    LoadWebSettings({}, false);
    EXPECT_FALSE(fs::exists(legacy));
    // The older file is renamed, not rewritten, so its bytes must be unchanged.
    EXPECT_EQ(testing::ReadRaw(legacy + ".old"), Fixture("webserver-legacy.cfg"));
    struct stat st {};
    ASSERT_EQ(::stat(dat.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    testing::ExpectXmllintWellFormed(dat);
    // The comparison is byte for byte: a change in the writer's order, indentation or defaults
    // needs a new webserver-legacy.dat.
    EXPECT_EQ(testing::ReadRaw(dat), Fixture("webserver-legacy.dat"));

    // Answers come back as text, so counts are compared with strings such as "3". XPath positions
    // start at 1, which makes HOST[1] the record Sites[0].
    const auto x = [&](const std::string& expr) { return testing::XmllintXPath(dat, expr); };
    EXPECT_EQ(x("count(/WEB/HOST)"), "3");
    EXPECT_EQ(x("string(/WEB/HOST[1]/PATH)"), "/srv/www");
    EXPECT_EQ(x("string(/WEB/HOST[1]/DIRECTORIES/ITEM[1]/ALIAS)"), "docs/");
    EXPECT_EQ(x("string(/WEB/HOST[1]/EXTENSIONS/ITEM[last()]/EXT)"), ".php");
    // The added handler again follows the last one of the older file; in the saved module the
    // "(cgi)" mark is part of the text.
    EXPECT_EQ(x("string(/WEB/HOST[1]/EXTENSIONS/ITEM[last()]/MODULE)"), "(cgi)/usr/bin/perl");
    // The converted access list: the IP rule, the user let in, then a
    // rule that refuses everybody else.
    EXPECT_EQ(x("count(/WEB/HOST[1]/ACCESS/ITEM)"), "3");
    EXPECT_EQ(x("string(/WEB/HOST[1]/ACCESS/ITEM[2]/NAME)"), "alice");
    EXPECT_EQ(x("string(/WEB/HOST[1]/ACCESS/ITEM[2]/MODE)"), "1");
    EXPECT_EQ(x("string(/WEB/HOST[1]/ACCESS/ITEM[3]/MODE)"), "0");
    EXPECT_EQ(x("string(/WEB/HOST[2]/NAME)"), "shop.example.test");
    // The saved title has a leading slash that the record lacks; the reload further down expects
    // "app" again.
    EXPECT_EQ(x("string(/WEB/HOST[2]/SPECIAL/ITEM/TITLE)"), "/app");
    EXPECT_EQ(x("string(/WEB/HOST[3]/USEGLOBAL)"), "1");

    // The next load reads the new file and leaves the old one alone.
    WebSettingsStamp() = -1;
    // With the older file gone, these records can come only from webserver.dat, so this also
    // checks that what was written can be read back.
    LoadWebSettings({}, false);
    ASSERT_EQ(WebSettings().Sites.size(), 3u);
    EXPECT_EQ(WebSettings().Sites[1].SPECIAL[0].TITLE, "app");
    EXPECT_TRUE(fs::exists(legacy + ".old"));
}

// The protection of a converted [Auth-Users] list, through the driver with
// curl: the anonymous client and a wrong password are asked for
// credentials, the listed user is let in.
TEST(LegacySiteProtection, ConvertedUsersListProtectsTheSite) {
    testing::TWebTestServer server;
    // The folder and its page are made before the server opens, since DefaultPath in the text
    // below points to them.
    fs::create_directories(server.Root() + "site");
    testing::WriteRaw(server.Root() + "site/index.html", "members only\n");
    std::string error;
    ASSERT_TRUE(server.OpenLegacy("DefaultPath=" + server.Root() +
                                      "site\n\n[Default]\nindex.html\n\n"
                                      "[Auth-Users]\nCarol=Pa55word\n\n",
                                  TWebDriverOptions(), error))
        << error;
    const std::string url = server.URL("/index.html");
    // The list is taken by value so that options can be put around it. The page goes to /dev/null
    // and curl prints just the status code, which leaves a string such as "401" to compare.
    const auto status = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"-o", "/dev/null", "-w", "%{http_code}"});
        extra.push_back(url);
        return testing::CurlOutput(extra);
    };
    EXPECT_EQ(status({}), "401");
    EXPECT_EQ(status({"-u", "carol:wrong"}), "401");
    // The password is the right one but the user is not listed, so this reaches the closing rule
    // that refuses everybody else.
    EXPECT_EQ(status({"-u", "mallory:Pa55word"}), "401");
    EXPECT_EQ(status({"-u", "carol:Pa55word"}), "200");
    // The name matches in either letter case. This call keeps the body, proving that the page
    // itself is delivered and not just a 200 status.
    EXPECT_EQ(testing::CurlOutput({"-u", "Carol:Pa55word", url}), "members only\n");
}

}  // namespace
}  // namespace corvane
