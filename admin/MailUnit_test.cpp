#include "admin/MailUnit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash/StringDigests.h"
#include "gtest/gtest.h"
#include "platform/codec/Base64.h"

namespace corvane {
namespace {

// A one-connection SMTP server on loopback that answers each command line
// with what Answer returns for it (CR LF added; an empty answer closes the
// connection, and so does an answer starting with '!' once it is sent). After "DATA" was answered
// with 354 it collects the message up to the terminating "." line and answers that with
// Answer("."). It records every command line and the message. Every wait is bounded.
class ScriptedServer {
  public:
    using TAnswer = std::function<std::string(const std::string& line)>;

    ScriptedServer(std::string greeting, TAnswer answer)
        : greeting_(std::move(greeting)), answer_(std::move(answer)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "no listener";
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        thread_.join();
        ::close(listen_);
    }

    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> g(m_);
        return commands_;
    }
    std::string Message() {
        std::lock_guard<std::mutex> g(m_);
        return message_;
    }
    // The commands that start with Prefix.
    int Count(const std::string& prefix) {
        int n = 0;
        for (const std::string& c : Commands()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

  private:
    void Serve() {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        const int c = ::accept(listen_, nullptr, nullptr);
        if (c < 0) return;
        std::string pending;
        bool inData = false;
        auto send = [&](const std::string& s) {
            const std::string out = s + "\r\n";
            return ::send(c, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
        };
        if (!send(greeting_)) {
            ::close(c);
            return;
        }
        for (;;) {
            std::string line;
            if (inData) {
                const std::size_t end = pending.find("\r\n.\r\n");
                if (end != std::string::npos) {
                    {
                        std::lock_guard<std::mutex> g(m_);
                        message_ = pending.substr(0, end + 5);
                    }
                    pending.erase(0, end + 5);
                    inData = false;
                    line = ".";
                }
            } else {
                const std::size_t end = pending.find("\r\n");
                if (end != std::string::npos) {
                    line = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    std::lock_guard<std::mutex> g(m_);
                    commands_.push_back(line);
                }
            }
            if (line.empty()) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 10000) <= 0) break;
                char buf[4096];
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                pending.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            std::string reply = answer_(line);
            // A reply starting with '!' is sent, then the connection closed.
            const bool close = !reply.empty() && reply[0] == '!';
            if (close) reply.erase(0, 1);
            if (reply.empty() || !send(reply) || close) break;
            if (line == "DATA" && reply.rfind("354", 0) == 0) inData = true;
        }
        ::close(c);
    }

    std::string greeting_;
    TAnswer answer_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> commands_;
    std::string message_;
};

// A well-behaved server: EHLO offers Extensions (one "250-" line each).
ScriptedServer::TAnswer Polite(std::vector<std::string> extensions = {}) {
    auto loginStep = std::make_shared<int>(0);
    return [extensions, loginStep](const std::string& line) -> std::string {
        if (*loginStep > 0) return --*loginStep > 0 ? "334 UGFzc3dvcmQ6" : "235 ok";
        if (line == "AUTH LOGIN") {
            *loginStep = 2;
            return "334 VXNlcm5hbWU6";
        }
        if (line.rfind("AUTH PLAIN ", 0) == 0) return "235 ok";
        if (line.rfind("EHLO", 0) == 0) {
            std::string r = "250-peer.test hello";
            for (const std::string& e : extensions) r += "\r\n250-" + e;
            return r + "\r\n250 8BITMIME";
        }
        if (line.rfind("DATA", 0) == 0) return "354 go ahead";
        if (line == "QUIT") return "221 bye";
        return "250 ok";
    };
}

constexpr std::size_t kSMTPLimitForTest = MailUnit::kSMTPReplyByteLimit;
constexpr const char* kMessage = "Subject: t\r\n\r\nhello\r\n";

TEST(SendSMTPMail, PlainDialogueWithHeloAndOneTerminator) {
    struct Case {
        const char* name;
        const char* greeting;
        const char* message;
        const char* recipients;
        std::vector<std::string> rcpts;
    };
    const Case cases[] = {
        {"greeting 220", "220 peer.test ready", kMessage, "<a@x.test>", {"RCPT To:<a@x.test>"}},
        {"greeting 250", "250 peer.test ready", kMessage, "<a@x.test>", {"RCPT To:<a@x.test>"}},
        {"trailing ';' adds no RCPT",
         "220 ready",
         kMessage,
         " <a@x.test>;<b@x.test>; ",
         {"RCPT To:<a@x.test>", "RCPT To:<b@x.test>"}},
        {"terminated message", "220 ready", "body\r\n.\r\n", "<a@x.test>", {"RCPT To:<a@x.test>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.greeting, Polite());
        std::string response = "untouched";
        EXPECT_TRUE(
            SendSMTPMail(response, server.Server(), c.message, "", c.recipients, "", "", ""));
        EXPECT_EQ(response, "untouched");
        std::vector<std::string> expected = {"HELO localhost", "MAIL From:<>"};
        expected.insert(expected.end(), c.rcpts.begin(), c.rcpts.end());
        expected.push_back("DATA");
        expected.push_back("QUIT");
        EXPECT_EQ(server.Commands(), expected);
        const std::string m = server.Message();
        ASSERT_GE(m.size(), 5u);
        EXPECT_EQ(m.substr(m.size() - 5), "\r\n.\r\n");
        EXPECT_EQ(m.find("\r\n.\r\n"), m.size() - 5) << "one terminator only";
    }
}

TEST(SendSMTPMail, RefusedStepsEndTheSessionWithTheLastReply) {
    // Three recipients, the second refused: no DATA goes out.
    int rcpt = 0;
    ScriptedServer server("220 ready", [&](const std::string& line) -> std::string {
        if (line.rfind("RCPT", 0) == 0 && ++rcpt == 2) return "550 5.1.1 no such user";
        return Polite()(line);
    });
    std::string response;
    EXPECT_FALSE(SendSMTPMail(response, server.Server(), kMessage, "Sender <s@x.test>",
                              "<a@x.test>;<b@x.test>;<c@x.test>", "me.test", "", ""));
    EXPECT_EQ(response, "550 5.1.1 no such user");
    EXPECT_EQ(server.Count("RCPT To:"), 2);
    EXPECT_EQ(server.Count("DATA"), 0);
    EXPECT_EQ(server.Commands().at(0), "HELO me.test");
    EXPECT_EQ(server.Commands().at(1), "MAIL From:<s@x.test>");
}

TEST(SendSMTPMail, MultiLineRepliesCountAsOne) {
    // The EHLO reply comes in pieces and its last line carries the code.
    ScriptedServer server("220-peer.test\r\n220-second line\r\n220 ready",
                          Polite({"SIZE 1000", "PIPELINING", "AUTH LOGIN PLAIN"}));
    std::string response;
    EXPECT_TRUE(
        SendSMTPMail(response, server.Server(), kMessage, "", "<a@x.test>", "", "alice", "pw"));
    EXPECT_EQ(server.Count("EHLO localhost"), 1);
    // LOGIN is chosen before PLAIN, and only one login is made.
    EXPECT_EQ(server.Count("AUTH "), 1);
    EXPECT_EQ(server.Count("AUTH LOGIN"), 1);
}

TEST(SendSMTPMail, LoginMechanisms) {
    struct Case {
        const char* name;
        std::vector<std::string> offer;
        const char* command;  // the AUTH command expected
    };
    const Case cases[] = {
        {"CRAM-MD5 first", {"AUTH PLAIN LOGIN CRAM-MD5"}, "AUTH CRAM-MD5"},
        {"LOGIN before PLAIN", {"AUTH PLAIN LOGIN"}, "AUTH LOGIN"},
        {"PLAIN alone", {"AUTH PLAIN"}, "AUTH PLAIN AGFsaWNlAHB3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string challenge = "<1.2@peer.test>";
        std::string cramAnswer;
        int step = 0;
        ScriptedServer server("220 ready", [&](const std::string& line) -> std::string {
            if (line == "AUTH CRAM-MD5") {
                step = 3;
                return "334 " + Base64Encode(challenge);
            }
            if (step == 3) {
                step = 0;
                cramAnswer = Base64Decode(line);
                return "235 ok";
            }
            if (line == "AUTH LOGIN") {
                step = 1;
                return "334 VXNlcm5hbWU6";
            }
            if (step == 1) {
                step = 2;
                EXPECT_EQ(Base64Decode(line), "alice");
                return "334 UGFzc3dvcmQ6";
            }
            if (step == 2) {
                step = 0;
                EXPECT_EQ(Base64Decode(line), "pw");
                return "235 ok";
            }
            if (line.rfind("AUTH PLAIN", 0) == 0) return "235 ok";
            return Polite(c.offer)(line);
        });
        std::string response;
        EXPECT_TRUE(
            SendSMTPMail(response, server.Server(), kMessage, "", "<a@x.test>", "", "alice", "pw"))
            << response;
        EXPECT_EQ(server.Count(c.command), 1);
        EXPECT_EQ(server.Count("AUTH"), 1);
        if (std::string(c.command) == "AUTH CRAM-MD5") {
            EXPECT_EQ(cramAnswer, "alice " + CalcHMACMD5("pw", challenge));
        }
        EXPECT_EQ(server.Count("MAIL From:<>"), 1);
    }
}

TEST(SendSMTPMail, LoginFailuresEndBeforeTheEnvelope) {
    struct Case {
        const char* name;
        std::vector<std::string> offer;
        const char* response;
    };
    const Case cases[] = {
        // The replies of the login do not pass through a step.
        {"refused login", {"AUTH LOGIN"}, "250 8BITMIME"},
        {"no AUTH offered", {}, "The server offers no authentication"},
        {"no usable mechanism",
         {"AUTH GSSAPI XOAUTH2"},
         "The server offers no usable authentication mechanism"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server("220 ready", [&](const std::string& line) -> std::string {
            if (line == "AUTH LOGIN") return "535 5.7.8 refused";
            return Polite(c.offer)(line);
        });
        std::string response;
        EXPECT_FALSE(
            SendSMTPMail(response, server.Server(), kMessage, "", "<a@x.test>", "", "alice", "pw"));
        EXPECT_EQ(response, c.response);
        EXPECT_EQ(server.Count("MAIL"), 0);
    }
}

TEST(SendSMTPMail, ClosedConnectionAndNoServer) {
    {
        ScriptedServer server("220 ready", [](const std::string& line) -> std::string {
            if (line.rfind("MAIL", 0) == 0) return "";  // hangs up
            return Polite()(line);
        });
        std::string response;
        EXPECT_FALSE(
            SendSMTPMail(response, server.Server(), kMessage, "", "<a@x.test>", "", "", ""));
        EXPECT_EQ(response, "250 ok") << "the last reply line is reported";
    }
    // A port where nobody listens.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ::close(s);
    std::string response;
    EXPECT_FALSE(SendSMTPMail(response, server, kMessage, "", "<a@x.test>", "", "", ""));
    EXPECT_EQ(response, "Could not connect to host " + server);
}

TEST(SendSMTPMail, LineBreaksInTheEnvelopeAreRefusedBeforeConnecting) {
    struct Case {
        const char* sender;
        const char* recipients;
        const char* helo;
    };
    const Case cases[] = {
        {"<a@x.test>\r\nRCPT To:<evil@x.test>", "<b@x.test>", ""},
        {"<a@x.test>", "<b@x.test>\r\nDATA", ""},
        {"<a@x.test>", "<b@x.test>\nRSET", ""},
        {"<a@x.test>", "<b@x.test>", "me\rMAIL From:<x@y>"},
    };
    for (const Case& c : cases) {
        std::string response;
        // Port 9 of loopback: no connection is tried at all.
        EXPECT_FALSE(SendSMTPMail(response, "127.0.0.1:9", kMessage, c.sender, c.recipients, c.helo,
                                  "", ""));
        EXPECT_EQ(response, "Line break in the envelope or greeting refused");
    }
    std::string response;
    EXPECT_FALSE(SendSMTPMail(response, "127.0.0.1:9", kMessage, "", " ; ", "", "", ""));
    EXPECT_EQ(response, "No recipients given");
}

TEST(SendSMTPMail, StartTLSComesBeforeTheLogin) {
    // The server offers STARTTLS, says yes and then does not speak TLS: the
    // session ends and no login goes out in clear.
    ScriptedServer server("220 ready", [](const std::string& line) -> std::string {
        if (line == "STARTTLS") return "!220 go ahead";
        return Polite({"STARTTLS", "AUTH LOGIN PLAIN"})(line);
    });
    std::string response;
    EXPECT_FALSE(
        SendSMTPMail(response, server.Server(), kMessage, "", "<a@x.test>", "", "alice", "pw"));
    EXPECT_EQ(response.rfind("The TLS handshake with " + server.Server() + " failed", 0), 0u)
        << response;
    EXPECT_EQ(server.Count("STARTTLS"), 1);
    EXPECT_EQ(server.Count("AUTH"), 0);
    EXPECT_EQ(server.Count("MAIL"), 0);

    // A refused STARTTLS goes on in clear, which loopback allows.
    ScriptedServer refusing("220 ready", [](const std::string& line) -> std::string {
        if (line == "STARTTLS") return "454 4.7.0 TLS not available";
        return Polite({"STARTTLS", "AUTH PLAIN"})(line);
    });
    EXPECT_TRUE(
        SendSMTPMail(response, refusing.Server(), kMessage, "", "<a@x.test>", "", "alice", "pw"));
    EXPECT_EQ(refusing.Count("AUTH PLAIN "), 1);
}

TEST(SendSMTPMail, EndlessRepliesEndTheSession) {
    // A greeting of continuation lines that never ends.
    std::string endless;
    while (endless.size() < 2 * kSMTPLimitForTest) endless += "220-more and more\r\n";
    endless += "220-still more";
    ScriptedServer server(endless, Polite());
    std::string response = "old";
    EXPECT_FALSE(SendSMTPMail(response, server.Server(), kMessage, "", "<a@x.test>", "", "", ""));
    EXPECT_TRUE(server.Commands().empty());
}

TEST(IsLoopbackPeer, OnlyTheLoopbackInterface) {
    struct Case {
        const char* address;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"::1", true},
        {"[::1]", true},
        {"::ffff:127.0.0.1", true},
        {"10.0.0.1", false},
        {"128.0.0.1", false},
        {"192.168.1.1", false},
        {"2001:db8::1", false},
        {"::ffff:10.0.0.1", false},
        {"", false},
        {"localhost", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLoopbackPeer(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace corvane
