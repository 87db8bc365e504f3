// Every command that names a mailbox of another account asks the caller's
// rights on that mailbox: joe against ann's INBOX and her folder Box, by
// the other-account prefix and by a public share of her whole mailbox,
// with and without each right the command needs. A refused command leaves
// ann's messages where they were; an allowed one does what it says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imap/IMAPFolderCommands.h"
#include "imap/IMAPIdleAppend.h"
#include "imap/IMAPMetadataCommands.h"
#include "imap/testing/IMAPMailboxFixture.h"
#include "mail/imap/IMAPRights.h"
#include "mail/imap/SharedMailboxes.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::WriteRaw;

constexpr char kAnn[] = "ann@example.com";

class IMAPOtherAccountRightsTest : public testing::IMAPMailboxFixture {
  protected:
    void SetUp() override {
        IMAPMailboxFixture::SetUp();
        InstallIMAPFolderCommands();
        InstallIMAPMetadataCommands();
        InstallIMAPIdleAppend();
    }
    // Ann's mailbox directory, ending with '/'.
    static std::string AnnRoot() {
        return fs::path(Folder("inbox", kAnn)).parent_path().parent_path().string() + "/";
    }
    static std::size_t Messages(const std::string& name, const std::string& owner) {
        const std::string dir = Folder(name, owner);
        return fs::is_directory(dir) ? MessageFiles(dir).size() : 0;
    }
};

// One command with ann's acl.dat entries for joe; '$' in the command and
// the reply stands for the prefix of ann's folders.
struct RightsCase {
    const char* inboxRights;  // joe's rights on ann's INBOX
    const char* boxRights;    // on ann's Box
    const char* rootRights;   // on ann's mailbox root (the parent of new folders)
    const char* select;       // a folder selected first, or nullptr
    const char* command;
    const char* reply;  // the tagged line the command ends with (its start)
    int annInbox;       // the messages in ann's INBOX and Box afterwards
    int annBox;
};

const RightsCase kCases[] = {
    // RENAME of the INBOX moves its messages: it needs x there, as any
    // other folder does, and k on the new folder's parent.
    {"", "", "", nullptr, "a1 RENAME $INBOX Mine", "a1 NO RENAME Mailbox does not exist", 2, 1},
    {"lr", "", "", nullptr, "a1 RENAME $INBOX Mine", "a1 NO RENAME Insufficient rights", 2, 1},
    {"lrkt", "", "", nullptr, "a1 RENAME $INBOX Mine", "a1 NO RENAME Insufficient rights", 2, 1},
    {"lrx", "", "", nullptr, "a1 RENAME $INBOX Mine", "a1 OK RENAME Completed", 0, 1},
    {"", "lrx", "l", nullptr, "a1 RENAME $Box $Box2", "a1 NO RENAME Insufficient rights", 2, 1},
    {"", "lr", "lk", nullptr, "a1 RENAME $Box $Box2", "a1 NO RENAME Insufficient rights", 2, 1},
    {"", "lrx", "lk", nullptr, "a1 RENAME $Box $Box2", "a1 OK RENAME Completed", 2, 0},
    {"", "", "", nullptr, "a1 RENAME $Box Mine", "a1 NO RENAME Mailbox does not exist", 2, 1},
    {"", "lx", "", nullptr, "a1 RENAME $Box Mine", "a1 OK RENAME Completed", 2, 0},
    // DELETE needs x.
    {"", "", "", nullptr, "a1 DELETE $Box", "a1 NO DELETE Mailbox does not exist", 2, 1},
    {"", "lrkt", "", nullptr, "a1 DELETE $Box", "a1 NO DELETE Insufficient rights", 2, 1},
    {"lr", "", "", nullptr, "a1 DELETE $INBOX", "a1 NO DELETE Insufficient rights", 2, 1},
    {"", "lx", "", nullptr, "a1 DELETE $Box", "a1 OK DELETE Completed", 2, 0},
    // CREATE needs k on the parent.
    {"", "lrx", "", nullptr, "a1 CREATE $Box/New", "a1 NO CREATE Insufficient rights", 2, 1},
    {"", "", "l", nullptr, "a1 CREATE $New", "a1 NO CREATE Insufficient rights", 2, 1},
    {"", "lk", "", nullptr, "a1 CREATE $Box/New", "a1 OK CREATE Completed", 2, 1},
    // SELECT and EXAMINE need r; without l the folder is not there.
    {"", "", "", nullptr, "a1 SELECT $Box", "a1 NO SELECT Mailbox does not exist", 2, 1},
    {"", "l", "", nullptr, "a1 SELECT $Box", "a1 NO SELECT Insufficient rights", 2, 1},
    {"", "lr", "", nullptr, "a1 SELECT $Box", "a1 OK [READ-WRITE] SELECT Completed", 2, 1},
    {"", "", "", nullptr, "a1 EXAMINE $INBOX", "a1 NO EXAMINE Mailbox does not exist", 2, 1},
    {"lwsitx", "", "", nullptr, "a1 EXAMINE $INBOX", "a1 NO EXAMINE Insufficient rights", 2, 1},
    {"lr", "", "", nullptr, "a1 EXAMINE $INBOX", "a1 OK [READ-ONLY] EXAMINE Completed", 2, 1},
    // APPEND and COPY into the folder need i.
    {"", "lrw", "", nullptr, "a1 APPEND $Box {5}", "a1 NO APPEND Insufficient rights", 2, 1},
    {"", "li", "", nullptr, "a1 APPEND $Box {5}", "a1 OK [APPENDUID", 2, 2},
    {"", "lrw", "", "INBOX", "a1 COPY 1 $Box", "a1 NO COPY Insufficient rights", 2, 1},
    {"", "li", "", "INBOX", "a1 COPY 1 $Box", "a1 OK [COPYUID", 2, 2},
    // Out of the folder: COPY needs r, X-MOVE t as well.
    {"", "lr", "", "$Box", "a1 COPY 1 INBOX", "a1 OK [COPYUID", 2, 1},
    {"", "lr", "", "$Box", "a1 X-MOVE 1 INBOX", "a1 NO X-MOVE Insufficient rights", 2, 1},
    {"", "lrte", "", "$Box", "a1 X-MOVE 1 INBOX", "a1 OK", 2, 0},
    {"lr", "", "", "$INBOX", "a1 UID X-MOVE 1:* INBOX", "a1 NO UID X-MOVE Insufficient rights", 2,
     1},
    // STATUS needs r.
    {"", "", "", nullptr, "a1 STATUS $Box (MESSAGES)", "a1 NO STATUS Invalid mailbox name", 2, 1},
    {"", "l", "", nullptr, "a1 STATUS $Box (MESSAGES)", "a1 NO STATUS Insufficient rights", 2, 1},
    {"lr", "", "", nullptr, "a1 STATUS $INBOX (MESSAGES)", "a1 OK STATUS Completed", 2, 1},
    // The rights commands: the access list needs a, or l for the caller's
    // own entry only.
    {"", "", "", nullptr, "a1 GETACL $Box", "a1 NO GETACL Invalid mailbox name", 2, 1},
    {"", "l", "", nullptr, "a1 GETACL $Box", "a1 OK GETACL Completed", 2, 1},
    {"", "", "", nullptr, "a1 MYRIGHTS $INBOX", "a1 NO MYRIGHTS Invalid mailbox name", 2, 1},
    {"", "lrswikxte", "", nullptr, "a1 SETACL $Box pop@example.com lr",
     "a1 NO SETACL Insufficient rights", 2, 1},
    {"", "la", "", nullptr, "a1 SETACL $Box pop@example.com lr", "a1 OK SETACL Completed", 2, 1},
    {"lrswikxte", "", "", nullptr, "a1 DELETEACL $INBOX joe@example.com",
     "a1 NO DELETEACL Insufficient rights", 2, 1},
    // The folder's annotations: l to read them, w to write them.
    {"", "", "", nullptr, "a1 GETMETADATA $Box /private/comment",
     "a1 NO GETMETADATA Permission denied", 2, 1},
    {"", "l", "", nullptr, "a1 GETMETADATA $Box /private/comment", "a1 OK GETMETADATA Completed", 2,
     1},
    {"", "lrsitkxa", "", nullptr, "a1 SETMETADATA $Box (/private/comment \"x\")",
     "a1 NO SETMETADATA Permission denied", 2, 1},
    {"", "lw", "", nullptr, "a1 SETMETADATA $Box (/private/comment \"x\")",
     "a1 OK SETMETADATA Completed", 2, 1},
};

std::string WithPrefix(std::string text, const std::string& prefix) {
    for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at))
        text.replace(at, 1, prefix), at += prefix.size();
    return text;
}

// The last line of Reply without its CR LF.
std::string LastLine(const std::string& reply) {
    std::string text = reply;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

TEST_F(IMAPOtherAccountRightsTest, EveryCommandAsksTheRightsOfEachPrefix) {
    // The other-account prefix, one a site set instead, then a public share
    // of ann's whole mailbox.
    const std::string prefixes[] = {std::string("~") + kAnn + "/",
                                    std::string("Others/") + kAnn + "/", "Team/"};
    for (const std::string& prefix : prefixes) {
        SetSharedFolderNames(prefix.rfind("Others/", 0) == 0 ? "Others/" : "~", "Archive");
        if (prefix == "Team/")
            ASSERT_TRUE(UpdateSharedFolder(kAnn, "Team", {testing::kIMAPJoe}, kRightLookup, true));
        for (const RightsCase& k : kCases) {
            const std::string command = WithPrefix(k.command, prefix);
            SCOPED_TRACE(prefix + " " + command + " inbox=" + k.inboxRights +
                         " box=" + k.boxRights + " root=" + k.rootRights);
            fs::remove_all(AnnRoot());
            Fill("inbox", {"a1,1,0", "a2,2,0"}, 2, 10, kAnn);
            Fill("Box", {"b1,1,0"}, 1, 20, kAnn);
            Fill("inbox", {"j1,1,0"}, 1, 30);
            fs::remove_all(Folder("Mine"));
            std::string acl;
            const auto entry = [&](const char* key, const char* rights) {
                if (*rights)
                    acl += std::string(testing::kIMAPJoe) + "," + key + "=" + rights + "\r\n";
            };
            entry("inbox", k.inboxRights);
            entry("Box", k.boxRights);
            entry(".", k.rootRights);
            WriteRaw(AnnRoot() + "acl.dat", acl);

            auto c = LoggedIn();
            if (k.select)
                ASSERT_NE(c->Command("a0 SELECT " + WithPrefix(k.select, prefix)).find("a0 OK"),
                          std::string::npos);
            std::string reply;
            if (command.back() == '}') {
                ASSERT_TRUE(c->Send(command + "\r\n"));
                const std::string go = c->ReadLine();
                reply = go.rfind("+ ", 0) == 0 ? c->Continue("abcd", "a1") : go;
            } else {
                reply = c->Command(command);
            }
            EXPECT_EQ(LastLine(reply).rfind(WithPrefix(k.reply, prefix), 0), 0u) << reply;
            c->Command("a9 LOGOUT");
            EXPECT_TRUE(site_->Server().WaitIdle());
            EXPECT_EQ(Messages("inbox", kAnn), static_cast<std::size_t>(k.annInbox));
            EXPECT_EQ(Messages("Box", kAnn), static_cast<std::size_t>(k.annBox));
        }
    }
    EXPECT_TRUE(UpdateSharedFolder(kAnn, "Team", {}, 0, false));
    SetSharedFolderNames("~", "Archive");
}

}  // namespace
}  // namespace corvane
