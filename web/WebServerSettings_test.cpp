/*
 * Checks loading, upgrading, saving and re-reading of the web server settings, and the conversions
 * of log formats and handler texts. Most tests write a file into a private installation, load or
 * parse it into the process-wide records and then compare fields, or save again and query the
 * result with xmllint. The records, the pool options and the file stamp outlive a test, so the
 * fixture resets them on both sides. Parsing adds to what the records hold, so a test that parses
 * repeatedly clears them in between. Loading compares file times in whole seconds, so a test that
 * rewrites a file quickly sets the stamp to -1 or moves the file's time.
 */
#include "web/WebServerSettings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "web/WebSites.h"
#include "web/testing/Xmllint.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reads from the source tree and without any conversion, so that a saved file can be compared with
// the fixture character by character.
std::string Fixture(const std::string& name) {
    return testing::ReadRaw(std::string(CORVANE_SOURCE_DIR) + "/web/testdata/" + name);
}

// Binary mode keeps line ends and stray bytes as given. The stream is a temporary that closes at
// the end of the statement, so the file is complete before a caller sets its time or loads it.
void Write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Saved files end their lines in CR LF; dropping the CR lets them be compared with a fixture that
// has LF alone.
std::string WithoutCR(std::string text) {
    return StrReplace(text, "\r", "", ReplaceAll);
}

// An installation of its own and empty web settings for each test.
class WebSettingsTest : public ::testing::Test {
  protected:
    // A stamp of -1 matches no file time, so the first load of each test reads its file even if an
    // earlier test left the time of another one.
    void SetUp() override {
        MailServer().C_OS = pLinux;
        ClearWebSettings(false);
        WebPoolOptions() = TWebPoolOptions();
        WebSettingsStamp() = -1;
    }
    // Repeats the reset so that tests outside this fixture do not find sites, pool values or a
    // stamp left over from here.
    void TearDown() override {
        ClearWebSettings(false);
        WebPoolOptions() = TWebPoolOptions();
        WebSettingsStamp() = -1;
    }

    // The query goes to xmllint and not to the program's own reader, so a mistake shared by reader
    // and writer cannot hide itself. Positions in XPath count from 1, those in the records from 0.
    static std::string XPath(const std::string& file, const std::string& expr) {
        return testing::XmllintXPath(file, expr);
    }
    static void ExpectWellFormed(const std::string& file) {
        testing::ExpectXmllintWellFormed(file);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so its folder exists for
    // the whole test.
    testing::CoreInstallation inst_;
};

// With saving off, the upgrade steps still change the records in memory; only the file must not
// appear.
TEST_F(WebSettingsTest, MissingFileGivesTheDefaultSiteAndWritesNothingWithoutSaving) {
    const std::string file = inst_.Config("webserver.dat");
    LoadWebSettings(file, false);
    EXPECT_FALSE(fs::exists(file));
    // 0 stands for a missing file and differs from the -1 of SetUp, which shows that a load took
    // place.
    EXPECT_EQ(WebSettingsStamp(), 0);

    const TWebSettings& web = WebSettings();
    EXPECT_EQ(web.ISAPI_RESTART, 20000u);
    EXPECT_EQ(web.ISAPI_RESTART500, 0u);
    // No options were read.
    EXPECT_FALSE(web.ChunkedEncoding);
    // This 0 belongs to a document without an OPTIONS element; an OPTIONS element that merely
    // lacks the threshold gives 200, as OptionDefaults shows.
    EXPECT_EQ(web.COMPRESSTHRESHOLD, 0);
    EXPECT_EQ(web.LOGFORMAT, kStandardLogFormat);
    EXPECT_EQ(CompiledLogFormat(), "%0:s %1:s %2:s %3:s %4:s %5:s %6:s %7:s %8:s %9:s %10:s");

    ASSERT_EQ(web.Sites.size(), 1u);
    const TWebHost& site = web.Sites[0];
    struct Mime {
        std::string ext, mime;
        bool compress;
    };
    // The order counts, because the loop below compares entry by entry; only .js is marked for
    // compression.
    const Mime mimes[] = {
        {".html", "text/html", false},
        {".shtml", "text/html", false},
        {".htm", "text/html", false},
        {".txt", "text/plain", false},
        {".gif", "image/gif", false},
        {".jpg", "image/jpeg", false},
        {".js", "application/x-javascript", true},
        {".css", "text/css", false},
        {".wml", "text/vnd.wap.wml", false},
        {".wmls", "text/vnd.wap.wmlscript", false},
        {".wbmp", "image/vnd.wap.wbmp", false},
        {".xml", "text/xml", false},
        {".tpl", "text/plain", false},
    };
    ASSERT_EQ(site.MIME.size(), std::size(mimes));
    for (std::size_t i = 0; i < std::size(mimes); ++i) {
        EXPECT_EQ(site.MIME[i].EXT, mimes[i].ext);
        EXPECT_EQ(site.MIME[i].MIME, mimes[i].mime);
        EXPECT_EQ(site.MIME[i].COMPRESS, mimes[i].compress) << mimes[i].ext;
    }
    // The upgrade steps add to the defaults, which come first.
    ASSERT_GE(site.EXTENSIONS.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(site.EXTENSIONS[i].EXT, i == 0 ? ".html" : ".wml");
        EXPECT_EQ(site.EXTENSIONS[i].MODULE, "var/phpsocket;scripts/phpd.sh");
        EXPECT_EQ(site.EXTENSIONS[i].HandlerKind, apFastCGI);
        EXPECT_EQ(site.EXTENSIONS[i].TITLE, "");
    }
    // The global list holds what the upgrade steps added too.
    ASSERT_EQ(web.GlobalFilters.size(), site.EXTENSIONS.size());
    for (std::size_t i = 0; i < site.EXTENSIONS.size(); ++i) {
        EXPECT_EQ(web.GlobalFilters[i].EXT, site.EXTENSIONS[i].EXT);
        EXPECT_EQ(web.GlobalFilters[i].MODULE, site.EXTENSIONS[i].MODULE);
        EXPECT_EQ(web.GlobalFilters[i].HandlerKind, site.EXTENSIONS[i].HandlerKind);
    }
    // More than the two default handlers means that the upgrade steps ran although nothing was to
    // be saved.
    EXPECT_GT(site.EXTENSIONS.size(), 2u);
    ASSERT_EQ(site.DEFAULTS.size(), 3u);
    EXPECT_EQ(site.DEFAULTS[0].DOC, "index.html");
    EXPECT_EQ(site.DEFAULTS[1].DOC, "index.wml");
    EXPECT_EQ(site.DEFAULTS[2].DOC, "index.php");
    // The rule is searched for and not taken by index, since upgrade steps put other rules before
    // and after it.
    bool redirect = false;
    for (const TWebRewrite& r : site.REDIRECT)
        redirect |= r.WHAT == "^/$" && r.TO == "/webmail/ [R]" && r.REGEX;
    EXPECT_TRUE(redirect);
}

TEST_F(WebSettingsTest, UpgradesRunInOrderAndAreSavedPrivately) {
    const std::string file = inst_.Config("webserver.dat");
    LoadWebSettings(file, true);
    ASSERT_TRUE(fs::exists(file));
    ExpectWellFormed(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the nine permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The load found no file, yet the stamp is the time of the file it then saved. Otherwise the
    // next load would take the program's own save for a change and read it again.
    EXPECT_EQ(WebSettingsStamp(), GetFileModTime(file));

    // Step 10 puts its two rules in front of the default rule and of the
    // one step 3 appended before it.
    const TWebHost& site = WebSettings().Sites[0];
    ASSERT_EQ(site.REDIRECT.size(), 4u);
    EXPECT_EQ(site.REDIRECT[0].TO, "- [C]");
    EXPECT_EQ(site.REDIRECT[2].TO, "/webmail/ [R]");
    EXPECT_EQ(site.REDIRECT[3].WHAT, "^(.*)/server/download\\.php/ticket/(.*)/(.*)$");
    // ITEM[3] is REDIRECT[2] of the records, so the file keeps the rules in the order they have in
    // memory.
    EXPECT_EQ(XPath(file, "string(/WEB/HOST[1]/REDIRECT/ITEM[3]/TO)"), "/webmail/ [R]");
    EXPECT_EQ(XPath(file, "count(/WEB/HOST)"), "1");
    // Step 2 added the time-out that MODULES_TIMEOUT carries.
    EXPECT_EQ(XPath(file, "string(/WEB/OPTIONS/MODULES_TIMEOUT/MODULE[1]/@TIMEOUT)"), "1800000");

    // A file that asks for no upgrades is not rewritten.
    std::string text = testing::ReadRaw(file);
    // The brackets on both sides tie the match to the whole value of this one element, so no other
    // 0 in the file is touched.
    text = StrReplace(text, "<SKIPSETTINGSUPDATE>0<", "<SKIPSETTINGSUPDATE>1<", ReplaceAll);
    Write(file, text);
    // The rewrite may fall into the same second as the save, and an equal time would skip the
    // load. An older time serves as well as a newer one, because the check is for a difference.
    ASSERT_TRUE(SetFileModTime(file, GetFileModTime(file) - 100));
    LoadWebSettings(file, true);
    // Proves that the edited file was really read; without this the unchanged text below could
    // also come from a skipped load.
    EXPECT_TRUE(WebSettings().SKIPSETTINGSUPDATE);
    EXPECT_EQ(testing::ReadRaw(file), text);
}

// Every option and every list is read and written back as it stood.
TEST_F(WebSettingsTest, FullFileRoundTrips) {
    const std::string fixture = Fixture("webserver-full.dat");
    const std::string file = inst_.Config("webserver.dat");
    Write(file, fixture);
    LoadWebSettings(file, true);

    const TWebSettings& web = WebSettings();
    const TWebPoolOptions& pool = WebPoolOptions();
    EXPECT_EQ(web.ISAPI_RESTART, 15000u);
    EXPECT_EQ(web.ISAPI_RESTART500, 2u);
    EXPECT_EQ(web.ISAPI_RESTART500DATA, "Internal & <fatal>");
    EXPECT_EQ(pool.FCGI_INITSERVERS, 4);
    // The built-in value is 3, so a 0 in the file counts as a value and not as a missing option.
    // FISAPI_INITSOCKS, with its default of 10, shows the same below.
    EXPECT_EQ(pool.FCGI_RESTART500, 0);
    EXPECT_EQ(pool.FCGI_BINDIP, "127.0.0.2");
    EXPECT_FALSE(pool.FCGI_CHECKRUNNING);
    EXPECT_EQ(pool.FCGI_ENVIRONMENT, "PHP_FCGI_MAX_REQUESTS=500;TZ=UTC");
    EXPECT_EQ(pool.FISAPI_INITSOCKS, 0);
    EXPECT_EQ(pool.FISAPI_TIMEOUT, 30000);
    ASSERT_EQ(web.ModuleTimeouts.size(), 2u);
    EXPECT_EQ(web.ModuleTimeouts[0].TITLE, "[perl] & co");
    EXPECT_EQ(web.ModuleTimeouts[0].TIMEOUT, 60000);
    EXPECT_TRUE(web.HTTP10);
    EXPECT_TRUE(web.ChunkedEncoding);
    EXPECT_EQ(web.COMPRESSTHRESHOLD, 4096);
    // The numbers are positions in the field name table: 2 is date, 3 time, 0 c-ip, 5 cs-uri-stem
    // and 7 sc-status.
    EXPECT_EQ(CompiledLogFormat(), "%2:s %3:s %0:s %5:s %7:s");
    EXPECT_EQ(web.DEFAULTHOST, "mail.example.com");

    ASSERT_EQ(web.Sites.size(), 2u);
    const TWebHost& a = web.Sites[0];
    EXPECT_EQ(a.SiteHost, "www.example.com");
    EXPECT_EQ(a.SitePort, 8080);
    // In memory the text has one byte per character, E9 for the accented letter. The saved file
    // holds the same letter as the UTF-8 pair C3 A9, which the XPath check further down expects.
    EXPECT_EQ(a.DESC, "Caf\xE9 & <Bar>");
    EXPECT_EQ(a.DELETELOGS, 30);
    EXPECT_TRUE(a.DIRLIST);
    EXPECT_EQ(a.Expiration.EXPIRATIONMODE, wemAfter);
    EXPECT_EQ(a.Expiration.EXPIRATIONMINS, 90);
    // Some of these kinds can only come from a prefix in the file: without one, modules/ext.dll
    // would be CGI, modules/fast.so plain ISAPI and an empty module ISAPI instead of SSI.
    const std::vector<std::pair<std::string, TAppType>> kinds = {
        {"var/phpsocket;scripts/phpd.sh", apFastCGI},
        {"/usr/bin/perl", apCGI},
        {"modules/ext.so", apISAPI},
        {"modules/fast.so", apFastISAPI},
        {"", apSSI},
        {"modules/ext.dll", apISAPI},
    };
    ASSERT_EQ(a.EXTENSIONS.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(a.EXTENSIONS[i].MODULE, kinds[i].first);
        EXPECT_EQ(a.EXTENSIONS[i].HandlerKind, kinds[i].second) << kinds[i].first;
    }
    EXPECT_EQ(web.GlobalFilters.size(), kinds.size());
    ASSERT_EQ(a.SPECIAL.size(), 2u);
    EXPECT_EQ(a.SPECIAL[1].TITLE, "docs/files/");
    // The file's MIME list replaces the default table.
    ASSERT_EQ(a.MIME.size(), 2u);
    EXPECT_EQ(a.HEADERS[1].HeaderLine, "Link: <https://example.com:443/x>; rel=preload");
    ASSERT_EQ(a.ACCESS.size(), 2u);
    EXPECT_EQ(a.ACCESS[0].PASS, "s3cr\"et");
    EXPECT_EQ(a.ACCESS[0].MODE, wimDeny);
    EXPECT_EQ(a.ACCESS[1].MODE, wimGrant);
    EXPECT_TRUE(a.ACCESS[1].AUTHDOMAINADMIN);
    EXPECT_EQ(a.ERRORS[0].TYPE, wesURL);
    EXPECT_EQ(web.Sites[1].SiteHost, "*.example.org");
    EXPECT_EQ(web.Sites[1].SitePort, 0);
    EXPECT_EQ(web.Sites[1].MIME.size(), 1u);

    // Saving under another name leaves the loaded file alone and gives the writer no old content
    // to lean on.
    const std::string saved = inst_.Config("saved.dat");
    ASSERT_TRUE(SaveWebSettings(saved));
    ExpectWellFormed(saved);
    const std::string text = testing::ReadRaw(saved);
    EXPECT_NE(text.find("</OPTIONS>\r\n"), std::string::npos) << "CR LF after each element";
    // XML without a declaration is taken as UTF-8, so leaving it out is right only as long as the
    // writer encodes its text that way.
    EXPECT_EQ(text.find("<?xml"), std::string::npos);
    EXPECT_EQ(WithoutCR(text), fixture);
    EXPECT_EQ(XPath(saved, "string(/WEB/HOST[1]/DESC)"), "Caf\xC3\xA9 & <Bar>");
    EXPECT_EQ(XPath(saved, "string(/WEB/HOST[1]/ACCESS/ITEM[1]/PASS)"), "s3cr\"et");
    // The options and a site's elements stand in their order.
    EXPECT_EQ(XPath(saved, "name(/WEB/*[1])"), "OPTIONS");
    EXPECT_EQ(XPath(saved, "name(/WEB/OPTIONS/*[16])"), "MODULES_TIMEOUT");
    EXPECT_EQ(XPath(saved, "name(/WEB/OPTIONS/*[last()])"), "SKIPSETTINGSUPDATE");
    EXPECT_EQ(XPath(saved, "name(/WEB/HOST[1]/*[22])"), "EXTENSIONS");
    EXPECT_EQ(XPath(saved, "name(/WEB/HOST[1]/*[last()])"), "ACCESS");
}

// Options as the table of the file reads them; Cases give the OPTIONS
// element (or none) and what loading it gives.
TEST_F(WebSettingsTest, OptionDefaults) {
    // The expected values are those after a load of a file with this OPTIONS text and one plain
    // site.
    struct Case {
        const char* options;
        std::uint32_t isapiRestart;
        std::int32_t compressThreshold;
        bool chunked;
        std::int32_t fcgiInit;
    };
    // An element that is missing and one that is empty differ: without ISAPI_RESTART the value is
    // 20000, with an empty one it is 0. Text that is not wholly a number, such as 1x or 12k, gives
    // 0 and not its leading digits. NOCHUNKEDENCODING is the inverse of ChunkedEncoding: TRUE
    // turns chunking off, while yes is not taken as true and leaves it on.
    const Case cases[] = {
        {"", 20000, 0, false, 8},
        {"<OPTIONS/>", 20000, 200, true, 8},
        {"<OPTIONS><ISAPI_RESTART/><COMPRESSTHRESHOLD/></OPTIONS>", 0, 0, true, 8},
        {"<OPTIONS><ISAPI_RESTART>77</ISAPI_RESTART><NOCHUNKEDENCODING>TRUE</NOCHUNKEDENCODING>"
         "<FCGI_INITSERVERS>0</FCGI_INITSERVERS></OPTIONS>",
         77, 200, false, 0},
        {"<OPTIONS><ISAPI_RESTART>1x</ISAPI_RESTART><COMPRESSTHRESHOLD>12k</COMPRESSTHRESHOLD>"
         "<NOCHUNKEDENCODING>yes</NOCHUNKEDENCODING><FCGI_INITSERVERS>abc</FCGI_INITSERVERS>"
         "</OPTIONS>",
         0, 0, true, 0},
    };
    const std::string file = inst_.Config("webserver.dat");
    for (const Case& c : cases) {
        // A file that lacks a pool option leaves the current value, so a value set by one case
        // would otherwise show up in a later one.
        WebPoolOptions() = TWebPoolOptions();
        // The HOST element matters: a document without a site would get the built-in default site
        // with its handlers.
        Write(file, std::string("<WEB>") + c.options + "<HOST><PATH>/srv/</PATH></HOST></WEB>");
        // The cases follow each other within a second, so their files can have equal times;
        // without this reset a later case could be checked against the records of an earlier one.
        WebSettingsStamp() = -1;
        LoadWebSettings(file, false);
        const TWebSettings& web = WebSettings();
        EXPECT_EQ(web.ISAPI_RESTART, c.isapiRestart) << c.options;
        EXPECT_EQ(web.COMPRESSTHRESHOLD, c.compressThreshold) << c.options;
        EXPECT_EQ(web.ChunkedEncoding, c.chunked) << c.options;
        EXPECT_EQ(WebPoolOptions().FCGI_INITSERVERS, c.fcgiInit) << c.options;
        // No case sets this option, so it must keep its built-in value throughout.
        EXPECT_EQ(WebPoolOptions().FISAPI_TIMEOUT, 900000) << c.options;
        ASSERT_EQ(web.Sites.size(), 1u);
        EXPECT_EQ(web.Sites[0].MIME.size(), 13u) << "the reader gives each site the MIME table";
        EXPECT_TRUE(web.Sites[0].EXTENSIONS.empty()) << "no default handlers for a file's site";
    }
}

// Forms the reader accepts and shapes it changes; each case is one HOST.
TEST_F(WebSettingsTest, SiteElementsAsRead) {
    // The field show is a plain function pointer, so the functions given here cannot capture
    // anything. The host text is a std::string because one case is put together at run time.
    struct Case {
        std::string host;
        std::string (*show)(const TWebHost&);
        const char* expected;
    };
    // Writes each rule as name/password/flags/mode, the flags being admin, domain admin and users
    // in that order. So //101/1; is a rule without name and password that has admin and users set
    // and grants access.
    const auto access = [](const TWebHost& s) {
        std::string out;
        for (const TWebAccess& a : s.ACCESS)
            out += a.NAME + "/" + a.PASS + "/" + IntToStr(a.AUTHADMIN) +
                   IntToStr(a.AUTHDOMAINADMIN) + IntToStr(a.AUTHUSERS) + "/" + IntToStr(a.MODE) +
                   ";";
        return out;
    };
    // For a rule's MODE, an empty element gives 1 (grant), as does a USERS entry without one,
    // while an unknown value such as 7 gives 0. The children of ACCESS count as entries whatever
    // their name, so the X element makes a rule like an ITEM does.
    const Case cases[] = {
        // Site-level switches of older files become one grant rule...
        {"<AUTHUSERS>1</AUTHUSERS><AUTHADMIN>true</AUTHADMIN>", +access, "//101/1;"},
        // ...which an ACCESS container replaces, and a USERS container
        // replaces both.
        {"<AUTHUSERS>1</AUTHUSERS><ACCESS><ITEM><NAME>a</NAME><MODE/></ITEM>"
         "<X><NAME>b</NAME><MODE>0</MODE></X></ACCESS>",
         +access, "a//000/1;b//000/0;"},
        {"<ACCESS><ITEM><NAME>a</NAME></ITEM></ACCESS><USERS><ITEM><NAME>u</NAME>"
         "<PASS>p</PASS></ITEM></USERS>",
         +access, "u/p/000/1;"},
        {"<ACCESS><ITEM><MODE>7</MODE></ITEM></ACCESS>", +access, "//000/0;"},
        {"<NAME> Mixed.Name:8080 </NAME>",
         [](const TWebHost& s) { return s.SiteHost + "|" + IntToStr(s.SitePort); },
         "Mixed.Name|8080"},
        {"<NAME>10.1.2.3:81</NAME>",
         [](const TWebHost& s) { return s.SiteHost + "|" + IntToStr(s.SitePort); }, "10.1.2.3|81"},
        {"<SPECIAL><ITEM><TITLE>\\WebDAV\\Files\\</TITLE><MODULE>M</MODULE></ITEM></SPECIAL>",
         [](const TWebHost& s) { return s.SPECIAL[0].TITLE + "|" + s.SPECIAL[0].MODULE; },
         "webdav/files/|M"},
        {"<HEADERS><ITEM><HEADER>X-A</HEADER><VAL>b: c:d</VAL></ITEM></HEADERS>",
         [](const TWebHost& s) { return s.HEADERS[0].HeaderLine; }, "X-A: b: c:d"},
        {"<DIRECTORIES><ITEM><ALIAS>a\\b</ALIAS></ITEM><ITEM><ALIAS/></ITEM></DIRECTORIES>",
         [](const TWebHost& s) { return s.DIRECTORIES[0].ALIAS + "|" + s.DIRECTORIES[1].ALIAS; },
         "/a/b/|/"},
        {"<EXTENSIONS><ITEM><EXT>.PHP</EXT><MODULE>(FastCGI)Var/Sock</MODULE></ITEM></EXTENSIONS>",
         [](const TWebHost& s) {
             // The kind is shown as its number, 2 being apFastCGI. The extension is lower-cased
             // and the prefix is recognised in any case, but the module text keeps its capitals.
             return s.EXTENSIONS[0].EXT + "|" + s.EXTENSIONS[0].MODULE + "|" +
                    IntToStr(s.EXTENSIONS[0].HandlerKind);
         },
         ".php|Var/Sock|2"},
        {"<DESC>" + std::string(300, 'x') + "</DESC>",
         [](const TWebHost& s) { return IntToStr(static_cast<std::int64_t>(s.DESC.size())); },
         "255"},
        {"<EXPIRATIONMODE>9</EXPIRATIONMODE><DELETELOGS/>",
         [](const TWebHost& s) {
             // A mode outside the known range falls back to 0, and an empty DELETELOGS reads as 0.
             return IntToStr(s.Expiration.EXPIRATIONMODE) + "|" + IntToStr(s.DELETELOGS);
         },
         "0|0"},
    };
    for (const Case& c : cases) {
        // Parsing appends sites, so without clearing, the second case would have two sites and
        // Sites[0] would still be that of the first.
        ClearWebSettings(false);
        ASSERT_TRUE(ParseWebSettings("<WEB><HOST>" + c.host + "</HOST></WEB>"));
        ASSERT_EQ(WebSettings().Sites.size(), 1u);
        EXPECT_EQ(c.show(WebSettings().Sites[0]), c.expected) << c.host;
    }
}

// Covers values whose form in the file differs from the one in memory: each must be turned back
// exactly, or it would change a little with every save.
TEST_F(WebSettingsTest, WrittenShapesReadBackUnchanged) {
    ASSERT_TRUE(ParseWebSettings(
        "<WEB><HOST><HEADERS><ITEM><HEADER>X-A</HEADER><VAL>b: c</VAL></ITEM></HEADERS>"
        "<SPECIAL><ITEM><TITLE>\\Up\\Case</TITLE></ITEM></SPECIAL></HOST></WEB>"));
    const std::string file = inst_.Config("shapes.dat");
    ASSERT_TRUE(SaveWebSettings(file));
    // The line X-A: b: c is split at its first colon only, so the colon inside the value stays in
    // VAL.
    EXPECT_EQ(XPath(file, "string(/WEB/HOST/HEADERS/ITEM/VAL)"), "b: c");
    // The title is held as up/case and written with a leading slash, which reading takes off
    // again.
    EXPECT_EQ(XPath(file, "string(/WEB/HOST/SPECIAL/ITEM/TITLE)"), "/up/case");
    // A value of 0 is not written as a number. The reader turns an empty element into 0, so
    // nothing is lost.
    EXPECT_EQ(XPath(file, "string(/WEB/HOST/DELETELOGS)"), "");
    ClearWebSettings(false);
    ASSERT_TRUE(ParseWebSettings(testing::ReadRaw(file)));
    EXPECT_EQ(WebSettings().Sites[0].HEADERS[0].HeaderLine, "X-A: b: c");
    EXPECT_EQ(WebSettings().Sites[0].SPECIAL[0].TITLE, "up/case");
}

// What a save writes reads back the same, however often: an emptied MIME
// list stays empty (a missing list would read as the built-in table), and
// control characters of a header value come back whole.
TEST_F(WebSettingsTest, SavedAndLoadedAgainStaysTheSame) {
    const std::string file = inst_.Config("again.dat");
    // Each round feeds the last output back in, so a small change per save adds up and shows. The
    // ASSERT macros leave the function with a bare return, so this lambda must return nothing.
    const auto again = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            ASSERT_TRUE(SaveWebSettings(file));
            ClearWebSettings(false);
            ASSERT_TRUE(ParseWebSettings(testing::ReadRaw(file)));
            ASSERT_EQ(WebSettings().Sites.size(), 1u);
        }
    };
    // A MIME element without entries means an empty list, while a site without the element gets
    // the built-in table.
    ASSERT_TRUE(ParseWebSettings("<WEB><HOST><MIME/></HOST></WEB>"));
    EXPECT_TRUE(WebSettings().Sites[0].MIME.empty());
    again(2);
    EXPECT_TRUE(WebSettings().Sites[0].MIME.empty());
    ExpectWellFormed(file);
    // Emptied in memory.
    ClearWebSettings(false);
    ASSERT_TRUE(ParseWebSettings("<WEB><HOST/></WEB>"));
    ASSERT_FALSE(WebSettings().Sites[0].MIME.empty());
    // The table came from the reader, so the writer must put out an empty MIME element here;
    // leaving it out would bring all the entries back on the next load.
    WebSettings().Sites[0].MIME.clear();
    again(2);
    EXPECT_TRUE(WebSettings().Sites[0].MIME.empty());

    // Trimming takes blanks and tabs only: the line feed at the end of x stays, while the tabs
    // around t go, even though both are written as character references.
    struct Case {
        const char* Val;   // as the file holds it
        // The expected text for a, character 3 and b is split into two literals because a hex
        // escape takes every hex digit that follows: \x03b would be the single character 3B.
        std::string Line;  // the header line read
    } cases[] = {
        {"a&#3;b",
         "X-A: a\x03"
         "b"},
        {"&#3;", "X-A: \x03"},
        {"x&#10;", "X-A: x\n"},
        {"&#10;&#3;", "X-A: \n\x03"},
        {"&#9;t&#9;", "X-A: t"},  // blanks and tabs around it are no part of it
        {" plain ", "X-A: plain"},
    };
    for (const Case& c : cases) {
        ClearWebSettings(false);
        ASSERT_TRUE(
            ParseWebSettings(std::string("<WEB><HOST><HEADERS><ITEM><HEADER>X-A</HEADER><VAL>") +
                             c.Val + "</VAL></ITEM></HEADERS></HOST></WEB>"));
        // at() throws on an empty list, so a lost header fails the test instead of reading past
        // the end.
        EXPECT_EQ(WebSettings().Sites[0].HEADERS.at(0).HeaderLine, c.Line) << c.Val;
        again(3);
        EXPECT_EQ(WebSettings().Sites[0].HEADERS.at(0).HeaderLine, c.Line) << c.Val;
    }
}

// Element names are compared exactly and only direct children of WEB count: HOSTS, the lower-case
// host and the HOST inside X make no site, which leaves a and b.
TEST_F(WebSettingsTest, OnlyHostElementsOfTheRootMakeSites) {
    EXPECT_FALSE(ParseWebSettings("<OTHER><HOST/></OTHER>"));
    EXPECT_TRUE(WebSettings().Sites.empty());
    EXPECT_FALSE(ParseWebSettings("<WEB"));
    ASSERT_TRUE(
        ParseWebSettings("<WEB><HOSTS/><host/><HOST><NAME>a</NAME></HOST><X><HOST/></X>"
                         "<HOST><NAME>b</NAME></HOST></WEB>"));
    ASSERT_EQ(WebSettings().Sites.size(), 2u);
    EXPECT_EQ(WebSettings().Sites[1].NAME, "b");

    // A file without a WEB root loads as none: the default site.
    const std::string file = inst_.Config("webserver.dat");
    Write(file, "not xml at all \x01\xff<");
    // The file exists but does not parse. The load also drops the two sites parsed above, so
    // exactly one site, the default one, remains.
    LoadWebSettings(file, false);
    ASSERT_EQ(WebSettings().Sites.size(), 1u);
    EXPECT_EQ(WebSettings().Sites[0].DEFAULTS.size(), 3u);
}

TEST_F(WebSettingsTest, LoadsOnlyWhenTheFileChanged) {
    const std::string file = inst_.Config("webserver.dat");
    // Skipping the upgrade steps keeps the load from saving, which would replace the file and its
    // time and upset the fixed stamps below.
    Write(file,
          "<WEB><OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>"
          "<HOST><NAME>one</NAME></HOST></WEB>");
    ASSERT_TRUE(SetFileModTime(file, 1700000000));
    LoadWebSettings(file, true);
    EXPECT_EQ(WebSettingsStamp(), 1700000000);
    // Serves as a marker: any reading of the file would overwrite it with one.
    WebSettings().Sites[0].NAME = "changed in memory";
    LoadWebSettings(file, true);
    EXPECT_EQ(WebSettings().Sites[0].NAME, "changed in memory");

    // One second is the smallest difference the stamp can show.
    ASSERT_TRUE(SetFileModTime(file, 1700000001));
    LoadWebSettings(file, true);
    EXPECT_EQ(WebSettings().Sites[0].NAME, "one");
    // Still one site, so the reload emptied the records before it filled them.
    EXPECT_EQ(WebSettings().Sites.size(), 1u);
    EXPECT_EQ(WebSettings().GlobalFilters.size(), 0u);

    // A file that goes away loads as the defaults once.
    fs::remove(file);
    // The missing file counts as time 0, which differs from the stamp and so triggers a load. Once
    // the stamp is 0 too, further loads without a file change nothing.
    LoadWebSettings(file, false);
    EXPECT_EQ(WebSettingsStamp(), 0);
    EXPECT_EQ(WebSettings().Sites[0].NAME, "");
}

// An older file that cannot be read stays in place and no webserver.dat
// takes its place, so that the conversion is not lost.
TEST_F(WebSettingsTest, UnreadableOlderFileIsKept) {
    // Permission bits do not stop the super user, so the file would be read and converted and the
    // test would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "the super user reads any file";
    const std::string legacy = inst_.Config("webserver.cfg");
    Write(legacy, "[Site]\r\nName=old\r\n");
    fs::permissions(legacy, fs::perms::none);
    testing::ErrorLogTap log;
    // The path has to be empty: the conversion belongs to the default file only, and a named file
    // would leave webserver.cfg unnoticed.
    LoadWebSettings("", true);
    EXPECT_TRUE(fs::exists(legacy));
    EXPECT_FALSE(fs::exists(legacy + ".old"));
    EXPECT_FALSE(fs::exists(inst_.Config("webserver.dat")));
    // The failed conversion still leaves a usable configuration in memory, one site, although
    // nothing is saved despite saveUpgrades being set.
    ASSERT_EQ(WebSettings().Sites.size(), 1u);
    bool logged = false;
    for (const std::string& line : log.Lines())
        logged |= line.find(legacy + " was not converted") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(WebSettingsTest, SaveReplacesAWiderFileWithAPrivateOneAndLogsNoPassword) {
    const std::string file = inst_.Config("webserver.dat");
    Write(file, "<WEB/>");
    // Readable by everyone, so the 0600 found later must come from the save and not from the file
    // it replaced.
    fs::permissions(file, fs::perms(0644));
    ASSERT_TRUE(
        ParseWebSettings("<WEB><HOST><ACCESS><ITEM><NAME>u</NAME><PASS>TopSecret1</PASS>"
                         "</ITEM></ACCESS></HOST></WEB>"));
    ASSERT_TRUE(SaveWebSettings(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder where the file should be: the failure is logged by name only.
    const std::string blocked = inst_.Config("blocked.dat");
    // A folder in the file's place makes the save fail for the super user as well, which missing
    // write permission would not.
    fs::create_directories(blocked);
    testing::ErrorLogTap log;
    EXPECT_FALSE(SaveWebSettings(blocked));
    bool named = false;
    for (const std::string& line : log.Lines()) {
        named |= line.find(blocked) != std::string::npos;
        // The records still hold the password during the failed save, so a log line that quoted
        // the text to be written would show it here.
        EXPECT_EQ(line.find("TopSecret1"), std::string::npos) << line;
    }
    EXPECT_TRUE(named);
}

// Two processes load the file over and over while this one replaces it
// with two different versions: each load sees one version whole.
TEST_F(WebSettingsTest, LoadersSeeTheOldOrTheNewFileNeverAPart) {
    const std::string file = inst_.Config("webserver.dat");
    // Versions of one and of forty sites; the last site of each names the
    // count, so a file cut short shows.
    const auto version = [](int sites) {
        // The option keeps the upgrade steps from altering what the loaders check. The 200
        // characters per site bring forty sites to over 8000 bytes, so the two versions differ
        // widely in length.
        std::string text = "<WEB><OPTIONS><SKIPSETTINGSUPDATE>1</SKIPSETTINGSUPDATE></OPTIONS>";
        for (int i = 1; i <= sites; ++i)
            text += "<HOST><NAME>site" + IntToStr(i) + "</NAME><DESC>" + std::string(200, 'd') +
                    "</DESC></HOST>";
        return text + "</WEB>";
    };
    // A version must be in place before the loaders start, or their first load would find no file
    // and get the default site.
    Write(file, version(1));
    // The result becomes the exit code: 0 is good, 1 a wrong number of sites, 2 a last site whose
    // name does not fit the number. A load that found no file would give one default site with an
    // empty name and so end in 2.
    const auto loader = [&file]() {
        for (int i = 0; i < 300; ++i) {
            // Forces a real read each time, even if the file was not replaced since or was
            // replaced within the same second.
            WebSettingsStamp() = -1;
            LoadWebSettings(file, false);
            const std::vector<TWebHost>& sites = WebSettings().Sites;
            const std::size_t n = sites.size();
            if (n != 1 && n != 40) return 1;
            if (sites.back().NAME != "site" + IntToStr(static_cast<std::int64_t>(n))) return 2;
        }
        return 0;
    };
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        // Each child has its own copy of the records, so the file is all that it shares with this
        // process and the other loader.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // _exit ends the child at once with the result as its code; a normal return would run the
        // rest of the test and the fixture's clean-up a second time.
        if (pid == 0) ::_exit(loader());
        children.push_back(pid);
    }
    ClearWebSettings(false);
    // The steady clock is not moved by changes of the system time, so the limit is really sixty
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t running = children.size();
    std::vector<int> results;
    for (int round = 0; running > 0; ++round) {
        // Even rounds write forty sites and odd rounds one, so each save changes the content.
        ASSERT_TRUE(ParseWebSettings(version(round % 2 == 0 ? 40 : 1)));
        ASSERT_TRUE(SaveWebSettings(file));
        // Without this the next parse would add to the sites just saved and write 41 of them, a
        // number that the loaders reject.
        ClearWebSettings(false);
        for (pid_t& pid : children) {
            if (pid == 0) continue;
            int status = 0;
            // WNOHANG makes the call return 0 while the child still runs, so the saving goes on
            // for as long as a loader is reading.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // A loader ended by a signal counts as -1, so a crash cannot pass for the result
                // 0.
                results.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                // The entry is a reference, so this marks the child as collected. Its number must
                // not be waited for or killed again, as the system may give it to another process.
                pid = 0;
                --running;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Ends and collects the loaders that are left, so none outlives the test.
            for (pid_t pid : children)
                if (pid != 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
            FAIL() << "the loaders did not finish";
        }
    }
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
}

TEST(WebLogFormat, CompilesNamesToArgumentNumbers) {
    struct Case {
        const char* fields;
        const char* format;
    };
    // An unknown name leaves no gap: bytes nosuch date gives two fields with one blank between
    // them. Runs of blanks count as one, a repeated name is repeated, and names in the wrong case
    // are unknown, so DATE Bytes gives an empty format.
    const Case cases[] = {
        {"date time c-ip", "%2:s %3:s %0:s"},
        {"bytes nosuch date", "%8:s %2:s"},
        {"c-ip cs-username date time cs-method cs-uri-stem cs-version sc-status bytes "
         "cs(Referer) cs(User-Agent)",
         "%0:s %1:s %2:s %3:s %4:s %5:s %6:s %7:s %8:s %9:s %10:s"},
        {"  time    date  ", "%3:s %2:s"},
        {"DATE Bytes", ""},
        {"", ""},
        {"date date", "%2:s %2:s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompileLogFormat(c.fields, WebLogFieldNames()), c.format) << c.fields;
    // The table has eleven names, so 10 is the last index.
    EXPECT_EQ(IndexOfLogField(WebLogFieldNames(), "cs(User-Agent)"), 10);
    EXPECT_EQ(IndexOfLogField(WebLogFieldNames(), "cs(user-agent)"), -1);
}

TEST(WebHandlerKinds, TextAndKindBothWays) {
    // The written text can differ from the text read, but it must give the same kind and module
    // when read again.
    struct Case {
        const char* text;    // as the file holds it
        const char* module;  // without its prefix
        TAppType kind;
        const char* written;  // as it is written back
    };
    // An ISAPI .so goes without a prefix because its name alone reads back as ISAPI; a CGI program
    // named x.so must keep (cgi) for the same reason. An unknown prefix such as (other) is dropped
    // and the module decides. The text (open-ended has no closing bracket and is all module;
    // written as (cgi)(open-ended, it loses only the part up to the first closing bracket when
    // read.
    const Case cases[] = {
        {"(FastCGI)var/sock;scripts/phpd.sh", "var/sock;scripts/phpd.sh", apFastCGI,
         "(fastcgi)var/sock;scripts/phpd.sh"},
        {"modules/ext.SO", "modules/ext.SO", apISAPI, "modules/ext.SO"},
        {"/usr/bin/php-cgi", "/usr/bin/php-cgi", apCGI, "(cgi)/usr/bin/php-cgi"},
        {"(cgi)/usr/lib/x.so", "/usr/lib/x.so", apCGI, "(cgi)/usr/lib/x.so"},
        {"(isapi)ext.dll", "ext.dll", apISAPI, "(isapi)ext.dll"},
        {"(isapi)ext.so", "ext.so", apISAPI, "ext.so"},
        {"(fastisapi)f.so", "f.so", apFastISAPI, "(fastisapi)f.so"},
        {"(SSI)", "", apSSI, "(ssi)"},
        {"(other)lib.so", "lib.so", apISAPI, "lib.so"},
        {"(other)prog", "prog", apCGI, "(cgi)prog"},
        {"(open-ended", "(open-ended", apCGI, "(cgi)(open-ended"},
        {"", "", apISAPI, "(isapi)"},
    };
    for (const Case& c : cases) {
        // A copy is needed, since HandlerTextToKind takes the prefix off its argument; the two
        // checks after it use the shortened text.
        std::string module = c.text;
        EXPECT_EQ(HandlerTextToKind(module), c.kind) << c.text;
        EXPECT_EQ(module, c.module) << c.text;
        EXPECT_EQ(HandlerKindToText(module, c.kind), c.written) << c.text;
        // What is written reads back as the same handler.
        std::string again = c.written;
        EXPECT_EQ(HandlerTextToKind(again), c.kind) << c.written;
        EXPECT_EQ(again, c.module) << c.written;
    }
    // The split knows nothing of the kinds: (Fast) names none of them and is still cut off and
    // lower-cased.
    std::string module = "(Fast)x";
    std::string prefix = "kept";
    EXPECT_TRUE(SplitHandlerPrefix(module, prefix));
    EXPECT_EQ(prefix, "(fast)");
    EXPECT_EQ(module, "x");
    // Brackets later in the text are no prefix. On false, prefix still holds the result of the
    // call before, so a caller must look at the answer first.
    module = "x(y)";
    EXPECT_FALSE(SplitHandlerPrefix(module, prefix));
    EXPECT_EQ(module, "x(y)");
    EXPECT_EQ(prefix, "(fast)");
}

}  // namespace
}  // namespace corvane
