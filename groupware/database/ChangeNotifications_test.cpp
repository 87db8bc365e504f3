#include "groupware/database/ChangeNotifications.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/testing/CoreTestSupport.h"
#include "groupware/GroupwareHooks.h"
#include "mail/queue/DeliverySeams.h"
#include "net/socket/SocketsUnit.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::CoreInstallation;
using testing::Eventually;
using testing::PeerProcess;

TEST(ChangeNotificationLine, FieldsJoinedBySemicolonsAndEndedByCRLF) {
    using A = TNotificationAction;
    using K = TNotificationType;
    struct Case {
        TServiceType Service;
        const char* Path;
        A Action;
        K Kind;
        const char* Info;
        const char* Line;
    };
    const Case cases[] = {
        {stCalendar, "user@dom", A::naAdd, K::ntFolder, "Projects;E",
         "GroupWare;user@dom;add;folder;Projects;E\r\n"},
        {stCalendar, "user@dom", A::naDelete, K::ntItem, "0a1b;E;/Calendar;",
         "GroupWare;user@dom;delete;item;0a1b;E;/Calendar;\r\n"},
        {stIMAP, "john@example.com", A::naUpdate, K::ntFolder, "INBOX",
         "IMAP;john@example.com;update;folder;INBOX\r\n"},
        {stSMTP, "a@b", A::naAdd, K::ntItem, "", "SMTP;a@b;add;item;\r\n"},
        {stPOP3, "a@b", A::naDelete, K::ntItem, "1.tmp", "POP3;a@b;delete;item;1.tmp\r\n"},
        {stSIPCall, "a@b", A::naAdd, K::ntItem, "x", "SIPCall;a@b;add;item;x\r\n"},
        // A service without a protocol word.
        {stWebClient, "a@b", A::naAdd, K::ntItem, "x", ";a@b;add;item;x\r\n"},
        {stCalendar, "a@b", static_cast<A>(7), static_cast<K>(9), "x", "GroupWare;a@b;;;x\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildChangeNotification(c.Service, c.Path, c.Action, c.Kind, c.Info), c.Line);
}

// Whether a UDP socket is bound to Port (on IPv4 or IPv6).
bool UdpPortBound(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            // The local address is the second column.
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if ((local + " ").find(hex) != std::string::npos) return true;
        }
    }
    return false;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// socat as a listener: every datagram it receives goes into a file.
class SocatListener {
  public:
    SocatListener(const std::string& folder, const char* kind, int port)
        : file_(folder + "udp" + std::to_string(port) + ".out") {
        std::ofstream(file_).flush();
        peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/socat", "-u", std::string(kind) + ":" + std::to_string(port),
            "OPEN:" + file_ + ",append"});
    }
    bool Ready() const {
        return peer_->Started() && Eventually([&] { return UdpPortBound(Port()); });
    }
    int Port() const { return std::stoi(file_.substr(file_.rfind("udp") + 3)); }
    // The bytes received, once they reach Size (ten seconds at most).
    std::string Received(std::size_t size) const {
        Eventually([&] { return ReadFile(file_).size() >= size; });
        return ReadFile(file_);
    }

  private:
    std::string file_;
    std::unique_ptr<PeerProcess> peer_;
};

class ChangeNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ReleaseNotificationListeners();
        TMailServer& s = MailServer();
        s.C_System_Adv_Notification_Host = "";
        s.C_PushServer_Active = 0;
        s.C_PushServer_Port = 0;
    }
    void TearDown() override { ReleaseNotificationListeners(); }
    static bool Send(std::string_view path, std::string_view info) {
        return SendChangeNotification(stCalendar, path, TNotificationAction::naAdd,
                                      TNotificationType::ntFolder, info);
    }
    static std::int32_t Listeners() {
        TGlobalLockGuard guard(tlStandard);
        return ConnectNotificationListeners();
    }

    CoreInstallation inst_;
    testing::TempDir dir_;
};

TEST_F(ChangeNotificationTest, EveryListenerGetsTheSameLinesInOrder) {
    const int p1 = testing::FreeLoopbackPort();
    int p2 = testing::FreeLoopbackPort();
    while (p2 == p1) p2 = testing::FreeLoopbackPort();
    int p3 = testing::FreeLoopbackPort();
    while (p3 == p1 || p3 == p2) p3 = testing::FreeLoopbackPort();
    SocatListener a(dir_.Folder(), "UDP4-RECV", p1);
    SocatListener b(dir_.Folder(), "UDP4-RECV", p2);
    SocatListener c(dir_.Folder(), "UDP6-RECV", p3);
    ASSERT_TRUE(a.Ready() && b.Ready() && c.Ready());

    // An empty entry is dropped, blanks around an entry are trimmed, and an
    // IPv6 address with a port stands in brackets (IPv6 switched on).
    const bool ipv6 = IPv6Enabled();
    SetIPv6Enabled(true);
    struct Restore {
        bool On;
        ~Restore() { SetIPv6Enabled(On); }
    } restore{ipv6};
    MailServer().C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(p1) +
                                                  ";; 127.0.0.1:" + std::to_string(p2) +
                                                  " ;[::1]:" + std::to_string(p3);
    std::multiset<std::string> expected;
    std::size_t size = 0;
    auto line = [](int n) {
        return "GroupWare;user@dom;add;folder;Projects" + std::to_string(n) + ";E\r\n";
    };
    for (int n = 0; n < 100; ++n) {
        expected.insert(line(n));
        size += line(n).size();
    }
    const std::string last = "GroupWare;user@dom;add;folder;Projects;E\r\n";
    expected.insert(last);
    size += last.size();

    // Lines of concurrent senders never interleave, and every listener gets
    // them in one order.
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                Send("user@dom", "Projects" + std::to_string(t * 25 + i) + ";E");
        });
    for (auto& s : senders) s.join();
    EXPECT_EQ(Listeners(), 3);
    EXPECT_TRUE(Send("user@dom", "Projects;E"));

    const std::string got = a.Received(size);
    std::multiset<std::string> lines;
    for (std::size_t pos = 0; pos < got.size();) {
        const std::size_t end = got.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << got.substr(pos);
        lines.insert(got.substr(pos, end + 2 - pos));
        pos = end + 2;
    }
    EXPECT_EQ(lines, expected);
    ASSERT_GE(got.size(), last.size());
    EXPECT_EQ(got.substr(got.size() - last.size()), last);
    EXPECT_EQ(b.Received(size), got);
    EXPECT_EQ(c.Received(size), got);
}

TEST_F(ChangeNotificationTest, NothingIsBuiltOrSentWithoutListenersOrPath) {
    // Both settings off: no listener is made, nothing is sent.
    EXPECT_FALSE(Send("user@dom", "x"));
    {
        TGlobalLockGuard guard(tlStandard);
        // Only the empty entries of a host list: still no listener.
        MailServer().C_System_Adv_Notification_Host = " ; ;";
        EXPECT_EQ(ConnectNotificationListeners(), 0);
    }
    const int port = testing::FreeLoopbackPort();
    SocatListener a(dir_.Folder(), "UDP4-RECV", port);
    ASSERT_TRUE(a.Ready());
    MailServer().C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(port);
    // An empty path sends nothing, even with a listener.
    EXPECT_FALSE(Send("", "lost"));
    EXPECT_TRUE(Send("user@dom", "kept"));
    EXPECT_EQ(a.Received(10), "GroupWare;user@dom;add;folder;kept\r\n");

    // The list stays as it was built: a changed setting waits for a
    // restart.
    MailServer().C_System_Adv_Notification_Host = "127.0.0.1:1;127.0.0.1:2";
    EXPECT_EQ(Listeners(), 1);
}

TEST_F(ChangeNotificationTest, PushServerPortZeroMeans32002) {
    if (UdpPortBound(32002)) GTEST_SKIP() << "UDP port 32002 is in use on this machine";
    SocatListener push(dir_.Folder(), "UDP4-RECV", 32002);
    if (!push.Ready()) GTEST_SKIP() << "UDP port 32002 could not be bound";
    TMailServer& s = MailServer();
    s.C_PushServer_Active = 1;
    s.C_PushServer_Port = 0;
    s.Config.C_System_Services_BindIPAddress = "127.0.0.1;10.0.0.1";
    EXPECT_EQ(Listeners(), 1);
    EXPECT_TRUE(Send("user@dom", "Push;E"));
    EXPECT_EQ(push.Received(10), "GroupWare;user@dom;add;folder;Push;E\r\n");
}

TEST_F(ChangeNotificationTest, PushServerOnTheNodeHost) {
    const int port = testing::FreeLoopbackPort();
    SocatListener push(dir_.Folder(), "UDP4-RECV", port);
    ASSERT_TRUE(push.Ready());
    TServerPaths paths = GetServerPaths();
    paths.SharedHostSwitch = true;
    paths.SharedHost = "127.0.0.1";
    SetServerPaths(paths);
    TMailServer& s = MailServer();
    s.C_PushServer_Active = 1;
    s.C_PushServer_Port = static_cast<std::uint16_t>(port);
    s.Config.C_System_Services_BindIPAddress = "192.0.2.1";
    EXPECT_TRUE(Send("user@dom", "Node;E"));
    EXPECT_EQ(push.Received(10), "GroupWare;user@dom;add;folder;Node;E\r\n");
}

TEST_F(ChangeNotificationTest, MailDeliveryNoticeGoesOutAsAnSMTPItem) {
    const int port = testing::FreeLoopbackPort();
    SocatListener a(dir_.Folder(), "UDP4-RECV", port);
    ASSERT_TRUE(a.Ready());
    MailServer().C_System_Adv_Notification_Host = "127.0.0.1:" + std::to_string(port);
    InstallGroupwareHooks();
    ASSERT_TRUE(NotifyMailboxChangeHook().IsSet());
    NotifyMailboxChangeHook().CallIfSet("john@example.com", "mail/x/1.imap;INBOX");
    EXPECT_EQ(a.Received(10), "SMTP;john@example.com;add;item;mail/x/1.imap;INBOX\r\n");
}

}  // namespace
}  // namespace corvane
