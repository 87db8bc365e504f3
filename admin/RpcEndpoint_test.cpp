#include "admin/RpcEndpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "admin/TokenObject.h"
#include "config/testing/APITestSupport.h"
#include "crypto/auth/HttpDigest.h"
#include "net/http/DownloadURL.h"
#include "net/socket/SocketUtils.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/codec/Base64.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AuthUnit.h"
#include "store/LoginPolicy.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::TempDir;

std::string Call(std::string_view name, std::initializer_list<const char*> args = {}) {
    std::string out = "<methodCall><methodName>" + std::string(name) + "</methodName><params>";
    for (const char* a : args) out += std::string("<param><value>") + a + "</value></param>";
    return out + "</params></methodCall>";
}

std::string Value(const std::string& response) {
    auto token = TAutoObject::Create<TTokenObject>();
    return ParseMethodResponse(*token, response);
}

TEST(RpcSession, CreateCallAndFreeTwins) {
    TRpcSession session;
    EXPECT_EQ(session.HandleRequest(Call("0.Create", {"CorvaneServer.NoSuchObject"})),
              RpcValueResponse("0"));
    const std::string handle =
        Value(session.HandleRequest(Call("0.Create", {"corvaneserver.tokenobject"})));
    ASSERT_NE(handle, "");
    ASSERT_NE(handle, "0");
    EXPECT_EQ(session.TwinCount(), 1u);
    EXPECT_EQ(Value(session.HandleRequest(Call(handle + ".url", {"h&amp;st"}))), "0");
    // Typed parameters, as other XML-RPC clients send them.
    EXPECT_EQ(
        Value(session.HandleRequest("<?xml version='1.0'?>\n<methodCall>\n<methodName>" + handle +
                                    ".URL</methodName>\n<params>\n</params>\n</methodCall>\n")),
        "h&st");
    // Two calls in one request get two answers.
    const std::string both = session.HandleRequest(Call(handle + ".url") + Call("9999.url"));
    EXPECT_EQ(both.substr(0, RpcValueResponse("h&st").size()), RpcValueResponse("h&st"));
    EXPECT_NE(both.find("<fault>"), std::string::npos) << "unknown handle";
    EXPECT_EQ(Value(session.HandleRequest(Call(handle + ".Free"))), "True");
    EXPECT_EQ(session.TwinCount(), 0u);

    for (const std::string& bad :
         {std::string("garbage"), Call("Create", {"x"}), Call("0.Other"), Call("x.y"),
          std::string("<methodCall><methodName>0.Create</methodName><params><param><value>"
                      "<struct/></value></param></params></methodCall>")})
        EXPECT_NE(session.HandleRequest(bad).find("<fault>"), std::string::npos) << bad;
}

// An endpoint on loopback with one administrator, plain or with TLS.
class RpcEndpointTest : public ::testing::Test {
  protected:
    void Start(bool tls, const std::function<void(TRpcEndpointOptions&)>& adjust = {}) {
        TRpcEndpointOptions options;
        options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
            if (login == "admin@example.test") return std::string("pa:ss word");
            return std::nullopt;
        };
        if (tls) options.CertificateFile = pki_.Issue("server", "localhost", "IP:127.0.0.1");
        if (adjust) adjust(options);
        endpoint_ = std::make_unique<TRpcEndpoint>(options);
        std::string error;
        ASSERT_TRUE(endpoint_->Open(&error)) << error;
        scheme_ = tls ? "https" : "http";
    }
    std::string URL(const std::string& credentials = "admin%40example.test:pa%3Ass%20word@") {
        return scheme_ + "://" + credentials + "127.0.0.1:" + std::to_string(endpoint_->Port());
    }
    std::unique_ptr<TTokenObject> Token(const std::string& url) {
        auto token = TAutoObject::Create<TTokenObject>();
        token->URL = url;
        token->Options.Trust.CAFile = pki_.CAFile();
        return token;
    }

    testing::TestPKI pki_;
    std::unique_ptr<TRpcEndpoint> endpoint_;
    std::string scheme_;
};

class TRemoteTwin : public TRemoteAutoObject {
  public:
    using TRemoteAutoObject::CallRemote;

  protected:
    std::string_view RemoteProgID() const override { return "CorvaneServer.TokenObject"; }
};

TEST_F(RpcEndpointTest, OurClientOverHttpAndHttpsOnOneConnection) {
    for (bool tls : {false, true}) {
        Start(tls);
        auto object = TAutoObject::Create<TRemoteTwin>();
        object->SetToken(std::unique_ptr<TRemoteToken>(Token(URL())));
        ASSERT_TRUE(object->IsRemote()) << scheme_;
        EXPECT_EQ(object->CallRemote("url", {TVariant("x<&>y")}), TVariant("0"));
        EXPECT_EQ(object->CallRemote("url", {}), TVariant("x<&>y"));
        EXPECT_EQ(object->CallRemote("Tokenhandle", {}), TVariant(std::to_string(object->Handle)));

        // Several calls in one request.
        auto* token = static_cast<TTokenObject*>(object->Token);
        const std::vector<TRemoteCall> calls = {
            {object->Handle, "url", {}}, {424242, "url", {}}, {object->Handle, "tokenhandle", {}}};
        const auto answers = CallRemoteMulti(*token, calls);
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers[0], TVariant("x<&>y"));
        EXPECT_EQ(answers[1], TVariant(""));
        EXPECT_EQ(answers[2], TVariant(std::to_string(object->Handle)));
        object.reset();  // frees the twin
        EXPECT_EQ(endpoint_->Connections(), 1) << "one TCP connection per token";
        EXPECT_EQ(endpoint_->Refusals(), 0);
        endpoint_.reset();
    }
}

TEST_F(RpcEndpointTest, WrongCredentialsGetNoTwin) {
    Start(false);
    for (const std::string& credentials :
         {std::string(""), std::string("admin%40example.test:wrong@"),
          std::string("other%40example.test:pa%3Ass%20word@")}) {
        auto object = TAutoObject::Create<TRemoteTwin>();
        object->SetToken(std::unique_ptr<TRemoteToken>(Token(URL(credentials))));
        EXPECT_FALSE(object->IsRemote()) << credentials;
    }
    EXPECT_GE(endpoint_->Refusals(), 3);
    EXPECT_EQ(endpoint_->Requests(), 0);
}

// A refused call always says why, so that a start that fails can name it.
TEST_F(RpcEndpointTest, ARefusedCallSaysWhy) {
    Start(false);
    TVariant result;
    const TVariant progID[] = {TVariant("CorvaneServer.TokenObject")};
    auto wrong = Token(URL("admin%40example.test:wrong@"));
    CallRemote(*wrong, 0, "Create", result, progID);
    EXPECT_EQ(result, TVariant(std::string()));
    EXPECT_NE(wrong->LastRefusal.find("answered with status 401"), std::string::npos)
        << wrong->LastRefusal;

    auto right = Token(URL());
    CallRemote(*right, 0, "Nonsense", result, {});
    EXPECT_EQ(result, TVariant(std::string()));
    EXPECT_EQ(right->LastRefusal, "The server refused Nonsense: unknown method");
    // The next call that succeeds clears it.
    CallRemote(*right, 0, "Create", result, progID);
    EXPECT_NE(VarToStr(result), "");
    EXPECT_EQ(right->LastRefusal, "");
    CloseDownloadURLInfo(right->Connection);

    const std::string closed = URL();
    endpoint_.reset();
    auto gone = Token(closed);
    CallRemote(*gone, 0, "Create", result, progID);
    EXPECT_NE(gone->LastRefusal.find("Cannot connect"), std::string::npos) << gone->LastRefusal;
}

TEST_F(RpcEndpointTest, PythonClientsWithBasicAndDigest) {
    Start(false);
    TempDir dir;
    // xmlrpc.client sends Basic credentials from the URL and typed values.
    const std::string basic = R"(
import sys, xmlrpc.client
p = xmlrpc.client.ServerProxy(sys.argv[1] + '/rpc/')
h = getattr(p, '0.Create')('CorvaneServer.TokenObject')
print(h)
print(getattr(p, h + '.url')('python was here'))
print(getattr(p, h + '.url')())
print(getattr(p, h + '.Free')())
try:
    xmlrpc.client.ServerProxy(sys.argv[2] + '/rpc/').__getattr__('0.Create')('x')
    print('no refusal')
except xmlrpc.client.ProtocolError as e:
    print(e.errcode)
)";
    const testing::ToolResult client = testing::RunClient(
        testing::PythonCommand(dir, basic, {URL(), URL("admin%40example.test:bad@")}));
    const std::string& out = client.output;
    TStringArray lines;
    SplitStringEx(out, '\n', lines, true);
    ASSERT_GE(lines.size(), 5u) << client;
    EXPECT_NE(lines[0], "0");
    EXPECT_EQ(lines[1], "0");
    EXPECT_EQ(lines[2], "python was here");
    EXPECT_EQ(lines[3], "True");
    EXPECT_EQ(lines[4], "401");

    // urllib answers the Digest challenge.
    const std::string digest = R"(
import sys, urllib.request
url = sys.argv[1]
mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
mgr.add_password(None, url, 'admin@example.test', 'pa:ss word')
opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(mgr))
body = b'<methodCall><methodName>0.Create</methodName><params><param><value>corvaneserver.tokenobject</value></param></params></methodCall>'
req = urllib.request.Request(url, data=body, headers={'Content-Type': 'text/xml'})
print(opener.open(req, timeout=20).read().decode())
)";
    const std::string answer = testing::ToolOutput(
        testing::PythonCommand(
            dir, digest, {"http://127.0.0.1:" + std::to_string(endpoint_->Port()) + "/rpc/"}) +
        " 2>&1");
    EXPECT_NE(Value(Trim(answer)), "") << answer;
    EXPECT_NE(Value(Trim(answer)), "0") << answer;
}

// A raw HTTP client for the tests that send what no well-behaved client
// sends: one connection, requests written as given, answers read back.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port) {
        opened_ = socket_.Open("", "127.0.0.1", port) == 0 && socket_.Connected;
    }
    bool Opened() const { return opened_; }
    bool Send(const std::string& text) {
        return SendBufAll(socket_, text.data(), static_cast<std::uint32_t>(text.size()));
    }
    // The next answer: its status and header block, and its body of
    // Content-Length bytes. Status 0 when none came within WaitMs.
    struct Reply {
        int Status = 0;
        std::string Header;
        std::string Body;
    };
    Reply Read(int waitMs = 10000) {
        Reply reply;
        while (pending_.find("\r\n\r\n") == std::string::npos) {
            if (!More(waitMs)) return reply;
        }
        const std::size_t end = pending_.find("\r\n\r\n") + 4;
        reply.Header = pending_.substr(0, end);
        pending_.erase(0, end);
        reply.Status = std::atoi(reply.Header.c_str() + 9);
        const std::size_t length = static_cast<std::size_t>(
            std::atol(GetHeaderValue(reply.Header, "Content-Length: ").c_str()));
        while (pending_.size() < length)
            if (!More(waitMs)) return reply;
        reply.Body = pending_.substr(0, length);
        pending_.erase(0, length);
        return reply;
    }
    // Whether the server has closed the connection (a read gives its end)
    // within WaitMs.
    bool ClosedByServer(int waitMs) {
        for (;;) {
            if (!socket_.Connected) return true;
            char buf[4096];
            bool timedOut = false;
            const std::int32_t n = socket_.ReceiveBufWait(buf, sizeof buf, waitMs, timedOut);
            if (timedOut) return false;
            if (n <= 0) return true;
        }
    }
    TCustomWinSocket& Socket() { return socket_; }

  private:
    bool More(int waitMs) {
        char buf[8192];
        bool timedOut = false;
        const std::int32_t n = socket_.ReceiveBufWait(buf, sizeof buf, waitMs, timedOut);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    TClientWinSocket socket_;
    std::string pending_;
    bool opened_ = false;
};

const std::string kCreate =
    "<methodCall><methodName>0.Create</methodName><params><param><value>"
    "CorvaneServer.TokenObject</value></param></params></methodCall>";

std::string Post(const std::string& target, const std::string& extra, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
           "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The Digest answer of admin@example.test to Nonce for a request of Uri.
std::string DigestLine(const std::string& nonce, const std::string& nc, const std::string& uri,
                       const std::string& extraParams = "") {
    const std::string user = "admin@example.test", realm = "Corvane administration",
                      cnonce = "0a4f113b";
    const std::string response = CalcDigestResponse("pa:ss word", user, realm, nonce, cnonce, nc,
                                                    "auth", uri, "MD5", "POST");
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" +
           nonce + "\", uri=\"" + uri + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce +
           "\", response=\"" + response + "\", algorithm=MD5" + extraParams + "\r\n";
}

// The nonce of a 401 answer's Digest challenge.
std::string ChallengeNonce(const RawClient::Reply& reply) {
    return GetHeaderParam("nonce", GetHeaderValue(reply.Header, "WWW-Authenticate: "), ',', true);
}

// A Digest answer is good for one request: a captured header replayed on
// another connection, a nonce count that does not grow and a uri other
// than the request's are refused.
TEST_F(RpcEndpointTest, DigestAnswersCannotBeReplayed) {
    Start(false);
    RawClient client(endpoint_->Port());
    ASSERT_TRUE(client.Opened());
    ASSERT_TRUE(client.Send(Post("/rpc/", "", kCreate)));
    const auto challenge = client.Read();
    ASSERT_EQ(challenge.Status, 401);
    const std::string nonce = ChallengeNonce(challenge);
    ASSERT_FALSE(nonce.empty());

    struct Case {
        const char* what;
        std::string authorization;
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"first use", DigestLine(nonce, "00000001", "/rpc/"), "/rpc/", 200},
        {"replayed on a new connection", DigestLine(nonce, "00000001", "/rpc/"), "/rpc/", 401},
        {"count jumps ahead", DigestLine(nonce, "00000003", "/rpc/"), "/rpc/", 200},
        {"count goes back", DigestLine(nonce, "00000002", "/rpc/"), "/rpc/", 401},
        {"count repeated", DigestLine(nonce, "00000003", "/rpc/"), "/rpc/", 401},
        {"uri of another request", DigestLine(nonce, "00000004", "/other/"), "/rpc/", 401},
        {"uri of the request", DigestLine(nonce, "00000005", "/rpc/"), "/rpc/", 200},
        {"a second uri for the digest",
         DigestLine(nonce, "00000006", "/rpc/", ", digest-uri=\"/x/\""), "/rpc/", 401},
        {"a nonce of nobody's", DigestLine(std::string(64, 'a'), "00000001", "/rpc/"), "/rpc/",
         401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each on a connection of its own, with a body of its own.
        RawClient other(endpoint_->Port());
        ASSERT_TRUE(other.Send(Post(
            c.target, c.authorization,
            std::string(c.what).find("replay") != std::string::npos ? kCreate + " " : kCreate)));
        EXPECT_EQ(other.Read().Status, c.status);
    }
}

// Requests without credentials leave nothing behind that could push out the
// nonces of clients that are logging in; of the nonces in use the oldest
// are forgotten first.
TEST_F(RpcEndpointTest, NoncesSurviveFloodsAndTheOldestGoFirst) {
    Start(false, [](TRpcEndpointOptions& o) {
        o.MaxRefusalsPerConnection = 1000000;
        o.MaxNonces = 8;
    });
    RawClient client(endpoint_->Port());
    ASSERT_TRUE(client.Opened());
    const auto nonce = [&] {
        EXPECT_TRUE(client.Send(Post("/rpc/", "", "")));
        return ChallengeNonce(client.Read());
    };
    std::vector<std::string> fresh;
    for (int i = 0; i < 8; ++i) fresh.push_back(nonce());
    // Five thousand unauthenticated requests, in batches.
    const std::string one = Post("/rpc/", "", "");
    for (int batch = 0; batch < 10; ++batch) {
        std::string many;
        for (int i = 0; i < 500; ++i) many += one;
        ASSERT_TRUE(client.Send(many));
        for (int i = 0; i < 500; ++i) ASSERT_EQ(client.Read().Status, 401);
    }
    for (const std::string& n : fresh) {
        ASSERT_TRUE(client.Send(Post("/rpc/", DigestLine(n, "00000001", "/rpc/"), kCreate)));
        EXPECT_EQ(client.Read().Status, 200) << n;
    }
    // A ninth nonce in use pushes out the first one issued; the others stay.
    const std::string ninth = nonce();
    ASSERT_TRUE(client.Send(Post("/rpc/", DigestLine(ninth, "00000001", "/rpc/"), kCreate)));
    EXPECT_EQ(client.Read().Status, 200);
    ASSERT_TRUE(client.Send(Post("/rpc/", DigestLine(fresh[0], "00000002", "/rpc/"), kCreate)));
    const auto stale = client.Read();
    EXPECT_EQ(stale.Status, 401);
    EXPECT_NE(stale.Header.find("stale=true"), std::string::npos) << stale.Header;
    for (std::size_t i = 1; i < fresh.size(); ++i) {
        ASSERT_TRUE(client.Send(Post("/rpc/", DigestLine(fresh[i], "00000002", "/rpc/"), kCreate)));
        EXPECT_EQ(client.Read().Status, 200) << i;
    }
}

// Without credentials nothing is read beyond the header: a client that
// announces a large body gets its 401 at once and the connection ends.
TEST_F(RpcEndpointTest, CredentialsComeBeforeTheBody) {
    Start(false);
    RawClient client(endpoint_->Port());
    ASSERT_TRUE(client.Send(
        "POST /rpc/ HTTP/1.1\r\nHost: x\r\nContent-Length: 16000000\r\n\r\n<methodCall>"));
    const auto reply = client.Read(10000);
    EXPECT_EQ(reply.Status, 401);
    EXPECT_NE(reply.Header.find("Connection: close"), std::string::npos) << reply.Header;
    EXPECT_TRUE(client.ClosedByServer(10000));

    // An administrator may send a large body, up to the limit.
    RawClient admin(endpoint_->Port());
    const std::string basic =
        "Authorization: Basic " + Base64Encode("admin@example.test:pa:ss word") + "\r\n";
    ASSERT_TRUE(admin.Send(Post("/rpc/", basic, kCreate + std::string(200000, ' '))));
    EXPECT_EQ(admin.Read().Status, 200);
    ASSERT_TRUE(admin.Send("POST /rpc/ HTTP/1.1\r\nHost: x\r\n" + basic +
                           "Content-Length: 99999999999\r\n\r\n"));
    EXPECT_EQ(admin.Read().Status, 413);
}

// A header block has one deadline as a whole: a client that sends a byte
// now and then is cut off even though every single read gets data in time.
TEST_F(RpcEndpointTest, AHeaderTrickledByteByByteIsCutOff) {
    Start(false, [](TRpcEndpointOptions& o) {
        o.HeaderWaitMs = 600;
        o.ReadWaitMs = 400;
    });
    RawClient client(endpoint_->Port());
    ASSERT_TRUE(client.Send("POST /rpc/ HTTP/1.1\r\n"));
    bool closed = false;
    for (int i = 0; i < 60 && !closed; ++i) {
        client.Send("X");
        closed = client.ClosedByServer(100);
    }
    EXPECT_TRUE(closed);
}

// The connections served at one time are capped: a client beyond the cap
// waits until one of them ends.
TEST_F(RpcEndpointTest, ConnectionsAreCapped) {
    Start(false, [](TRpcEndpointOptions& o) { o.MaxConnections = 3; });
    const std::string basic =
        "Authorization: Basic " + Base64Encode("admin@example.test:pa:ss word") + "\r\n";
    // Three administrators keep their connections.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(endpoint_->Port()));
        ASSERT_TRUE(held.back()->Opened());
        ASSERT_TRUE(held.back()->Send(Post("/rpc/", basic, kCreate)));
        ASSERT_EQ(held.back()->Read().Status, 200);
    }
    ASSERT_EQ(endpoint_->Connections(), 3);
    RawClient waiting(endpoint_->Port());
    ASSERT_TRUE(waiting.Opened()) << "the listen queue takes it";
    ASSERT_TRUE(waiting.Send(Post("/rpc/", "", "")));
    EXPECT_EQ(waiting.Read(1000).Status, 0) << "not served beyond the cap";
    EXPECT_EQ(endpoint_->Connections(), 3);
    held.front().reset();
    EXPECT_EQ(waiting.Read(10000).Status, 401) << "served once a place is free";
}

// A connection thread goes back to the cache and serves the next client:
// an administrator's log-in on it gives the next one, who sent no
// credentials, neither the long wait nor a shorter refusal count.
TEST_F(RpcEndpointTest, AReusedConnectionThreadStartsUnauthenticated) {
    Start(false, [](TRpcEndpointOptions& o) {
        o.MaxConnections = 4;
        o.MaxUnauthenticatedPerAddress = 1;
        o.QuickAuthenticationMs = 250;
        o.ReadWaitMs = 60000;
        o.IdleWaitMs = 60000;
    });
    const std::string basic =
        "Authorization: Basic " + Base64Encode("admin@example.test:pa:ss word") + "\r\n";
    // The one patient place of the address is taken.
    RawClient patient(endpoint_->Port());
    ASSERT_TRUE(patient.Send(Post("/rpc/", "", "")));
    ASSERT_EQ(patient.Read().Status, 401);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            RawClient admin(endpoint_->Port());
            ASSERT_TRUE(admin.Send(Post("/rpc/", basic, kCreate)));
            ASSERT_EQ(admin.Read().Status, 200);
        }
        // Whichever thread serves it, a client without credentials is
        // refused and then cut off after the quick deadline.
        RawClient anonymous(endpoint_->Port());
        ASSERT_TRUE(anonymous.Send(Post("/rpc/", "", "")));
        ASSERT_EQ(anonymous.Read().Status, 401);
        EXPECT_TRUE(anonymous.ClosedByServer(20000));
    }
}

// Clients that trickle their request headers from many loopback
// addresses, each connection opened again as soon as the endpoint closes
// it, for as long as the object lives.
class SlowClients {
  public:
    SlowClients(std::uint16_t port, int addresses, int perAddress) : port_(port) {
        for (int a = 1; a <= addresses; ++a)
            for (int i = 0; i < perAddress; ++i) slots_.push_back({"127.0.0." + std::to_string(a)});
        thread_ = std::thread([this] { Run(); });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (Slot& slot : slots_)
            if (slot.fd >= 0) ::close(slot.fd);
    }
    // The connections opened so far.
    int Opened() const { return opened_; }

  private:
    struct Slot {
        std::string address;
        int fd = -1;
        bool started = false;
    };
    // A connection from the slot's address, not waiting for it to be
    // accepted.
    void Connect(Slot& slot) {
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        slot.started = false;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, slot.address.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::bind(slot.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (::connect(slot.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            ::close(slot.fd);
            slot.fd = -1;
            return;
        }
        ++opened_;
    }
    void Run() {
        while (!stop_) {
            for (Slot& slot : slots_) {
                if (slot.fd < 0) Connect(slot);
                if (slot.fd < 0) continue;
                char buf[512];
                const ssize_t n = ::recv(slot.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 ||
                    (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
                    // Closed by the endpoint: at once again.
                    ::close(slot.fd);
                    slot.fd = -1;
                    continue;
                }
                // One byte of a header that never ends.
                const char* text = slot.started ? "X" : "POST /rpc/ HTTP/1.1\r\nX";
                if (::send(slot.fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
                    slot.started = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    std::uint16_t port_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

// Slow clients that never finish a header, from one address and from many,
// reconnecting whenever they are cut off, more of them than the endpoint
// serves at once: an administrator who sends a whole request is still
// answered, long before the header deadline would free a place.
TEST_F(RpcEndpointTest, TrickledHeadersLeaveRoomForAnAdministrator) {
    Start(false, [](TRpcEndpointOptions& o) {
        o.MaxConnections = 16;
        o.HeaderWaitMs = 120000;
        o.ReadWaitMs = 120000;
        // The slow ones beyond the patient places go after this; so does
        // an administrator who has not sent a whole request by then.
        o.QuickAuthenticationMs = 600;
    });
    const std::string basic =
        "Authorization: Basic " + Base64Encode("admin@example.test:pa:ss word") + "\r\n";
    struct Case {
        const char* what;
        int addresses;
        int perAddress;
    };
    const Case cases[] = {
        {"one address", 1, 24},
        {"many addresses", 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int32_t before = endpoint_->Connections();
        SlowClients slow(endpoint_->Port(), c.addresses, c.perAddress);
        // Every place is taken, and clients are waiting for more.
        ASSERT_TRUE(testing::Eventually(
            [&] { return endpoint_->Connections() - before >= 16 && slow.Opened() >= 24; }, 30000));
        for (int call = 0; call < 3; ++call) {
            RawClient admin(endpoint_->Port());
            ASSERT_TRUE(admin.Opened());
            ASSERT_TRUE(admin.Send(Post("/rpc/", basic, kCreate)));
            // Well within the header deadline the slow ones were given.
            const auto reply = admin.Read(30000);
            ASSERT_EQ(reply.Status, 200) << call;
            EXPECT_NE(Value(reply.Body), "0") << call;
        }
    }
}

// An installation whose accounts the endpoint checks through the account
// store: administrators, a plain user, and administrators the store must
// refuse.
class RpcEndpointStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0);
        inst_.AddDomains({"example.test"});
        const auto account = [](const char* name, const char* password, bool admin) {
            TUserSetting s{};
            s.Kind = aaUser;
            s.Aliases = name;
            s.Variant.User.MailboxPath = std::string("example.test/") + name + "/";
            s.Variant.User.Password = password;
            s.Variant.User.Admin = admin;
            return s;
        };
        TUserSetting disabled = account("disabled", "right one", true);
        disabled.Variant.User.State = usDisabledReceive;  // u_accountdisabled 2
        TUserSetting expired = account("expired", "right one", true);
        expired.Variant.User.ExpiryOn = true;
        expired.Variant.User.ExpiryDate = 40000;  // 2009
        ASSERT_TRUE(WriteAccountFile(
            "example.test",
            {account("admin", "right one", true), account("plain", "right one", false), disabled,
             expired, account("lock", "right one", true)}));
        TMailServer& s = MailServer();
        s.C_Accounts_Policies_Login_Enable = true;
        s.C_Accounts_Policies_Login_Attempts = 3;
        s.C_Accounts_Policies_Login_BlockPeriod = 60;
        s.C_Accounts_Policies_Login_Block = true;
        LoginClock().Sleep.Set([this](std::uint32_t ms) {
            std::lock_guard<std::mutex> g(sleepsLock_);
            sleeps_.push_back(ms);
        });
        endpoint_ = std::make_unique<TRpcEndpoint>(TRpcEndpointOptions{});
        ASSERT_TRUE(endpoint_->Open());
    }
    void TearDown() override {
        endpoint_.reset();
        LoginClock().Sleep.Reset();
        TMailServer& s = MailServer();
        s.C_Accounts_Policies_Login_Enable = false;
        s.C_Accounts_Policies_Login_Attempts = 0;
        s.C_Accounts_Policies_Login_Block = false;
    }
    // Whether a server object binds to its twin with these credentials.
    bool Binds(const std::string& login, const std::string& password) {
        auto object = TAutoObject::Create<TRemoteTwin>();
        auto token = TAutoObject::Create<TTokenObject>();
        token->URL = "http://" + URLEncodeComponent(login) + ":" + URLEncodeComponent(password) +
                     "@127.0.0.1:" + std::to_string(endpoint_->Port());
        object->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
        return object->IsRemote();
    }
    std::vector<std::uint32_t> Sleeps() {
        std::lock_guard<std::mutex> g(sleepsLock_);
        return sleeps_;
    }

    testing::APITestInstallation inst_;
    std::unique_ptr<TRpcEndpoint> endpoint_;
    std::mutex sleepsLock_;
    std::vector<std::uint32_t> sleeps_;
};

TEST_F(RpcEndpointStoreTest, TheStoreDecidesWhoLogsIn) {
    struct Case {
        const char* login;
        const char* password;
        bool binds;
    };
    const Case cases[] = {
        {"admin@example.test", "right one", true},    {"admin@example.test", "wrong", false},
        {"plain@example.test", "right one", false},   {"disabled@example.test", "right one", false},
        {"expired@example.test", "right one", false}, {"nobody@example.test", "right one", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.password);
        EXPECT_EQ(Binds(c.login, c.password), c.binds);
    }
    // A wrong password waits as the log-in policy says, and counts.
    const auto sleeps = Sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), kFailedLoginDelayMs), sleeps.end());
    TUserSetting admin{};
    admin.Variant.User.MailboxPath = "example.test/admin/";
    EXPECT_TRUE(FileExists(LoginPolicyFileName(admin)));
}

TEST_F(RpcEndpointStoreTest, FailedLogInsLockTheAdministratorOut) {
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Binds("lock@example.test", "guess " + std::to_string(i)));
    EXPECT_FALSE(Binds("lock@example.test", "right one")) << "blocked after three failures";
    EXPECT_TRUE(Binds("admin@example.test", "right one")) << "the others are not";
}

TEST_F(RpcEndpointStoreTest, DigestLogInGoesThroughTheStore) {
    TempDir dir;
    const std::string script = R"(
import sys, urllib.request
url = sys.argv[1]
mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
mgr.add_password(None, url, sys.argv[2], 'right one')
opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(mgr))
body = b'<methodCall><methodName>0.Create</methodName><params><param><value>corvaneserver.tokenobject</value></param></params></methodCall>'
try:
    print(opener.open(urllib.request.Request(url, data=body), timeout=20).status)
except urllib.error.HTTPError as e:
    print(e.code)
)";
    const std::string url = "http://127.0.0.1:" + std::to_string(endpoint_->Port()) + "/rpc/";
    EXPECT_EQ(testing::ToolOutput(testing::PythonCommand(dir, script, {url, "admin@example.test"})),
              "200\n");
    EXPECT_EQ(
        testing::ToolOutput(testing::PythonCommand(dir, script, {url, "disabled@example.test"})),
        "401\n");
}

// What a connection's calls hand out (a domain object from NewDomain)
// belongs to that connection: it answers calls on its number there, a
// connection holds only so many, and all of them go when it ends.
TEST_F(RpcEndpointStoreTest, HandedOutObjectsGoWithTheirConnection) {
    endpoint_.reset();
    TRpcEndpointOptions options;
    options.MaxObjectsPerConnection = 6;
    endpoint_ = std::make_unique<TRpcEndpoint>(options);
    ASSERT_TRUE(endpoint_->Open());
    auto token = TAutoObject::Create<TTokenObject>();
    token->URL =
        "http://admin%40example.test:right%20one@127.0.0.1:" + std::to_string(endpoint_->Port());
    TVariant result;
    const TVariant progID[] = {TVariant("CorvaneServer.APIObject")};
    CallRemote(*token, 0, "Create", result, progID);
    const auto server = static_cast<std::uint32_t>(std::stoul(VarToStr(result)));
    std::vector<std::uint32_t> domains;
    for (int i = 0; i < 8; ++i) {
        const TVariant name[] = {TVariant("new" + std::to_string(i) + ".test")};
        CallRemote(*token, server, "NewDomain", result, name);
        const std::string text = VarToStr(result);
        if (text.empty() || text == "0") break;
        domains.push_back(static_cast<std::uint32_t>(std::stoul(text)));
    }
    EXPECT_EQ(domains.size(), 5u) << "the server twin and five domains";
    ASSERT_FALSE(domains.empty());
    for (std::uint32_t d : domains) EXPECT_NE(FindHeldObject(d), nullptr);
    CallRemote(*token, domains[0], "Name", result, {});
    EXPECT_EQ(VarToStr(result), "new0.test");
    CloseDownloadURLInfo(token->Connection);
    EXPECT_TRUE(testing::Eventually([&] {
        for (std::uint32_t d : domains)
            if (FindHeldObject(d)) return false;
        return true;
    }));
}

}  // namespace
}  // namespace corvane
