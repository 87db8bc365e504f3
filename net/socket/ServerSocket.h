// Listening sockets and their connection threads.
//
// A TServerSocket is a listening TCustomWinSocket with an accept thread, the
// list of accepted connections still alive and the connection threads
// registered with it. Each accepted connection is a TServerClientWinSocket
// served by one TServerClientThread, whose ClientExecute each protocol
// overrides with its session. Threads that finish a connection wait for the
// next one while they are within ThreadCacheSize (the thread cache);
// others end with their connection.
//
// Life of one connection: the accept thread accepts a descriptor and makes
// its TServerClientWinSocket (it enters Connections); an idle cached thread
// takes it, or OnGetThread makes a new thread; the thread runs
// ClientExecute, then frees the socket (it leaves Connections) and either
// waits for the next connection or ends and leaves Threads.
//
// Stopping a listener stops its accept thread, wakes and joins every
// connection thread (sessions blocked in a read return at once), frees the
// connections left and closes the descriptor. Every thread here runs with a
// 262,144-byte stack; none is detached.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket/SocketsUnit.h"
#include "platform/rtl/Thread.h"

namespace corvane {

class TServerWinSocket;
class TServerClientThread;

// One accepted connection.
class TServerClientWinSocket : public TCustomWinSocket {
  public:
    // Registers with ServerWinSocket (when given), then adopts Handle.
    TServerClientWinSocket(std::int32_t handle, TServerWinSocket* serverWinSocket);
    // Leaves the listener's Connections, then closes the descriptor.
    ~TServerClientWinSocket() override;

    // A datagram "connection" shares the listener's descriptor: closing it
    // only lets go of the descriptor, which stays open for the listener.
    void Disconnect(std::int32_t handle) override;

    TServerWinSocket* ServerWinSocket;
    bool SharesListenerHandle = false;
};

// Makes a new connection thread for ClientSocket, or leaves SocketThread
// nullptr. Runs on the accept thread. A thread returned that was not created
// suspended is started (unless the handler started it) once the connection
// is attached to it.
using TGetThreadEvent = std::function<void(TObject* sender, TServerClientWinSocket* clientSocket,
                                           TServerClientThread*& socketThread)>;

class TServerAcceptThread : public TThread {
  public:
    explicit TServerAcceptThread(TServerWinSocket* serverSocket);
    ~TServerAcceptThread() override;

    TServerWinSocket* ServerSocket;

  protected:
    void Execute() override;
};

class TServerWinSocket : public TCustomWinSocket {
  public:
    explicit TServerWinSocket(std::int32_t handle = -1);
    // Stops listening (threads, connections, accept thread) first.
    ~TServerWinSocket() override;

    // Listens when not yet listening (raises ESocketError, API "listen", on
    // failure), then starts the accept thread.
    void StartListening(std::string_view host, std::string_view address, std::int32_t backLog,
                        std::uint16_t port);
    // Starts the accept thread of a socket that already listens.
    void StartAcceptThread();

    // A new TServerClientWinSocket on Handle.
    virtual TServerClientWinSocket* GetClientSocket(std::int32_t handle);
    // An idle cached thread, else one from OnGetThread, with ClientSocket
    // attached; nullptr when none can be had.
    virtual TServerClientThread* GetServerThread(TServerClientWinSocket* clientSocket);
    // Enter and leave ListLock.
    virtual void Lock();
    virtual void Unlock();

    // One accepted connection, handed to a thread (or closed when none can
    // be had); the descriptor, or -1 when the listener failed or stops.
    // Failures that belong to one connection or a passing lack of resources
    // (no descriptors left) are waited out, not reported.
    std::int32_t Accept(std::int32_t listenHandle) override;
    // For the listener's own descriptor: stops the accept thread, every
    // connection thread and every connection, then closes the descriptor.
    // The listener's address getters stay usable meanwhile.
    void Disconnect(std::int32_t handle) override;

    void AddClient(TServerClientWinSocket* clientSocket);
    void RemoveClient(TServerClientWinSocket* clientSocket);
    void AddThread(TServerClientThread* thread);
    void RemoveThread(TServerClientThread* thread);

    std::int32_t GetActiveConnections();
    // Entry Index of Connections; nullptr out of range.
    TServerClientWinSocket* GetConnection(std::int32_t index);
    // The registered threads serving a connection now.
    std::int32_t GetActiveThreads();
    // The registered threads, busy or idle.
    std::int32_t GetThreadCount();

    // Threads at position i < min(old, new size) are kept in the cache,
    // the others end after their current connection.
    void SetThreadCacheSize(std::int32_t value);
    std::int32_t GetThreadCacheSize() const noexcept { return ThreadCacheSize; }
    // Holds the accept loop before its next accept, or lets it go on.
    void SetPaused(bool value);
    bool GetPaused() const noexcept { return Paused; }

    std::int32_t BackLog = 0;
    TGetThreadEvent OnGetThread;
    // 0 = unlimited; read by the accept thread when it starts.
    std::int32_t MaxConnections = 0;

  protected:
    friend class TServerAcceptThread;
    friend class TServerClientThread;

    std::atomic<std::int32_t> ThreadCacheSize{10};
    std::vector<TServerClientWinSocket*> Connections;
    std::vector<TServerClientThread*> Threads;
    std::recursive_mutex ListLock;
    std::unique_ptr<TServerAcceptThread> AcceptThread;
    TEvent ResumeEvent;
    std::atomic<bool> WaitingForSlot{false};
    std::atomic<bool> Paused{false};

  private:
    // The connection limit the running accept thread applies.
    std::atomic<std::int32_t> activeLimit_{0};
    // Set while the listener is being stopped.
    std::atomic<bool> stopping_{false};
    TEvent stopEvent_;
    std::recursive_mutex stopLock_;
};

class TCustomServerSocket : public TServerWinSocket {
  public:
    using TServerWinSocket::TServerWinSocket;
};

// The listener component: the component and its listening socket are one
// object.
class TServerSocket : public TCustomServerSocket {
  public:
    TServerSocket() : TCustomServerSocket(-1) {}

    // SetActive(true) and SetActive(false).
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    // Nothing when Value is the current state; true listens on Address and
    // Port (never on a host name) with BackLog, raising ESocketError on
    // failure; false stops the listener.
    void SetActive(bool value);
    bool GetActive() const noexcept { return Connected; }
    TServerSocket* Socket() noexcept { return this; }
    // Address := Value; an IPv6 address also sets IPv6 (it is never cleared
    // here).
    void SetAddress(std::string_view value);
};

class TServerClientThread : public TThread {
  public:
    // The thread frees itself when it ends. ClientSocket is not kept: the
    // connection arrives through AttachClient. A thread not created
    // suspended is started by the listener once its first connection is
    // attached (a thread cannot run before its whole object is built); one
    // created suspended waits for its creator's Start.
    explicit TServerClientThread(bool createSuspended = false,
                                 TServerClientWinSocket* clientSocket = nullptr);
    bool CreatedSuspended() const noexcept { return createSuspended_; }
    // Frees a connection still attached.
    ~TServerClientThread() override;

    // The session on ClientSocket; empty here.
    virtual void ClientExecute() {}
    // Attaches the connection, registers with its listener and wakes the
    // thread.
    virtual void AttachClient(TServerClientWinSocket* clientSocket);
    // Waits for a connection; false when the thread is to stop.
    virtual bool WaitForClient();
    // Frees the connection; true when the thread is to stop (Terminated or
    // not kept in the cache).
    virtual bool ReleaseClient();

    // The connection being served; nullptr while idle.
    TServerClientWinSocket* ClientSocket() const noexcept { return client_; }
    // Sets the Data of the connection being served (a session's registry
    // record) under its listener's lock, so that a reader of the listener's
    // connections never sees it half changed or freed; nothing while idle.
    void SetClientData(void* data);

    TServerWinSocket* ServerSocket = nullptr;
    TEvent WakeEvent;
    std::atomic<bool> KeepInCache{false};

  protected:
    void Execute() override;
    void DoTerminate() override;

  private:
    friend class TServerWinSocket;

    // Idle, cached and not stopping: may take a new connection.
    bool TakesConnections() const noexcept;
    // Wakes a session blocked on the connection (another thread calls it).
    void InterruptClient();
    // Takes the connection away without freeing it.
    TServerClientWinSocket* DetachClient();
    void MarkStopping();

    bool createSuspended_;
    mutable std::mutex clientLock_;
    std::atomic<TServerClientWinSocket*> client_{nullptr};
    std::atomic<bool> stopping_{false};
};

}  // namespace corvane
