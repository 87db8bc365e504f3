// A process that runs the incoming queue threads is killed (SIGKILL) at
// random moments while it delivers (writes outgoing queue files for remote
// recipients, or mailbox files for local ones); after each kill the
// start-up repair runs and the queue is worked again. What the queues
// promise after a kill: no message is lost, a message whose item was gone
// when the process died is never delivered again, only one still queued
// (in flight) may be handed to the outgoing queue again, a mailbox never
// gets a message twice, and once the queue is worked to the end nothing is
// left in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "core/testing/CoreTestSupport.h"
#include "mail/MailHooks.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/QueueRecovery.h"
#include "mail/queue/SMTPConnection.h"
#include "store/AccountSave.h"
#include "store/DomainUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

constexpr int kMessages = 150;
const char* const kRootVariable = "CORVANE_QUEUE_CRASH_ROOT";

// The settings both processes use for the installation at Root.
void PointSettingsAt(const std::string& root) {
    TServerPaths paths;
    paths.InstallFolder = root;
    paths.ConfigFolder = root + "config/";
    SetServerPaths(paths);
    TMailServer& s = MailServer();
    s.C_Mail_SMTP_General_HostName = "mail.example.com";
    s.C_System_Storage_Dir_MailPath = root + "mail/";
    s.C_System_Storage_Dir_LogPath = root + "logs/";
    ApplySettingsDefaults(false);
    s.Config.DomainListConverted = 1;
    s.C_Mail_SMTP_Other_Dedupe = 0;
    s.C_Mail_SMTP_Delivery_UseIncomingQueue = 1;
}

// The child: repairs the queue as the service start does, then runs three
// queue threads until the queue is empty.
TEST(IncomingQueueCrashChild, ProcessTheQueue) {
    const char* root = std::getenv(kRootVariable);
    if (!root) GTEST_SKIP() << "run by another test";
    CreateGlobalLocks(true);
    InstallMailHooks();
    PointSettingsAt(root);
    // The local domain of the mailbox test (its accounts are on disk).
    AddDomainToTable("example.com", 1);
    RecoverIncomingQueue();
    RecoverOutgoingQueues(OutgoingQueuePath(), RetryQueuePath());
    MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = 3;
    for (int i = 0; i < 3; ++i) StartIncomingQueueThread();
    ASSERT_TRUE(WaitForIncomingQueueThreads(120000));
}

// How often each message id was delivered: the finished (".tmp")
// outgoing queue files that carry it.
std::map<std::string, int> Delivered() {
    std::map<std::string, int> ids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(OutgoingQueuePath(), ec)) {
        if (e.path().extension() != ".tmp") continue;
        const std::string text = ReadRaw(e.path());
        const std::size_t at = text.find("MsgID: ");
        if (at == std::string::npos) continue;
        ++ids[text.substr(at + 7, text.find("\r\n", at) - at - 7)];
    }
    return ids;
}

// The message ids of the items still in the incoming queue (a record and
// its message, claimed or not).
std::set<std::string> Queued() {
    std::set<std::string> ids;
    std::error_code ec;
    const std::string folder = IncomingQueuePath();
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".dat") continue;
        const std::string base = e.path().string().substr(0, e.path().string().size() - 4);
        if (!fs::exists(base + ".tmp") && !fs::exists(base + ".tm$")) continue;
        TSMTPConnection conn;
        if (ReadWriteQueueItemData(conn, e.path().string(), true)) ids.insert(conn.MessageID.str());
    }
    return ids;
}

// The number of finished outgoing queue files.
int CountDelivered() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(OutgoingQueuePath(), ec))
        if (e.path().extension() == ".tmp") ++n;
    return n;
}

// Runs the child on Root. With KillAt >= 0 it is killed ExtraMs after
// Done (by default the finished outgoing queue files) reached KillAt (or
// after ten seconds). The exit status (-1 when killed).
int RunChild(const std::string& root, int killAt, int extraMs,
             const std::function<int()>& done = CountDelivered) {
    // Everything the child needs is made before the fork: a child of a
    // process with threads may not allocate.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string log = root + "child.log";
    const std::string filter = "--gtest_filter=IncomingQueueCrashChild.ProcessTheQueue";
    std::vector<std::string> env{std::string(kRootVariable) + "=" + root,
                                 "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (v.rfind("ASAN_OPTIONS=", 0) != 0 && v.rfind(kRootVariable, 0) != 0) env.emplace_back(v);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                          nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) ::_exit(126);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    if (pid < 0) return -2;
    int status = 0;
    if (killAt >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
            if (done() >= killAt) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(extraMs));
        ::kill(pid, SIGKILL);
    }
    // Bounded: the child's own wait ends after two minutes.
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(IncomingQueueCrash, AKilledQueueProcessLosesNoMessage) {
    testing::CoreInstallation installation;
    PointSettingsAt(installation.Root());
    MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = -1;
    fs::create_directories(IncomingQueuePath());
    std::set<std::string> all;
    for (int i = 0; i < kMessages; ++i) {
        const std::string file = installation.Root() + "m" + std::to_string(i) + ".eml";
        std::string body = "From: a@example.org\r\nSubject: " + std::to_string(i) + "\r\n\r\n";
        for (int l = 0; l < 200; ++l) body += "line " + std::to_string(l) + " of the message\r\n";
        WriteRaw(file, body);
        TSMTPConnection conn;
        conn.FileName = file;
        conn.MailFrom = "<a@example.org>";
        conn.MessageID = "CRASH" + std::to_string(i);
        LoadRecipientList(conn, "<r" + std::to_string(i % 7) + "@remote.example.net>;");
        conn.MessageSize = static_cast<std::int32_t>(body.size());
        conn.State = TSMTPState::stDataDone;
        ASSERT_TRUE(EnqueueIncomingMessage(conn, false, true)) << i;
        all.insert(conn.MessageID.str());
    }

    // Each kill is judged against the state the previous one left: a run
    // delivers only queued messages, each at most once.
    std::map<std::string, int> before;
    std::set<std::string> queuedBefore = all;
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> moment(0, 15);
    int partial = 0;
    int again = 0;
    const auto judge = [&](const std::string& when) {
        const std::map<std::string, int> delivered = Delivered();
        const std::set<std::string> queued = Queued();
        for (const std::string& id : all) {
            const auto count = [&](const std::map<std::string, int>& m) {
                const auto it = m.find(id);
                return it == m.end() ? 0 : it->second;
            };
            const int now = count(delivered), earlier = count(before);
            EXPECT_TRUE(now > 0 || queued.count(id)) << id << " was lost " << when;
            EXPECT_LE(now - earlier, 1) << id << " delivered twice in one run " << when;
            if (now > earlier) {
                EXPECT_TRUE(queuedBefore.count(id))
                    << id << " delivered again " << when << " after its item was done";
                if (earlier > 0) ++again;
            }
        }
        if (!delivered.empty() && !queued.empty()) ++partial;
        before = delivered;
        queuedBefore = queued;
    };
    for (int round = 0; round < 6 && !HasFailure(); ++round) {
        RunChild(installation.Root(), (round + 1) * kMessages / 8, moment(random));
        judge("in round " + std::to_string(round));
    }
    EXPECT_GT(partial, 0) << "no kill landed while the queue was being worked";
    ASSERT_EQ(RunChild(installation.Root(), -1, 0), 0)
        << ReadRaw(installation.Root() + "child.log");
    judge("in the last run");
    for (const std::string& id : all) EXPECT_GE(before[id], 1) << id << " never delivered";
    RecordProperty("DeliveredAgainAfterAKill", again);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(IncomingQueuePath(), ec))
        ADD_FAILURE() << "left in the incoming queue: " << e.path();
    for (const std::string& folder : {OutgoingQueuePath(), RetryQueuePath()})
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file() && e.path().extension() != ".tmp")
                ADD_FAILURE() << "left unfinished in the outgoing queue: " << e.path();
}

// A copy into a mailbox that a kill cut short: under its temporary name,
// until the next run removes it.
bool CopyUnderWay(const std::string& name) {
    static const std::regex temporary(R"(\..*\.[0-9a-f]{16}\.tmp$)");
    return std::regex_match(name, temporary);
}

// The messages in the mailboxes of Users: mailbox and subject, each with
// the number of its copies; with UnderWay, the copies a kill cut short
// instead.
std::map<std::string, int> MailboxCopies(const std::string& root,
                                         const std::vector<std::string>& users,
                                         bool underWay = false) {
    std::map<std::string, int> copies;
    for (const std::string& user : users) {
        std::error_code ec;
        for (const auto& e :
             fs::recursive_directory_iterator(root + "mail/example.com/" + user, ec)) {
            // The message files of either mailbox form.
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".imap" && ext != ".tmp")) continue;
            if (CopyUnderWay(e.path().filename().string()) != underWay) continue;
            const std::string text = ReadRaw(e.path());
            const std::size_t at = text.find("Subject: ");
            if (at == std::string::npos) continue;
            ++copies[user + " " + text.substr(at + 9, text.find("\r\n", at) - at - 9)];
        }
    }
    return copies;
}

// Every message goes to three local mailboxes, one file each; the kills
// land while the mailbox files are written. Whatever a kill interrupts, no
// mailbox ever holds a message twice, and in the end each holds it once.
TEST(IncomingQueueCrash, AKilledQueueProcessDeliversNoMessageTwiceIntoAMailbox) {
    testing::TestInstallation installation;
    PointSettingsAt(installation.Root());
    MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = -1;
    testing::AddDomainWithConfig(installation, "example.com", testing::MakeDomainConfig());
    const std::vector<std::string> users = {"u0", "u1", "u2", "u3", "u4"};
    for (const std::string& user : users) {
        TUserSetting account = testing::MakeUser(user, user, "pw");
        std::int32_t no = -1;
        ASSERT_TRUE(SaveAccount("example.com", account, no, "admin")) << user;
    }
    fs::create_directories(IncomingQueuePath());
    constexpr int kLocalMessages = 100;
    std::set<std::string> expected;
    for (int i = 0; i < kLocalMessages; ++i) {
        const std::string file = installation.Root() + "m" + std::to_string(i) + ".eml";
        std::string body =
            "From: a@example.org\r\nSubject: local " + std::to_string(i) + "\r\n\r\n";
        for (int l = 0; l < 200; ++l) body += "line " + std::to_string(l) + " of the message\r\n";
        WriteRaw(file, body);
        TSMTPConnection conn;
        conn.FileName = file;
        conn.MailFrom = "<a@example.org>";
        conn.MessageID = "LOCAL" + std::to_string(i);
        std::string recipients;
        for (int k = 0; k < 3; ++k) {
            const std::string& user = users[static_cast<std::size_t>((i + k) % 5)];
            recipients += "<" + user + "@example.com>;";
            expected.insert(user + " local " + std::to_string(i));
        }
        LoadRecipientList(conn, recipients);
        conn.MessageSize = static_cast<std::int32_t>(body.size());
        conn.State = TSMTPState::stDataDone;
        ASSERT_TRUE(EnqueueIncomingMessage(conn, false, true)) << i;
    }
    const auto filed = [&] {
        int n = 0;
        for (const auto& [key, count] : MailboxCopies(installation.Root(), users)) n += count;
        return n;
    };
    const int all = static_cast<int>(expected.size());
    const auto judge = [&](const std::string& when) {
        for (const auto& [key, count] : MailboxCopies(installation.Root(), users)) {
            EXPECT_TRUE(expected.count(key)) << key << " " << when;
            EXPECT_EQ(count, 1) << key << " is in its mailbox " << count << " times " << when;
        }
    };
    std::mt19937 random(1147);
    std::uniform_int_distribution<int> moment(0, 15);
    int partial = 0;
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        RunChild(installation.Root(), (round + 1) * all / 22, moment(random), filed);
        judge("after the kill of round " + std::to_string(round));
        const int now = filed();
        if (now > 0 && now < all) ++partial;
    }
    EXPECT_GT(partial, 0) << "no kill landed while the mailboxes were written";
    ASSERT_EQ(RunChild(installation.Root(), -1, 0), 0)
        << ReadRaw(installation.Root() + "child.log");
    judge("in the last run");
    const std::map<std::string, int> copies = MailboxCopies(installation.Root(), users);
    for (const std::string& key : expected) EXPECT_EQ(copies.count(key), 1u) << key << " missing";
    // No cut-short copy is left beside the messages.
    for (const auto& [key, count] : MailboxCopies(installation.Root(), users, true))
        ADD_FAILURE() << key << ": a copy cut short by a kill is left in the mailbox";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(IncomingQueuePath(), ec))
        ADD_FAILURE() << "left in the incoming queue: " << e.path();
}

}  // namespace
}  // namespace corvane
