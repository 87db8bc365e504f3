// The groupware calls over BEEP: the handler of one message of a session
// and the connection thread of the service's BEEP listener.
//
// A call is a message of the content type "application/corvane-calendar"
// whose body is the request text of the call interface; the reply text
// goes back as the "RPY". Every other content type is refused with an
// "ERR". A peer that is not on this machine must start the TLS profile
// before its first call: calls over a plain connection from elsewhere are
// refused with an "ERR" (code 538), so that no password or session key
// travels in clear.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/store/GWCallRoutines.h"
#include "net/beep/BEEPServer.h"
#include "net/socket/ServerSocket.h"

namespace corvane {

// Serves one message of Session for the caller Connection (its Secure flag
// follows the session's TLS state): true with Reply the call's reply, or
// false with the refusal's code and text.
bool ServeCalendarBEEPMessage(TBEEPServerSession& session, TCalendarConnection& connection,
                              std::string_view contentType, std::string_view body,
                              std::string& reply, std::int32_t& errorCode);

// The thread of one BEEP connection of the listener: serves the session
// with ServeCalendarBEEPMessage. TLSContext (not owned; nullptr: no TLS
// profile offered) must outlive the listener's threads.
class TCalendarBEEPThread : public TServerClientThread {
  public:
    TCalendarBEEPThread(TServerClientWinSocket* client, SSL_CTX* tlsContext)
        : TServerClientThread(false, client), tlsContext_(tlsContext) {}

  protected:
    void ClientExecute() override;

  private:
    SSL_CTX* tlsContext_;
};

}  // namespace corvane
