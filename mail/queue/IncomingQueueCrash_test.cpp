// A process that runs the incoming queue threads is killed (SIGKILL) at
// random moments while it delivers; after each kill every message is still
// queued or already delivered (here: written to the outgoing queue, since
// every recipient is remote), and a restart finishes the rest. A repeat
// delivery is allowed, a loss is not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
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
#include "mail/queue/SMTPConnection.h"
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
    RecoverIncomingQueue();
    MailServer().C_Mail_SMTP_Delivery_IncomingQueueSize = 3;
    for (int i = 0; i < 3; ++i) StartIncomingQueueThread();
    ASSERT_TRUE(WaitForIncomingQueueThreads(120000));
}

// The message ids of the finished (".tmp") outgoing queue files.
std::multiset<std::string> Delivered() {
    std::multiset<std::string> ids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(OutgoingQueuePath(), ec)) {
        if (e.path().extension() != ".tmp") continue;
        const std::string text = ReadRaw(e.path());
        const std::size_t at = text.find("MsgID: ");
        if (at == std::string::npos) continue;
        ids.insert(text.substr(at + 7, text.find("\r\n", at) - at - 7));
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

// Runs the child on Root. With KillAt >= 0 it is killed ExtraMs after it
// has finished KillAt outgoing queue files (or after ten seconds). The
// exit status (-1 when killed).
int RunChild(const std::string& root, int killAt, int extraMs) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string log = root + "child.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kRootVariable, root.c_str(), 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (std::freopen(log.c_str(), "a", stdout) == nullptr) ::_exit(126);
        ::dup2(1, 2);
        const std::string filter = "--gtest_filter=IncomingQueueCrashChild.ProcessTheQueue";
        ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return -2;
    int status = 0;
    if (killAt >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
            if (CountDelivered() >= killAt) break;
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

    std::mt19937 random(4711);
    std::uniform_int_distribution<int> moment(0, 15);
    int partial = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        RunChild(installation.Root(), (round + 1) * kMessages / 8, moment(random));
        const std::multiset<std::string> delivered = Delivered();
        const std::set<std::string> queued = Queued();
        if (!delivered.empty() && !queued.empty()) ++partial;
        for (const std::string& id : all)
            ASSERT_TRUE(delivered.count(id) || queued.count(id)) << id << " was lost";
    }
    EXPECT_GT(partial, 0) << "no kill landed while the queue was being worked";
    ASSERT_EQ(RunChild(installation.Root(), -1, 0), 0)
        << ReadRaw(installation.Root() + "child.log");
    const std::multiset<std::string> delivered = Delivered();
    for (const std::string& id : all) EXPECT_TRUE(delivered.count(id)) << id;
    EXPECT_TRUE(Queued().empty());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(IncomingQueuePath(), ec))
        ADD_FAILURE() << "left in the incoming queue: " << e.path();
}

}  // namespace
}  // namespace corvane
