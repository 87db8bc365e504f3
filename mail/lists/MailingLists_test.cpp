/*
 * Runs messages through DeliverToMailingList with a fixture that records what was distributed
 * (Delivered) and what was queued as copies (Queued), and looks into the list folder for held
 * files. Distribution works in threads, so a test has to call WaitForListThreads before it counts;
 * Send does this itself. The records grow during a test, so the table-driven cases compare counts
 * before and after. Another fixture reads members from a real SQLite database.
 */
#include "mail/lists/MailingLists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/MessageTexts.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/lists/ListThread.h"
#include "mail/testing/ListTestFixture.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/testing/SQLStoreTestSupport.h"

namespace corvane {
namespace {

using testing::WriteRaw;

// Extra stands directly before the blank line that ends the header, so each field in it must bring
// its own CR LF, as "X-Approved: pw\r\n" does. Thread-Topic is there so that a test can see
// whether moderation removed it.
std::string Message(const std::string& subject, const std::string& extra = "",
                    const std::string& body = "list body") {
    return "From: Poster <poster@remote.test>\r\nTo: list@example.com\r\nSubject: " + subject +
           "\r\nThread-Topic: topic\r\n" + extra + "\r\n" + body + "\r\n";
}

class MailingListTest : public testing::ListTestBase {
  protected:
    // Moderated is 0 for none, 1 for client moderation and 2 for server moderation, where the
    // client flag is set as well.
    TUserSetting List(std::uint8_t moderated, const std::string& password) {
        TUserSetting list = MakeList({"m1@remote.test"});
        list.Variant.List.ClientModerated = moderated != 0;
        list.Variant.List.ServerModerated = moderated == 2;
        list.Variant.List.ModeratedPassword = password;
        return list;
    }
    // For messages that count as served: it expects true even when the list refuses or holds the
    // message, and checks that conn.FileName has its old value again.
    void Send(const TUserSetting& list, const std::string& text, const std::string& sender) {
        TSMTPConnection conn = Incoming(text, sender);
        const std::string entry = conn.FileName.str();
        EXPECT_TRUE(DeliverToMailingList(conn, list, "list@example.com"));
        EXPECT_EQ(conn.FileName.str(), entry);
        EXPECT_TRUE(FileExists(entry));  // the caller's file is never touched
        WaitForListThreads();
    }
    std::vector<std::string> HeldFiles() {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code a missing folder gives an empty range instead of an exception; the
        // folder may not exist, as the tests delete it between cases.
        for (const auto& e :
             std::filesystem::directory_iterator(inst_.MailFolder() + "example.com/list/", ec)) {
            const std::string name = e.path().filename().string();
            if (IsHeldMessageName(name)) out.push_back(name);
        }
        return out;
    }
    // The token of the last approval copy sent to the owner.
    std::string LastToken() {
        const auto queued = Queued();
        // Goes from the newest entry back and skips messages to the owner without a token, such as
        // a plain owner copy.
        for (auto it = queued.rbegin(); it != queued.rend(); ++it)
            if (const auto& q = *it; q.Recipients.find("owner@remote.test") != std::string::npos) {
                const std::string subject = GetHeaderFieldFromText(q.Text, "Subject:");
                const std::size_t at = subject.find("$$msg-id:");
                if (at == std::string::npos) continue;
                // 9 is the length of "$$msg-id:"; the token ends at the next "$$".
                const std::string rest = subject.substr(at + 9);
                return rest.substr(0, rest.find("$$"));
            }
        return {};
    }
};

TEST_F(MailingListTest, ModerationDecidesWhetherTheMessageGoesOut) {
    struct Case {
        const char* name;
        std::uint8_t moderated;
        const char* password;
        const char* subject;
        const char* extraHeader;
        const char* sender;
        bool distributed;
        // Held files in the list folder after the message; the folder is deleted before each case,
        // so this is no difference.
        std::size_t held;
        const char* copyTo;  // where the approval copy goes, '' none
    };
    // Both rows of moderation without a password expect the copy at the owner, since such a list
    // holds messages whichever kind is set. In the last row the sender is the owner, so the token
    // is accepted as an answer but refused as a name, and the copy returns to the sender.
    const Case cases[] = {
        {"unmoderated", 0, "", "Hello", "", "poster@remote.test", true, 0, ""},
        {"approved header", 1, "pw", "Hello", "X-Approved: pw\r\n", "poster@remote.test", true, 0,
         ""},
        {"password in subject", 1, "pw", "pw Hello", "", "poster@remote.test", true, 0, ""},
        {"wrong approval", 1, "pw", "Hello", "X-Approved: nope\r\n", "poster@remote.test", false, 0,
         "poster@remote.test"},
        {"header must match exactly", 1, "pw", "Hello", "X-Approved: pw2\r\n", "poster@remote.test",
         false, 0, "poster@remote.test"},
        {"client moderation without password holds", 1, "", "Hello", "", "poster@remote.test",
         false, 1, "owner@remote.test"},
        {"server moderation without password holds", 2, "", "Hello", "", "poster@remote.test",
         false, 1, "owner@remote.test"},
        {"server moderation holds", 2, "pw", "Hello", "", "poster@remote.test", false, 1,
         "owner@remote.test"},
        {"server moderation with password", 2, "pw", "Hello pw", "", "poster@remote.test", true, 0,
         ""},
        {"token that is a path", 2, "", "$$msg-id:../../config/settings.cfg$$", "",
         "owner@remote.test", false, 0, "owner@remote.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string settings = ConfigFolder() + "settings.cfg";
        // The path in the last row aims at a settings file; its content is compared after every
        // case to show that a token cannot move or delete a file outside the list folder.
        WriteRaw(settings, "keep");
        std::filesystem::remove_all(inst_.MailFolder() + "example.com/list/");
        const std::size_t delivered = Delivered().size(), queued = Queued().size();
        Send(List(c.moderated, c.password), Message(c.subject, c.extraHeader), c.sender);
        EXPECT_EQ(Delivered().size() - delivered, c.distributed ? 1u : 0u);
        EXPECT_EQ(HeldFiles().size(), c.held);
        EXPECT_EQ(testing::ReadRaw(settings), "keep");
        const auto q = Queued();
        if (*c.copyTo) {
            ASSERT_EQ(q.size() - queued, 1u);
            EXPECT_EQ(q.back().Recipients, c.copyTo);
            // The row with a token skips this check: its sender passes as the owner, so no
            // approval text is put into the message and the copy is the plain answer.
            if (std::string(c.subject).find("$$") == std::string::npos) {
                EXPECT_NE(
                    q.back().Text.find("Approval request for list: list@example.com from user: "
                                       "<poster@remote.test>"),
                    std::string::npos);
            }
        } else {
            EXPECT_EQ(q.size(), queued);
        }
        if (c.distributed) {
            const std::string text = Delivered().back().Text;
            EXPECT_EQ(text.find("X-Approved"), std::string::npos);
            // An unmoderated list leaves Thread-Topic alone, and an approved message loses it, so
            // its absence must match the moderated flag.
            EXPECT_EQ(text.find("Thread-Topic") == std::string::npos, c.moderated != 0);
            // Holds for "pw Hello" and "Hello pw" alike: the password is cut out and the blank
            // beside it trimmed.
            EXPECT_NE(text.find("Subject: Hello\r\n"), std::string::npos);
            EXPECT_EQ(Delivered().back().Recipients, "<m1@remote.test>;");
        }
    }
}

TEST_F(MailingListTest, TheOwnerReleasesOrDeletesAHeldMessage) {
    struct Case {
        const char* name;
        const char* sender;
        const char* subjectFormat;  // %s: the token
        bool distributed;
        std::size_t heldAfter;
    };
    // "-delete" in lower case shows that case is ignored, and "Re: -DELETE" that the word counts
    // just at the very start; there the message is released. The guessed token ends in ".tmpX" and
    // fails the name check, so the held file stays.
    const Case cases[] = {
        {"release", "owner@remote.test", "Re: $$msg-id:%s$$ Hello", true, 0},
        {"delete", "owner@remote.test", "-delete Re: $$msg-id:%s$$ Hello", false, 0},
        {"delete not at the start", "owner@remote.test", "Re: -DELETE $$msg-id:%s$$ Hello", true,
         0},
        {"stranger with the token", "other@remote.test", "Re: $$msg-id:%s$$ Hello", false, 1},
        {"guessed token", "owner@remote.test", "Re: $$msg-id:%sX$$ Hello", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(inst_.MailFolder() + "example.com/list/");
        // Without a password the token is the single way to approve, so no case can pass by
        // another route.
        const TUserSetting list = List(2, "");
        Send(list, Message("Hello", "", "the original text"), "poster@remote.test");
        const std::string token = LastToken();
        ASSERT_TRUE(IsHeldMessageName(token)) << token;
        ASSERT_EQ(HeldFiles().size(), 1u);
        // The approval copy returns to the list.
        EXPECT_EQ(GetHeaderFieldFromText(Queued().back().Text, "Reply-To:"), "list@example.com");

        const std::size_t delivered = Delivered().size();
        const std::string subject = FormatServerText(c.subjectFormat, {token});
        Send(list, Message(subject, "", "the owner's answer"), c.sender);
        EXPECT_EQ(Delivered().size() - delivered, c.distributed ? 1u : 0u);
        // For the stranger this also shows that the answer itself was not held, which would make
        // the count 2.
        EXPECT_EQ(HeldFiles().size(), c.heldAfter);
        if (c.distributed) {
            const std::string text = Delivered().back().Text;
            // The members must get the message as it was held, with neither the owner's answer nor
            // the approval text in it.
            EXPECT_NE(text.find("the original text"), std::string::npos);
            EXPECT_EQ(text.find("the owner's answer"), std::string::npos);
            EXPECT_EQ(text.find("Approval request"), std::string::npos);
        }
    }
}

// Each refused name breaks a rule: no random part, a path or dots in the stem, upper-case hex,
// another extension, an empty stem, an empty name. The "inst_" row shows that '_' is allowed.
TEST(HeldMessageNameTest, AcceptsOnlyBareHeldNames) {
    const std::string hex(32, 'a');
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"202612171200000001-" + hex + ".tmp", true},
        {"inst_202612171200000001-" + hex + ".tmp", true},
        {"202612171200000001.tmp", false},
        {"../202612171200000001-" + hex + ".tmp", false},
        {"a/b-" + hex + ".tmp", false},
        {"x-" + std::string(32, 'A') + ".tmp", false},
        {"x-" + hex + ".dat", false},
        {"-" + hex + ".tmp", false},
        {"..-" + hex + ".tmp", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsHeldMessageName(c.name), c.ok) << c.name;
}

TEST_F(MailingListTest, SizeLimitAnswersTheSenderAndSendsNothing) {
    TUserSetting list = MakeList({"m1@remote.test"});
    list.Variant.List.MaxListOn = true;
    list.Variant.List.MaxListSize = 1;
    // 1,024 + 1,023 bytes are one whole kB and pass; one byte more does not.
    const std::string base = Message("Hello");
    // The default body "list body" has 9 characters, which are added back because the run of 'x'
    // replaces it; the total is then exactly 2047 bytes.
    const std::string fits = Message("Hello", "", std::string(2047 - base.size() + 9, 'x'));
    ASSERT_EQ(fits.size(), 2047u);
    Send(list, fits, "poster@remote.test");
    EXPECT_EQ(Delivered().size(), 1u);
    EXPECT_EQ(fakes_->Calls("DeliverMessageFile"), 0);
    Send(list, fits + "y", "poster@remote.test");
    EXPECT_EQ(Delivered().size(), 1u);
    // The second message is one byte longer, 2048 in all; the call counted here is the answer to
    // its sender.
    EXPECT_EQ(fakes_->Calls("DeliverMessageFile"), 1);
    // Never an answer to a null sender.
    Send(list, fits + "y", "");
    EXPECT_EQ(fakes_->Calls("DeliverMessageFile"), 1);
}

TEST_F(MailingListTest, MembersOnlyRefusesOutsidersOfMessagesWithoutASession) {
    TUserSetting list = MakeList({"m1@remote.test", "poster@remote.test;2"});
    list.Variant.List.MembersOnly = true;
    for (const bool member : {true, false}) {
        TSMTPConnection conn =
            Incoming(Message("Hello"), member ? "poster@remote.test" : "stranger@remote.test");
        // Makes DeliverToMailingList test the membership itself; without this flag it leaves that
        // to the SMTP session.
        conn.Injected = true;
        const std::size_t before = Delivered().size();
        // True for the stranger as well: a refused message counts as served, and the difference
        // shows in Delivered alone.
        EXPECT_TRUE(DeliverToMailingList(conn, list, "list@example.com"));
        WaitForListThreads();
        EXPECT_EQ(Delivered().size() - before, member ? 1u : 0u) << member;
    }
    // The session's own test goes through the seam.
    InstallMailingListHooks();
    TUserSetting saved = SaveList(list);
    TSMTPConnection conn = Incoming(Message("Hello"), "stranger@remote.test");
    // The fallback given to CallOr is the opposite of the expected result each time, so the test
    // would fail if the hook were not installed.
    EXPECT_FALSE(CheckListPostingRightsHook().CallOr(true, conn, saved));
    // Angle brackets and a capital letter must not keep a member from being recognised.
    conn.MailFrom = "<Poster@remote.test>";
    EXPECT_TRUE(CheckListPostingRightsHook().CallOr(false, conn, saved));
}

TEST_F(MailingListTest, CopyToOwnerAndMemberships) {
    // The lines cover a display name with right 1, right 2 alone, and no rights at all, where the
    // list's default rights apply.
    TUserSetting list =
        MakeList({"Ann <ann@remote.test>;1", "bob@remote.test;2", "cy@remote.test"});
    list.Variant.List.CopyToOwner = true;
    Send(list, Message("Hello"), "poster@remote.test");
    // The list is unmoderated, so the one queued message is the owner's copy; the members' mail is
    // recorded in Delivered.
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued()[0].Recipients, "owner@remote.test");

    struct Case {
        const char* address;
        bool listed;
    } cases[] = {{"ANN@remote.test", true},
                 {"bob@remote.test", false},
                 {"cy@remote.test", true},
                 {"nobody@remote.test", false}};
    for (const Case& c : cases) {
        // Starts empty for each address, because WriteListMemberships appends and leaves the text
        // alone when there is no match.
        std::string out;
        WriteListMemberships(out, list, c.address, "example.com");
        EXPECT_EQ(out, c.listed ? "The List <list@example.com>\r\n" : "") << c.address;
    }
}

TEST_F(MailingListTest, AccountDeliveryDispatchesListsHere) {
    TUserSetting list = SaveList(MakeList({"m1@remote.test"}));
    TSMTPConnection conn = Incoming(Message("Hello"), "poster@remote.test");
    EXPECT_TRUE(DeliverToAccount(conn, list, "list@example.com", 0));
    WaitForListThreads();
    ASSERT_EQ(Delivered().size(), 1u);
    // The distributed message goes out in the list's name, not the poster's.
    EXPECT_EQ(Delivered()[0].Sender, "list@example.com");
}

// Members from an SQLite database.
class SQLMemberTest : public testing::SQLStoreTest {
  protected:
    void SetUp() override {
        testing::SQLStoreTest::SetUp();
        testing::AddDomainWithConfig(inst_, "example.com", testing::MakeDomainConfig());
        ResetDatabaseLayer();
        // Replaces loading the database layer with a plain success, so that ExportSQLMembers gets
        // as far as the query.
        DatabaseLoadHook().Set([] { return true; });
    }
};

TEST_F(SQLMemberTest, ExportsAndLoadsMembersOfTheQuery) {
    Shell(
        "CREATE TABLE m (addr VARCHAR(60), r VARCHAR(5));"
        "INSERT INTO m VALUES ('a@remote.test', '1'), ('b@remote.test', '2'),"
        "('c@remote.test', '');");
    TUserSetting list = testing::MakeAccount(aaMailingList, "sql");
    list.Variant.List.SendAllLists = alODBC;
    // ORDER BY fixes the order of the rows, which the comparison of the exported text below
    // depends on.
    list.Variant.List.ListFile = "accounts.db,,,SELECT addr, r FROM m ORDER BY addr;;,,3";
    std::string file;
    ExportSQLMembers(list, file);
    // Each row becomes one line with its columns joined by ';', and an empty rights column still
    // leaves its ';'.
    EXPECT_EQ(testing::ReadRaw(file), "a@remote.test;1\r\nb@remote.test;2\r\nc@remote.test;\r\n");
    RemoveFile(file);
    std::vector<std::string> members;
    LoadListMembers(list, "example.com", &members);
    // Loading does not filter by rights, so the member with right 2 and the one without rights
    // count too.
    EXPECT_EQ(members.size(), 3u);
    std::string out;
    WriteListMemberships(out, list, "a@remote.test", "example.com");
    // The account has no full name here, so the line starts with the blank that separates name and
    // address.
    EXPECT_EQ(out, " <sql@example.com>\r\n");
}

}  // namespace
}  // namespace corvane
