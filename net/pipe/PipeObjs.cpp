#include "net/pipe/PipeObjs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/os/FileFolderUtils.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"

namespace corvane {

namespace {

std::mutex gPrefixMutex;
std::string gPipePrefix;

using Clock = std::chrono::steady_clock;

// Milliseconds left until Deadline, at least 0.
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

Clock::time_point DeadlineAfter(std::int32_t ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Waits for Events on Fd until Deadline; true when they came (or the
// socket was hung up, which the following call then reports).
bool WaitFd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, MsLeft(deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

void LogPipe(const std::string& text) {
    CallLoggingProc(text);
}

}  // namespace

std::string PipePrefix() {
    std::lock_guard<std::mutex> g(gPrefixMutex);
    return gPipePrefix;
}

void SetPipePrefix(std::string_view prefix) {
    std::lock_guard<std::mutex> g(gPrefixMutex);
    gPipePrefix = std::string(prefix);
}

// ---------------------------------------------------------------------------
// TPipe

TPipe::TPipe(std::string_view name, std::int32_t timeout, bool isServer)
    : name_(name.substr(0, 255)), isServer_(isServer) {
    SetTimeout(timeout);
    const std::string prefix = PipePrefix();
    if (!prefix.empty()) path_ = prefix + name_;
}

TPipe::~TPipe() {
    Close();
}

bool TPipe::MakeAddress() {
    if (path_.empty() || name_.empty()) return false;
    if (path_.size() >= sizeof(address_.sun_path)) return false;
    std::memset(&address_, 0, sizeof address_);
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, path_.data(), path_.size());
    addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size() + 1);
    return true;
}

void TPipe::Close() {
    const int fd = handle_.exchange(-1);
    if (fd >= 0) ::close(fd);
    connected_ = false;
}

void TPipe::Interrupt() {
    const int fd = handle_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool TPipe::Read(void* buffer, std::int32_t size, std::int32_t& count) {
    count = 0;
    const int fd = handle_.load();
    if (fd < 0 || size <= 0) return false;
    const auto deadline = DeadlineAfter(timeout_);
    for (;;) {
        if (!WaitFd(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(size), 0);
        if (n > 0) {
            count = static_cast<std::int32_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR && errno != EAGAIN) return false;
    }
}

bool TPipe::Write(const void* buffer, std::int32_t count, std::int32_t& written) {
    written = 0;
    const int fd = handle_.load();
    if (fd < 0) return false;
    const auto deadline = DeadlineAfter(timeout_);
    const char* p = static_cast<const char*>(buffer);
    while (written < count) {
        if (!WaitFd(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, p + written, static_cast<std::size_t>(count - written),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;
    }
    return true;
}

bool TPipe::ReadString(std::string& text, std::int32_t maxLength) {
    text.clear();
    if (maxLength <= 0) return false;
    text.resize(static_cast<std::size_t>(maxLength));
    std::int32_t count = 0;
    const bool ok = Read(text.data(), maxLength, count);
    text.resize(static_cast<std::size_t>(count));
    return ok;
}

bool TPipe::ReadExact(std::string& text, std::int32_t count) {
    text.clear();
    if (count <= 0) return true;
    const int fd = handle_.load();
    if (fd < 0) return false;
    const auto deadline = DeadlineAfter(timeout_);
    // The buffer grows with what arrives, never to what the peer declares:
    // a length alone costs no memory.
    const std::size_t wanted = static_cast<std::size_t>(count);
    char chunk[kPipeReadGrowth];
    while (text.size() < wanted) {
        if (!WaitFd(fd, POLLIN, deadline)) break;
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, wanted - text.size()), 0);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;
    }
    return text.size() == wanted;
}

bool TPipe::ReadCounted(std::string& text) {
    text.clear();
    std::string head;
    if (!ReadExact(head, 4)) return false;
    std::int32_t length = 0;
    std::memcpy(&length, head.data(), 4);
    if (length <= 0) return true;
    if (static_cast<std::uint32_t>(length) > kMaxPipeCountedLength) {
        LogPipe("Pipe " + name_ + ": counted length " + std::to_string(length) +
                " exceeds the limit, connection closed");
        Close();
        return false;
    }
    return ReadExact(text, length);
}

bool TPipe::WriteString(std::string_view text) {
    if (text.empty()) return true;
    std::int32_t written = 0;
    return Write(text.data(), static_cast<std::int32_t>(text.size()), written);
}

// ---------------------------------------------------------------------------
// TPipeClient

TPipeClient::TPipeClient(std::string_view name, std::int32_t timeout)
    : TPipe(name, timeout, false) {
    if (!MakeAddress()) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // A full backlog answers EAGAIN on a Unix socket: retry until the
    // time-out instead of blocking.
    const auto deadline = DeadlineAfter(Timeout());
    bool ok = false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), addressLength_) == 0) {
            ok = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN && MsLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (errno == EINPROGRESS) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = WaitFd(fd, POLLOUT, deadline) &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        break;
    }
    if (!ok) {
        ::close(fd);
        return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) PeerPid = cred.pid;
    handle_ = fd;
    connected_ = true;
    ConnectResult = true;
}

// ---------------------------------------------------------------------------
// TPipeServer

TPipeServer::TPipeServer(std::string_view name, std::int32_t timeout, bool isAccepted)
    : TPipe(name, timeout, true), isAccepted_(isAccepted) {
    if (isAccepted) return;
    AllowedUid = ::geteuid();
    if (!MakeAddress()) {
        LogPipe("Pipe " + Name() + ": no pipe folder known, not listening");
        return;
    }
    const std::size_t slash = Path().rfind('/');
    if (slash != std::string::npos) ForceDirectories(Path().substr(0, slash + 1));
    ::unlink(Path().c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address_), addressLength_) != 0 ||
        ::chmod(Path().c_str(), 0600) != 0 || ::listen(fd, 20) != 0) {
        LogPipe("Pipe " + Name() + ": cannot listen on " + Path() + ": " + std::strerror(errno));
        ::close(fd);
        return;
    }
    struct stat st {};
    if (::stat(Path().c_str(), &st) == 0) {
        fileDev_ = st.st_dev;
        fileIno_ = st.st_ino;
    }
    handle_ = fd;
    listening_ = true;
}

TPipeServer::~TPipeServer() {
    if (!isAccepted_ && listening_) {
        // Only the file this listener made: a newer listener may have
        // replaced it.
        struct stat st {};
        if (::lstat(Path().c_str(), &st) == 0 && st.st_dev == fileDev_ && st.st_ino == fileIno_)
            ::unlink(Path().c_str());
    }
}

void TPipeServer::Adopt(std::int32_t handle, uid_t peerUid, pid_t peerPid) {
    Close();
    handle_ = handle;
    connected_ = handle >= 0;
    PeerUid = peerUid;
    PeerPid = peerPid;
}

TPipeAcceptResult TPipeServer::Accept(std::int32_t waitMs) {
    AcceptedHandle = -1;
    const int fd = handle_.load();
    if (fd < 0 || !listening_) return parFailed;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r == 0 || (r < 0 && errno == EINTR)) return parTimeout;
    if (r < 0) {
        LogPipe("Pipe " + Name() + ": accept failed: " + std::strerror(errno));
        return parFailed;
    }
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return parTimeout;
        LogPipe("Pipe " + Name() + ": accept failed: " + std::strerror(errno));
        return parFailed;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != 0 && cred.uid != AllowedUid)) {
        LogPipe("Pipe " + Name() + ": connection of user id " + std::to_string(cred.uid) +
                " (pid " + std::to_string(cred.pid) + ") refused");
        ::close(client);
        return parRefused;
    }
    AcceptedHandle = client;
    AcceptedUid = cred.uid;
    AcceptedPid = cred.pid;
    connected_ = true;
    return parAccepted;
}

// ---------------------------------------------------------------------------
// Threads

TPipeServerThread::TPipeServerThread(std::unique_ptr<TPipeServer> pipe) : pipe_(std::move(pipe)) {}

TPipeServerThread::~TPipeServerThread() {
    Stop();
    TerminateAndWait();
}

void TPipeServerThread::DoTerminate() {
    if (onEnd_) onEnd_();
}

void TPipeServerThread::Stop() {
    Terminate();
    if (pipe_) pipe_->Interrupt();
}

TPipeServerWaitThread::TPipeServerWaitThread(std::string_view name, TPipeClientProc onClient,
                                             std::size_t maxConnections)
    : name_(name.substr(0, 255)),
      onClient_(std::move(onClient)),
      maxConnections_(maxConnections == 0 ? 1 : maxConnections) {}

TPipeServerWaitThread::~TPipeServerWaitThread() {
    TerminateAndWait();
    ReapConnections(true);
}

std::size_t TPipeServerWaitThread::ActiveConnections() {
    std::lock_guard<std::mutex> g(threadsMutex_);
    std::size_t n = 0;
    for (const auto& t : threads_)
        if (!t->Finished()) ++n;
    return n;
}

void TPipeServerWaitThread::ReapConnections(bool all) {
    std::vector<std::unique_ptr<TPipeServerThread>> done;
    {
        std::lock_guard<std::mutex> g(threadsMutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (all || (*it)->Finished()) {
                done.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : done) t->Stop();
    done.clear();  // joins each
}

bool TPipeServerWaitThread::StartConnection(std::unique_ptr<TPipeServerThread> thread) {
    TPipeServerThread* raw = thread.get();
    {
        std::lock_guard<std::mutex> g(slotsMutex_);
        ++served_;
    }
    raw->onEnd_ = [this] {
        std::lock_guard<std::mutex> g(slotsMutex_);
        --served_;
        slotFreed_.notify_one();
    };
    {
        std::lock_guard<std::mutex> g(threadsMutex_);
        threads_.push_back(std::move(thread));
    }
    if (raw->Start()) return true;
    // Never ran: its place is free again, and the object goes.
    raw->onEnd_ = nullptr;
    {
        std::lock_guard<std::mutex> g(slotsMutex_);
        --served_;
    }
    std::unique_ptr<TPipeServerThread> failed;
    {
        std::lock_guard<std::mutex> g(threadsMutex_);
        const auto it = std::find_if(threads_.begin(), threads_.end(),
                                     [raw](const auto& t) { return t.get() == raw; });
        if (it != threads_.end()) {
            failed = std::move(*it);
            threads_.erase(it);
        }
    }
    return false;
}

void TPipeServerWaitThread::Execute() {
    std::unique_ptr<TPipeServer> listener;
    std::int32_t backOff = 100;
    bool capLogged = false;
    while (!Terminated()) {
        try {
            if (!listener || !listener->Listening()) {
                listener = std::make_unique<TPipeServer>(name_, 0, false);
                if (!listener->Listening()) {
                    listening_ = false;
                    listener.reset();
                    for (std::int32_t slept = 0; slept < backOff && !Terminated(); slept += 50)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    backOff = backOff >= 5000 ? 5000 : backOff * 2;
                    continue;
                }
                listening_ = true;
            }
            ReapConnections(false);
            {
                // Each connection holds a thread and its buffers: at the cap
                // nothing is accepted, and a new connection waits in the
                // listen backlog (its caller within its time-out) until one
                // that is served ends.
                std::unique_lock<std::mutex> l(slotsMutex_);
                if (served_ >= maxConnections_) {
                    if (!capLogged) {
                        LogPipe("Pipe " + name_ + ": " + std::to_string(maxConnections_) +
                                " connections served at once, further connections wait");
                        capLogged = true;
                    }
                    slotFreed_.wait_for(l, std::chrono::milliseconds(200),
                                        [&] { return served_ < maxConnections_; });
                    continue;
                }
            }
            const TPipeAcceptResult r = listener->Accept(200);
            if (r == parTimeout || r == parRefused) continue;
            if (r == parFailed) {
                // A failed accept (descriptor limit, memory) must not end the
                // pipe service: wait a little and go on.
                for (std::int32_t slept = 0; slept < backOff && !Terminated(); slept += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                backOff = backOff >= 2000 ? 2000 : backOff * 2;
                continue;
            }
            backOff = 100;
            auto pipe = std::make_unique<TPipeServer>(name_, listener->Timeout(), true);
            pipe->Adopt(listener->AcceptedHandle, listener->AcceptedUid, listener->AcceptedPid);
            listener->AcceptedHandle = -1;
            std::unique_ptr<TPipeServerThread> thread;
            if (onClient_) onClient_(thread, pipe);
            if (thread && !StartConnection(std::move(thread)))
                LogPipe("Pipe " + name_ + ": no thread for a connection");
        } catch (...) {
            // One pass failed; the loop goes on.
        }
    }
    listening_ = false;
    ReapConnections(true);
}

}  // namespace corvane
