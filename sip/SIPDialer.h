// The call dialer (click-to-call): on a program's request the server
// connects a local user with another party. It plays a user agent of its
// own ("Call Dialer"): it calls the user's phone first with an SDP that
// puts the phone's leg on hold, and when the phone answers it asks the
// phone with a REFER to call the other party itself. It follows the
// transfer through the phone's NOTIFY messages and hangs up its own leg
// when the transfer was answered or failed.
//
// The phone is the one the request names, else the one the user's
// "~sip/siprefer.dat" gives for the callee (a line holds a regular
// expression and, after a blank, the phone address; "$n" in the address
// takes the expression's groups), else the user's registered device.
//
// Only a local user account that holds a registration may be connected
// (whoever asks, the server never rings phones for an unknown or absent
// user); the phone's own call to the callee goes through the proxy and its
// caller and gateway checks like every call of that phone. A dialer call
// lives kSIPReferCallSeconds from its creation; the housekeeping then
// removes it, and hangs up a phone leg that is still up. At most
// kSIPReferMaxCalls calls exist at a time.
//
// Every request of a call carries CSeq 1 with its method. The list and the
// calls' states are guarded by the global lock tlStandard; the messages
// leave after the lock is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"
#include "sip/SIPMessage.h"

namespace corvane {

class TSIPServer;

enum TSIPReferState : std::uint8_t {
    srsInviteReq,   // INVITE to send
    srsInviteResp,  // INVITE sent, waiting for its answer
    srsAckResp,     // answer received, REFER next
    srsAckReq,      // ACK to send
    srsReferReq,    // REFER to send
    srsReferResp,   // REFER sent, waiting for its answer
    srsByeReq,      // BYE to send
    srsDone         // BYE sent
};

inline constexpr std::int32_t kSIPReferCallSeconds = 120;
inline constexpr std::size_t kSIPReferMaxCalls = 256;
inline constexpr std::string_view kSIPReferFile = "siprefer.dat";
inline constexpr std::string_view kSIPReferUserAgent = "Corvane SIP 10.0.3 RHEL5.4";
// The dialer's identity when the settings give none.
inline constexpr std::string_view kSIPDialerDefaultAlias = "calldialer";
inline constexpr std::string_view kSIPDialerDefaultName = "\"Call Dialer\"";

struct TSIPReferItem {
    std::int32_t CSeq = 1;
    std::string CallID;
    std::string RequestURI;  // the phone's URI: request-URI and To
    std::string Caller;      // the local user's address as passed in
    std::string Callee;      // lower-case user@domain, no scheme
    std::string Target;      // host[:port] the requests go to
    std::string Domain;      // [255]
    std::string FromAddress;
    std::string FromName;
    std::string FromTag;
    std::string ToTag;
    TDateTime Created = 0;
    TSIPReferState State = srsInviteReq;
    // The branch of the INVITE: the ACK of a failed INVITE belongs to its
    // transaction and carries the same branch.
    std::string InviteBranch;
    // The phone answered the INVITE and no BYE went yet.
    bool LegUp = false;
};

// The message of the step of Call's State, which moves on to the next
// state ('' and no change when the state sends nothing). LocalHost is the
// proxy's address toward the target, for the Via and the INVITE's
// Record-Route (the SIP port is added). The SDP's times come from
// Call.Created.
std::string BuildReferStep(TSIPReferItem& call, std::string_view localHost);

// The dialer's alias and display name: the settings', else the defaults.
std::string SIPDialerAlias();
std::string SIPDialerName();

class TSIPReferCalls {
  public:
    TSIPReferCalls() = default;
    TSIPReferCalls(const TSIPReferCalls&) = delete;
    TSIPReferCalls& operator=(const TSIPReferCalls&) = delete;

    // Places a call connecting Caller (a local user) with Callee, through
    // Phone when it is not empty; false when SIP is off, Caller is no
    // local user with a registration, no phone is found, Callee is empty,
    // the callee or the phone holds a blank, a control character, a quote,
    // an angle bracket or a comma, or the list is full.
    bool StartReferCall(std::string_view caller, std::string_view callee, std::string_view phone);
    // The call with exactly this Call-ID or nullptr; the caller holds
    // tlStandard while it uses the result.
    TSIPReferItem* FindReferCall(std::string_view callID);
    // An answer to one of the dialer's requests; false when no dialer call
    // has its Call-ID.
    bool HandleResponse(const TSIPInfo& info);
    // A NOTIFY of a dialer call's REFER (content type message/sipfrag):
    // answered "200 OK"; a final status of the transfer brings the BYE.
    // False when no dialer call has its Call-ID (nothing is answered).
    bool HandleNotify(TSIPServer& server);
    // Removes every call created more than kSIPReferCallSeconds ago (a
    // phone leg still up gets its BYE first).
    void ExpireReferCalls();

    std::size_t Count();
    // The list's clock; Now() unless a test sets another.
    std::function<TDateTime()> Clock;

  private:
    struct TPendingSend {
        std::string Target;
        std::string Text;
    };
    TDateTime Current() const;
    // The message of the call's current step, queued in Out.
    void SendReferStep(TSIPReferItem& call, std::vector<TPendingSend>& out);
    // Sends the queued messages (without the lock).
    static void Flush(std::vector<TPendingSend>& out);
    void HandleReferResponse(TSIPReferItem& call, const TSIPInfo& info,
                             std::vector<TPendingSend>& out);

    std::vector<std::unique_ptr<TSIPReferItem>> calls_;
};

// The process's dialer calls.
TSIPReferCalls& SIPReferCalls();

// Fills the dialer's seams of the proxy (SIPProxySeams()): the answers to
// its requests (answers of other own requests go to the handler installed
// before) and the housekeeping.
void InstallSIPDialerSeams();

}  // namespace corvane
