/*
 * Runs the content-filter actions and the header-edit language over real message files in a test
 * installation and checks the verdict, the connection and the files left behind. The fixture puts
 * recorders in place of delivery, tarpit and score judging, so nothing leaves the process by these
 * ways. A test builds a filter, switches on single actions, writes a message and applies the list;
 * a new message must be written whenever the state of the last run would disturb. Python, unzip
 * and sqlite3 prepare input or read results, so the code is not checked against itself.
 */
#include "mail/contentfilter/ContentFilterActions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "db/DBPool.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

TContentFilterCondition Always() {
    TContentFilterCondition c;
    c.Expression = sreAll;
    return c;
}

// Unlike Always, this condition depends on the body scan, so it matches only if its word was among
// the keys when the scan ran.
TContentFilterCondition Body(const std::string& word) {
    TContentFilterCondition c;
    c.Expression = sreHeader;
    c.HeaderType = htBody;
    c.ContainType = ctContainList;
    c.Contain = word;
    return c;
}

// The default condition holds for every message, which lets a test about actions leave conditions
// out. Continue is not set, so a list stops at its first match unless the test says otherwise.
TContentFilterItem Filter(const std::string& title, TContentFilterCondition condition = Always()) {
    TContentFilterItem f;
    f.Active = true;
    f.Title = title;
    f.Conditions.push_back(condition);
    return f;
}

// Two X-Spam fields give a wildcard removal more than one target, X-Keep has to survive it, and
// the last line holds the word for the body conditions.
const std::string kPlain =
    "From: Sender <sender@remote.test>\r\nTo: ann@example.com\r\nSubject: hello\r\n"
    "X-Spam-Flag: YES\r\nX-Spam-Level: ***\r\nX-Keep: 1\r\n\r\nBuy cheap viagra\r\n";

// One recorded call of the delivery hook. Text is the word "original" when the file of the test
// message itself was delivered, and otherwise the content of the generated file.
struct TDelivered {
    std::string To;
    bool Direct;
    std::string MailFrom;
    std::string Text;
};

class ContentFilterActionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        // The answered senders are kept for the whole process, so without this an address used by
        // one test would get no answer in the next.
        ResetContentFilterResponses();
        Message(kPlain);
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection& c, std::string_view to, bool, bool direct, bool) {
                // The file is read during the call, because a generated message need not exist any
                // longer once the hook has returned.
                delivered_.push_back({std::string(to), direct, c.MailFrom.str(),
                                      c.FileName.str() == original_ ? std::string("original")
                                                                    : ReadRaw(c.FileName.str())});
                return true;
            });
        TarpitAddressHook().Set([this](std::string_view ip, char flag, std::int32_t) {
            tarpitted_ += std::string(ip) + ":" + flag;
            return true;
        });
        ApplySpamScoreHook().Set([this](TSMTPConnection&, bool judgeMarked, bool markClean) {
            rejudged_ = std::string(judgeMarked ? "marked" : "") + (markClean ? "+clean" : "");
        });
    }
    void TearDown() override {
        // The hooks are global and capture this fixture, so they are removed before it is
        // destroyed.
        ResetDeliverySeams();
        TarpitAddressHook().Set(nullptr);
        ApplySpamScoreHook().Set(nullptr);
    }

    void Message(const std::string& text, const std::string& sender = "<sender@remote.test>") {
        // The running number gives each message a file of its own, and the fresh connection drops
        // verdict, title and scores of the run before. A repeated call within one test therefore
        // starts clean.
        original_ = inst_.Mail("m" + std::to_string(++count_) + ".tmp");
        WriteRaw(original_, text);
        conn_ = TSMTPConnection();
        conn_.FileName = original_;
        conn_.MailFrom = sender;
        conn_.ClientIP = "192.0.2.10";
        LoadRecipientList(conn_, "ann@example.com;bob@example.com");
    }
    std::uint8_t Apply(const TContentFilters& filters) {
        // Without a record the call makes its own and gathers the keys of the whole list. The
        // reply members are reset by the call, so they hold the result of the latest run.
        return ApplyContentFilters(conn_, reply_, useReply_, filters, nullptr);
    }

    testing::CoreInstallation inst_;
    TSMTPConnection conn_;
    // The path as first written. Comparing it with conn_.FileName shows whether an action moved
    // the connection to a new copy.
    std::string original_;
    int count_ = 0;
    std::string reply_;
    bool useReply_ = false;
    std::vector<TDelivered> delivered_;
    std::string tarpitted_;
    std::string rejudged_;
};

TEST_F(ContentFilterActionsTest, VerdictsTitlesAndReplies) {
    struct TCase {
        const char* Name;
        TContentFilters Filters;
        std::uint8_t Result;
        TSMTPAction Action;
        const char* Title;
        const char* Reply;
        bool UseReply;
    };
    // Takes the filter by value, changes its actions and returns it, so a table row can be written
    // as one expression.
    auto with = [](TContentFilterItem f, auto set) {
        set(f.Actions);
        return f;
    };
    // The title " both " has blanks on both sides to show that the filter title and the reply are
    // trimmed. The SMTP message " go away " does the same for the configured text.
    const TCase cases[] = {
        {"delete and reject",
         {with(Filter(" both "), [](auto& a) { a.Delete = a.Reject = true; })},
         2,
         sacReject,
         "both",
         "both",
         false},
        {"delete and accept",
         {with(Filter("kept"), [](auto& a) { a.Delete = a.Accept = true; })},
         0,
         sacNone,
         "kept",
         "kept",
         false},
        {"quarantine",
         {with(Filter("q"), [](auto& a) { a.MarkSpam = 2; })},
         0,
         sacQuarantine,
         "q",
         "q",
         false},
        {"the first filter stops",
         {with(Filter("first"), [](auto& a) { a.Delete = true; }),
          with(Filter("second"), [](auto& a) { a.Reject = true; })},
         1,
         sacDelete,
         "first",
         "first",
         false},
        {"with continue the second wins",
         {with(Filter("first"),
               [](auto& a) {
                   a.Delete = true;
                   // Continue lets the run reach the second filter, whose reject raises the result
                   // from 1 to 2 and whose title and reply text replace those of the first.
                   a.Continue = true;
               }),
          with(Filter("second"),
               [](auto& a) {
                   a.Reject = true;
                   a.SMTPResponse = true;
                   a.SMTPMessage = " go away ";
               })},
         2,
         sacReject,
         "second",
         "go away",
         true},
        {"an inactive filter is skipped",
         {with(Filter("off"), [](auto& a) { a.Reject = true; })},
         0,
         sacNone,
         "",
         "",
         false},
        {"the body keys of every filter are known to the one scan",
         {with(Filter("one", Body("nothing-here")), [](auto& a) { a.Reject = true; }),
          with(Filter("two", Body("viagra")), [](auto& a) { a.Delete = true; })},
         1,
         sacDelete,
         "two",
         "two",
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Message(kPlain);
        TContentFilters filters = c.Filters;
        // The helper reaches only the actions, so the row that needs an inactive filter is
        // recognised by its name; renaming the row would break the case.
        if (std::string(c.Name) == "an inactive filter is skipped") filters[0].Active = false;
        EXPECT_EQ(Apply(filters), c.Result);
        EXPECT_EQ(GetMessageAction(conn_), c.Action);
        EXPECT_EQ(conn_.FilterTitle.str(), c.Title);
        EXPECT_EQ(reply_, c.Reply);
        EXPECT_EQ(useReply_, c.UseReply);
    }
}

TEST_F(ContentFilterActionsTest, RecipientFlagsFoldersScoreAndTarpit) {
    TContentFilterItem f = Filter("flags");
    f.Actions.Priority = 3;
    f.Actions.Flags = 2;
    f.Actions.MoveToFolderSet = true;
    f.Actions.MoveToFolder = "Filtered";
    f.Actions.Score = -500;
    f.Actions.TarpitSender = true;
    // Starting from 800 shows that the score is added and not assigned: 800 - 500 = 300.
    // OtherScore starts from nothing and ends at -500.
    conn_.SpamScore = 800;
    EXPECT_EQ(Apply({f}), 0);
    for (std::int32_t i = 0; i < 2; ++i) {
        std::int32_t flags = 0;
        std::string folder;
        GetRecipientAttr(conn_, i, saFlags, flags);
        GetRecipientAttr(conn_, i, saFolder, folder);
        // Priority 3 contributes 14 and Flags 2 contributes 160. Both recipients are read, as the
        // attributes are set for each one separately.
        EXPECT_EQ(flags, 174);
        EXPECT_EQ(folder, "Filtered");
        EXPECT_NE(GetRecipientReason(conn_, i) & srContentFilter, 0);
    }
    EXPECT_EQ(conn_.SpamScore, 300);
    EXPECT_EQ(conn_.OtherScore, -500);
    // The first word shows that marked messages are judged again, the second that the negative
    // score allowed the message to be marked clean.
    EXPECT_EQ(rejudged_, "marked+clean");
    EXPECT_EQ(tarpitted_, "192.0.2.10:C");

    // A new message drops the attributes set above, so the value 1 can come only from Encrypt.
    Message(kPlain);
    f = Filter("encrypt");
    f.Actions.Encrypt = true;
    Apply({f});
    std::int32_t flags = 0;
    GetRecipientAttr(conn_, 1, saFlags, flags);
    EXPECT_EQ(flags, 1);
}

TEST_F(ContentFilterActionsTest, HeaderEditsReadByPythonEmail) {
    // The script prints six fields in a fixed order, joined by '|', with "-" for a missing field.
    // Encoded words are decoded, so the expected texts are plain UTF-8 although the header itself
    // may hold an encoded form.
    const std::string script =
        "import email, email.header, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "def show(n):\n"
        "    v = m.get(n)\n"
        "    return '-' if v is None else "
        "str(email.header.make_header(email.header.decode_header(v)))\n"
        "print('|'.join([show('X-Tag'), show('X-Spam-Flag'), show('X-Spam-Level'), "
        "show('X-Keep'),\n"
        "                show('Subject'), show('X-Name')]))\n";
    struct TCase {
        const char* Name;
        std::string Message;
        const char* Lines;
        const char* Expected;
    };
    // In the first row the mask removes X-Spam-Flag and X-Spam-Level but leaves X-Keep, which
    // gives "-|-|1" in the middle. The subject "hello" passes through group 1 and returns as
    // "[SPAM] hello".
    const TCase cases[] = {
        {"set, remove by mask, rewrite by expression", kPlain,
         "0X-Tag:yes\r\n1X-Spam*\r\n0^Subject:(.*)||[SPAM] $1\r\n0X-Name:J\xc3\xbcrgen\r\n",
         "yes|-|-|1|[SPAM] hello|J\xc3\xbcrgen"},
        {"a conditional edit needs the field", "From: a@b.test\r\nX-Keep: 2\r\n\r\nbody\r\n",
         "0^Subject:(.*)||[SPAM] $1\r\n1X-Tag\r\n", "-|-|-|2|-|-"},
        {"an expression that does not match changes nothing", kPlain,
         "0^Subject:^bye||[SPAM] $1\r\n", "-|YES|***|1|hello|-"},
        {"an existing field is rewritten", kPlain, "0X-Keep:3\r\n", "-|YES|***|3|hello|-"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Message(c.Message);
        TContentFilterItem f = Filter("headers");
        f.Actions.Header = true;
        f.Actions.HeaderValue = c.Lines;
        Apply({f});
        EXPECT_EQ(testing::RunPython(script, {conn_.FileName.str()}),
                  std::string(c.Expected) + "\n");
        // The header action allows the original to be deleted. Either no edit was applied and the
        // connection still names the original, or the original is gone.
        EXPECT_TRUE(conn_.FileName.str() == original_ || !fs::exists(original_));
    }
}

TEST_F(ContentFilterActionsTest, EditMessageHeadersKeepsTheOriginalUnlessAsked) {
    // The first edit must spare the original, as deletion was not asked for. The second may delete
    // its predecessor, which is only the copy made by the first.
    EXPECT_EQ(EditMessageHeaders(conn_, "0X-A:1\n0X-B:2\n", false), 2);
    EXPECT_TRUE(fs::exists(original_));
    EXPECT_EQ(ReadRaw(original_), kPlain);
    const std::string edited = ReadRaw(conn_.FileName.str());
    EXPECT_NE(edited.find("X-A: 1\r\n"), std::string::npos);
    EXPECT_NE(edited.find("X-B: 2\r\n"), std::string::npos);
    // The edited copy has no other owner here, so the test removes it.
    fs::remove(conn_.FileName.str());
}

TEST_F(ContentFilterActionsTest, AnswersOnlyRealSendersOnceWithAutoSubmitted) {
    TContentFilterItem f = Filter("respond");
    f.Actions.Respond = true;
    f.Actions.RespondFrom = "filter@example.com";
    f.Actions.RespondMessage = "Your message was filtered.";
    struct TCase {
        const char* Name;
        std::string Message;
        const char* Sender;
        const char* Subject;  // nullptr: no answer
    };
    // The order of the rows matters: the third uses the address answered in the second and so
    // meets the time limit. The null-sender row carries a Reply-To field to show that only the
    // envelope sender counts. In the last row each pair of marks shrinks to one "%".
    const TCase cases[] = {
        {"re: kept", "From: a@remote.test\r\nSubject: RE: hello\r\n\r\nx\r\n", "<one@remote.test>",
         "RE: hello"},
        {"re: added", "From: a@remote.test\r\nSubject: hello\r\n\r\nx\r\n", "<two@remote.test>",
         "Re: hello"},
        {"the same sender again", "From: a@remote.test\r\nSubject: again\r\n\r\nx\r\n",
         "<two@remote.test>", nullptr},
        {"a null sender gets nothing",
         "From: a@remote.test\r\nReply-To: r@remote.test\r\n\r\nx\r\n", "<>", nullptr},
        {"an automatic message gets nothing",
         "From: a@remote.test\r\nAuto-Submitted: auto-replied\r\nSubject: x\r\n\r\nx\r\n",
         "<three@remote.test>", nullptr},
        {"template marks in the subject stay text",
         "From: a@remote.test\r\nSubject: %%exec touch x%%\r\n\r\nx\r\n", "<four@remote.test>",
         "Re: %exec touch x%"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Message(c.Message, c.Sender);
        // Deliveries pile up over the rows, so the list is emptied before each run to make the
        // count of one meaningful.
        delivered_.clear();
        Apply({f});
        if (!c.Subject) {
            EXPECT_TRUE(delivered_.empty());
            continue;
        }
        ASSERT_EQ(delivered_.size(), 1u);
        const TDelivered& d = delivered_[0];
        EXPECT_EQ(d.MailFrom, "<>");
        EXPECT_NE(d.To.find(std::string(c.Sender).substr(1, std::string(c.Sender).size() - 2)),
                  std::string::npos);
        EXPECT_NE(d.Text.find("Auto-Submitted: auto-replied\r\n"), std::string::npos) << d.Text;
        EXPECT_NE(d.Text.find("Subject: " + std::string(c.Subject) + "\r\n"), std::string::npos)
            << d.Text;
        EXPECT_NE(d.Text.find("Your message was filtered."), std::string::npos);
    }
}

TEST_F(ContentFilterActionsTest, AppendWritesOneLineAndNoPathFromTheMessage) {
    TContentFilterItem f = Filter("append");
    f.Actions.Append = true;
    f.Actions.AppendText = "%%subject%%";
    f.Actions.AppendFile = inst_.Root() + "logs/%%subject%%.log";
    Message("From: a@remote.test\r\nSubject: plain\r\n\r\nx\r\n");
    Apply({f});
    EXPECT_EQ(ReadRaw(inst_.Root() + "logs/plain.log"), "plain\r\n");
    // The second run finds the file in place and adds a line; a rewrite would leave just one.
    Apply({f});
    EXPECT_EQ(ReadRaw(inst_.Root() + "logs/plain.log"), "plain\r\nplain\r\n");

    Message("From: a@remote.test\r\nSubject: ../../escape\r\n\r\nx\r\n");
    Apply({f});
    // The first path is the installation root, the second lies one level above it, which is where
    // the subject would lead from the logs folder.
    EXPECT_FALSE(fs::exists(inst_.Root() + "escape.log"));
    EXPECT_FALSE(fs::exists(inst_.Root() + "logs/../../escape.log"));

    f.Actions.AppendFile = inst_.Root() + "logs/fixed.log";
    // The line break is hidden in an encoded word and appears only after decoding, so the result
    // "onetwo" shows that the decoded value is the one cleaned.
    Message("From: a@remote.test\r\nSubject: =?utf-8?Q?one=0D=0Atwo?=\r\n\r\nx\r\n");
    Apply({f});
    EXPECT_EQ(ReadRaw(inst_.Root() + "logs/fixed.log"), "onetwo\r\n");
}

TEST_F(ContentFilterActionsTest, ExtractionKeepsEveryFileInsideItsFolder) {
    // The archive holds one ordinary entry and one whose name climbs a folder.
    const std::string zip = inst_.Root() + "pack.zip";
    testing::RunPython(
        "import zipfile, sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr('good.txt', 'good')\n"
        "z.writestr('../x', 'evil')\n"
        "z.close()\n",
        {zip});
    // Confirms that the climbing name really is in the archive; without it the checks below would
    // pass without testing anything.
    ASSERT_NE(testing::ToolOutput("unzip -Z1 " + zip).find("../x"), std::string::npos);
    // Python builds the message, so its MIME structure does not depend on the code under test. The
    // second attachment carries a climbing file name of its own, apart from the one inside the
    // archive.
    const std::string message = testing::RunPython(
        "import sys\n"
        "from email.message import EmailMessage\n"
        "m = EmailMessage()\n"
        "m['From'] = 'a@remote.test'\n"
        "m['Subject'] = 'files'\n"
        "m.set_content('see attached')\n"
        "m.add_attachment(open(sys.argv[1], 'rb').read(), maintype='application', subtype='zip',\n"
        "                 filename='pack.zip')\n"
        "m.add_attachment(b'climb', maintype='application', subtype='octet-stream',\n"
        "                 filename='../../climb.txt')\n"
        "m.set_boundary('part-boundary')\n"
        "sys.stdout.write(m.as_bytes(policy=m.policy.clone(linesep='\\r\\n')).decode())\n",
        {zip});
    Message(message);
    TContentFilterItem f = Filter("extract");
    f.Actions.Extract = true;
    f.Actions.ExtractTo = inst_.Root() + "out/deep/";
    // The value 1 asks for archives to be unpacked after extraction, which is how good.txt gets
    // into the folder.
    f.Actions.ExtractPackage = 1;
    Apply({f});
    const std::string out = inst_.Root() + "out/deep/";
    EXPECT_EQ(ReadRaw(out + "good.txt"), "good");
    // The climbing name keeps no path part: its file lies in the folder itself.
    bool climbInside = false;
    // The file is searched by its content, since the name it ends up with is not what matters
    // here.
    for (const auto& e : fs::directory_iterator(out))
        climbInside = climbInside || ReadRaw(e.path().string()) == "climb";
    EXPECT_TRUE(climbInside);
    // Seen from out/deep/, the entry "../x" would land here, and "../../climb.txt" would land in
    // the root checked next.
    EXPECT_FALSE(fs::exists(inst_.Root() + "out/x"));
    EXPECT_FALSE(fs::exists(inst_.Root() + "climb.txt"));
    EXPECT_FALSE(fs::exists(inst_.Root() + "out/climb.txt"));
    // Nothing at all lies outside the extraction folder.
    for (const auto& e : fs::recursive_directory_iterator(inst_.Root() + "out")) {
        if (e.is_regular_file()) {
            // A search that may match only at position 0 is a prefix test: the path has to begin
            // with the extraction folder.
            EXPECT_EQ(e.path().string().rfind(out, 0), 0u) << e.path();
        }
    }

    // A folder that takes a path from the message is refused.
    f.Actions.ExtractTo = inst_.Root() + "by/%%subject%%/";
    // 14 is the length of "Subject: files", so exactly that text is exchanged and the rest of the
    // message stays the same.
    Message(std::string(message).replace(message.find("Subject: files"), 14, "Subject: ../up"));
    Apply({f});
    EXPECT_FALSE(fs::exists(inst_.Root() + "up"));
    // The refusal comes before any folder is created, so not even the fixed part of the path
    // exists.
    EXPECT_FALSE(fs::exists(inst_.Root() + "by"));
}

TEST_F(ContentFilterActionsTest, ForwardIsDirectAndCopyIsNot) {
    TContentFilterItem f = Filter("copies");
    f.Actions.Forward = "fwd@other.test";
    f.Actions.CopyMessage = true;
    f.Actions.CopyMessageTo = "copy@other.test;%%subject%%";
    Message("From: a@remote.test\r\nSubject: x;y@evil.test\r\n\r\nx\r\n");
    Apply({f});
    ASSERT_EQ(delivered_.size(), 2u);
    // The forward runs earlier in the action order than the copy, so the positions in the list are
    // fixed.
    EXPECT_EQ(delivered_[0].To, "fwd@other.test");
    EXPECT_TRUE(delivered_[0].Direct);
    EXPECT_EQ(delivered_[0].Text, "original");
    // The subject loses its ";" and thus adds one address instead of two, while the ";" typed into
    // the setting still separates.
    EXPECT_EQ(delivered_[1].To, "copy@other.test;xy@evil.test");
    EXPECT_FALSE(delivered_[1].Direct);
}

TEST_F(ContentFilterActionsTest, SQLActionTakesMessageValuesAsData) {
    // Reports the database layer as available. The install folder set below is where the relative
    // name "cf.db" is found, which must be the same file the shell opens.
    DatabaseLoadHook().Set([] { return true; });
    DBCloseAllConnections();
    DBSetInstallFolder(inst_.Root());
    const std::string db = inst_.Root() + "cf.db";
    // Queries go through the sqlite3 program and not through the connection pool. Its error output
    // is merged in, so a failing statement shows up in the comparison.
    auto shell = [&](const std::string& sql) {
        return testing::ToolOutput("sqlite3 " + testing::ShellQuote(db) + " " +
                                   testing::ShellQuote(sql) + " 2>&1");
    };
    shell("CREATE TABLE seen (subject VARCHAR(200), note VARCHAR(200));");
    TContentFilterItem f = Filter("sql");
    f.Actions.DB = true;
    f.Actions.DBConnection = "cf.db;;;;;3";
    // The variable stands once as a whole literal and once inside a longer one, because both forms
    // have to come out unchanged.
    f.Actions.DBSQL = "INSERT INTO seen VALUES ('%%subject%%', 'at ' || '%%subject%%x')";
    // The second subject closes a literal and would empty the table if it were read as SQL; the
    // third tries a backslash before the quote. Three complete rows in order of insertion prove
    // that all were stored as text.
    const char* subjects[] = {"plain", "it's'); DELETE FROM seen; --", "a\\' OR 1=1 --"};
    for (const char* subject : subjects) {
        Message(std::string("From: a@remote.test\r\nSubject: ") + subject + "\r\n\r\nx\r\n");
        Apply({f});
    }
    EXPECT_EQ(shell("SELECT subject || '|' || note FROM seen ORDER BY rowid;"),
              std::string("plain|at plainx\n") + subjects[1] + "|at " + subjects[1] + "x\n" +
                  subjects[2] + "|at " + subjects[2] + "x\n");
    // The connections are closed before the folder and the hook are put back, so the next test
    // does not meet an open connection to this database.
    DBCloseAllConnections();
    DBSetInstallFolder("");
    ResetDatabaseLayer();
    DatabaseLoadHook().Set(nullptr);
}

}  // namespace
}  // namespace corvane
