// IMAP log-ins per second, two ways: connect over implicit TLS, LOGIN,
// LOGOUT, close; and connect in the clear, AUTHENTICATE CRAM-MD5, LOGOUT,
// close. The same small client (the socket layer's client with its TLS,
// the digest of the crypto layer) drives our IMAP session thread
// (TIMAPServerThread behind a loopback listener pair, IMAP log off) and,
// as the anchor in the same run, dovecot's imap-login in a private dovecot
// of its own on loopback (testsupport/DovecotInstance.h). Both are
// measured with one client thread and with eight; items_per_second is
// log-ins per second. The anchor is skipped when dovecot is missing or
// does not come up.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "crypto/hash/StringDigests.h"
#include "imap/testing/IMAPTestSite.h"
#include "net/testing/SessionTestSupport.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/codec/Base64.h"
#include "testsupport/DovecotInstance.h"

namespace corvane {
namespace {

constexpr const char* kUser = "joe@example.com";
constexpr const char* kPassword = "Secret1";

// ---------------------------------------------------------------------------
// The client

SSL_CTX* ClientContext() {
    static SSL_CTX* const context = [] {
        SSL_CTX* c = nullptr;
        return CreateSSLClientContext(smSSLv23_method, c) ? c : nullptr;
    }();
    return context;
}

// One connection read line by line (every read bounded by ten seconds),
// over TLS from the start when asked.
class Connection : public testing::LoopbackLineClient {
  public:
    bool Open(std::uint16_t port, bool tls) {
        if (!Connect(port)) return false;
        return !tls || (ClientContext() && Socket().ConnectSSL(ClientContext()) > 0);
    }
    // The next line without its CR LF; false on a closed connection.
    bool Line(std::string& line) {
        line = ReadLine();
        if (line.empty()) return false;
        line.resize(line.size() - (line.size() > 1 && line[line.size() - 2] == '\r' ? 2 : 1));
        return true;
    }
    bool SendLine(const std::string& line) { return Send(line + "\r\n"); }
    // Reads to the line of Tag; true when it says OK.
    bool Tagged(const std::string& tag) {
        std::string line;
        while (Line(line))
            if (line.rfind(tag + " ", 0) == 0) return line.rfind(tag + " OK", 0) == 0;
        return false;
    }
};

bool LoginOverTLS(std::uint16_t port) {
    Connection c;
    std::string line;
    const bool ok = c.Open(port, true) && c.Line(line) && line.rfind("* OK", 0) == 0 &&
                    c.SendLine(std::string("a1 LOGIN ") + kUser + " " + kPassword) &&
                    c.Tagged("a1") && c.SendLine("a2 LOGOUT") && c.Tagged("a2");
    c.Close();
    return ok;
}

bool CramMD5InTheClear(std::uint16_t port) {
    Connection c;
    std::string line;
    bool ok = c.Open(port, false) && c.Line(line) && line.rfind("* OK", 0) == 0 &&
              c.SendLine("a1 AUTHENTICATE CRAM-MD5") && c.Line(line) && line.rfind("+ ", 0) == 0;
    if (ok) {
        const std::string challenge = Base64Decode(line.substr(2));
        ok = c.SendLine(
                 Base64Encode(std::string(kUser) + " " + CalcHMACMD5(kPassword, challenge))) &&
             c.Tagged("a1") && c.SendLine("a2 LOGOUT") && c.Tagged("a2");
    }
    c.Close();
    return ok;
}

void RunLogins(benchmark::State& state, bool (*login)(std::uint16_t), std::uint16_t port) {
    for (auto _ : state) {
        if (!login(port)) {
            state.SkipWithError("log-in failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// Our server

testing::IMAPTestSite& Corvane() {
    static testing::IMAPTestSite& site = []() -> testing::IMAPTestSite& {
        static testing::IMAPTestSite s;
        MailServer().C_System_Log_Services_IMAP = ltNo;
        return s;
    }();
    return site;
}

void BM_CorvaneIMAPLoginOverTLS(benchmark::State& state) {
    RunLogins(state, &LoginOverTLS, Corvane().TLSPort());
}
BENCHMARK(BM_CorvaneIMAPLoginOverTLS)->Threads(1)->Threads(8)->UseRealTime();

void BM_CorvaneIMAPCramMD5(benchmark::State& state) {
    RunLogins(state, &CramMD5InTheClear, Corvane().Port());
}
BENCHMARK(BM_CorvaneIMAPCramMD5)->Threads(1)->Threads(8)->UseRealTime();

// ---------------------------------------------------------------------------
// The anchor: dovecot's imap-login

testing::DovecotInstance& Dovecot() {
    static testing::DovecotInstance& d = []() -> testing::DovecotInstance& {
        static testing::DovecotInstance instance;
        if (instance.Ready()) instance.AddUser(kUser, kPassword);
        return instance;
    }();
    return d;
}

void BM_AnchorDovecotIMAPLoginOverTLS(benchmark::State& state) {
    testing::DovecotInstance& d = Dovecot();
    if (!d.Ready()) {
        state.SkipWithError(d.Error().empty() ? "dovecot set-up failed" : d.Error().c_str());
        return;
    }
    RunLogins(state, &LoginOverTLS, d.IMAPSPort());
}
BENCHMARK(BM_AnchorDovecotIMAPLoginOverTLS)->Threads(1)->Threads(8)->UseRealTime();

void BM_AnchorDovecotIMAPCramMD5(benchmark::State& state) {
    testing::DovecotInstance& d = Dovecot();
    if (!d.Ready()) {
        state.SkipWithError(d.Error().empty() ? "dovecot set-up failed" : d.Error().c_str());
        return;
    }
    RunLogins(state, &CramMD5InTheClear, d.IMAPPort());
}
BENCHMARK(BM_AnchorDovecotIMAPCramMD5)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace corvane
