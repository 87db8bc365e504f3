#include "admin/GroupwareObject.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/testing/SocketTestSupport.h"
#include "platform/codec/Base64.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::TempDir;

// The result of a late-bound call, as text ("True"/"False" for a Boolean).
std::string Call(TAutoObject& object, std::string_view method, std::vector<TVariant> args = {}) {
    TVariant result;
    object.Dispatch(method, args, result);
    return VarToStr(result);
}

// The pipe of one service process, served in this process: text calls of
// Code are answered "<Tag>:" + the decoded arguments joined by '|'.
class ServedPipe {
  public:
    ServedPipe(const TempDir& dir, TServiceType service, std::int32_t code, std::string tag)
        : code_(code) {
        PipeFolderHook().Set([folder = dir.Folder()] { return folder; });
        ResetPipePath();
        PipeTextProcedure(code)->Set([tag](std::string_view request, std::string& reply) {
            reply = tag + ":";
            std::size_t pos = 0;
            for (;;) {
                const std::size_t semi = request.find(';', pos);
                reply += Base64Decode(request.substr(pos, semi - pos));
                if (semi == std::string_view::npos) break;
                reply += "|";
                pos = semi + 1;
            }
        });
        started_ = StartPipeServer(GetServiceName(service, false, false)) &&
                   testing::Eventually([] { return PipeServerListening(); });
    }
    ~ServedPipe() {
        StopPipeServer();
        PipeTextProcedure(code_)->Reset();
        PipeFolderHook().Reset();
        ResetPipePath();
    }
    bool Started() const { return started_; }

  private:
    std::int32_t code_;
    bool started_ = false;
};

TEST(TChallengeResponse, FunctionCallThroughTheSMTPPipe) {
    std::unique_ptr<TAutoObject> object = CreateObjectByProgID("CorvaneServer.ChallengeResponse");
    ASSERT_NE(object, nullptr);
    // No SMTP service: empty text.
    ResetPipePath();
    EXPECT_EQ(Call(*object, "functioncall", {"GLList", "a", "b", "c"}), "");
    const TempDir dir;
    const ServedPipe pipe(dir, stSMTP, kPipeSMTPCall, "smtp");
    ASSERT_TRUE(pipe.Started());
    EXPECT_EQ(Call(*object, "FunctionCall", {"GLList", "a", u"b", "c"}), "smtp:GLList|a|b|c||||");
    EXPECT_EQ(Call(*object, "other"), "0");
}

TEST(TGroupWare, PipeUnlessConnectedOverBEEP) {
    const TempDir dir;
    const ServedPipe pipe(dir, stCalendar, kPipeCalendarCall, "pipe");
    ASSERT_TRUE(pipe.Started());
    std::unique_ptr<TAutoObject> object = CreateObjectByProgID("CorvaneServer.Groupware");
    ASSERT_NE(object, nullptr);
    TAutoObject& gw = *object;
    const std::vector<TVariant> call = {"LoginUser", "u@x.test", "pw", "", "4"};
    const std::string viaPipe("pipe:LoginUser|u@x.test|pw||4|||");
    EXPECT_EQ(Call(gw, "functioncall", call), viaPipe);

    // A refused connection leaves the calls on the pipe.
    const int refused = testing::UnusedPort();
    EXPECT_EQ(Call(gw, "connect", {"127.0.0.1:" + std::to_string(refused), false}), "False");
    EXPECT_EQ(Call(gw, "functioncall", call), viaPipe);

    // Over BEEP: the echoing peer answers with the payload it got.
    testing::PeerProcess peer(
        {testing::kPython, testing::FixturePath("net/beep", "beep_peer.py"), "plain"});
    const int port = testing::ReadPort(peer);
    ASSERT_GT(port, 0);
    EXPECT_EQ(Call(gw, "connect", {"127.0.0.1:" + std::to_string(port), false}), "True");
    const std::string payload = Base64Encode("LoginUser") + ";" + Base64Encode("u@x.test") + ";" +
                                Base64Encode("pw") + ";;" + Base64Encode("4");
    EXPECT_EQ(Call(gw, "functioncall", call), payload);
    EXPECT_EQ(Call(gw, "disconnect"), "True");
    EXPECT_EQ(Call(gw, "functioncall", call), viaPipe);

    std::string line;
    bool sawType = false;
    while (peer.ReadLine(line, 5000) && line != "CLOSED") {
        sawType =
            sawType || line.find("Content-Type: application/corvane-calendar") != std::string::npos;
    }
    EXPECT_TRUE(sawType);
}

}  // namespace
}  // namespace corvane
