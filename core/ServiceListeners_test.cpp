/*
 * Runs service listeners on real loopback and Unix sockets and checks from outside what they bind,
 * which certificate they show and what they log. The fixture points the configuration folder,
 * settings and log at a temporary folder and gives a template listener whose sessions greet with
 * the address they were reached on. A test sets the bind settings, calls CreateServiceListeners on
 * the template, then compares the output of ss, the greetings and the error log with its
 * expectations. Settings, paths and bind texts belong to the whole process, so TearDown puts them
 * back after each test.
 */
#include "core/ServiceListeners.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "net/socket/CommandUnit.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::MustRun;
using testing::ReadRaw;
using testing::TempDir;
using testing::TestPKI;
using testing::ToolOutput;
using testing::UnusedPort;
using testing::WaitUntil;
using testing::WriteRaw;

// A session that greets with "HELLO <local address> <local port>" (over
// TLS with the context of its local address when Tls, then closing) and
// otherwise waits for the client to close.
class GreetingSession : public TThreadServerSocket {
  public:
    explicit GreetingSession(bool tls) : tls_(tls) {}
    void ClientExecute() override {
        TServerClientWinSocket& s = *ClientSocket();
        const std::string local = s.GetLocalAddress();
        const std::int32_t port = s.GetLocalPort();
        if (tls_) {
            // The context is looked up by the address and port the client reached, so a client
            // sees the certificate of that one binding.
            SSL_CTX* ctx =
                GetSSLContextForAddress(local, static_cast<std::uint16_t>(port), "SMTPSSL");
            if (s.AcceptSSL(ctx) <= 0) return;
        }
        // An empty local address is reported as "unix", which is what the test expects from a
        // connection over a socket path.
        s.SendText("HELLO " + (local.empty() ? std::string("unix") : local) + " " +
                   std::to_string(port) + "\r\n");
        if (tls_) return;  // the TLS client reads up to the end
        std::string text;
        // Holds the session open until the client closes, so that a test can count the connections
        // that are live at one time.
        while (s.Connected && s.ReceiveText(text) && !text.empty()) {
        }
    }

  private:
    bool tls_;
};

// A plain client of a TCP address or a Unix path; reads the greeting.
class Client {
  public:
    // The family follows from the text: a '/' means a Unix path, else a ':' means IPv6, else IPv4.
    // The slash is tested first, so a path that contains a colon is still a path. A failed connect
    // only clears ok_.
    Client(const std::string& address, int port) {
        if (address.find('/') != std::string::npos) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", address.c_str());
            ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else if (address.find(':') != std::string::npos) {
            fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
            ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        // A listener that accepts but stays silent makes recv fail after 10 seconds instead of
        // blocking the test for good.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return ok_; }
    // Reads byte by byte up to the line feed and drops carriage returns, so "HELLO ::1 2525\r\n"
    // gives "HELLO ::1 2525". A close, a timeout or 200 characters also end it, with what has
    // arrived so far.
    std::string Greeting() {
        std::string line;
        char c;
        while (line.size() < 200 && ::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        return line;
    }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

// The configuration folder, the settings, the bind texts of bind.dat and
// the log folder are the test's own.
class ServiceListenerTest : public ::testing::Test {
  protected:
    // The paths and settings are saved before the first change to them. IPv6 is switched off so
    // that an IPv6 listener can come only from what a test writes itself.
    void SetUp() override {
        CreateGlobalLocks(true);
        savedPaths_ = GetServerPaths();
        TServerPaths p = savedPaths_;
        p.ConfigFolder = dir_.Folder();
        SetServerPaths(p);
        savedSettings_ = std::make_unique<TMailServer>(MailServer());
        MailServer().C_System_Storage_Dir_LogPath = dir_.Folder() + "logs/";
        MailServer().C_System_Adv_Ext_EnableIPv6 = 0;
        FreeSSLContexts();
        tmpl_.BackLog = 16;
        // The lambda reads tls_ when a connection needs its thread, not here, so a test can still
        // switch to TLS after SetUp.
        tmpl_.OnGetThread = [this](TObject*, TServerClientWinSocket*,
                                   TServerClientThread*& thread) {
            thread = new GreetingSession(tls_);
        };
    }
    // CloseServiceListeners leaves the template open, hence the separate Close. The bind texts are
    // emptied by reading a blank bind.dat from the test's folder, which must happen before the
    // saved paths return.
    void TearDown() override {
        CloseServiceListeners(true, &tmpl_);
        tmpl_.Close();
        WriteRaw(dir_.File("bind.dat"), "IPv6_Bind=\r\nOutgoing_Bind=\r\n");
        ReadBindSettings();
        FreeSSLContexts();
        MailServer() = *savedSettings_;
        SetServerPaths(savedPaths_);
    }
    void Write(const std::string& name, const std::string& content) {
        WriteRaw(dir_.File(name), content);
    }
    // Every error log line written so far.
    std::string ErrorLog() {
        std::string all;
        for (const std::string& f : FindFilesIn(dir_.Folder() + "logs/"))
            all += ReadRaw(dir_.Folder() + "logs/" + f);
        return all;
    }
    // Splits the output of ls at line feeds. A folder that does not exist gives an empty list,
    // because the error text of ls is discarded.
    static std::vector<std::string> FindFilesIn(const std::string& folder) {
        std::vector<std::string> names;
        const std::string out = ToolOutput("ls " + testing::ShellQuote(folder) + " 2>/dev/null");
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t nl = out.find('\n', start);
            // A last line without a line feed runs to the end of the text.
            if (nl == std::string::npos) nl = out.size();
            if (nl > start) names.push_back(out.substr(start, nl - start));
            start = nl + 1;
        }
        return names;
    }
    // The listening sockets ss reports ("addr:port" and Unix paths).
    static std::string Listening() { return ToolOutput("ss -ltnH; ss -lxH"); }
    static bool Listens(const std::string& ss, const std::string& where) {
        return ss.find(" " + where + " ") != std::string::npos;
    }

    TempDir dir_;
    TServerPaths savedPaths_;
    std::unique_ptr<TMailServer> savedSettings_;
    TServerSocket tmpl_;
    bool tls_ = false;
};

// Five bindings use the first round: two from the settings, two from servicebind.dat and one from
// bind.dat. The second port is added for the three that have no port of their own and are no path,
// which makes 8 listeners.
TEST_F(ServiceListenerTest, BindingsOfTheSettingsServicebindAndIPv6) {
    const int port = UnusedPort(), second = UnusedPort(), own = UnusedPort();
    const std::string unixPath = dir_.File("smtp.sock");
    // The blank after the first ';' and the ';' at the end must not produce a wrong or an
    // additional binding.
    MailServer().Config.C_System_Services_BindIPAddress = "127.0.0.2; 127.0.0.3;";
    Write("servicebind.dat",
          "# service;address;port;certificate;verify;ca\r\n"
          "SMTP;127.0.0.4;" +
              std::to_string(own) +
              "\r\n"
              "SMTP;" +
              unixPath +
              "   // a local socket\r\n"
              "smtp;127.0.0.5\r\n"
              "SMTPSSL;127.0.0.6\r\n"
              "\r\n");
    Write("bind.dat", "IPv6_Bind=::1\r\n");
    ReadBindSettings();
    // The list belongs to the process, so the test compares differences and not absolute counts.
    const std::int32_t before = ServiceListenerCount();

    ASSERT_TRUE(CreateServiceListeners(tmpl_, static_cast<std::uint16_t>(port),
                                       static_cast<std::uint16_t>(second), "SMTP"));
    EXPECT_TRUE(tmpl_.GetActive());
    // The first binding is taken by the template itself, not by a copy.
    EXPECT_EQ(tmpl_.Address, "127.0.0.2");
    EXPECT_EQ(ServiceListenerCount() - before, 8);

    struct Where {
        std::string address;
        int port;
        std::string ss;
    };
    const auto p = [](int n) { return std::to_string(n); };
    // The template's own binding has to stay first: the check after closing starts at index 1 to
    // leave it out. Port 0 marks the Unix path.
    const std::vector<Where> expected = {
        {"127.0.0.2", port, "127.0.0.2:" + p(port)},
        {"127.0.0.3", port, "127.0.0.3:" + p(port)},
        {"127.0.0.4", own, "127.0.0.4:" + p(own)},
        {unixPath, 0, unixPath},
        {"::1", port, "[::1]:" + p(port)},
        {"127.0.0.2", second, "127.0.0.2:" + p(second)},
        {"127.0.0.3", second, "127.0.0.3:" + p(second)},
        {"::1", second, "[::1]:" + p(second)},
    };
    const std::string ss = Listening();
    for (const Where& w : expected) EXPECT_TRUE(Listens(ss, w.ss)) << w.ss << "\n" << ss;
    // Lines of other services, or of "smtp", bind nothing.
    EXPECT_FALSE(Listens(ss, "127.0.0.5:" + p(port)));
    EXPECT_FALSE(Listens(ss, "127.0.0.6:" + p(port)));

    // The clients stay in the vector, and so connected, until all 8 sessions have been counted.
    std::vector<std::unique_ptr<Client>> clients;
    for (const Where& w : expected) {
        clients.push_back(std::make_unique<Client>(w.address, w.port));
        ASSERT_TRUE(clients.back()->Connected()) << w.ss;
        const std::string greeting = clients.back()->Greeting();
        if (w.port == 0)
            EXPECT_EQ(greeting.rfind("HELLO unix", 0), 0u) << greeting;
        else
            EXPECT_EQ(greeting, "HELLO " + w.address + " " + p(w.port));
    }
    // Sessions start and end in threads of their own, so the count is polled instead of being read
    // once.
    EXPECT_TRUE(WaitUntil([&] { return GetServiceConnectionCount(&tmpl_) == 8; }));
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] { return GetServiceConnectionCount(&tmpl_) == 0; }));

    // Closing the service's listeners leaves its template to the service.
    CloseServiceListeners(true, &tmpl_);
    // Back at the old count, the template has left the list too, although it is still listening.
    EXPECT_EQ(ServiceListenerCount(), before);
    EXPECT_TRUE(tmpl_.GetActive());
    const std::string after = Listening();
    EXPECT_TRUE(Listens(after, "127.0.0.2:" + p(port)));
    for (std::size_t i = 1; i < expected.size(); ++i)
        EXPECT_FALSE(Listens(after, expected[i].ss)) << expected[i].ss;
}

TEST_F(ServiceListenerTest, NoListenerFailuresAndGroups) {
    const int port = UnusedPort();
    const auto p = [](int n) { return std::to_string(n); };
    // This address asks for no listener, so nothing opens and the call returns false.
    MailServer().Config.C_System_Services_BindIPAddress = "255.255.255.255";
    EXPECT_FALSE(CreateServiceListeners(tmpl_, static_cast<std::uint16_t>(port), 0, "POP3"));
    EXPECT_FALSE(tmpl_.GetActive());
    CloseServiceListeners(true, &tmpl_);

    // The second listener on the same address and port cannot bind: it is
    // logged, the first one keeps running.
    MailServer().Config.C_System_Services_BindIPAddress = "127.0.0.7;127.0.0.7";
    // One open listener out of two is enough for true.
    EXPECT_TRUE(CreateServiceListeners(tmpl_, static_cast<std::uint16_t>(port), 0, "POP3"));
    EXPECT_TRUE(tmpl_.GetActive());
    EXPECT_NE(ErrorLog().find("function Bind/Listen('127.0.0.7', " + p(port) + ") error " +
                              std::to_string(EADDRINUSE) + " : "),
              std::string::npos)
        << ErrorLog();
    CloseServiceListeners(true, &tmpl_);
    // The template must be closed before it is handed to CreateServiceListeners again.
    tmpl_.Close();

    // A group reference binds to the addresses among the group's members.
    PatternGroupMembersHook().Set([](std::string_view group) {
        if (group == "[Local]") return std::vector<std::string>{"127.0.0.8", "10.0.0.0/8", "::1"};
        return std::vector<std::string>{};
    });
    MailServer().Config.C_System_Services_BindIPAddress = "[Local]";
    EXPECT_TRUE(CreateServiceListeners(tmpl_, static_cast<std::uint16_t>(port), 0, "POP3"));
    // The members were needed only while the listeners were created. The reset keeps the group
    // from reaching other tests.
    PatternGroupMembersHook().Reset();
    const std::string ss = Listening();
    EXPECT_TRUE(Listens(ss, "127.0.0.8:" + p(port))) << ss;
    EXPECT_TRUE(Listens(ss, "[::1]:" + p(port))) << ss;
    EXPECT_NE(ErrorLog().find("10.0.0.0/8 is no address"), std::string::npos);
}

// Two lines without a port are each bound to both ports, and the line for "*" only to its own. The
// copies on the second port must show the certificate of their line, not the default one.
TEST_F(ServiceListenerTest, CertificatePerAddressAndSecondPortKeepsIt) {
    TestPKI pki;
    const std::string first = pki.Issue("first", "first.test", "DNS:first.test");
    const std::string second = pki.Issue("second", "second.test", "DNS:second.test");
    // The copy lies in the configuration folder, so the bare name "first.pem" in servicebind.dat
    // can be resolved there.
    MustRun("cp " + TestPKI::Q(first) + " " + TestPKI::Q(dir_.File("first.pem")));
    const int port = UnusedPort(), extra = UnusedPort(), all = UnusedPort();
    tls_ = true;
    // No address of the settings: only the service's own lines. The first
    // certificate is named relative to the configuration folder.
    MailServer().Config.C_System_Services_BindIPAddress = "255.255.255.255";
    Write("servicebind.dat",
          "SMTPSSL;127.0.0.2;;first.pem;0\r\n"
          "SMTPSSL;127.0.0.3;;" +
              second + "\r\nSMTPSSL;*;" + std::to_string(all) + ";" + second + "\r\n");
    ASSERT_TRUE(CreateServiceListeners(tmpl_, static_cast<std::uint16_t>(port),
                                       static_cast<std::uint16_t>(extra), "SMTPSSL"));

    struct Case {
        std::string address;
        int port;
        std::string cn;
    };
    const Case cases[] = {
        {"127.0.0.2", port, "first.test"},
        {"127.0.0.3", port, "second.test"},
        {"127.0.0.2", extra, "first.test"},
        {"127.0.0.3", extra, "second.test"},
        // A listener on all addresses has its certificate on every address.
        {"127.0.0.1", all, "second.test"},
        {"127.0.0.9", all, "second.test"},
    };
    for (const Case& c : cases) {
        // With its input at the end at once, s_client would quit before the greeting; -ign_eof
        // makes it read until the server closes, which the TLS session does right after greeting.
        const std::string out =
            ToolOutput("openssl s_client -connect " + c.address + ":" + std::to_string(c.port) +
                       " -ign_eof </dev/null 2>&1 | head -c 20000");
        EXPECT_NE(out.find("subject=CN = " + c.cn), std::string::npos)
            << c.address << ":" << c.port << "\n"
            << out;
        // The greeting proves that data passes after the handshake and that the session knows the
        // address the client used, also behind "*".
        EXPECT_NE(out.find("HELLO " + c.address + " " + std::to_string(c.port)), std::string::npos)
            << out;
    }
}

TEST_F(ServiceListenerTest, OutgoingBindAddress) {
    TClientWinSocket s;
    // Only the first item counts, without the blanks around it.
    MailServer().Config.C_System_Services_BindIPAddress = " 192.0.2.4 ;192.0.2.5";
    SetOutgoingBindAddress(s);
    EXPECT_EQ(s.Address, "192.0.2.4");
    MailServer().Config.C_System_Services_BindIPAddress = "*";
    // The socket still holds the address of the step before, so the empty result shows that "*"
    // clears it.
    SetOutgoingBindAddress(s);
    EXPECT_EQ(s.Address, "");
    // The setting is still "*" here, so the address can come only from bind.dat, which has
    // precedence.
    Write("bind.dat", "Outgoing_Bind=192.0.2.9\r\n");
    ReadBindSettings();
    SetOutgoingBindAddress(s);
    EXPECT_EQ(s.Address, "192.0.2.9");
}

}  // namespace
}  // namespace corvane
