// The message queue of a service process, and the registry class that
// finds nothing.
//
// A service's main object is a TMessageHandler: it registers one method per
// message number and receives the 16-byte TMessage records that other parts
// of the process post to it. The queue is a thread reading those records
// from an anonymous pipe and dispatching each, one at a time and in the
// order written, to the handler. SendThreadMessage either writes a record
// into the pipe (any thread may; a 16-byte pipe write is atomic) or, when
// the caller waits, runs the handler at once in the calling thread and
// returns the record's Result.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/OSLayer.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/Thread.h"

namespace corvane {

// An object that receives messages by number.
class TMessageHandler {
  public:
    using TMessageMethod = std::function<void(TMessage& msg)>;

    virtual ~TMessageHandler() = default;

    // Calls the method registered for Msg.Msg, or DefaultHandler when there
    // is none. The method may set Msg.Result.
    void Dispatch(TMessage& msg);

  protected:
    // Registers Method for message number Msg (replacing an earlier one).
    // Called while the object is built, before any message can arrive.
    void SetMessageMethod(std::int32_t msg, TMessageMethod method);
    // The receiver of messages without a method; does nothing.
    virtual void DefaultHandler(TMessage& /*msg*/) {}

  private:
    std::map<std::int32_t, TMessageMethod> methods_;
};

class TMessageQueueThread : public TThread {
  public:
    // Makes the pipe; the thread runs from Start on. Handler is not owned
    // and must outlive the queue.
    explicit TMessageQueueThread(TMessageHandler* handler);
    // Stops the thread (a message being handled is finished first), joins
    // it and closes the pipe.
    ~TMessageQueueThread() override;

    std::int32_t ReadFd() const noexcept { return readFd_; }
    std::int32_t WriteFd() const noexcept { return writeFd_; }
    TMessageHandler* Handler() const noexcept { return handler_; }
    // True once the reading loop has ended (the pipe failed, or a stop).
    bool Ended() const noexcept { return ended_; }

    // Writes the 16 bytes of Msg into the pipe; false when the thread has
    // ended, the pipe is missing, or the pipe stayed full for 5 seconds.
    bool Post(const TMessage& msg);

  protected:
    void Execute() override;

  private:
    TMessageHandler* handler_;
    std::int32_t readFd_ = -1;
    std::int32_t writeFd_ = -1;
    std::int32_t stopFd_ = -1;  // an eventfd that wakes the reading loop
    std::atomic<bool> ended_{false};
    std::mutex writeMutex_;
};

// Makes the process's message queue for Handler, starts it with a stack of
// 262,144 bytes and makes it the default queue (the one before is stopped
// and freed). Nullptr when no pipe or thread could be made.
TMessageQueueThread* CreateMessageQueue(TMessageHandler* handler);
// The default queue; nullptr when none was made.
TMessageQueueThread* DefaultMessageQueue() noexcept;
// Stops and frees the default queue.
void FreeMessageQueue();

// Queue nullptr means the default queue. With Wait the queue's handler
// dispatches Msg at once in the calling thread and Msg's Result is
// returned; without, Msg is written into the queue's pipe for the queue
// thread and the result is 0. -1 at once, nothing dispatched, when there is
// no queue, its thread has ended, or the record could not be written.
std::int32_t SendThreadMessage(TMessage& msg, bool wait, TMessageQueueThread* queue = nullptr);

// Asks the process's daemon application to stop, as a SIGTERM would. The
// daemon application installs the hook when it is made; without it the
// call does nothing.
void TerminateApplication();
using TSignalApplicationHook = THook<void(std::int32_t signal)>;
TSignalApplicationHook& SignalApplicationHook();

// A registry that holds nothing: OpenKey is always false, ReadString always
// ''. The database layer asks it for an installation folder and falls back
// to other sources.
class TRegistry : public TObject {
  public:
    TRegistry() = default;
    ~TRegistry() override = default;
    bool OpenKey(std::string_view /*key*/, bool /*canCreate*/) { return false; }
    std::string ReadString(std::string_view /*name*/) { return std::string(); }
};

}  // namespace corvane
