/*
 * Checks the challenge quarantine in layers: first the plain rules for owners, folder names,
 * challenge words and sender keys, then the text and sending conditions of the challenge mail,
 * then whole messages parked, authorised and released against a real Senders table. The parking
 * tests mark recipients for quarantine, run ProcessQuarantine, read the folder name back from the
 * sender's row and turn it into a path to inspect the files. Delivery goes to hooks that record
 * what they were given, so nothing leaves the test. Settings, server paths, hooks and the routine
 * table are shared by the whole process, which is why the fixtures set them up anew and put them
 * back afterwards.
 */
#include "mail/antispam/Quarantine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "db/DBPool.h"
#include "mail/antispam/ChallengeCalls.h"
#include "mail/antispam/ChallengeMail.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "net/pipe/PipeUnit.h"
#include "platform/os/InterProcessLock.h"
#include "platform/text/StringUnit.h"
#include "store/AccountSave.h"
#include "store/DBRoutineTable.h"
#include "store/DomainUnit.h"
#include "store/SenderTables.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

// Each domain set up here leads to an owner by a different way: plain accounts, a forward target
// for unknown users, an administrator with an account, an administrator without one, and a backup
// domain. Changing one of them changes what the address table of the owner test proves.
class QuarantineRulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        testing::AddDomainWithConfig(installation_, "plain.test", testing::MakeDomainConfig());
        TDomainConfig forward = testing::MakeDomainConfig();
        forward.D_UnknownUsersType = uutForward;
        forward.D_UnknownForwardTo = " Catch@forward.test ; other@far.test";
        forward.D_AdminEmail = "boss@forward.test";
        testing::AddDomainWithConfig(installation_, "forward.test", forward);
        TDomainConfig admin = testing::MakeDomainConfig();
        admin.D_AdminEmail = "boss@admin.test;second@admin.test";
        testing::AddDomainWithConfig(installation_, "admin.test", admin);
        TDomainConfig noAdmin = testing::MakeDomainConfig();
        // The address is not saved as an account, so the search for an owner ends with ''.
        noAdmin.D_AdminEmail = "nobody@noadmin.test";
        testing::AddDomainWithConfig(installation_, "noadmin.test", noAdmin);
        testing::AddDomainWithConfig(installation_, "backup.test",
                                     testing::MakeDomainConfig(dtBackup));

        Save("plain.test", testing::MakeUser("John;jj", "john", "pw"));
        Save("forward.test", testing::MakeUser("catch", "catch", "pw"));
        TUserSetting off = testing::MakeUser("off", "off", "pw");
        // The same disabled account is saved in two domains. Only the forwarding one may hand its
        // data to the forward target; in plain.test the account stays its own owner.
        off.Variant.User.State = usDisabledReceive;
        Save("forward.test", off);
        Save("plain.test", off);
        Save("admin.test", testing::MakeUser("Boss", "boss", "pw"));
    }
    void TearDown() override { ResetSpamSettings(); }

    // Takes the account by value, so that one record can be saved into two domains without the
    // first save affecting the second. A failed ASSERT_TRUE leaves only this helper: the test is
    // marked as failed, but SetUp goes on.
    static void Save(const char* domain, TUserSetting account) {
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount(domain, account, no, "admin"));
    }

    testing::TestInstallation installation_;
};

TEST_F(QuarantineRulesTest, OwnerOfEachKindOfRecipient) {
    struct Case {
        const char* address;
        const char* owner;
    } const cases[] = {
        // An account owns its data under its first alias.
        {"jj@plain.test", "john@plain.test"},
        {"<John@Plain.test>", "john@plain.test"},
        // Disabled for receiving in a forwarding domain: the forward target.
        {"off@forward.test", "catch@forward.test"},
        // Disabled elsewhere: still the account itself.
        {"off@plain.test", "off@plain.test"},
        // No account: the forward target of the domain ...
        {"nobody@forward.test", "catch@forward.test"},
        // ... or the first administrator address, when it is an account.
        {"nobody@admin.test", "boss@admin.test"},
        {"nobody@noadmin.test", ""},
        // Backup domains own their mail themselves.
        {"Someone@backup.test", "someone@backup.test"},
        // A domain without settings has no owner.
        {"x@elsewhere.example", ""},
    };
    // The address is added to the message and the check is an EXPECT, so one run reports every row
    // that fails.
    for (const Case& c : cases)
        EXPECT_EQ(GetChallengeRecipient(c.address, nullptr, true), c.owner) << c.address;
    // Without a lookup the address counts as one without an account.
    EXPECT_EQ(GetChallengeRecipient("jj@plain.test", nullptr, false), "");
}

TEST_F(QuarantineRulesTest, MailboxPathOnlyForUserAccounts) {
    EXPECT_FALSE(GetAddressMailboxPath("john@plain.test", nullptr, true).empty());
    EXPECT_EQ(GetAddressMailboxPath("john@plain.test", nullptr, false), "");
    EXPECT_EQ(GetAddressMailboxPath("nobody@plain.test", nullptr, true), "");
    // The list account is passed in directly and not saved, so the empty path comes from its kind
    // and not from a lookup that found nothing.
    const TUserSetting list = testing::MakeAccount(aaMailingList, "list");
    EXPECT_EQ(GetAddressMailboxPath("list@plain.test", &list, true), "");
}

TEST_F(QuarantineRulesTest, FolderPathsStayInsideTheirRoot) {
    const std::string spam = SpamFolderPath();
    // A length of exactly 32 characters selects the older place. The string must outlive the table
    // below, which keeps a pointer to its characters.
    const std::string old(32, 'a');
    // Traced for "../x/..y": without '/' it is "..x..y", and with each ".." reduced it is ".x.y".
    // The name ".." cleans to ".", which would mean the quarantine root itself, so it has to give
    // no path at all, just like "/" and the empty name.
    struct Case {
        const char* folder;
        const char* owner;
        std::string expected;
    } const cases[] = {
        // Older folders lie under the anti-spam folder.
        {old.c_str(), "john@plain.test", spam + "challenge/" + old + "/"},
        // '/' and ".." are cleaned away: one component, never "..".
        {"../x/..y", "nobody@forward.test",
         MailServer().C_System_Storage_Dir_MailPath.str() + "forward.test/~spam/~quarantine/.x.y/"},
        {"..", "john@plain.test", ""},
        {"/", "john@plain.test", ""},
        {"", "john@plain.test", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetChallengeFolderPath(c.folder, c.owner, false), c.expected) << c.folder;

    // With 22 characters the name belongs in the owner's mailbox folder. Only the end of the path
    // is checked here; cutting the name off later leaves the root ending in "~quarantine/", which
    // the forced lookup must return for an empty folder name.
    const std::string mine =
        GetChallengeFolderPath("2026010112000000011234", "john@plain.test", false);
    EXPECT_NE(mine.find("/~spam/~quarantine/2026010112000000011234/"), std::string::npos) << mine;
    // An owner without an account: the domain's folder in the mail path.
    const std::string domainOwned = GetChallengeFolderPath("f1", "nobody@backup.test", false);
    EXPECT_EQ(domainOwned, MailServer().C_System_Storage_Dir_MailPath.str() +
                               "backup.test/~spam/~quarantine/f1/");
    // The owner's quarantine root with a forced lookup.
    EXPECT_EQ(GetChallengeFolderPathLookup("", "john@plain.test"),
              mine.substr(0, mine.find("2026010112000000011234")));
}

TEST(ChallengeFolderNames, CleaningLeavesOneComponent) {
    // The reduction has to be repeated: "../..a" becomes "....a", then "..a" after one pass, and
    // only the next pass gives ".a". The last row expects backslashes to be dropped as well, so
    // that "a\..\b" ends as "a.b".
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"../..a", ".a"}, {"a/b", "ab"},      {"....", "."},
        {"x..y", "x.y"},  {"ok123", "ok123"}, {"a\\..\\b", "a.b"},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanChallengeFolderName(c.in), c.out) << c.in;
    // The length is given explicitly because a string built from the bare literal would end at the
    // NUL and the test would see just "a".
    EXPECT_EQ(CleanChallengeFolderName(std::string("a\0b", 3)), "ab");

    const std::string name = MakeChallengeFolderName();
    // The length matters beyond looks: a name of 32 characters would be looked for in the older
    // place. Digits alone also pass the cleaning unchanged, so the name stored in the row and the
    // name on disk stay equal.
    EXPECT_EQ(name.size(), 22u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
}

TEST(ChallengeWords, EightCharactersWithTwoDigitsShownInTwoHalves) {
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i) {
        const std::string word = MakeChallengeWord();
        // Must stop the test on a wrong length, since the next line indexes the fifth character.
        ASSERT_EQ(word.size(), 9u) << word;
        EXPECT_EQ(word[4], ' ') << word;
        int digits = 0;
        for (std::size_t k = 0; k < word.size(); ++k) {
            // The blank between the halves is in neither alphabet and would fail the letter check.
            if (k == 4) continue;
            const char c = word[k];
            if (c >= '0' && c <= '9') {
                EXPECT_NE(std::string_view("23456789").find(c), std::string_view::npos) << word;
                ++digits;
            } else {
                EXPECT_NE(std::string_view("ABCDEFGHJKLMNPQRSTUVWXYZ").find(c),
                          std::string_view::npos)
                    << word;
            }
        }
        // Exactly two digits means that the two replaced positions have to differ; picking the
        // same position twice would leave one digit.
        EXPECT_EQ(digits, 2) << word;
        seen.insert(word);
    }
    // Words are random, so a repeat is allowed in principle: up to 9 of the 300 may be duplicates.
    // With 28 digit positions, 24^6 letters and 8^2 digits there are about 3.4e11 words, so a
    // failure here points to a poor random source, not to bad luck.
    EXPECT_GT(seen.size(), 290u);
}

TEST(ChallengeWords, TypedWordsMatchWithoutCaseBlanksOrDashes) {
    // Both sides are reduced before they are compared: "ab3d-ef7h" and "AB3D EF7H" both become
    // AB3DEF7H. The test for emptiness has to come after that reduction, because " - " and " " are
    // not empty as typed but both reduce to nothing and must not match.
    struct Case {
        const char* typed;
        const char* stored;
        bool match;
    } const cases[] = {
        {"AB3D EF7H", "AB3D EF7H", true},
        {"ab3d-ef7h", "AB3D EF7H", true},
        {"ab3def7h", "AB3D EF7H", true},
        {" a b 3 d e f 7 h ", "AB3D EF7H", true},
        {"ab3d ef7x", "AB3D EF7H", false},
        {"ab3d ef7", "AB3D EF7H", false},
        {"", "AB3D EF7H", false},
        // A folder without a word is never opened by an empty answer.
        {"", "", false},
        {" - ", " ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChallengeWordMatches(c.typed, c.stored), c.match) << c.typed;
}

class SenderKeyTest : public ::testing::Test {
  protected:
    // Header lines bring their own line ends; the added one makes the blank line that ends the
    // header. Each call overwrites the same file, so just one message exists at a time and a
    // connection made earlier would read the newer content.
    std::string File(const std::string& header) {
        const std::string name = dir_.File("m.eml");
        testing::WriteRaw(name, header + "\r\nbody\r\n");
        return name;
    }
    testing::TempDir dir_;
};

TEST_F(SenderKeyTest, FromFieldElseEnvelopeElseClientAddress) {
    struct Case {
        std::string header;
        const char* mailFrom;
        const char* key;
    } const cases[] = {
        {"From: =?utf-8?q?J=C3=B6rg?= <Joerg@Example.ORG>\r\n", "<other@x.test>",
         "joerg@example.org"},
        {"From: plain@example.org (comment)\r\n", "<>", "plain@example.org"},
        {"Subject: no sender\r\n", "<Env@Example.org>", "env@example.org"},
        {"Subject: nothing\r\n", "<>", "blank:192.0.2.7"},
    };
    for (const Case& c : cases) {
        // A fresh connection per row is needed because the key is kept in the connection once it
        // has been computed.
        TSMTPConnection conn;
        conn.FileName = File(c.header);
        conn.MailFrom = c.mailFrom;
        conn.ClientIP = "192.0.2.7";
        EXPECT_EQ(GetMessageSenderKey(conn), c.key) << c.header;
        // Kept for the rest of the message's way.
        conn.MailFrom = "<changed@x.test>";
        EXPECT_EQ(GetMessageSenderKey(conn), c.key);
    }
}

TEST_F(SenderKeyTest, AutomaticMessagesGetNoChallenge) {
    // Besides the two header fields, an empty envelope sender alone makes a message automatic.
    // "Auto-Submitted: No" must count as not automatic although the value is written with a
    // capital letter.
    struct Case {
        std::string header;
        const char* mailFrom;
        bool automatic;
    } const cases[] = {
        {"Subject: hi\r\n", "<a@b.test>", false},
        {"Subject: hi\r\n", "<>", true},
        {"Auto-Submitted: auto-replied\r\n", "<a@b.test>", true},
        {"Auto-Submitted: No\r\n", "<a@b.test>", false},
        {"Precedence: bulk\r\n", "<a@b.test>", true},
    };
    for (const Case& c : cases) {
        TSMTPConnection conn;
        conn.FileName = File(c.header);
        conn.MailFrom = c.mailFrom;
        EXPECT_EQ(IsAutomaticMessage(conn), c.automatic) << c.header << c.mailFrom;
    }
}

class ChallengeMailTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        // The built-in text holds variables such as %%from%%, and this hook supplies their
        // expansion. It is process-wide and therefore reset in TearDown.
        ExpandMessageVariablesHook().Set(&ExpandMessageVariables);
        savedPaths_ = GetServerPaths();
        TServerPaths paths = savedPaths_;
        // The trailing '/' is part of the value, since names such as "challenge.txt" are appended
        // to the folder path directly. The directory is created right after, before a test writes
        // into it.
        paths.SpamFolder = installation_.Root() + "spam/";
        SetServerPaths(paths);
        std::filesystem::create_directories(paths.SpamFolder);
        message_ = installation_.Root() + "parked.eml";
        testing::WriteRaw(message_,
                          "From: Ann <ann@example.org>\r\nTo: john@plain.test\r\n"
                          "Subject: Lunch\r\n\r\nhello\r\n");
    }
    void TearDown() override {
        ExpandMessageVariablesHook().Reset();
        SetServerPaths(savedPaths_);
        ResetSpamSettings();
    }
    // Settings take the way through their text form and are read back from disk, so a value that
    // is lost in writing or reading shows up in the tests as well.
    void UseSettings(const TSpamSettings& s) {
        testing::WriteRaw(SpamSettingsFileName(), SpamSettingsText(s));
        ASSERT_TRUE(LoadSaveSpamConfig(SpamSettingsFileName(), false));
    }
    TSMTPConnection Parked() {
        TSMTPConnection conn;
        conn.FileName = message_;
        conn.MailFrom = "<ann@example.org>";
        conn.Recipients = "john@plain.test;";
        conn.RecipientCount = 1;
        return conn;
    }
    // The message unstuffed and parsed by python3's email package: its
    // From, To, Subject, content type, Auto-Submitted and body, one a line.
    std::string Parse(const std::string& text) {
        const std::string file = installation_.Root() + "challenge.eml";
        testing::WriteRaw(file, text);
        // The first empty line ends the header; from then on one leading '.' is taken off each
        // line, which turns "..hidden" back into ".hidden" before the message is parsed. CRLF
        // becomes LF in the printed body, so expected texts use plain "\n". A message without an
        // empty line raises an exception and shows as a nonzero exit code.
        const std::string script = R"(
import email, email.policy, sys
raw = open(sys.argv[1], 'rb').read()
lines = raw.split(b'\r\n')
sep = lines.index(b'')
body = [l[1:] if l.startswith(b'.') else l for l in lines[sep + 1:]]
msg = email.message_from_bytes(b'\r\n'.join(lines[:sep + 1] + body), policy=email.policy.default)
print(msg['From']); print(msg['To']); print(msg['Subject'])
print(msg.get_content_type(), msg.get_content_charset()); print(msg['Auto-Submitted'])
sys.stdout.write(msg.get_content().replace('\r\n', '\n'))
)";
        // Starts with a failing value, so a run that does not report an exit code cannot pass.
        int rc = -1;
        const std::string out = testing::RunPython(script, {file}, &rc);
        EXPECT_EQ(rc, 0) << out;
        return out;
    }

    testing::TestInstallation installation_;
    TServerPaths savedPaths_;
    std::string message_;
};

TEST_F(ChallengeMailTest, BuiltInTextCarriesTheURLAndTheMessageFacts) {
    TSpamSettings s;
    // The blanks around the URL must go, and since it lacks a final '/' one is put before
    // "?folder=". The next test uses a URL that already ends in '/' and expects no second one.
    s.SpamChallengeURL = " https://mail.example/challenge ";
    s.SpamChallengeMailFrom = "Challenge Response <cr@plain.test>";
    UseSettings(s);
    TSMTPConnection conn = Parked();
    const std::string text = BuildChallengeMessage(conn, "ann@example.org", "20260101");
    const std::string url = "https://mail.example/challenge/?folder=20260101";
    const std::string out = Parse(text);
    // Everything before the body's first words is compared as a whole, so an extra or changed
    // header value among the printed ones fails too. The value auto-replied marks the challenge
    // itself as automatic, which keeps two such systems from challenging each other.
    EXPECT_EQ(out.substr(0, out.find("Your message")),
              "Challenge Response <cr@plain.test>\nann@example.org\n"
              "[Challenge Response] Confirm your email by visiting " +
                  url + "\ntext/plain utf-8\nauto-replied\n");
    EXPECT_NE(out.find("Subject: Lunch\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n\n" + url + "\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DO NOT REPLY TO THIS MESSAGE. NO ONE WILL RECEIVE IT.\n"),
              std::string::npos)
        << out;
    const std::string body = DefaultChallengeBody();
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The variables are still unexpanded here because this is the template and not a finished
    // mail.
    EXPECT_EQ(body.rfind("Your message\r\n\r\nFrom: %%from%%\r\n", 0), 0u);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 21);
}

TEST_F(ChallengeMailTest, ChallengeFileGivesSubjectAndStuffedBody) {
    TSpamSettings s;
    s.SpamChallengeURL = "http://h.test/c/";
    UseSettings(s);
    // The first line gives the subject and the text after the blank line the body; %s becomes the
    // folder's URL in both. The lines "." and ".hidden" are there because an undoubled '.' on a
    // line of its own would end the message in SMTP. This body is expected as text/html, while the
    // built-in text is text/plain.
    testing::WriteRaw(SpamFolderPath() + "challenge.txt",
                      "Please confirm (%s)\r\n\r\n<p>Go to %s</p>\r\n.\r\n.hidden\r\n\r\n");
    TSMTPConnection conn = Parked();
    const std::string text = BuildChallengeMessage(conn, "ann@example.org", "f9");
    // The body is in the stored form: lines that begin with '.' doubled.
    EXPECT_NE(text.find("\r\n..\r\n..hidden\r\n"), std::string::npos) << text;
    const std::string out = Parse(text);
    EXPECT_NE(out.find("Please confirm (http://h.test/c/?folder=f9)\ntext/html utf-8\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<p>Go to http://h.test/c/?folder=f9</p>\n.\n.hidden\n"), std::string::npos)
        << out;
}

TEST_F(ChallengeMailTest, NoMailWhenManualOrToTheNullSender) {
    int delivered = 0;
    // Counts the deliveries and reports success, so the return value of SendChallengeMessage and
    // the counter can be checked against each other.
    DeliverMessageFileHook().Set(
        [&](TSMTPConnection&, std::string_view, bool, bool, bool) { return ++delivered > 0; });
    TSpamSettings s;
    s.SpamChallengeManual = true;
    UseSettings(s);
    TSMTPConnection conn = Parked();
    EXPECT_FALSE(SendChallengeMessage(conn, "ann@example.org", "f"));
    s.SpamChallengeManual = false;
    UseSettings(s);
    EXPECT_FALSE(SendChallengeMessage(conn, "<>", "f"));
    // Now the recipient of the challenge is a real address but the parked message has an empty
    // envelope sender. That alone must prevent the mail, otherwise bounces would be answered.
    conn.MailFrom = "<>";
    EXPECT_FALSE(SendChallengeMessage(conn, "ann@example.org", "f"));
    EXPECT_EQ(delivered, 0);
    conn.MailFrom = "<ann@example.org>";
    // The counter-check: with every obstacle removed the same message is sent, so the refusals
    // above came from the conditions and not from the set-up.
    EXPECT_TRUE(SendChallengeMessage(conn, "ann@example.org", "f"));
    EXPECT_EQ(delivered, 1);
    // The hook refers to the local counter and TearDown does not reset it, so it has to be removed
    // before this function returns.
    DeliverMessageFileHook().Reset();
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Parking against the real Senders table (SQLite in the installation), with
// the sender lists, local delivery and the challenge mail's delivery
// standing in through their seams.
class QuarantineParkingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ApplySettingsDefaults(false);
        ResetSpamSettings();
        testing::AddDomainWithConfig(installation_, "plain.test", testing::MakeDomainConfig());
        for (const char* name : {"john;jj", "jane", "mary"}) {
            std::string mailbox(name);
            // The mailbox is named after the first alias: "john;jj" gives "john". Without a ';'
            // the search gives npos and the whole name is kept.
            mailbox = mailbox.substr(0, mailbox.find(';'));
            TUserSetting user = testing::MakeUser(name, mailbox, "pw");
            std::int32_t no = -1;
            ASSERT_TRUE(SaveAccount("plain.test", user, no, "admin"));
        }
        savedPaths_ = GetServerPaths();
        TServerPaths paths = savedPaths_;
        paths.SpamFolder = installation_.Root() + "spam/";
        SetServerPaths(paths);
        std::filesystem::create_directories(paths.SpamFolder);
        DBCloseAllConnections();
        // The routine table has to be installed before the database is loaded and before
        // DBRoutines() is used for the tables below.
        InstallDBRoutineTable();
        ASSERT_TRUE(EnsureDatabaseLoaded(false));
        DBSetInstallFolder(installation_.Root());
        connection_ = SenderDatabaseConnection();
        // Dropping first gives an empty table even when an earlier run left rows behind; the
        // result is not checked because there may be nothing to drop.
        DBRoutines().DBDropSenderTables(connection_);
        ASSERT_TRUE(DBRoutines().DBCreateSenderTables(connection_));

        GetChallengeRecipientHook().Set(&GetChallengeRecipient);
        // Stands in for sending the challenge mail. It keeps the recipient text and returns true,
        // so the size of the vector is the number of challenge mails.
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection&, std::string_view to, bool, bool, bool) {
                challenges_.emplace_back(to);
                return true;
            });
        DeliverLocalHook().Set(
            [this](TSMTPConnection& c, bool, bool, std::string_view, bool, bool) {
                delivered_.push_back(c.Recipients + (IsMessageSpam(c) ? " spam" : ""));
                return true;
            });
        message_ = installation_.Root() + "in.eml";
        testing::WriteRaw(message_, "From: Ann <ann@example.org>\r\nSubject: Hello\r\n\r\nhi\r\n");
        UseSettings([](TSpamSettings& s) { s.SpamChallengeManual = false; });
    }
    // The order counts: the tables are dropped while the routine table is still installed, then
    // the connections are closed, and only then is the table removed. The sender connection hook
    // is set by a single test but reset here, so that it goes even if that test stops early.
    void TearDown() override {
        GetChallengeRecipientHook().Reset();
        DeliverMessageFileHook().Reset();
        DeliverLocalHook().Reset();
        SenderConnectionHook().Reset();
        DBRoutines().DBDropSenderTables(connection_);
        DBCloseAllConnections();
        DBSetInstallFolder("");
        RemoveDBRoutineTable();
        SetServerPaths(savedPaths_);
        ResetSpamSettings();
    }
    template <typename F>
    void UseSettings(F&& change) {
        // Starts from a fresh record, so changes of an earlier call do not add up. Challenge mails
        // are switched on before the caller's change runs, which can still switch them off.
        TSpamSettings s;
        s.SpamChallengeManual = false;
        change(s);
        testing::WriteRaw(SpamSettingsFileName(), SpamSettingsText(s));
        ASSERT_TRUE(LoadSaveSpamConfig(SpamSettingsFileName(), false));
    }
    TSMTPConnection Message(const std::string& recipients) {
        TSMTPConnection conn;
        conn.FileName = message_;
        conn.MailFrom = "<ann@example.org>";
        conn.ClientIP = "192.0.2.9";
        LoadRecipientList(conn, recipients);
        // Puts the recipients into the state the spam pipeline would leave them in.
        // ProcessQuarantine looks only at recipients with this action, so without the loop it
        // would do nothing.
        for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
            SetRecipientAction(conn, i, sacQuarantine);
        return conn;
    }
    // The pending row of ann@example.org for Owner: its status and folder.
    std::string Row(const std::string& owner, std::string* folder = nullptr) {
        // Gives the status whatever it is, or "none" when the search does not report a row. In
        // that case the caller's folder is left unchanged, so callers check the status before they
        // use it.
        std::string authorized;
        std::string found;
        if (DBRoutines().DBFindSender(connection_, "ann@example.org", owner, 1, authorized, found,
                                      nullptr) != 1)
            return "none";
        if (folder) *folder = found;
        return authorized;
    }
    // Leaves out challenge.dat, so asking for ".dat" gives the side files alone. A missing folder
    // yields an empty list instead of an exception. The names are sorted because directory order
    // is unspecified and GetFirstQuarantinedFile means the first by name.
    static std::vector<std::string> Files(const std::string& path, const std::string& ext) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path, ec))
            if (e.path().extension() == ext && e.path().filename() != "challenge.dat")
                names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TestInstallation installation_;
    TServerPaths savedPaths_;
    std::string connection_;
    std::string message_;
    std::vector<std::string> challenges_;
    std::vector<std::string> delivered_;
};

TEST_F(QuarantineParkingTest, SharedCopyForAllRecipientsUnderTheFirstOwner) {
    // With this set to 0 the recipients share one copy, filed under the owner of the first one.
    // There is therefore just one row, for john, although jane and mary are owners too.
    UseSettings([](TSpamSettings& s) { s.SpamChallengeSeparateUsers = 0; });
    TSMTPConnection conn = Message("john@plain.test;jane@plain.test;mary@plain.test");
    ProcessQuarantine(conn);
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(IsRecipientTrash(conn, i)) << i;
    std::string folder;
    ASSERT_EQ(Row("john@plain.test", &folder), "2");
    const std::string path = GetChallengeFolderPath(folder, "john@plain.test", false);
    const std::vector<std::string> sides = Files(path, ".dat");
    // Stops here on a wrong count, because the next check uses the first element.
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_EQ(testing::ReadRaw(sides[0]),
              "ann@example.org\r\n<john@plain.test>;<jane@plain.test>;<mary@plain.test>;\r\n3\r\n");
    ASSERT_EQ(Files(path, ".tmp").size(), 1u);
    // The parked copy must equal the source byte for byte, since it is what gets delivered later.
    EXPECT_EQ(testing::ReadRaw(Files(path, ".tmp")[0]), testing::ReadRaw(message_));
    TChallengeRecord record;
    ASSERT_TRUE(ReadChallengeRecord(path, record));
    EXPECT_EQ(record.Sender.str(), "ann@example.org");
    EXPECT_EQ(record.Owner.str(), "john@plain.test");
    EXPECT_EQ(record.IP.str(), "192.0.2.9");
    // One mail for three recipients, addressed to the envelope sender.
    EXPECT_EQ(challenges_, std::vector<std::string>{"<ann@example.org>;"});
    EXPECT_EQ(GetFirstQuarantinedFile(folder), Files(path, ".tmp")[0]);
}

TEST_F(QuarantineParkingTest, DuplicateOwnersAreDeletedWithDedupe) {
    MailServer().C_Mail_SMTP_Other_Dedupe = 1;
    TSMTPConnection conn = Message("john@plain.test;jj@plain.test");
    ProcessQuarantine(conn);
    // The server record is shared by the process, so the switch goes back before the first check.
    MailServer().C_Mail_SMTP_Other_Dedupe = 0;
    EXPECT_TRUE(IsRecipientTrash(conn, 0));
    // The first recipient keeps its action and is only marked trash, whereas the duplicate gets
    // sacDelete. That difference tells a parked recipient from a dropped one.
    EXPECT_EQ(GetRecipientAction(conn, 0), sacQuarantine);
    EXPECT_EQ(GetRecipientAction(conn, 1), sacDelete);
    // Only this bit is compared, as the reason may hold others too.
    EXPECT_EQ(GetRecipientReason(conn, 1) & srBlacklist, srBlacklist);
}

TEST_F(QuarantineParkingTest, ListAnswersDecideWithoutParking) {
    struct Case {
        const char* status;  // the owner's row for the sender
        bool authenticated;
        const char* from;
        TSMTPAction action;
        bool whitelisted;
        bool spam;
    } const cases[] = {
        {"1", false, "ann@example.org", sacNone, true, false},
        // A whitelisted local sender key counts only from a trusted client.
        {"1", false, "jane@plain.test", sacNone, false, false},
        {"1", true, "jane@plain.test", sacNone, true, false},
        // Blacklisted: spam, thrown away with SpamBDelete (on by default).
        {"0", false, "ann@example.org", sacDelete, false, true},
        {"3", false, "ann@example.org", sacDelete, false, true},
    };
    // Each round adds its row and deletes it again, so the next sender starts with an empty list.
    // In the second row the sender is a local account and the client has not authenticated: the
    // message is neither whitelisted nor parked and goes on with sacNone.
    for (const Case& c : cases) {
        TSenderRow row;
        row.Email = c.from;
        row.Owner = "john@plain.test";
        row.Authorized = c.status;
        ASSERT_TRUE(DBRoutines().DBAddSender(connection_, row));
        testing::WriteRaw(message_, std::string("From: ") + c.from + "\r\n\r\nhi\r\n");
        TSMTPConnection conn = Message("john@plain.test");
        conn.Authenticated = c.authenticated;
        ProcessQuarantine(conn);
        EXPECT_EQ(GetRecipientAction(conn, 0), c.action) << c.from << c.status;
        EXPECT_EQ(IsRecipientWhitelisted(conn, 0), c.whitelisted) << c.from << c.status;
        EXPECT_EQ(IsRecipientSpam(conn, 0), c.spam) << c.from;
        EXPECT_EQ(IsRecipientTrash(conn, 0), c.action == sacDelete) << c.from;
        ASSERT_TRUE(DBRoutines().DBDeleteSender(connection_, "john@plain.test", c.from));
    }
    // ann is the sender in three of the rows, so a pending row left behind for her would mean that
    // a listed sender was parked.
    EXPECT_EQ(Row("john@plain.test"), "none");
    EXPECT_TRUE(challenges_.empty());
}

TEST_F(QuarantineParkingTest, PendingSenderJoinsItsFolderWithOneMail) {
    TSMTPConnection first = Message("john@plain.test");
    ProcessQuarantine(first);
    std::string folder;
    ASSERT_EQ(Row("john@plain.test", &folder), "2");
    // The pending row found for the sender joins the second copy to its folder.
    TSMTPConnection second = Message("john@plain.test");
    ProcessQuarantine(second);
    EXPECT_TRUE(IsRecipientTrash(second, 0));
    const std::string path = GetChallengeFolderPath(folder, "john@plain.test", false);
    EXPECT_EQ(Files(path, ".tmp").size(), 2u);
    EXPECT_EQ(challenges_.size(), 1u) << "one challenge mail per folder";

    // Authorised meanwhile, after the lookup found the pending row: the
    // folder takes no more messages, and the copy goes to the spam folder
    // instead of being lost.
    ASSERT_TRUE(AuthorizeChallengeFolder(folder, false));
    EXPECT_EQ(Row("john@plain.test"), "1");
    EXPECT_EQ(delivered_, (std::vector<std::string>{"john@plain.test;", "john@plain.test;"}));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The row as a lookup made just before the authorisation saw it.
    ASSERT_TRUE(
        DBRoutines().DBAuthorizeSender(connection_, "ann@example.org", "john@plain.test", "2", 1));
    // The row says pending again but its folder is gone. Storing into an existing challenge must
    // then fail and not create the folder anew, as nobody could release a message from it; the
    // recipient ends as spam and is not marked trash.
    TSMTPConnection third = Message("john@plain.test");
    ProcessQuarantine(third);
    EXPECT_FALSE(IsRecipientTrash(third, 0));
    EXPECT_EQ(GetRecipientAction(third, 0), sacSpam);
}

TEST_F(QuarantineParkingTest, UnavailableTableKeepsTheMessage) {
    // Points the sender table at a directory that does not exist, so no row can be read or added.
    // Both recipients must then fall back to the spam folder, and no challenge may go out for a
    // folder that was not made.
    SenderConnectionHook().Set([] { return std::string("/nonexistent/dir/x.db;;;;7;3"); });
    TSMTPConnection conn = Message("john@plain.test;jane@plain.test");
    ProcessQuarantine(conn);
    for (std::int32_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(IsRecipientTrash(conn, i)) << i;
        EXPECT_EQ(GetRecipientAction(conn, i), sacSpam) << i;
    }
    EXPECT_TRUE(challenges_.empty());
}

TEST_F(QuarantineParkingTest, ReleaseAndSpamDeliveryRemoveTheRows) {
    struct Case {
        bool deleteOnly;
        bool moveToSpam;
        const char* delivered;
    } const cases[] = {
        {true, false, "john@plain.test;"},
        {false, true, "john@plain.test; spam"},
    };
    // Both ways remove the row, which lets the second round begin with a new challenge for the
    // same sender. They differ in the delivery: DeleteOnly releases the message normally,
    // MoveToSpam marks it as spam.
    for (const Case& c : cases) {
        delivered_.clear();
        TSMTPConnection conn = Message("john@plain.test");
        ProcessQuarantine(conn);
        std::string folder;
        ASSERT_EQ(Row("john@plain.test", &folder), "2");
        TChallengeRecord record;
        ASSERT_TRUE(
            ReadChallengeRecord(GetChallengeFolderPath(folder, "john@plain.test", false), record));
        // A wrong word must change nothing. The forced call that follows depends on this, since it
        // needs the row, the folder and its record still in place.
        EXPECT_FALSE(AuthorizeChallenge(folder, "WRONG WORD", false, c.deleteOnly, c.moveToSpam));
        EXPECT_TRUE(delivered_.empty());
        ASSERT_TRUE(AuthorizeChallenge(folder, "", true, c.deleteOnly, c.moveToSpam));
        EXPECT_EQ(Row("john@plain.test"), "none");
        EXPECT_EQ(delivered_, std::vector<std::string>{c.delivered});
    }
    // Names from outside never reach beyond the quarantine folders.
    for (const char* bad : {"..", "../..", "/", ""})
        EXPECT_FALSE(AuthorizeChallenge(bad, "", true, false, false)) << bad;
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(QuarantineParkingTest, AuthorisingWaitsForTheFolderLock) {
    TSMTPConnection conn = Message("john@plain.test");
    ProcessQuarantine(conn);
    std::string folder;
    ASSERT_EQ(Row("john@plain.test", &folder), "2");
    const std::string path = GetChallengeFolderPath(folder, "john@plain.test", false);
    // Written by the other thread and read only after join, so no further synchronisation is
    // needed. The thread object is declared outside the block because it has to outlive the lock.
    bool authorised = false;
    std::thread other;
    {
        // Another store into the folder holds its lock.
        TInterProcessLock lock(path.substr(0, path.size() - 1) + ".lock");
        // Ends the test before the thread is started; a thread object still joinable at its
        // destruction would terminate the program.
        ASSERT_TRUE(lock.Locked());
        other = std::thread([&] { authorised = AuthorizeChallengeFolder(folder, false); });
        // Gives the other thread time to reach the lock. If it is slower, the two checks that
        // follow prove less but do not fail by mistake.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(std::filesystem::exists(path + "challenge.dat"));
        EXPECT_EQ(Row("john@plain.test"), "2");
    }
    // Joining has to wait until the block has released the lock; inside it, this thread would wait
    // for the other while the other waits for the lock.
    other.join();
    EXPECT_TRUE(authorised);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(Row("john@plain.test"), "1");
}

// The challenge call of the service's pipe (request 4107): a function name
// in any case and up to four arguments, each Base64-coded, give the
// routine's text or "1"/"0".
std::string ChallengeCall(const std::vector<std::string>& fields) {
    TPipeTextArgs args;
    // Fields beyond the capacity of the argument array are ignored, and missing ones stay empty.
    for (std::size_t i = 0; i < fields.size() && i < args.size(); ++i) args[i] = fields[i];
    // The handler receives the payload after the 8-byte header.
    const std::string request = BuildPipeTextRequest(kPipeSMTPCall, args).substr(8);
    // A value no routine returns, so a handler that leaves the reply alone can be told from one
    // that answers ''.
    std::string reply = "unset";
    HandleChallengeCall(request, reply);
    return reply;
}

TEST_F(QuarantineParkingTest, PipeCallsReachTheQuarantineListsAndGreylisting) {
    // An empty or unknown function name is answered with '', which differs from the "0" of a known
    // function that failed.
    EXPECT_EQ(ChallengeCall({""}), "");
    EXPECT_EQ(ChallengeCall({"NoSuchFunction", "x"}), "");
    const std::string word = ChallengeCall({"getrandomword"});
    ASSERT_EQ(word.size(), 9u) << word;
    EXPECT_EQ(word[4], ' ');

    TSMTPConnection conn = Message("john@plain.test");
    ProcessQuarantine(conn);
    std::string folder;
    ASSERT_EQ(Row("john@plain.test", &folder), "2");
    // The answer is the folder's state and not a yes or no: "1" is pending, "2" authorised, and
    // "0" means that no row names the folder.
    EXPECT_EQ(ChallengeCall({"Folder", folder}), "1") << "pending";
    EXPECT_EQ(ChallengeCall({"FOLDER", "no-such-folder"}), "0");
    const std::string path = ChallengeCall({"GetFolderPath", folder, "john@plain.test"});
    EXPECT_EQ(path, GetChallengeFolderPath(folder, "john@plain.test", false));
    TChallengeRecord record;
    ASSERT_TRUE(ReadChallengeRecord(path, record));

    EXPECT_EQ(ChallengeCall({"Authorize", folder, "WRONG WORD"}), "0");
    EXPECT_TRUE(std::filesystem::exists(path + "challenge.dat")) << "a wrong word keeps the folder";
    // The stored word is changed the way a person may type it: "AB3D EF7H" would become "ab3def7h"
    // and is sent with a blank on both sides. It has to be accepted all the same.
    std::string typed = LowerCase(record.Word.str());
    typed.erase(std::remove(typed.begin(), typed.end(), ' '), typed.end());
    EXPECT_EQ(ChallengeCall({"authorize", folder, " " + typed + " "}), "1");
    EXPECT_EQ(delivered_, std::vector<std::string>{"john@plain.test;"});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ChallengeCall({"Folder", folder}), "2") << "the row keeps the folder name";

    // Sender lists: add, list, delete.
    EXPECT_EQ(ChallengeCall({"AddItem", "john@plain.test", "bob@spam.test", "0"}), "1");
    const std::string rows = ChallengeCall({"List", "john@plain.test", "", "0", "0"});
    EXPECT_NE(rows.find("bob@spam.test;"), std::string::npos) << rows;
    EXPECT_EQ(ChallengeCall({"Delete", "john@plain.test", "bob@spam.test"}), "1");
    EXPECT_EQ(ChallengeCall({"List", "john@plain.test", "", "0", "0"}).find("bob@spam.test"),
              std::string::npos);

    // Greylisting entries; removing a key that has no row still succeeds.
    const auto enabled = MailServer().C_AS_General_Enable;
    // Greylisting calls are tested with the general switch on. The checks up to the restoring line
    // are all EXPECTs, so a failing one does not skip putting the old value back.
    MailServer().C_AS_General_Enable = 1;
    EXPECT_EQ(ChallengeCall({"GLAdd", "192.0.2.1", "john@plain.test", "0"}), "1");
    EXPECT_EQ(ChallengeCall({"GLSet", "192.0.2.1", "john@plain.test", "1"}), "1");
    const std::string entries = ChallengeCall({"GLList", "john@plain.test", "", "0", "0"});
    // Another prefix test: the fields after the status are left open. The entry was added with
    // "0", so the "1" shows that GLSet changed the existing row.
    EXPECT_EQ(entries.rfind("192.0.2.1;john@plain.test;1;", 0), 0u) << entries;
    EXPECT_EQ(ChallengeCall({"GLDelete", "192.0.2.1", "john@plain.test"}), "1");
    EXPECT_EQ(ChallengeCall({"GLDelete", "192.0.2.1", "john@plain.test"}), "1");
    EXPECT_EQ(ChallengeCall({"GLList", "john@plain.test", "", "0", "0"}), "");
    MailServer().C_AS_General_Enable = enabled;
}

}  // namespace
}  // namespace corvane
