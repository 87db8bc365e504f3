/*
 * Runs list-server commands end to end and checks three results: the member file, the answer with
 * its recipients, and for black and white lists the rule file. Most tests send a message through
 * the fixture's Send and read reports_ and Members(); the concurrency tests call
 * DeliverToListServer directly, and the last ones drive the pending-confirmation file through its
 * own functions. Member lines have the form address;rights;fields. server_ is used as it stands in
 * memory, while a changed list must go through UpdateList first. Tables of cases reset the shared
 * files themselves where a case must not see the one before.
 */
#include "mail/lists/ListServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/ServerPaths.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/lists/ListServerReplies.h"
#include "mail/lists/ListThread.h"
#include "mail/testing/ListServerFixture.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountSave.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TextPattern.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::WriteRaw;

using testing::ListServerTest;
using testing::TParsed;
using testing::TReport;

// Who sends a command.
enum class Who {
    Member,        // alice@example.com, a member of the list
    Stranger,      // bob@remote.test
    ForgedFrom,    // envelope bob@remote.test, From: the owner
    ClaimedOwner,  // envelope owner@example.com without SMTP AUTH
    AuthOwner,     // authenticated as owner@example.com
};

TEST_F(ListServerTest, CommandsBySender) {
    // One row holds a command, its sender and all effects to expect, so that a refused command is
    // also checked for having changed neither the member file nor the rule file.
    struct Case {
        Who who;
        std::string command;
        bool reviewRight;
        std::vector<std::string> members;  // the member file afterwards
        std::string to;                    // the answer's recipients
        std::string subject;               // what the answer's subject holds
        std::string filterLine;            // alice's filter.dat ('' = no file)
    };
    // A bare address and a line with rights and fields; dave's line must come through unchanged in
    // each case.
    const std::vector<std::string> start{"alice@example.com", "dave@remote.test;5;a=1"};
    const std::string list = "list@example.com";
    // The rows differ mainly in how far the sender is believed. A command about the envelope
    // sender's own address runs at once, one about somebody else's sends a confirmation request,
    // and SMTP AUTH as the owner runs without one. JOIN-DIGEST stores rights 4 with the new
    // member.
    const Case cases[] = {
        {Who::Member,
         "LEAVE list",
         true,
         {"dave@remote.test;5;a=1"},
         "alice@example.com",
         "User alice@example.com has been successfully unsubscribed from the mailing list: " + list,
         ""},
        {Who::Stranger,
         "JOIN list",
         true,
         {"alice@example.com", "dave@remote.test;5;a=1", "bob@remote.test"},
         "bob@remote.test",
         "User bob@remote.test has been successfully subscribed to the mailing list: " + list,
         ""},
        {Who::Stranger,
         "JOIN-DIGEST list",
         true,
         {"alice@example.com", "dave@remote.test;5;a=1", "bob@remote.test;4"},
         "bob@remote.test",
         "successfully subscribed",
         ""},
        // Another address is only changed once it confirms; the request
        // goes to that address alone.
        {Who::Stranger, "LEAVE list, alice@example.com", true, start, "alice@example.com",
         "has been added for the confirmation to the mailing list: " + list, ""},
        {Who::Stranger, "JOIN list, carol@remote.test, Carol", true, start, "carol@remote.test",
         "User Carol <carol@remote.test> [", ""},
        {Who::Member, "JOIN list", true, start, "alice@example.com",
         "User alice@example.com is already subscribed to the mailing list: " + list, ""},
        {Who::Stranger, "LEAVE list", true, start, "bob@remote.test",
         "User bob@remote.test was not found in the mailing list: " + list, ""},
        {Who::Stranger, "JOIN nolist", true, start, "bob@remote.test",
         "No such mailing list: nolist@example.com", ""},
        {Who::Stranger, "REVIEW list", false, start, "bob@remote.test",
         "You do not have the sufficient rights to perform the command: REVIEW", ""},
        // A From header naming the owner gives no right.
        {Who::ForgedFrom, "REVIEW list", false, start, "bob@remote.test",
         "You do not have the sufficient rights to perform the command: REVIEW", ""},
        {Who::ForgedFrom, "BL spam@bad.test, alice@example.com", true, start, "bob@remote.test",
         "You do not have the sufficient rights to perform the command: BL", ""},
        {Who::ForgedFrom, "LEAVE list, alice@example.com", true, start, "alice@example.com",
         "has been added for the confirmation", ""},
        // An owner address without SMTP AUTH confirms from that address.
        {Who::ClaimedOwner, "REVIEW list", false, start, "owner@example.com",
         "has been added for the confirmation", ""},
        {Who::ClaimedOwner, "BL spam@bad.test, alice@example.com", true, start, "owner@example.com",
         "has been added for the confirmation", ""},
        // The authenticated owner has every right.
        {Who::AuthOwner, "REVIEW list", false, start, "owner@example.com",
         "List server report: " + list, ""},
        {Who::AuthOwner,
         "LEAVE list, alice@example.com",
         true,
         {"dave@remote.test;5;a=1"},
         "owner@example.com;alice@example.com",
         "successfully unsubscribed",
         ""},
        {Who::AuthOwner, "BL spam@bad.test, alice@example.com", true, start, "owner@example.com",
         "Rules for alice@example.com were successfully updated with email: spam@bad.test",
         "0:spam@bad.test"},
        {Who::Member, "WL friend@good.test", true, start, "alice@example.com",
         "Rules for alice@example.com were successfully updated with email: friend@good.test",
         "1:friend@good.test"},
        {Who::Member, "FOO bar, baz", true, start, "alice@example.com",
         "Unknown list server command: FOO bar, baz", ""},
        // The line as the member wrote it, the word's letters and the
        // blanks between the arguments included.
        {Who::Member, "frobnicate all  the lists", true, start, "alice@example.com",
         "Unknown list server command: frobnicate all  the lists", ""},
    };
    std::vector<TReport> answers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetMembers(start);
        // A rule file left by an earlier case would make the check for its absence fail.
        RemoveFile(FilterFile("alice"));
        reports_.clear();
        server_.Variant.List.ReviewRight = c.reviewRight;
        switch (c.who) {
            case Who::Member:
                Send(c.command, "alice@example.com");
                break;
            case Who::Stranger:
                Send(c.command, "bob@remote.test");
                break;
            case Who::ForgedFrom:
                // The third argument sets the From header; the envelope sender stays bob, and the
                // answer goes to bob.
                Send(c.command, "bob@remote.test", "Owner <owner@example.com>");
                break;
            case Who::ClaimedOwner:
                Send(c.command, "owner@example.com");
                break;
            case Who::AuthOwner:
                // The fourth argument is the authenticated account, which is what sets this case
                // apart from ClaimedOwner with the same envelope address.
                Send(c.command, "owner@example.com", "", "owner@example.com");
                break;
        }
        EXPECT_EQ(Members(), c.members);
        // The ASSERT protects the indexing of reports_[0] in the lines that follow.
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].Recipients, c.to);
        // ListSender is left at the fixture's value, and the answers go out with the empty reverse
        // path.
        EXPECT_EQ(reports_[0].MailFrom, "<>");
        answers.push_back(reports_[0]);
        // Rows without a rule expect no file at all, which shows that refused and waiting BL
        // commands wrote nothing.
        if (c.filterLine.empty())
            EXPECT_FALSE(FileExists(FilterFile("alice")));
        else
            EXPECT_EQ(LoadFileToString(FilterFile("alice")), c.filterLine + "\r\n");
    }
    // What a mail reader sees of each answer.
    const std::vector<TParsed> parsed = ParseAll(answers);
    // Ties answers[i] to cases[i], which the loop below relies on for its indexes.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const TParsed& p = parsed[i];
        SCOPED_TRACE(cases[i].command);
        EXPECT_EQ(p.From, "List Server <server@example.com>");
        EXPECT_EQ(p.Type, "text/plain;utf-8");
        // rfind with position 0 can match at the start alone, so this is a test for the prefix.
        EXPECT_EQ(p.Subject.rfind("List server report: ", 0), 0u) << p.Subject;
        EXPECT_NE(p.Subject.find(cases[i].subject), std::string::npos) << p.Subject;
    }
}

TEST_F(ListServerTest, NullSenderRunsNoCommand) {
    // An empty envelope sender is what bounces use. Running commands from such mail, or answering
    // it, could start a loop, so neither a change nor an answer is expected.
    Send("JOIN list", "");
    EXPECT_EQ(Members(), (std::vector<std::string>{"alice@example.com", "dave@remote.test;5;a=1"}));
    EXPECT_TRUE(reports_.empty());
}

TEST_F(ListServerTest, ConfirmationOnlyFromTheAddressItWentTo) {
    Send("JOIN list, carol@remote.test", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].Recipients, "carol@remote.test");
    const std::string token = TokenOf(reports_[0]);
    // Stops here if no id was found; with an empty one the refusal checked next would pass for the
    // wrong reason.
    ASSERT_EQ(token.size(), 32u);
    // The requester knows nothing of the id; quoting it from there does
    // nothing, and the reply's (empty) body holds no command.
    reports_.clear();
    // The body is empty and the id stands in the subject, the way a mail program quotes the
    // subject in a reply.
    Send("", "bob@remote.test", "", "", "Re: [" + token + "]");
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(Members().size(), 2u);
    // The member's reply with the id subscribes it, once.
    Send("", "carol@remote.test", "", "", "Re: List server report: [" + token + "]");
    ASSERT_EQ(reports_.size(), 1u);
    // An address given as an argument is stored in angle brackets, whereas a member who joins with
    // the envelope address alone is stored bare.
    EXPECT_EQ(Members().back(), "<carol@remote.test>");
    EXPECT_EQ(reports_[0].Recipients, "carol@remote.test");
    EXPECT_NE(Subject(reports_[0]).find("successfully subscribed"), std::string::npos);
    reports_.clear();
    // The first reply used the request up, so repeating it neither adds a second line nor sends an
    // answer.
    Send("", "carol@remote.test", "", "", "Re: [" + token + "]");
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(Members().size(), 3u);
}

TEST_F(ListServerTest, ConfirmationModes) {
    // Each row follows a command through both steps: who is asked, and what the member file and
    // the final answer look like after the reply.
    struct Case {
        std::uint8_t mode;
        std::string sender;
        std::string command;
        std::string requestTo;  // who gets the request, and confirms it
        std::vector<std::string> members;
        std::string answerTo;  // the answer once confirmed
    };
    // In mode 1 the member confirms. In mode 2 the owner confirms a JOIN, and the final answer
    // goes to both bob and the owner. The NORMAL row turns rights 5 into 1: the digest part 4 is
    // taken out and the rest, with the field a=1, stays.
    const Case cases[] = {
        {1,
         "bob@remote.test",
         "JOIN list",
         "bob@remote.test",
         {"alice@example.com", "dave@remote.test;5;a=1", "bob@remote.test"},
         "bob@remote.test"},
        {1,
         "dave@remote.test",
         "NORMAL list",
         "dave@remote.test",
         {"alice@example.com", "dave@remote.test;1;a=1"},
         "dave@remote.test"},
        // Owner confirmation: a JOIN asks the owners, a LEAVE the member.
        {2,
         "bob@remote.test",
         "JOIN list",
         "owner@example.com",
         {"alice@example.com", "dave@remote.test;5;a=1", "bob@remote.test"},
         "bob@remote.test;owner@example.com"},
        {2,
         "alice@example.com",
         "LEAVE list",
         "alice@example.com",
         {"dave@remote.test;5;a=1"},
         "alice@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetMembers({"alice@example.com", "dave@remote.test;5;a=1"});
        server_.Variant.List.Digest = c.mode;
        reports_.clear();
        Send(c.command, c.sender);
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].Recipients, c.requestTo);
        const TParsed request = Parse(reports_[0]);
        // Without a confirmation file the body is the answer sentence followed by the fixed
        // request to reply.
        ASSERT_EQ(request.Body.size(), 2u);
        EXPECT_NE(request.Body[0].find("has been added for the confirmation"), std::string::npos);
        EXPECT_EQ(request.Body[1],
                  "Please, reply to this message so the user can be subscribed/unsubscribed "
                  "to/from the mailing list.");
        const std::string token = TokenOf(reports_[0]);
        // An empty id would turn the reply below into an ordinary message without a command.
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(Members().size(), 2u);  // nothing changes before the answer
        reports_.clear();
        // The id stands here without brackets, so it must be found as plain text in the subject.
        Send("", c.requestTo, "", "", "Re: " + token);
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].Recipients, c.answerTo);
        EXPECT_EQ(Members(), c.members);
    }
}

TEST_F(ListServerTest, UnverifiedOwnerConfirmsFromTheOwnerAddress) {
    // Takes the general right to review away, so that only the owner's standing can allow the
    // command.
    server_.Variant.List.ReviewRight = false;
    Send("REVIEW list", "owner@example.com");
    ASSERT_EQ(reports_.size(), 1u);
    const std::string token = TokenOf(reports_[0]);
    ASSERT_FALSE(token.empty());
    // Another sender quoting the id gets nothing.
    reports_.clear();
    Send("", "bob@remote.test", "", "", token);
    EXPECT_TRUE(reports_.empty());
    // The confirming mail is no more authenticated than the first one; what counts is that its
    // sender received the id.
    Send("", "owner@example.com", "", "", "Re: " + token);
    ASSERT_EQ(reports_.size(), 1u);
    const TParsed p = Parse(reports_[0]);
    EXPECT_EQ(p.Subject, "List server report: list@example.com");
    // The stored REVIEW runs after the confirmation. dave's rights and field are cut off, and the
    // total follows a blank line.
    EXPECT_EQ(p.Body, (std::vector<std::string>{"All members of the mailing list: list@example.com",
                                                "", "alice@example.com", "dave@remote.test", "",
                                                "Members total: 2"}));
}

TEST_F(ListServerTest, CommandPassword) {
    server_.Variant.List.ClientModerated = true;
    server_.Variant.List.ModeratedPassword = "s3cret";
    struct Case {
        std::string command;
        std::size_t members;
        std::string subject;
    };
    // The rows build on each other, since the member file is not reset: two refusals leave 2
    // members, the right password makes it 3, and WHICH leaves it at 3. A command without a
    // password is refused like one with a wrong password.
    const Case cases[] = {
        {"JOIN wrong list", 2, "List server report: Incorrect password"},
        {"JOIN list", 2, "List server report: Incorrect password"},
        {"JOIN s3cret list", 3, "successfully subscribed"},
        {"WHICH s3cret", 3, "List server report: bob@remote.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        reports_.clear();
        Send(c.command, "bob@remote.test");
        EXPECT_EQ(Members().size(), c.members);
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_NE(Subject(reports_[0]).find(c.subject), std::string::npos) << Subject(reports_[0]);
        // The answer must not repeat the password anywhere, including the subject, which is made
        // from the answer text.
        EXPECT_EQ(reports_[0].Text.find("s3cret"), std::string::npos);
    }
}

TEST_F(ListServerTest, ModeChangesRewriteTheRights) {
    TUserSetting list = list_;
    // Members without rights of their own use this value, so the results below depend on it being
    // 3.
    list.Variant.List.DefaultRights = 3;
    UpdateList(list);
    struct Case {
        std::string line;     // the member's line before
        std::string command;  // from the member
        std::string after;
        std::string subject;
    };
    const Case cases[] = {
        {"x@remote.test;5;a=1&b=2", "NORMAL list", "x@remote.test;1;a=1&b=2",
         "User x@remote.test has been successfully changed to NORMAL in the the mailing list: "
         "list@example.com"},
        {"x@remote.test", "DIGEST list", "x@remote.test;7", "changed to DIGEST"},
        {"x@remote.test;7", "NORMAL list", "x@remote.test;", "changed to NORMAL"},
        {"X <X@Remote.Test>;7;f=1", "NORMAL list", "X <X@Remote.Test>;;f=1", "changed to NORMAL"},
        {"x@remote.test", "VACATION list", "x@remote.test;2", "changed to VACATION"},
        {"x@remote.test;2", "NOVACATION list", "x@remote.test;", "changed to NOVACATION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " " + c.command);
        // Neighbours on both sides show that the rewrite touches the matching line alone and keeps
        // the order.
        SetMembers({"a@remote.test", c.line, "z@remote.test;1"});
        reports_.clear();
        Send(c.command, "x@remote.test");
        EXPECT_EQ(Members(),
                  (std::vector<std::string>{"a@remote.test", c.after, "z@remote.test;1"}));
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_NE(Subject(reports_[0]).find(c.subject), std::string::npos) << Subject(reports_[0]);
    }
}

TEST_F(ListServerTest, MaxMembersCountsEveryLine) {
    TUserSetting list = list_;
    list.Variant.List.MaxMembers = 3;
    UpdateList(list);
    // Two addresses and a blank line make three lines, which already reaches the limit of 3.
    SetMembers({"a@remote.test", "", "b@remote.test"});
    Send("JOIN list", "c@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(Subject(reports_[0])
                  .find("User c@remote.test cannot be subscribed to the mailing list: "
                        "list@example.com. Max number of members exceeded."),
              std::string::npos);
    // The count of 3 includes the blank line; the refused JOIN added nothing.
    EXPECT_EQ(Members().size(), 3u);
    // Without the blank line there is room for one more, so the same JOIN now succeeds.
    SetMembers({"a@remote.test", "b@remote.test"});
    Send("JOIN list", "c@remote.test");
    EXPECT_EQ(Members().back(), "c@remote.test");
}

TEST_F(ListServerTest, AllowedSubscribersAndMemberSources) {
    const std::string allow = inst_.Root() + "allowed.txt";
    WriteRaw(allow, "Bob <bob@remote.test>\r\n");
    TUserSetting list = list_;
    // The second ';'-part of ListFile names the allowed subscribers; the first stays the member
    // file.
    list.Variant.List.ListFile = memberFile_ + ";" + allow;
    UpdateList(list);
    Send("JOIN list", "carol@remote.test");
    Send("JOIN list", "bob@remote.test");
    // Both answers are kept, so index 0 belongs to carol and index 1 to bob.
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_NE(Subject(reports_[0])
                  .find("User carol@remote.test is not an allowed subscriber for "
                        "the mailing list: list@example.com"),
              std::string::npos)
        << Subject(reports_[0]);
    EXPECT_NE(Subject(reports_[1]).find("successfully subscribed"), std::string::npos);
    EXPECT_EQ(Members().back(), "bob@remote.test");

    // A list whose members are not a file refuses LEAVE (even when answers
    // are suppressed); JOIN only for an SQL source.
    server_.Variant.List.MaxListOn = true;
    const std::string refused =
        "It is not possible to subscribe or unsubscribe anybody for the mailing list: "
        "list@example.com";
    struct Case {
        TAllList source;
        std::string command;
        bool refusedAnswer;
    };
    const Case cases[] = {
        {alDomain, "LEAVE list", true},
        {alDomain, "NORMAL list", true},
        {alODBC, "LEAVE list", true},
        {alODBC, "JOIN list", false},  // refused, but the answer obeys suppression
        {alDomain, "JOIN list", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Starting again from list_ drops the allowed-subscriber file and the source set by the
        // case before.
        list = list_;
        list.Variant.List.SendAllLists = c.source;
        UpdateList(list);
        SetMembers({"alice@example.com"});
        reports_.clear();
        Send(c.command, "alice@example.com");
        // The member file still exists on disk but is not the source of these lists, so it must
        // stay untouched even when the command gets no answer.
        EXPECT_EQ(Members(), (std::vector<std::string>{"alice@example.com"}));
        ASSERT_EQ(reports_.size(), c.refusedAnswer ? 1u : 0u);
        if (c.refusedAnswer) {
            EXPECT_EQ(Subject(reports_[0]), "List server report: " + refused);
        }
    }
}

TEST_F(ListServerTest, ListWithoutAtTakesTheFirstDomain) {
    // With this source the server serves the lists of its domain, without a list file naming them.
    server_.Variant.List.SendAllLists = alDomain;
    Send("JOIN list", "bob@remote.test");
    EXPECT_EQ(Members().back(), "bob@remote.test");
    // A list of another domain is not served.
    reports_.clear();
    // A written domain is kept as given, so the same list name in another domain is a different
    // list and is not found.
    Send("JOIN list@other.test", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(Subject(reports_[0]).find("No such mailing list: list@other.test"),
              std::string::npos);
}

TEST_F(ListServerTest, BlackAndWhiteListEdits) {
    const std::string file = FilterFile("alice");
    fs::create_directories(fs::path(file).parent_path());
    WriteRaw(file,
             "# rules\r\n0:spam@bad.test\r\n1:other@x.test\r\n4(F)spam@bad.test\r\n"
             "0:spam@bad.test // again\r\nS=spam@bad.test");
    Send("BL spam@bad.test", "alice@example.com");
    // Both old entries are gone and a single new one stands at the end. The unfinished last line
    // was closed with CR LF before the new entry, so the two do not run together.
    EXPECT_EQ(LoadFileToString(file),
              "# rules\r\n1:other@x.test\r\n4(F)spam@bad.test\r\nS=spam@bad.test\r\n"
              "0:spam@bad.test\r\n");
    // The long form of the command, given for an entry that exists already, leaves the file the
    // same.
    Send("BLACKLIST spam@bad.test", "alice@example.com");
    EXPECT_EQ(LoadFileToString(file),
              "# rules\r\n1:other@x.test\r\n4(F)spam@bad.test\r\nS=spam@bad.test\r\n"
              "0:spam@bad.test\r\n");
    // "remove" is accepted in either letter case and directly after the entry; the address then
    // defaults to the sender. The next command uses the full form with the address in between.
    Send("BL spam@bad.test, REMOVE", "alice@example.com");
    Send("WL other@x.test, alice@example.com, remove", "alice@example.com");
    EXPECT_EQ(LoadFileToString(file), "# rules\r\n4(F)spam@bad.test\r\nS=spam@bad.test\r\n");
    // An entry that could break the rule file is refused.
    reports_.clear();
    // The blank here and the colon in the next command are characters the rule syntax could
    // misread. Both are answered with an error and the file stays as it was.
    Send("BL a b@bad.test", "alice@example.com");
    Send("BL x@y:z", "alice@example.com");
    ASSERT_EQ(reports_.size(), 2u);
    for (const TReport& r : reports_)
        EXPECT_NE(Subject(r).find("List server command error: "), std::string::npos);
    EXPECT_EQ(LoadFileToString(file), "# rules\r\n4(F)spam@bad.test\r\nS=spam@bad.test\r\n");
    // The right can be taken away.
    server_.Variant.List.ListFlags = mlfNoBlacklistRight;
    reports_.clear();
    Send("BL spam@bad.test", "alice@example.com");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(Subject(reports_[0]).find("sufficient rights to perform the command: BL"),
              std::string::npos);
}

TEST_F(ListServerTest, FailedWritesAnswerWithTheErrorText) {
    // A member file below a plain file cannot be written.
    WriteRaw(inst_.Root() + "plain", "x");
    TUserSetting list = list_;
    // A path that runs through a plain file cannot be opened by any user, so the failure also
    // occurs when the tests run as root, where file permissions would not stop the write.
    list.Variant.List.ListFile = inst_.Root() + "plain/members.txt";
    UpdateList(list);
    Send("JOIN list", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(Subject(reports_[0]).find("List server command error: JOIN list"), std::string::npos)
        << Subject(reports_[0]);
    // So can a confirmation file.
    UpdateList(list_);
    server_.Variant.List.Digest = 1;
    // The name of the confirmation file is derived from this path, so it lies below the plain file
    // as well and cannot be created.
    server_.Variant.List.ListFile = inst_.Root() + "plain/served.txt";
    // Lets the server find the list without reading the list file, so the command gets as far as
    // writing the confirmation.
    server_.Variant.List.SendAllLists = alDomain;
    reports_.clear();
    Send("JOIN list", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(Subject(reports_[0]).find("List server command error: JOIN list"), std::string::npos)
        << Subject(reports_[0]);
    // The member file is writable again, yet a JOIN whose request could not be stored must not add
    // anyone.
    EXPECT_EQ(Members().size(), 2u);
}

TEST_F(ListServerTest, CommandsInTheSubjectOrInEveryBodyLine) {
    // Three commands with a blank line between them and blanks around WHICH. The answers must come
    // in the same order, and the blank line must not count as an unknown command.
    Send("JOIN list\r\n\r\n  WHICH  \r\nHELP", "bob@remote.test");
    ASSERT_EQ(reports_.size(), 3u);
    EXPECT_NE(Subject(reports_[0]).find("successfully subscribed"), std::string::npos);
    EXPECT_EQ(Subject(reports_[1]), "List server report: bob@remote.test");
    const TParsed which = Parse(reports_[1]);
    // The list appears because the JOIN from the same message was already complete when WHICH ran.
    EXPECT_EQ(which.Body,
              (std::vector<std::string>{"List of all subscribed mailing lists for: bob@remote.test",
                                        "", "The List <list@example.com>"}));
    EXPECT_EQ(Subject(reports_[2]), "List server report: HELP");
    server_.Variant.List.ListSubject = true;
    reports_.clear();
    // With ListSubject on, the subject is the command and the body is ignored: the single answer
    // is for LISTS, and no LEAVE is answered.
    Send("LEAVE list", "bob@remote.test", "", "", "  LISTS ");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(Subject(reports_[0]), "List server report: LISTS");
    const TParsed lists = Parse(reports_[0]);
    // The list server's own account is named in the heading but is not among the lists.
    EXPECT_EQ(lists.Body, (std::vector<std::string>{
                              "All public mailing lists served by this list server: List Server "
                              "<server@example.com>",
                              "", "The List <list@example.com>"}));
}

TEST_F(ListServerTest, ConcurrentJoinsLoseNoLine) {
    // Six threads with eight JOINs each add 48 members to the two already there, so 50 lines are
    // expected.
    constexpr int kThreads = 6, kEach = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string sender =
                    "u" + std::to_string(t) + "-" + std::to_string(i) + "@remote.test";
                const std::string text = "From: " + sender + "\r\nSubject: x\r\n\r\nJOIN list\r\n";
                const std::string file =
                    inst_.Root() + "c" + std::to_string(t) + "-" + std::to_string(i) + ".tmp";
                // Thread and loop numbers are part of both the sender and the file name, so the
                // threads share only the server setting and the files behind the list.
                WriteRaw(file, text);
                TSMTPConnection conn;
                conn.FileName = file;
                conn.MailFrom = "<" + sender + ">";
                DeliverToListServer(conn, server_, "server@example.com");
            }
        });
    // All threads must have ended before the member file is read and before the locals they use go
    // away.
    for (std::thread& t : threads) t.join();
    std::vector<std::string> members = Members();
    // The count shows a lost line, for instance when two threads read the same old file and the
    // later write wins.
    EXPECT_EQ(members.size(), 2u + kThreads * kEach);
    // std::unique compares neighbours only, so the lines are sorted first; a repeated address
    // would then move the returned end.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(std::unique(members.begin(), members.end()), members.end());
}

TEST_F(ListServerTest, JoinsFromSeveralProcessesLoseNoLine) {
    // Four processes with six JOINs each add 24 members, 26 lines in all. A lock held inside one
    // process could not protect the file here.
    constexpr int kProcesses = 4, kEach = 6;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                const std::string sender =
                    "p" + std::to_string(p) + "-" + std::to_string(i) + "@remote.test";
                const std::string file =
                    inst_.Root() + "p" + std::to_string(p) + "-" + std::to_string(i) + ".tmp";
                WriteRaw(file, "From: " + sender + "\r\nSubject: x\r\n\r\nJOIN list\r\n");
                TSMTPConnection conn;
                conn.FileName = file;
                conn.MailFrom = "<" + sender + ">";
                DeliverToListServer(conn, server_, "server@example.com");
            }
            // Leaves the child without running static destructors, exit handlers or the fixture's
            // cleanup. Returning instead would make the child go on as a second test runner and
            // remove files the parent still uses.
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WIFEXITED is tested first because the exit status has a meaning only for a child that
        // was not ended by a signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> members = Members();
    EXPECT_EQ(members.size(), 2u + kProcesses * kEach);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(std::unique(members.begin(), members.end()), members.end());
}

// Looks for the pending requests of the environment's ids, in order, in
// the environment's file under the clock of its parent test (run under
// faketime) and prints the results.
TEST(ListServerChild, CheckPendingConfirmation) {
    const char* listFile = std::getenv("CORVANE_LISTSERVER_CHILD");
    // In an ordinary run the variable is not set and the case is skipped, since it has work to do
    // only as a child process.
    if (!listFile) GTEST_SKIP() << "run by another test";
    TListServerRequest request;
    request.Server.Variant.List.ListFile = listFile;
    // Must match the member named in the records, because a request counts only for the address it
    // was sent to.
    request.Requester = "carol@remote.test";
    for (const char* id :
         {"Re: ffffffffffffffffffffffffffffffff", "Re: 0123456789abcdef0123456789abcdef"}) {
        std::string member, list, command;
        bool owner = false;
        const bool found = CheckPendingConfirmation(request, id, member, list, command, owner);
        // The parent searches the output for these lines, so their wording and order are part of
        // the agreement between the two tests.
        std::printf("RESULT %s %s %s\n", found ? "found" : "gone", list.c_str(), command.c_str());
    }
}

TEST_F(ListServerTest, PendingRequestsExpireAfterFourHours) {
    const std::string served = inst_.Root() + "served.txt";
    WriteRaw(served, "list@example.com\r\n");
    TListServerRequest request;
    request.Server.Variant.List.ListFile = served;
    const std::string confirm = ConfirmationFileName(request);
    EXPECT_EQ(confirm, served + ".confirm.dat");
    // One request made now, one two hours ago; the child looks three hours
    // later.
    const std::string early = std::to_string(DateTimeToUnixTime(Now()) - 2 * 3600);
    // The record is written by hand because AddPendingConfirmation takes no time. Its fields are
    // member, list, Unix time, id, command, argument and owner flag; command and argument are
    // percent-encoded, so a blank or '@' appears as %20 or %40.
    WriteRaw(confirm,
             "carol@remote.test;list@example.com;" + early +
                 ";ffffffffffffffffffffffffffffffff;JOIN%20list;carol%40remote.test;0\r\n");
    ASSERT_TRUE(AddPendingConfirmation(request, "carol@remote.test", "list@example.com",
                                       "0123456789abcdef0123456789abcdef", "JOIN list",
                                       "carol@remote.test", false));
    // The Linux link to the running program, so the child is the same test binary and reads the
    // file with the same code.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // faketime shifts the clock through a preloaded library. AddressSanitizer normally insists on
    // being loaded first, so that check is turned off, and so is leak detection.
    const std::string command =
        "env CORVANE_LISTSERVER_CHILD=" + testing::ShellQuote(served) +
        " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 faketime -f '+3h' " +
        testing::ShellQuote(self) + " --gtest_filter=ListServerChild.CheckPendingConfirmation";
    const testing::ToolResult result = testing::RunTool(command, 120);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::size_t gone = result.output.find("RESULT gone");
    const std::size_t found = result.output.find("RESULT found list@example.com JOIN list");
    EXPECT_NE(gone, std::string::npos) << result.output;
    EXPECT_NE(found, std::string::npos) << result.output;
    // The expired id is looked up first, so "gone" has to come before "found"; this ties each
    // result to its id.
    EXPECT_LT(gone, found) << result.output;
    // One request was dropped for its age and the other removed when it was confirmed. The file
    // itself remains, empty.
    EXPECT_EQ(LoadFileToString(confirm), "");  // both requests are gone
}

TEST_F(ListServerTest, RewriteMovesTheLastLineIntoTheGap) {
    TListServerRequest request;
    // The list file need not exist; its path serves to derive the name of the confirmation file.
    request.Server.Variant.List.ListFile = inst_.Root() + "served.txt";
    request.Requester = "b@remote.test";
    const std::string confirm = ConfirmationFileName(request);
    const std::string now = std::to_string(DateTimeToUnixTime(Now()));
    // Five hours old, beyond the limit of four, so c's record is dropped in the same pass that
    // looks for b's.
    const std::string old = std::to_string(DateTimeToUnixTime(Now()) - 5 * 3600);
    WriteRaw(confirm, "a@remote.test;l@example.com;" + now + ";ida;JOIN%20l;a%40remote.test;0\r\n" +
                          "b@remote.test;l@example.com;" + now + ";idb;LEAVE%20l;;0\r\n" +
                          "c@remote.test;l@example.com;" + old + ";idc;JOIN%20l;;0\r\n" +
                          "d@remote.test;l@example.com;" + now + ";idd;JOIN%20l;;0\r\n");
    std::string member, list, command;
    // Starts as true so that the check for false below proves the call has set it.
    bool owner = true;
    ASSERT_TRUE(CheckPendingConfirmation(request, "Re: idb", member, list, command, owner));
    EXPECT_EQ(member, "b@remote.test");
    // The stored "LEAVE%20l" comes back decoded, ready to be run as a command.
    EXPECT_EQ(command, "LEAVE l");
    EXPECT_FALSE(owner);
    // c expired (d took its place), b was taken (d, now last, moved again).
    EXPECT_EQ(LoadFileToString(confirm),
              "a@remote.test;l@example.com;" + now + ";ida;JOIN%20l;a%40remote.test;0\r\n" +
                  "d@remote.test;l@example.com;" + now + ";idd;JOIN%20l;;0\r\n");
    // a's request counts only from a.
    EXPECT_FALSE(CheckPendingConfirmation(request, "ida", member, list, command, owner));
}

}  // namespace
}  // namespace corvane
