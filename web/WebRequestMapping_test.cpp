/*
 * Checks the mapping from URLs to folders, files and script handlers, mostly with tables of cases
 * run against real files. The fixture builds a document root with a private folder beside it and a
 * link leading there, so that both textual and link escapes can be tried. Tests fill the lists of
 * site 0 through Site() and then call the mapping functions with that index. The web settings are
 * shared state and are cleared before and after each test.
 */
#include "web/WebRequestMapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ServerPaths.h"
#include "core/testing/CoreTestSupport.h"
#include "testsupport/TestFiles.h"
#include "web/WebServerSettings.h"
#include "web/WebSites.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Site 0 with its document root html/ below a throw-away installation, a
// private file beside the root and a link from the root to it.
class WebMappingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_OS = pLinux;
        ClearWebSettings(false);
        WebSettings().Sites.emplace_back();
        Site().PATH = "html/";
        root_ = inst_.Root() + "html/";
        fs::create_directories(root_ + "sub");
        fs::create_directories(inst_.Root() + "private");
        fs::create_directories(root_ + "side");
        // Its name begins with "side", so a check that only compared path prefixes without the '/'
        // would take it for part of that folder.
        fs::create_directories(root_ + "sidex");
        testing::WriteRaw(root_ + "a.txt", "a");
        testing::WriteRaw(root_ + "sidex/f.txt", "sibling");
        testing::WriteRaw(inst_.Root() + "private/secret.txt", "secret");
        // A relative link target is resolved from the folder holding the link, here html/, so it
        // leads to the private folder beside the root.
        fs::create_directory_symlink("../private", root_ + "out");
    }
    void TearDown() override { ClearWebSettings(false); }

    // Looks the site up anew on each call, so it can still be used after a test has added another
    // site.
    TWebHost& Site() { return WebSettings().Sites[0]; }

    testing::CoreInstallation inst_;
    std::string root_;
};

TEST_F(WebMappingTest, DefaultDocumentByListThenMarkerThenIndexHtml) {
    // Only index.php exists in sub/, so the first entry has to be passed over there. The root
    // folder has neither file and shows the fallbacks.
    Site().DEFAULTS = {{"index.html"}, {"index.php"}};
    testing::WriteRaw(root_ + "sub/index.php", "<?php");
    struct Case {
        const char* path;
        bool dirList;
        bool noDirList;
        const char* doc;
    };
    const Case cases[] = {
        {"sub/", false, false, "index.php"},       // the first that exists
        {"sub/x.html", true, false, "index.php"},  // the folder part of the path
        {"", true, false, "-#!dir_list!#-"},
        {"", true, true, "index.html"},    // NoDirList never gives the marker
        {"", false, false, "index.html"},  // even though it does not exist
    };
    for (const Case& c : cases) {
        Site().DIRLIST = c.dirList;
        std::string doc = "stale";
        GetDefaultDocument(0, root_ + c.path, c.noDirList, doc);
        EXPECT_EQ(doc, c.doc) << c.path << " dirlist " << c.dirList;
    }
}

TEST_F(WebMappingTest, AliasFolderMapping) {
    // Three kinds of PATH: relative without a final '/', absolute, and relative with its own ".."
    // step, where "x/../manuals/" comes out as "manuals/". None of these folders is created,
    // because this mapping works on text.
    Site().DIRECTORIES = {{"/docs/", "manuals"}, {"/abs/", "/srv/abs/"}, {"/up/", "x/../manuals/"}};
    struct Case {
        const char* url;
        bool matched;
        std::string folder;
    };
    const std::string manuals = root_ + "manuals/";
    // In "/docs/a/%2e%2e/%2E%2E/%2e%2e/b/" the first step removes a, the other two have nothing
    // left to remove and are dropped, and b/ remains below manuals. For
    // "/docs/../../../etc/passwd" the rest becomes "etc/passwd", whose folder part is "etc/".
    const Case cases[] = {
        {"/docs/a/b.html?x=1", true, manuals + "a/"},
        // Exactly one '/' between PATH and the rest: never "manualsa/".
        {"/docs/a.html", true, manuals},
        {"/docs/../../../etc/passwd", true, manuals + "etc/"},  // never above the alias
        {"/docs/a/%2e%2e/%2E%2E/%2e%2e/b/", true, manuals + "b/"},
        {"/docs/a%3Fb/c.html", true, manuals + "a?b/"},  // an escaped '?' is no query
        {"/docs/a+b/c", true, manuals + "a b/"},
        {"/docs/a%5cb/c", true, ""},  // a backslash is refused
        {"/docs/a%00/c", true, ""},
        {"/abs/a/b.txt", true, "/srv/abs/a/"},
        {"/up/z/y", true, manuals + "z/"},
        {"/DOCS/a.html", false, "unchanged"},  // letter case counts
        {"/doc", false, "unchanged"},
    };
    for (const Case& c : cases) {
        // A URL without an alias must leave this value alone, while a refused one must empty it.
        std::string folder = "unchanged";
        EXPECT_EQ(MapAliasFolder(0, 0, c.url, folder), c.matched) << c.url;
        EXPECT_EQ(folder, c.folder) << c.url;
    }
}

TEST_F(WebMappingTest, ScriptHandlerByTitleExtensionAndExecutable) {
    Site().EXTENSIONS = {{".php", "(fastcgi)var/php", "PHP", apFastCGI}, {".pl", "", "", apCGI}};
    // "PHP" also has a handler and a time-out, but "ABS" has only its special folder. The "ABS"
    // case therefore expects the script and index 1, with an empty module, time-out 0 and the kind
    // unchanged.
    Site().SPECIAL = {{"cgi-bin", "PHP", "run/entry.php"}, {"abs", "ABS", "/opt/x.cgi"}};
    WebSettings().ModuleTimeouts = {{"PHP", 5000}};
    WebSettings().Sites.emplace_back();  // site 1: no handlers of its own
    struct Case {
        std::int32_t site;
        bool noScripts, executables;
        std::string script, ext, title;
        bool found;
        std::string module, scriptAfter;
        std::int32_t special, timeout;
        TAppType kind;
    };
    // Follows the same choice as the code under test, so the expected path holds whether or not a
    // web folder is set.
    const std::string html = WebFolder().empty() ? inst_.Root() + "html/" : WebFolder();
    const Case cases[] = {
        {0, false, false, "/r/x.php", ".PHP", "", true, "(fastcgi)var/php", "/r/x.php", -1, 0,
         apFastCGI},
        // A handler without a module runs the script itself.
        {0, false, false, "/r/x.pl", ".pl", "", true, "/r/x.pl", "/r/x.pl", -1, 0, apCGI},
        {0, false, false, "/r/x.txt", ".txt", "", false, "", "/r/x.txt", -1, 0, apISAPI},
        {0, true, true, "/r/x.CGI", ".CGI", "", true, "/r/x.CGI", "/r/x.CGI", -1, 0, apCGI},
        {0, true, true, "/r/x.php", ".php", "", false, "", "/r/x.php", -1, 0, apISAPI},
        {0, true, false, "/r/x.cgi", ".cgi", "", false, "", "/r/x.cgi", -1, 0, apISAPI},
        {0, false, false, "/r/y", "", "PHP", true, "(fastcgi)var/php", html + "run/entry.php", 0,
         5000, apFastCGI},
        {0, false, false, "/r/y", "", "ABS", true, "", "/opt/x.cgi", 1, 0, apISAPI},
        {1, false, false, "/r/x.php", ".php", "", false, "", "/r/x.php", -1, 0, apISAPI},
    };
    for (const Case& c : cases) {
        // The switches are set on site 0 even when the case asks for site 1, which has no handlers
        // and finds nothing.
        Site().NOSCRIPTS = c.noScripts;
        Site().EXECUTABLES = c.executables;
        std::string script = c.script, ext = c.ext, title = c.title, module;
        // The value 7 shows that both numbers are reset on each call, to -1 and 0. Since kind
        // starts as apISAPI, a case that expects apISAPI means it was not touched.
        std::int32_t special = 7, timeout = 7;
        TAppType kind = apISAPI;
        EXPECT_EQ(ResolveScriptHandler(c.site, script, ext, special, title, kind, timeout, module),
                  c.found)
            << c.script << " " << c.title;
        EXPECT_EQ(module, c.module) << c.script << " " << c.title;
        EXPECT_EQ(script, c.scriptAfter) << c.script << " " << c.title;
        EXPECT_EQ(special, c.special) << c.script << " " << c.title;
        EXPECT_EQ(timeout, c.timeout) << c.script << " " << c.title;
        EXPECT_EQ(kind, c.kind) << c.script << " " << c.title;
    }
}

TEST_F(WebMappingTest, ScriptFilePathStripsOneLevelOfExtraPath) {
    testing::WriteRaw(root_ + "run.cgi", "#!/bin/sh");
    // For "run.cgi/a/b" the folder part is "run.cgi/a", which does not exist, so the path stays as
    // it was. For "sub/missing" the folder part exists but is a folder, which cannot be the
    // script.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {root_ + "run.cgi/more", root_ + "run.cgi"},
        {root_ + "run.cgi", root_ + "run.cgi"},          // exists: unchanged
        {root_ + "sub/missing", root_ + "sub/missing"},  // its folder is a folder
        {root_ + "run.cgi/a/b", root_ + "run.cgi/a/b"},  // one level only
        {root_ + "nothing/here", root_ + "nothing/here"},
    };
    for (const auto& [in, out] : cases) {
        std::string path = in;
        ResolveScriptFilePath(path);
        EXPECT_EQ(path, out) << in;
    }
}

TEST_F(WebMappingTest, WebDAVMethodsAreTheSixteenInCapitals) {
    for (const char* m :
         {"PROPFIND", "PROPPATCH", "LOCK", "UNLOCK", "MKCOL", "DELETE", "COPY", "MOVE", "OPTIONS",
          "PUT", "GET", "SEARCH", "MKCALENDAR", "REPORT", "ACL", "MKTICKET"})
        EXPECT_TRUE(IsWebDAVMethod(m)) << m;
    // The trailing space in "PROPFIND " shows that the name is not trimmed, and "GET" in another
    // letter case is refused.
    for (const char* m : {"get", "Get", "POST", "HEAD", "", "PROPFIND ", "TRACE"})
        EXPECT_FALSE(IsWebDAVMethod(m)) << m;
    EXPECT_TRUE(StartsWithBracket("[group]"));
    EXPECT_FALSE(StartsWithBracket(" [x]"));
    EXPECT_FALSE(StartsWithBracket(""));
}

// Every way out of the root or the alias folder is refused; what stays
// inside is mapped once decoded.
TEST_F(WebMappingTest, RequestPathsStayInsideTheirFolder) {
    Site().DIRECTORIES = {{"/s/", "side"}, {"/docs/", "manuals/"}};
    struct Case {
        const char* url;
        TWebMapResult result;
        std::string file;
    };
    // "/%252e%252e/x" decodes to the plain name "%2e%2e"; a second decoding would turn it into a
    // climbing step. "%2f" becomes a separator before the path is split, so the steps in
    // "..%2f..%2f" are seen and refused. Several mapped files, such as sub/a.txt, do not exist:
    // mapping does not require that.
    const Case cases[] = {
        {"/a.txt?q=../../x", wmrMapped, root_ + "a.txt"},
        {"/sub/./b/../a.txt", wmrMapped, root_ + "sub/a.txt"},
        {"/", wmrMapped, root_},
        {"/a+b.txt", wmrMapped, root_ + "a+b.txt"},
        {"/%252e%252e/x", wmrMapped, root_ + "%2e%2e/x"},  // decoded once only
        {"/s/x.txt", wmrMapped, root_ + "side/x.txt"},
        {"/../private/secret.txt", wmrBadPath, ""},
        {"/%2e%2e/private/secret.txt", wmrBadPath, ""},
        {"/sub/%2E%2E/%2e%2e/private/secret.txt", wmrBadPath, ""},
        {"/docs/..%2f..%2fprivate/secret.txt", wmrBadPath, ""},
        {"/s/../sidex/f.txt", wmrBadPath, ""},  // the sibling that shares the prefix
        {"/a%5c..%5c..%5cprivate", wmrBadPath, ""},
        {"/a.txt%00.html", wmrBadPath, ""},
        {"a.txt", wmrBadPath, ""},
        {"http://host/a.txt", wmrBadPath, ""},
        {"/out/secret.txt", wmrForbidden, ""},  // a link out of the root
        {"/out/", wmrForbidden, ""},
    };
    for (const Case& c : cases) {
        TWebTarget target;
        EXPECT_EQ(MapRequestFile(0, 0, c.url, target), c.result) << c.url;
        // File is compared for mapped requests only, because a forbidden one leaves the joined
        // path in target.
        if (c.result == wmrMapped) {
            EXPECT_EQ(target.File, c.file) << c.url;
        }
    }
}

}  // namespace
}  // namespace corvane
