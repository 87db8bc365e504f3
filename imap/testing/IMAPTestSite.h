// Test helpers of the IMAP session: an in-process IMAP server (a plain and
// an implicit-TLS listener on loopback that start one session thread per
// connection), a raw line client, and a throw-away installation with a
// domain, accounts and a server certificate.
//
// Every wait is bounded; the servers listen on 127.0.0.1 only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SMTPPolicy.h"
#include "imap/IMAPServerThread.h"
#include "imap/POP3ServiceValues.h"
#include "net/testing/SessionTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "net/tls/SSLContexts.h"
#include "store/LoginPolicy.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// A plain and an implicit-TLS listener on 127.0.0.1 served by
// TIMAPServerThread.
class IMAPTestServer : public LoopbackSessionServer {
  public:
    IMAPTestServer()
        : LoopbackSessionServer([](bool implicitTLS) -> TServerClientThread* {
              return new TIMAPServerThread(false, nullptr, implicitTLS);
          }) {}
};

// A raw client that reads IMAP answers up to their tagged line.
class IMAPTestClient : public LoopbackLineClient {
  public:
    // Every line up to and including the one that begins with Tag + " "
    // (or the first line that is no untagged "* " line when Tag is empty).
    std::string ReadUntilTagged(const std::string& tag, int timeoutMs = 10000) {
        std::string all;
        for (;;) {
            const std::string line = ReadLine(timeoutMs);
            all += line;
            if (line.empty() || line.rfind(tag + " ", 0) == 0 ||
                (tag.empty() && line.rfind("* ", 0) != 0))
                return all;
        }
    }
    // Sends Line with CR LF and reads up to its tagged answer (the tag is
    // Line's first word).
    std::string Command(const std::string& line, int timeoutMs = 10000) {
        if (!Send(line + "\r\n")) return {};
        return ReadUntilTagged(line.substr(0, line.find(' ')), timeoutMs);
    }
    // Sends a continuation Line (a literal's rest, a SASL answer) with CR
    // LF and reads up to the tagged answer of Tag.
    std::string Continue(const std::string& line, const std::string& tag, int timeoutMs = 10000) {
        if (!Send(line + "\r\n")) return {};
        return ReadUntilTagged(tag, timeoutMs);
    }
};

using IMAPLogTap = LogKindTap<ltIMAP>;

inline constexpr const char* kIMAPSiteHost = "mail.example.test";
inline constexpr const char* kIMAPJoe = "joe@example.com";
inline constexpr const char* kIMAPJoePassword = "Secret1";

// An installation with the domains example.com (the primary one) and
// example.org, the accounts joe@example.com (password Secret1) and
// pop@example.com (POP3 only, password Secret2), old@example.com (expired,
// password Secret3), log-ins with the full
// address, a server certificate for 127.0.0.1 signed by a test authority,
// the service's TLS context, an AUTH list of all five mechanisms, and an
// IMAP server on loopback.
class IMAPTestSite {
  public:
    IMAPTestSite() {
        MailServer().C_Accounts_Policies_Login_Enable = 0;
        AddDomainWithConfig(inst_, "example.com", MakeDomainConfig());
        AddDomainWithConfig(inst_, "example.org", MakeDomainConfig());
        TUserSetting joe = MakeUser("joe;joseph", "joe", kIMAPJoePassword);
        joe.Variant.User.MailboxPath = "example.com/joe/";
        joe.Variant.User.Protocols = atIMAPPOP3;
        TUserSetting pop = MakeUser("pop", "pop", "Secret2");
        pop.Variant.User.MailboxPath = "example.com/pop/";
        pop.Variant.User.Protocols = atPOP3;
        // An account that expired in 2000.
        TUserSetting old = MakeUser("old", "old", "Secret3");
        old.Variant.User.MailboxPath = "example.com/old/";
        old.Variant.User.Protocols = atIMAPPOP3;
        old.Variant.User.ExpiryOn = 1;
        old.Variant.User.ExpiryDate = 36526;
        WriteAccounts("example.com", {joe, pop, old});
        LoginClock().Sleep.Set([](std::uint32_t) {});

        certificate_ = pki_.Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
        SSL_CTX* context = nullptr;
        if (!LoadSSLContexts(smSSLv23_method, certificate_, context, ""))
            throw std::runtime_error("no TLS context");
        SetPOP3ServerSSLContext(context);
        Policy("AUTH=CRAM-MD5 PLAIN LOGIN DIGEST-MD5 NTLM\r\n");
        Settings();
        server_ = std::make_unique<IMAPTestServer>();
    }
    ~IMAPTestSite() {
        server_->WaitIdle();
        server_.reset();
        SetPOP3ServerSSLContext(nullptr);
        FreeSSLContexts();
        ResetSMTPPolicy();
        LoginClock().Sleep.Reset();
        IMAPCommandHandlers().Reset();
    }
    IMAPTestSite(const IMAPTestSite&) = delete;
    IMAPTestSite& operator=(const IMAPTestSite&) = delete;

    // policy.dat := Text, loaded.
    void Policy(const std::string& text) {
        WriteRaw(inst_.Config("policy.dat"), text);
        ResetSMTPPolicy();
        LoadSMTPPolicy();
    }

    // Puts the session settings back to the site's defaults.
    static void Settings() {
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_General_HostName = kIMAPSiteHost;
        s.C_System_Adv_Protocols_IMAPTimeout = 30;
        s.C_System_Adv_Protocols_SessionTimeOut = 30;
        s.Config.C_System_Adv_Protocols_MaxBadCommands = 8;
        s.Config.C_Mail_Security_Protocols_DenyTelnet = 0;
        s.Config.C_System_Services_Firewall = 0;
        s.C_System_Services_IMAP_Bandwidth = 0;
        s.C_Accounts_Policies_Login_Enable = 0;
        s.C_System_Tools_Migration_Active = 0;
        s.Config.C_Accounts_Policies_Login_LoginSettings = 1;
        s.Config.C_Accounts_Policies_Login_ConvertChars = 0;
        s.C_System_Log_Services_IMAP = ltDebug;
    }

    IMAPTestServer& Server() { return *server_; }
    std::uint16_t Port() { return server_->Port(); }
    std::uint16_t TLSPort() { return server_->TLSPort(); }
    const TestInstallation& Installation() const { return inst_; }
    std::string CAFile() const { return pki_.CAFile(); }
    // Runs the python3 Script with the plain port, CAFile(), the TLS port
    // and then More as its arguments; its output lines, standard error kept
    // apart.
    ClientLines RunPythonClient(const std::string& script, int* exitCode,
                                const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {std::to_string(Port()), CAFile(),
                                         std::to_string(TLSPort())};
        args.insert(args.end(), more.begin(), more.end());
        return RunPythonLines(TempDir(), script, args, exitCode);
    }

  private:
    TestInstallation inst_;
    TestPKI pki_;
    std::string certificate_;
    std::unique_ptr<IMAPTestServer> server_;
};

}  // namespace corvane::testing
