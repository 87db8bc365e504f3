#include "net/socket/ServerSocket.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/socket/SocketUtils.h"
#include "platform/os/IPAddressText.h"

namespace corvane {

namespace {

// Accept failures that belong to the one connection being accepted (the
// peer reset it, or a network went away under it): the next one is fine.
bool IsConnectionAcceptError(int e) {
    switch (e) {
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// Accept failures from a passing lack of descriptors or memory: waited out.
bool IsResourceAcceptError(int e) {
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// How long the accept loop waits before it tries again when resources ran out.
constexpr std::int32_t kResourceRetryMs = 100;

}  // namespace

// ---------------------------------------------------------------------------
// TServerClientWinSocket

TServerClientWinSocket::TServerClientWinSocket(std::int32_t handle,
                                               TServerWinSocket* serverWinSocket)
    // A datagram "connection" is the listener's own descriptor: it keeps
    // the listener's options (no stream time-outs, no address reuse).
    : TCustomWinSocket(handle, serverWinSocket != nullptr ? serverWinSocket->SocketType : stTCP),
      ServerWinSocket(serverWinSocket) {
    if (ServerWinSocket != nullptr) ServerWinSocket->AddClient(this);
}

TServerClientWinSocket::~TServerClientWinSocket() {
    if (ServerWinSocket != nullptr) ServerWinSocket->RemoveClient(this);
    if (SharesListenerHandle) {
        FreeSSL();
        Handle = -1;
        Connected = false;
    }
}

void TServerClientWinSocket::Disconnect(std::int32_t handle) {
    if (!SharesListenerHandle) {
        TCustomWinSocket::Disconnect(handle);
        return;
    }
    std::lock_guard<std::recursive_mutex> g(SocketLock);
    FreeSSL();
    if (handle != -1 && handle == Handle) {
        Handle = -1;
        Connected = false;
    }
}

// ---------------------------------------------------------------------------
// TServerAcceptThread

TServerAcceptThread::TServerAcceptThread(TServerWinSocket* serverSocket)
    : TThread(kSocketThreadStackSize), ServerSocket(serverSocket) {}

TServerAcceptThread::~TServerAcceptThread() {
    TerminateAndWait();
}

void TServerAcceptThread::Execute() {
    TServerWinSocket& s = *ServerSocket;
    const std::int32_t maxConnections = s.activeLimit_;
    while (!Terminated()) {
        while (s.Paused && !Terminated()) {
            s.ResumeEvent.WaitFor(-1);
            s.ResumeEvent.ResetEvent();
        }
        if (maxConnections > 0) {
            for (;;) {
                {
                    std::lock_guard<std::recursive_mutex> g(s.ListLock);
                    if (Terminated() ||
                        static_cast<std::int32_t>(s.Connections.size()) < maxConnections)
                        break;
                    s.WaitingForSlot = true;
                }
                s.ResumeEvent.WaitFor(-1);
                s.ResumeEvent.ResetEvent();
            }
        }
        if (Terminated()) break;
        if (s.Accept(s.Handle) == -1) {
            // A listener being stopped refuses what it accepts before this
            // thread is told to end: that is no failure of the listener.
            if (Terminated() || s.stopping_) break;
            // The listener itself failed: the service process is shut down.
            ::kill(::getpid(), SIGINT);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// TServerWinSocket

TServerWinSocket::TServerWinSocket(std::int32_t handle) : TCustomWinSocket(handle) {}

TServerWinSocket::~TServerWinSocket() {
    if (Handle != -1) Disconnect(Handle);
}

void TServerWinSocket::StartListening(std::string_view host, std::string_view address,
                                      std::int32_t backLog, std::uint16_t port) {
    if (!Connected) Listen(host, address, backLog, port);
    if (!Connected) return;
    if (AcceptThread) {
        if (!AcceptThread->Terminated() || AcceptThread->IsCurrentThread()) return;
        AcceptThread->WaitFor();
        AcceptThread.reset();
    }
    activeLimit_ = MaxConnections;
    auto thread = std::make_unique<TServerAcceptThread>(this);
    if (!thread->Start()) {
        Disconnect(Handle);
        throw ESocketError(EAGAIN, "listen");
    }
    AcceptThread = std::move(thread);
}

void TServerWinSocket::StartAcceptThread() {
    if (Connected) StartListening({}, {}, 0, 0);
}

TServerClientWinSocket* TServerWinSocket::GetClientSocket(std::int32_t handle) {
    return new TServerClientWinSocket(handle, this);
}

TServerClientThread* TServerWinSocket::GetServerThread(TServerClientWinSocket* clientSocket) {
    {
        std::lock_guard<std::recursive_mutex> g(ListLock);
        for (TServerClientThread* t : Threads) {
            if (t->TakesConnections()) {
                t->AttachClient(clientSocket);
                return t;
            }
        }
    }
    TServerClientThread* thread = nullptr;
    if (OnGetThread) OnGetThread(this, clientSocket, thread);
    if (thread == nullptr) return nullptr;
    thread->AttachClient(clientSocket);
    if (!thread->CreatedSuspended() && !thread->Start()) {
        // No thread could be created for it: the connection goes back to
        // the caller, which closes it.
        thread->DetachClient();
        RemoveThread(thread);
        delete thread;
        return nullptr;
    }
    return thread;
}

void TServerWinSocket::Lock() {
    ListLock.lock();
}
void TServerWinSocket::Unlock() {
    ListLock.unlock();
}

std::int32_t TServerWinSocket::Accept(std::int32_t listenHandle) {
    std::int32_t h;
    if (SocketType == stTCP) {
        for (;;) {
            h = TCustomWinSocket::Accept(listenHandle);
            const int e = errno;
            if (stopping_) {
                if (h >= 0) ::close(h);
                return -1;
            }
            if (h >= 0) break;
            if (IsConnectionAcceptError(e)) continue;
            if (IsResourceAcceptError(e)) {
                stopEvent_.WaitFor(kResourceRetryMs);
                continue;
            }
            return -1;
        }
    } else {
        for (;;) {
            const std::int32_t rc = WaitForReadable(listenHandle, Timeout > 0 ? Timeout : -1);
            if (stopping_) return -1;
            if (rc > 0) break;
            if (rc < 0) return -1;
        }
        h = listenHandle;
    }

    TServerClientWinSocket* client = nullptr;
    try {
        client = GetClientSocket(h);
    } catch (...) {
        client = nullptr;
    }
    if (client == nullptr) {
        if (SocketType == stTCP) ::close(h);
        return h;
    }
    client->IPv6 = IPv6;
    client->SocketType = SocketType;
    if (SocketType == stUDP) client->SharesListenerHandle = true;

    TServerClientThread* thread = nullptr;
    try {
        thread = GetServerThread(client);
    } catch (...) {
        thread = nullptr;
    }
    if (thread == nullptr) {
        try {
            client->Close();
        } catch (...) {
            // The connection is dropped either way.
        }
        delete client;
        if (SocketType == stUDP && !OnGetThread) {
            // Nobody reads datagrams here: drop the one waiting, or the
            // descriptor stays readable and the loop never rests.
            char drop;
            (void)::recv(h, &drop, sizeof drop, MSG_DONTWAIT);
        }
    }
    return h;
}

void TServerWinSocket::Disconnect(std::int32_t handle) {
    if (handle == -1 || handle != Handle) {
        TCustomWinSocket::Disconnect(handle);
        return;
    }
    // Stops are serialised by a lock of their own, not SocketLock: a session
    // asking the listener for its address while the listener waits for that
    // session to end must not block.
    std::lock_guard<std::recursive_mutex> stopGuard(stopLock_);
    stopping_ = true;
    stopEvent_.SetEvent();
    const std::int32_t cacheSize = ThreadCacheSize;
    try {
        SetThreadCacheSize(0);
        // The accept thread goes first, so no connection is handed out while
        // the others are stopped.
        if (AcceptThread) {
            AcceptThread->Terminate();
            ResumeEvent.SetEvent();
            ::shutdown(handle, SHUT_RDWR);
            // A handler on the accept thread that stops its own listener
            // leaves the ended thread to be joined later.
            if (!AcceptThread->IsCurrentThread()) {
                AcceptThread->WaitFor();
                AcceptThread.reset();
            }
        }
        for (;;) {
            TServerClientThread* thread;
            {
                std::lock_guard<std::recursive_mutex> g(ListLock);
                if (Threads.empty()) break;
                thread = Threads.back();
                if (thread->IsCurrentThread()) {
                    // A session stopping its own listener: it is let go and
                    // ends (and frees itself) when its session returns,
                    // no longer tied to this listener.
                    Threads.pop_back();
                    thread->Terminate();
                    thread->ServerSocket = nullptr;
                    if (TServerClientWinSocket* own = thread->ClientSocket()) {
                        RemoveClient(own);
                        own->ServerWinSocket = nullptr;
                    }
                    continue;
                }
                // Taken over while still registered, so it cannot free
                // itself on the way out.
                thread->SetFreeOnTerminate(false);
            }
            thread->Terminate();
            thread->InterruptClient();
            thread->WakeEvent.SetEvent();
            thread->WaitFor();
            RemoveThread(thread);
            delete thread;
        }
        for (;;) {
            TServerClientWinSocket* client;
            {
                std::lock_guard<std::recursive_mutex> g(ListLock);
                if (Connections.empty()) break;
                client = Connections.back();
            }
            delete client;
        }
    } catch (...) {
        // Shutting the listener down goes on whatever a connection says.
    }
    TCustomWinSocket::Disconnect(handle);
    try {
        SetThreadCacheSize(cacheSize);
    } catch (...) {
        // The cache is emptied on a best-effort basis at shut-down.
    }
    ResumeEvent.ResetEvent();
    stopEvent_.ResetEvent();
    WaitingForSlot = false;
    stopping_ = false;
    ReapFinishedThreads();
}

void TServerWinSocket::AddClient(TServerClientWinSocket* clientSocket) {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    if (std::find(Connections.begin(), Connections.end(), clientSocket) == Connections.end())
        Connections.push_back(clientSocket);
}

void TServerWinSocket::RemoveClient(TServerClientWinSocket* clientSocket) {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    auto it = std::find(Connections.begin(), Connections.end(), clientSocket);
    if (it != Connections.end()) Connections.erase(it);
    if (WaitingForSlot && static_cast<std::int32_t>(Connections.size()) < activeLimit_) {
        WaitingForSlot = false;
        ResumeEvent.SetEvent();
    }
}

void TServerWinSocket::AddThread(TServerClientThread* thread) {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    if (std::find(Threads.begin(), Threads.end(), thread) != Threads.end()) return;
    Threads.push_back(thread);
    if (static_cast<std::int32_t>(Threads.size()) <= ThreadCacheSize) thread->KeepInCache = true;
}

void TServerWinSocket::RemoveThread(TServerClientThread* thread) {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    auto it = std::find(Threads.begin(), Threads.end(), thread);
    if (it != Threads.end()) Threads.erase(it);
}

std::int32_t TServerWinSocket::GetActiveConnections() {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    return static_cast<std::int32_t>(Connections.size());
}

TServerClientWinSocket* TServerWinSocket::GetConnection(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    if (index < 0 || index >= static_cast<std::int32_t>(Connections.size())) return nullptr;
    return Connections[static_cast<std::size_t>(index)];
}

std::int32_t TServerWinSocket::GetActiveThreads() {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    return static_cast<std::int32_t>(std::count_if(
        Threads.begin(), Threads.end(), [](TServerClientThread* t) { return t->ClientSocket(); }));
}

std::int32_t TServerWinSocket::GetThreadCount() {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    return static_cast<std::int32_t>(Threads.size());
}

void TServerWinSocket::SetThreadCacheSize(std::int32_t value) {
    std::lock_guard<std::recursive_mutex> g(ListLock);
    if (value == ThreadCacheSize) return;
    const std::int32_t limit = std::min<std::int32_t>(value, ThreadCacheSize);
    ThreadCacheSize = value;
    for (std::size_t i = 0; i < Threads.size(); ++i)
        Threads[i]->KeepInCache = static_cast<std::int32_t>(i) < limit;
}

void TServerWinSocket::SetPaused(bool value) {
    if (Paused == value) return;
    Paused = value;
    if (!value) ResumeEvent.SetEvent();
}

// ---------------------------------------------------------------------------
// TServerSocket

void TServerSocket::SetActive(bool value) {
    if (value == Connected) return;
    if (!value) {
        Disconnect(Handle);
    } else {
        StartListening({}, Address, BackLog, Port);
    }
}

void TServerSocket::SetAddress(std::string_view value) {
    Address.assign(value);
    if (IsIPv6Address(value)) IPv6 = true;
}

// ---------------------------------------------------------------------------
// TServerClientThread

TServerClientThread::TServerClientThread(bool createSuspended,
                                         TServerClientWinSocket* /*clientSocket*/)
    : TThread(kSocketThreadStackSize), createSuspended_(createSuspended) {
    SetFreeOnTerminate(true);
}

void TServerClientThread::SetClientData(void* data) {
    TServerClientWinSocket* client = client_;
    if (!client) return;
    if (ServerSocket) {
        ServerSocket->Lock();
        client->Data = data;
        ServerSocket->Unlock();
    } else {
        client->Data = data;
    }
}

TServerClientThread::~TServerClientThread() {
    TerminateAndWait();
    delete DetachClient();
}

void TServerClientThread::AttachClient(TServerClientWinSocket* clientSocket) {
    {
        std::lock_guard<std::mutex> g(clientLock_);
        client_ = clientSocket;
    }
    if (clientSocket != nullptr) {
        ServerSocket = clientSocket->ServerWinSocket;
        if (ServerSocket != nullptr) ServerSocket->AddThread(this);
    }
    WakeEvent.SetEvent();
}

bool TServerClientThread::WaitForClient() {
    if (WakeEvent.WaitFor(-1) == wrSignaled) WakeEvent.ResetEvent();
    return !Terminated();
}

bool TServerClientThread::ReleaseClient() {
    TServerClientWinSocket* old = nullptr;
    bool stop = false;
    auto release = [&] {
        stop = Terminated() || !KeepInCache;
        if (stop) stopping_ = true;
        old = DetachClient();
    };
    if (ServerSocket != nullptr) {
        // Decided under the list lock, so the listener never hands a
        // connection to a thread that is on its way out.
        std::lock_guard<std::recursive_mutex> g(ServerSocket->ListLock);
        release();
    } else {
        release();
    }
    delete old;
    return stop;
}

void TServerClientThread::Execute() {
    try {
        for (;;) {
            if (WaitForClient() && ClientSocket() != nullptr) ClientExecute();
            if (ReleaseClient()) break;
        }
    } catch (...) {
        KeepInCache = false;
        try {
            MarkStopping();
            delete DetachClient();
        } catch (...) {
            // Nothing may escape the thread; the client is gone either way.
        }
    }
}

void TServerClientThread::DoTerminate() {
    MarkStopping();
    if (ServerSocket != nullptr) ServerSocket->RemoveThread(this);
}

bool TServerClientThread::TakesConnections() const noexcept {
    return client_ == nullptr && !stopping_ && Started() && !Finished() && !Terminated();
}

void TServerClientThread::InterruptClient() {
    std::lock_guard<std::mutex> g(clientLock_);
    TServerClientWinSocket* c = client_;
    if (c != nullptr && c->Connected) c->Interrupt();
}

TServerClientWinSocket* TServerClientThread::DetachClient() {
    std::lock_guard<std::mutex> g(clientLock_);
    return client_.exchange(nullptr);
}

void TServerClientThread::MarkStopping() {
    if (ServerSocket != nullptr) {
        std::lock_guard<std::recursive_mutex> g(ServerSocket->ListLock);
        stopping_ = true;
    } else {
        stopping_ = true;
    }
}

}  // namespace corvane
