/*
 * Runs the message rules end to end against a temporary installation: rule files are written as
 * text, a message is offered for a recipient list, and the returned code, the title and the action
 * left on the recipients are checked. The fixture supplies two local domains, three accounts in
 * one of them, a stored message and a delivery hook that records forwards instead of sending them.
 * A test writes its rule files first, then calls Recipients to build a fresh connection, then runs
 * the rules. Since the fixture's folders persist within a test, loops that run several cases must
 * remove or overwrite the files of the previous one.
 */
#include "mail/rules/MessageRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "store/AccountRecord.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// The conditions in the cases depend on this text: the subject begins with "other" but not
// "hello", the sender domain contains "remote", and the body holds "viagra". Changing a word here
// can flip expected results further down.
const std::string kMessage =
    "From: sender@remote.test\r\nTo: ann@example.com\r\nSubject: other things\r\n\r\n"
    "Buy cheap viagra here\r\n.. and more\r\n";

// The action of every recipient as one letter each: '-' none, 'D' delete,
// 'S' spam, 'Q' quarantine, 'R' reject.
std::string Actions(const TSMTPConnection& conn) {
    // The letter's position is the stored action number, 0 to 4, which is not the digit written in
    // a rule. For example, a rule starting with 0 rejects and shows as R (number 4), while one
    // starting with 2 shows as D (number 1).
    std::string out;
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
        out += "-DSQR"[GetRecipientAction(conn, i)];
    return out;
}

class MessageRulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Defaults are loaded before the switch below is set, so that loading them cannot undo it.
        ApplySettingsDefaults(false);
        MailServer().Config.C_Mail_Filter_BW_Enable = 1;
        testing::AddDomainWithConfig(inst_, "example.com", testing::MakeDomainConfig());
        testing::AddDomainWithConfig(inst_, "example.net", testing::MakeDomainConfig());
        TUserSetting ann = testing::MakeUser("ann", "ann");
        ann.Variant.User.MailboxPath = "example.com/ann/";
        // The number enables account rules and names the fallback file: bob's 12 leads to
        // antispam/00012.dat. Carl is given no number, so his rules do not run even when he has a
        // file.
        ann.AntiSpamIndex = 1;
        TUserSetting bob = testing::MakeUser("bob", "bob");
        bob.Variant.User.MailboxPath = "example.com/bob/";
        bob.AntiSpamIndex = 12;
        TUserSetting carl = testing::MakeUser("carl", "carl");
        carl.Variant.User.MailboxPath = "example.com/carl/";
        testing::WriteAccounts("example.com", {ann, bob, carl});
        fs::create_directories(inst_.Mail("example.com/ann"));
        fs::create_directories(inst_.Mail("example.com/bob"));
        fs::create_directories(inst_.Mail("example.com/carl"));
        fs::create_directories(inst_.Config("example.com"));
        fs::create_directories(inst_.Config("example.net"));
        fs::create_directories(inst_.Config("antispam"));
        WriteRaw(inst_.Mail("m.tmp"), kMessage);
        // The hook stands in for delivery and reports success. A forward of the stored message is
        // recorded as "original"; for any other file the content is read during the call, while
        // the file is known to exist.
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection& c, std::string_view to, bool, bool, bool) {
                forwards_.push_back(std::string(to) + "|" +
                                    (c.FileName.str() == conn_.FileName.str()
                                         ? std::string("original")
                                         : ReadRaw(c.FileName.str())));
                return true;
            });
    }
    // The hook captures the fixture, so it must be removed before the fixture is destroyed.
    void TearDown() override { ResetDeliverySeams(); }

    // Starting from a new connection drops the actions and attributes left by an earlier run. The
    // list is separated by semicolons, and an empty list leaves only CurrentRecipient to work
    // with.
    void Recipients(const std::string& list, const std::string& sender = "sender@remote.test") {
        conn_ = TSMTPConnection();
        conn_.FileName = inst_.Mail("m.tmp");
        conn_.MailFrom = "<" + sender + ">";
        conn_.ClientIP = "192.0.2.10";
        conn_.Host = "mx.bad.test";
        conn_.MessageSize = static_cast<std::int32_t>(kMessage.size());
        LoadRecipientList(conn_, list);
    }
    // Empty text creates no file, so an empty column in the case table means a missing rule file,
    // not an empty one.
    void Write(const std::string& relative, const std::string& text) {
        if (!text.empty()) WriteRaw(inst_.Config(relative), text);
    }

    testing::TestInstallation inst_;
    TSMTPConnection conn_;
    std::vector<std::string> forwards_;
};

struct TRuleCase {
    const char* Name;
    const char* Global;  // config/filter.dat
    const char* Domain;  // config/example.com/filter.dat
    const char* Ann;     // ann's filter.dat in her mail folder
    const char* Bob;     // config/antispam/00012.dat (bob has no filter.dat)
    const char* Sender;
    const char* Recipients;
    // The result and the actions are separate outcomes: R=1 gives 2 with no action set, while a
    // spam rule gives 0 and still marks the recipient S.
    std::uint8_t Result;
    const char* Title;
    const char* Actions;
};

// In the account scope a reject returns 2 only if the message has a single recipient; with two it
// marks its own recipient R and returns 1. So two rejecting accounts give 1 with "RR", whereas R=1
// returns 2 even then, and 2 beside bob's 1 disagree and give 0.
TEST_F(MessageRulesTest, VerdictsAcrossLevelsAndRecipients) {
    // The case mixing | and & fixes precedence: with A true and B and C false, A | (B & C) holds
    // and rejects, while reading left to right, (A | B) & C, would fail.
    const TRuleCase cases[] = {
        {"section lines: the full address is allowed first",
         "1\r\nfriend@spam.test\r\n0\r\n*spam.test\r\n", "", "", "", "friend@spam.test",
         "ann@example.com", 0, "", "-"},
        {"section lines: the rest of the domain is rejected",
         "1\r\nfriend@spam.test\r\n0\r\n*spam.test\r\n", "", "", "", "other@spam.test",
         "ann@example.com", 2, "", "R"},
        {"a pattern without section line rejects", "*.remote.test\r\n@remote.test\r\n", "", "", "",
         "sender@remote.test", "ann@example.com", 2, "", "R"},
        {"an IP rule tests the client", "0:192.0.2.10\r\n", "", "", "", "x@y.test",
         "ann@example.com", 2, "", "R"},
        {"a condition with title", "0(T=Blocked):S~casino;poker\r\n", "", "", "",
         "big-poker@x.test", "ann@example.com", 2, "Blocked", "R"},
        {"a condition that does not hold", "0(T=Blocked):S~casino;poker\r\n", "", "", "",
         "sender@remote.test", "ann@example.com", 0, "", "-"},
        {"compound AND with a negated header condition",
         "3:S= sender@remote.test {(0)=&}H!~Subject: hello\r\n", "", "", "", "sender@remote.test",
         "ann@example.com", 0, "", "S"},
        {"compound AND fails on its second condition",
         "3:S= sender@remote.test {(0)=&}H~Subject: hello\r\n", "", "", "", "sender@remote.test",
         "ann@example.com", 0, "", "-"},
        {"compound OR: either suffices", "3:S= nobody@remote.test {(0)=|}H~Subject: other\r\n", "",
         "", "", "sender@remote.test", "ann@example.com", 0, "", "S"},
        {"A OR B AND C: A true, B false", "0:S~remote{(0)=|}S=nobody@x{(0)=&}S=alsonobody@x\r\n",
         "", "", "", "sender@remote.test", "ann@example.com", 2, "", "R"},
        {"an inactive rule is never evaluated", "0(X):S~remote\r\n", "", "", "",
         "sender@remote.test", "ann@example.com", 0, "", "-"},
        {"X later in the items only ends the items", "4(T=t,X,C):S~remote\r\n0(T=u):S~remote\r\n",
         "", "", "", "sender@remote.test", "ann@example.com", 0, "t", "-"},
        {"without C the first match ends the run",
         "4(T=first):S~remote\r\n0(T=second):S~remote\r\n", "", "", "", "sender@remote.test",
         "ann@example.com", 0, "first", "-"},
        {"with C both rules act", "4(T=first,C):S~remote\r\n0(T=second):S~remote\r\n", "", "", "",
         "sender@remote.test", "ann@example.com", 2, "second", "R"},
        {"R=1 rejects whatever the action", "4(R=1):S~remote\r\n", "", "", "", "sender@remote.test",
         "ann@example.com", 2, "", "-"},
        {"a body condition after another one", "4:B~nothing-here\r\n0:B~viagra\r\n", "", "", "",
         "sender@remote.test", "ann@example.com", 2, "", "R"},
        {"a global trash leaves the domain rules running", "2:S~remote\r\n", "0:S~remote\r\n", "",
         "", "sender@remote.test", "ann@example.com", 2, "", "R"},
        {"the domain rule concerns its own domain only", "", "2:S~remote\r\n", "", "",
         "sender@remote.test", "ann@example.com;x@example.net", 0, "", "D-"},
        {"account reject, one recipient", "", "", "0:S~remote\r\n", "", "sender@remote.test",
         "ann@example.com", 2, "", "R"},
        {"account reject, two recipients", "", "", "0:S~remote\r\n", "0:S~remote\r\n",
         "sender@remote.test", "ann@example.com;bob@example.com", 1, "", "RR"},
        {"account results 2 and 1 give 0", "", "", "4(R=1):S~remote\r\n", "2:S~remote\r\n",
         "sender@remote.test", "ann@example.com;bob@example.com", 0, "", "-D"},
        {"one local recipient without rules gives 0", "", "", "0:S~remote\r\n", "",
         "sender@remote.test", "ann@example.com;carl@example.com", 0, "", "R-"},
        {"a remote recipient does not count", "", "", "0:S~remote\r\n", "", "sender@remote.test",
         "ann@example.com;x@remote.test", 1, "", "R-"},
        {"the numbered account file", "", "", "", "0(T=numbered):S~remote\r\n",
         "sender@remote.test", "bob@example.com", 2, "numbered", "R"},
    };
    for (const TRuleCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Most of these files are absent in a given round; the error code overload keeps a failed
        // removal from throwing.
        std::error_code ec;
        fs::remove(inst_.Config("filter.dat"), ec);
        fs::remove(inst_.Config("example.com/filter.dat"), ec);
        fs::remove(inst_.Mail("example.com/ann/filter.dat"), ec);
        fs::remove(inst_.Config("antispam/00012.dat"), ec);
        Write("filter.dat", c.Global);
        Write("example.com/filter.dat", c.Domain);
        if (*c.Ann) WriteRaw(inst_.Mail("example.com/ann/filter.dat"), c.Ann);
        Write("antispam/00012.dat", c.Bob);
        Recipients(c.Recipients, c.Sender);
        // A run writes the title only when it meets a non-empty one, so a string kept across
        // rounds would carry the previous title over.
        std::string title;
        EXPECT_EQ(ApplyMessageRules(conn_, title), c.Result);
        EXPECT_EQ(title, c.Title);
        EXPECT_EQ(Actions(conn_), c.Actions);
    }
}

TEST_F(MessageRulesTest, BypassListsAndDisabledLevels) {
    Write("filter.dat", "0:S~remote\r\n");
    Recipients("ann@example.com");
    Write("gabypass.dat", "sender@remote.test\r\n");
    std::string title;
    EXPECT_EQ(ApplyMessageRules(conn_, title), 0);
    // With the bypass list gone, the next 0 can come only from the switch.
    fs::remove(inst_.Config("gabypass.dat"));
    // The switch stays off for carl's check too. Otherwise the global file, which matches the same
    // sender, would reject the message and hide what his number does.
    MailServer().Config.C_Mail_Filter_BW_Enable = 0;
    EXPECT_EQ(ApplyMessageRules(conn_, title), 0);
    // An account whose number is 0 runs no rules, even with a file.
    WriteRaw(inst_.Mail("example.com/carl/filter.dat"), "0:S~remote\r\n");
    Recipients("carl@example.com");
    EXPECT_EQ(ApplyMessageRules(conn_, title), 0);
    EXPECT_EQ(Actions(conn_), "-");
}

// Header conditions read the message as it is when the rules run: a file
// rewritten between two runs is seen afresh at every level.
TEST_F(MessageRulesTest, HeaderConditionsSeeTheMessageOfEachRun) {
    Write("filter.dat", "0(T=Global):H~Subject: casino\r\n");
    Write("example.com/filter.dat", "0(T=Domain):H~X-Tag: bulk\r\n");
    Recipients("ann@example.com");
    std::string title;
    EXPECT_EQ(ApplyMessageRules(conn_, title), 0);
    EXPECT_EQ(title, "");
    // The rounds move the match from the global to the domain file and then to neither, so a
    // header kept from an earlier round would show up as a wrong title.
    const std::string changed[][2] = {
        {"Subject: casino night\r\n\r\nbody\r\n", "Global"},
        {"Subject: other\r\nX-Tag: bulk\r\n\r\nbody\r\n", "Domain"},
        {"Subject: other\r\n\r\nbody\r\n", ""},
    };
    for (const auto& [message, expected] : changed) {
        SCOPED_TRACE(message);
        WriteRaw(inst_.Mail("m.tmp"), message);
        Recipients("ann@example.com");
        title.clear();
        // An empty expected title doubles as "no rule matched". A domain reject also gives 2 here
        // because there is just one recipient.
        EXPECT_EQ(ApplyMessageRules(conn_, title), expected.empty() ? 0 : 2);
        EXPECT_EQ(title, expected);
    }
}

TEST_F(MessageRulesTest, ItemsSetFolderHeaderFlagsAndRuleTitle) {
    WriteRaw(inst_.Mail("example.com/ann/filter.dat"),
             "4(T=Tagged,O=Junk,H=X-Rule%3A+yes,Y=3,G=2,E):S~remote\r\n");
    Recipients("ann@example.com;bob@example.com");
    // An existing header shows that the rule's text is put in front of it, joined by CRLF, rather
    // than replacing it. The item is decoded first: "X-Rule%3A+yes" becomes "X-Rule: yes".
    SetRecipientAttr(conn_, 0, saHeader, std::string_view("X-Old: 1"));
    std::string title;
    EXPECT_EQ(ApplyMessageRules(conn_, title), 0);
    EXPECT_EQ(title, "Tagged");
    std::string folder, header;
    std::int32_t flags = 0;
    GetRecipientAttr(conn_, 0, saFolder, folder);
    GetRecipientAttr(conn_, 0, saHeader, header);
    GetRecipientAttr(conn_, 0, saFlags, flags);
    EXPECT_EQ(folder, "Junk");
    EXPECT_EQ(header, "X-Rule: yes\r\nX-Old: 1");
    // The sum is 1 + 2 + 12 + 32 + 128 = 175: the 3 of Y is stored from bit 2 up and the 2 of G
    // from bit 6 up.
    EXPECT_EQ(flags, 1 | 2 | (3 << 2) | 32 | (2 << 6));
    // The other recipient is untouched.
    GetRecipientAttr(conn_, 1, saFlags, flags);
    // The variable still held ann's 175, so 0 also proves that the getter overwrote it.
    EXPECT_EQ(flags, 0);
}

TEST_F(MessageRulesTest, ForwardsTheMessageOrANewOne) {
    // C on the first rule lets the second run as well. F alone forwards the stored message; with M
    // a new message is built from the decoded text, where + is a space and %0D%0A a line break.
    Write("filter.dat",
          "4(F=fwd%40other.test,C):S~remote\r\n"
          "4(M=Subject:+note%0D%0A%0D%0Aline%0D%0A.dot,F=two%40other.test):S~remote\r\n");
    Recipients("ann@example.com");
    std::string title;
    EXPECT_EQ(ApplyMessageRules(conn_, title), 0);
    EXPECT_EQ(Actions(conn_), "-");
    // A fatal check, because the lines below index both entries.
    ASSERT_EQ(forwards_.size(), 2u);
    EXPECT_EQ(forwards_[0], "fwd@other.test|original");
    const std::string made = forwards_[1];
    EXPECT_EQ(made.rfind("two@other.test|Date: ", 0), 0u) << made;
    // The line ".dot" comes out as "..dot", the dot doubling of SMTP, and gains a closing CRLF
    // that the rule text lacks.
    EXPECT_NE(made.find("\r\nSubject: note\r\n\r\nline\r\n..dot\r\n"), std::string::npos) << made;
}

TEST_F(MessageRulesTest, RecipientChecksOfTheSession) {
    Write("example.com/filter.dat", "0(T=no-ann):S~remote\r\n");
    Write("heloehlo.dat", "0(T=helo):*.bad.test\r\n");
    // The list is empty, so the domain is taken from CurrentRecipient, as during a session before
    // the recipient has been added.
    Recipients("");
    conn_.CurrentRecipient = "<ann@example.com>";
    std::string title;
    // There is no global filter.dat here, and a missing file gives 0.
    EXPECT_EQ(EvaluateRecipientRules(conn_, rrfGlobal, nullptr, title), 0);
    EXPECT_EQ(EvaluateRecipientRules(conn_, rrfDomain, nullptr, title), 2);
    EXPECT_EQ(title, "no-ann");
    EXPECT_EQ(EvaluateRecipientRules(conn_, rrfHelo, nullptr, title), 2);
    EXPECT_EQ(title, "helo");
    conn_.Host = "mx.good.test";
    EXPECT_EQ(EvaluateRecipientRules(conn_, rrfHelo, nullptr, title), 0);
    Write("antispam/00012.dat", "0:S~remote\r\n");
    TUserSetting bob = testing::MakeUser("bob", "bob");
    bob.AntiSpamIndex = 12;
    // The account passed in selects the file, although CurrentRecipient is still ann.
    EXPECT_EQ(EvaluateRecipientRules(conn_, rrfAccount, &bob, title), 2);
    // The file remains and would match; the number 0 alone turns the rules off.
    bob.AntiSpamIndex = 0;
    EXPECT_EQ(EvaluateRecipientRules(conn_, rrfAccount, &bob, title), 0);
}

}  // namespace
}  // namespace corvane
