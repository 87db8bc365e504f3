#include "mail/lists/ListThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "core/SettingsUnit.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/lists/MailingLists.h"
#include "mail/testing/ListTestFixture.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "store/testing/SQLStoreTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

const std::string kPost =
    "From: Poster <poster@example.com>\r\nTo: list@example.com\r\nSubject: News\r\n\r\n"
    "..dotted line\r\nHello {{name}} from {{city}}{{zip}}!\r\n";

// What python3's email package reads from a message file.
const char* kHeaderScript = R"PY(
import sys, email
from email.header import decode_header, make_header
m = email.message_from_bytes(open(sys.argv[1], 'rb').read())
for k in ('From', 'Reply-To', 'To', 'Subject', 'X-List', 'X-Two'):
    v = m[k]
    print(k + '=' + ('' if v is None else str(make_header(decode_header(v)))))
print('body=' + m.get_payload().splitlines()[0])
)PY";

class ListThreadTest : public testing::ListTestBase {
  protected:
    // Runs the list thread for Account with the message text Text as a
    // list message from Sender.
    void Distribute(const TUserSetting& account, const std::string& text = kPost,
                    const std::string& sender = "poster@example.com") {
        TSMTPConnection conn = Incoming(text, sender);
        StartListDelivery(conn, account, "example.com");
        WaitForListThreads();
        RemoveFile(conn.FileName.str());
    }
    static int TempFiles() {
        int n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(GetServiceTempFolder(), ec))
            if (e.path().extension() == ".tmp") ++n;
        return n;
    }
    // Python's reading of a message in its stored form.
    std::string PythonHeaders(const std::string& stored) {
        const std::string file = inst_.Root() + "py.eml";
        const std::string script = inst_.Root() + "headers.py";
        WriteRaw(file, UnstuffMessageText(stored));
        WriteRaw(script, kHeaderScript);
        const testing::ToolResult r = testing::RunClient("/usr/bin/python3 " + script + " " + file);
        EXPECT_TRUE(r.errors.empty()) << r;
        return r.output;
    }
};

TEST_F(ListThreadTest, EachMemberWithTheReceiveRightGetsOneCopy) {
    RealDelivery();
    for (const char* name : {"alice", "bob", "carol", "dave", "erin", "poster"}) AddUser(name);
    const std::vector<std::string> lines = {
        "alice@example.com;1",  "bob@example.com;2",      "carol@example.com",
        "Carol@Example.com",    "dave@example.com;4",     "Erin <erin@example.com>;5",
        "poster@example.com;3", "carol@example.com;;x=1",
    };
    struct Case {
        bool digest, sendToSender;
        std::set<std::string> receivers;
    };
    const Case cases[] = {
        {false, false, {"alice", "carol", "erin"}},
        {true, false, {"alice", "carol"}},
        {false, true, {"alice", "carol", "erin", "poster"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.digest) + std::to_string(c.sendToSender));
        std::filesystem::remove_all(inst_.MailFolder() + "example.com/");
        TUserSetting list = MakeList(lines);
        list.Variant.List.Digest = c.digest;
        list.Variant.List.SendToSender = c.sendToSender;
        Distribute(list);
        for (const char* name : {"alice", "bob", "carol", "dave", "erin", "poster"}) {
            const auto box = Mailbox(name);
            // carol is listed three times (twice with the same text): the
            // line with fields is an entry of its own, so she gets two.
            const std::size_t want =
                c.receivers.count(name) ? (std::string(name) == "carol" ? 2u : 1u) : 0u;
            EXPECT_EQ(box.size(), want) << name;
            for (const std::string& m : box) EXPECT_NE(m.find("\r\n..dotted line\r\n"), m.npos);
        }
    }
}

TEST_F(ListThreadTest, BatchesHoldAtMostAHundredRecipients) {
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) lines.push_back("m" + std::to_string(1000 + i) + "@remote.test");
    Distribute(MakeList(lines));
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].RecipientCount, 100);
    EXPECT_EQ(d[1].RecipientCount, 100);
    EXPECT_EQ(d[2].RecipientCount, 50);
    std::vector<std::string> all = DeliveredRecipients();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), 250u);
    for (const auto& h : d) {
        EXPECT_EQ(h.Sender, "list@example.com");
        EXPECT_EQ(h.MailFrom, "<>");
    }
}

TEST_F(ListThreadTest, SeparateToWritesEachMembersOwnAddress) {
    TUserSetting list =
        MakeList({"Ann Smith <ann@remote.test>", "bob@remote.test", "Jürgen <j@remote.test>"});
    list.Variant.List.SeparateTo = true;
    list.Variant.List.ListSender = lsOwner;
    list.Variant.List.SetValue = mhsBoth;
    list.Variant.List.HeaderValue = "Our List <list@example.com>|Replies <reply@example.com>";
    list.Variant.List.SubjectAndHeaders = "[ours]|X-List: the list\r\nX-Two %%subject%%";
    Distribute(list);
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].Recipients, "<ann@remote.test>;");
    EXPECT_EQ(d[0].MailFrom, "<owner@remote.test>");
    EXPECT_EQ(
        PythonHeaders(d[0].Text),
        "From=Our List <list@example.com>\nReply-To=Replies <reply@example.com>\n"
        "To=Ann Smith <ann@remote.test>\nSubject=[ours] News\nX-List=the list\nX-Two=[ours] News\n"
        "body=.dotted line\n");
    EXPECT_NE(PythonHeaders(d[2].Text).find("To=Jürgen <j@remote.test>\n"), std::string::npos);
}

TEST_F(ListThreadTest, HeaderRulesFollowTheListSettings) {
    struct Case {
        TMailHeaderSet setSender;
        TMailHeaderValue mode;
        const char* subjectField;
        const char* from;
        const char* replyTo;
        const char* subject;
    };
    const Case cases[] = {
        {mhsOff, mhvFrom, "", "Poster <poster@example.com>", "", "News"},
        {mhsOn, mhvFrom, "[L]", "Poster <poster@example.com>", "Poster <poster@example.com>",
         "[L] News"},
        {mhsOn, mhvReplyTo, "news", "Poster <poster@example.com>", "", "News"},
        {mhsBoth, mhvFrom, "Grüße", "Poster <poster@example.com>", "Poster <poster@example.com>",
         "Grüße News"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subjectField);
        TUserSetting list = MakeList({"m@remote.test"});
        list.Variant.List.SetSender = c.setSender;
        list.Variant.List.ValueMode = c.mode;
        list.Variant.List.SubjectAndHeaders = c.subjectField;
        const std::size_t before = Delivered().size();
        Distribute(list);
        ASSERT_EQ(Delivered().size(), before + 1);
        const std::string py = PythonHeaders(Delivered().back().Text);
        EXPECT_NE(py.find(std::string("From=") + c.from + "\n"), py.npos) << py;
        EXPECT_NE(py.find(std::string("Reply-To=") + c.replyTo + "\n"), py.npos) << py;
        EXPECT_NE(py.find(std::string("Subject=") + c.subject + "\n"), py.npos) << py;
    }
}

TEST_F(ListThreadTest, PersonalisedCopiesFillEachMembersFields) {
    TUserSetting list = MakeList({"a@remote.test;;name=Ann&city=K%C3%B6ln+Mitte",
                                  "b@remote.test;;NAME=Bob", "c@remote.test;;name=%2E%0D%0AX: y"});
    list.Variant.List.ListFlags = mlfPersonalized;
    const int tempBefore = TempFiles();
    Distribute(list, kPost + "{{%%exec echo run%%}}{{ name }}\r\n");
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NE(d[0].Text.find("Hello Ann from Köln Mitte!\r\n"), std::string::npos);
    EXPECT_NE(d[1].Text.find("Hello Bob from !\r\n"), std::string::npos);
    // A value's line break cannot start a line or a header field.
    EXPECT_NE(d[2].Text.find("Hello .  X: y from !\r\n"), std::string::npos);
    for (const auto& h : d) {
        EXPECT_NE(h.Text.find("%%exec echo run%%"), std::string::npos);  // never run
        EXPECT_NE(h.Text.find("{{ name }}"), std::string::npos);         // "{{" + name + "}}" only
    }
    EXPECT_EQ(TempFiles(), tempBefore);  // the copies are gone afterwards
}

TEST_F(ListThreadTest, PlaceholderNamesAreCollectedTrimmed) {
    const std::string file = inst_.Root() + "p.txt";
    WriteRaw(file, "a {{ one }} {{two}}\r\n{{}} {{one}} {{open\r\nnone\r\n");
    std::vector<std::string> names;
    ASSERT_TRUE(ScanPlaceholders(file, names));
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "one"}));
    WriteRaw(file, "no placeholders }}{{\r\n");
    EXPECT_FALSE(ScanPlaceholders(file, names));
}

TEST_F(ListThreadTest, MaxMembersSendsToTheFirstInOrderAndTellsTheOwner) {
    TUserSetting list =
        MakeList({"g@remote.test", "c@remote.test", "a@remote.test", "f@remote.test",
                  "b@remote.test", "e@remote.test", "d@remote.test"});
    list.Variant.List.MaxMembers = 5;
    Distribute(list);
    EXPECT_EQ(DeliveredRecipients(),
              (std::vector<std::string>{"<a@remote.test>", "<b@remote.test>", "<c@remote.test>",
                                        "<d@remote.test>", "<e@remote.test>"}));
    EXPECT_EQ(fakes_->Calls("DeliverMessageFile"), 1);
}

TEST_F(ListThreadTest, RateLimitClosesABatchAtEachFullWindow) {
    std::atomic<std::int64_t> clock{0};
    ListRateClockHook().Set([&clock] { return clock += 61000; });
    std::vector<std::string> lines;
    for (int i = 0; i < 25; ++i) lines.push_back("r" + std::to_string(10 + i) + "@remote.test");
    lines.push_back("alice@example.com");  // local: never counted
    TUserSetting list = MakeList(lines);
    list.Variant.List.ListBatch = 10;
    Distribute(list);
    ListRateClockHook().Reset();
    const auto d = Delivered();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].RecipientCount, 11);  // alice sorts first
    EXPECT_EQ(d[1].RecipientCount, 10);
    EXPECT_EQ(d[2].RecipientCount, 5);
}

TEST_F(ListThreadTest, DeadAddressesLeaveTheMemberFileOnce) {
    TUserSetting list = MakeList({"a@remote.test;1", "Bee <B@remote.test>;3", "c@remote.test"});
    list.Variant.List.RemoveDead = true;
    const std::string members = list.Variant.List.ListFile.str();
    TSMTPConnection bounce;
    bounce.ListFile = members;
    ASSERT_TRUE(AppendDeadAddresses(bounce, "<b@REMOTE.test>;"));
    ASSERT_EQ(ReadRaw(members + ".rem"), "b@REMOTE.test\r\n");
    Distribute(list);
    EXPECT_EQ(DeliveredRecipients(),
              (std::vector<std::string>{"<a@remote.test>", "<c@remote.test>"}));
    EXPECT_EQ(ReadRaw(members), "a@remote.test;1\r\nc@remote.test\r\n");
    // The entries are cleared once applied: a member who joins again stays.
    EXPECT_FALSE(FileExists(members + ".rem"));
    WriteRaw(members, ReadRaw(members) + "b@remote.test\r\n");
    Distribute(list);
    EXPECT_EQ(DeliveredRecipients().size(), 5u);
}

// Members from an SQLite database, and dead addresses removed there.
class SQLListThreadTest : public testing::SQLStoreTest {
  protected:
    void SetUp() override {
        testing::SQLStoreTest::SetUp();
        ApplySettingsDefaults(false);
        MailServer().C_Mail_SMTP_Delivery_MDAInternal = 0;
        testing::AddDomainWithConfig(inst_, "example.com", testing::MakeDomainConfig());
        ResetDatabaseLayer();
        DatabaseLoadHook().Set([] { return true; });
        DeliverLocalHook().Set(
            [this](TSMTPConnection& conn, bool, bool, std::string_view, bool, bool) {
                std::lock_guard<std::mutex> lock(mutex_);
                texts_.push_back(conn.Recipients + "|" + ReadRaw(conn.FileName.str()));
                return true;
            });
    }
    void TearDown() override {
        WaitForListThreads();
        fakes_.reset();
        testing::SQLStoreTest::TearDown();
    }
    std::unique_ptr<testing::FakeDeliverySeams> fakes_ =
        std::make_unique<testing::FakeDeliverySeams>();
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

TEST_F(SQLListThreadTest, MembersAndFieldsComeFromTheQuery) {
    Shell(
        "CREATE TABLE m (addr VARCHAR(60), r VARCHAR(5), name VARCHAR(20));"
        "INSERT INTO m VALUES ('a@remote.test', '', 'Ann'), ('b@remote.test', '2', 'Bob'),"
        "('c@remote.test', '1', 'Cy'), ('d@remote.test', '', 'Dee');");
    TUserSetting list = testing::MakeAccount(aaMailingList, "sql");
    list.Variant.List.SendAllLists = alODBC;
    list.Variant.List.RemoveDead = true;
    list.Variant.List.ListFlags = mlfPersonalized;
    list.Variant.List.ListFile =
        "accounts.db,,,SELECT addr, r, name FROM m ORDER BY addr\r\n"
        "DELETE FROM m WHERE addr = '%s';;,,3";
    const std::string dead = DeadAddressFileName("example.com", "sql");
    ForceDirectories(FolderOf(dead));
    WriteRaw(dead + ".rem", "d@remote.test\r\nx'); DROP TABLE m; --\r\n");

    TSMTPConnection conn;
    conn.FileName = inst_.Root() + "m.tmp";
    WriteRaw(conn.FileName.str(), "Subject: s\r\n\r\nDear {{name}}\r\n");
    conn.MailFrom = "<poster@remote.test>";
    StartListDelivery(conn, list, "example.com");
    WaitForListThreads();
    std::sort(texts_.begin(), texts_.end());
    ASSERT_EQ(texts_.size(), 2u);
    EXPECT_NE(texts_[0].find("<a@remote.test>;|"), std::string::npos);
    EXPECT_NE(texts_[0].find("Dear Ann\r\n"), std::string::npos);
    EXPECT_NE(texts_[1].find("<c@remote.test>;|"), std::string::npos);
    EXPECT_NE(texts_[1].find("Dear Cy\r\n"), std::string::npos);
    // d was removed by the delete statement, the bad entry never reached
    // the database, and both entries are cleared.
    EXPECT_EQ(Shell("SELECT addr FROM m ORDER BY addr;"),
              "a@remote.test\nb@remote.test\nc@remote.test\n");
    EXPECT_FALSE(FileExists(dead + ".rem"));
}

}  // namespace
}  // namespace corvane
