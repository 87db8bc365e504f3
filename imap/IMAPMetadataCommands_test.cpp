// The annotation commands as raw lines in both syntaxes (no packaged
// client speaks RFC 5464): the folder-type defaults, values stored per
// folder and for the server, entry names and values that would break the
// INI file or a response, and the rights of reading and writing.
#include "imap/IMAPMetadataCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ServerPaths.h"
#include "imap/testing/IMAPMailboxFixture.h"
#include "platform/os/WholeFile.h"
#include "store/AccountUnit.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// Sends command lines through a logged-in session and compares whole replies, then looks at
// metadata.dat on disk to see what was stored or left untouched. SetUp installs the handlers,
// creates the folders and gives joe a different level of access to each of ann's three. The
// server's file lies in the configuration folder, outside any mailbox, so SetUp removes it and the
// tests can rely on its absence or its exact content.
class IMAPMetadataTest : public testing::IMAPMailboxFixture {
  protected:
    void SetUp() override {
        IMAPMailboxFixture::SetUp();
        InstallIMAPMetadataCommands();
        Fill("inbox", {}, 0, 5);
        Fill("Sent", {}, 0, 5);
        Fill("inbox", {}, 0, 5, "ann@example.com");
        Fill("Projects", {}, 0, 5, "ann@example.com");
        Fill("Secret", {}, 0, 5, "ann@example.com");
        // Joe gets lookup and write on Projects, lookup alone on Secret and no entry for ann's
        // inbox, which gives one folder he may write, one he may only read and one he may not even
        // read.
        WriteRaw(Folder("inbox", "ann@example.com") + "../acl.dat",
                 "joe@example.com,Projects=lrw\r\njoe@example.com,Secret=l\r\n");
        // A missing file is no error for fs::remove, so this also works when no server entry was
        // ever written.
        fs::remove(ServerFile());
    }
    static std::string ServerFile() { return SetTrailingSlash(ConfigFolder()) + "metadata.dat"; }
};

// The cases share one session and run in order: a GETMETADATA reads what earlier SETMETADATA cases
// stored in the same folder, so moving or dropping a case can change later replies.
TEST_F(IMAPMetadataTest, RepliesInBothForms) {
    struct Case {
        const char* command;
        std::string reply;
    };
    // Spelled out instead of taken from kFolderTypeEntry, so changing that constant makes the
    // default cases fail. The older form has to build the same name: "/public" +
    // "/vendor/kolab/folder-type" + "/" + "value.shared".
    const std::string type = "/public/vendor/kolab/folder-type/value.shared";
    const Case cases[] = {
        {"a1 GETMETADATA INBOX /public/vendor/kolab/folder-type/value.shared",
         "* METADATA \"INBOX\" (\"" + type +
             "\" \"mail.inbox\")\r\na1 OK GETMETADATA Completed\r\n"},
        {"a1 GETMETADATA INBOX /vendor/kolab/folder-type (value.shared)",
         "* METADATA \"INBOX\" \"/vendor/kolab/folder-type\" (\"value.shared\" "
         "\"mail.inbox\")\r\na1 OK GETMETADATA Completed\r\n"},
        // Nothing stored, no default: no untagged line.
        {"a1 GETMETADATA Sent (/public/vendor/kolab/folder-type/value.shared /private/comment)",
         "a1 OK GETMETADATA Completed\r\n"},
        {"a1 SETMETADATA Sent (/private/comment \"two words\" /shared/x y)",
         "a1 OK SETMETADATA Completed\r\n"},
        {"a1 GETMETADATA Sent (/private/comment /shared/x /private/none)",
         "* METADATA \"Sent\" (\"/private/comment\" \"two words\" \"/shared/x\" \"y\")\r\na1 OK "
         "GETMETADATA Completed\r\n"},
        // An odd last item is no pair.
        {"a1 SETMETADATA Sent (/private/a 1 /private/b)", "a1 OK SETMETADATA Completed\r\n"},
        {"a1 GETMETADATA Sent (/private/a /private/b)",
         "* METADATA \"Sent\" (\"/private/a\" \"1\")\r\na1 OK GETMETADATA Completed\r\n"},
        {"a1 SETMETADATA Sent /vendor/kolab/folder-type (value.shared note)",
         "a1 OK SETMETADATA Completed\r\n"},
        {"a1 GETMETADATA Sent /public/vendor/kolab/folder-type/value.shared",
         "* METADATA \"Sent\" (\"" + type + "\" \"note\")\r\na1 OK GETMETADATA Completed\r\n"},
        // Names and values that would break the file or the answer.
        {"a1 SETMETADATA Sent (\"/private/a]b\" \"say \\\"hi\\\"\")",
         "a1 OK SETMETADATA Completed\r\n"},
        {"a1 GETMETADATA Sent \"/private/a]b\"",
         "* METADATA \"Sent\" (\"/private/a]b\" \"say \\\"hi\\\"\")\r\na1 OK GETMETADATA "
         "Completed\r\n"},
        {"a1 GETMETADATA INBOX", "a1 BAD GETMETADATA Arguments invalid\r\n"},
        {"a1 SETMETADATA Nowhere (/private/a 1)", "a1 BAD SETMETADATA Invalid mailbox name\r\n"},
        {"a1 GETMETADATA ~ann@example.com/inbox /private/a",
         "a1 NO GETMETADATA Permission denied\r\n"},
        {"a1 SETMETADATA ~ann@example.com/Secret (/private/a 1)",
         "a1 NO SETMETADATA Permission denied\r\n"},
        {"a1 SETMETADATA ~ann@example.com/Projects (/shared/owner joe)",
         "a1 OK SETMETADATA Completed\r\n"},
        {"a1 GETMETADATA ~ann@example.com/Projects /shared/owner",
         "* METADATA \"~ann@example.com/Projects\" (\"/shared/owner\" \"joe\")\r\na1 OK "
         "GETMETADATA Completed\r\n"},
        // The server's entries: only administrators write them.
        {"a1 SETMETADATA \"\" (/shared/admin joe)", "a1 NO SETMETADATA Permission denied\r\n"},
        {"a1 GETMETADATA \"\" /shared/admin", "a1 OK GETMETADATA Completed\r\n"},
    };
    auto c = LoggedIn();
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the command is printed because
    // every case uses the tag a1.
    for (const Case& k : cases) EXPECT_EQ(c->Command(k.command), k.reply) << k.command;
    c->Command("a9 LOGOUT");
    const std::string file = ReadRaw(Folder("Sent") + "metadata.dat");
    // A ']' inside the entry name would end the INI section header early, so it is stored as %5D.
    // The quotes in the value stay as they are, while the backslashes of the command line are gone
    // because SplitMetadataList removed them.
    EXPECT_NE(file.find("[/private/a%5Db]\r\nvalue=say \"hi\"\r\n"), std::string::npos) << file;
    // MayWrite refuses before WriteIniString is reached, and reading an absent entry must not
    // create the file either.
    EXPECT_FALSE(fs::exists(ServerFile()));
}

// A list that would go on in a literal is refused before the client sends
// the literal, and the session stays in step.
TEST_F(IMAPMetadataTest, ListWithLiteralRefused) {
    auto c = LoggedIn();
    // Argument 3 opens with '(' but ends in '}', so ReadArguments answers BAD. Comparing the whole
    // reply also shows that no continuation request was sent for the 12 octets.
    EXPECT_EQ(c->Command("a1 SETMETADATA Sent (/private/comment {12}"),
              "a1 BAD SETMETADATA Arguments invalid\r\n");
    EXPECT_EQ(c->Command("a2 GETMETADATA Sent (/private/comment {3}"),
              "a2 BAD GETMETADATA Arguments invalid\r\n");
    // A plain command right after the refusals must be read as a command of its own. The missing
    // untagged line shows that no comment was stored.
    EXPECT_EQ(c->Command("a3 GETMETADATA Sent /private/comment"),
              "a3 OK GETMETADATA Completed\r\n");
    c->Command("a9 LOGOUT");
    EXPECT_FALSE(fs::exists(Folder("Sent") + "metadata.dat"));
}

// An administrator writes the server's entries into the configuration
// folder's metadata.dat.
TEST_F(IMAPMetadataTest, AdministratorWritesServerEntries) {
    std::vector<TUserSetting> accounts;
    for (const char* address :
         {"joe@example.com", "pop@example.com", "old@example.com", "ann@example.com"}) {
        TUserSetting one;
        // Stopping here is harmless to the stored accounts, since nothing has been written yet.
        ASSERT_TRUE(FindAccount(address, one)) << address;
        accounts.push_back(one);
    }
    // Copied before the flag is set, so writing it back at the end takes the administrator right
    // away again.
    const std::vector<TUserSetting> saved = accounts;
    // Joe is first in the address list, which makes index 0 the account that LoggedIn uses.
    accounts[0].Variant.User.Admin = 1;
    testing::WriteAccounts("example.com", accounts);
    auto c = LoggedIn();
    // The value needs no quotes: items of a list end at a blank, so ':' and '@' stay part of the
    // atom.
    EXPECT_EQ(c->Command("a1 SETMETADATA \"\" (/shared/admin mailto:joe@example.com)"),
              "a1 OK SETMETADATA Completed\r\n");
    EXPECT_EQ(c->Command("a2 GETMETADATA \"\" (/shared/admin)"),
              "* METADATA \"\" (\"/shared/admin\" \"mailto:joe@example.com\")\r\na2 OK "
              "GETMETADATA Completed\r\n");
    c->Command("a9 LOGOUT");
    // The checks above are EXPECTs, so a mismatch there still reaches this restore.
    testing::WriteAccounts("example.com", saved);
    EXPECT_EQ(ReadRaw(ServerFile()), "[/shared/admin]\r\nvalue=mailto:joe@example.com\r\n");
}

}  // namespace
}  // namespace corvane
