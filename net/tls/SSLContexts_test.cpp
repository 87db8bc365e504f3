#include "net/tls/SSLContexts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "net/testing/TLSTestSupport.h"

namespace corvane {
namespace {

using testing::EchoService;
using testing::LogCapture;
using testing::MustRun;
using testing::NextLine;
using testing::StartPeer;
using testing::TempDir;
using testing::TestPKI;

// A python3 TLS client: connects to argv[1]:argv[2], presents the key and
// chain of argv[3] ('-': none), and prints "SAME" when the server's
// certificate is the one in argv[4] (a certificate file), "DIFFERENT" when not, or "FAIL".
const std::string kCertificateProbe = std::string(testing::kPythonClientContext) + R"(
ctx = client_context(sys.argv[3])
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
try:
    t = ctx.wrap_socket(s)
    der = t.getpeercert(binary_form=True)
    want = ssl.PEM_cert_to_DER_cert(open(sys.argv[4]).read())
    t.sendall(b'x')
    if not t.recv(10):
        raise EOFError('closed')
    say('SAME' if der == want else 'DIFFERENT')
except Exception as e:
    say('FAIL', type(e).__name__)
)";

// Empties the table and restores the folder settings after each test.
class SSLContextTableTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pki_ = new TestPKI;
        first_ = pki_->Issue("first", "first.test", "DNS:first.test");
        second_ = pki_->Issue("second", "second.test", "DNS:second.test");
        client_ = pki_->Issue("client", "client", "");
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override { FreeSSLContexts(); }
    void TearDown() override {
        FreeSSLContexts();
        SetCertificateBaseFolder("");
        SetCAFileName("");
        SetCAFolderName("");
        SetDefaultListenerMethod(smSSLv23_method);
        SetDefaultClientMethod(smSSLv3_method);
        SetSSLCipherList("");
    }

    static std::string Probe(const TempDir& dir, const std::string& address, std::uint16_t port,
                             const std::string& clientPem, const std::string& expectedPem) {
        auto peer = StartPeer(dir, "probe.py", kCertificateProbe,
                              {address, std::to_string(port), clientPem, expectedPem});
        return NextLine(*peer);
    }

    static int VerifyMode(SSL_CTX* ctx) { return SSLEntryPoints().SSL_CTX_get_verify_mode(ctx); }

    static TestPKI* pki_;
    static std::string first_;
    static std::string second_;
    static std::string client_;
};

TestPKI* SSLContextTableTest::pki_ = nullptr;
std::string SSLContextTableTest::first_;
std::string SSLContextTableTest::second_;
std::string SSLContextTableTest::client_;

TEST_F(SSLContextTableTest, ListFileLinesBecomeEntries) {
    TempDir base;
    MustRun("cp " + TestPKI::Q(second_) + " " + TestPKI::Q(base.File("host1.pem")));
    MustRun("mkdir " + TestPKI::Q(base.File("cafolder")));
    const std::string list = base.File("cert.dat");
    testing::WriteRaw(list,
                      "10.0.0.5=host1.pem;1;cafolder\r\n"
                      "# no equals sign, no entry\r\n"
                      " 10.0.0.6 =  host1.pem \r\n"
                      "10.0.0.7=missing.pem;1\r\n"
                      "=" +
                          first_ +
                          ";0\r\n"
                          "10.0.0.8=host1.pem;yes;ca.pem\r\n"
                          "10.0.0.9=host1.pem;1\r\n" +
                          std::string(70, 'a') + "=host1.pem\r\n");
    SetCertificateBaseFolder(base.Path());  // the trailing '/' is added
    SetCAFileName("ca.pem");
    SetCAFolderName("_certs/");
    LogCapture log;
    SSL_CTX* def = nullptr;
    ASSERT_TRUE(LoadSSLContexts(smSSLv23_method, first_, def, list));
    EXPECT_EQ(def, DefaultSSLContext());
    ASSERT_NE(def, nullptr);

    const std::vector<TSSLContextEntry> entries = SSLContextEntries();
    std::vector<std::string> addresses;
    for (const TSSLContextEntry& e : entries) {
        addresses.push_back(e.Address);
        EXPECT_EQ(e.Port, 0);
        EXPECT_EQ(e.ServiceName, "");
        EXPECT_NE(e.Context, nullptr);
        EXPECT_NE(e.Context, def);
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "", "10.0.0.8",
                                                   "10.0.0.9", std::string(64, 'a')}));
    // The unusable line was logged by the context creator and skipped.
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{
                  "SSL initialization Error: SSL_CTX_use_RSAPrivateKey_file failed for " +
                  base.File("missing.pem") + " (no such file)"});
    const int required = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    EXPECT_EQ(VerifyMode(entries[0].Context), required);  // verify 1, CA folder
    EXPECT_EQ(VerifyMode(entries[1].Context), SSL_VERIFY_NONE);
    EXPECT_EQ(VerifyMode(entries[2].Context), SSL_VERIFY_NONE);  // verify 0
    EXPECT_EQ(VerifyMode(entries[3].Context), SSL_VERIFY_NONE);  // "yes" is no number
    EXPECT_EQ(VerifyMode(entries[4].Context), required);         // default CA names below the base
    EXPECT_EQ(VerifyMode(def), SSL_VERIFY_NONE);
}

TEST_F(SSLContextTableTest, DefaultContextDecidesWhetherTheListIsRead) {
    TempDir base;
    const std::string list = base.File("cert.dat");
    testing::WriteRaw(list, "10.0.0.5=" + second_ + "\n");
    LogCapture log;
    SSL_CTX* def = reinterpret_cast<SSL_CTX*>(&log);
    EXPECT_FALSE(LoadSSLContexts(smSSLv23_method, base.File("none.pem"), def, list));
    EXPECT_EQ(def, nullptr);
    EXPECT_TRUE(SSLContextEntries().empty());
    EXPECT_EQ(GetSSLContextForAddress("10.0.0.5", 25, "SMTPSSL"), nullptr);

    // A missing list leaves the default alone; so does an empty list name.
    ASSERT_TRUE(LoadSSLContexts(smSSLv23_method, first_, def, base.File("missing.dat")));
    EXPECT_TRUE(SSLContextEntries().empty());
    EXPECT_EQ(GetSSLContextForAddress("10.0.0.5", 25, "SMTPSSL"), def);
    ASSERT_TRUE(LoadSSLContexts(smSSLv23_method, first_, def, ""));
    EXPECT_TRUE(SSLContextEntries().empty());

    // Loading again replaces the default and appends the list once more; the
    // replaced default stays usable until the table is freed.
    SSL_CTX* older = def;
    ASSERT_TRUE(LoadSSLContexts(smSSLv23_method, first_, def, list));
    ASSERT_TRUE(LoadSSLContexts(smSSLv23_method, first_, def, list));
    EXPECT_NE(def, older);
    EXPECT_EQ(SSLContextEntries().size(), 2u);
    SSL* session = SSLNew(older);
    EXPECT_NE(session, nullptr);
    SSLFree(session);
    FreeSSLContexts();
    EXPECT_EQ(DefaultSSLContext(), nullptr);
    EXPECT_TRUE(SSLContextEntries().empty());
}

TEST_F(SSLContextTableTest, FirstMatchingEntryWinsElseTheDefault) {
    SSL_CTX* def = nullptr;
    ASSERT_TRUE(LoadSSLContexts(smSSLv23_method, first_, def, ""));
    struct Entry {
        const char* address;
        std::uint16_t port;
        const char* service;
    };
    const Entry table[] = {
        {"10.0.0.1", 0, "SMTPSSL"},  // 0
        {"10.0.0.1", 993, ""},       // 1
        {"", 995, "POP3SSL"},        // 2
        {"10.0.0.2", 0, ""},         // 3
        {"", 0, "IMSSL"},            // 4
    };
    for (const Entry& e : table)
        ASSERT_TRUE(
            AddSSLContext(smSSLv23_method, e.address, e.port, second_, e.service, false, "", ""));
    const std::vector<TSSLContextEntry> entries = SSLContextEntries();
    ASSERT_EQ(entries.size(), 5u);

    struct Case {
        const char* address;
        std::uint16_t port;
        const char* service;
        int entry;  // -1: the default context
    };
    const Case cases[] = {
        {"10.0.0.1", 25, "SMTPSSL", 0},
        {"10.0.0.1", 993, "SMTPSSL", 0},  // the earlier entry shadows the later
        {"10.0.0.1", 993, "IMAPSSL", 1},
        {"10.0.0.1", 25, "smtpssl", -1},  // service names are case-sensitive
        {"10.0.0.3", 995, "POP3SSL", 2},
        {"10.0.0.3", 110, "POP3SSL", -1},
        {"10.0.0.2", 5061, "SIPSSL", 3},
        {"10.0.0.20", 5061, "SIPSSL", -1},  // exact address, no prefix match
        {"10.0.0.9", 5223, "IMSSL", 4},
        {"", 0, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port) + " " + c.service);
        SSL_CTX* want = c.entry < 0 ? def : entries[static_cast<std::size_t>(c.entry)].Context;
        EXPECT_EQ(GetSSLContextForAddress(c.address, c.port, c.service), want);
    }

    // An empty-address entry placed first shadows every address.
    FreeSSLContexts();
    ASSERT_TRUE(AddSSLContext(smSSLv23_method, "", 0, second_, "", false, "", ""));
    ASSERT_TRUE(AddSSLContext(smSSLv23_method, "10.0.0.1", 0, first_, "", false, "", ""));
    EXPECT_EQ(GetSSLContextForAddress("10.0.0.1", 25, "SMTPSSL"), SSLContextEntries()[0].Context);
    // A certificate that cannot be used adds nothing.
    EXPECT_FALSE(
        AddSSLContext(smSSLv23_method, "10.0.0.3", 0, "/nonexistent.pem", "", false, "", ""));
    EXPECT_EQ(SSLContextEntries().size(), 2u);
}

TEST_F(SSLContextTableTest, SessionsGetTheCertificateOfTheirLocalAddress) {
    TempDir base;
    MustRun("cp " + TestPKI::Q(pki_->CAFile()) + " " + TestPKI::Q(base.File("ca.pem")));
    const std::string list = base.File("cert.dat");
    // 127.0.0.2 has its own certificate; 127.0.0.3 requires client
    // certificates of the CA found under the default name below the base.
    testing::WriteRaw(list, "127.0.0.2=" + second_ + "\n127.0.0.3=" + second_ + ";1\n");
    SetCertificateBaseFolder(base.Folder());
    SetCAFileName("ca.pem");
    SetCAFolderName("_certs/");
    SSL_CTX* def = nullptr;
    ASSERT_TRUE(LoadSSLContexts(DefaultListenerMethod(), first_, def, list));

    auto choose = [](TServerClientWinSocket& s) {
        return GetSSLContextForAddress(s.GetLocalAddress(),
                                       static_cast<std::uint16_t>(s.GetLocalPort()), "SMTPSSL");
    };
    EchoService one(choose, "127.0.0.1");
    EchoService two(choose, "127.0.0.2");
    EchoService three(choose, "127.0.0.3");
    TempDir dir;
    EXPECT_EQ(Probe(dir, "127.0.0.1", one.Port(), "-", pki_->File("first.crt")), "SAME");
    EXPECT_EQ(Probe(dir, "127.0.0.2", two.Port(), "-", pki_->File("second.crt")), "SAME");
    EXPECT_EQ(Probe(dir, "127.0.0.3", three.Port(), client_, pki_->File("second.crt")), "SAME");
    EXPECT_EQ(Probe(dir, "127.0.0.3", three.Port(), "-", pki_->File("second.crt")).rfind("FAIL", 0),
              0u);
    ASSERT_TRUE(two.WaitForSessions(1));
    EXPECT_EQ(two.Records()[0].LocalAddress, "127.0.0.2");
    ASSERT_TRUE(three.WaitForSessions(2));
    EXPECT_EQ(three.Records()[0].PeerSubject, "/CN=client");
    EXPECT_EQ(three.Records()[1].Handshake, 0);
}

// The DNS client's lookup as the socket layer sees it: one known name.
std::uint32_t FakeLookup(std::string_view host) {
    return host == "mail.test" ? htonl(INADDR_LOOPBACK) : 0;
}

struct LookupGuard {
    LookupGuard() { IPv4HostLookupHook().Set(&FakeLookup); }
    ~LookupGuard() { IPv4HostLookupHook().Set(nullptr); }
};

TEST(SSLAddressTest, OwnAddressTest) {
    LookupGuard guard;
    struct Case {
        const char* host;
        const char* list;
        bool local;
    };
    const Case cases[] = {
        {"", "127.0.0.1;", false},
        {"127.0.0.1", "10.0.0.1;", false},
        {"127.0.0.1", "10.0.0.1;127.0.0.1;", true},
        {"127.0.0.1", "127.0.0.1;", true},
        {"127.0.0.11", "127.0.0.1;", false},  // whole items only
        {"27.0.0.1", "127.0.0.1;", false},
        {"mail.test", "10.0.0.1;127.0.0.1;", true},
        {"other.test", "10.0.0.1;;", false},  // an unknown name is no address
        {"::1", "127.0.0.1;::1;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " in " + c.list);
        EXPECT_EQ(IsLocalServerAddressIn(c.host, c.list), c.local);
    }
    EXPECT_FALSE(IsLocalServerAddress(""));
    EXPECT_EQ(ResolveHostName("mail.test"), "127.0.0.1");
    EXPECT_EQ(ResolveHostName("other.test"), "");
    EXPECT_EQ(ResolveHostName(""), "");
}

}  // namespace
}  // namespace corvane
