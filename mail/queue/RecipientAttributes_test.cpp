/*
 * Checks the per-recipient verdict accessors through their visible effects on a TSMTPConnection:
 * the values read back, the diverged flags, the message-wide fields and the length of Attributes.
 * The length matters as much as the values, because it shows whether a write stayed message-wide
 * or made elements. Verdict sequences and helper outcomes run as tables over fresh connections,
 * while the cached facts run against fake seams that count their calls and against a test domain
 * store. A message-wide read can itself change state, so the order of reads inside a test is part
 * of what it checks.
 */
#include "mail/queue/RecipientAttributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/antispam/SpamSettings.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

TSMTPConnection WithRecipients(std::uint16_t count) {
    TSMTPConnection conn;
    for (std::uint16_t i = 0; i < count; ++i)
        conn.Recipients += "r" + std::to_string(i) + "@example.org;";
    conn.RecipientCount = count;
    return conn;
}

// One step of a verdict sequence.
struct Step {
    // MessageAction ignores index, and ReadMessage ignores both index and action; the table fills
    // them with 0 and sacNone.
    enum Kind { MessageAction, RecipientAction, ReadMessage } kind;
    std::int32_t index;
    TSMTPAction action;
};

// A start size, the steps to apply and the state they must leave. divergedAfter describes the flag
// after the final message-wide read, which may just have cleared it.
struct SequenceCase {
    const char* name;
    std::uint16_t recipients;
    std::vector<Step> steps;
    std::vector<TSMTPAction> perRecipient;  // GetRecipientAction of 0..n-1 afterwards
    TSMTPAction message;                    // GetMessageAction afterwards
    bool divergedAfter;                     // ActionDiverged after that read
    std::size_t elements;                   // length of Attributes afterwards
};

TEST(RecipientAttributes, UniformAndDivergedVerdictSequences) {
    using S = Step;
    // The elements column follows from two growth rules. With sacSpam message-wide and three
    // recipients, a different value for recipient 1 first copies sacSpam to elements 0 to 2,
    // giving 3. With a message-wide 0 the copy makes nothing, so writing recipient 0 gives 1.
    // Without recipients there is nobody to copy to, and writing index 4 alone grows the list to
    // 5.
    const SequenceCase cases[] = {
        {"message-wide verdict reaches every recipient without elements",
         3,
         {{S::MessageAction, 0, sacSpam}},
         {sacSpam, sacSpam, sacSpam},
         sacSpam,
         false,
         0},
        {"one recipient differs: the others keep the former message-wide value",
         3,
         {{S::MessageAction, 0, sacSpam}, {S::RecipientAction, 1, sacDelete}},
         {sacSpam, sacDelete, sacSpam},
         sacNone,
         true,
         3},
        {"all equal again: the message-wide read makes the member uniform",
         3,
         {{S::MessageAction, 0, sacSpam},
          {S::RecipientAction, 1, sacDelete},
          {S::RecipientAction, 1, sacSpam}},
         {sacSpam, sacSpam, sacSpam},
         sacSpam,
         false,
         3},
        {"copying a message-wide 0 makes no elements",
         3,
         {{S::RecipientAction, 0, sacDelete}},
         {sacDelete, sacNone, sacNone},
         sacNone,
         true,
         1},
        {"missing elements keep the member diverged although all read sacNone",
         3,
         {{S::RecipientAction, 0, sacDelete}, {S::RecipientAction, 0, sacNone}},
         {sacNone, sacNone, sacNone},
         sacNone,
         true,
         1},
        {"the uniform value written per recipient writes nothing",
         3,
         {{S::MessageAction, 0, sacReject}, {S::RecipientAction, 2, sacReject}},
         {sacReject, sacReject, sacReject},
         sacReject,
         false,
         0},
        {"a read past the elements gives 0",
         2,
         {{S::RecipientAction, 1, sacQuarantine}, {S::ReadMessage, 0, sacNone}},
         {sacNone, sacQuarantine},
         sacNone,
         true,
         2},
        {"no recipients: a diverged member reads 0",
         0,
         {{S::MessageAction, 0, sacSpam}, {S::RecipientAction, 4, sacDelete}},
         {},
         sacNone,
         true,
         5},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSMTPConnection conn = WithRecipients(c.recipients);
        for (const Step& s : c.steps) {
            if (s.kind == S::MessageAction) SetMessageAction(conn, s.action);
            if (s.kind == S::RecipientAction) SetRecipientAction(conn, s.index, s.action);
            // The result is dropped on purpose: the step is there for the read's possible effect
            // on the flag and the elements.
            if (s.kind == S::ReadMessage) GetMessageAction(conn);
        }
        // Recipients are read before the message, because GetMessageAction can turn a diverged
        // member uniform and these checks would then see the message-wide value instead of the
        // elements.
        for (std::size_t i = 0; i < c.perRecipient.size(); ++i)
            EXPECT_EQ(GetRecipientAction(conn, static_cast<std::int32_t>(i)), c.perRecipient[i])
                << "recipient " << i;
        // 70000 lies beyond any index Attributes can hold. A uniform member still answers with the
        // message-wide value, since no element is looked up; a diverged one gives 0.
        EXPECT_EQ(GetRecipientAction(conn, 70000),
                  IsAttrUniform(conn, saAction) ? conn.MsgAction : 0);
        EXPECT_EQ(GetMessageAction(conn), c.message);
        // Has to follow the message-wide read above. In the "all equal again" case the flag is
        // still set until that read finds three equal elements and clears it.
        EXPECT_EQ(conn.ActionDiverged, c.divergedAfter);
        // Becoming uniform again does not shrink the list: that same case still ends with 3
        // elements.
        EXPECT_EQ(conn.Attributes.size(), c.elements);
    }
}

TEST(RecipientAttributes, BooleanMembersStoreWhetherTheValueIsSet) {
    TSMTPConnection conn = WithRecipients(3);
    SetMessageIsSpam(conn, true);
    EXPECT_TRUE(conn.MsgIsSpam);
    EXPECT_TRUE(IsRecipientSpam(conn, 2));
    // The message-wide true is copied to all three recipients before recipient 2 gets false, so
    // the recipients now hold true, true, false.
    SetRecipientIsSpam(conn, 2, false);
    EXPECT_TRUE(conn.IsSpamDiverged);
    // A mixed member reads as 0 for the message, so false here does not mean that nobody is spam;
    // IsAnyRecipientSpam answers that question.
    EXPECT_FALSE(IsMessageSpam(conn));
    EXPECT_TRUE(IsAnyRecipientSpam(conn));
    SetRecipientIsSpam(conn, 0, false);
    SetRecipientIsSpam(conn, 1, false);
    EXPECT_FALSE(IsAnyRecipientSpam(conn));
    // The read found all three equal: uniform again, message-wide false.
    EXPECT_FALSE(conn.IsSpamDiverged);
    EXPECT_FALSE(conn.MsgIsSpam);

    // The uniform mechanism leaves other members alone.
    SetMessageAttr(conn, saLocality, 3);
    // saLocality has no message-wide value, so the write above has no effect and the read gives 0
    // rather than 3.
    EXPECT_EQ(GetMessageAttr(conn, saLocality), 0);
    // False here means "not a uniform member", not "diverged": nothing was ever written to
    // saFolder.
    EXPECT_FALSE(IsAttrUniform(conn, saFolder));
}

TEST(RecipientAttributes, ReasonBitsAreOredIntoTheMessageOrEachRecipient) {
    TSMTPConnection conn = WithRecipients(2);
    AddMessageReason(conn, srAntiSpam);
    AddMessageReason(conn, srBayes);
    EXPECT_EQ(GetMessageReason(conn), srAntiSpam | srBayes);
    EXPECT_TRUE(conn.Attributes.empty());
    // The first bit for a single recipient copies srAntiSpam | srBayes to both elements and then
    // adds srHash to recipient 1 alone.
    AddRecipientReason(conn, 1, srHash);
    EXPECT_TRUE(conn.ReasonDiverged);
    AddMessageBypass(conn, 0x0080);
    // Reason is diverged by now, so the bit is ORed into each recipient's own value; recipient 1
    // keeps its srHash.
    AddMessageReason(conn, srDedupe);
    EXPECT_EQ(GetRecipientReason(conn, 0), srAntiSpam | srBayes | srDedupe);
    EXPECT_EQ(GetRecipientReason(conn, 1), srAntiSpam | srBayes | srDedupe | srHash);
    // The two recipients differ by srHash, so the message-wide read gives 0 and not the bits they
    // share.
    EXPECT_EQ(GetMessageReason(conn), 0);
    // Each member has its own flag: Bypass is still uniform although Reason has diverged.
    EXPECT_EQ(GetMessageBypass(conn), 0x0080);
    // The generic OR works on the element, whatever the uniform value says.
    TSMTPConnection plain = WithRecipients(1);
    SetMessageReason(plain, srRules);
    AddRecipientReasonBits(plain, 0, srSender);
    EXPECT_EQ(plain.Attributes.at(0).Reason, srSender);
    // Reason is still uniform in this connection, so the recipient read returns srRules and passes
    // over the srSender bit stored in the element.
    EXPECT_EQ(GetRecipientReason(plain, 0), srRules);
    EXPECT_EQ(ReasonBitName(srQuellwave), "Quellwave");
    // Two bits at once match no single name, which gives an empty string.
    EXPECT_EQ(ReasonBitName(srBayes | srBody), "");
}

TEST(RecipientAttributes, GenericAccessGrowsOnlyForValues) {
    TSMTPConnection conn = WithRecipients(1);
    SetRecipientAttr(conn, 5, saFolder, std::string_view());
    SetRecipientAttr(conn, 5, saFlags, 0);
    EXPECT_TRUE(conn.Attributes.empty());
    SetRecipientAttr(conn, 5, saFolder, "Archive");
    // Writing index 5 makes elements 0 to 5. The assertion stops the test on a mismatch, because
    // the lines below index Attributes directly.
    ASSERT_EQ(conn.Attributes.size(), 6u);
    std::string folder;
    EXPECT_TRUE(GetRecipientAttr(conn, 5, saFolder, folder));
    EXPECT_EQ(folder, "Archive");
    EXPECT_FALSE(GetRecipientAttr(conn, 6, saFolder, folder));
    // A failed read empties the output, so the "Archive" left by the previous call must be gone.
    EXPECT_EQ(folder, "");
    // Starts at a non-zero value so that the 0 below proves the failed read reset it.
    std::int32_t n = 7;
    EXPECT_FALSE(GetRecipientAttr(conn, -1, saFlags, n));
    EXPECT_EQ(n, 0);

    // A value of the wrong kind for the member changes nothing; texts are
    // cut at 255; indexes no recipient can have are ignored.
    SetRecipientAttr(conn, 0, saFolder, 4);
    SetRecipientAttr(conn, 0, saAction, "x");
    EXPECT_EQ(conn.Attributes[0].Folder, "");
    EXPECT_EQ(conn.Attributes[0].Action, 0);
    SetRecipientAttr(conn, 0, saHeader, std::string(300, 'h'));
    EXPECT_EQ(conn.Attributes[0].Header.size(), 255u);
    // 65,535 is the highest index that can grow the list; this is the first one past it and is
    // ignored like the negative index below.
    SetRecipientAttr(conn, 65536, saFlags, 1);
    SetRecipientAttr(conn, -3, saFlags, 1);
    EXPECT_EQ(conn.Attributes.size(), 6u);
    // saFlags keeps all 32 bits, so a negative value comes back unchanged, unlike in the word
    // members, which keep the low 16.
    SetRecipientAttr(conn, 1, saFlags, -5);
    GetRecipientAttr(conn, 1, saFlags, n);
    EXPECT_EQ(n, -5);
    ClearRecipientAttr(conn, 1, saFlags);
    ClearRecipientAttr(conn, 5, saFolder);
    // Clearing an element that does not exist does nothing.
    ClearRecipientAttr(conn, 40, saFolder);
    EXPECT_EQ(conn.Attributes[1].Flags, 0);
    EXPECT_EQ(conn.Attributes[5].Folder, "");
}

TEST(RecipientAttributes, CommonMatchingRule) {
    struct Case {
        std::vector<const char*> rules;
        const char* common;
    };
    const Case cases[] = {
        {{"A", "A", "B"}, ""}, {{"A", "A"}, "A"}, {{"A"}, "A"}, {{}, ""}, {{"", "A"}, ""},
    };
    for (const Case& c : cases) {
        TSMTPConnection conn = WithRecipients(static_cast<std::uint16_t>(c.rules.size()));
        for (std::size_t i = 0; i < c.rules.size(); ++i)
            SetRecipientAttr(conn, static_cast<std::int32_t>(i), saMatchingRule, c.rules[i]);
        // The preset text shows that the output is overwritten even when there are no recipients
        // to take a rule from.
        std::string rule = "stale";
        GetCommonMatchingRule(conn, rule);
        EXPECT_EQ(rule, c.common);
    }
    TSMTPConnection conn = WithRecipients(3);
    SetAllMatchingRule(conn, "Rule 7");
    std::string rule;
    GetCommonMatchingRule(conn, rule);
    EXPECT_EQ(rule, "Rule 7");
    GetRecipientMatchingRule(conn, 2, rule);
    EXPECT_EQ(rule, "Rule 7");
}

// The members a verdict helper leaves on a recipient.
struct Verdict {
    // The field order matters: the tables fill this struct by position as action, trash, spam,
    // whitelisted, reason, bypass.
    TSMTPAction action;
    bool trash, spam, whitelisted;
    std::uint16_t reason, bypass;
};

// Uses recipient reads, which take the connection as const, so taking a verdict cannot make a
// diverged member uniform between two checks.
Verdict VerdictOf(TSMTPConnection& conn, std::int32_t i) {
    return {GetRecipientAction(conn, i), IsRecipientTrash(conn, i),
            IsRecipientSpam(conn, i),    IsRecipientWhitelisted(conn, i),
            GetRecipientReason(conn, i), GetRecipientBypass(conn, i)};
}

void ExpectVerdict(TSMTPConnection& conn, std::int32_t i, const Verdict& v) {
    const Verdict got = VerdictOf(conn, i);
    EXPECT_EQ(got.action, v.action) << "recipient " << i;
    EXPECT_EQ(got.trash, v.trash) << "recipient " << i;
    EXPECT_EQ(got.spam, v.spam) << "recipient " << i;
    EXPECT_EQ(got.whitelisted, v.whitelisted) << "recipient " << i;
    EXPECT_EQ(got.reason, v.reason) << "recipient " << i;
    EXPECT_EQ(got.bypass, v.bypass) << "recipient " << i;
}

// Makes the current anti-spam settings those of a spam.dat that holds
// only SpamBDelete.
void UseSpamBDelete(bool on) {
    // The function returns void because ASSERT_TRUE needs that to leave it on failure.
    testing::TempDir dir;
    const std::string file = dir.File("spam.dat");
    testing::WriteRaw(file, on ? "SpamBDelete=1\n" : "SpamBDelete=0\n");
    ASSERT_TRUE(LoadSaveSpamConfig(file, false));
}

TEST(RecipientAttributes, VerdictHelpers) {
    using Mark = void (*)(TSMTPConnection&, std::int32_t, std::uint16_t, std::uint16_t);
    using MarkAll = void (*)(TSMTPConnection&, std::uint16_t, std::uint16_t);
    struct Case {
        const char* name;
        Mark recipient;
        // Null for a helper that has no message-wide form; the loop then skips the second half of
        // the case.
        MarkAll message;
        bool spamBDelete;
        Verdict expected;
    };
    // The expected values depend on the start state, trashed and white-listed. Whitelisted stays
    // true wherever a helper leaves it alone and is false for the two "by settings" rows, which
    // clear it. The action reset keeps Trash as well, and yields sacNone because IsSpam is not
    // set.
    const Case cases[] = {
        {"deleted",
         MarkRecipientDeleted,
         MarkMessageDeleted,
         false,
         {sacDelete, true, false, true, 0x0100, 0x0004}},
        {"rejected",
         MarkRecipientRejected,
         MarkMessageRejected,
         false,
         {sacReject, true, false, true, 0x0100, 0x0004}},
        {"quarantined",
         MarkRecipientQuarantined,
         MarkMessageQuarantined,
         false,
         {sacQuarantine, false, false, true, 0x0100, 0x0004}},
        {"spam",
         MarkRecipientSpam,
         MarkMessageSpam,
         false,
         {sacSpam, false, true, true, 0x0100, 0x0004}},
        {"spam by settings, marked",
         MarkRecipientSpamBySettings,
         MarkMessageSpamBySettings,
         false,
         {sacSpam, false, true, false, 0x0100, 0x0004}},
        {"spam by settings, deleted",
         MarkRecipientSpamBySettings,
         MarkMessageSpamBySettings,
         true,
         {sacDelete, true, true, false, 0x0100, 0x0004}},
        {"action reset",
         ResetRecipientAction,
         nullptr,
         false,
         {sacNone, true, false, true, 0x0100, 0x0004}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the marks: the "by settings" helpers look at SpamBDelete when they are
        // called.
        UseSpamBDelete(c.spamBDelete);
        // Recipient 1 of three that start trashed and white-listed.
        TSMTPConnection conn = WithRecipients(3);
        SetMessageTrash(conn, true);
        SetMessageWhitelisted(conn, true);
        c.recipient(conn, 1, 0x0100, 0x0004);
        ExpectVerdict(conn, 1, c.expected);
        // The neighbour keeps the former message-wide values, Trash and Whitelisted true and the
        // rest 0, although marking recipient 1 made those members diverge.
        ExpectVerdict(conn, 0, {sacNone, true, false, true, 0, 0});
        if (!c.message) continue;
        TSMTPConnection all = WithRecipients(3);
        SetMessageTrash(all, true);
        SetMessageWhitelisted(all, true);
        c.message(all, 0x0100, 0x0004);
        for (std::int32_t i = 0; i < 3; ++i) ExpectVerdict(all, i, c.expected);
        // The message forms write message-wide values alone, so three recipients get the verdict
        // without a single element.
        EXPECT_TRUE(all.Attributes.empty());
    }
    // The loop replaced the current anti-spam settings, which outlive each case, so they are put
    // back before anything else runs.
    ResetSpamSettings();

    // Clean, with and without white-listing.
    for (bool whitelist : {false, true}) {
        TSMTPConnection conn = WithRecipients(2);
        MarkMessageSpam(conn, 0, 0);
        MarkRecipientClean(conn, 0, 0x0200, 0x0080, whitelist);
        // Without whitelist the helper leaves Whitelisted untouched, and it was never set on this
        // new connection, so the expected value equals the flag in both rounds.
        ExpectVerdict(conn, 0, {sacNone, false, false, whitelist, 0x0200, 0x0080});
        ExpectVerdict(conn, 1, {sacSpam, false, true, false, 0, 0});
        MarkMessageClean(conn, 0, 0, whitelist);
        EXPECT_EQ(IsMessageWhitelisted(conn), whitelist);
        // Recipient 1's element still holds IsSpam 1 from the earlier copy. It no longer counts,
        // because the message-wide write made the member uniform with value 0.
        EXPECT_FALSE(IsAnyRecipientSpam(conn));
    }
    // A recipient reset to its spam mark.
    TSMTPConnection conn = WithRecipients(2);
    MarkRecipientSpam(conn, 1, 0, 0);
    SetRecipientAction(conn, 1, sacQuarantine);
    // The quarantine changed Action but not IsSpam, so the reset finds the spam mark and goes back
    // to sacSpam instead of sacNone.
    ResetRecipientAction(conn, 1, 0, 0);
    EXPECT_EQ(GetRecipientAction(conn, 1), sacSpam);
}

TEST(RecipientAttributes, CachedFactsAreComputedOnce) {
    testing::FakeDeliverySeams seams;
    TSMTPConnection conn = WithRecipients(2);
    seams.AntiSpamSupported = true;
    seams.QuarantineSupported = false;
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(IsRecipientASSupported(conn, 1));
        EXPECT_FALSE(IsRecipientQASupported(conn, 1));
    }
    EXPECT_EQ(seams.Calls("IsAntiSpamSupported"), 1);
    EXPECT_EQ(seams.Calls("IsQuarantineSupported"), 1);
    // The stored answers are 2 for true and 1 for false, which leaves 0 for "not asked yet"; a
    // false answer is therefore remembered too.
    EXPECT_EQ(conn.Attributes.at(1).ASSupport, 2);
    EXPECT_EQ(conn.Attributes.at(1).QASupport, 1);

    // An empty mailbox path is kept; an empty challenge address is not.
    std::string text;
    for (int round = 0; round < 2; ++round) {
        GetRecipientMailboxPath(conn, 0, text);
        GetRecipientChallengeAddress(conn, 0, text);
    }
    EXPECT_EQ(seams.Calls("GetAddressMailboxPath"), 1);
    // Both rounds asked again, because an empty challenge address is not stored, while the empty
    // mailbox path was asked for once.
    EXPECT_EQ(seams.Calls("GetChallengeRecipient"), 2);
    seams.ChallengeRecipient = "owner@example.com";
    seams.MailboxPath = "example.com/owner/";
    GetRecipientChallengeAddress(conn, 1, text);
    GetRecipientChallengeAddress(conn, 1, text);
    EXPECT_EQ(text, "owner@example.com");
    // One more call for two reads: the first stores the non-empty address for recipient 1 and the
    // second takes it from the element.
    EXPECT_EQ(seams.Calls("GetChallengeRecipient"), 3);
    GetRecipientMailboxPath(conn, 1, text);
    EXPECT_EQ(text, "example.com/owner/");
    // The seam would now return a path, but recipient 0 has MailboxPathSet from the earlier empty
    // answer and keeps it.
    GetRecipientMailboxPath(conn, 0, text);
    EXPECT_EQ(text, "");
}

TEST(RecipientAttributes, LocalityKeepsOnlyTheNotLocalAnswer) {
    testing::TestInstallation installation;
    installation.AddDomains({"example.com"});
    TSMTPConnection conn;
    LoadRecipientList(conn, "john@example.com;jane@example.org;");
    EXPECT_TRUE(IsRecipientLocal(conn, 0));
    // A true answer is not stored, so no element is made and the next call looks the address up
    // again.
    EXPECT_TRUE(conn.Attributes.empty());
    EXPECT_FALSE(IsRecipientLocal(conn, 1));
    ASSERT_EQ(conn.Attributes.size(), 2u);
    EXPECT_EQ(conn.Attributes[1].Locality, loNotLocal);
    // A locality another component stored answers without a lookup.
    SetRecipientAttr(conn, 1, saLocality, loLocalDomain);
    // example.org was not added to the store, so true can only come from the stored loLocalDomain
    // that replaced loNotLocal.
    EXPECT_TRUE(IsRecipientLocal(conn, 1));
}

}  // namespace
}  // namespace corvane
