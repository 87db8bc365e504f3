/*
 * Runs one BEEP session per connection thread and puts a gate in front of the groupware call
 * dispatcher. ClientExecute builds the session and one TCalendarConnection, and the handler it
 * passes on gives that same connection to each message of the session. ServeCalendarBEEPMessage
 * then either refuses with a code and a text or lets the dispatcher fill the reply.
 */
#include "groupware/service/CalendarBEEP.h"

#include "groupware/calls/GroupwareCalls.h"
#include "groupware/database/GWSchema.h"
#include "net/beep/BEEPCallCalendar.h"
#include "platform/text/SameText.h"
#include "store/AuthUnit.h"

namespace corvane {

namespace {

// The longest peer name a connection keeps.
constexpr std::size_t kMaxConnectionName = 255;

}  // namespace

// On success errorCode is left untouched, so it means something only after false; reply carries
// either the call's answer or the refusal text.
bool ServeCalendarBEEPMessage(TBEEPServerSession& session, TCalendarConnection& connection,
                              std::string_view contentType, std::string_view body,
                              std::string& reply, std::int32_t& errorCode) {
    reply.clear();
    if (!SameText(contentType, kGroupwareBEEPContentType)) {
        errorCode = kBEEPErrorNotTaken;
        reply = "content type not served: " + std::string(contentType);
        return false;
    }
    if (!session.Secure && !IsLoopbackHost(session.PeerAddress)) {
        errorCode = kBEEPErrorNeedsTLS;
        reply = "groupware calls from other hosts need the TLS profile";
        return false;
    }
    // A store without its tables would answer every call with a database
    // error (a login "refused"): the caller learns what is missing.
    if (const std::string missing = CheckGWTables(); !missing.empty()) {
        errorCode = kBEEPErrorNotTaken;
        reply = missing;
        return false;
    }
    // Copied for each message and before the dispatch, because the call receives this connection
    // and must see the session's present TLS state.
    connection.Secure = session.Secure;
    DispatchGroupWareCall(body, reply, &connection);
    return true;
}

void TCalendarBEEPThread::ClientExecute() {
    TServerClientWinSocket* client = ClientSocket();
    if (client == nullptr) return;
    TBEEPServerSession session;
    session.Socket = client;
    session.TLSContext = tlsContext_;
    session.PeerAddress = client->GetRemoteAddress();
    TCalendarConnection connection;
    // Cuts an overlong address: 300 characters would keep the first 255, a shorter one stays
    // whole.
    connection.Name = session.PeerAddress.substr(0, kMaxConnectionName);
    // The handler holds connection by reference, so it must not be called once this method has
    // returned.
    BEEPServeSession(session,
                     [&connection](TBEEPServerSession& s, std::string_view type, std::string& body,
                                   std::string& reply, std::int32_t& code) {
                         return ServeCalendarBEEPMessage(s, connection, type, body, reply, code);
                     });
}

}  // namespace corvane
