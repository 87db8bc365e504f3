// The groupware and challenge-response objects: they pass a function name
// and its arguments on to another part of the server and return its answer
// as text.
//
// TGroupWare ("CorvaneServer.Groupware") calls the groupware call
// interface over a BEEP session it opened (connect) or, without one,
// through the pipe of the local groupware service (request 4105).
// TChallengeResponse ("CorvaneServer.ChallengeResponse") calls the SMTP
// service's quarantine, grey-list and challenge-response handler through
// its pipe (request 4107). Neither has a remote form. Every call blocks
// until the answer comes or the transport's time-out passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/AutoObject.h"
#include "net/beep/BEEPCallCalendar.h"

namespace corvane {

// Dispatched names: connect (host, TLS), disconnect, functioncall (name and
// four texts).
class TGroupWare : public TAutoObject {
  public:
    TGroupWare() = default;
    ~TGroupWare() override;
    std::string_view TraceClassName() const override { return "TGroupWare"; }

    // Opens a BEEP session to Host (a ':' and a port in it replace 5229),
    // with the TLS profile when UseTLS; Connected takes the result.
    bool Connect(std::string_view host, bool useTLS);
    // Closes the session; true.
    bool Disconnect();
    // The reply of the groupware function Name: over the session when
    // connected (BEEPCallCalendar; '' when the server refused the call with
    // an ERR, whose text LastError then holds), else through the local
    // groupware service's pipe ('' when it does not answer).
    std::string FunctionCall(std::string_view name, std::string_view a1, std::string_view a2,
                             std::string_view a3, std::string_view a4);

    TBEEPSession Session;
    bool Connected = false;
    // The text of the server's last refusal over BEEP; '' after a reply.
    std::string LastError;
    // The waits and the TLS trust of Connect (by default the server must
    // prove its name against the system's trust store).
    TBEEPOptions Options;

  protected:
    std::span<const TMethodRow> MethodTable() const override;
};

// Dispatched name: functioncall (name and three texts).
class TChallengeResponse : public TAutoObject {
  public:
    TChallengeResponse() = default;
    std::string_view TraceClassName() const override { return "TChallengeResponse"; }

    // The handler's reply to Name with the three arguments ('' when the
    // SMTP service does not run or does not answer).
    std::string FunctionCall(std::string_view name, std::string_view a1, std::string_view a2,
                             std::string_view a3);

  protected:
    std::span<const TMethodRow> MethodTable() const override;
};

}  // namespace corvane
