#include "mail/antispam/Quarantine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/ChallengeMail.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/queue/DeliverySeams.h"
#include "store/AccountSave.h"
#include "store/DomainUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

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
        noAdmin.D_AdminEmail = "nobody@noadmin.test";
        testing::AddDomainWithConfig(installation_, "noadmin.test", noAdmin);
        testing::AddDomainWithConfig(installation_, "backup.test",
                                     testing::MakeDomainConfig(dtBackup));

        Save("plain.test", testing::MakeUser("John;jj", "john", "pw"));
        Save("forward.test", testing::MakeUser("catch", "catch", "pw"));
        TUserSetting off = testing::MakeUser("off", "off", "pw");
        off.Variant.User.State = usDisabledReceive;
        Save("forward.test", off);
        Save("plain.test", off);
        Save("admin.test", testing::MakeUser("Boss", "boss", "pw"));
    }
    void TearDown() override { ResetSpamSettings(); }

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
    for (const Case& c : cases)
        EXPECT_EQ(GetChallengeRecipient(c.address, nullptr, true), c.owner) << c.address;
    // Without a lookup the address counts as one without an account.
    EXPECT_EQ(GetChallengeRecipient("jj@plain.test", nullptr, false), "");
}

TEST_F(QuarantineRulesTest, MailboxPathOnlyForUserAccounts) {
    EXPECT_FALSE(GetAddressMailboxPath("john@plain.test", nullptr, true).empty());
    EXPECT_EQ(GetAddressMailboxPath("john@plain.test", nullptr, false), "");
    EXPECT_EQ(GetAddressMailboxPath("nobody@plain.test", nullptr, true), "");
    const TUserSetting list = testing::MakeAccount(aaMailingList, "list");
    EXPECT_EQ(GetAddressMailboxPath("list@plain.test", &list, true), "");
}

TEST_F(QuarantineRulesTest, FolderPathsStayInsideTheirRoot) {
    const std::string spam = SpamFolderPath();
    const std::string old(32, 'a');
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
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"../..a", ".a"}, {"a/b", "ab"},      {"....", "."},
        {"x..y", "x.y"},  {"ok123", "ok123"}, {"a\\..\\b", "a.b"},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanChallengeFolderName(c.in), c.out) << c.in;
    EXPECT_EQ(CleanChallengeFolderName(std::string("a\0b", 3)), "ab");

    const std::string name = MakeChallengeFolderName();
    EXPECT_EQ(name.size(), 22u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
}

TEST(ChallengeWords, EightCharactersWithTwoDigitsShownInTwoHalves) {
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i) {
        const std::string word = MakeChallengeWord();
        ASSERT_EQ(word.size(), 9u) << word;
        EXPECT_EQ(word[4], ' ') << word;
        int digits = 0;
        for (std::size_t k = 0; k < word.size(); ++k) {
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
        EXPECT_EQ(digits, 2) << word;
        seen.insert(word);
    }
    EXPECT_GT(seen.size(), 290u);
}

TEST(ChallengeWords, TypedWordsMatchWithoutCaseBlanksOrDashes) {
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
        ExpandMessageVariablesHook().Set(&ExpandMessageVariables);
        savedPaths_ = GetServerPaths();
        TServerPaths paths = savedPaths_;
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
    s.SpamChallengeURL = " https://mail.example/challenge ";
    s.SpamChallengeMailFrom = "Challenge Response <cr@plain.test>";
    UseSettings(s);
    TSMTPConnection conn = Parked();
    const std::string text = BuildChallengeMessage(conn, "ann@example.org", "20260101");
    const std::string url = "https://mail.example/challenge/?folder=20260101";
    const std::string out = Parse(text);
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
    EXPECT_EQ(body.rfind("Your message\r\n\r\nFrom: %%from%%\r\n", 0), 0u);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 21);
}

TEST_F(ChallengeMailTest, ChallengeFileGivesSubjectAndStuffedBody) {
    TSpamSettings s;
    s.SpamChallengeURL = "http://h.test/c/";
    UseSettings(s);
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
    conn.MailFrom = "<>";
    EXPECT_FALSE(SendChallengeMessage(conn, "ann@example.org", "f"));
    EXPECT_EQ(delivered, 0);
    conn.MailFrom = "<ann@example.org>";
    EXPECT_TRUE(SendChallengeMessage(conn, "ann@example.org", "f"));
    EXPECT_EQ(delivered, 1);
    DeliverMessageFileHook().Reset();
}

}  // namespace
}  // namespace corvane
