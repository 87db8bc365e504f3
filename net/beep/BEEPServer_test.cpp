#include "net/beep/BEEPServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/beep/BEEPCallCalendar.h"
#include "net/socket/ServerSocket.h"
#include "platform/codec/Base64.h"

namespace corvane {
namespace {

// A server session on one end of a socket pair, served in a thread of its
// own with an echo handler (a body "refuse", or the call "refuse", is
// refused with code 553);
// the test speaks on the other end through a client session.
class BEEPServerPair {
  public:
    BEEPServerPair() {
        int fds[2];
        ok_ = ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
        if (!ok_) return;
        serverSocket_ = std::make_unique<TServerClientWinSocket>(fds[0], nullptr);
        client.Socket = std::make_unique<TServerClientWinSocket>(fds[1], nullptr);
        client.Options.ReadWaitMs = 5000;
        server_.Socket = serverSocket_.get();
        server_.Options.ReadWaitMs = 5000;
        thread_ = std::thread([this] {
            served_ = BEEPServeSession(
                server_, [this](TBEEPServerSession&, std::string_view type, std::string& body,
                                std::string& reply, std::int32_t& code) {
                    bodies.push_back(std::string(type) + "|" + body);
                    if (body == "refuse" || body.rfind(Base64Encode("refuse"), 0) == 0) {
                        code = 553;
                        reply = "no <thanks> & bye";
                        return false;
                    }
                    reply = "echo " + body;
                    return true;
                });
        });
    }
    ~BEEPServerPair() {
        if (client.Socket) client.Socket->Close();
        if (thread_.joinable()) thread_.join();
    }
    bool Ok() const { return ok_; }

    // Takes the server's greeting and answers it.
    bool Greet(std::string& greeting) {
        return BEEPReceiveFrame(client, greeting) &&
               BEEPSendMessage("<greeting />", "RPY", kBEEPChannelZeroType, client);
    }
    // The next frame's keyword and body; "closed" when none came.
    std::string Next(std::string* body = nullptr) {
        std::string frame, keyword, type;
        if (!BEEPReceiveFrame(client, frame)) return "closed";
        BEEPParseMessage(frame, keyword, type);
        if (body) *body = frame;
        return keyword;
    }
    // Raw bytes to the server; the client's sequence number follows them.
    void Raw(const std::string& bytes, std::int32_t size) {
        BEEPWriteBytes(*client.Socket, bytes);
        client.SeqNo += size;
    }
    // Waits for the serving thread; its result.
    bool Finish() {
        if (thread_.joinable()) thread_.join();
        return served_;
    }

    TBEEPSession client;
    std::vector<std::string> bodies;

  private:
    bool ok_ = false;
    std::unique_ptr<TServerClientWinSocket> serverSocket_;
    TBEEPServerSession server_;
    std::thread thread_;
    bool served_ = false;
};

TEST(BEEPServerTest, GreetsAnswersEachMessageAndCloses) {
    BEEPServerPair pair;
    ASSERT_TRUE(pair.Ok());
    std::string greeting;
    ASSERT_TRUE(pair.Greet(greeting));
    EXPECT_EQ(greeting,
              "RPY 0 0 . 0 52\r\nContent-Type: application/beep+xml\r\n\r\n<greeting />\r\n");
    std::string reply, error;
    ASSERT_TRUE(BEEPCallCalendar(pair.client, reply, "loginuser", "a", "", "", ""));
    EXPECT_EQ(reply, "echo " + BuildCalendarCallPayload("loginuser", "a", "", "", ""));
    // Four empty arguments: four separators and nothing after them.
    ASSERT_TRUE(BEEPCallCalendar(pair.client, reply, "x", "", "", "", ""));
    EXPECT_EQ(reply, "echo " + Base64Encode("x") + ";;;;");
    ASSERT_TRUE(BEEPSendMessage("refuse", "MSG", kGroupwareBEEPContentType, pair.client));
    std::string body;
    EXPECT_EQ(pair.Next(&body), "ERR");
    EXPECT_EQ(body, "<error code=\"553\">no &lt;thanks&gt; &amp; bye</error>");
    ASSERT_TRUE(BEEPSendMessage("<close number=\"0\" code=\"200\" />", "MSG", kBEEPChannelZeroType,
                                pair.client));
    EXPECT_EQ(pair.Next(&body), "RPY");
    EXPECT_EQ(body, "<ok />");
    EXPECT_TRUE(pair.Finish());
    ASSERT_EQ(pair.bodies.size(), 3u);
    EXPECT_EQ(pair.bodies[0].substr(0, 29), "application/corvane-calendar|");
}

// An "ERR" refuses the call: no reply, its text for the caller; the
// session goes on.
TEST(BEEPServerTest, AnErrIsNoReply) {
    BEEPServerPair pair;
    ASSERT_TRUE(pair.Ok());
    std::string greeting, reply = "stale", error;
    ASSERT_TRUE(pair.Greet(greeting));
    EXPECT_FALSE(BEEPCallCalendar(pair.client, reply, "refuse", "", "", "", "", &error));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(error, "<error code=\"553\">no &lt;thanks&gt; &amp; bye</error>");
    // Without a server context the TLS profile is not offered.
    ASSERT_TRUE(
        BEEPSendMessage("<start number=\"1\"><profile uri=\"http://iana.org/beep/TLS\" />"
                        "</start>",
                        "MSG", kBEEPChannelZeroType, pair.client));
    std::string body;
    EXPECT_EQ(pair.Next(&body), "ERR");
    EXPECT_NE(body.find("code=\"550\""), std::string::npos) << body;
    EXPECT_TRUE(BEEPCallCalendar(pair.client, reply, "getserverversion", "", "", "", "", &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(reply.substr(0, 5), "echo ");
}

TEST(BEEPServerTest, FramesItCannotTakeGetAnErrOrEndTheSession) {
    // clang-format off
    struct Case {
        const char* name;
        std::string frame;   // %d is the client's sequence number
        bool keepsSession;
        const char* answer;  // the keyword answered, or "closed"
        const char* code;
    };
    const Case cases[] = {
        {"a reply", "RPY 0 0 . %d 7\r\nhello\r\nEND\r\n", true, "ERR", "500"},
        {"another channel", "MSG 3 0 . %d 7\r\nhello\r\nEND\r\n", true, "ERR", "550"},
        {"split message", "MSG 0 0 * %d 7\r\nhello\r\nEND\r\n", true, "ERR", "500"},
        {"no END trailer", "MSG 0 0 . %d 7\r\nhello\r\nXYZ\r\n", false, "closed", ""},
        {"a sequence gap", "MSG 0 0 . 99999 7\r\nhello\r\nEND\r\n", false, "closed", ""},
        {"no BEEP header", "HELLO THERE\r\nEND\r\n", false, "closed", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BEEPServerPair pair;
        ASSERT_TRUE(pair.Ok());
        std::string greeting;
        ASSERT_TRUE(pair.Greet(greeting));
        std::string frame = c.frame;
        const std::size_t at = frame.find("%d");
        if (at != std::string::npos) frame.replace(at, 2, std::to_string(pair.client.SeqNo));
        pair.Raw(frame, 7);
        std::string body;
        EXPECT_EQ(pair.Next(&body), c.answer);
        if (*c.code != '\0') {
            EXPECT_NE(body.find(std::string("code=\"") + c.code + "\""), std::string::npos) << body;
        }
        if (c.keepsSession) {
            std::string reply;
            EXPECT_TRUE(BEEPCallCalendar(pair.client, reply, "after", "", "", "", ""));
            EXPECT_EQ(reply.substr(0, 5), "echo ");
        }
        EXPECT_TRUE(pair.bodies.size() == (c.keepsSession ? 1u : 0u));
    }
}

// A message over the frame cap is answered before the session ends: the
// caller learns why, and nothing is handed to the handler.
TEST(BEEPServerTest, AMessageOverTheFrameCapIsAnsweredThenTheSessionEnds) {
    BEEPServerPair pair;
    ASSERT_TRUE(pair.Ok());
    std::string greeting, reply, error;
    ASSERT_TRUE(pair.Greet(greeting));
    const std::string big(kBEEPMaxFrameBytes + 4096, 'x');
    EXPECT_FALSE(BEEPCallCalendar(pair.client, reply, "addvcard", big, "", "", "", &error));
    EXPECT_NE(error.find("code=\"550\""), std::string::npos) << error;
    EXPECT_NE(error.find("frame cap is 1048576 bytes"), std::string::npos) << error;
    EXPECT_EQ(pair.Next(), "closed");
    EXPECT_FALSE(pair.Finish());
    EXPECT_TRUE(pair.bodies.empty());
}

}  // namespace
}  // namespace corvane
