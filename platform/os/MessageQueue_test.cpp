#include "platform/os/MessageQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;

// Knows messages 1280 (answers 2 x WParam) and 1536 (records WParam and the
// thread); everything else goes to the default handler.
class RecordingHandler : public TMessageHandler {
  public:
    RecordingHandler() {
        SetMessageMethod(1280, [](TMessage& m) { m.Result = m.WParam * 2; });
        SetMessageMethod(1536, [this](TMessage& m) {
            std::lock_guard<std::mutex> guard(mutex);
            order.push_back(m.WParam);
            threads.push_back(std::this_thread::get_id());
        });
    }
    void DefaultHandler(TMessage& m) override {
        ++unknown;
        m.Result = -7;
    }

    std::mutex mutex;
    std::vector<std::int32_t> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> unknown{0};

    std::size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return order.size();
    }
};

TEST(MessageQueue, DispatchByNumberWithAndWithoutWaiting) {
    RecordingHandler handler;
    TMessageQueueThread* queue = CreateMessageQueue(&handler);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(DefaultMessageQueue(), queue);

    // Waiting: the handler runs at once, here, and its Result comes back.
    TMessage m{1280, 21, 0, 0};
    EXPECT_EQ(SendThreadMessage(m, true), 42);
    TMessage odd{999, 0, 0, 0};
    EXPECT_EQ(SendThreadMessage(odd, true), -7);
    EXPECT_EQ(handler.unknown.load(), 1);

    // Posting: 0 at once, handled later on the queue thread, in order, also
    // when several threads post.
    for (int i = 0; i < 50; ++i) {
        TMessage p{1536, i, 0, 0};
        EXPECT_EQ(SendThreadMessage(p, false), 0);
    }
    ASSERT_TRUE(Eventually([&] { return handler.Count() == 50; }));
    {
        std::lock_guard<std::mutex> guard(handler.mutex);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(handler.order[i], i);
        EXPECT_NE(handler.threads[0], std::this_thread::get_id());
    }
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                TMessage p{1536, 1000, 0, 0};
                SendThreadMessage(p, false);
            }
        });
    for (auto& t : posters) t.join();
    EXPECT_TRUE(Eventually([&] { return handler.Count() == 450; }));
    FreeMessageQueue();
    EXPECT_EQ(DefaultMessageQueue(), nullptr);
}

TEST(MessageQueue, AnEndedOrMissingQueueFailsAtOnce) {
    FreeMessageQueue();
    TMessage m{1280, 1, 0, 0};
    EXPECT_EQ(SendThreadMessage(m, true), -1);
    EXPECT_EQ(SendThreadMessage(m, false), -1);

    RecordingHandler handler;
    TMessageQueueThread queue(&handler);
    ASSERT_TRUE(queue.Start());
    // The nudge below meets a pipe without a reader.
    ::signal(SIGPIPE, SIG_IGN);
    // The reading end fails (it becomes a descriptor that cannot be read):
    // the thread ends, and posting no longer pretends.
    const int writeOnly = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    ASSERT_EQ(::dup2(writeOnly, queue.ReadFd()), queue.ReadFd());
    ::close(writeOnly);
    TMessage nudge{1536, 1, 0, 0};
    queue.Post(nudge);  // wakes a reader blocked before the close
    ASSERT_TRUE(Eventually([&] { return queue.Ended(); }));
    EXPECT_EQ(SendThreadMessage(m, false, &queue), -1);
    EXPECT_EQ(SendThreadMessage(m, true, &queue), -1);
}

TEST(MessageQueue, AHandlerThatThrowsDoesNotEndTheQueue) {
    struct Thrower : TMessageHandler {
        Thrower() {
            SetMessageMethod(1, [](TMessage&) { throw std::runtime_error("boom"); });
            SetMessageMethod(2, [this](TMessage&) { ++seen; });
        }
        std::atomic<int> seen{0};
    } handler;
    TMessageQueueThread* queue = CreateMessageQueue(&handler);
    ASSERT_NE(queue, nullptr);
    TMessage a{1, 0, 0, 0}, b{2, 0, 0, 0};
    SendThreadMessage(a, false);
    SendThreadMessage(b, false);
    EXPECT_TRUE(Eventually([&] { return handler.seen.load() == 1; }));
    // The waiting form hands the exception to the caller.
    EXPECT_THROW(SendThreadMessage(a, true), std::runtime_error);
    FreeMessageQueue();
}

TEST(MessageQueue, TerminateApplicationSignalsThroughTheHook) {
    std::int32_t got = 0;
    SignalApplicationHook().Set([&](std::int32_t s) { got = s; });
    TerminateApplication();
    EXPECT_EQ(got, SIGTERM);
    SignalApplicationHook().Reset();
    TerminateApplication();  // without a hook: nothing
}

TEST(MessageQueue, RegistryFindsNothing) {
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("Software\\Corvane", true));
    EXPECT_EQ(reg.ReadString("InstallDir"), "");
}

}  // namespace
}  // namespace corvane
