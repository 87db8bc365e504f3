// The access-control commands against real clients: the reply lines byte
// for byte for the owner and for another account, the refusal of unknown
// and unsafe identifiers, folders without "l" answered as missing, and a
// python3 imaplib round trip of setacl, getacl, myrights and deleteacl.
#include "imap/IMAPACLCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/testing/IMAPMailboxFixture.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::WriteRaw;

class IMAPACLTest : public testing::IMAPMailboxFixture {
  protected:
    // ann's acl.dat := Text; her inbox exists.
    static std::string AnnACL(const std::string& text) {
        const std::string dir = Fill("inbox", {}, 0, 5, "ann@example.com");
        WriteRaw(dir + "../acl.dat", text);
        return dir + "../acl.dat";
    }
};

TEST_F(IMAPACLTest, ReplyLines) {
    struct Case {
        const char* name;
        const char* annACL;
        std::string command;
        std::string reply;
    };
    const std::string ann = "~ann@example.com/inbox";
    const Case cases[] = {
        {"LISTRIGHTS: the fixed offer", "", "a1 LISTRIGHTS INBOX bob@x.com",
         "* LISTRIGHTS \"INBOX\" \"bob@x.com\" \"\" l r s w i p k c d x t e a\r\na1 OK "
         "LISTRIGHTS Completed\r\n"},
        {"MYRIGHTS: the owner's letters", "", "a1 MYRIGHTS INBOX",
         "* MYRIGHTS \"INBOX\" lrswipkcdexta\r\na1 OK MYRIGHTS Completed\r\n"},
        {"MYRIGHTS: unknown mailbox", "", "a1 MYRIGHTS Nowhere",
         "a1 NO MYRIGHTS Invalid mailbox name\r\n"},
        // Without "l" another account's folder is answered as missing.
        {"MYRIGHTS without l", "", "a1 MYRIGHTS " + ann, "a1 NO MYRIGHTS Invalid mailbox name\r\n"},
        {"LISTRIGHTS without l", "", "a1 LISTRIGHTS " + ann + " x@y.z",
         "a1 NO LISTRIGHTS Invalid mailbox name\r\n"},
        {"MYRIGHTS granted", "joe@example.com,inbox=lr\r\n", "a1 MYRIGHTS " + ann,
         "* MYRIGHTS \"" + ann + "\" lr\r\na1 OK MYRIGHTS Completed\r\n"},
        {"GETACL without a: own entry only, unquoted",
         "joe@example.com,inbox=lr\r\nanyone,inbox=l\r\n", "a1 GETACL " + ann,
         "* ACL \"" + ann + "\" joe@example.com lr\r\na1 OK GETACL Completed\r\n"},
        {"SETACL without a", "joe@example.com,inbox=lr\r\n",
         "a1 SETACL " + ann + " joe@example.com lrswi", "a1 NO SETACL Insufficient rights\r\n"},
        {"SETACL of an unknown account", "", "a1 SETACL INBOX nobody@example.com lr",
         "a1 NO SETACL Invalid identifier\r\n"},
        {"SETACL of an identifier that would forge lines", "",
         "a1 SETACL INBOX \"ann@example.com,inbox=lrswipkxtea\" lr",
         "a1 NO SETACL Invalid identifier\r\n"},
        {"SETACL on an unknown mailbox", "", "a1 SETACL Nowhere ann@example.com lr",
         "a1 NO SETACL Invalid mailbox name\r\n"},
        {"SETACL and GETACL", "", "a1 SETACL INBOX ann@example.com lrs",
         "a1 OK SETACL Completed\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AnnACL(k.annACL);
        Fill("inbox", {}, 0, 5);
        WriteRaw(Folder("inbox") + "../acl.dat", "");
        auto c = LoggedIn();
        EXPECT_EQ(c->Command(k.command), k.reply);
        c->Command("a9 LOGOUT");
    }
}

// The owner grants, reads back and takes away through imaplib; the other
// account sees the grant; the owner's own entry stays as it is.
TEST_F(IMAPACLTest, ImaplibRoundTrip) {
    Fill("inbox", {}, 0, 5);
    Fill("Projects", {}, 0, 5);
    WriteRaw(Folder("inbox") + "../acl.dat", "");
    AnnACL("");
    const std::vector<std::string> lines = Python(R"(
import imaplib, sys
port = int(sys.argv[1])
joe = imaplib.IMAP4('127.0.0.1', port)
joe.login('joe@example.com', 'Secret1')
print(joe.setacl('Projects', 'ann@example.com', 'lrs')[0])
print(joe.setacl('Projects', 'anyone', 'l')[0])
print(joe.setacl('Projects', 'joe@example.com', 'l')[0])
print(joe.getacl('Projects')[1][0].decode())
print(joe.myrights('Projects')[1][0].decode())
ann = imaplib.IMAP4('127.0.0.1', port)
ann.login('ann@example.com', 'Secret4')
print(ann.myrights('~joe@example.com/Projects')[1][0].decode())
print(ann.getacl('~joe@example.com/Projects')[1][0].decode())
print(joe.deleteacl('Projects', 'ann@example.com')[0])
print(ann.myrights('~joe@example.com/Projects')[1][0].decode())
for m in (joe, ann):
    m.logout()
)");
    const std::vector<std::string> expected = {
        "OK",
        "OK",
        "OK",
        "\"Projects\" \"ann@example.com\" lrs \"anyone\" l",
        "\"Projects\" lrswipkcdexta",
        "\"~joe@example.com/Projects\" lrs",
        "\"~joe@example.com/Projects\" ann@example.com lrs",
        "OK",
        "\"~joe@example.com/Projects\" l",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(ReadRaw(Folder("inbox") + "../acl.dat").find("joe@example.com"), std::string::npos);
}

}  // namespace
}  // namespace corvane
