/*
 * Checks the service table's lookups against literal expected rows, then checks which way a
 * message travels. The routing tests turn on two pieces of process-wide state, the running service
 * type and the message queue, plus the pipe hook. A small handler stands in for the service behind
 * the queue, and a recorder stands in for the pipe layer, so each test can tell from counts and
 * recorded arguments which route was taken. Since that state outlives a test, the fixture and the
 * recorder put it back afterwards.
 */
#include "net/service/ServiceTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/FileNames.h"
#include "platform/os/MessageQueue.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

TEST(ServiceTable, NamesOfEveryRow) {
    struct Case {
        TServiceType type;
        const char *own, *host, *display, *process, *shortName;
    };
    // The web client and tunnel rows have a host process and a short name but no words or display
    // name, while the last three rows are empty throughout. A lookup must therefore not take an
    // empty word as proof that no process hosts the service.
    const Case cases[] = {
        {stSMTP, "SMTP", "SMTP", "SMTP", "CorvaneSMTP", "smtp"},
        {stPOP3, "POP3", "POP3", "POP3&IMAP", "CorvanePOP3", "pop3"},
        {stControl, "Control", "Control", "Control", "CorvaneControl", "control"},
        {stIM, "IM", "IM", "IM", "CorvaneIM", "im"},
        {stCalendar, "GroupWare", "GroupWare", "GroupWare", "CorvaneCalendar", "cal"},
        {stSocks, "SOCKS", "Control", "SOCKS", "CorvaneControl", "control"},
        {stLDAP, "LDAP", "Control", "LDAP", "CorvaneControl", "control"},
        {stIMAP, "IMAP", "POP3", "POP3&IMAP", "CorvanePOP3", "pop3"},
        {stFTP, "FTP", "Control", "FTP", "CorvaneControl", "control"},
        {stSIP, "SIP", "IM", "VoIP", "CorvaneIM", "im"},
        {stWebClient, "", "", "", "CorvaneControl", "control"},
        {stTunnels, "", "", "", "CorvaneControl", "control"},
        {stSIPCall, "SIPCall", "IM", "SIPCall", "CorvaneIM", "im"},
        {stDummy, "", "", "", "", ""},
        {stAntiSpam, "", "", "", "", ""},
        {stPurple, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // Adds the ordinal to a failure message, since the expectations below are shared by all
        // rows.
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(GetServiceName(c.type, true, true), c.own);
        EXPECT_EQ(GetServiceName(c.type, true, false), c.host);
        // Without asProtocolWord the own flag must make no difference, so both calls expect the
        // same process name.
        EXPECT_EQ(GetServiceName(c.type, false, true), c.process);
        EXPECT_EQ(GetServiceName(c.type, false, false), c.process);
        EXPECT_EQ(GetServiceDisplayName(c.type), c.display);
        EXPECT_EQ(GetServiceShortName(c.type), c.shortName);
    }
    // No service: the program's own file name as its words.
    EXPECT_EQ(GetServiceName(stNone, true, true), ProgramFileName());
    EXPECT_EQ(GetServiceName(stNone, true, false), ProgramFileName());
    EXPECT_EQ(GetServiceDisplayName(stNone), ProgramFileName());
    EXPECT_EQ(GetServiceName(stNone, false, false), "");
    EXPECT_EQ(GetServiceShortName(stNone), "");
    // Pins the ordinals: a value inserted before stNone would shift the numbers that pipe requests
    // carry.
    EXPECT_EQ(static_cast<int>(stNone), 24);
}

TEST(ServiceTable, StrToServiceType) {
    struct Case {
        const char* word;
        TServiceType type;
    };
    // The words are not the inverse of GetServiceName: stCalendar is reached by "gw", while its
    // own protocol word "GroupWare" falls back to stSMTP. "IMA" shows that a prefix of a known
    // word does not match.
    const Case cases[] = {
        {"smtp", stSMTP},       {"POP3", stPOP3},
        {"imap", stIMAP},       {"IM", stIM},
        {"gw", stCalendar},     {"GroupWare", stSMTP},
        {"control", stControl}, {"FTP", stFTP},
        {"tunnels", stTunnels}, {"WebMail", stWebClient},
        {"sip", stSIP},         {"SIPCall", stSIPCall},
        {"ldap", stLDAP},       {"Socks", stSocks},
        {"", stSMTP},           {"nonsense", stSMTP},
        {"IMA", stSMTP},
    };
    for (const Case& c : cases) EXPECT_EQ(StrToServiceType(c.word), c.type) << c.word;
}

TEST(ServiceTable, HostProcesses) {
    EXPECT_EQ(HostServiceType(stIMAP), stPOP3);
    EXPECT_EQ(HostServiceType(stSIPCall), stIM);
    EXPECT_EQ(HostServiceType(stWebClient), stControl);
    EXPECT_EQ(HostServiceType(stCalendar), stCalendar);
    EXPECT_EQ(HostServiceType(stAntiSpam), stNone);
}

// Answers message 1280 with WParam + LParam and counts posted ones.
class Service : public TMessageHandler {
  public:
    Service() {
        // The answer depends on both parameters, so a result of 42 for 40 and 2 proves that each
        // arrived.
        SetMessageMethod(1280, [this](TMessage& m) {
            m.Result = m.WParam + m.LParam;
            ++seen;
        });
    }
    // Atomic because a posted message may be handled on another thread while the test polls the
    // count.
    std::atomic<int> seen{0};
};

// A fake of the pipe layer that records the last call.
struct PipeRecorder {
    std::int32_t request = 0, msg = 0, wParam = 0, lParam = 0;
    TServiceType target = stNone;
    bool answer = true;
    void Install() {
        // The lambda writes into this object, so the hook must not outlive it; the destructor
        // resets it. The answer 77 cannot be confused with the 0 of a failed call.
        ServicePipeCallHook().Set([this](std::int32_t r, TServiceType t, std::int32_t m,
                                         std::int32_t w, std::int32_t l, std::int32_t& result) {
            request = r;
            target = t;
            msg = m;
            wParam = w;
            lParam = l;
            result = answer ? 77 : 0;
            return answer;
        });
    }
    ~PipeRecorder() { ServicePipeCallHook().Reset(); }
};

class ServiceMessages : public ::testing::Test {
  protected:
    // Without this the next test would inherit the queue and the running service, and its messages
    // could take the wrong route.
    void TearDown() override {
        FreeMessageQueue();
        SetRunningServiceType(stNone);
    }
};

TEST_F(ServiceMessages, OwnProcessGoesThroughTheQueue) {
    Service service;
    ASSERT_NE(CreateMessageQueue(&service), nullptr);
    SetRunningServiceType(stSMTP);
    EXPECT_EQ(ServiceTempFolderName(), "SMTP");
    EXPECT_EQ(SendServiceMessage(stSMTP, 1280, 40, 2), 42);
    // Read without waiting: a sent message has been handled by the time the call returns.
    EXPECT_EQ(service.seen.load(), 1);
    EXPECT_TRUE(PostServiceMessage(stSMTP, 1280, 1, 0));
    // A posted message is handled later, so the count is polled until it goes from 1 to 2.
    EXPECT_TRUE(testing::Eventually([&] { return service.seen.load() == 2; }));

    // Any other service, a hosted one as well, is another process's.
    PipeRecorder pipe;
    pipe.Install();
    EXPECT_EQ(SendServiceMessage(stPOP3, 1536, 3, 4), 77);
    EXPECT_EQ(pipe.request, kPipeCallSendMessage);
    EXPECT_EQ(pipe.target, stPOP3);
    EXPECT_EQ(pipe.msg, 1536);
    EXPECT_EQ(pipe.wParam, 3);
    EXPECT_EQ(pipe.lParam, 4);
    EXPECT_TRUE(PostServiceMessage(stControl, 1299, 0, 0));
    EXPECT_EQ(pipe.request, kPipeCallPostMessage);
    // Still 2, so neither of the calls to other services also reached the local queue.
    EXPECT_EQ(service.seen.load(), 2);
}

TEST_F(ServiceMessages, TheAdministrationProgramAlwaysUsesThePipe) {
    Service service;
    // The queue exists on purpose: with stNone as the running service it must be left unused.
    ASSERT_NE(CreateMessageQueue(&service), nullptr);
    ASSERT_EQ(RunningServiceType(), stNone);
    EXPECT_EQ(ServiceTempFolderName(), "");
    // Without the pipe layer: the failures the callers expect.
    EXPECT_EQ(SendServiceMessage(stSMTP, 1280, 1, 1), 0);
    EXPECT_FALSE(PostServiceMessage(stSMTP, 1280, 1, 1));
    PipeRecorder pipe;
    pipe.Install();
    pipe.answer = false;  // the target does not run
    EXPECT_EQ(SendServiceMessage(stSMTP, 1280, 1, 1), 0);
    EXPECT_FALSE(PostServiceMessage(stSMTP, 1280, 1, 1));
    // Shows that the failed calls did reach the hook and that the 0 and false came from its
    // answer.
    EXPECT_EQ(pipe.target, stSMTP);
    EXPECT_EQ(service.seen.load(), 0);
}

TEST_F(ServiceMessages, AServiceWithoutAQueueAnswersZero) {
    // The target is the own process but no queue was created, so the call must fail rather than
    // wait for an answer.
    SetRunningServiceType(stIM);
    EXPECT_EQ(SendServiceMessage(stIM, 1280, 1, 1), 0);
    EXPECT_FALSE(PostServiceMessage(stIM, 1280, 1, 1));
}

}  // namespace
}  // namespace corvane
