// The call list: every call passing through the proxy, by Call-ID, with its
// state as INVITE, its responses, CANCEL and BYE show it, the limit of
// simultaneous calls, and the coordination of forked calls.
//
// A forked call (a request sent to several targets at once) holds back the
// failures of its forks until every fork has failed or has been quiet for
// kSIPForkTimeoutDays; when one fork answers, the others get a CANCEL that
// carries "X-Corvane-Call-Status: cancel-multi-call". A call ends (and is
// written to the call logs through the proxy seams) on BYE, on CANCEL or a
// failure before the answer, when the administration closes it, or by the
// housekeeping: an unanswered call after 5 hours without a message, an
// answered one after 12 hours without a message or 24 hours after its
// answer (a lost BYE must not hold a call slot for ever). Every message of
// a tracked call counts as activity.
//
// Every operation takes the global lock tlStandard and may be called with
// it held; FindCall leaves the locking to its caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/rtl/Hook.h"
#include "platform/rtl/SysDateTime.h"
#include "sip/SIPMessage.h"

namespace corvane {

class TSIPServer;

enum TSIPCallType : std::uint8_t { sctDialIn, sctDialOut };
// scsNone as an argument leaves the status unchanged.
enum TSIPCallStatus : std::uint8_t {
    scsAnswered,
    scsBusy,
    scsNoAnswer,
    scsCancelled,
    scsFailed,
    scsError,
    scsNone
};

// A fork that has been quiet this long counts as final.
inline constexpr TDateTime kSIPForkTimeoutDays = 5.0 / 86400.0;
// An unanswered call ends after this long without a message.
inline constexpr TDateTime kSIPUnansweredCallDays = 5.0 / 24.0;
// An answered call ends after this long without a message of the call, or
// this long after its answer.
inline constexpr TDateTime kSIPAnsweredIdleDays = 12.0 / 24.0;
inline constexpr TDateTime kSIPAnsweredMaxDays = 1.0;
// How long the BYE that ended a call is remembered: the lifetime of its
// server transaction (64 times T1), within which the caller may send it
// again when the answer is slow.
inline constexpr TDateTime kSIPEndedRequestDays = 32.0 / 86400.0;
// At most this many such BYEs are remembered (the oldest go first).
inline constexpr std::size_t kSIPEndedRequestMax = 4096;
// The header of the CANCEL and BYE requests sent to the other forks.
inline constexpr std::string_view kSIPCallStatusHeader = "X-Corvane-Call-Status: ";
inline constexpr std::string_view kSIPCancelMultiCall = "cancel-multi-call";

struct TSIPCallTarget {
    TDateTime Time = 0;     // when the fork was made or last answered
    std::int32_t Code = 0;  // its last status code, 0 at first
    std::string URI;        // [255] user@host
};

struct TSIPCall {
    std::string CallID;   // [127]
    TDateTime Start = 0;  // creation; the answer time once answered
    TDateTime End = 0;
    TDateTime LastActivity = 0;
    std::string Callee;  // [255] user@host of the INVITE's request-URI
    TSIPCallType CallType = sctDialIn;
    TSIPCallStatus Status = scsNone;
    std::string CallerName;     // [127]
    std::string Caller;         // [127] From user@host
    std::string CalleeName;     // [127]
    std::string CalleeAddress;  // [127] To user@host, or who answered
    std::string SourceIP;       // [63]
    bool ViaGateway = false;
    std::string GatewayName;  // [127] the gateway's contact address
    void* Gateway = nullptr;
    std::int32_t LastCode = 0;
    std::vector<TSIPCallTarget> Targets;  // the forks
    // The branch of the caller's top Via of the first INVITE: the forks'
    // own branches derive from it (SIPForkBranch).
    std::string Branch;
    // The CSeq number of that INVITE.
    std::int32_t InviteCSeq = 0;
    // The server refused the call before its caller was verified: it is
    // no call of the accounts it names (only the system call log has it).
    bool Unverified = false;
    // Timer B of the forwarded INVITE of CSeq TimerBCSeq: the request as
    // it was forwarded (to answer it), when the wait for any response of
    // the next hop ends, and whether one came.
    std::string PendingInvite;
    std::chrono::steady_clock::time_point TimerBDeadline{};
    std::int32_t TimerBCSeq = 0;
    bool AwaitingResponse = false;
};

// What the call list and the proxy need of parts built elsewhere; each
// seam's fallback is stated beside it.
struct TSIPProxySeams {
    // Writes a finished call to the call logs; nothing without it.
    THook<void(const TSIPCall& call)> LogFinishedCall;
    // The SIP rules' judgement of a request (they may add targets or
    // answer it themselves); false stops the request. Every request
    // passes without it.
    THook<bool(TSIPServer& server)> ApplySIPRules;
    // The gateway routing (may add targets and mark the request
    // ToGateway); false when it answered the request itself (a caller
    // challenged before going out). Nothing without it.
    THook<bool(TSIPServer& server)> RouteToGateway;
    // The gateway whose contact address is Contact: its MaxCalls and the
    // first of its target users; false when there is none (also without
    // the seam).
    THook<bool(std::string_view contact, std::int32_t& maxCalls, std::string& firstTargetUser,
               void*& gateway)>
        FindGateway;
    // A response on its way back: a provider's challenge to a gateway
    // account is recorded (and made to ask for the caller's own domain);
    // true when the response comes from the gateway of its call, whose
    // Contact then stays. False without it.
    THook<bool(TSIPServer& server)> GatewayResponse;
    // The answers to the server's own requests (gateway registrations,
    // the call dialer); dropped without it.
    THook<void(TSIPServer& server)> OwnResponse;
    // StartSIPServices: the SIP rules, the gateways (Force: registrations
    // by force), the RTP relay, the call dialer's names.
    THook<void()> LoadSIPRules;
    THook<void(bool registerByForce)> LoadGateways;
    THook<void()> StartRTPRelay;
    // RunSIPHousekeeping: the due gateway registrations and the click-to-
    // call list.
    THook<void()> RefreshGatewayRegistrations;
    THook<void()> DialerHousekeeping;
    // The host of the cluster's primary node when this server is a
    // secondary node; '' (also without the seam) otherwise.
    THook<std::string()> PrimaryNodeHost;

    void Reset() {
        LogFinishedCall.Reset();
        ApplySIPRules.Reset();
        RouteToGateway.Reset();
        FindGateway.Reset();
        GatewayResponse.Reset();
        OwnResponse.Reset();
        LoadSIPRules.Reset();
        LoadGateways.Reset();
        StartRTPRelay.Reset();
        RefreshGatewayRegistrations.Reset();
        DialerHousekeeping.Reset();
        PrimaryNodeHost.Reset();
    }
};
TSIPProxySeams& SIPProxySeams();

// The display name of a From or To value: the text before '<' (of the
// part before ';' when there is no '<'), trimmed, a quoted name unquoted
// with its backslash escapes undone.
std::string SIPDisplayName(std::string_view value);
// The branch of fork Index of a request whose incoming branch is Branch:
// a distinct, reproducible branch per fork, so that a CANCEL or an ACK of
// the caller reaches each fork with the branch of its INVITE.
std::string SIPForkBranch(std::string_view branch, std::size_t index);

class TSIPCallsObject {
  public:
    TSIPCallsObject();
    TSIPCallsObject(const TSIPCallsObject&) = delete;
    TSIPCallsObject& operator=(const TSIPCallsObject&) = delete;

    // The call of CallID or nullptr; the caller holds tlStandard.
    TSIPCall* FindCall(std::string_view callID);
    // Follows Msg (received with Server's socket and peer, or sent by the
    // server; Server may be nullptr); false when the message must not be
    // passed on (a fork's failure held back).
    bool TrackSIPMessage(std::string_view msg, TSIPServer* server);
    void UpdateCall(std::string_view callID, std::string_view msg, bool onlyExisting,
                    TSIPServer* server, std::int32_t code, TSIPCallStatus status);
    // Ends the call (logged and removed) unless it is answered and neither
    // Force nor scsNone asks for that; true when it ended.
    bool FinishCall(std::string_view callID, std::string_view msg, bool force, std::int32_t code,
                    TSIPCallStatus status);
    // Whether one more call may start for the request in Info (the INVITE
    // is tracked already, so it counts): the gateway's and the server's
    // limit, each allowing exactly that many calls.
    bool CanPlaceCall(const TSIPInfo& info);
    // Whether Msg is a retransmission of a BYE that ended a call within
    // kSIPEndedRequestDays: the same Call-ID, From and To tags, CSeq and
    // top Via branch. Such a request is judged as the original was (it
    // belonged to the call); any other request of an ended call is not.
    bool IsEndedCallRetransmission(std::string_view msg);
    void SetCallGateway(std::string_view callID, std::string_view contact, void* gateway);
    // Ends the call whose Call-ID has the CRC-32 Number.
    void CloseCallSession(std::uint32_t number);
    // The housekeeping: ends the calls past their time (one walk).
    void ExpireCalls();

    // Marks the call of CallID as refused before its caller was verified.
    void MarkUnverified(std::string_view callID);
    // A forwarded request of the call failed to leave for fork Index of
    // Count targets: the fork counts as failed with Code.
    void MarkForkFailed(std::string_view callID, std::size_t index, std::size_t count,
                        std::int32_t code);
    // Starts Timer B for the INVITE Request (as forwarded, before the
    // proxy's Via) of its call: without any response of the next hop
    // within TimerB, the caller is answered "408 Request Timeout" and the
    // call ends. A retransmission does not start it again.
    void ArmTimerB(std::string_view callID, std::string_view request);
    // A response Msg of the next hop to the call of CallID came: an
    // INVITE's stops its Timer B.
    void NoteResponse(std::string_view callID, std::string_view msg);
    // How long a forwarded INVITE waits for any response (64 times T1).
    std::chrono::milliseconds TimerB{32000};

    std::int32_t Count();
    std::int32_t PeakCalls();
    std::int32_t TotalCalls();
    // A copy of every call, for the session list.
    std::vector<TSIPCall> Snapshot();

    // The list's clock; Now() unless a test sets another.
    std::function<TDateTime()> Clock;

  private:
    // The CANCELs for the forks other than Keep (sent after the lock).
    struct TPendingCancel {
        std::string Host;
        std::string Text;
    };
    // The fork step of a response; false holds it back.
    bool TrackForkResponse(TSIPCall& call, std::string_view msg, std::int32_t code,
                           TSIPServer& server, std::vector<TPendingCancel>& cancels);
    void FinishLocked(std::unordered_map<std::string, std::unique_ptr<TSIPCall>>::iterator it);
    // Remembers the BYE Msg that ended its call; drops what is past its
    // time.
    void RememberEndingRequest(std::string_view msg);
    void DropEndedRequests(TDateTime now);

    std::unordered_map<std::string, std::unique_ptr<TSIPCall>> calls_;
    // The transaction keys of the BYEs that ended calls, with the time
    // each is forgotten, and the keys in the order they came.
    std::unordered_map<std::string, TDateTime> endedRequests_;
    std::deque<std::string> endedOrder_;
    std::int32_t peak_ = 0;
    std::int32_t total_ = 0;

    // The Timer B thread: started with the first armed timer, woken when
    // one is armed, it answers the INVITEs whose time is up.
    void RunTimerB(const std::stop_token& stop);
    std::mutex timerMutex_;
    std::condition_variable_any timerWake_;
    std::uint64_t timerArmed_ = 0;
    // Last, so it stops before the calls go.
    std::jthread timerThread_;
};

// The process's call list.
TSIPCallsObject& SIPCallList();

}  // namespace corvane
