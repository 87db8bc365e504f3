/*
 * Tests the site functions against the one process-wide settings object: each test first fills it,
 * from XML text or by resizing the site list, then calls lookups and adders that take a site's
 * position as its number. Numbers past the end are passed on purpose, to pin what happens for a
 * site that does not exist. Since the settings outlive a test, the fixture empties them on both
 * sides of each one.
 */
#include "web/WebSites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "web/WebServerSettings.h"

namespace corvane {
namespace {

class WebSitesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_OS = pLinux;
        ClearWebSettings(false);
    }
    void TearDown() override { ClearWebSettings(false); }

    // As a member it exists before SetUp and outlives TearDown, so its root folder is there for
    // the whole test.
    testing::CoreInstallation inst_;
};

// The sites as a file gives them, so that NAME is parsed as on loading.
TEST_F(WebSitesTest, FindWebSiteByHostPortAndAddress) {
    // A site's number is its place in this list, so a HOST inserted in the middle shifts the
    // expected numbers below.
    ASSERT_TRUE(
        ParseWebSettings("<WEB>"
                         "<HOST><NAME>default.test</NAME></HOST>"     // 0
                         "<HOST><NAME>*.example.com</NAME></HOST>"    // 1
                         "<HOST><NAME>www.example.com</NAME></HOST>"  // 2
                         "<HOST><NAME>mixed.name:80</NAME></HOST>"    // 3
                         "<HOST><NAME>mixed.name</NAME></HOST>"       // 4
                         "<HOST><NAME>only.test:8080</NAME></HOST>"   // 5
                         "<HOST><NAME>by-ip.test</NAME><IP>10.0.0.1; 10.0.0.2</IP>"
                         "<DISABLED>1</DISABLED></HOST>"      // 6
                         "<HOST><NAME>w?.test</NAME></HOST>"  // 7
                         "</WEB>"));
    struct Case {
        const char* host;
        std::uint16_t port;
        const char* localIP;
        std::int32_t site;
    };
    const Case cases[] = {
        {"Mixed.Name:8080", 8080, "", 4},  // site 3 wants port 80
        {"MIXED.NAME", 80, "", 3},
        {"mixed.name", 0, "", 3},        // no port given: any site port
        {"www.example.com", 80, "", 1},  // the earlier mask wins
        {"a.b.Example.COM:443", 443, "", 1},
        {"example.com", 80, "", 0},  // the mask wants the dot
        {"only.test", 8080, "", 5},
        {"only.test", 80, "", 0},
        {"w1.test", 80, "", 7},
        {"w12.test", 80, "", 0},
        {"unknown.test", 80, "10.0.0.2", 6},  // a disabled site is still chosen
        {"unknown.test", 80, "10.0.0.9;10.0.0.1", 6},
        {"unknown.test", 80, "10.0.0.9", 0},
        {"", 80, "", 0},
        {" mixed.name :99", 99, "", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindWebSite(c.host, c.port, c.localIP), c.site)
            << c.host << " " << c.port << " " << c.localIP;
}

TEST_F(WebSitesTest, SiteRoot) {
    ASSERT_TRUE(
        ParseWebSettings("<WEB>"
                         "<HOST/>"
                         "<HOST><PATH>sites/www</PATH></HOST>"
                         "<HOST><PATH>/srv/www</PATH></HOST>"
                         "<HOST/>"
                         "<HOST><PATH>/srv/x/</PATH><SPECIAL>"
                         "<ITEM><TITLE>/WebDAV/</TITLE><MODULE>[webdav]</MODULE></ITEM>"
                         "<ITEM><TITLE/><MODULE>/srv/any/</MODULE></ITEM>"
                         "</SPECIAL></HOST>"
                         "</WEB>"));
    struct Case {
        std::int32_t site, rootSite;
        const char* url;
        std::string root;
    };
    // "WEBDAV/file.txt" meets the title "/WebDAV/" in spite of its letter case and missing slash,
    // and the module text comes back with no slash added. Both items of site 4 could serve it, so
    // the earlier one wins. Site 9 does not exist and gets the installation's html folder.
    const Case cases[] = {
        {0, 0, "/index.html", inst_.Root() + "html/"},
        {1, 1, "/", inst_.Root() + "sites/www/"},
        {2, 2, "/", "/srv/www/"},
        {4, 4, "WEBDAV/file.txt", "[webdav]"},
        {4, 4, "other/", "/srv/any/"},  // an empty title serves every URL
        {0, 2, "/", "/srv/www/"},       // the root comes from RootSite
        {9, 9, "/", inst_.Root() + "html/"},
    };
    for (const Case& c : cases) {
        // The old text shows that the call replaces the string and neither appends to it nor
        // leaves it alone.
        std::string root = "stale";
        GetSiteRoot(c.site, c.rootSite, c.url, root);
        EXPECT_EQ(root, c.root) << c.site << " " << c.url;
    }
    std::string path;
    // A leading backslash counts as absolute and is kept as written; only a relative path is put
    // below the installation.
    MakeInstallPath("\\abs", path);
    EXPECT_EQ(path, "\\abs");
    MakeInstallPath("rel/x", path);
    EXPECT_EQ(path, inst_.Root() + "rel/x");
}

TEST_F(WebSitesTest, MimeTypes) {
    ASSERT_TRUE(
        ParseWebSettings("<WEB><HOST/><HOST><MIME><ITEM><EXT>.SVG</EXT>"
                         "<MIME>image/svg+xml</MIME></ITEM></MIME></HOST></WEB>"));
    TWebHost& site = WebSettings().Sites[0];
    // A site without a MIME list of its own gets 13 default entries, so a new one lands at
    // position 13.
    ASSERT_EQ(site.MIME.size(), 13u);
    EXPECT_EQ(FindSiteMime(0, ".JPG"), 5);
    AddSiteMime(0, ".JPG", "Image/PJPEG", true);
    ASSERT_EQ(site.MIME.size(), 13u) << "replaced, not added";
    EXPECT_EQ(site.MIME[5].EXT, ".jpg");
    EXPECT_EQ(site.MIME[5].MIME, "image/pjpeg");
    EXPECT_TRUE(site.MIME[5].COMPRESS);
    AddSiteMime(0, ".Webp", "image/webp", false);
    EXPECT_EQ(FindSiteMime(0, ".webp"), 13);
    // An upper-case extension read from a file is never found.
    EXPECT_EQ(FindSiteMime(1, ".svg"), -1);
    EXPECT_EQ(FindSiteMime(1, ".SVG"), -1);
    EXPECT_EQ(FindSiteMime(7, ".html"), -1);
    AddSiteMime(7, ".x", "y", false);  // no such site: nothing happens
    EXPECT_EQ(WebSettings().Sites.size(), 2u);
}

TEST_F(WebSitesTest, HandlersGoToTheSiteAndTheGlobalList) {
    // These sites are made without parsing, so the counts below come from the calls in this test
    // alone.
    WebSettings().Sites.resize(2);
    AddDefaultScriptHandlers();
    AddDefaultScriptHandlers();
    AddSiteHandler(1, ".DLL", "(ISAPI)Modules/Ext.DLL", "[ext]");
    AddSiteHandler(1, ".fx", "(fastisapi)modules/fast.so", "");
    AddSiteHandler(1, ".pl", "/usr/bin/perl", "");
    AddSiteFilter(5, ".no", "nowhere", apCGI, "");
    const TWebSettings& web = WebSettings();
    EXPECT_EQ(web.Sites[0].EXTENSIONS.size(), 4u) << "appending tests no duplicates";
    // Two rounds of defaults give 2 + 2 entries, and the three handlers of site 1 take positions 4
    // to 6. The filter for the missing site 5 adds nothing.
    ASSERT_EQ(web.GlobalFilters.size(), 7u);
    EXPECT_EQ(web.GlobalFilters[4].EXT, ".dll");
    // The module keeps its letter case: it names a file.
    EXPECT_EQ(web.GlobalFilters[4].MODULE, "Modules/Ext.DLL");
    EXPECT_EQ(web.GlobalFilters[4].TITLE, "[ext]");
    // A module without a kind in brackets before it becomes a CGI handler.
    EXPECT_EQ(web.GlobalFilters[6].HandlerKind, apCGI);
    EXPECT_EQ(ISAPIHandlerModules(),
              (std::vector<std::string>{"Modules/Ext.DLL", "modules/fast.so"}));

    AddDefaultDocuments();
    AddDefaultRedirect();
    AddSiteRewrite(1, "a", "b", false);
    AddSiteRewrite(1, "a", "b", false);
    AddSiteDefaultDocument(1, "index.html");
    ASSERT_EQ(web.Sites[0].REDIRECT.size(), 1u);
    // Anchored at both ends, the pattern matches the bare root URL and leaves deeper paths alone.
    EXPECT_EQ(web.Sites[0].REDIRECT[0].WHAT, "^/$");
    EXPECT_EQ(web.Sites[0].REDIRECT[0].TO, "/webmail/ [R]");
    EXPECT_TRUE(web.Sites[0].REDIRECT[0].REGEX);
    // Equal rules are both kept, as with the handlers.
    EXPECT_EQ(web.Sites[1].REDIRECT.size(), 2u);
    EXPECT_EQ(web.Sites[0].DEFAULTS.size(), 3u);
    EXPECT_EQ(web.Sites[1].DEFAULTS.size(), 1u);
}

}  // namespace
}  // namespace corvane
