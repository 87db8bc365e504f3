#include "net/http/DownloadURL.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/auth/DigestMD5.h"
#include "net/socket/SocketUtils.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/codec/Base64.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::PeerProcess;
using testing::ShellQuote;
using testing::TempDir;
using testing::TestPKI;

const std::string kFox = "The quick brown fox jumps over the lazy dog.\n";

// The python3 peer of testdata/http_peer.py: servers A and B on loopback.
class HTTPPeer {
  public:
    explicit HTTPPeer(const std::vector<std::string>& args = {"plain"}) {
        std::vector<std::string> argv = {testing::kPython,
                                         testing::FixturePath("net/http", "http_peer.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        peer_ = std::make_unique<PeerProcess>(argv);
        const std::string line = testing::NextLine(*peer_, 20000);
        if (std::sscanf(line.c_str(), "PORT %d %d", &portA_, &portB_) != 2) portA_ = portB_ = 0;
    }
    bool Ready() const { return portA_ > 0; }
    int PortA() const { return portA_; }
    int PortB() const { return portB_; }
    std::string URL(const std::string& path, int port = 0) const {
        return "http://127.0.0.1:" + std::to_string(port != 0 ? port : portA_) + path;
    }

  private:
    std::unique_ptr<PeerProcess> peer_;
    int portA_ = 0;
    int portB_ = 0;
};

// The "Name: value" lines and the other lines of an /echo answer.
std::map<std::string, std::string> EchoFields(const std::string& body) {
    std::map<std::string, std::string> out;
    for (const std::string& line : testing::OutputLines(body)) {
        std::size_t sep = line.find(": ");
        if (sep == std::string::npos) sep = line.find(' ');
        if (sep == std::string::npos) continue;
        std::string key = line.substr(0, sep);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t skip = line.compare(sep, 2, ": ") == 0 ? 2 : 1;
        out[key] += (out.count(key) ? "|" : "") + line.substr(sep + skip);
    }
    return out;
}

// What curl makes of the same URL (the body, or '' when it failed).
std::string Curl(const std::string& args) {
    int rc = -1;
    const std::string out = testing::ToolOutput("curl -s --max-time 20 " + args, &rc);
    return rc == 0 ? out : std::string("<curl failed>");
}

// Options with a short read wait, for answers that stall on purpose.
TDownloadURLOptions ShortWait(int ms = 400) {
    TDownloadURLOptions o;
    o.ReadWaitMs = ms;
    return o;
}

class DownloadURLTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(peer_.Ready()); }
    std::string Get(const std::string& path, TDownloadURLInfo* info = nullptr,
                    std::int32_t* error = nullptr, const TDownloadURLOptions* opt = nullptr) {
        return DownloadURL(peer_.URL(path), false, "", "", 0, "", info, true, error, opt);
    }
    HTTPPeer peer_;
};

TEST_F(DownloadURLTest, BodiesAgreeWithCurl) {
    // clang-format off
    struct Case { const char* path; const char* curlArgs; };
    const Case cases[] = {
        {"/fixed", ""},
        {"/big", ""},
        {"/chunked/0", ""},
        {"/noend", ""},
        {"/redirect?to=/fixed", "-L"},
        {"/redirect?to=../fixed&code=301", "-L"},
        {"/slow", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string ours = Get(c.path);
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, Curl(std::string(c.curlArgs) + " " + ShellQuote(peer_.URL(c.path))));
    }
    EXPECT_EQ(Get("/fixed"), kFox);
}

TEST_F(DownloadURLTest, ChunkedBodyCutAtEveryByte) {
    const std::string whole = "hello world, cut at every byte boundary";
    // The answer is 155 bytes long; every cut lands in another place of the
    // header block, a size line, the data or a CR LF.
    // The peer pauses at each cut: five kept connections side by side take
    // every fifth cut each.
    constexpr int kConnections = 5;
    std::vector<std::thread> connections;
    for (int first = 1; first <= kConnections; ++first)
        connections.emplace_back([&, first] {
            TDownloadURLInfo info;
            for (int cut = first; cut <= 155; cut += kConnections) {
                SCOPED_TRACE(cut);
                EXPECT_EQ(Get("/chunked/" + std::to_string(cut), &info), whole);
                EXPECT_EQ(info.StatusCode, 200);
            }
            // The trailer was read to its end: the kept connection is still
            // in step.
            EXPECT_EQ(Get("/fixed", &info), kFox) << first;
        });
    for (std::thread& t : connections) t.join();
}

TEST_F(DownloadURLTest, IncompleteBodiesFail) {
    TempDir tmp;
    TDownloadURLOptions opt = ShortWait();
    opt.TempFolder = tmp.Folder();
    for (const char* path : {"/truncchunk", "/short", "/stall"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Get(path, nullptr, nullptr, &opt), "");
        EXPECT_EQ(DownloadURL(peer_.URL(path), false, "", "", 0, "", nullptr, false, nullptr, &opt),
                  "");
    }
    // No result file is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

TEST_F(DownloadURLTest, HostileChunkFraming) {
    const TDownloadURLOptions opt = ShortWait();
    // clang-format off
    struct Case { const char* kind; const char* want; };
    const Case cases[] = {
        {"longline", ""},      // a size line without end
        {"hugesize", ""},      // a size beyond any body, then the end
        {"nocrlf", ""},        // data not followed by CR LF
        {"lfonly", "hello"},   // bare line feeds are taken
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(Get(std::string("/badchunk?kind=") + c.kind, nullptr, nullptr, &opt), c.want)
            << c.kind;
}

TEST_F(DownloadURLTest, ErrorCodes) {
    const TDownloadURLOptions opt = ShortWait();
    std::int32_t error = 0;
    EXPECT_EQ(Get("/hang", nullptr, &error, &opt), "");
    EXPECT_EQ(error, heReadTimeout);
    error = 0;
    EXPECT_EQ(Get("/drop", nullptr, &error, &opt), "");
    EXPECT_EQ(error, hePeerClosed);
    error = 0;
    EXPECT_EQ(DownloadURL("http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/", false,
                          "", "", 0, "", nullptr, true, &error),
              "");
    EXPECT_EQ(error, heConnectFailed);
    error = 0;
    EXPECT_EQ(Get("/bigheader", nullptr, &error, &opt), "");
    EXPECT_EQ(error, heHeaderTooLarge);
    // A success leaves the code alone.
    error = 77;
    EXPECT_EQ(Get("/fixed", nullptr, &error), kFox);
    EXPECT_EQ(error, 77);
}

TEST_F(DownloadURLTest, RequestLineHostAndCredentials) {
    // A '+' in the password stays a '+', a "%40" becomes '@'.
    const std::string url =
        "http://ann:pa+ss%40x@127.0.0.1:" + std::to_string(peer_.PortA()) + "/echo?x=1";
    const auto f =
        EchoFields(DownloadURL(url, false, "", "X-Extra: 1\r\n", 0, "", nullptr, true, nullptr));
    EXPECT_EQ(f.at("method"), "GET");
    EXPECT_EQ(f.at("target"), "/echo?x=1");
    EXPECT_EQ(f.at("host"), "127.0.0.1");
    EXPECT_EQ(f.at("x-extra"), "1");
    EXPECT_EQ(f.at("authorization"), "Basic " + Base64Encode("ann:pa+ss@x"));

    // Without a path the target is "/".
    EXPECT_EQ(EchoFields(DownloadURL("http://127.0.0.1:" + std::to_string(peer_.PortA()), false, "",
                                     "", 0, "", nullptr, true, nullptr))
                  .at("target"),
              "/");

    const std::string basic =
        "http://ann:pa+ss%40x@127.0.0.1:" + std::to_string(peer_.PortA()) + "/basic";
    EXPECT_EQ(DownloadURL(basic, false, "", "", 0, "", nullptr, true, nullptr), "basic ok");
    EXPECT_EQ(Curl("-u 'ann:pa+ss@x' " + ShellQuote(peer_.URL("/basic"))), "basic ok");
    // A Basic challenge is not answered.
    EXPECT_EQ(Get("/basic"), "");
}

TEST_F(DownloadURLTest, MethodsBodiesAndHeaderBlock) {
    const auto post =
        EchoFields(DownloadURL(peer_.URL("/echo"), false, "POST\r\n<a/>", "Content-Length: 4\r\n",
                               0, "", nullptr, true, nullptr));
    EXPECT_EQ(post.at("method"), "POST");
    EXPECT_EQ(post.at("body"), "<a/>");

    TDownloadURLInfo info;
    const std::string head =
        DownloadURL(peer_.URL("/fixed"), true, "HEAD", "", 0, "", &info, true, nullptr);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: 45"), std::string::npos);
    // No body was waited for, and the connection is still usable.
    EXPECT_EQ(Get("/fixed", &info), kFox);
    // A 204 without a length has no body either.
    EXPECT_EQ(DownloadURL(peer_.URL("/nocontent"), true, "", "", 0, "", &info, true, nullptr),
              "HTTP/1.1 204 No Content\r\n\r\n");

    const std::string withHeaders =
        DownloadURL(peer_.URL("/fixed"), true, "", "", 0, "", nullptr, true, nullptr);
    EXPECT_EQ(withHeaders.substr(withHeaders.find("\r\n\r\n") + 4), kFox);
}

TEST_F(DownloadURLTest, FileResults) {
    TempDir tmp;
    TDownloadURLOptions opt;
    opt.TempFolder = tmp.Path() + "/sub";
    const std::string name =
        DownloadURL(peer_.URL("/big"), false, "", "", 0, "", nullptr, false, nullptr, &opt);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.rfind(tmp.Path() + "/sub/", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_EQ(testing::FileMode(name), 0600);
    EXPECT_EQ(testing::ReadTestFile(name), Curl(ShellQuote(peer_.URL("/big"))));
    std::filesystem::remove(name);

    // The default folder is the process's own, closed to others.
    const std::string def =
        DownloadURL(peer_.URL("/fixed"), false, "", "", 0, "", nullptr, false, nullptr);
    ASSERT_FALSE(def.empty());
    EXPECT_EQ(def.rfind(DownloadTempFolder(), 0), 0u);
    EXPECT_EQ(testing::FileMode(DownloadTempFolder().substr(0, DownloadTempFolder().size() - 1)),
              0700);
    EXPECT_EQ(DownloadURLToString(peer_.URL("/fixed"), false, "", "", 0, "", nullptr, false), kFox);
    EXPECT_EQ(testing::ReadTestFile(def), kFox);
    std::filesystem::remove(def);

    // A folder where no file can be made: the call fails.
    TDownloadURLOptions bad;
    bad.TempFolder = "/proc/no-such-folder";
    TDownloadURLInfo info;
    EXPECT_EQ(DownloadURL(peer_.URL("/fixed"), false, "", "", 0, "", &info, false, nullptr, &bad),
              "");
    EXPECT_FALSE(info.Succeeded);
}

TEST_F(DownloadURLTest, ConcurrentFileResultsGetTheirOwnFiles) {
    TempDir tmp;
    TDownloadURLOptions opt;
    opt.TempFolder = tmp.Folder();
    std::vector<std::vector<std::string>> names(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < names.size(); ++t)
        threads.emplace_back([&, t] {
            TDownloadURLInfo info;
            for (int i = 0; i < 8; ++i)
                names[t].push_back(DownloadURL(peer_.URL("/fixed"), false, "", "", 0, "", &info,
                                               false, nullptr, &opt));
        });
    for (std::thread& th : threads) th.join();
    std::set<std::string> distinct;
    for (const auto& list : names)
        for (const std::string& n : list) {
            ASSERT_FALSE(n.empty());
            EXPECT_EQ(testing::ReadTestFile(n), kFox);
            distinct.insert(n);
        }
    EXPECT_EQ(distinct.size(), names.size() * 8);
}

TEST_F(DownloadURLTest, KeptConnectionAndCookieJar) {
    TDownloadURLInfo info;
    const auto first = EchoFields(Get("/echo", &info));
    const auto second = EchoFields(Get("/echo", &info));
    EXPECT_EQ(first.at("conn"), second.at("conn"));

    EXPECT_EQ(Get("/setcookie", &info), "set");
    EXPECT_EQ(info.Cookies, "a=1; Path=/; b=2; ");
    const auto withJar = EchoFields(Get("/echo", &info));
    EXPECT_EQ(withJar.at("cookie"), "a=1; Path=/; b=2; ");
    EXPECT_EQ(withJar.at("conn"), first.at("conn"));
    // That answer had no Set-Cookie: the jar is empty again.
    EXPECT_EQ(info.Cookies, "");
    EXPECT_EQ(EchoFields(Get("/echo", &info)).count("cookie"), 0u);

    // A server that closed the kept connection without saying so: the
    // request goes once more over a new one (the error code tells).
    std::int32_t error = 0;
    EXPECT_EQ(Get("/quietclose", &info), "said nothing");
    EXPECT_EQ(Get("/fixed", &info, &error), kFox);
    EXPECT_EQ(error, hePeerClosed);

    // "Connection: close" closes; the next call reconnects.
    EXPECT_EQ(Get("/close", &info), "closing");
    EXPECT_FALSE(info.Socket->Connected);
    EXPECT_NE(EchoFields(Get("/echo", &info)).at("conn"), first.at("conn"));
}

// A value the client would copy from a response into a later request (a
// cookie, a Digest challenge) cannot bring a line of its own: a response
// header with a bare CR or a NUL is refused, and nothing of it travels on.
TEST_F(DownloadURLTest, ResponseValuesWithLineBreaksNeverReachTheNextRequest) {
    for (const char* path : {"/evilcookie", "/nulcookie"}) {
        SCOPED_TRACE(path);
        TDownloadURLInfo info;
        EXPECT_EQ(Get(path, &info), "");
        const std::string echo = Get("/echo", &info);
        ASSERT_NE(echo, "");
        EXPECT_EQ(EchoFields(echo).count("x-injected"), 0u) << echo;
        EXPECT_EQ(EchoFields(echo).count("cookie"), 0u) << echo;
    }
    // The follow-up of a challenge whose realm holds a bare CR is never
    // sent.
    const std::string digest =
        DownloadURL("http://ann:pw@127.0.0.1:" + std::to_string(peer_.PortA()) + "/evildigest",
                    false, "", "", 0, "", nullptr, true, nullptr);
    EXPECT_EQ(digest.find("X-Injected"), std::string::npos) << digest;
    EXPECT_EQ(digest, "");
}

TEST_F(DownloadURLTest, Redirects) {
    TDownloadURLInfo info;
    // Relative redirects resolve against the request path and keep the
    // connection (the redirect's own body is skipped).
    const auto kept0 = EchoFields(Get("/echo", &info));
    const auto f = EchoFields(Get("/a/b/redirect?to=../echo%3Fq%3D1", &info));
    EXPECT_EQ(f.at("target"), "/a/echo?q=1");
    EXPECT_EQ(f.at("conn"), kept0.at("conn"));
    const auto hop = EchoFields(Get("/redirect?to=echo", &info));
    EXPECT_EQ(hop.at("target"), "/echo");
    EXPECT_EQ(hop.at("host"), "127.0.0.1");
    EXPECT_EQ(hop.at("conn"), kept0.at("conn"));

    // A Location with a line break in it is not followed (the whole
    // response is refused), nor is such a URL sent.
    std::int32_t error = 0;
    EXPECT_EQ(Get("/crlf", &info, &error), "");
    EXPECT_EQ(error, heBadHeader);
    EXPECT_EQ(Get("/echo\r\nX-Injected: 1", &info), "");
    EXPECT_EQ(EchoFields(Get("/echo", &info)).count("x-injected"), 0u);

    // A loop stops after 33 requests.
    EXPECT_EQ(Get("/loop", &info), "");
    EXPECT_EQ(Get("/loopcount", &info), "33");

    // An in-memory caller gets the body of the last hop, a file caller a file.
    EXPECT_EQ(Get("/redirect?to=/fixed"), kFox);
    EXPECT_EQ(
        DownloadURLToString(peer_.URL("/redirect?to=/fixed"), false, "", "", 0, "", nullptr, false),
        kFox);
    // Other 3xx statuses and errors fail with the status kept.
    for (int code : {303, 404, 500}) {
        EXPECT_EQ(Get("/status?code=" + std::to_string(code), &info), "");
        EXPECT_EQ(info.StatusCode, code);
    }
}

TEST_F(DownloadURLTest, RedirectToAnotherPortDropsCredentialsAndCookies) {
    TDownloadURLInfo info;
    const std::string url = "http://ann:pw@127.0.0.1:" + std::to_string(peer_.PortA()) + "/other";
    const auto f = EchoFields(DownloadURL(url, false, "", "Cookie: mine=1\r\nX-Keep: 1\r\n", 0, "",
                                          &info, true, nullptr));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.at("host"), "127.0.0.1");
    EXPECT_EQ(f.count("authorization"), 0u);
    EXPECT_EQ(f.count("cookie"), 0u);
    EXPECT_EQ(f.at("x-keep"), "1");
    // The kept connection now goes to B.
    EXPECT_EQ(info.ConnectedPort, peer_.PortB());
    const auto again = EchoFields(Get("/echo", &info));
    EXPECT_NE(again.at("conn"), f.at("conn"));
    EXPECT_EQ(info.ConnectedPort, peer_.PortA());
}

TEST_F(DownloadURLTest, DigestChallengeAnswered) {
    const std::string url =
        "http://ann:pa+ss%40x@127.0.0.1:" + std::to_string(peer_.PortA()) + "/digest";
    TDownloadURLInfo info;
    EXPECT_EQ(DownloadURL(url, false, "", "", 0, "", &info, true, nullptr), "digest ok");
    EXPECT_EQ(info.StatusCode, 200);
    EXPECT_EQ(Curl("--digest -u 'ann:pa+ss@x' " + ShellQuote(peer_.URL("/digest"))), "digest ok");
    // Wrong password: the second 401 ends the call.
    const std::string wrong =
        "http://ann:nope@127.0.0.1:" + std::to_string(peer_.PortA()) + "/digest";
    EXPECT_EQ(DownloadURL(wrong, false, "", "", 0, "", &info, true, nullptr), "");
    EXPECT_EQ(info.StatusCode, 401);
    // No credentials: not answered.
    EXPECT_EQ(Get("/digest"), "");
}

TEST_F(DownloadURLTest, ProxyForm) {
    const std::string proxy = "127.0.0.1:" + std::to_string(peer_.PortA());
    const auto f = EchoFields(DownloadURL("http://host.invalid:81/echo", false, "", "", 0, proxy,
                                          nullptr, true, nullptr));
    EXPECT_EQ(f.at("target"), "http://host.invalid:81/echo");
    EXPECT_EQ(f.at("host"), "host.invalid:81");
    // A relative redirect stays at the URL's host, not the proxy's.
    TDownloadURLInfo info;
    const auto hop = EchoFields(DownloadURL("http://host.invalid:81/redirect?to=/echo", false, "",
                                            "", 0, proxy, &info, true, nullptr));
    EXPECT_EQ(hop.at("target"), "http://host.invalid:81/echo");
    EXPECT_EQ(hop.at("host"), "host.invalid:81");
}

TEST(HTTPResolveLocationTest, Table) {
    // clang-format off
    struct Case { const char* base; const char* location; const char* want; };
    const Case cases[] = {
        {"/a/b/x?q", "../c", "/a/c"},
        {"/a/b/x", "c?k=v", "/a/b/c?k=v"},
        {"/a/b/x", "/abs/p", "/abs/p"},
        {"/a/", "../../c", "/c"},
        {"/", "x", "/x"},
        {"/a?x=/y/z", "b", "/b"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(HTTPResolveLocation(c.base, c.location), c.want) << c.base << " " << c.location;
}

class DownloadURLTLSTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pki_ = new TestPKI;
        good_ = pki_->Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
        wrongName_ = pki_->Issue("wrong", "wrong.example", "DNS:wrong.example");
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    static TestPKI* pki_;
    static std::string good_;
    static std::string wrongName_;
};
TestPKI* DownloadURLTLSTest::pki_ = nullptr;
std::string DownloadURLTLSTest::good_;
std::string DownloadURLTLSTest::wrongName_;

TEST_F(DownloadURLTLSTest, HTTPSWithNameAndVerification) {
    HTTPPeer peer({"tls", good_});
    ASSERT_TRUE(peer.Ready());
    const std::string base = "https://localhost:" + std::to_string(peer.PortA());
    TDownloadURLOptions verify;
    verify.Trust.CAFile = pki_->CAFile();

    TDownloadURLInfo info;
    const auto f = EchoFields(
        DownloadURL(base + "/echo", false, "", "", 0, "", &info, true, nullptr, &verify));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.at("sni"), "localhost");
    EXPECT_EQ(f.at("host"), "localhost");
    EXPECT_TRUE(info.ConnectedTLS);
    EXPECT_EQ(DownloadURL(base + "/big", false, "", "", 0, "", &info, true, nullptr, &verify),
              Curl("--cacert " + ShellQuote(pki_->CAFile()) + " " + ShellQuote(base + "/big")));
    EXPECT_EQ(
        DownloadURL(base + "/chunked/50", false, "", "", 0, "", &info, true, nullptr, &verify),
        "hello world, cut at every byte boundary");

    // Trusting another authority fails the handshake; with verification
    // switched off the same server is accepted.
    TestPKI otherCA;
    TDownloadURLOptions strange = verify;
    strange.Trust.CAFile = otherCA.CAFile();
    EXPECT_EQ(DownloadURL(base + "/fixed", false, "", "", 0, "", nullptr, true, nullptr, &strange),
              "");
    TDownloadURLOptions none;
    none.Trust.VerifyServer = false;
    EXPECT_EQ(DownloadURL(base + "/fixed", false, "", "", 0, "", nullptr, true, nullptr, &none),
              kFox);

    // A kept state whose context was made without verification does not
    // lend it to a call that asks for verification.
    TDownloadURLInfo mixed;
    EXPECT_EQ(DownloadURL(base + "/fixed", false, "", "", 0, "", &mixed, true, nullptr, &none),
              kFox);
    mixed.Socket->Close();
    EXPECT_EQ(DownloadURL(base + "/fixed", false, "", "", 0, "", &mixed, true, nullptr, &strange),
              "");
}

TEST_F(DownloadURLTLSTest, CertificateForAnotherNameFailsVerification) {
    HTTPPeer peer({"tls", wrongName_});
    ASSERT_TRUE(peer.Ready());
    const std::string url = "https://localhost:" + std::to_string(peer.PortA()) + "/fixed";
    TDownloadURLOptions verify;
    verify.Trust.CAFile = pki_->CAFile();
    TDownloadURLInfo info;
    std::int32_t error = 0;
    EXPECT_EQ(DownloadURL(url, false, "", "", 0, "", &info, true, &error, &verify), "");
    EXPECT_EQ(error, heTLSFailed);
    EXPECT_NE(info.LastError.find("is not trusted"), std::string::npos) << info.LastError;
    TDownloadURLOptions none;
    none.Trust.VerifyServer = false;
    EXPECT_EQ(DownloadURL(url, false, "", "", 0, "", nullptr, true, nullptr, &none), kFox);
}

// Without options a client trusts what the system trusts, and the server's
// certificate must be issued for the host: a self-signed certificate, one
// of an unknown authority and one for another name are all refused before
// anything (such as the credentials of the URL) is sent.
TEST_F(DownloadURLTLSTest, DefaultOptionsRefuseServersTheSystemDoesNotTrust) {
    const std::string selfSigned =
        pki_->Issue("self", "localhost", "DNS:localhost,IP:127.0.0.1", false);
    for (const std::string& pem : {good_, wrongName_, selfSigned}) {
        SCOPED_TRACE(pem);
        HTTPPeer peer({"tls", pem});
        ASSERT_TRUE(peer.Ready());
        const std::string url =
            "https://ann:pa%2Bss%40x@localhost:" + std::to_string(peer.PortA()) + "/basic";
        EXPECT_EQ(DownloadURL(url, false, "", "", 0, "", nullptr, true, nullptr), "");
        // curl, the independent judge, refuses the same server.
        EXPECT_EQ(Curl(ShellQuote(url)), "<curl failed>");
    }
}

// A private server is trusted by naming its authority or its own
// certificate; the pinned certificate must be exactly the one presented.
TEST_F(DownloadURLTLSTest, PrivateServerTrustedByItsAuthorityOrItsCertificate) {
    const std::string selfSigned =
        pki_->Issue("pinned", "private.example", "DNS:private.example", false);
    HTTPPeer peer({"tls", selfSigned});
    ASSERT_TRUE(peer.Ready());
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.PortA()) + "/fixed";
    struct Case {
        std::string what;
        std::string caFile;
        std::string serverCertificate;
        bool accepted;
        std::string message;
    };
    const Case cases[] = {
        {"system store", "", "", false, "is not trusted"},
        {"another authority", pki_->CAFile(), "", false, "is not trusted"},
        {"the server's certificate", "", pki_->File("pinned.crt"), true, ""},
        {"another certificate", "", pki_->File("server.crt"), false, "is not the one trusted"},
        {"no such file", "", pki_->File("missing.crt"), false, "No certificate can be read"},
        {"no such authority file", pki_->File("missing.pem"), "", false, "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDownloadURLOptions opt;
        opt.Trust.CAFile = c.caFile;
        opt.Trust.ServerCertificate = c.serverCertificate;
        TDownloadURLInfo info;
        const std::string body = DownloadURL(url, false, "", "", 0, "", &info, true, nullptr, &opt);
        EXPECT_EQ(body, c.accepted ? kFox : "");
        if (!c.accepted)
            EXPECT_NE(info.LastError.find(c.message), std::string::npos) << info.LastError;
        else
            EXPECT_EQ(info.LastError, "");
    }
}

// An https URL pointed at a port that speaks no TLS fails within the
// handshake deadline and says what it met: a server that never answers, or
// one that answers in plain text.
TEST(DownloadURLPlainPortTest, HTTPSToAPlainPortFailsWithAClearMessage) {
    PeerProcess peer({testing::kPython, testing::FixturePath("net/http", "plain_peer.py")});
    int silent = 0, talker = 0;
    ASSERT_EQ(std::sscanf(testing::NextLine(peer, 20000).c_str(), "PORT %d %d", &silent, &talker),
              2);
    struct Case {
        int port;
        std::string message;
    };
    const Case cases[] = {
        {silent, "No TLS answer from 127.0.0.1:" + std::to_string(silent) +
                     " within 1 s (is it an http port?)"},
        {talker, "127.0.0.1:" + std::to_string(talker) + " answered without TLS"},
    };
    for (const Case& c : cases) {
        TDownloadURLOptions opt;
        opt.Trust.HandshakeLimitMs = 1000;
        TDownloadURLInfo info;
        std::int32_t error = 0;
        EXPECT_EQ(DownloadURL("https://127.0.0.1:" + std::to_string(c.port) + "/", false, "", "", 0,
                              "", &info, true, &error, &opt),
                  "");
        EXPECT_EQ(error, heTLSFailed);
        EXPECT_EQ(info.LastError.substr(0, c.message.size()), c.message) << info.LastError;
    }
}

}  // namespace
}  // namespace corvane
