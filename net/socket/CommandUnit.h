// The bases of the protocol threads: TThreadServerSocket for the sessions
// of incoming connections (POP3, IMAP, SMTP), TThreadClientSocket for
// outgoing ones (account download, SMTP delivery).
#pragma once

#include <memory>

#include "net/socket/ServerSocket.h"
#include "net/socket/SocketsUnit.h"
#include "platform/rtl/Thread.h"

namespace corvane {

// A connection thread of a listener; it adds nothing to TServerClientThread.
class TThreadServerSocket : public TServerClientThread {
  public:
    using TServerClientThread::TServerClientThread;
};

// A thread with its own client socket (no descriptor yet). The creator
// calls Start once the object is complete; each child supplies Execute.
class TThreadClientSocket : public TThread {
  public:
    TThreadClientSocket();
    // Stops the thread first (a session blocked on Socket is woken), then
    // frees Socket.
    ~TThreadClientSocket() override;

    // Terminates the thread, wakes a session blocked on Socket and waits for
    // the thread to end. A child whose Execute uses fields of its own calls
    // it in its destructor, before they go.
    void StopThread();

    std::unique_ptr<TCustomWinSocket> Socket;
};

}  // namespace corvane
