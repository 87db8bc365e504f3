#include "mail/outgoing/Autoresponder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

const TDateTime kDay = EncodeDate(2024, 3, 10) + 0.5;

class AutoresponderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        testing::AddDomainWithConfig(installation_, "example.com", testing::MakeDomainConfig());
        message_ = installation_.Root() + "incoming.tmp";
    }

    // Saves John with the responder byte Responder and gives back the stored
    // record; Folder becomes its mailbox folder.
    TUserSetting John(std::uint8_t responder, const std::string& responderFile = "") {
        if (!saved_) {
            TUserSetting user = testing::MakeUser("john;jd", "john", "pw");
            user.NameComment = "John Doe";
            std::int32_t no = -1;
            EXPECT_TRUE(SaveAccount("example.com", user, no, "admin"));
            saved_ = true;
        }
        TUserSetting found;
        EXPECT_TRUE(FindAccount("john@example.com", found));
        GetAccountFolder(found, "john@example.com", folder_);
        std::filesystem::create_directories(folder_);
        found.Variant.User.Responder = responder;
        found.Variant.User.ResponderFile = responderFile;
        return found;
    }
    // A received message from Sender with the extra header lines Headers.
    TSMTPConnection Message(const std::string& sender, const std::string& headers = "",
                            const std::string& subject = "hello") {
        WriteRaw(message_,
                 "From: Someone <someone@remote.test>\r\nTo: john@example.com\r\n"
                 "Subject: " +
                     subject + "\r\nDate: Sun, 10 Mar 2024 10:00:00 +0000\r\n" + headers +
                     "\r\nbody\r\n");
        TSMTPConnection conn;
        conn.FileName = message_;
        conn.MailFrom = sender;
        conn.NestingLevel = 2;
        return conn;
    }
    // Runs the autoresponder on day Now and tells whether an answer went out.
    bool Answered(TSMTPConnection conn, const TUserSetting& user, TDateTime now = kDay,
                  TReplyType mode = TReplyType::rtRespond) {
        const std::size_t before = capture_.Messages().size();
        RunAutoresponderAt(conn, user, mode, "john@example.com", now);
        return capture_.Messages().size() > before;
    }
    testing::CapturedMessage Last() const {
        const auto messages = capture_.Messages();
        return messages.empty() ? testing::CapturedMessage() : messages.back();
    }

    testing::TestInstallation installation_;
    testing::GeneratedMessageCapture capture_;
    std::string message_;
    std::string folder_;
    bool saved_ = false;
};

// Each scenario is a run of messages to one account, in order.
TEST_F(AutoresponderTest, ModesAndWhatIsNeverAnswered) {
    struct Step {
        double dayOffset;
        std::string sender;
        std::string headers;
        bool answered;
    };
    const struct {
        const char* name;
        std::uint8_t responder;
        std::vector<Step> steps;
    } scenarios[] = {
        {"always", 1, {{0, "<a@remote.test>", "", true}, {0, "<a@remote.test>", "", true}}},
        {"once",
         2,
         {{0, "<a@remote.test>", "", true},
          {0, "<A@Remote.Test>", "", false},
          {0, "<b@remote.test>", "", true},
          {400, "<a@remote.test>", "", false}}},
        {"once in seven days",
         3 | (7 << 2),
         {{0, "<a@remote.test>", "", true},
          {6, "<a@remote.test>", "", false},
          {7, "<a@remote.test>", "", true},
          {13, "<a@remote.test>", "", false},
          {14, "<a@remote.test>", "", true}}},
        {"period 0 answers every message",
         3,
         {{0, "<a@remote.test>", "", true}, {0, "<a@remote.test>", "", true}}},
        {"bulk and automatic mail",
         1,
         {{0, "<a@remote.test>", "Precedence: BULK\r\n", false},
          {0, "<a@remote.test>", "Precedence: list\r\n", true},
          {0, "<a@remote.test>", "Precedence: junk\r\n", true},
          {0, "<a@remote.test>", "Auto-Submitted: auto-replied\r\n", false},
          {0, "<a@remote.test>", "Auto-Submitted: auto-generated; x\r\n", false},
          {0, "<a@remote.test>", "Auto-Submitted: no\r\n", true}}},
        {"null sender in every mode",
         2,
         {{0, "<>", "", false},
          {0, "", "", false},
          {0, "<>", "Reply-To: r@remote.test\r\n", false}}},
    };
    for (const auto& s : scenarios) {
        const TUserSetting john = John(s.responder);
        std::filesystem::remove(folder_ + "respond.dat");
        int i = 0;
        for (const Step& step : s.steps) {
            EXPECT_EQ(Answered(Message(step.sender, step.headers), john, kDay + step.dayOffset),
                      step.answered)
                << s.name << " step " << i;
            ++i;
        }
    }
    // A null sender never reaches respond.dat either.
    const TUserSetting john = John(2);
    std::filesystem::remove(folder_ + "respond.dat");
    Answered(Message("<>"), john);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "respond.dat"));
}

TEST_F(AutoresponderTest, AnswerGoesToTheEnvelopeSenderAsAnAutomaticReply) {
    const TUserSetting john = John(1);
    WriteRaw(folder_ + "responder.dat", "I am away.\r\n.\r\nSubject was %%subject%%\r\n");
    ASSERT_TRUE(Answered(Message("<a@remote.test>", "Reply-To: victim@elsewhere.test\r\n"), john));
    const testing::CapturedMessage answer = Last();
    EXPECT_EQ(answer.Recipients, "<a@remote.test>");
    EXPECT_EQ(answer.MailFrom, "<john@example.com>");
    EXPECT_EQ(answer.NestingLevel, 2);
    EXPECT_NE(answer.Text.find("\r\n\r\nI am away.\r\n..\r\nSubject was hello\r\n"),
              std::string::npos)
        << answer.Text;
    EXPECT_EQ(
        testing::ParseWithPythonEmail(answer.Text, {"From", "To", "Subject", "Auto-Submitted"}),
        "From: John Doe <john@example.com>\nTo: a@remote.test\nSubject: Re: hello\n"
        "Auto-Submitted: auto-replied\nBODY\nI am away.\n..\nSubject was hello\n")
        << "the file is in the stored form, a leading dot doubled";

    // A subject that already is an answer keeps its form.
    for (const std::string subject : {"Re: hello", "RE:hello", "re: x"}) {
        ASSERT_TRUE(Answered(Message("<a@remote.test>", "", subject), john));
        EXPECT_NE(Last().Text.find("\r\nSubject: " + subject + "\r\n"), std::string::npos)
            << subject;
    }
}

TEST_F(AutoresponderTest, NoRespondList) {
    const struct {
        std::string line, mailbox, domain;
        bool match;
    } cases[] = {
        {"*@spam.test", "x", "spam.test", true},
        {"*@spam.test", "x", "other.test", false},
        {"spam.test", "x", "SPAM.test", true},
        {"@spam.test", "x", "spam.test", true},
        {"boss@corp.test; *@spam.test", "x", "spam.test", true},
        {"boss@corp.test;*@spam.test", "Boss", "corp.test", true},
        {"boss@corp.test;", "other", "corp.test", false},
        {"b?ss@corp.test", "bass", "corp.test", true},
        {";;", "x", "corp.test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchNoRespondLine(c.line, c.mailbox, c.domain), c.match) << c.line;

    const TUserSetting john = John(1);
    WriteRaw(folder_ + "norespond.dat",
             "# never answer these\r\nboss@corp.test // the boss\r\n"
             "spam.test\r\n");
    EXPECT_FALSE(Answered(Message("<boss@corp.test>"), john));
    EXPECT_FALSE(Answered(Message("<x@spam.test>"), john));
    EXPECT_TRUE(Answered(Message("<x@corp.test>"), john));
}

TEST_F(AutoresponderTest, DateRange) {
    const std::int32_t day = static_cast<std::int32_t>(EncodeDate(2024, 3, 10));
    const struct {
        std::string range;
        std::int32_t today;
        bool allows;
    } cases[] = {
        {"2024/03/01-2024/03/10", day, true}, {"2024/03/01-2024/03/10", day + 1, false},
        {"20240311-20240320", day, false},    {"20240310-20240320", day, true},
        {"2024/03/01-", day + 1000, true},  // no end date: open-ended
        {"-2024/03/10", day - 1000, true},    {"2024/03/01-junk", day + 1000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResponderRangeAllows(c.range, c.today), c.allows) << c.range << " " << c.today;

    const TUserSetting john = John(1, ";2024/03/01-2024/03/09");
    EXPECT_FALSE(Answered(Message("<a@remote.test>"), john)) << "the to date was yesterday";
    EXPECT_TRUE(Answered(Message("<a@remote.test>"), john, kDay - 1)) << "on the to date";
}

TEST_F(AutoresponderTest, ReturnReceipts) {
    const TUserSetting john = John(0);
    EXPECT_FALSE(Answered(Message("<a@remote.test>"), john)) << "no Return-Receipt-To";
    ASSERT_TRUE(Answered(Message("<a@remote.test>",
                                 "Return-Receipt-To: Boss <boss@remote.test>\r\n"
                                 "Message-Id: <m1@remote.test>\r\n"),
                         john));
    const testing::CapturedMessage receipt = Last();
    EXPECT_EQ(receipt.Recipients, "<boss@remote.test>");
    const std::string parsed = testing::ParseWithPythonEmail(receipt.Text, {"Subject"});
    EXPECT_EQ(parsed.rfind("Subject: Return Receipt: hello\nBODY\n"
                           "A message which requested delivery confirmation recently arrived at "
                           "this server.\n\n",
                           0),
              0u)
        << parsed;
    EXPECT_NE(parsed.find("\nMessage-Id: <m1@remote.test>\nFrom: Someone <someone@remote.test>\n"
                          "To: john@example.com\nSubject: hello\n"),
              std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("Message Recipient: john@example.com"), std::string::npos);
}

TEST_F(AutoresponderTest, OnlyIfToMe) {
    TUserSetting john = John(1);
    john.Variant.User.RespondOnlyIfToMe = 1;
    EXPECT_TRUE(Answered(Message("<a@remote.test>"), john));
    WriteRaw(message_, "To: list@lists.test\r\nSubject: x\r\n\r\nbody\r\n");
    TSMTPConnection conn = Message("<a@remote.test>");
    WriteRaw(message_, "To: list@lists.test\r\nSubject: x\r\n\r\nbody\r\n");
    EXPECT_FALSE(Answered(conn, john));
    WriteRaw(message_, "To: JD@Example.com\r\nSubject: x\r\n\r\nbody\r\n");
    EXPECT_TRUE(Answered(conn, john)) << "a second alias, any case";
}

TEST_F(AutoresponderTest, ResponderFilesStayInTheAutorespFolder) {
    const std::string autoresp = installation_.ConfigFolder() + "example.com/autoresp/";
    std::filesystem::create_directories(autoresp);
    WriteRaw(autoresp + "away.txt", "$$setsubject Out of office$$\r\nBack on Monday.\r\n");
    const TUserSetting john = John(1, "away.txt");
    ASSERT_TRUE(Answered(Message("<a@remote.test>"), john));
    EXPECT_EQ(testing::ParseWithPythonEmail(Last().Text, {"Subject"}),
              "Subject: Out of office\nBODY\nBack on Monday.\n");

    WriteRaw(installation_.Root() + "secret.txt", "top secret\r\n");
    for (const std::string& name :
         {std::string("../../../secret.txt"), installation_.Root() + "secret.txt"}) {
        const TUserSetting other = John(1, name);
        ASSERT_TRUE(Answered(Message("<a@remote.test>"), other)) << name;
        EXPECT_EQ(Last().Text.find("top secret"), std::string::npos) << name;
    }
}

TEST_F(AutoresponderTest, ListSizeReport) {
    TUserSetting list;
    list.Kind = aaMailingList;
    list.Aliases = "news";
    ASSERT_TRUE(Answered(Message("<poster@remote.test>"), list, kDay, TReplyType::rtMaxSize));
    const testing::CapturedMessage report = Last();
    EXPECT_EQ(report.MailFrom, "<>");
    EXPECT_EQ(report.Recipients, "<poster@remote.test>");
    const std::string parsed = testing::ParseWithPythonEmail(report.Text, {"Subject", "From"});
    EXPECT_EQ(parsed.rfind("Subject: Delivery unsuccessful: The message is too long\nFrom: ", 0),
              0u)
        << parsed;
    EXPECT_NE(parsed.find("<news@example.com>\n\nThe size of the message exceeded the message "
                          "size limit\n\nSubject: hello\nDate: Sun, 10 Mar 2024 10:00:00 +0000"),
              std::string::npos)
        << parsed;
    EXPECT_FALSE(Answered(Message("<>"), list, kDay, TReplyType::rtMaxSize));
}

// Answers one message from a@remote.test in mode 3 (period 7) on the
// system clock its parent test pinned, with the respond.dat that the
// folder named by CORVANE_AUTORESPONDER_CHILD holds, and puts the new
// respond.dat back there.
TEST_F(AutoresponderTest, ChildAnswersOnThePinnedDay) {
    const char* keep = std::getenv("CORVANE_AUTORESPONDER_CHILD");
    if (!keep) GTEST_SKIP() << "run by another test";
    const TUserSetting john = John(3 | (7 << 2));
    const std::string kept = std::string(keep) + "respond.dat";
    if (fs::exists(kept)) fs::copy_file(kept, folder_ + "respond.dat");
    TSMTPConnection conn = Message("<a@remote.test>");
    RunAutoresponder(conn, john, TReplyType::rtRespond, "john@example.com");
    std::printf("ANSWERED %zu\n", capture_.Messages().size());
    fs::copy_file(folder_ + "respond.dat", kept, fs::copy_options::overwrite_existing);
}

TEST_F(AutoresponderTest, PeriodOnThePinnedClock) {
    const std::string keep = installation_.Root() + "keep/";
    fs::create_directories(keep);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const struct {
        const char* day;
        bool answered;
    } days[] = {
        {"2024-03-01", true}, {"2024-03-07", false}, {"2024-03-08", true}, {"2024-03-09", false}};
    for (const auto& d : days) {
        const std::string command =
            "env TZ=UTC CORVANE_AUTORESPONDER_CHILD=" + testing::ShellQuote(keep) +
            " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 faketime -f '" +
            std::string(d.day) + " 12:00:00' " + testing::ShellQuote(self) +
            " --gtest_filter=AutoresponderTest.ChildAnswersOnThePinnedDay";
        const testing::ToolResult result = testing::RunTool(command, 60);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(d.answered ? "ANSWERED 1" : "ANSWERED 0"), std::string::npos)
            << d.day << "\n"
            << result.output;
    }
    EXPECT_EQ(
        ReadRaw(keep + "respond.dat"),
        "<a@remote.test>;" + std::to_string(static_cast<int>(EncodeDate(2024, 3, 8))) + "\r\n");
}

}  // namespace
}  // namespace corvane
