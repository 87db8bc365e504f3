/*
 * Checks the finished answers of the list server, from the command that is sent to the message
 * handed to delivery. Each test sets options on server_ or on the stored list, sends a command
 * through the fixture and looks at reports_, either as raw text, where line ends and dot-stuffing
 * matter, or parsed. Changes to server_ take effect at once, while changes to the list are saved
 * first. reports_ grows with each answer, so tests clear it between commands when they count.
 */
#include "mail/lists/ListServerReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/lists/ListServer.h"
#include "mail/testing/ListServerFixture.h"
#include "platform/os/WholeFile.h"
#include "store/AccountSave.h"

namespace corvane {
namespace {

using testing::TParsed;
using testing::TReport;
using testing::WriteRaw;

class ListServerReplyTest : public testing::ListServerTest {
  protected:
    // The answer of the last command, read by python3.
    TParsed Only() {
        // EXPECT is used because the ASSERT macros need a function returning void. The empty
        // result below keeps back() from being called on an empty vector.
        EXPECT_EQ(reports_.size(), 1u);
        return reports_.empty() ? TParsed{} : Parse(reports_.back());
    }
};

TEST_F(ListServerReplyTest, BuiltInHelpIsTheWholeBodyAndIsNeverSuppressed) {
    server_.Variant.List.MaxListOn = true;  // suppress command responses
    Send("HELP", "bob@remote.test");
    const TParsed p = Only();
    EXPECT_EQ(p.Subject, "List server report: HELP");
    // An ASSERT, because the loop below indexes the body up to this size.
    ASSERT_EQ(p.Body.size(), static_cast<std::size_t>(kBuiltInHelpLines));
    for (int i = 0; i < kBuiltInHelpLines; ++i) EXPECT_EQ(p.Body[i], kBuiltInHelp[i]) << i;
    EXPECT_EQ(p.Body[0], "List server commands:");
    // Fixed positions catch a lost comma in the table: it would join two entries and shift the
    // later ones, which a comparison with the table alone would not show.
    EXPECT_EQ(p.Body[67], "blacklist [password] {email}, [sender], [\"remove\"]");
    EXPECT_EQ(p.Body[75], "help [password]");
    // The header ends right before the 76 lines.
    const std::string& text = reports_[0].Text;
    EXPECT_NE(text.find("\r\n\r\nList server commands:\r\n\r\nJOIN or SUBSCRIBE"),
              std::string::npos);
    // Nothing may follow the last help line, not even a blank one.
    EXPECT_TRUE(text.ends_with("Usage:\r\nhelp [password]\r\n"));
}

TEST_F(ListServerReplyTest, SuppressedAnswersAreNotSentButTheWorkIsDone) {
    server_.Variant.List.MaxListOn = true;
    struct Case {
        std::string command;
        bool sent;
    };
    // Subscription changes and unknown words stay silent under suppression, while listings are
    // answered. The difference lies in the command, not in success: LEAVE nolist is silent but
    // REVIEW nolist is answered.
    const Case cases[] = {
        {"JOIN list", false}, {"FOO", false},        {"LEAVE nolist", false}, {"LISTS", true},
        {"WHICH", true},      {"REVIEW list", true}, {"REVIEW nolist", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        reports_.clear();
        Send(c.command, "bob@remote.test");
        EXPECT_EQ(reports_.size(), c.sent ? 1u : 0u);
    }
    // The silent JOIN of the first case did add bob, and none of the later cases changed the file.
    EXPECT_EQ(Members().back(), "bob@remote.test");
    // A request that waits for a confirmation is always sent.
    server_.Variant.List.Digest = 1;
    reports_.clear();
    Send("JOIN list", "carol@remote.test");
    EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(ListServerReplyTest, HelpFileLinesAreExpandedAndStuffed) {
    const std::string help = inst_.Root() + "help.txt";
    // One line for each rule: a variable that is expanded, a leading dot that is doubled, and a
    // directive that must not run. Had it run, its output "no" would end a line.
    WriteRaw(help, "Hello %%sender%%\r\n.dot line\r\n%%exec echo no%%\r\n");
    server_.Variant.List.HelpFile = help;
    Send("HELP", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    const std::string& text = reports_[0].Text;
    EXPECT_NE(text.find("\r\n..dot line\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("no\r\n"), std::string::npos) << text;  // nothing was run
    EXPECT_NE(text.find("\r\nHello <bob@remote.test>\r\n"), std::string::npos) << text;
    // An unreadable help file gives an empty body.
    server_.Variant.List.HelpFile = inst_.Root() + "missing.txt";
    reports_.clear();
    Send("HELP", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    // The text stops after the empty line that closes the header, so the body has no lines at all.
    EXPECT_TRUE(reports_[0].Text.ends_with("\r\n\r\n")) << reports_[0].Text;
}

TEST_F(ListServerReplyTest, ReviewBodies) {
    // The entries cover a name with rights, a bare address, an empty line and a line with fields.
    // The answer shows none of the rights or fields but counts the empty line, hence the total of
    // 4.
    SetMembers({"A <a@remote.test>;1", "b@remote.test", "", "c@remote.test;3;f=1"});
    Send("REVIEW list", "alice@example.com");
    EXPECT_EQ(Only().Body,
              (std::vector<std::string>{"All members of the mailing list: list@example.com", "",
                                        "A <a@remote.test>", "b@remote.test", "", "c@remote.test",
                                        "", "Members total: 4"}));
    // A list of the domain's users names each and has no total.
    TUserSetting list = list_;
    list.Variant.List.SendAllLists = alDomain;
    // The command loads the list from the account store, so the changed copy has to be saved
    // first.
    ASSERT_TRUE(SaveAccountByAddress("list@example.com", list, "admin"));
    reports_.clear();
    Send("RECIPIENTS list", "alice@example.com");
    const TParsed p = Only();
    // Guards the iterator below, which steps over the heading and the blank line.
    ASSERT_GE(p.Body.size(), 2u);
    const std::vector<std::string> users(p.Body.begin() + 2, p.Body.end());
    EXPECT_EQ(users, (std::vector<std::string>{"alice@example.com", "owner@example.com"}));
}

TEST_F(ListServerReplyTest, ListsFromTheListFileVerbatim) {
    const std::string served = inst_.Root() + "served.txt";
    // The second entry has no account behind it; it must still appear, because LISTS copies the
    // file without looking entries up.
    WriteRaw(served, "list@example.com\r\nNo Such <nothing@example.com>\r\n");
    server_.Variant.List.ListFile = served;
    server_.Variant.List.SendAllLists = alListFile;
    server_.Variant.List.SetValue = mhsOn;
    // The part after '|' must not reach the From header or the heading of the listing.
    server_.Variant.List.HeaderValue = "lists@example.com|ignored";
    Send("LISTS", "bob@remote.test");
    const TParsed p = Only();
    EXPECT_EQ(p.From, "lists@example.com");
    EXPECT_EQ(p.Body,
              (std::vector<std::string>{"All public mailing lists served by this list server: "
                                        "<lists@example.com>",
                                        "", "list@example.com", "No Such <nothing@example.com>"}));
    // Only the lists of the file are served.
    reports_.clear();
    Send("JOIN list", "bob@remote.test");
    EXPECT_EQ(Members().back(), "bob@remote.test");
}

TEST_F(ListServerReplyTest, JoinAndLeaveTextsAndOwnerNotice) {
    const std::string join = inst_.Root() + "join.txt";
    const std::string leave = inst_.Root() + "leave.txt";
    WriteRaw(join, "Welcome to the list\r\n");
    WriteRaw(leave, "Good bye\r\n");
    TUserSetting list = list_;
    list.Variant.List.JoinLeaveFiles = join + ";" + leave;
    list.Variant.List.NotifyFlags = mnfNotifyJoin;
    // The list's owner differs from the server's on purpose, so the test can tell which of the two
    // is used for the notice and which for the envelope.
    list.Variant.List.OwnerAddress = "lo@remote.test";
    ASSERT_TRUE(SaveAccountByAddress("list@example.com", list, "admin"));
    server_.Variant.List.ListSender = lsOwner;
    Send("JOIN list", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    // The owner is an extra recipient of the same message; the To header checked below names bob
    // alone.
    EXPECT_EQ(reports_[0].Recipients, "bob@remote.test;lo@remote.test");
    EXPECT_EQ(reports_[0].MailFrom, "<owner@example.com>");
    TParsed p = Parse(reports_[0]);
    EXPECT_EQ(p.To, "bob@remote.test");
    EXPECT_EQ(p.Body, (std::vector<std::string>{
                          "User bob@remote.test has been successfully subscribed to the mailing "
                          "list: list@example.com",
                          "", "Welcome to the list"}));
    // With lsSender the answer goes out under the envelope sender of the command itself.
    server_.Variant.List.ListSender = lsSender;
    reports_.clear();
    Send("LEAVE list", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].Recipients, "bob@remote.test");  // no leave notice asked for
    EXPECT_EQ(reports_[0].MailFrom, "<bob@remote.test>");
    p = Parse(reports_[0]);
    // LEAVE takes the second part of JoinLeaveFiles.
    EXPECT_EQ(p.Body.back(), "Good bye");
}

TEST_F(ListServerReplyTest, ConfirmationTextFileReplacesTheSentence) {
    const std::string text = inst_.Root() + "confirm.txt";
    WriteRaw(text, "Please confirm by replying.\r\n");
    // The empty first part leaves the help text unset; the second part is the confirmation text.
    server_.Variant.List.HelpFile = ";" + text;
    server_.Variant.List.Digest = 1;
    Send("JOIN list", "bob@remote.test");
    const TParsed p = Only();
    // The file replaces both the sentence and the fixed request to reply, so a single line is
    // left.
    EXPECT_EQ(p.Body, (std::vector<std::string>{"Please confirm by replying."}));
    // The id reaches the member through the subject.
    EXPECT_EQ(TokenOf(reports_[0]).size(), 32u);
    EXPECT_NE(p.Subject.find("has been added for the confirmation"), std::string::npos);
}

}  // namespace
}  // namespace corvane
