/*
 * Checks the TLS contexts, handshakes and certificate rules of the socket code against real peers,
 * namely openssl command-line programs and python3 scripts run as child processes. The fixture
 * issues one set of keys and certificates for the suite. A typical test builds a context from
 * them, runs a handshake through an EchoService or a TCustomWinSocket, and compares what both ends
 * report. Contexts have to outlive the services that hand them out, and a peer's port has to be
 * read before connecting to it. The cipher list outlasts a single test, so it is reset after each
 * one.
 */
#include "net/tls/SSLUseUnit.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/socket/SocketUtils.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

using testing::EchoService;
using testing::LogCapture;
using testing::MustRun;
using testing::NextLine;
using testing::ReadPort;
using testing::StartPeer;
using testing::TempDir;
using testing::TestPKI;

// A python3 TLS client: connects to argv[1], presents the key and chain of
// argv[2] ('-': none), caps the protocol at argv[3] ('-': no cap), sends a
// line and prints "OK <version> <answer>" or "FAIL <error>".
const std::string kPythonClient = std::string(testing::kPythonClientContext) + R"(
ctx = client_context(sys.argv[2])
if sys.argv[3] != '-':
    ctx.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
    ctx.maximum_version = getattr(ssl.TLSVersion, sys.argv[3])
    ctx.set_ciphers('DEFAULT:@SECLEVEL=0')
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
try:
    t = ctx.wrap_socket(s)
    t.sendall(b'ping\n')
    data = t.recv(100)
    if not data:
        raise EOFError('closed')
    say('OK', t.version(), data.decode().strip())
except Exception as e:
    say('FAIL', type(e).__name__)
)";

// A python3 TLS server with the key and chain of argv[1]: prints its port,
// then for each of argv[2] connections the server name the client asked
// for ("SNI name" or "SNI -") and answers one read with "got:" + the data.
const char* kPythonServer = R"(
import ssl
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1])
names = []
ctx.sni_callback = lambda sock, name, c: names.append(name or '-')
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(8)
say('PORT', s.getsockname()[1])
for i in range(int(sys.argv[2])):
    c, _ = s.accept()
    c.settimeout(10)
    names.clear()
    try:
        t = ctx.wrap_socket(c, server_side=True)
        say('SNI', names[0] if names else '-')
        d = t.recv(100)
        t.sendall(b'got:' + d)
        t.close()
    except Exception as e:
        say('FAIL', type(e).__name__)
        c.close()
)";

// Keys and certificates are costly to make, so they are static and shared by the tests of the
// suite. A test that needs a special certificate issues it under a new name and leaves the shared
// files as they are.
class TLSSessionTest : public ::testing::Test {
  protected:
    // The "other" certificate carries the same names as the server's but is self-signed. When a
    // verifying client refuses it, the cause is therefore the issuer and not a host name mismatch.
    static void SetUpTestSuite() {
        pki_ = new TestPKI;
        server_ = pki_->Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
        client_ = pki_->Issue("client", "client", "");
        other_ = pki_->Issue("other", "localhost", "DNS:localhost,IP:127.0.0.1", false);
    }
    // Static members outlive the suite, so the pointer is cleared after the delete and cannot be
    // left dangling.
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    // A cipher list set by one test would otherwise still limit the contexts made by the next.
    void TearDown() override { SetSSLCipherList(""); }

    // A server context of the test server certificate (verifying clients
    // against CAFile / CAPath when VerifyCA).
    static SSL_CTX* ServerContext(bool verifyCA = false, const std::string& caFile = "",
                                  const std::string& caPath = "") {
        // Starts as null and stays so if creation fails. EXPECT is used because the ASSERT macros
        // return without a value and cannot stand in a function that returns one, so callers must
        // check for null themselves.
        SSL_CTX* ctx = nullptr;
        EXPECT_TRUE(
            CreateSSLServerContext(smSSLv23_method, server_, ctx, verifyCA, caFile, caPath));
        return ctx;
    }

    static TestPKI* pki_;
    // Paths of PEM files that hold a private key together with its certificate, ready to be given
    // to a context or to a python peer.
    static std::string server_;
    static std::string client_;
    static std::string other_;
};

TestPKI* TLSSessionTest::pki_ = nullptr;
std::string TLSSessionTest::server_;
std::string TLSSessionTest::client_;
std::string TLSSessionTest::other_;

// Frees a context at the end of a scope.
struct ContextGuard {
    // Owned by the guard. Declare the guard before any service or socket that uses the context:
    // locals are destroyed in reverse order, so the context then goes last.
    SSL_CTX* ctx;
    // Also runs with a null context, for instance when an ASSERT right after the creation ends the
    // test.
    ~ContextGuard() { FreeSSLContext(ctx); }
};

// Each bad file gets past the steps before the one it is meant to fail, which shows the order: the
// key is loaded first, then the certificate chain, and then the two are compared.
TEST_F(TLSSessionTest, ServerContextFailuresAreLoggedWithTheirStep) {
    const std::string key = pki_->File("server.key");
    const std::string crt = pki_->File("server.crt");
    const std::string otherKey = pki_->File("other.key");
    const std::string encrypted = pki_->File("encrypted.pem");
    // Makes a key that needs a passphrase. Loading it has to fail at once, because a prompt on the
    // terminal would block a service.
    MustRun("openssl pkey -in " + TestPKI::Q(key) + " -aes256 -passout pass:secret -out " +
            TestPKI::Q(pki_->File("encrypted.key")));
    // Joined with the right certificate, so the encryption is the only thing wrong with the file.
    testing::WriteRaw(encrypted,
                      testing::ReadRaw(pki_->File("encrypted.key")) + testing::ReadRaw(crt));
    // Both halves are valid by themselves, so loading succeeds twice and only the final comparison
    // of key and certificate can notice the mismatch.
    const std::string mismatched = pki_->File("mismatched.pem");
    testing::WriteRaw(mismatched, testing::ReadRaw(otherKey) + testing::ReadRaw(crt));

    struct Case {
        const char* name;
        TSSLMethod method;
        std::string file;
        std::string message;  // empty: the context is made
    };
    const std::string missing = pki_->File("none.pem");
    // The SSL 3 and TLS 1 choices still give a context, while SSL 2 is refused before any file
    // matters. A file with only the certificate fails at the key step; one with only the key
    // passes that step and fails at the chain step.
    const Case cases[] = {
        {"key and chain", smSSLv23_method, server_, ""},
        {"SSL 3 choice", smSSLv3_method, server_, ""},
        {"TLS 1 choice", smTLSv1_method, server_, ""},
        {"SSL 2 choice", smSSLv2_method, server_,
         "SSL initialization Error: SSLvx_method not loaded"},
        {"certificate without key", smSSLv23_method, crt,
         "SSL initialization Error: SSL_CTX_use_RSAPrivateKey_file failed for " + crt},
        {"missing file", smSSLv23_method, missing,
         "SSL initialization Error: SSL_CTX_use_RSAPrivateKey_file failed for " + missing +
             " (no such file)"},
        {"encrypted key is not prompted for", smSSLv23_method, encrypted,
         "SSL initialization Error: SSL_CTX_use_RSAPrivateKey_file failed for " + encrypted},
        {"key without certificate", smSSLv23_method, key,
         "SSL initialization Error: SSL_CTX_use_certificate_chain_file failed for " + key},
        {"key of another certificate", smSSLv23_method, mismatched,
         "SSL initialization Error: SSL_CTX_check_private_key failed for " + mismatched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // A non-null start value that is never used as a context. It proves that a failed call
        // sets the output to null itself instead of leaving it untouched.
        SSL_CTX* ctx = reinterpret_cast<SSL_CTX*>(&log);
        const bool ok = CreateSSLServerContext(c.method, c.file, ctx);
        if (c.message.empty()) {
            EXPECT_TRUE(ok);
            EXPECT_NE(ctx, nullptr);
            EXPECT_TRUE(log.Messages().empty());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(ctx, nullptr);
            // Compares the whole list, so a second message, such as a follow-up error from a later
            // step, would fail the case too.
            EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message});
        }
        // Runs for the failed cases as well, so freeing a null context has to be harmless.
        FreeSSLContext(ctx);
    }
    // Making contexts has also loaded the library and installed the hooks through which sockets
    // create their sessions.
    EXPECT_TRUE(TLSInitialised());
    EXPECT_TRUE(SocketTLSOps().NewSession.IsSet());
}

TEST_F(TLSSessionTest, ServerAnswersOpenSSLAndPythonClientsOverModernTLSOnly) {
    ContextGuard ctx{ServerContext()};
    ASSERT_NE(ctx.ctx, nullptr);
    // The callback is asked for the context of a connection and captures the guard by reference,
    // so the guard has to live longer than the service.
    EchoService service([&](TServerClientWinSocket&) { return ctx.ctx; });
    TempDir dir;

    auto sclient = testing::StartSClient(service.Port());
    ASSERT_TRUE(sclient->WriteLine("hello over tls"));
    EXPECT_EQ(NextLine(*sclient), "HELLO OVER TLS");
    // End of input makes the openssl client finish by itself; exit code 0 then means that the
    // session ended in order.
    sclient->CloseInput();
    EXPECT_EQ(sclient->Wait(), 0);

    struct Case {
        const char* cap;
        const char* expected;
    };
    // For the capped cases the script lowers its own minimum version and security level, so the
    // client is willing to speak the old protocols and a refusal comes from the server.
    const Case cases[] = {
        {"-", "OK TLSv1.3 PING"},
        {"TLSv1_2", "OK TLSv1.2 PING"},
        {"TLSv1_1", "FAIL"},
        {"TLSv1", "FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        auto peer = StartPeer(dir, "client.py", kPythonClient,
                              {std::to_string(service.Port()), "-", c.cap});
        const std::string line = NextLine(*peer);
        // Compares only as many characters as the expectation has. "OK TLSv1.3 PING" has to match
        // in full, while "FAIL" accepts any error name after it, as in "FAIL SSLError".
        EXPECT_EQ(line.substr(0, std::string(c.expected).size()), c.expected) << line;
    }
    // One openssl client and four python clients make five sessions. The clients ran one after
    // another, so record 0 is the openssl one and records 1 to 4 follow the order of the cases.
    ASSERT_TRUE(service.WaitForSessions(5));
    const std::vector<testing::SessionRecord> records = service.Records();
    EXPECT_GT(records[0].Handshake, 0);
    EXPECT_GT(records[1].Handshake, 0);
    EXPECT_GT(records[2].Handshake, 0);
    EXPECT_EQ(records[3].Handshake, 0);  // old protocols are refused by the server
    EXPECT_EQ(records[4].Handshake, 0);
}

TEST_F(TLSSessionTest, CipherListLimitsWhatServersAccept) {
    // Set before the context is made, so that the context is built under this list.
    SetSSLCipherList("ECDHE-ECDSA-AES128-GCM-SHA256");
    ContextGuard ctx{ServerContext()};
    ASSERT_NE(ctx.ctx, nullptr);
    EchoService service([&](TServerClientWinSocket&) { return ctx.ctx; });
    // Both clients are held to TLS 1.2 because the -cipher option does not govern TLS 1.3 suites;
    // with 1.3 allowed the first client could still connect. The two suites differ in the AES key
    // size and the hash, not in the key type the server needs.
    auto refused = testing::StartSClient(service.Port(),
                                         {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"});
    refused->CloseInput();
    // Waiting for the first client to exit before starting the second keeps the order of the
    // records fixed: 0 is the refused one, 1 the accepted one.
    refused->Wait();
    auto accepted = testing::StartSClient(service.Port(),
                                          {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"});
    ASSERT_TRUE(accepted->WriteLine("cipher"));
    EXPECT_EQ(NextLine(*accepted), "CIPHER");
    ASSERT_TRUE(service.WaitForSessions(2));
    EXPECT_EQ(service.Records()[0].Handshake, 0);
    EXPECT_GT(service.Records()[1].Handshake, 0);
}

TEST_F(TLSSessionTest, ClientCertificatesAreRequiredWhenVerifying) {
    // The CA also in a folder under its hash name, as the library looks it up.
    const std::string folder = pki_->File("cafolder/");
    MustRun("mkdir -p " + TestPKI::Q(folder));
    // Trim removes the line end of the command's output, which would otherwise become part of the
    // file name built from the hash.
    const std::string hash =
        Trim(MustRun("openssl x509 -noout -hash -in " + TestPKI::Q(pki_->CAFile())));
    MustRun("cp " + TestPKI::Q(pki_->CAFile()) + " " + TestPKI::Q(folder + hash + ".0"));
    // Has the same common name as the genuine client but signs itself, so only the missing CA
    // signature can cause its refusal.
    const std::string rogue = pki_->Issue("rogue", "client", "", false);

    struct Case {
        const char* name;
        bool verify;
        std::string caFile;
        std::string caPath;
        std::string clientPem;  // '-': no certificate
        bool accepted;
        const char* subject;
    };
    // Verification needs both the flag and a CA source. With the flag but neither file nor folder,
    // or with a file but no flag, a client without a certificate is accepted and its subject stays
    // empty.
    const Case cases[] = {
        {"CA file, client of the CA", true, pki_->CAFile(), "", client_, true, "/CN=client"},
        {"CA file, no certificate", true, pki_->CAFile(), "", "-", false, ""},
        {"CA file, self-signed client", true, pki_->CAFile(), "", rogue, false, ""},
        {"CA folder, client of the CA", true, "", folder, client_, true, "/CN=client"},
        {"CA folder, no certificate", true, "", folder, "-", false, ""},
        {"verify without CA: no verification", true, "", "", "-", true, ""},
        {"no verify", false, pki_->CAFile(), "", "-", true, ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own context and service, so its session is record 0 of that service.
        ContextGuard ctx{ServerContext(c.verify, c.caFile, c.caPath)};
        ASSERT_NE(ctx.ctx, nullptr);
        EchoService service([&](TServerClientWinSocket&) { return ctx.ctx; });
        auto peer = StartPeer(dir, "client.py", kPythonClient,
                              {std::to_string(service.Port()), c.clientPem, "-"});
        const std::string line = NextLine(*peer);
        ASSERT_TRUE(service.WaitForSessions(1));
        const testing::SessionRecord rec = service.Records()[0];
        EXPECT_EQ(rec.Handshake > 0, c.accepted);
        EXPECT_EQ(rec.PeerSubject, c.subject);
        // In TLS 1.3 a client can finish its handshake before the server has judged its
        // certificate. The script prints OK only after it has received an answer, so a late
        // refusal still shows as FAIL. The rfind call with position 0 tests for a prefix.
        EXPECT_EQ(line.rfind(c.accepted ? "OK" : "FAIL", 0), 0u) << line;
    }
}

// Feeds a folder with two certificates, a text file and a subfolder, plus a file that repeats one
// of the certificates, and expects each subject name once.
TEST_F(TLSSessionTest, ClientCAListCollectsFolderAndFileWithoutDuplicates) {
    TempDir dir;
    const std::string folder = dir.File("cas/");
    MustRun("mkdir -p " + TestPKI::Q(folder + "sub"));
    MustRun("cp " + TestPKI::Q(pki_->CAFile()) + " " + TestPKI::Q(folder + "a.pem"));
    MustRun("cp " + TestPKI::Q(pki_->File("other.crt")) + " " + TestPKI::Q(folder + "b.pem"));
    MustRun("cp " + TestPKI::Q(pki_->File("client.crt")) + " " + TestPKI::Q(folder + "sub/c.pem"));
    // A file that is no certificate has to be passed over without ending the scan of the folder.
    testing::WriteRaw(folder + "notes.txt", "not a certificate\n");

    const TOpenSSLEntryPoints& t = SSLEntryPoints();
    // Turns the stack into sorted text, since the order in which a folder lists its files is not
    // fixed. A null stack gives an empty vector. The casts are needed because the untyped stack
    // functions are called through the entry point table.
    auto names = [&](STACK_OF(X509_NAME) * list) {
        std::vector<std::string> out;
        const int n = list ? t.OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(list)) : 0;
        for (int i = 0; i < n; ++i)
            out.push_back(CertificateNameText(static_cast<X509_NAME*>(
                t.OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(list), i))));
        std::sort(out.begin(), out.end());
        return out;
    };
    // Freeing a stack releases only its array of pointers, so the names are freed one by one
    // first.
    auto release = [&](STACK_OF(X509_NAME) * list) {
        if (!list) return;
        const int n = t.OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(list));
        for (int i = 0; i < n; ++i)
            t.X509_NAME_free(static_cast<X509_NAME*>(
                t.OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(list), i)));
        t.OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(list));
    };
    // The lambdas above call through the entry point table, so the library has to be loaded before
    // either of them runs.
    ASSERT_TRUE(StartTLS());
    // The CA file repeats a.pem of the folder; the subfolder is not read.
    STACK_OF(X509_NAME)* both = LoadClientCAList(pki_->CAFile(), folder);
    // The folder holds the CA and the self-signed "other" certificate, and the file adds the CA
    // again: three certificates, two names. The client certificate in the subfolder would show up
    // as /CN=client.
    EXPECT_EQ(names(both),
              (std::vector<std::string>{"/CN=localhost", "/O=Corvane Test/CN=Test CA"}));
    release(both);
    // A folder that does not exist is no error as long as the file gives a name.
    STACK_OF(X509_NAME)* fileOnly = LoadClientCAList(pki_->CAFile(), dir.File("missing/"));
    EXPECT_EQ(names(fileOnly), std::vector<std::string>{"/O=Corvane Test/CN=Test CA"});
    release(fileOnly);
    // With no name from either source the result is null and not an empty stack, so callers can
    // test the pointer.
    EXPECT_EQ(LoadClientCAList(dir.File("none.pem"), ""), nullptr);
}

// Follows one client session from the handshake through partial reads to the close, against an
// openssl server that sends back each line reversed.
TEST_F(TLSSessionTest, ClientTalksToOpenSSLServer) {
    std::uint16_t port = 0;
    auto server = testing::StartSServer(server_, port);
    // The port is filled in by the helper; zero would mean that there is no server to connect to.
    ASSERT_NE(port, 0);
    SSL_CTX* raw = nullptr;
    // The client default of the services: the SSL 3 choice, spoken as TLS.
    ASSERT_TRUE(CreateSSLClientContext(smSSLv3_method, raw, ""));
    ContextGuard ctx{raw};
    TCustomWinSocket client;
    client.Timeout = 10000;
    ASSERT_EQ(client.Open("", "127.0.0.1", port), 0);
    ASSERT_GT(client.ConnectSSL(ctx.ctx), 0);
    // Records go out at once: small ones are not held back for an
    // acknowledgement.
    int noDelay = 0;
    socklen_t len = sizeof noDelay;
    ASSERT_EQ(::getsockopt(client.Handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_NE(noDelay, 0);
    ASSERT_GT(client.SendText("abcdef\n"), 0);
    // The reversed line comes as one record; a one-byte read leaves the rest
    // decrypted inside the session, which counts as waiting data.
    ASSERT_TRUE(client.WaitForData(10000));
    char first = 0;
    // "abcdef" comes back as "fedcba", so the first byte is 'f' and six bytes, "edcba" and the
    // line end, are left.
    ASSERT_EQ(client.ReceiveBuf(&first, 1), 1);
    EXPECT_EQ(first, 'f');
    // The record has already been taken off the socket, so polling the descriptor alone could
    // report nothing while bytes are waiting. Both calls use a zero time-out and have to look
    // inside the session first.
    EXPECT_TRUE(SSLWaitForData(static_cast<SSL*>(client.SSL), 0));
    EXPECT_TRUE(client.WaitForData(0));
    std::string rest;
    ASSERT_TRUE(client.ReceiveText(rest));
    EXPECT_EQ(rest, "edcba\n");
    // The SSL 3 choice does not pin the protocol: the two ends settle on the newest version they
    // share.
    EXPECT_STREQ(SSLEntryPoints().SSL_get_version(static_cast<SSL*>(client.SSL)), "TLSv1.3");
    client.Close();
    // Close also ends the session and clears the pointer, so nothing can reach a freed session
    // through the socket.
    EXPECT_EQ(client.SSL, nullptr);
}

TEST_F(TLSSessionTest, ClientKeyIsPresentedAndBadKeysFailSilently) {
    std::uint16_t port = 0;
    // With -Verify the server demands a client certificate, and it checks that against the test
    // CA.
    auto server = testing::StartSServer(server_, port, {"-Verify", "1", "-CAfile", pki_->CAFile()});
    ASSERT_NE(port, 0);
    SSL_CTX* raw = nullptr;
    ASSERT_TRUE(CreateSSLClientContext(smSSLv23_method, raw, client_));
    ContextGuard ctx{raw};
    TCustomWinSocket client;
    client.Timeout = 10000;
    ASSERT_EQ(client.Open("", "127.0.0.1", port), 0);
    ASSERT_GT(client.ConnectSSL(ctx.ctx), 0);
    ASSERT_GT(client.SendText("key\n"), 0);
    std::string answer;
    // The answer is the real proof that the key was accepted, because in TLS 1.3 the client's
    // handshake can succeed before the server has checked the certificate.
    ASSERT_TRUE(client.ReceiveText(answer));
    EXPECT_EQ(answer, "yek\n");

    const std::string mismatched = pki_->File("client-mismatched.pem");
    testing::WriteRaw(mismatched, testing::ReadRaw(pki_->File("other.key")) +
                                      testing::ReadRaw(pki_->File("client.crt")));
    // Three ways to fail: a key that does not belong to the certificate, a certificate without a
    // key, and no file at all.
    for (const std::string& file : {mismatched, pki_->File("client.crt"), pki_->File("none.pem")}) {
        SCOPED_TRACE(file);
        LogCapture log;
        SSL_CTX* bad = reinterpret_cast<SSL_CTX*>(&log);
        EXPECT_FALSE(CreateSSLClientContext(smSSLv23_method, bad, file));
        EXPECT_EQ(bad, nullptr);
        // Unlike the server routine, the client routine reports a bad key only through its result
        // and a null context, so the caller has to check them.
        EXPECT_TRUE(log.Messages().empty());
    }
    LogCapture log;
    SSL_CTX* v2 = nullptr;
    // The SSL 2 choice fails in the same silent way, even with no key file involved.
    EXPECT_FALSE(CreateSSLClientContext(smSSLv2_method, v2, ""));
    EXPECT_TRUE(log.Messages().empty());
}

// Each case starts a one-connection python server that reports the name it was asked for, so both
// the client's decision and what it sent can be checked.
TEST_F(TLSSessionTest, ClientVerifiesTheServerWhenAsked) {
    struct Case {
        const char* name;
        std::string serverPem;
        bool verify;
        const char* host;  // nullptr: plain ConnectSSL
        bool connected;
        const char* sni;
    };
    const Case cases[] = {
        {"CA-signed server", server_, true, nullptr, true, "SNI -"},
        {"self-signed server refused", other_, true, nullptr, false, nullptr},
        {"self-signed server without verification", other_, false, nullptr, true, "SNI -"},
        {"host name sent and checked", server_, true, "localhost", true, "SNI localhost"},
        {"address literal checked, not sent", server_, true, "127.0.0.1", true, "SNI -"},
        {"wrong host refused", server_, true, "mail.wrong.test", false, nullptr},
        {"wrong host without verification", server_, false, "mail.wrong.test", true,
         "SNI mail.wrong.test"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = StartPeer(dir, "server.py", kPythonServer, {c.serverPem, "1"});
        // The script prints its port after it has started to listen, so a connection made after
        // this read cannot come too early.
        const int port = ReadPort(*peer);
        ASSERT_GT(port, 0);
        SSL_CTX* raw = nullptr;
        // The CA file is passed in every case, which shows that it has no effect while
        // verification is off.
        ASSERT_TRUE(CreateSSLClientContext(smSSLv23_method, raw, "", c.verify, pki_->CAFile(), ""));
        ContextGuard ctx{raw};
        TCustomWinSocket client;
        client.Timeout = 10000;
        ASSERT_EQ(client.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
        const std::int32_t r = c.host == nullptr ? client.ConnectSSL(ctx.ctx)
                                                 : ConnectSSLToHost(client, ctx.ctx, c.host);
        EXPECT_EQ(r > 0, c.connected);
        if (c.connected) {
            // The script prints the SNI line only once its side of the handshake is complete, so
            // this also confirms success as seen by the server.
            EXPECT_EQ(NextLine(*peer), c.sni);
            ASSERT_GT(client.SendText("x"), 0);
            std::string answer;
            ASSERT_TRUE(client.ReceiveText(answer));
            EXPECT_EQ(answer, "got:x");
        } else {
            EXPECT_NE(client.SSL, nullptr);  // kept until freed
            // The client breaks off when it rejects the certificate, and the server sees that as a
            // failed handshake.
            EXPECT_EQ(NextLine(*peer).rfind("FAIL", 0), 0u);
        }
        client.Close();
    }
}

// A socket opened by host name checks that name in a verifying client
// handshake and sends it to the server; one opened by address does not.
TEST_F(TLSSessionTest, ConnectSSLChecksTheHostNameTheSocketWasOpenedWith) {
    // Signed by the trusted CA but for another host, so the chain verifies and only the name check
    // can refuse it.
    const std::string elsewhere =
        pki_->Issue("elsewhere", "mail.other.test", "DNS:mail.other.test");
    struct Case {
        const char* name;
        std::string serverPem;
        bool verify;
        const char* host;
        const char* address;
        bool connected;
        const char* sni;
    };
    // The host goes to Open and not to the handshake call. In the last case the host is empty, so
    // the server gets no name, and the chain alone decides.
    const Case cases[] = {
        {"certificate for the name", server_, true, "localhost", "", true, "SNI localhost"},
        {"certificate for another name", elsewhere, true, "localhost", "", false, nullptr},
        {"another name without verification", elsewhere, false, "localhost", "", true,
         "SNI localhost"},
        {"opened by address", server_, true, "", "127.0.0.1", true, "SNI -"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = StartPeer(dir, "server.py", kPythonServer, {c.serverPem, "1"});
        const int port = ReadPort(*peer);
        ASSERT_GT(port, 0);
        SSL_CTX* raw = nullptr;
        ASSERT_TRUE(CreateSSLClientContext(smSSLv23_method, raw, "", c.verify, pki_->CAFile(), ""));
        ContextGuard ctx{raw};
        TCustomWinSocket client;
        client.Timeout = 10000;
        ASSERT_EQ(client.Open(c.host, c.address, static_cast<std::uint16_t>(port)), 0);
        EXPECT_EQ(client.ConnectSSL(ctx.ctx) > 0, c.connected);
        if (c.connected) {
            EXPECT_EQ(NextLine(*peer), c.sni);
            // Satisfies the one read of the script, which would otherwise wait for its own
            // time-out. The answer is not needed here.
            ASSERT_GT(client.SendText("x"), 0);
        } else {
            EXPECT_EQ(NextLine(*peer).rfind("FAIL", 0), 0u);
        }
        client.Close();
    }
}

// A client that sends its hello a byte at a time, each within the
// per-read time-out, fails the handshake once the socket time-out has
// passed in all, long before it has sent everything.
TEST_F(TLSSessionTest, AHandshakeHasOneOverallDeadline) {
    ContextGuard ctx{ServerContext()};
    ASSERT_NE(ctx.ctx, nullptr);
    TCustomWinSocket listener;
    ASSERT_EQ(listener.BindAndListen("", "127.0.0.1", 5, 0), 0);
    TempDir dir;
    // The script lets the ssl module write its hello into memory, then sends it byte by byte with
    // 80 ms between bytes. A hello of more than 100 bytes thus takes over 8 seconds.
    auto peer = StartPeer(dir, "trickle.py", std::string(testing::kPythonClientContext) + R"(
ctx = client_context()
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
o = ctx.wrap_bio(incoming, outgoing)
try:
    o.do_handshake()
except ssl.SSLWantReadError:
    pass
hello = outgoing.read()
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
say('HELLO', len(hello) > 100)
for b in hello:
    try:
        s.send(bytes([b]))
    except OSError:
        break
    time.sleep(0.08)
say('DONE')
)",
                          {std::to_string(listener.GetLocalPort())});
    const int h = listener.Accept(listener.Handle);
    ASSERT_GE(h, 0);
    TCustomWinSocket session(h);
    // One second in all. Each byte arrives well within that, so a limit applied to single reads
    // would never expire; an overall limit ends the handshake after about a dozen bytes.
    session.Timeout = 1000;
    session.ApplySocketOptions(h);
    EXPECT_EQ(NextLine(*peer), "HELLO True");
    EXPECT_EQ(session.AcceptSSL(ctx.ctx), 0);
    std::string line;
    // Looks for the DONE line without waiting. If it were already there, the handshake would have
    // lasted until the whole hello was sent.
    EXPECT_FALSE(peer->ReadLine(line, 0)) << "the handshake waited for the whole hello: " << line;
    // The descriptor is left in the mode it had.
    EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
}

// Loads a list of peers with their own rules and checks each against a live session with either
// the CA-signed or the self-signed server.
TEST_F(TLSSessionTest, RequiredVerificationsByPeerName) {
    ASSERT_TRUE(StartTLS());
    TCertInfo other{};
    // The fingerprint of the self-signed certificate is read from the file, because the
    // certificate is newly made for each run and cannot be written into the list as a constant.
    ASSERT_TRUE(GetCertInfo(other_, other, false, false));
    TempDir dir;
    const std::string list = dir.File("secure.dat");
    // The columns are peer name, subject pattern, issuer pattern and fingerprint. The leading
    // empty line gives no row, which leaves the eight rows expected below.
    testing::WriteRaw(list,
                      "\r\n"
                      "LocalHost|||\r\n"
                      "mx.example.test|||\r\n"
                      "subject.test|/CN=localhost||\r\n"
                      "*.wild.test|/CN=local*||\r\n"
                      "issuer.test||/CN=Somebody Else|\r\n"
                      "ca.test||/O=Corvane Test/CN=Test CA|\r\n"
                      "pinned.test|||" +
                          other.Fingerprint.str() +
                          "\r\n"
                          "unpinned.test|/CN=localhost||\r\n");
    SSL_CTX* raw = nullptr;
    // Made without verification, so the handshake with the self-signed server succeeds too and the
    // session can be judged afterwards.
    ASSERT_TRUE(CreateSSLClientContext(smSSLv23_method, raw, ""));
    ContextGuard ctx{raw};
    // Also gives the context the CA file, without which the CA-signed server would not verify
    // either.
    LoadRequiredVerifications(ctx.ctx, pki_->CAFile(), "", list);
    ASSERT_EQ(RequiredVerifications().size(), 8u);

    struct Case {
        const char* name;
        bool trusted;  // the CA-signed server, else the self-signed one
        std::int32_t mode;
        bool result;
        bool found;
        bool passed;
    };
    // An unlisted peer counts as passed, and at mode 1 its result follows the chain. A listed row
    // without patterns checks the host name; a subject pattern takes the place of that check. A
    // matching fingerprint accepts even the self-signed certificate, which a matching subject
    // alone does not. At mode 0 the result is false throughout, and a listed peer does not pass.
    const Case cases[] = {
        {"unlisted.test", true, 1, true, false, true},
        {"unlisted.test", false, 1, false, false, true},
        {"unlisted.test", true, 0, false, false, true},
        {"LOCALHOST", true, 1, true, true, true},
        {"mx.example.test", true, 1, false, true, false},  // issued for another host
        {"subject.test", true, 1, true, true, true},
        {"a.wild.test", true, 1, true, true, true},
        {"issuer.test", true, 1, false, true, false},
        {"ca.test", true, 1, false, true, false},  // issuer matches, host does not
        {"pinned.test", false, 1, true, true, true},
        {"unpinned.test", false, 1, false, true, false},
        {"subject.test", true, 0, false, true, false},
    };
    // The check only reads the finished session, so one connection to each server is enough for
    // all the cases that belong to it.
    for (bool trusted : {true, false}) {
        auto peer = StartPeer(dir, "server.py", kPythonServer, {trusted ? server_ : other_, "1"});
        const int port = ReadPort(*peer);
        ASSERT_GT(port, 0);
        TCustomWinSocket client;
        client.Timeout = 10000;
        ASSERT_EQ(client.Open("", "127.0.0.1", static_cast<std::uint16_t>(port)), 0);
        ASSERT_GT(client.ConnectSSL(ctx.ctx), 0);
        for (const Case& c : cases) {
            if (c.trusted != trusted) continue;
            SCOPED_TRACE(c.name);
            bool found = false, passed = false;
            // A start value that is neither success nor one of the expected results, so the
            // comparison below fails if the call does not write it.
            std::int32_t verify = -1;
            EXPECT_EQ(CheckRequiredVerification(c.name, static_cast<SSL*>(client.SSL), c.mode,
                                                found, passed, verify),
                      c.result);
            EXPECT_EQ(found, c.found);
            EXPECT_EQ(passed, c.passed);
            // The chain result is reported whatever the row decides: zero for the CA-signed
            // server, another value for the self-signed one, even when its fingerprint is
            // accepted.
            EXPECT_EQ(verify == 0, trusted);
        }
        client.Close();
    }
    // Without a session nothing verifies, and a listed peer does not pass.
    bool found = false, passed = true;
    std::int32_t verify = 0;
    // The flags start with the opposite of the expected values, so the call has to set both.
    EXPECT_FALSE(CheckRequiredVerification("subject.test", nullptr, 1, found, passed, verify));
    EXPECT_TRUE(found);
    EXPECT_FALSE(passed);
    EXPECT_EQ(verify, 6);
    // The flags still hold the values of the call before, found and not passed, and both have to
    // be overwritten for an unlisted peer.
    EXPECT_FALSE(CheckRequiredVerification("unlisted.test", nullptr, 1, found, passed, verify));
    EXPECT_FALSE(found);
    EXPECT_TRUE(passed);
}

TEST_F(TLSSessionTest, RequiredVerificationRowsAreTrimmedAndCut) {
    ASSERT_TRUE(StartTLS());
    TempDir dir;
    const std::string list = dir.File("secure.dat");
    const std::string longPattern(300, 'p');
    // Mixes padding, an empty line, both kinds of line end, a row with no separators and an
    // overlong pattern, to pin down how the text is cut into rows.
    testing::WriteRaw(list,
                      "  Host.Example.TEST | /CN=a* |  /CN=CA | AA:BB \r\n\r\n"
                      "only-name\n"
                      "x|" +
                          longPattern + "|\n");
    // Works without a context: the rows are read even though there is nothing to load authorities
    // into.
    LoadRequiredVerifications(nullptr, "", "", list);
    const std::vector<TRequiredVerification> rows = RequiredVerifications();
    ASSERT_EQ(rows.size(), 3u);
    // The name is stored in lower case, which lets peers match whatever their case; the patterns
    // and the fingerprint keep theirs.
    EXPECT_EQ(rows[0].Name, "host.example.test");
    EXPECT_EQ(rows[0].SubjectPattern, "/CN=a*");
    EXPECT_EQ(rows[0].IssuerPattern, "/CN=CA");
    EXPECT_EQ(rows[0].Fingerprint, "AA:BB");
    EXPECT_EQ(rows[1].Name, "only-name");
    EXPECT_TRUE(rows[1].SubjectPattern.empty());
    // Patterns are cut to 255 characters, so 45 of the 300 are dropped while the row itself is
    // kept.
    EXPECT_EQ(rows[2].SubjectPattern, longPattern.substr(0, 255));
    // A later list replaces the rows; a missing one leaves none.
    LoadRequiredVerifications(nullptr, "", "", dir.File("missing.dat"));
    EXPECT_TRUE(RequiredVerifications().empty());
}

// The session routines have to answer null or unusable sessions with zero, false or null, so that
// callers need no check of their own.
TEST_F(TLSSessionTest, SessionRoutinesRefuseWhatIsNoSession) {
    char buf[4];
    EXPECT_EQ(SSLNew(nullptr), nullptr);
    EXPECT_EQ(SSLAccept(nullptr), 0);
    EXPECT_EQ(SSLConnect(nullptr), 0);
    EXPECT_EQ(SSLRead(nullptr, buf, 4), 0);
    EXPECT_EQ(SSLWrite(nullptr, buf, 4), 0);
    EXPECT_FALSE(SSLWaitForData(nullptr, 0));
    SSLFree(nullptr);

    // A session on a descriptor whose peer closed before any handshake.
    SSL_CTX* raw = nullptr;
    ASSERT_TRUE(CreateSSLClientContext(smSSLv23_method, raw, ""));
    ContextGuard ctx{raw};
    int pair[2];
    // A local socket pair gives a connected descriptor without a network; closing the other end
    // makes the handshake meet end of file at once.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    // The socket object takes over this descriptor, and the Close at the end of the test ends its
    // use.
    TCustomWinSocket s(pair[0]);
    EXPECT_EQ(s.ConnectSSL(ctx.ctx), 0);
    // A failed handshake leaves the session attached, so the calls below run on a real session
    // that was never established.
    ASSERT_NE(s.SSL, nullptr);
    EXPECT_EQ(SSLRead(static_cast<SSL*>(s.SSL), buf, 4), 0);
    EXPECT_EQ(SSLWrite(static_cast<SSL*>(s.SSL), "abcd", 4), 0);
    // A negative length is refused like a dead session and must not reach the library as a buffer
    // size.
    EXPECT_EQ(SSLRead(static_cast<SSL*>(s.SSL), buf, -1), 0);
    s.Close();
}

}  // namespace
}  // namespace corvane
