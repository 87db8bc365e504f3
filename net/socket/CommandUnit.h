// The bases of the protocol threads: TThreadServerSocket for the sessions
// of incoming connections (POP3, IMAP, SMTP), TThreadClientSocket for
// outgoing ones (account download, SMTP delivery).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "net/socket/ServerSocket.h"
#include "net/socket/SocketsUnit.h"
#include "platform/rtl/Thread.h"

namespace corvane {

// The steps of one incoming session, which TThreadServerSocket::RunSession
// drives.
struct TServerSessionSteps {
    // Greets the client; false ends the session at once.
    std::function<bool()> Start;
    // Reads and serves one command.
    std::function<void()> Command;
    // Ends the session (statistics, log, registry).
    std::function<void()> End;
    // Whether the client is still connected.
    std::function<bool()> Connected;
    // Closes the connection after an error.
    std::function<void()> Close;
    // Logs the text of an error that a step raised.
    std::function<void(std::string_view what)> Report;
};

// A connection thread of a listener.
class TThreadServerSocket : public TServerClientThread {
  public:
    using TServerClientThread::TServerClientThread;

  protected:
    // Runs a session from ClientExecute: Start, then Command while the
    // thread is not terminated and the client is connected, then End; an
    // error of Start or Command is reported and closes the connection, one
    // of End is reported; none leaves the thread. Last the connection's
    // data (the session's registry record) is cleared, so that the record
    // may go.
    void RunSession(const TServerSessionSteps& steps);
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
