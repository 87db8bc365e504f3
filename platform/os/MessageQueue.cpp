/*
 * Carries messages to a handler on a thread of its own: Post writes the bytes of a TMessage into a
 * pipe, and Execute reads them back and calls Dispatch. An eventfd wakes the thread when it has to
 * stop. SendThreadMessage falls back on a process-wide default queue, and when asked to wait it
 * dispatches in the calling thread, past the pipe.
 */
#include "platform/os/MessageQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/os/LoggingHook.h"

namespace corvane {

void TMessageHandler::Dispatch(TMessage& msg) {
    auto it = methods_.find(msg.Msg);
    // An empty method counts as none, so setting one sends the message back to DefaultHandler.
    if (it != methods_.end() && it->second) {
        it->second(msg);
        return;
    }
    DefaultHandler(msg);
}

void TMessageHandler::SetMessageMethod(std::int32_t msg, TMessageMethod method) {
    methods_[msg] = std::move(method);
}

TMessageQueueThread::TMessageQueueThread(TMessageHandler* handler)
    : TThread(kSocketThreadStackSize), handler_(handler) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
        // The writer never blocks the caller for long: Post waits for room
        // itself, with a limit.
        ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TMessageQueueThread::~TMessageQueueThread() {
    // The order matters: the flag is set before the eventfd ends the poll, which has no timeout,
    // and the descriptors are closed only after the thread has finished with them.
    Terminate();
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(stopFd_, &one, sizeof one);
    }
    WaitFor();
    // Set before the mutex is taken, so a Post that is waiting for room gives up and lets go of
    // writeMutex_.
    ended_ = true;
    std::lock_guard<std::mutex> guard(writeMutex_);
    for (std::int32_t* fd : {&readFd_, &writeFd_, &stopFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool TMessageQueueThread::Post(const TMessage& msg) {
    if (ended_) return false;
    std::lock_guard<std::mutex> guard(writeMutex_);
    if (writeFd_ < 0 || ended_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const ssize_t n = ::write(writeFd_, &msg, sizeof msg);
        if (n == static_cast<ssize_t>(sizeof msg)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // The wait is cut into slices of at most 100 ms so that ended_ is noticed soon: with
            // 5000 ms left it polls for 100, with 30 left for 30.
            if (left <= 0 || ended_) break;
            pollfd p{writeFd_, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left > 100 ? 100 : left));
            continue;
        }
        break;
    }
    CallLoggingProc("Message queue: message " + std::to_string(msg.Msg) + " could not be queued");
    return false;
}

void TMessageQueueThread::Execute() {
    TMessage msg{};
    std::size_t have = 0;
    while (!Terminated() && readFd_ >= 0 && handler_ != nullptr) {
        pollfd p[2] = {{readFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int r = ::poll(p, stopFd_ >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Stop is tested before the pipe, so messages still queued at that point are not
        // dispatched.
        if (stopFd_ >= 0 && (p[1].revents & POLLIN) != 0) break;
        if ((p[0].revents & POLLNVAL) != 0) break;
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        // A read may return part of a message. After 10 bytes, have is 10 and the next read fills
        // in from offset 10; Dispatch runs only on a complete message.
        const ssize_t n = ::read(readFd_, reinterpret_cast<char*>(&msg) + have, sizeof msg - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have < sizeof msg) continue;
        have = 0;
        try {
            handler_->Dispatch(msg);
        } catch (...) {
            CallLoggingProc("Message queue: the handler of message " + std::to_string(msg.Msg) +
                            " failed");
        }
    }
    // Reached from each exit of the loop, so Post refuses messages nobody would read.
    ended_ = true;
}

namespace {

std::mutex gQueueMutex;
std::unique_ptr<TMessageQueueThread> gDefaultQueue;

}  // namespace

TMessageQueueThread* CreateMessageQueue(TMessageHandler* handler) {
    auto queue = std::make_unique<TMessageQueueThread>(handler);
    // On failure the new queue is destroyed here and the current default stays in place.
    if (queue->ReadFd() < 0 || !queue->Start()) return nullptr;
    // Declared outside the locked block so that the old queue is destroyed after gQueueMutex is
    // free. Its destructor waits for its thread, and a handler running there may itself need that
    // mutex through DefaultMessageQueue.
    std::unique_ptr<TMessageQueueThread> old;
    TMessageQueueThread* result = queue.get();
    {
        std::lock_guard<std::mutex> guard(gQueueMutex);
        old = std::move(gDefaultQueue);
        gDefaultQueue = std::move(queue);
    }
    return result;
}

TMessageQueueThread* DefaultMessageQueue() noexcept {
    std::lock_guard<std::mutex> guard(gQueueMutex);
    return gDefaultQueue.get();
}

void FreeMessageQueue() {
    std::unique_ptr<TMessageQueueThread> old;
    {
        std::lock_guard<std::mutex> guard(gQueueMutex);
        old = std::move(gDefaultQueue);
    }
}

std::int32_t SendThreadMessage(TMessage& msg, bool wait, TMessageQueueThread* queue) {
    if (queue == nullptr) queue = DefaultMessageQueue();
    if (queue == nullptr || queue->Ended() || queue->Handler() == nullptr) return -1;
    if (wait) {
        queue->Handler()->Dispatch(msg);
        return msg.Result;
    }
    // Here 0 means only that the message was queued; the handler's Result does not come back.
    return queue->Post(msg) ? 0 : -1;
}

TSignalApplicationHook& SignalApplicationHook() {
    static TSignalApplicationHook hook;
    return hook;
}

void TerminateApplication() {
    SignalApplicationHook().CallIfSet(SIGTERM);
}

}  // namespace corvane
