#include "admin/QuarantineCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

// This process stands in for the SMTP service: its pipe server answers the
// text calls with the reply the test chooses and records each request.
class SMTPPipe : public ::testing::Test {
  protected:
    void SetUp() override {
        savedService_ = RunningServiceType();
        PipeFolderHook().Set([f = dir_.Folder()] { return f; });
        ResetPipePath();
        SetRunningServiceType(stSMTP);
        PipeTextProcedure(kPipeSMTPCall)->Set([this](std::string_view request, std::string& reply) {
            const std::vector<std::string> fields = DecodePipeTextFields(request);
            std::lock_guard<std::mutex> g(lock_);
            requests_.push_back(fields);
            reply = reply_;
        });
        ASSERT_TRUE(StartPipeServer());
        ASSERT_TRUE(testing::Eventually([] { return PipeServerListening(); }));
    }
    void TearDown() override {
        StopPipeServer();
        PipeTextProcedure(kPipeSMTPCall)->Reset();
        SetRunningServiceType(savedService_);
        PipeFolderHook().Reset();
        ResetPipePath();
    }
    void Answer(const std::string& reply) {
        std::lock_guard<std::mutex> g(lock_);
        reply_ = reply;
    }
    std::vector<std::string> LastRequest() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_.empty() ? std::vector<std::string>{} : requests_.back();
    }

    testing::TempDir dir_;
    TServiceType savedService_ = stNone;
    std::mutex lock_;
    std::string reply_;
    std::vector<std::vector<std::string>> requests_;
};

using BoolCall = std::function<bool()>;

TEST_F(SMTPPipe, BooleanCallsSendTheirFunctionAndReadTheReplyAsANumber) {
    struct Case {
        const char* name;
        BoolCall call;
        std::vector<std::string> sent;  // function and arguments, then empty places
    } const cases[] = {
        {"authorize",
         [] { return QuarantineAuthorize("ann@a.test/spam"); },
         {"AuthorizeFolder", "ann@a.test/spam", "", "", ""}},
        {"delete",
         [] { return QuarantineDelete("ann@a.test", "x@y.test", "7"); },
         {"Delete", "ann@a.test", "x@y.test", "7", ""}},
        {"add",
         [] { return QuarantineAdd("ann@a.test", "x@y.test", "1"); },
         {"AddItem", "ann@a.test", "x@y.test", "1", ""}},
        {"set",
         [] { return QuarantineSet("ann@a.test", "x@y.test", "0"); },
         {"SetItem", "ann@a.test", "x@y.test", "0", ""}},
        {"gladd", [] { return GLAdd("o", "a", "v"); }, {"GLAdd", "o", "a", "v", ""}},
        {"gldelete", [] { return GLDelete("o", "a", "v"); }, {"GLDelete", "o", "a", "v", ""}},
        {"glset", [] { return GLSet("o", "a", "v"); }, {"GLSet", "o", "a", "v", ""}},
    };
    struct Reply {
        const char* text;
        bool result;
    } const replies[] = {{"1", true}, {"5", true}, {"0", false}, {"", false}, {"yes", false}};
    for (const Case& c : cases) {
        for (const Reply& r : replies) {
            Answer(r.text);
            EXPECT_EQ(c.call(), r.result) << c.name << " reply '" << r.text << "'";
        }
        const std::vector<std::string> sent = LastRequest();
        ASSERT_GE(sent.size(), c.sent.size()) << c.name;
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + c.sent.size()), c.sent)
            << c.name;
    }
}

TEST_F(SMTPPipe, ListCallsSendThePagesAsDecimalTexts) {
    Answer("line 1\r\nline 2 \xc3\xbc\r\n");
    EXPECT_EQ(QuarantineList("ann@a.test", "*", 0, 50), "line 1\r\nline 2 \xc3\xbc\r\n");
    std::vector<std::string> sent = LastRequest();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 5),
              (std::vector<std::string>{"List", "ann@a.test", "*", "0", "50"}));
    Answer("g");
    EXPECT_EQ(GLList("o", "", -1, 2147483647), "g");
    sent = LastRequest();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 5),
              (std::vector<std::string>{"GLList", "o", "", "-1", "2147483647"}));
}

TEST(QuarantineCallsTest, WithoutARunningServiceEverythingFails) {
    testing::TempDir dir;
    PipeFolderHook().Set([f = dir.Folder()] { return f; });
    ResetPipePath();
    EXPECT_FALSE(QuarantineAuthorize("f"));
    EXPECT_FALSE(GLSet("o", "a", "1"));
    EXPECT_EQ(QuarantineList("o", "a", 0, 10), "");
    EXPECT_EQ(GLList("o", "a", 0, 10), "");
    PipeFolderHook().Reset();
    ResetPipePath();
}

}  // namespace
}  // namespace corvane
