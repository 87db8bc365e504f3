#include "admin/TokenObject.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text/StringUnit.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::PeerProcess;
using testing::TempDir;

std::unique_ptr<TTokenObject> NewToken(const std::string& url = {}) {
    auto token = TAutoObject::Create<TTokenObject>();
    token->URL = url;
    return token;
}

TEST(BuildMethodCall, ByteForByte) {
    auto token = NewToken();
    const TVariant one[] = {TVariant("u_name")};
    EXPECT_EQ(BuildMethodCall(*token, 42, "GetProperty", one),
              "<methodCall><methodName>42.GetProperty</methodName><params><param><value>u_name"
              "</value></param></params></methodCall>");
    EXPECT_EQ(BuildMethodCall(*token, 7, "Save", {}),
              "<methodCall><methodName>7.Save</methodName><params/></methodCall>");
    const TVariant mixed[] = {TVariant(""), TVariant("a<b&c>d'e\"f\x01g"),
                              TVariant(std::int32_t{-5}), TVariant(true), TVariant("caf\xe9")};
    EXPECT_EQ(BuildMethodCall(*token, 0, "Create", mixed),
              "<methodCall><methodName>0.Create</methodName><params><param><value/></param>"
              "<param><value>a&lt;b&amp;c&gt;d&apos;e&quot;f&#1;g</value></param>"
              "<param><value>-5</value></param><param><value>True</value></param>"
              "<param><value>caf\xc3\xa9</value></param></params></methodCall>");
}

TEST(RpcRequestURL, SchemeAndPathDefaults) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"mail.example.test", "http://mail.example.test/rpc/"},
        {"127.0.0.1:8000", "http://127.0.0.1:8000/rpc/"},
        {"https://mail.example.test", "https://mail.example.test/rpc/"},
        {"https://u:p@mail.example.test:444", "https://u:p@mail.example.test:444/rpc/"},
        {"http://mail.example.test/api/x", "http://mail.example.test/api/x"},
        {"http://mail.example.test/", "http://mail.example.test/"},
    };
    for (const Case& c : cases) EXPECT_EQ(RpcRequestURL(c.url), c.expected) << c.url;
}

TEST(ParseMethodResponse, OnlyAnUntypedValueCounts) {
    struct Case {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"<methodResponse><params><param><value>17</value></param></params></methodResponse>",
         "17"},
        {"<?xml version=\"1.0\"?>\n<methodResponse>\n<params>\n<param>\n<value>a &amp; "
         "b\xc3\xa9</value>\n</param>\n</params>\n</methodResponse>\n",
         "a & b\xe9"},
        {"<methodResponse><params><param><value><string>17</string></value></param></params>"
         "</methodResponse>",
         ""},
        {"<methodResponse><fault><value><struct/></value></fault></methodResponse>", ""},
        {"<methodResponse><params/></methodResponse>", ""},
        {"<html>error</html>", ""},
        {"", ""},
    };
    auto token = NewToken();
    for (const Case& c : cases)
        EXPECT_EQ(ParseMethodResponse(*token, c.body), c.expected) << c.body;
}

TEST(TokenObject, UrlAndTokenHandleByName) {
    std::unique_ptr<TAutoObject> token = CreateObjectByProgID("corvaneserver.tokenobject");
    ASSERT_NE(dynamic_cast<TTokenObject*>(token.get()), nullptr);
    TVariant result;
    const TVariant set[] = {TVariant("  https://mail.example.test/rpc/ \t")};
    CallMethodByName(token, "URL", set, result);
    EXPECT_EQ(result, TVariant(std::int32_t{0}));
    CallMethodByName(token, "url", {}, result);
    EXPECT_EQ(result, TVariant(u"https://mail.example.test/rpc/"));
    const TVariant blanks[] = {TVariant("   ")};
    CallMethodByName(token, "url", blanks, result);
    EXPECT_EQ(result, TVariant(std::int32_t{0}));
    EXPECT_EQ(static_cast<TTokenObject*>(token.get())->URL, "");
    CallMethodByName(token, "tokenhandle", {}, result);
    EXPECT_EQ(result, TVariant(static_cast<std::int32_t>(token->ObjectHandle())));
}

TEST(PostRpc, PasswordOverPlainHttpToARemoteHostIsRefused) {
    auto token = NewToken("http://admin:secret@192.0.2.1:1/");
    EXPECT_EQ(PostRpc(*token, "<x/>"), "");
    EXPECT_NE(token->LastRefusal.find("https"), std::string::npos);
    EXPECT_EQ(token->Connection.Socket, nullptr) << "nothing was sent";
    TVariant result;
    CallRemote(*token, 0, "Create", result, {});
    EXPECT_EQ(result, TVariant(std::string()));
}

// A server that records every request it gets (raw bytes, into a file) and
// answers each with the number of the TCP connection it came on.
constexpr const char* kCapturingServer = R"(
import socket, sys
out = sys.argv[1]
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(4)
print(srv.getsockname()[1], flush=True)
conn_no = 0
while True:
    c, _ = srv.accept(); conn_no += 1
    buf = b''
    while True:
        while b'\r\n\r\n' not in buf:
            d = c.recv(65536)
            if not d: break
            buf += d
        if b'\r\n\r\n' not in buf: break
        head, rest = buf.split(b'\r\n\r\n', 1)
        n = 0
        for line in head.split(b'\r\n'):
            if line.lower().startswith(b'content-length:'): n = int(line.split(b':')[1])
        while len(rest) < n:
            d = c.recv(65536)
            if not d: break
            rest += d
        body, buf = rest[:n], rest[n:]
        with open(out, 'ab') as f: f.write(head + b'\r\n\r\n' + body + b'\n=====\n')
        answer = b'<methodResponse><params><param><value>%d</value></param></params></methodResponse>' % conn_no
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n' % len(answer) + answer)
    c.close()
)";

TEST(CallRemote, CapturedRequestIsExactAndTheConnectionIsKept) {
    TempDir dir;
    const std::string capture = dir.File("requests.bin");
    const std::string script = testing::WriteTestFile(dir, "capture.py", kCapturingServer);
    PeerProcess server({testing::kPython, script, capture});
    std::string port;
    ASSERT_TRUE(server.ReadLine(port, 15000));
    port = Trim(port);

    auto token = NewToken("127.0.0.1:" + port);
    TVariant result;
    const TVariant args[] = {TVariant("u_name")};
    CallRemote(*token, 42, "GetProperty", result, args);
    EXPECT_EQ(result, TVariant("1"));
    CallRemote(*token, 42, "Save", result, {});
    EXPECT_EQ(result, TVariant("1")) << "the second call came over the same connection";

    const std::string body =
        "<methodCall><methodName>42.GetProperty</methodName><params><param><value>u_name"
        "</value></param></params></methodCall>";
    const std::string first =
        testing::ReadTestFile(capture).substr(0, testing::ReadTestFile(capture).find("\n=====\n"));
    EXPECT_EQ(
        first,
        "POST /rpc/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nContent-Type: text/xml\r\n\r\n" + body);
}

// A foreign XML-RPC server made of python's xmlrpc.server, answering
// untyped values: a twin store with Create, Free, GetProperty and
// SetProperty, and a fault for anything else.
constexpr const char* kForeignServer = R"(
import sys
from xmlrpc.server import SimpleXMLRPCServer, SimpleXMLRPCRequestHandler
class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ('/rpc/',)
    protocol_version = 'HTTP/1.1'
from xml.sax.saxutils import escape
twins, last = {}, [100]
class Untyped(SimpleXMLRPCServer):
    def _marshaled_dispatch(self, data, dispatch_method=None, path=None):
        import xmlrpc.client
        params, method = xmlrpc.client.loads(data)
        handle, name = method.split('.', 1)
        handle = int(handle)
        if handle == 0 and name == 'Create':
            last[0] += 1; twins[last[0]] = {}; value = str(last[0])
        elif handle in twins and name == 'Free':
            del twins[handle]; value = 'True'
        elif handle in twins and name == 'SetProperty':
            twins[handle][params[0].lower()] = params[1]; value = 'True'
        elif handle in twins and name == 'GetProperty':
            value = twins[handle].get(params[0].lower(), '')
        else:
            return xmlrpc.client.dumps(xmlrpc.client.Fault(1, 'no'), methodresponse=True).encode()
        return ('<methodResponse><params><param><value>%s</value></param></params>'
                '</methodResponse>' % escape(value)).encode('utf-8')
srv = Untyped(('127.0.0.1', 0), requestHandler=Handler, logRequests=False)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)";

class TDomainTwin : public TRemoteAutoObject {
  public:
    using TRemoteAutoObject::CallRemote;

  protected:
    std::string_view RemoteProgID() const override { return "CorvaneServer.DomainObject"; }
};

TEST(CallRemote, ForeignPythonServer) {
    TempDir dir;
    const std::string script = testing::WriteTestFile(dir, "foreign.py", kForeignServer);
    PeerProcess server({testing::kPython, script});
    std::string port;
    ASSERT_TRUE(server.ReadLine(port, 15000));

    auto object = TAutoObject::Create<TDomainTwin>();
    object->SetToken(std::unique_ptr<TRemoteToken>(NewToken("127.0.0.1:" + Trim(port))));
    ASSERT_TRUE(object->IsRemote());
    EXPECT_EQ(object->Handle, 101u);
    EXPECT_TRUE(VariantToBool(
        object->CallRemote("SetProperty", {TVariant("D_Description"), TVariant("R&D <lab>")})));
    EXPECT_EQ(object->CallRemote("GetProperty", {TVariant("d_description")}),
              TVariant("R&D <lab>"));
    // A fault reads as the empty text.
    EXPECT_EQ(object->CallRemote("Unknown", {}), TVariant(""));

    std::vector<TRemoteCall> calls = {{101, "GetProperty", {TVariant("d_description")}},
                                      {101, "Unknown", {}},
                                      {101, "GetProperty", {TVariant("d_none")}}};
    auto* token = static_cast<TTokenObject*>(object->Token);
    // The python server takes one call per request: the joined document
    // yields one answer at most, the others stay empty.
    const auto answers = CallRemoteMulti(*token, calls);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2], TVariant(""));
}

}  // namespace
}  // namespace corvane
