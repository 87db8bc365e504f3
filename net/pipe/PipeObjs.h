// Local pipes: the private channel between the processes of one
// installation, a Unix-domain stream socket whose file is PipePrefix + the
// pipe's name (var/.pipe.<process name> once the installation is known).
//
// A service process listens on its pipe with one TPipeServerWaitThread and
// serves every accepted connection in a thread of its own; administration
// code and other services connect with a TPipeClient. The objects carry
// bytes only; the requests they carry are defined by the numbered pipe
// calls.
//
// Who may connect: the pipe file is mode 0600, and every accepted
// connection's peer credentials are checked: only root and the server's own
// user are served, others are closed and logged. Every read and write waits
// at most the pipe's time-out; a length a peer chooses is capped at
// kMaxPipeCountedLength.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/TObject.h"
#include "platform/rtl/Thread.h"

namespace corvane {

// The prefix of every pipe file; '' until the installation path is known.
// While it is empty no pipe can be made (a client does not connect, a
// server does not listen): pipes never fall back to a shared folder.
std::string PipePrefix();
void SetPipePrefix(std::string_view prefix);

// The time-out of a pipe made with 0.
inline constexpr std::int32_t kDefaultPipeTimeout = 240000;
// The largest counted text a pipe takes from its peer.
inline constexpr std::uint32_t kMaxPipeCountedLength = 16u * 1024u * 1024u;
// The step by which a read buffer grows as the peer's bytes arrive.
inline constexpr std::size_t kPipeReadGrowth = 16u * 1024u;
// The connections one pipe server serves at once; a connection beyond them
// waits in the listen backlog until one of them ends.
inline constexpr std::size_t kMaxPipeConnections = 32;

class TPipe : public TObject {
  public:
    // Closes a held socket.
    ~TPipe() override;
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;

    // One read of at most Size bytes, waiting at most the time-out for data;
    // Count := the bytes read. True when at least one byte came (end of
    // stream, an error and the time-out are false).
    bool Read(void* buffer, std::int32_t size, std::int32_t& count);
    // Writes all Count bytes, waiting at most the time-out in all; Written
    // := the bytes written. True when all were written.
    bool Write(const void* buffer, std::int32_t count, std::int32_t& written);
    // Read of at most MaxLength bytes into Text.
    bool ReadString(std::string& text, std::int32_t maxLength);
    // Reads until Text holds exactly Count bytes, within one time-out. False
    // (Text holding what came) at end of stream, an error or the time-out.
    // Text grows as the bytes arrive: a large Count costs no memory that
    // the peer has not sent.
    bool ReadExact(std::string& text, std::int32_t count);
    // A 4-byte little-endian length, then that many bytes, within one
    // time-out. A length of 0 or less gives '' and true; a length above
    // kMaxPipeCountedLength closes the pipe and gives false.
    bool ReadCounted(std::string& text);
    // Write of all bytes of Text; '' writes nothing and gives true.
    bool WriteString(std::string_view text);
    // Shuts the socket down so a thread blocked on it returns; the handle
    // stays until the object goes.
    void Interrupt();
    // Closes the socket (Connected becomes false).
    void Close();

    std::int32_t Handle() const noexcept { return handle_.load(); }
    const std::string& Name() const noexcept { return name_; }
    bool IsServer() const noexcept { return isServer_; }
    bool Connected() const noexcept { return connected_.load(); }
    std::int32_t Timeout() const noexcept { return timeout_; }
    void SetTimeout(std::int32_t ms) noexcept { timeout_ = ms <= 0 ? kDefaultPipeTimeout : ms; }
    // The pipe file: PipePrefix at construction + Name.
    const std::string& Path() const noexcept { return path_; }

  protected:
    TPipe(std::string_view name, std::int32_t timeout, bool isServer);
    // Fills the address; false when the prefix is unknown or the path too
    // long.
    bool MakeAddress();

    std::atomic<std::int32_t> handle_{-1};
    std::atomic<bool> connected_{false};
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;

  private:
    std::string name_;
    std::string path_;
    bool isServer_;
    std::int32_t timeout_;
};

class TPipeClient : public TPipe {
  public:
    // Connects to the pipe Name within the time-out (0 means the default).
    // Never throws: ConnectResult and Connected tell the outcome.
    explicit TPipeClient(std::string_view name, std::int32_t timeout = 0);
    bool ConnectResult = false;
    // The process id of the pipe's listener (SO_PEERCRED); 0 unknown.
    pid_t PeerPid = 0;
};

// What an Accept pass gave.
enum TPipeAcceptResult : std::uint8_t {
    parAccepted,  // a connection of an allowed user
    parTimeout,   // nothing within the wait
    parRefused,   // a connection of another user, closed and logged
    parFailed     // accept failed (logged)
};

class TPipeServer : public TPipe {
  public:
    // A listener (IsAccepted false): creates the pipe's folder when missing,
    // deletes a stale file at the path, binds, makes the file mode 0600 and
    // listens with a backlog of 20; Listening tells whether it worked. An
    // accepted end (IsAccepted true) makes no socket: Adopt gives it one.
    TPipeServer(std::string_view name, std::int32_t timeout, bool isAccepted);
    // The listener deletes its pipe file when it is still the one it made.
    ~TPipeServer() override;

    bool Listening() const noexcept { return listening_; }
    bool IsAccepted() const noexcept { return isAccepted_; }
    // The accepted end: takes the handle of an accepted connection.
    void Adopt(std::int32_t handle, uid_t peerUid, pid_t peerPid);
    // Waits up to WaitMs for a connection; an allowed one's handle goes to
    // AcceptedHandle. A peer that is neither root nor the server's user is
    // closed and logged (parRefused).
    TPipeAcceptResult Accept(std::int32_t waitMs);
    std::int32_t AcceptedHandle = -1;
    uid_t AcceptedUid = 0;
    pid_t AcceptedPid = 0;
    uid_t PeerUid = 0;
    pid_t PeerPid = 0;
    // The user allowed besides root: the server's effective user when the
    // listener was made.
    uid_t AllowedUid = 0;

  private:
    bool isAccepted_;
    bool listening_ = false;
    dev_t fileDev_ = 0;
    ino_t fileIno_ = 0;
};

// One served connection: owns its pipe; the work comes from a descendant.
class TPipeServerThread : public TThread {
  public:
    explicit TPipeServerThread(std::unique_ptr<TPipeServer> pipe);
    ~TPipeServerThread() override;
    TPipeServer& Pipe() noexcept { return *pipe_; }
    // Terminate and shut the pipe down, so a blocked read returns.
    void Stop();

  protected:
    // Frees the connection's place at its wait thread; a descendant that
    // overrides it calls it.
    void DoTerminate() override;

  private:
    friend class TPipeServerWaitThread;
    std::unique_ptr<TPipeServer> pipe_;
    std::function<void()> onEnd_;
};

// Makes the thread of one accepted connection: on entry Thread is empty and
// Pipe holds the connection; a routine that serves it moves Pipe into a new
// thread and stores that in Thread (not yet started). A Thread left empty
// frees the pipe, which closes the connection.
using TPipeClientProc = std::function<void(std::unique_ptr<TPipeServerThread>& thread,
                                           std::unique_ptr<TPipeServer>& pipe)>;

// Accepts the connections of the pipe Name one after another and hands each
// to OnClient, at most MaxConnections at once: while that many are served
// nothing is accepted, so a further connection waits (its connect and read
// within the caller's time-out) instead of being closed. A failed accept (or a listener that could
// not be made) is logged and retried after a short back-off; the thread
// ends only when it is stopped, and then stops and joins every connection
// thread it started.
class TPipeServerWaitThread : public TThread {
  public:
    TPipeServerWaitThread(std::string_view name, TPipeClientProc onClient,
                          std::size_t maxConnections = kMaxPipeConnections);
    ~TPipeServerWaitThread() override;
    // True once the listener is bound (for callers that must wait for it).
    bool Listening() const noexcept { return listening_.load(); }
    // The number of connection threads still running.
    std::size_t ActiveConnections();

  protected:
    void Execute() override;

  private:
    void ReapConnections(bool all);
    // Starts Thread as a served connection; false (and no place taken) when
    // it could not be started.
    bool StartConnection(std::unique_ptr<TPipeServerThread> thread);

    std::string name_;
    TPipeClientProc onClient_;
    std::size_t maxConnections_;
    std::atomic<bool> listening_{false};
    std::mutex threadsMutex_;
    std::vector<std::unique_ptr<TPipeServerThread>> threads_;
    // The connection threads started and not yet ended; SlotFreed is
    // signalled when one ends.
    std::mutex slotsMutex_;
    std::condition_variable slotFreed_;
    std::size_t served_ = 0;
};

}  // namespace corvane
