// A mailing list of 1,000 members in an installation that the mailadm
// program made: the domain, the users and the list account are created by
// the real program, the server wiring starts on that installation, and one
// message to the list is checked afterwards: a python3 script counts the
// files of every member's mailbox, and the outgoing queue files name every
// remote member exactly once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/lists/ListThread.h"
#include "mail/outgoing/OutgoingQueue.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/os/LoggingHook.h"
#include "startup/ServerStartup.h"
#include "startup/testing/DeliveryInstallation.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::WriteRaw;

constexpr int kLocal = 5;
constexpr int kMembers = 1000;

const char* kCountScript = R"PY(
import os, sys, email
root = sys.argv[1]
for name in sorted(os.listdir(root)):
    box = os.path.join(root, name)
    if not os.path.isdir(box) or not name.startswith('u'):
        continue
    files = [os.path.join(d, f) for d, _, names in os.walk(box) for f in names
             if f.endswith('.tmp') or f.endswith('.imap')]
    subjects = [email.message_from_bytes(open(f, 'rb').read())['Subject'] for f in files]
    print(name, len(files), subjects)
)PY";

class ListInstallationTest : public testing::DeliveryInstallationTest {
  protected:
    void SetUp() override {
        std::string members;
        for (int i = 0; i < kLocal; ++i) members += "u" + std::to_string(i) + "@one.test\r\n";
        for (int i = kLocal; i < kMembers; ++i)
            members += "Member " + std::to_string(i) + " <m" + std::to_string(i) + "@r" +
                       std::to_string(i % 7) + ".example>\r\n";
        members += "U0@one.test\r\n";  // listed twice: one copy
        WriteRaw(inst_.File("members.txt"), members);
        std::vector<std::vector<std::string>> commands = {
            {"create", "domain", "one.test"},
            {"create", "account", "list@one.test", "u_type", "1", "m_listfile",
             inst_.File("members.txt"), "m_addtosubject", "[one]"},
        };
        for (int i = 0; i < kLocal; ++i)
            commands.push_back({"create", "account", "u" + std::to_string(i) + "@one.test"});
        MakeInstallation(commands);
        if (HasFatalFailure()) return;
        MailServer().C_Mail_SMTP_Other_Dedupe = 0;
        MailServer().C_Mail_SMTP_Delivery_MDAInternal = 0;
        MailServer().Config.C_Mail_SMTP_General_DeliveryMode = 1;
    }
    void TearDown() override {
        WaitForListThreads();
        DeliveryInstallationTest::TearDown();
    }
};

TEST_F(ListInstallationTest, EveryMemberGetsExactlyOneCopy) {
    const std::string text =
        "From: Ann <ann@example.org>\r\nTo: list@one.test\r\nSubject: Report\r\n\r\nbody\r\n";
    const std::string file = inst_.File("incoming.tmp");
    WriteRaw(file, text);
    TSMTPConnection conn;
    conn.FileName = file;
    conn.MailFrom = "<ann@example.org>";
    conn.MessageID = "MIK89007";
    conn.MessageSize = static_cast<std::int32_t>(text.size());
    conn.State = TSMTPState::stDataDone;
    LoadRecipientList(conn, "<list@one.test>;");
    ASSERT_TRUE(DeliverLocal(conn, true, true, "", true, true));
    WaitForListThreads();

    const std::string script = inst_.File("count.py");
    WriteRaw(script, kCountScript);
    std::string expected;
    for (int i = 0; i < kLocal; ++i) expected += "u" + std::to_string(i) + " 1 ['[one] Report']\n";
    EXPECT_EQ(testing::ToolOutput("/usr/bin/python3 " + script + " " + inst_.File("mail/one.test") +
                                  " 2>&1"),
              expected);

    std::map<std::string, int> remote;
    for (const auto& e : fs::directory_iterator(OutgoingQueuePath())) {
        TSMTPConnection read;
        ASSERT_TRUE(ReadQueueHeader(read, e.path().string()));
        EXPECT_EQ(read.MailFrom.str(), "<>");
        std::size_t start = 0;
        while (start < read.Recipients.size()) {
            const std::size_t end = read.Recipients.find(';', start);
            ++remote[read.Recipients.substr(start, end - start)];
            start = end + 1;
        }
    }
    EXPECT_EQ(remote.size(), static_cast<std::size_t>(kMembers - kLocal));
    for (const auto& [address, count] : remote) EXPECT_EQ(count, 1) << address;
}

}  // namespace
}  // namespace corvane
