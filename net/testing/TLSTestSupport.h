// Test helpers of the TLS layer: a small certificate authority made with the
// openssl tool, a capture of the logging hook, a TLS echo service on a
// listener of the socket layer, and peers (openssl s_client and s_server,
// python3's ssl module) started as child processes. Every wait is bounded.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "net/testing/SocketTestSupport.h"
#include "net/tls/SSLCertificates.h"
#include "net/tls/SSLContexts.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/os/LoggingHook.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

// Runs a command through the shell (standard error merged in); raises when
// its exit status is not 0.
inline std::string MustRun(const std::string& command) {
    int rc = -1;
    const std::string out = ToolOutput(command + " 2>&1", &rc);
    if (rc != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
    return out;
}

// A certificate authority and certificates it signed, made in a temporary
// folder of their own with the openssl tool (P-256 keys, valid two days).
class TestPKI {
  public:
    TestPKI() {
        MustRun(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout " +
            Q(File("ca.key")) + " -out " + Q(CAFile()) +
            " -subj '/O=Corvane Test/CN=Test CA' -days 2"
            " -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign");
    }

    // The CA certificate (PEM).
    std::string CAFile() const { return File("ca.pem"); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    const TempDir& Dir() const { return dir_; }

    // A key and certificate for CN (subject alternative names San, e.g.
    // "DNS:localhost,IP:127.0.0.1"), signed by the CA or, without SignedByCA,
    // by itself. Writes Name.key, Name.crt and Name.pem (key, then the
    // certificate) and returns the .pem file.
    std::string Issue(const std::string& name, const std::string& cn, const std::string& san,
                      bool signedByCA = true) const {
        const std::string key = File(name + ".key");
        const std::string crt = File(name + ".crt");
        const std::string ext = File(name + ".ext");
        WriteRaw(ext, san.empty() ? "basicConstraints=CA:FALSE\n"
                                  : "basicConstraints=CA:FALSE\nsubjectAltName=" + san + "\n");
        if (signedByCA) {
            const std::string csr = File(name + ".csr");
            MustRun(
                "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                " -keyout " +
                Q(key) + " -out " + Q(csr) + " -subj " + Q("/CN=" + cn));
            MustRun("openssl x509 -req -in " + Q(csr) + " -CA " + Q(CAFile()) + " -CAkey " +
                    Q(File("ca.key")) + " -set_serial " + std::to_string(++serial_) +
                    " -days 2 -extfile " + Q(ext) + " -out " + Q(crt));
        } else {
            MustRun(
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                " -keyout " +
                Q(key) + " -out " + Q(crt) + " -subj " + Q("/CN=" + cn) + " -days 2" +
                (san.empty() ? "" : " -addext " + Q("subjectAltName=" + san)));
        }
        const std::string pem = File(name + ".pem");
        WriteRaw(pem, ReadRaw(key) + ReadRaw(crt));
        return pem;
    }

    static std::string Q(const std::string& s) { return ShellQuote(s); }

  private:
    TempDir dir_;
    mutable int serial_ = 4096;
};

// The result of one accepted TLS session of an EchoService.
struct SessionRecord {
    std::int32_t Handshake = 0;
    std::string LocalAddress;
    std::int32_t LocalPort = 0;
    std::string PeerSubject;  // one-line subject of the client's certificate
    bool HadContext = false;
};

// A listener on Address whose sessions pick a context with Choose, run the
// server handshake and then send back every chunk they read in upper case.
class EchoService {
  public:
    using Chooser = std::function<SSL_CTX*(TServerClientWinSocket&)>;

    EchoService(Chooser choose, const std::string& address = "127.0.0.1")
        : choose_(std::move(choose)) {
        server_.SetAddress(address);
        server_.BackLog = 16;
        server_.OnGetThread = [this](TObject*, TServerClientWinSocket*,
                                     TServerClientThread*& thread) { thread = new Session(this); };
        server_.Open();
    }
    ~EchoService() { server_.Close(); }

    std::uint16_t Port() { return static_cast<std::uint16_t>(server_.GetLocalPort()); }

    // The sessions handshaken so far.
    std::vector<SessionRecord> Records() {
        std::lock_guard<std::mutex> g(lock_);
        return records_;
    }
    // Waits until Count sessions have handshaken (or failed to).
    bool WaitForSessions(std::size_t count, int timeoutMs = 15000) {
        return WaitUntil([&] { return Records().size() >= count; }, timeoutMs);
    }

  private:
    class Session : public TThreadServerSocket {
      public:
        explicit Session(EchoService* owner) : owner_(owner) {}
        void ClientExecute() override {
            TServerClientWinSocket& s = *ClientSocket();
            SessionRecord rec;
            rec.LocalAddress = s.GetLocalAddress();
            rec.LocalPort = s.GetLocalPort();
            SSL_CTX* ctx = owner_->choose_(s);
            rec.HadContext = ctx != nullptr;
            rec.Handshake = s.AcceptSSL(ctx);
            if (rec.Handshake > 0 && s.SSL != nullptr) {
                const TOpenSSLEntryPoints& t = SSLEntryPoints();
                if (X509* peer = t.SSL_get1_peer_certificate(static_cast<SSL*>(s.SSL))) {
                    rec.PeerSubject = CertificateNameText(t.X509_get_subject_name(peer));
                    t.X509_free(peer);
                }
            }
            {
                std::lock_guard<std::mutex> g(owner_->lock_);
                owner_->records_.push_back(rec);
            }
            if (rec.Handshake <= 0) return;
            std::string text;
            while (s.Connected && s.ReceiveText(text) && !text.empty()) {
                for (char& c : text)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                if (!SendBufAll(s, text.data(), static_cast<std::uint32_t>(text.size()))) break;
            }
        }

      private:
        EchoService* owner_;
    };

    Chooser choose_;
    TServerSocket server_;
    std::mutex lock_;
    std::vector<SessionRecord> records_;
};

// Python3 text for the TLS client peers (put before the script's own):
// client_context(chain) makes a client context that checks neither the
// server's name nor its certificate and presents the key and chain of the
// file Chain ('-': none).
inline const char* kPythonClientContext = R"(
import ssl
def client_context(chain='-'):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if chain != '-':
        ctx.load_cert_chain(chain)
    return ctx
)";

// openssl s_client towards 127.0.0.1:Port with further Args; its standard
// output carries what the server sends.
inline std::unique_ptr<PeerProcess> StartSClient(std::uint16_t port,
                                                 const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"openssl",  "s_client",
                                     "-connect", "127.0.0.1:" + std::to_string(port),
                                     "-quiet",   "-no_ign_eof"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<PeerProcess>(argv);
}

// openssl s_server on 127.0.0.1 with the key and chain of Pem, answering
// each line reversed; the port it listens on through Port (0 when it did
// not start).
inline std::unique_ptr<PeerProcess> StartSServer(const std::string& pem, std::uint16_t& port,
                                                 const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"openssl", "s_server", "-accept",  "127.0.0.1:0",
                                     "-4",      "-cert",    pem,        "-key",
                                     pem,       "-rev",     "-naccept", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto peer = std::make_unique<PeerProcess>(argv);
    port = 0;
    std::string line;
    for (int i = 0; i < 5 && peer->ReadLine(line, 15000); ++i) {
        const std::size_t colon = line.rfind(':');
        if (line.rfind("ACCEPT ", 0) == 0 && colon != std::string::npos) {
            port = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
            break;
        }
    }
    return peer;
}

// The permission bits of a file (-1 when it does not exist).
inline int FileMode(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

}  // namespace corvane::testing
