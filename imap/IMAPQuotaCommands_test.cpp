// The quota commands and the groupware-mode switch: GETQUOTAROOT and
// GETQUOTA byte for byte for an account with and without a limit and for
// another account's root, python3 imaplib's getquotaroot and getquota, and
// the -GWMode switch of the program's command line.
#include "imap/IMAPQuotaCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "imap/testing/IMAPMailboxFixture.h"
#include "testsupport/TextPattern.h"

namespace corvane {
namespace {

using testing::IMAPTestClient;
using testing::WriteRaw;

class IMAPQuotaTest : public testing::IMAPMailboxFixture {
  protected:
    // Logs in as the given account on a connection of its own. The greeting line is read first, or
    // Command would take it for part of the LOGIN reply. The caller owns the client and ends the
    // session with LOGOUT.
    static std::unique_ptr<IMAPTestClient> As(const std::string& login,
                                              const std::string& password) {
        auto c = std::make_unique<IMAPTestClient>();
        EXPECT_TRUE(c->Connect(site_->Port()));
        c->ReadLine();
        EXPECT_NE(c->Command("a0 LOGIN " + login + " " + password).find("a0 OK"),
                  std::string::npos);
        return c;
    }
};

TEST_F(IMAPQuotaTest, ReplyLines) {
    struct Case {
        const char* name;
        // The text of ann's acl.dat for this case, empty where the command does not touch her
        // folders.
        const char* annACL;
        std::string command;
        std::string reply;
    };
    // joe has no limit, so his QUOTA line is bare; ann's limit of 1 gives "(STORAGE 0 1)" on her
    // empty mailbox. "inbox=lr" lets joe resolve her inbox, but CheckQuotaRoot looks for 'w' on
    // the root, which the last of her cases grants with "." in place of "inbox".
    const Case cases[] = {
        {"own folder, no limit", "", "a1 GETQUOTAROOT INBOX",
         "* QUOTAROOT \"INBOX\" \"\"\r\n* QUOTA \"\"\r\na1 OK GETQUOTAROOT Completed\r\n"},
        {"own root", "", "a1 GETQUOTA \"\"", "* QUOTA \"\"\r\na1 OK GETQUOTA Completed\r\n"},
        {"not a root", "", "a1 GETQUOTA INBOX", "a1 BAD GETQUOTA Invalid quotaroot name\r\n"},
        {"unknown mailbox", "", "a1 GETQUOTAROOT Nowhere",
         "a1 BAD GETQUOTAROOT Invalid mailbox name\r\n"},
        {"another account's root without w", "joe@example.com,inbox=lr\r\n",
         "a1 GETQUOTA ~ann@example.com", "a1 BAD GETQUOTA Permission denied\r\n"},
        {"another account's folder without w", "joe@example.com,inbox=lr\r\n",
         "a1 GETQUOTAROOT ~ann@example.com/inbox", "a1 BAD GETQUOTAROOT Permission denied\r\n"},
        {"another account's folder with w", "joe@example.com,.=lrsw\r\n",
         "a1 GETQUOTAROOT ~ann@example.com/inbox",
         "* QUOTAROOT \"~ann@example.com/inbox\" \"~ann@example.com\"\r\n* QUOTA "
         "\"~ann@example.com\" (STORAGE 0 1)\r\na1 OK GETQUOTAROOT Completed\r\n"},
        {"groupware mode by command", "", "a1 X-CORVANE-SERVER",
         "a1 OK X-CORVANE-SERVER Completed\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case rewrites ann's inbox and her acl.dat, one level above the inbox directory,
        // before joe logs in. Even an empty ACL is written, so rights from the case before do not
        // carry over.
        const std::string ann = Fill("inbox", {}, 0, 5, "ann@example.com");
        WriteRaw(ann + "../acl.dat", k.annACL);
        auto c = LoggedIn();
        EXPECT_EQ(c->Command(k.command), k.reply);
        c->Command("a9 LOGOUT");
    }
}

// ann's limit of 1 kB: the QUOTA line carries her used kilobytes and the
// limit, for her own session.
TEST_F(IMAPQuotaTest, LimitShownWithUsage) {
    // The files below are written behind the folder size caches' back.
    auto& cache = MailServer().C_Accounts_Global_Accounts_DirectoryCacheDisable;
    const auto saved = cache;
    cache = dctNone;
    const std::string ann = Fill("inbox", {"big,1,2"}, 1, 5, "ann@example.com");
    WriteRaw(ann + "big.imap", std::string(5000, 'x'));
    auto c = As("ann@example.com", "Secret4");
    const std::string reply = c->Command("a1 GETQUOTAROOT INBOX");
    testing::PatternGroups m;
    ASSERT_TRUE(testing::TextPattern("\\* QUOTAROOT \"INBOX\" \"\"\r\n\\* QUOTA \"\" "
                                     "\\(STORAGE (\\d+) 1\\)\r\na1 OK GETQUOTAROOT "
                                     "Completed\r\n")
                    .Matches(reply, &m))
        << reply;
    // 5000 / 1024 is 4 in whole kilobytes. The pattern takes any number and only the lower bound
    // is tested, as other files in the account's folder may count too.
    EXPECT_GE(std::stoi(m[1]), 4);
    c->Command("a9 LOGOUT");
    // The setting is shared by the whole server, so it is put back only after the sessions have
    // gone idle.
    EXPECT_TRUE(site_->Server().WaitIdle());
    cache = saved;
}

TEST_F(IMAPQuotaTest, ImaplibQuotaCommands) {
    Fill("inbox", {}, 0, 5);
    // imaplib passes the argument of getquota on unquoted, so the empty root has to be written as
    // '""'. 'Sent' is a folder name and not a root; the BAD reply makes imaplib raise its error.
    const std::vector<std::string> lines = Python(R"(
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login('joe@example.com', 'Secret1')
typ, data = m.getquotaroot('INBOX')
print(typ, [[x.decode() for x in part] for part in data])
typ, data = m.getquota('""')
print(typ, [x.decode() for x in data])
try:
    m.getquota('Sent')
except m.error as e:
    print('error', e)
m.logout()
)");
    // getquotaroot returns two lists, the QUOTAROOT data and the QUOTA data, without those leading
    // words; getquota returns the QUOTA data alone.
    const std::vector<std::string> expected = {
        "OK [['\"INBOX\" \"\"'], ['\"\"']]",
        "OK ['\"\"']",
        "error GETQUOTA command error: BAD [b'GETQUOTA Invalid quotaroot name']",
    };
    EXPECT_EQ(lines, expected);
}

TEST(IMAPGroupwareModeSwitch, ReadFromTheCommandLine) {
    struct Case {
        std::vector<const char*> args;
        bool on;
    };
    // The switch counts in any position after the program name, but only as a whole word and with
    // its '-' or '/': "-gwmodex" and a bare "GWMode" stay off.
    const Case cases[] = {
        {{"corvane-imapd", "-GWMode"}, true},
        {{"corvane-imapd", "--nodaemon", "/gwmode"}, true},
        {{"corvane-imapd", "-gwmodex"}, false},
        {{"corvane-imapd", "GWMode"}, false},
        {{"corvane-imapd"}, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HasGWModeSwitch(static_cast<int>(k.args.size()), k.args.data()), k.on)
            << k.args.back();
}

}  // namespace
}  // namespace corvane
