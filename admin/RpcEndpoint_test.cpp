#include "admin/RpcEndpoint.h"

#include <gtest/gtest.h>

#include "admin/TokenObject.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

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
    void Start(bool tls) {
        TRpcEndpointOptions options;
        options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
            if (login == "admin@example.test") return std::string("pa:ss word");
            return std::nullopt;
        };
        if (tls) options.CertificateFile = pki_.Issue("server", "localhost", "IP:127.0.0.1");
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
    const std::string out = testing::ToolOutput(
        testing::PythonCommand(dir, basic, {URL(), URL("admin%40example.test:bad@")}) + " 2>&1");
    TStringArray lines;
    SplitStringEx(out, '\n', lines, true);
    ASSERT_GE(lines.size(), 5u) << out;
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

}  // namespace
}  // namespace corvane
