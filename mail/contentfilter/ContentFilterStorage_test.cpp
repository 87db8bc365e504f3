#include "mail/contentfilter/ContentFilterStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/ServerPaths.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A filter with every field set to a value other than its zero.
TContentFilterItem FullFilter() {
    TContentFilterItem f;
    f.Active = true;
    f.Title = "Block <casino> & \"friends\"";
    f.ReadOnly = true;
    f.ID = 4000000000u;
    TContentFilterCondition c;
    c.IsAnd = true;
    c.LogicalNot = true;
    c.BracketsLeft = 2;
    c.BracketsRight = 1;
    c.Expression = sreMessageSize;
    c.HeaderType = htSubject;
    c.ContainType = ctNoContainList;
    c.Contain = "line1\r\nline2\ttab";
    c.CaseFlags = cfMatchCase | cfWholeWord;
    c.DummyString = "SELECT 1";
    c.MessageSizeSmaller = true;
    c.MessageSize = -7;
    f.Conditions.push_back(c);
    c.Contain = "second";
    f.Conditions.push_back(c);
    TContentFilterActions& a = f.Actions;
    a.Accept = a.Delete = a.Reject = true;
    a.MarkSpam = 2;
    a.Continue = true;
    a.Encrypt = a.Execute = true;
    a.ExecuteFilter = "/bin/check %s";
    a.ExternalFilterType = eftURL;
    a.Priority = 3;
    a.Forward = "a@b.c;d@e.f";
    a.Score = -150;
    a.TarpitSender = a.FixRFC822 = a.SMTPResponse = a.StripAll = true;
    a.SMTPMessage = "550 no";
    a.Respond = true;
    a.RespondFrom = "r@f";
    a.RespondSubject = "Re";
    a.RespondType = true;
    a.RespondMessage = "msg";
    a.SendMessage = true;
    a.SendFrom = "s@f";
    a.SendTo = "s@t";
    a.SendSubject = "subj";
    a.SendType = true;
    a.SendMessageText = "text";
    a.SendSendType = sstEmailIM;
    a.Header = true;
    a.HeaderValue = "X-A: 1\r\nX-B: 2";
    a.HeaderFooter = true;
    a.HeaderFile = "h.txt";
    a.FooterFile = "f.txt";
    a.CopyMessage = true;
    a.CopyMessageTo = "copy@x";
    a.Append = true;
    a.AppendText = "t";
    a.AppendFile = "f";
    a.AppendRewrite = true;
    a.Extract = true;
    a.ExtractTo = "/tmp/x";
    a.ExtractPackage = 3;
    a.MoveToFolderSet = true;
    a.MoveToFolder = "Entw\xC3\xBCrfe";
    a.CopyToFolderSet = true;
    a.CopyToFolder = "Copy";
    a.DB = true;
    a.DBConnection = "conn";
    a.DBSQL = "INSERT";
    a.Flags = 9;
    a.ParcelLink = {true, "acc", "Files", 30, true, "hf", "ff", "p=1"};
    return f;
}

// Checks the file with xmllint, then prints with python3's xml.etree the
// element names of every FILTER and CONDITION, and a few decoded texts.
std::string JudgeXML(const TempDir& dir, const std::string& file) {
    int code = -1;
    const std::string lint =
        testing::ToolOutput("xmllint --noout " + testing::ShellQuote(file) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << lint;
    const std::string script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.tag)
for f in root:
    print('FILTER', ' '.join(e.tag for e in f))
    for c in f.findall('CONDITION'):
        print('CONDITION', ' '.join(e.tag for e in c))
    for tag in ('TITLE', 'HEADER/VAL', 'CONDITION/CONTAIN', 'MOVETOFOLDER'):
        e = f.find(tag)
        if e is not None:
            print(tag, repr(e.text))
)";
    return testing::RunPython(dir, script, {file});
}

TEST(ContentFilterStorageTest, WritesWhatAnXMLPeerReadsAndReadsItBack) {
    TempDir dir;
    const TContentFilters filters = {FullFilter(), TContentFilterItem()};
    const std::string file = dir.File("content.xml");
    ASSERT_TRUE(SaveContentFiltersXML(file, filters));

    const std::string seen = JudgeXML(dir, file);
    EXPECT_EQ(seen,
              "CONTENTFILTER\n"
              "FILTER ACTIVE TITLE ID READONLY CONDITION CONDITION ACCEPT REJECT DELETE ENCRYPT "
              "PRIORITY FLAGS SCORE MARKSPAM STOP EXECUTE EXECUTEFILTER EXTERNALFILTERTYPE "
              "FORWARD TARPITSENDER FIXRFC822 SMTPRESPONSE SMTPMESSAGE STRIPALL MOVETOFOLDER "
              "COPYTOFOLDER DB RESPOND SENDMESSAGE HEADER HEADERFOOTER COPYMESSAGE APPEND EXTRACT "
              "PARCELLINK\n"
              "CONDITION AND LOGICALNOT BRACKETSLEFT BRACKETSRIGHT EXPRESSION HEADERTYPE "
              "CONTAINTYPE CONTAIN CASE DUMMYSTRING MESSAGESIZESMALLER MESSAGESIZE\n"
              "CONDITION AND LOGICALNOT BRACKETSLEFT BRACKETSRIGHT EXPRESSION HEADERTYPE "
              "CONTAINTYPE CONTAIN CASE DUMMYSTRING MESSAGESIZESMALLER MESSAGESIZE\n"
              "TITLE 'Block <casino> & \"friends\"'\n"
              "HEADER/VAL 'X-A: 1\\r\\nX-B: 2'\n"
              "CONDITION/CONTAIN 'line1\\r\\nline2\\ttab'\n"
              "MOVETOFOLDER 'Entwürfe'\n"
              // A zeroed filter: only the elements that are always written.
              "FILTER ACTIVE READONLY ACCEPT REJECT DELETE ENCRYPT PRIORITY FLAGS SCORE "
              "MARKSPAM STOP EXECUTE TARPITSENDER FIXRFC822 SMTPRESPONSE STRIPALL\n");

    TContentFilters back;
    ASSERT_TRUE(LoadContentFiltersXML(file, back));
    ASSERT_EQ(back.size(), 2u);
    // Written again, the list read back gives the same file.
    EXPECT_EQ(ContentFiltersToXML(back), ContentFiltersToXML(filters));
    const TContentFilterItem& f = back[0];
    EXPECT_EQ(f.ID, 4000000000u);
    EXPECT_TRUE(f.Actions.Continue);
    EXPECT_EQ(f.Actions.ParcelLink.GWParams, "p=1");
    EXPECT_EQ(f.Actions.SendSendType, sstEmailIM);
    EXPECT_EQ(f.Conditions[0].Contain, "line1\r\nline2\ttab");
    EXPECT_EQ(+f.Conditions[0].MessageSize, -7);
    EXPECT_EQ(f.Conditions[1].Contain, "second");
    EXPECT_FALSE(back[1].Actions.Continue);
    EXPECT_FALSE(back[1].Actions.Respond);
}

TEST(ContentFilterStorageTest, ReaderRules) {
    const std::string longTitle(80, 't');
    const std::string longContain(300, 'c');
    struct Case {
        const char* name;
        std::string filterBody;
        bool (*check)(const TContentFilterItem&);
    };
    const Case cases[] = {
        {"no STOP continues", "<ACTIVE>1</ACTIVE>",
         [](const TContentFilterItem& f) { return f.Active && f.Actions.Continue; }},
        {"STOP 1 stops", "<STOP>1</STOP>",
         [](const TContentFilterItem& f) { return !f.Actions.Continue; }},
        {"MARKGENUINE reads as accept", "<MARKGENUINE>1</MARKGENUINE>",
         [](const TContentFilterItem& f) { return f.Actions.Accept; }},
        {"VALUE stands in for an empty VAL", "<HEADER><VAL></VAL><VALUE>X-Y: 1</VALUE></HEADER>",
         [](const TContentFilterItem& f) {
             return f.Actions.Header && f.Actions.HeaderValue == "X-Y: 1";
         }},
        {"an empty group switches its action on", "<RESPOND/><DB></DB>",
         [](const TContentFilterItem& f) { return f.Actions.Respond && f.Actions.DB; }},
        {"Booleans: true in any case, other texts false",
         "<ACTIVE>TRUE</ACTIVE><READONLY>yes</READONLY>",
         [](const TContentFilterItem& f) { return f.Active && !f.ReadOnly; }},
        {"numbers that do not parse are 0", "<PRIORITY>high</PRIORITY><SCORE>12x</SCORE>",
         [](const TContentFilterItem& f) {
             return f.Actions.Priority == 0 && f.Actions.Score == 0;
         }},
        {"the title is cut to 63 bytes", "<TITLE>" + longTitle + "</TITLE>",
         [](const TContentFilterItem& f) { return f.Title == std::string(63, 't'); }},
        {"Contain is cut to 255 bytes, byte fields keep their low byte",
         "<CONDITION><CONTAIN>" + longContain +
             "</CONTAIN><HEADERTYPE>258</HEADERTYPE><BRACKETSLEFT>65537</BRACKETSLEFT>"
             "</CONDITION>",
         [](const TContentFilterItem& f) {
             return f.Conditions.size() == 1 && f.Conditions[0].Contain.size() == 255 &&
                    f.Conditions[0].HeaderType == htSubject && f.Conditions[0].BracketsLeft == 1;
         }},
        {"entities and character references are decoded",
         "<TITLE>a&amp;b&#13;&#10;&lt;c&gt;</TITLE><FORWARD>&quot;x&quot;</FORWARD>",
         [](const TContentFilterItem& f) {
             return f.Title == "a&b\r\n<c>" && f.Actions.Forward == "\"x\"";
         }},
        {"unknown elements are ignored", "<WHATEVER>1</WHATEVER><REJECT>1</REJECT>",
         [](const TContentFilterItem& f) { return f.Actions.Reject; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TContentFilters filters;
        ASSERT_TRUE(ParseContentFiltersXML("<?xml version=\"1.0\"?>\r\n<CONTENTFILTER><ANYNAME>" +
                                               c.filterBody + "</ANYNAME></CONTENTFILTER>",
                                           filters));
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_TRUE(c.check(filters[0]));
    }
}

TEST(ContentFilterStorageTest, FilesWithoutFiltersGiveFalseAndAnEmptyList) {
    TempDir dir;
    TContentFilters filters = {TContentFilterItem()};
    EXPECT_FALSE(LoadContentFiltersXML(dir.File("missing.xml"), filters));
    EXPECT_TRUE(filters.empty());
    for (const char* text :
         {"<CONTENTFILTER></CONTENTFILTER>", "<OTHER><FILTER/></OTHER>", "not xml at all", ""}) {
        SCOPED_TRACE(text);
        filters = {TContentFilterItem()};
        EXPECT_FALSE(ParseContentFiltersXML(text, filters));
        EXPECT_TRUE(filters.empty());
    }
}

// The filter-file test of static routes: the first filter's conditions
// decide, a file without filters says so.
TEST(ContentFilterStorageTest, MatchesTheFirstFilterOfAFile) {
    CreateGlobalLocks(true);
    TempDir dir;
    TSMTPConnection conn;
    conn.MailFrom = "<sender@remote.test>";
    conn.ClientIP = "192.0.2.10";
    const auto fileWith = [&dir](const std::string& name, std::vector<TContentExpression> kinds) {
        TContentFilters filters;
        for (TContentExpression kind : kinds) {
            TContentFilterItem& f = filters.emplace_back();
            f.Active = true;
            f.Conditions.emplace_back().Expression = kind;
        }
        const std::string file = dir.File(name);
        EXPECT_TRUE(SaveContentFiltersXML(file, filters));
        return file;
    };
    struct Case {
        std::string file;
        std::int32_t expected;
    };
    const Case cases[] = {
        {fileWith("all.xml", {sreAll, sreObsolete}), 1},
        {fileWith("never.xml", {sreObsolete, sreAll}), 0},
        {fileWith("empty.xml", {}), -1},
        {dir.File("missing.xml"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(MatchContentFilterFile(conn, c.file), c.expected);
    }
    // The seam answers the same once installed.
    InstallContentFilterStorageHooks();
    EXPECT_EQ(MatchContentFilterFileHook().CallOr(0, conn, cases[0].file), 1);
}

// content.dat and its side files, packed by python3's struct.
const char* kLegacyScript = R"(
import struct, sys
folder = sys.argv[1]
def s(text, size):
    b = text.encode()
    return bytes([len(b)]) + b + b'\x01' * (size - 1 - len(b))  # stale bytes after the text
def cond(is_and, expr, kind, cmp, value, dummy, neg, bl, br, case, smaller, size):
    r = struct.pack('<BBBB', is_and, expr, kind, cmp) + s(value, 256) + s(dummy, 250)
    r += struct.pack('<BHHBB', neg, bl, br, case, smaller) + b'\0' * 3 + struct.pack('<i', size)
    assert len(r) == 524
    return r
with open(folder + 'cond1.dat', 'wb') as f:
    f.write(cond(1, 0, 10, 8, 'casino', 'd1', 0, 1, 0, 1, 0, 0))
    f.write(cond(0, 2, 0, 0, '', '', 1, 0, 1, 0, 1, 5000))
    f.write(cond(1, 9, 0, 0, '', '', 0, 0, 0, 0, 0, -300))
acts = bytearray(1997)
acts[0] = 1; acts[1:65] = s('resp@x', 64); acts[65:129] = s('Re: it', 64); acts[129] = 1
acts[130:386] = s('respond text', 256); acts[386] = 1; acts[387:451] = s('from@x', 64)
acts[451:515] = s('to@x', 64); acts[515:579] = s('subj', 64); acts[580:836] = s('send', 256)
acts[836] = 1; acts[837:965] = s('hdr.txt', 128); acts[965] = 1; acts[966:1094] = s('head', 128)
acts[1094:1222] = s('foot', 128); acts[1222] = 1; acts[1223:1351] = s('copy@x', 128)
acts[1351] = 1; acts[1352:1608] = s('app', 256); acts[1608:1864] = s('appfile', 256)
acts[1864] = 1; acts[1865:1993] = s('/x', 128); acts[1993] = 2; acts[1995] = 1; acts[1996] = 1
with open(folder + 'acts1.dat', 'wb') as f:
    f.write(bytes(acts))
with open(folder + 'hdr.txt', 'wb') as f:
    f.write(b'X-Filtered: yes\r\n')
def rec(active, title, delete, smtp, actfile, reject, cont, execute, ext, condfile, exttype,
        forward, tarpit, ro, ident, accept, mark, fix, smtpresp, strip, useacts, accept2):
    r = struct.pack('<B', active) + s(title, 63) + struct.pack('<B', delete) + b'\0' * 3
    r += b'\0' * 4 + s(smtp, 256) + s(actfile, 250) + b'\0' * 14
    r += struct.pack('<BBB', reject, cont, execute) + s(ext, 128) + s(condfile, 128)
    r += struct.pack('<B', exttype) + s(forward, 243)
    r += struct.pack('<BBIBBBBBBB', tarpit, ro, ident, accept, mark, fix, smtpresp, strip,
                     useacts, accept2)
    assert len(r) == 1108, len(r)
    return r
with open(folder + 'content.dat', 'wb') as f:
    f.write(rec(1, 'Casino', 0, '550 go away', folder + 'acts1.dat', 1, 1, 1, 'filter.so',
                'cond1.dat', 2, 'fw@x', 1, 1, 77, 0, 2, 1, 1, 1, 1, 1))
    f.write(rec(0, 'Missing', 1, '', 'acts1.dat', 0, 0, 0, '', 'nothere.dat', 0, '', 0, 0, 0,
                1, 0, 0, 0, 0, 0, 0))
)";

class LegacyContentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = GetServerPaths();
        TServerPaths paths = saved_;
        paths.InstallFolder = dir_.Folder();
        paths.ConfigFolder = dir_.Folder() + "config/";
        SetServerPaths(paths);
        fs::create_directories(dir_.File("config"));
        CreateGlobalLocks(true);
        int code = -1;
        testing::RunPython(dir_, kLegacyScript, {dir_.Folder()}, &code);
        ASSERT_EQ(code, 0);
        ResetContentFilterReloadTime();
    }
    void TearDown() override {
        SetServerPaths(saved_);
        SetGlobalContentFilters(nullptr);
        ResetContentFilterReloadTime();
    }
    TempDir dir_;
    TServerPaths saved_;
};

TEST_F(LegacyContentTest, ReadsRecordsWithTheirSideFiles) {
    TContentFilters filters;
    ReadLegacyContentFilters(dir_.File("content.dat"), filters);
    ASSERT_EQ(filters.size(), 2u);
    const TContentFilterItem& f = filters[0];
    EXPECT_TRUE(f.Active);
    EXPECT_EQ(f.Title, "Casino");
    EXPECT_TRUE(f.ReadOnly);
    EXPECT_EQ(f.ID, 77u);
    const TContentFilterActions& a = f.Actions;
    EXPECT_TRUE(a.Reject && a.Continue && a.Execute && a.TarpitSender && a.FixRFC822);
    EXPECT_TRUE(a.SMTPResponse && a.StripAll && !a.Delete);
    EXPECT_TRUE(a.Accept);  // the second accept flag alone
    EXPECT_EQ(a.MarkSpam, 2);
    EXPECT_EQ(a.SMTPMessage, "550 go away");
    EXPECT_EQ(a.ExecuteFilter, "filter.so");
    EXPECT_EQ(a.ExternalFilterType, eftExecutable);
    EXPECT_EQ(a.Forward, "fw@x");
    // The three condition records, in order.
    ASSERT_EQ(f.Conditions.size(), 3u);
    EXPECT_TRUE(f.Conditions[0].IsAnd);
    EXPECT_EQ(f.Conditions[0].HeaderType, htSender);
    EXPECT_EQ(f.Conditions[0].ContainType, ctContainList);
    EXPECT_EQ(f.Conditions[0].Contain, "casino");
    EXPECT_EQ(f.Conditions[0].DummyString, "d1");
    EXPECT_EQ(+f.Conditions[0].BracketsLeft, 1);
    EXPECT_EQ(f.Conditions[0].CaseFlags, cfMatchCase);
    EXPECT_EQ(f.Conditions[1].Expression, sreMessageSize);
    EXPECT_TRUE(f.Conditions[1].LogicalNot && f.Conditions[1].MessageSizeSmaller);
    EXPECT_EQ(+f.Conditions[1].BracketsRight, 1);
    EXPECT_EQ(+f.Conditions[1].MessageSize, 5000);
    EXPECT_EQ(f.Conditions[2].Expression, sreSpamScore);
    EXPECT_EQ(+f.Conditions[2].MessageSize, -300);
    // The actions record, its header file read whole.
    EXPECT_TRUE(a.Respond && a.RespondType && a.SendMessage && !a.SendType);
    EXPECT_EQ(a.RespondFrom, "resp@x");
    EXPECT_EQ(a.RespondSubject, "Re: it");
    EXPECT_EQ(a.RespondMessage, "respond text");
    EXPECT_EQ(a.SendFrom, "from@x");
    EXPECT_EQ(a.SendTo, "to@x");
    EXPECT_EQ(a.SendSubject, "subj");
    EXPECT_EQ(a.SendMessageText, "send");
    EXPECT_TRUE(a.Header && a.HeaderFooter && a.CopyMessage && a.Append && a.Extract);
    EXPECT_EQ(a.HeaderValue, "X-Filtered: yes\r\n");
    EXPECT_EQ(a.HeaderFile, "head");
    EXPECT_EQ(a.FooterFile, "foot");
    EXPECT_EQ(a.CopyMessageTo, "copy@x");
    EXPECT_EQ(a.AppendText, "app");
    EXPECT_EQ(a.AppendFile, "appfile");
    EXPECT_EQ(a.ExtractTo, "/x");
    EXPECT_EQ(a.ExtractPackage, 2);
    EXPECT_EQ(a.SendSendType, sstIM);
    EXPECT_TRUE(a.AppendRewrite);
    // A record whose conditions file is missing, actions not flagged.
    const TContentFilterItem& g = filters[1];
    EXPECT_FALSE(g.Active);
    EXPECT_TRUE(g.Conditions.empty());
    EXPECT_TRUE(g.Actions.Delete && g.Actions.Accept && !g.Actions.Continue);
    EXPECT_FALSE(g.Actions.Respond);
    EXPECT_EQ(g.Actions.Forward, "");
}

TEST_F(LegacyContentTest, ReloadConvertsContentDatOnceAndLoadsTheNewFile) {
    fs::rename(dir_.File("content.dat"), dir_.File("config/content.dat"));
    ReloadContentFilters();
    const std::string xml = dir_.File("config/content.xml");
    ASSERT_TRUE(FileExists(xml));
    EXPECT_FALSE(FileExists(dir_.File("config/content.dat")));
    EXPECT_TRUE(FileExists(dir_.File("config/content.dat.old")));
    int code = -1;
    testing::ToolOutput("xmllint --noout " + testing::ShellQuote(xml), &code);
    EXPECT_EQ(code, 0);
    std::shared_ptr<const TContentFilters> list = GlobalContentFilters();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].Title, "Casino");
    EXPECT_EQ((*list)[0].Conditions.size(), 3u);

    // Only the active filter's conditions are the global conditions.
    ASSERT_EQ(GlobalActiveFilterConditions()->size(), 1u);
    EXPECT_EQ((*GlobalActiveFilterConditions())[0].size(), 3u);

    // A changed content.xml is loaded by the next reload; the snapshot an
    // applier kept stays whole.
    TContentFilters one(1);
    one[0].Title = "Replaced";
    ASSERT_TRUE(SaveContentFiltersXML(xml, one));
    ReloadContentFilters();
    EXPECT_EQ(GlobalContentFilters()->size(), 1u);
    EXPECT_EQ(GlobalContentFilters()->front().Title, "Replaced");
    EXPECT_EQ(list->size(), 2u);
    EXPECT_TRUE(GlobalActiveFilterConditions()->empty());

    // A broken content.xml gives an empty list until it is mended.
    std::ofstream(xml, std::ios::trunc) << "<CONTENT";
    ReloadContentFilters();
    EXPECT_TRUE(GlobalContentFilters()->empty());
}

// Eight threads apply the list while it is reloaded again and again: each
// snapshot a thread takes is one whole file, never a mix or a half.
TEST_F(LegacyContentTest, AppliersSeeWholeListsWhileReloading) {
    const std::string xml = dir_.File("config/content.xml");
    const auto listOf = [](int version) {
        TContentFilters filters(static_cast<std::size_t>(version % 5 + 1));
        for (TContentFilterItem& f : filters) f.Title = "v" + std::to_string(version);
        return filters;
    };
    ASSERT_TRUE(SaveContentFiltersXML(xml, listOf(0)));
    ReloadContentFilters();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> seen{0};
    std::vector<std::thread> appliers;
    for (int t = 0; t < 8; ++t)
        appliers.emplace_back([&] {
            while (!stop) {
                const std::shared_ptr<const TContentFilters> list = GlobalContentFilters();
                if (list->empty()) {
                    ++bad;
                    continue;
                }
                const std::string title = list->front().Title;
                const int version = std::stoi(title.substr(1));
                if (list->size() != static_cast<std::size_t>(version % 5 + 1)) ++bad;
                for (const TContentFilterItem& f : *list)
                    if (f.Title != title) ++bad;
                GlobalActiveFilterConditions();
                ++seen;
            }
        });
    for (int version = 1; version <= 40; ++version) {
        ASSERT_TRUE(SaveContentFiltersXML(xml, listOf(version)));
        ResetContentFilterReloadTime();
        ReloadContentFilters();
    }
    stop = true;
    for (std::thread& t : appliers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(GlobalContentFilters()->front().Title, "v40");
}

}  // namespace
}  // namespace corvane
