// Test helpers of the SMTP session: an in-process SMTP server (a plain and
// an implicit-TLS listener on loopback that start one session thread per
// connection), a raw line client, a throw-away installation with a domain,
// accounts and a server certificate, a tap of the SMTP log, an in-memory
// tarpit behind the tarpit seams, and simple stand-ins for the message
// commands so that real clients can finish a transaction.
//
// Every wait is bounded; the servers listen on 127.0.0.1 only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "mail/queue/DeliverySeams.h"
#include "net/testing/SessionTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "net/tls/SSLContexts.h"
#include "net/tls/SSLUseUnit.h"
#include "smtp/SMTPServerThread.h"
#include "smtp/SMTPServiceValues.h"
#include "smtp/SMTPSessionCommands.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// ---------------------------------------------------------------------------
// The server

// A plain and an implicit-TLS listener on Address whose connections are
// served by TSMTPServerThread.
class SMTPTestServer : public LoopbackSessionServer {
  public:
    explicit SMTPTestServer(const std::string& address = "127.0.0.1", std::int32_t cache = 16)
        : LoopbackSessionServer(
              [](bool implicitTLS) -> TServerClientThread* {
                  return new TSMTPServerThread(false, nullptr, implicitTLS);
              },
              address, cache) {}
};

// ---------------------------------------------------------------------------
// A raw client

// One client connection that reads whole SMTP replies.
class SMTPTestClient : public LoopbackLineClient {
  public:
    // One whole reply (every line with its CR LF, up to the line whose
    // fourth character is a blank); '' when the connection closed or
    // nothing complete came within TimeoutMs.
    std::string ReadReply(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::size_t start = 0;
            for (std::size_t lf; (lf = buffer_.find('\n', start)) != std::string::npos;
                 start = lf + 1) {
                const std::string line = buffer_.substr(start, lf - start);
                if (line.size() < 4 || line[3] == ' ') {
                    std::string reply = buffer_.substr(0, lf + 1);
                    buffer_.erase(0, lf + 1);
                    return reply;
                }
            }
            if (!ReadMoreUntil(deadline)) return {};
        }
    }
    // Sends Line with CR LF and reads the reply.
    std::string Command(const std::string& line, int timeoutMs = 10000) {
        if (!Send(line + "\r\n")) return {};
        return ReadReply(timeoutMs);
    }
};

// ---------------------------------------------------------------------------
// The SMTP log

// Every ltSMTP line handed to the central log while the object lives.
using SMTPLogTap = LogKindTap<ltSMTP>;

// ---------------------------------------------------------------------------
// The tarpit

// An in-memory tarpit behind the tarpit seams, without expiry: the list of
// tarpitted addresses with their reasons and the two counters per address.
// The tarpit applies to a session that is neither authenticated nor
// trusted.
class FakeTarpit {
  public:
    FakeTarpit() {
        TarpitAppliesHook().Set(
            [](TSMTPConnection& conn) { return !conn.Authenticated && !conn.LocalClient; });
        IsTarpittedHook().Set([this](std::string_view ip) {
            std::lock_guard<std::mutex> g(mutex_);
            return listed_.count(std::string(ip)) > 0;
        });
        TarpitAddressHook().Set([this](std::string_view ip, char flag, std::int32_t) {
            std::lock_guard<std::mutex> g(mutex_);
            listed_[std::string(ip)] = flag;
            return true;
        });
        CountTarpitEventHook().Set(
            [this](std::string_view key, std::int32_t index, std::int32_t& count, std::int32_t) {
                std::lock_guard<std::mutex> g(mutex_);
                std::int32_t& counter = counters_[std::string(key)][index & 1];
                count = counter;
                ++counter;
                return true;
            });
        DecrementTarpitCountHook().Set([this](std::string_view key, std::int32_t index) {
            std::lock_guard<std::mutex> g(mutex_);
            auto it = counters_.find(std::string(key));
            if (it != counters_.end() && it->second[index & 1] > 0) --it->second[index & 1];
            return true;
        });
    }
    ~FakeTarpit() {
        TarpitAppliesHook().Reset();
        IsTarpittedHook().Reset();
        TarpitAddressHook().Reset();
        CountTarpitEventHook().Reset();
        DecrementTarpitCountHook().Reset();
    }
    FakeTarpit(const FakeTarpit&) = delete;
    FakeTarpit& operator=(const FakeTarpit&) = delete;

    // The reason letter of a tarpitted address, '\0' when it is not listed.
    char Reason(const std::string& ip) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = listed_.find(ip);
        return it == listed_.end() ? '\0' : it->second;
    }
    std::int32_t Counter(const std::string& ip, int index) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = counters_.find(ip);
        return it == counters_.end() ? 0 : it->second[index & 1];
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mutex_);
        listed_.clear();
        counters_.clear();
    }

  private:
    std::mutex mutex_;
    std::map<std::string, char> listed_;
    std::map<std::string, std::array<std::int32_t, 2>> counters_;
};

// ---------------------------------------------------------------------------
// Stand-ins for the message commands

// MAIL, RCPT and DATA as a minimal receiver: MAIL and RCPT are accepted
// ("250 2.1.0 Sender ok", "250 2.1.5 Recipient ok"), DATA reads up to the
// line "." and answers "250 2.6.0 Message accepted"; the session's state
// moves as a real transaction would.
class StandInMessageCommands {
  public:
    StandInMessageCommands() {
        TSMTPSessionCommands& c = SMTPSessionCommands();
        c.Mail.Set([](TSMTPServerThread& s) {
            s.Frame().Conn.MailFrom = s.Frame().Conn.CommandLine;
            s.Frame().Conn.State = TSMTPState::stMail;
            s.Frame().Reply = "250 2.1.0 Sender ok";
        });
        c.Rcpt.Set([](TSMTPServerThread& s) {
            s.Frame().Conn.State = TSMTPState::stRcpt;
            s.Frame().Reply = "250 2.1.5 Recipient ok";
        });
        c.Data.Set([this](TSMTPServerThread& s) {
            std::size_t lines = 0;
            while (s.Connected()) {
                s.ReadCommand();
                if (s.Frame().Conn.CommandLine == ".") break;
                ++lines;
            }
            if (!s.Connected()) return;
            {
                std::lock_guard<std::mutex> g(mutex_);
                messages_.push_back(lines);
            }
            s.Frame().MessageReceived = true;
            s.ResetTransaction();
            s.Frame().Reply = "250 2.6.0 Message accepted";
        });
    }
    ~StandInMessageCommands() { SMTPSessionCommands().Reset(); }
    StandInMessageCommands(const StandInMessageCommands&) = delete;
    StandInMessageCommands& operator=(const StandInMessageCommands&) = delete;

    // The line count of each message received.
    std::vector<std::size_t> Messages() {
        std::lock_guard<std::mutex> g(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::size_t> messages_;
};

// ---------------------------------------------------------------------------
// The site

inline constexpr const char* kSiteHost = "mail.example.test";
inline constexpr const char* kJoe = "joe@example.com";
inline constexpr const char* kJoePassword = "Secret1";

// An installation with the domains example.com (the primary one) and
// example.org and the account joe@example.com (password Secret1; log-ins
// with the full address), a server certificate for 127.0.0.1 signed by a test authority,
// the TLS context table and the service's context set from it, the SMTP
// policy loaded, and an SMTP server on loopback. Settings() puts the
// session settings back to the site's defaults: host name, AUTH, TLS and
// pipelining on, intrusion prevention off, a 30-second session time-out.
class SMTPTestSite {
  public:
    SMTPTestSite() {
        MailServer().C_Accounts_Policies_Login_Enable = 0;
        AddDomainWithConfig(inst_, "example.com", MakeDomainConfig());
        // A second domain, so a bare log-in name names no account.
        AddDomainWithConfig(inst_, "example.org", MakeDomainConfig());
        TUserSetting joe = MakeUser("joe;joseph", "joe", kJoePassword);
        joe.Variant.User.MailboxPath = "example.com/joe/";
        WriteAccounts("example.com", {joe});
        // Failed log-ins wait three seconds each: not in these tests.
        LoginClock().Sleep.Set([](std::uint32_t) {});

        certificate_ = pki_.Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
        SSL_CTX* context = nullptr;
        if (!LoadSSLContexts(smSSLv23_method, certificate_, context, ""))
            throw std::runtime_error("no TLS context");
        SetSMTPServerSSLContext(context);
        WriteRaw(inst_.Config("policy.dat"), "AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\n");
        ResetSMTPPolicy();
        LoadSMTPPolicy();
        Settings();
        server_ = std::make_unique<SMTPTestServer>();
    }
    ~SMTPTestSite() {
        server_->WaitIdle();
        server_.reset();
        SetSMTPServerSSLContext(nullptr);
        SetSMTPGreetingText("");
        FreeSSLContexts();
        ResetSMTPPolicy();
        LoginClock().Sleep.Reset();
        SMTPSessionCommands().Reset();
    }
    SMTPTestSite(const SMTPTestSite&) = delete;
    SMTPTestSite& operator=(const SMTPTestSite&) = delete;

    // Puts the session settings back to the site's defaults.
    static void Settings() {
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_General_HostName = kSiteHost;
        s.C_System_Adv_Protocols_SessionTimeOut = 30;
        s.C_System_Adv_Protocols_ResponseDelay = 0;
        s.Config.C_System_Adv_Protocols_MaxBadCommands = 8;
        s.Config.C_Mail_Security_Protocols_DenyEXPN = 0;
        s.Config.C_Mail_Security_Protocols_DenyVRFY = 0;
        s.Config.C_Mail_Security_Protocols_DenyESMTP = 0;
        s.Config.C_Mail_Security_Protocols_DenyTelnet = 0;
        s.Config.C_Mail_Security_Protection_HELOEHLO = 0;
        s.C_Mail_Security_Protection_IgnoreBlankHeloHost = 0;
        s.Config.C_Mail_SMTP_Delivery_LimitMsgSize = 0;
        s.Config.C_Mail_SMTP_Delivery_MaxMsgSize = 0;
        s.C_Mail_SMTP_Other_SMTPPipelining = 1;
        s.Config.C_Mail_Security_Protocols_AllowSMTPAuth = 1;
        s.Config.C_Mail_SMTP_Delivery_UseTLSSSL = 1;
        s.Config.C_Mail_Security_Relay_IPList = "";
        s.C_System_Services_SMTP_Bandwidth = 0;
        s.Config.C_System_Services_Firewall = 0;
        s.C_Mail_Security_Protection_SMTPWait = 0;
        s.Config.C_Mail_Security_Tarpit_Enable = 0;
        s.Config.C_Mail_Security_Tarpit_Count = 0;
        s.Config.C_Mail_Security_Tarpit_CrossSession = 0;
        s.Config.C_Mail_Security_Tarpit_CloseConnection = 1;
        s.C_Mail_Security_Tarpit_BlockIP = 0;
        s.C_Mail_Security_Tarpit_BlockIPValue = 0;
        s.C_Mail_Security_Tarpit_RSET = 0;
        s.C_Mail_Security_Tarpit_RSETCount = 0;
        s.C_Mail_Security_Tarpit_Login = 0;
        s.C_Accounts_Policies_Login_Enable = 0;
        // Clients log in with the full address.
        s.Config.C_Accounts_Policies_Login_LoginSettings = 1;
        s.Config.C_Accounts_Policies_Login_ConvertChars = 0;
        s.Config.C_System_Log_Services_SMTP = ltDebug;
    }

    SMTPTestServer& Server() { return *server_; }
    std::uint16_t Port() { return server_->Port(); }
    std::uint16_t TLSPort() { return server_->TLSPort(); }
    const TestInstallation& Installation() const { return inst_; }
    // The test authority's certificate (PEM), for clients that verify.
    std::string CAFile() const { return pki_.CAFile(); }
    const TestPKI& PKI() const { return pki_; }
    // Runs the python3 Script with the plain port and CAFile() as its two
    // arguments; its output lines (standard error merged in), its exit
    // status through ExitCode.
    ClientLines RunPythonClient(const std::string& script, int* exitCode) {
        return RunPythonLines(TempDir(), script, {std::to_string(Port()), CAFile()}, exitCode);
    }

  private:
    TestInstallation inst_;
    TestPKI pki_;
    std::string certificate_;
    std::unique_ptr<SMTPTestServer> server_;
};

}  // namespace corvane::testing
