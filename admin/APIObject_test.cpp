#include "admin/APIObject.h"

#include <gtest/gtest.h>

#include "admin/RpcEndpoint.h"
#include "admin/ServerDispatch.h"
#include "admin/TokenObject.h"
#include "config/SystemVariables.h"
#include "config/testing/APITestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::APITestInstallation;
using testing::TempDir;

class APIObjectTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0); }
    std::unique_ptr<TAutoObject> NewObject() {
        auto object = CreateObjectByProgID("CORVANESERVER.APIOBJECT");
        EXPECT_NE(dynamic_cast<TAPIObject*>(object.get()), nullptr);
        return object;
    }
    static TVariant Call(std::unique_ptr<TAutoObject>& object, std::string_view method,
                         std::initializer_list<TVariant> args = {}) {
        TVariant result;
        CallMethodByName(object, method, std::span<const TVariant>(args.begin(), args.size()),
                         result);
        return result;
    }

    APITestInstallation inst_;
};

TEST_F(APIObjectTest, SystemPropertiesLocally) {
    auto object = NewObject();
    auto* api = static_cast<TAPIObject*>(object.get());
    EXPECT_EQ(api->GetProperty(TVariant("C_Mail_SMTP_General_HostName")),
              TVariant("mail.example.test"));
    EXPECT_TRUE(api->SetProperty(TVariant("c_mail_smtp_general_hostname"), TVariant(u"mx.test")));
    EXPECT_EQ(api->GetProperty(TVariant(std::int32_t{4099})),
              api->GetProperty(TVariant("C_TimeZone")))
        << "by number";
    EXPECT_EQ(api->LastErr(), 0);
    EXPECT_THROW(api->GetProperty(TVariant("C_NoSuchVariable")), EAPIPropertyNotFound);

    // A read-only variable is refused with its code.
    EXPECT_FALSE(api->SetProperty(TVariant("C_Version"), TVariant("9")));
    EXPECT_LT(api->LastErr(), 0);

    EXPECT_EQ(api->GetProperties("C_MAIL_SMTP_GENERAL_HOSTNAME"),
              "c_mail_smtp_general_hostname: mx.test\r\n");
    EXPECT_EQ(api->GetProperties("d_*"), "");
    EXPECT_EQ(api->GetProperties("u_*"), "");
    const std::string all = api->GetProperties("c_*");
    std::size_t listed = 0;
    for (const TAPIVariable& v : APIVariables())
        if (v.Name.rfind("c_", 0) == 0 && all.find(v.Name + ": ") != std::string::npos) ++listed;
    EXPECT_GT(listed, 300u);
    EXPECT_EQ(all.rfind("c_", 0), 0u);
    // Secrets are not listed by a wildcard; their own name reads them.
    api->SetProperty(TVariant("C_GW_SuperPass"), TVariant("hunter2"));
    EXPECT_EQ(all.find("hunter2"), std::string::npos);
    EXPECT_NE(api->GetProperties("c_gw_super*").find("c_gw_superpass: *\r\n"), std::string::npos);
    EXPECT_EQ(api->GetProperties("c_gw_superpass"), "c_gw_superpass: hunter2\r\n");

    EXPECT_TRUE(api->Save());
    EXPECT_NE(api->FindConstants("C_Mail_SMTP_General_HostName").find("$0B"), std::string::npos);
}

TEST_F(APIObjectTest, DispatchByName) {
    auto object = NewObject();
    EXPECT_EQ(Call(object, "GetProperty", {TVariant("C_Mail_SMTP_General_HostName")}),
              TVariant("mail.example.test"));
    EXPECT_EQ(
        Call(object, "SETPROPERTY", {TVariant("C_Mail_SMTP_General_HostName"), TVariant("a.test")}),
        TVariant(true));
    EXPECT_EQ(Call(object, "lasterr"), TVariant(std::int32_t{0}));
    // An unknown variable, an unknown method and missing arguments: 0.
    EXPECT_EQ(Call(object, "getproperty", {TVariant("C_Unknown")}), TVariant(std::int32_t{0}));
    EXPECT_EQ(Call(object, "getproperty"), TVariant(std::int32_t{0}));
    EXPECT_EQ(Call(object, "nosuchmethod"), TVariant(std::int32_t{0}));
    EXPECT_EQ(Call(object, "setproperty", {TVariant("C_Mail_SMTP_General_HostName")}),
              TVariant(true));
    EXPECT_EQ(Call(object, "getproperty", {TVariant("C_Mail_SMTP_General_HostName")}),
              TVariant(""));
    // A trigger answers whether its message was delivered: no service runs
    // here.
    EXPECT_EQ(Call(object, "ETRNNow", {TVariant(std::int32_t{3})}), TVariant(false));
    EXPECT_EQ(Call(object, "done"), TVariant(true));
    // The operations not built yet answer failure through their rows.
    EXPECT_EQ(Call(object, "quarantineauthorize", {TVariant("x")}), TVariant(false));
    EXPECT_EQ(Call(object, "getdomainlist"), TVariant(""));
    EXPECT_EQ(Call(object, "free"), TVariant(true));
}

// One table of object calls run on a local object and on a remote one;
// both must give the same results.
struct TableCall {
    const char* method;
    std::vector<TVariant> args;
};
std::vector<std::string> RunTable(std::unique_ptr<TAutoObject>& object) {
    const TableCall table[] = {
        {"GetProperty", {TVariant("C_Mail_SMTP_General_HostName")}},
        {"SetProperty", {TVariant("C_Mail_SMTP_General_HostName"), TVariant("table.test")}},
        {"GetProperty", {TVariant("c_mail_smtp_general_hostname")}},
        {"SetProperty", {TVariant("C_System_Services_SMTP_Port"), TVariant("2525")}},
        {"GetProperty", {TVariant("C_System_Services_SMTP_Port")}},
        {"GetProperties", {TVariant("C_Mail_SMTP_General_HostName")}},
        {"GetProperty", {TVariant("C_TimeZone")}},
        {"Save", {}},
        {"LastErr", {}},
        {"GetProperty", {TVariant("C_NoSuchVariable")}},
    };
    std::vector<std::string> results;
    for (const TableCall& c : table) {
        TVariant result;
        CallMethodByName(object, c.method, c.args, result);
        results.push_back(std::string(c.method) + "=" + VariantToText(result));
    }
    return results;
}

class APIObjectRemoteTest : public APIObjectTest {
  protected:
    void StartEndpoint(bool tls) {
        TRpcEndpointOptions options;
        options.AdministratorPassword = [](std::string_view login) -> std::optional<std::string> {
            if (login == "admin@example.test") return std::string("secret");
            return std::nullopt;
        };
        if (tls) options.CertificateFile = pki_.Issue("server", "localhost", "IP:127.0.0.1");
        endpoint_ = std::make_unique<TRpcEndpoint>(options);
        ASSERT_TRUE(endpoint_->Open());
        url_ = std::string(tls ? "https" : "http") +
               "://admin%40example.test:secret@127.0.0.1:" + std::to_string(endpoint_->Port());
    }
    void ResetSettings() {
        auto local = NewObject();
        auto* api = static_cast<TAPIObject*>(local.get());
        api->SetProperty(TVariant("C_Mail_SMTP_General_HostName"), TVariant("mail.example.test"));
        api->SetProperty(TVariant("C_System_Services_SMTP_Port"), TVariant(std::int32_t{25}));
        api->Save();
    }

    testing::TestPKI pki_;
    std::unique_ptr<TRpcEndpoint> endpoint_;
    std::string url_;
};

TEST_F(APIObjectRemoteTest, SameTableLocallyAndRemotely) {
    ResetSettings();
    auto local = NewObject();
    const std::vector<std::string> expected = RunTable(local);
    EXPECT_EQ(expected[2], "GetProperty=table.test");
    EXPECT_EQ(expected[4], "GetProperty=2525");
    for (bool tls : {false, true}) {
        ResetSettings();
        StartEndpoint(tls);
        auto object = NewObject();
        auto token = TAutoObject::Create<TTokenObject>();
        token->URL = url_;
        token->Options.Trust.CAFile = pki_.CAFile();
        static_cast<TAPIObject*>(object.get())
            ->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
        ASSERT_TRUE(static_cast<TAPIObject*>(object.get())->IsRemote()) << url_;
        EXPECT_EQ(RunTable(object), expected) << url_;
        object.reset();
        EXPECT_EQ(endpoint_->Connections(), 1);
        endpoint_.reset();
    }
}

TEST_F(APIObjectRemoteTest, PythonClientCreatesGetsAndSaves) {
    ResetSettings();
    StartEndpoint(false);
    TempDir dir;
    const std::string script = R"(
import sys, xmlrpc.client
p = xmlrpc.client.ServerProxy(sys.argv[1] + '/rpc/')
h = getattr(p, '0.Create')('CorvaneServer.APIObject')
print(getattr(p, h + '.GetProperty')('C_Mail_SMTP_General_HostName'))
print(getattr(p, h + '.SetProperty')('C_Mail_SMTP_General_HostName', 'py.test'))
print(getattr(p, h + '.Save')())
print(getattr(p, h + '.GetProperty')('c_mail_smtp_general_hostname'))
print(getattr(p, h + '.Free')())
)";
    const testing::ToolResult out = testing::RunClient(testing::PythonCommand(dir, script, {url_}));
    EXPECT_EQ(out.output, "mail.example.test\nTrue\nTrue\npy.test\nTrue\n") << out;
    auto local = NewObject();
    EXPECT_EQ(static_cast<TAPIObject*>(local.get())
                  ->GetProperty(TVariant("C_Mail_SMTP_General_HostName")),
              TVariant("py.test"));
}

// A foreign server that answers SetProperty as told in its argument and
// logs the calls it gets; "0.Log" answers the log.
constexpr const char* kRecordingServer = R"(
import sys
from xmlrpc.server import SimpleXMLRPCServer, SimpleXMLRPCRequestHandler
from xml.sax.saxutils import escape
import xmlrpc.client
class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ('/rpc/',)
    protocol_version = 'HTTP/1.1'
log = []
accept = [sys.argv[1]]
class Untyped(SimpleXMLRPCServer):
    def _marshaled_dispatch(self, data, dispatch_method=None, path=None):
        params, method = xmlrpc.client.loads(data)
        if method == '0.Log':
            value = ';'.join(log)
        else:
            log.append(method + ('(' + params[0] + ')' if params else ''))
            if method == '0.Create': value = '5'
            elif method == '5.SetProperty': value = accept[0]
            elif method == '5.Save': value = 'True'
            else: value = ''
        return ('<methodResponse><params><param><value>%s</value></param></params>'
                '</methodResponse>' % escape(value)).encode('utf-8')
srv = Untyped(('127.0.0.1', 0), requestHandler=Handler, logRequests=False)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)";

TEST_F(APIObjectRemoteTest, RemoteSaveSendsTheMirrorThenSaveUnlessRefused) {
    for (const char* accept : {"True", "False"}) {
        TempDir dir;
        const std::string script = testing::WriteTestFile(dir, "rec.py", kRecordingServer);
        testing::PeerProcess server({testing::kPython, script, accept});
        std::string port;
        ASSERT_TRUE(server.ReadLine(port, 15000));
        auto object = NewObject();
        auto* api = static_cast<TAPIObject*>(object.get());
        auto token = TAutoObject::Create<TTokenObject>();
        token->URL = "127.0.0.1:" + Trim(port);
        api->SetToken(std::unique_ptr<TRemoteToken>(std::move(token)));
        ASSERT_TRUE(api->IsRemote());
        EXPECT_EQ(api->Save(), std::string(accept) == "True");
        TVariant log;
        CallRemote(*static_cast<TTokenObject*>(api->Token), 0, "Log", log, {});
        const std::string expected =
            std::string(
                "0.Create(CorvaneServer.APIObject);5.GetProperty(C_Backup);"
                "5.SetProperty(C_Backup)") +
            (std::string(accept) == "True" ? ";5.Save" : "");
        EXPECT_EQ(VarToStr(log), expected) << accept;
    }
}

}  // namespace
}  // namespace corvane
