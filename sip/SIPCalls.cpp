/*
 * Keeps the list of calls in progress, keyed by Call-ID, by reading SIP messages. TrackSIPMessage
 * is the main entry: an INVITE creates a call, a 2xx marks it answered, and a BYE, a CANCEL or a
 * failure ends it; for forked calls it also cancels the losing forks. Every end runs through
 * FinishLocked, which drops the call and hands it to the log seam. Calls nobody ends are left to
 * ExpireCalls, and INVITEs without a response to the Timer B thread. The list is guarded by
 * tlStandard, which methods take again while holding it, so it must be re-entrant.
 */
#include "sip/SIPCalls.h"

#include <algorithm>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "crypto/hash/StringDigests.h"
#include "platform/codec/CRC32.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPHosts.h"
#include "sip/SIPLocation.h"
#include "sip/SIPServer.h"
#include "sip/SIPTransport.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// user@host without scheme, port and parameters.
std::string BareSIPAddress(std::string_view value) {
    std::string address = ExtractSIPURI(value, true, false);
    return address.substr(0, address.find(';'));
}

// Address lower-cased, without a port after its host.
std::string ForkKey(std::string_view uri) {
    std::string key = LowerCase(uri);
    const std::size_t at = key.find('@');
    const std::size_t colon = key.find(':', at == std::string::npos ? 0 : at);
    if (colon != std::string::npos) key.resize(colon);
    return key;
}

bool IsFailureCode(std::int32_t code) {
    return code >= 400 && code <= 599;
}

bool IsServerDomainOf(std::string_view address) {
    const std::size_t at = address.find('@');
    const std::string_view domain =
        at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
    return !domain.empty() && IsLocalDomain(domain, true);
}

// The method of the CSeq header of Msg.
std::string CSeqMethod(std::string_view msg) {
    // CSeq reads like "314 INVITE": word 0 is the number, word 1 the method. The first line of a
    // response names no method, so this tells which request it answers.
    return std::string(WordAt(GetSIPHeader(msg, "CSeq: ", true, false), 1));
}

}  // namespace

TSIPProxySeams& SIPProxySeams() {
    static TSIPProxySeams seams;
    return seams;
}

std::string SIPDisplayName(std::string_view value) {
    const std::size_t angle = value.find('<');
    std::string_view text = value;
    if (angle != std::string_view::npos)
        text = text.substr(0, angle);
    else
        text = text.substr(0, text.find(';'));
    std::string name = Trim(text);
    if (name.size() >= 2 && name.front() == '"') {
        const std::string inner = name.substr(1, name.size() - 2);
        name.clear();
        for (std::size_t i = 0; i < inner.size(); ++i) {
            // A backslash is dropped and the character after it kept, even a quote. At the very
            // end it has nothing to escape and stays.
            if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
            name += inner[i];
        }
    }
    return name;
}

// The branch depends on nothing but the two arguments, so the CANCEL to a fork can compute its
// branch again without having it stored. RFC 3261 asks for the fixed prefix in every branch; the
// index in the digested text sets the forks apart.
std::string SIPForkBranch(std::string_view branch, std::size_t index) {
    return "z9hG4bK" +
           GetMD5Digest(std::string(branch) + "/" + std::to_string(index), true).substr(0, 20);
}

TSIPCallsObject::TSIPCallsObject() : Clock([] { return Now(); }) {}

namespace {

// What a retransmission of a request shares with it and a new request of
// the same dialog does not: the dialog (Call-ID, both tags), the CSeq and
// the branch of the sender's Via. '' when the request is not inside a
// dialog or has no branch.
std::string EndedRequestKey(std::string_view msg) {
    const std::string callID = Trim(GetSIPHeader(msg, "Call-ID: ", true, false));
    const std::string fromTag = GetSIPParam(GetSIPHeader(msg, "From: ", true, false), "tag");
    const std::string toTag = GetSIPParam(GetSIPHeader(msg, "To: ", true, false), "tag");
    const std::string cseq = Trim(GetSIPHeader(msg, "CSeq: ", true, false));
    const std::string branch = GetSIPParam(GetSIPHeader(msg, "Via: ", true, true), "branch");
    // A missing To tag marks a request outside a dialog. A missing From tag is accepted and leaves
    // an empty part in the key.
    if (callID.empty() || toTag.empty() || cseq.empty() || branch.empty()) return "";
    std::string key = callID;
    for (const std::string* part : {&fromTag, &toTag, &cseq, &branch}) {
        // The line break keeps neighbouring parts apart, so that the tags ab and c do not give the
        // same key as a and bc.
        key += '\n';
        key += *part;
    }
    return key;
}

}  // namespace

// The pointer stays good until the call is finished, since the map holds each call by unique_ptr.
// The caller needs tlStandard for as long as it uses the pointer.
TSIPCall* TSIPCallsObject::FindCall(std::string_view callID) {
    auto it = calls_.find(std::string(callID));
    return it == calls_.end() ? nullptr : it->second.get();
}

// Returns whether the message may be passed on; only the response to an INVITE of a forked call
// can yield false.
bool TSIPCallsObject::TrackSIPMessage(std::string_view msg, TSIPServer* server) {
    const std::string callID = Trim(GetSIPHeader(msg, "Call-ID: ", true, false));
    if (callID.empty()) return true;
    const std::string_view line = TrimView(msg.substr(0, msg.find('\n')));
    const std::string_view first = WordAt(line, 0);
    const bool response = first.find('/') != std::string_view::npos;
    const std::int32_t code = response ? StrToNum(WordAt(line, 1)) : 0;
    bool result = true;
    std::vector<TPendingCancel> cancels;
    {
        TGlobalLockGuard lock(tlStandard);
        try {
            if (!response) {
                // The BYE below passes scsNone, which lets FinishCall end an answered call and
                // keeps its status for the log. The CANCEL passes a status, so it ends a call only
                // while that is unanswered.
                if (first == "INVITE")
                    UpdateCall(callID, msg, false, server, 0, scsNoAnswer);
                else if (first == "BYE" && FinishCall(callID, msg, false, 0, scsNone))
                    RememberEndingRequest(msg);
                else if (first == "CANCEL")
                    FinishCall(callID, msg, false, 0, scsCancelled);
            } else {
                const std::int32_t cls = code / 100;
                const bool invite = CSeqMethod(msg) == "INVITE";
                // This must come before UpdateCall: the fork code has to see the call as still
                // unanswered to build the CANCELs, and UpdateCall then reads the answering fork
                // from the shortened target list.
                if (TSIPCall* call = FindCall(callID);
                    call != nullptr && invite && server != nullptr && !call->Targets.empty())
                    result = TrackForkResponse(*call, msg, code, *server, cancels);
                if (result) {
                    // A 2xx to another request, such as a BYE, is no answer of the call. A 1xx
                    // matches no branch here and just renews the activity time below.
                    if (cls == 2) {
                        if (invite) UpdateCall(callID, msg, true, server, code, scsAnswered);
                    } else if (code == 487) {
                        FinishCall(callID, msg, false, code, scsBusy);
                    } else if (cls == 4) {
                        FinishCall(callID, msg, false, code, scsFailed);
                    } else if (cls == 5) {
                        FinishCall(callID, msg, false, code, scsError);
                    }
                }
            }
            // Any message of the call shows it is alive.
            if (TSIPCall* call = FindCall(callID)) call->LastActivity = Clock();
        } catch (...) {
            // A message the tracker cannot follow still passes.
        }
    }
    // The forks' CANCELs leave without the lock: sending may resolve names.
    for (TPendingCancel& cancel : cancels) {
        TSIPServer context;
        context.Info.Socket = server != nullptr ? server->Info.Socket : nullptr;
        SendSIPMessage(context, std::move(cancel.Text), cancel.Host, "", false);
    }
    return result;
}

// Decides whether a fork's response reaches the caller, and records it in Targets. The fork is
// recognised by the registered location of the sender's address and port, not by the message. It
// runs with tlStandard held by TrackSIPMessage, so the CANCELs are just collected, to be sent once
// the lock is released.
bool TSIPCallsObject::TrackForkResponse(TSIPCall& call, std::string_view msg, std::int32_t code,
                                        TSIPServer& server, std::vector<TPendingCancel>& cancels) {
    const std::int32_t cls = code / 100;
    std::string key;
    if (TSIPLocation* location = SIPLocationService().FindLocationBySource(
            server.Info.RemoteAddress, server.Info.RemotePort, nullptr))
        key = LowerCase(location->Key);
    std::ptrdiff_t index = -1;
    if (!key.empty()) {
        for (std::size_t i = 0; i < call.Targets.size(); ++i) {
            if (ForkKey(call.Targets[i].URI) == key) {
                index = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
    }
    if (call.Status == scsAnswered) {
        // After the answer no other final answer of the first INVITE may
        // reach the caller: the other forks' 487 after our CANCEL.
        return !(cls >= 3 &&
                 StrToNum(WordAt(GetSIPHeader(msg, "CSeq: ", true, false), 0)) == call.InviteCSeq);
    }
    // From a sender that matches no fork, anything but a failure passes untouched; hence in the
    // 2xx branch below the index and the key are set.
    if (index < 0 && !IsFailureCode(code)) return true;
    const TDateTime now = Clock();
    if (index >= 0) {
        call.Targets[static_cast<std::size_t>(index)].Time = now;
        call.Targets[static_cast<std::size_t>(index)].Code = code;
    }
    bool result = true;
    if (cls == 2) {
        const TMailServer& s = MailServer();
        const std::string from = GetSIPHeader(msg, "From: ", true, false);
        // RFC 3261 has a CANCEL repeat the number of the INVITE with its own method: for 314
        // INVITE it reads 314 CANCEL.
        const std::string cseq(WordAt(GetSIPHeader(msg, "CSeq: ", true, false), 0));
        for (std::size_t i = 0; i < call.Targets.size(); ++i) {
            // A fork that gave its final answer has nothing to cancel.
            if (static_cast<std::ptrdiff_t>(i) == index || call.Targets[i].Code >= 200) continue;
            const std::string& uri = call.Targets[i].URI;
            const std::size_t at = uri.find('@');
            TPendingCancel cancel;
            cancel.Host = at == std::string::npos ? uri : uri.substr(at + 1);
            // The CANCEL names the fork's INVITE as the fork got it: its
            // branch and CSeq number, the caller's From.
            // A fork's address is bare: user@host, perhaps with a port.
            const std::string forkURI = "sip:" + uri;
            cancel.Text = "CANCEL " + forkURI + " SIP/2.0\r\n\r\n";
            AddSIPHeader(cancel.Text, "From: ", from, false);
            AddSIPHeader(cancel.Text, "To: ", "<" + forkURI + ">", false);
            AddSIPHeader(cancel.Text, "Call-ID: ", call.CallID, false);
            AddSIPHeader(cancel.Text, "CSeq: ", cseq + " CANCEL", false);
            AddSIPHeader(cancel.Text, kSIPCallStatusHeader, kSIPCancelMultiCall, false);
            AddSIPHeader(cancel.Text, "Max-Forwards: ", "70", false);
            AddSIPHeader(cancel.Text, "Content-Length: ", "0", false);
            TSIPInfo info;
            info.Socket = server.Info.Socket;
            const std::string local = SIPProxyAddress(info, cancel.Host, false);
            // The branch is made from the fork's place in Targets, so the list may be cut down to
            // one entry only after this loop.
            AddSIPHeader(cancel.Text, "Via: ",
                         "SIP/2.0/UDP " + local + ":" +
                             std::to_string(s.C_System_Services_SIP_Port) +
                             ";rport;branch=" + SIPForkBranch(call.Branch, i),
                         true);
            cancels.push_back(std::move(cancel));
        }
        TSIPCallTarget kept;
        kept.Time = now;
        kept.Code = code;
        kept.URI = key;
        // UpdateCall reads the remaining fork with front(), and the changed size lets
        // MarkForkFailed ignore late news of the others.
        call.Targets.assign(1, kept);
    } else if (cls == 4 || cls == 5) {
        // A failure is held back while another fork may still answer. With codes 486, 180 and 0
        // the 486 stops here; once the other forks have failed too, or have been silent past the
        // limit, the failure at hand goes to the caller.
        result =
            std::all_of(call.Targets.begin(), call.Targets.end(), [now](const TSIPCallTarget& t) {
                return IsFailureCode(t.Code) || now > t.Time + kSIPForkTimeoutDays;
            });
    }
    return result;
}

// Creates the call on its first INVITE and moves its status on later. onlyExisting stops a late
// 2xx from bringing back a call already finished. With a null server no source address is stored
// and no location is looked up.
void TSIPCallsObject::UpdateCall(std::string_view callID, std::string_view msg, bool onlyExisting,
                                 TSIPServer* server, std::int32_t code, TSIPCallStatus status) {
    TGlobalLockGuard lock(tlStandard);
    const TDateTime now = Clock();
    TSIPCall* call = FindCall(callID);
    if (call == nullptr) {
        if (onlyExisting) return;
        auto created = std::make_unique<TSIPCall>();
        call = created.get();
        calls_.emplace(std::string(callID), std::move(created));
        peak_ = std::max(peak_, static_cast<std::int32_t>(calls_.size()));
        ++total_;
        SetSIPText(call->CallID, callID, kSIPText127);
        call->Start = now;
        call->Status = status;
        const std::string_view line = TrimView(msg.substr(0, msg.find('\n')));
        const std::string_view uri = WordAt(line, 1);
        std::string callee;
        if (const std::size_t colon = uri.find(':'); colon != std::string_view::npos) {
            const std::size_t next = uri.find(':', colon + 1);
            callee = std::string(uri.substr(colon + 1, next == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : next - colon - 1));
            callee = callee.substr(0, callee.find(';'));
        }
        SetSIPText(call->Callee, callee, kSIPText255);
        const std::string from = GetSIPHeader(msg, "From: ", true, false);
        const std::string to = GetSIPHeader(msg, "To: ", true, false);
        SetSIPText(call->Caller, BareSIPAddress(from), kSIPText127);
        SetSIPText(call->CalleeAddress, BareSIPAddress(to), kSIPText127);
        SetSIPText(call->CallerName, SIPDisplayName(from), kSIPText127);
        SetSIPText(call->CalleeName, SIPDisplayName(to), kSIPText127);
        if (server != nullptr) SetSIPText(call->SourceIP, server->Info.RemoteAddress, kSIPText63);
        call->Branch = GetSIPBranch(msg);
        call->InviteCSeq = StrToNum(WordAt(GetSIPHeader(msg, "CSeq: ", true, false), 0));
        call->CallType = IsServerDomainOf(call->Caller) ? sctDialOut : sctDialIn;
        std::int32_t maxCalls = 0;
        std::string firstUser;
        void* gateway = nullptr;
        // The callee doubles as the gateway's name here. For a call from outside, the address
        // taken from To gives way to the gateway's first user, without parameters.
        if (SIPProxySeams().FindGateway.CallOr(false, call->Callee, maxCalls, firstUser, gateway)) {
            call->ViaGateway = true;
            SetSIPText(call->GatewayName, call->Callee, kSIPText127);
            call->Gateway = gateway;
            if (call->CallType == sctDialIn)
                SetSIPText(call->CalleeAddress, firstUser.substr(0, firstUser.find(';')),
                           kSIPText127);
        }
    }
    call->LastActivity = now;
    // A new call leaves here, created with the status it was asked for; so does a BYE, whose
    // scsNone keeps both the status and the last code.
    if (status == scsNone || status == call->Status) return;
    call->Status = status;
    if (code != 0) call->LastCode = code;
    if (status != scsAnswered) return;
    // The start moves to the answer, so the logged duration leaves out the ringing. A call that is
    // not answered keeps the time of its INVITE.
    call->Start = now;
    if (call->CallType != sctDialIn) return;
    if (call->Targets.empty()) {
        if (!IsServerDomainOf(call->CalleeAddress) && server != nullptr) {
            if (TSIPLocation* location = SIPLocationService().FindLocationBySource(
                    server->Info.RemoteAddress, server->Info.RemotePort, nullptr))
                SetSIPText(call->CalleeAddress, location->Key, kSIPText127);
        }
    } else {
        SetSIPText(call->CalleeAddress, call->Targets.front().URI, kSIPText127);
    }
}

// Returns whether a call was ended. An answered call ends by scsNone, as a BYE passes it, or by
// force; a late failure or CANCEL leaves it running.
bool TSIPCallsObject::FinishCall(std::string_view callID, std::string_view msg, bool force,
                                 std::int32_t code, TSIPCallStatus status) {
    TGlobalLockGuard lock(tlStandard);
    auto it = calls_.find(std::string(callID));
    if (it == calls_.end()) return false;
    if (it->second->Status == scsAnswered && status != scsNone && !force) return false;
    // The call exists, so UpdateCall inserts nothing into the map and the iterator stays valid for
    // FinishLocked.
    if (!msg.empty())
        UpdateCall(callID, msg, false, nullptr, code, status);
    else if (status != scsNone)
        it->second->Status = status;  // closed or expired: logged so
    FinishLocked(it);
    return true;
}

void TSIPCallsObject::FinishLocked(
    std::unordered_map<std::string, std::unique_ptr<TSIPCall>>::iterator it) {
    // Ownership leaves the map before the entry is erased, so the call lives on for the log, and
    // the log seam already sees a list without it. The caller holds tlStandard.
    std::unique_ptr<TSIPCall> call = std::move(it->second);
    calls_.erase(it);
    call->End = Clock();
    try {
        SIPProxySeams().LogFinishedCall.CallIfSet(*call);
    } catch (...) {
        // A call log that cannot be written does not keep the call.
    }
}

// Entries go oldest first, while expired or while the map is over its maximum. A key that is in
// the queue but no longer in the map just leaves the queue.
void TSIPCallsObject::DropEndedRequests(TDateTime now) {
    while (!endedOrder_.empty()) {
        auto it = endedRequests_.find(endedOrder_.front());
        if (it != endedRequests_.end()) {
            if (it->second >= now && endedRequests_.size() <= kSIPEndedRequestMax) break;
            endedRequests_.erase(it);
        }
        endedOrder_.pop_front();
    }
}

void TSIPCallsObject::RememberEndingRequest(std::string_view msg) {
    std::string key = EndedRequestKey(msg);
    if (key.empty()) return;
    const TDateTime now = Clock();
    // The key is copied into the map because the queue takes the original. A key remembered again
    // gets a new expiry but no second place in the queue.
    auto [it, added] = endedRequests_.insert_or_assign(key, now + kSIPEndedRequestDays);
    if (added) endedOrder_.push_back(std::move(key));
    DropEndedRequests(now);
}

bool TSIPCallsObject::IsEndedCallRetransmission(std::string_view msg) {
    const std::string key = EndedRequestKey(msg);
    if (key.empty()) return false;
    TGlobalLockGuard lock(tlStandard);
    try {
        const TDateTime now = Clock();
        DropEndedRequests(now);
        auto it = endedRequests_.find(key);
        // The expiry is tested again, since a renewed entry at the front of the queue can keep
        // expired ones behind it in the map.
        return it != endedRequests_.end() && it->second >= now;
    } catch (...) {
        return false;
    }
}

// Calls still ringing count too, and a limit of 0 means no limit. A count equal to the limit
// passes: with a limit of 2, two calls in the list pass and three do not.
bool TSIPCallsObject::CanPlaceCall(const TSIPInfo& info) {
    if (info.FirstWord != "INVITE") return true;
    bool result = true;
    TGlobalLockGuard lock(tlStandard);
    try {
        if (info.ToGateway) {
            std::int32_t maxCalls = 0;
            std::string firstUser;
            void* gateway = nullptr;
            if (SIPProxySeams().FindGateway.CallOr(false, info.GatewayName, maxCalls, firstUser,
                                                   gateway) &&
                maxCalls > 0) {
                const auto count = std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) {
                    return c.second->ViaGateway && c.second->GatewayName == info.GatewayName;
                });
                result = count <= maxCalls;
            }
        }
        const std::int32_t limit = MailServer().C_System_Services_SIP_MaxCalls;
        if (result && limit != 0) result = static_cast<std::int64_t>(calls_.size()) <= limit;
    } catch (...) {
        // The limits cannot be read: the call may go.
    }
    return result;
}

void TSIPCallsObject::SetCallGateway(std::string_view callID, std::string_view contact,
                                     void* gateway) {
    if (callID.empty()) return;
    TGlobalLockGuard lock(tlStandard);
    if (TSIPCall* call = FindCall(callID)) {
        call->ViaGateway = true;
        SetSIPText(call->GatewayName, contact, kSIPText127);
        call->Gateway = gateway;
    }
}

void TSIPCallsObject::CloseCallSession(std::uint32_t number) {
    TGlobalLockGuard lock(tlStandard);
    try {
        for (const auto& [id, call] : calls_) {
            if (CalcStringCRC32(id) == number) {
                // FinishCall erases the entry that id refers to, so it gets a copy, and the loop
                // must end at once. The force flag closes an answered call too, which is then
                // logged as cancelled.
                FinishCall(std::string(id), "", true, 0, scsCancelled);
                return;
            }
        }
    } catch (...) {
    }
}

// An unanswered call expires by silence; an answered one by silence or by its total length,
// however active it is.
void TSIPCallsObject::ExpireCalls() {
    TGlobalLockGuard lock(tlStandard);
    try {
        const TDateTime now = Clock();
        for (auto it = calls_.begin(); it != calls_.end();) {
            TSIPCall& call = *it->second;
            bool expired = false;
            TSIPCallStatus status = scsNone;
            if (call.Status == scsNoAnswer) {
                expired = call.LastActivity + kSIPUnansweredCallDays < now;
                status = scsNoAnswer;
            } else if (call.Status == scsAnswered) {
                // Logged as an answered call that ended now.
                expired = call.LastActivity + kSIPAnsweredIdleDays < now ||
                          call.Start + kSIPAnsweredMaxDays < now;
            }
            if (!expired) {
                ++it;
                continue;
            }
            // The next position is taken first, since FinishLocked erases this entry; erasing from
            // an unordered_map leaves the other iterators valid.
            auto next = std::next(it);
            if (status != scsNone) call.Status = status;
            FinishLocked(it);
            it = next;
        }
    } catch (...) {
    }
}

void TSIPCallsObject::MarkUnverified(std::string_view callID) {
    if (callID.empty()) return;
    TGlobalLockGuard lock(tlStandard);
    if (TSIPCall* call = FindCall(callID)) call->Unverified = true;
}

void TSIPCallsObject::MarkForkFailed(std::string_view callID, std::size_t index, std::size_t count,
                                     std::int32_t code) {
    TGlobalLockGuard lock(tlStandard);
    TSIPCall* call = FindCall(callID);
    // After an answer Targets holds one entry, so a report about the second of three forks no
    // longer fits the list and is dropped.
    if (call == nullptr || call->Targets.size() != count || index >= count) return;
    call->Targets[index].Code = code;
    call->Targets[index].Time = Clock();
}

// Keeps a copy of the request, which the timeout answer is built from. tlStandard is released
// before timerMutex_ is taken, and RunTimerB also takes them one after the other, so neither lock
// waits inside the other.
void TSIPCallsObject::ArmTimerB(std::string_view callID, std::string_view request) {
    const std::int32_t cseq = StrToNum(WordAt(GetSIPHeader(request, "CSeq: ", true, false), 0));
    {
        TGlobalLockGuard lock(tlStandard);
        TSIPCall* call = FindCall(callID);
        if (call == nullptr) return;
        // A retransmission neither restarts the wait nor starts it again
        // once the next hop answered.
        if (call->TimerBCSeq == cseq) return;
        call->TimerBCSeq = cseq;
        call->PendingInvite.assign(request);
        call->TimerBDeadline = std::chrono::steady_clock::now() + TimerB;
        call->AwaitingResponse = true;
    }
    std::lock_guard<std::mutex> lock(timerMutex_);
    // The counter tells the thread of a new deadline even if it is not waiting at this moment and
    // misses the notify.
    ++timerArmed_;
    if (!timerThread_.joinable())
        timerThread_ = std::jthread([this](const std::stop_token& stop) { RunTimerB(stop); });
    timerWake_.notify_all();
}

// A provisional response ends the wait as well. The thread is not woken: at the old deadline it
// finds nothing due and sleeps on.
void TSIPCallsObject::NoteResponse(std::string_view callID, std::string_view msg) {
    if (callID.empty() || CSeqMethod(msg) != "INVITE") return;
    TGlobalLockGuard lock(tlStandard);
    if (TSIPCall* call = FindCall(callID)) {
        call->AwaitingResponse = false;
        call->PendingInvite.clear();
    }
}

void TSIPCallsObject::RunTimerB(const std::stop_token& stop) {
    using SteadyClock = std::chrono::steady_clock;
    while (!stop.stop_requested()) {
        std::vector<std::string> due;
        SteadyClock::time_point next = SteadyClock::now() + std::chrono::hours(1);
        std::uint64_t armed = 0;
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            // Read before the calls are scanned: if an INVITE is armed after the scan, the counter
            // differs from this value and the wait below returns at once instead of sleeping past
            // the new deadline.
            armed = timerArmed_;
        }
        {
            TGlobalLockGuard lock(tlStandard);
            const SteadyClock::time_point now = SteadyClock::now();
            for (auto& [id, call] : calls_) {
                if (!call->AwaitingResponse) continue;
                if (call->TimerBDeadline <= now) {
                    // Cleared under the lock, so the request is answered once, even if the scan
                    // runs again before the call ends.
                    call->AwaitingResponse = false;
                    due.push_back(std::move(call->PendingInvite));
                    call->PendingInvite.clear();
                } else {
                    next = std::min(next, call->TimerBDeadline);
                }
            }
        }
        // The answers leave without the lock: sending may resolve names.
        for (const std::string& request : due) {
            try {
                TSIPServer server;
                server.AnswerTimedOutInvite(request);
            } catch (...) {
                // The call ends with the housekeeping instead.
            }
        }
        std::unique_lock<std::mutex> lock(timerMutex_);
        timerWake_.wait_until(lock, stop, next, [&] { return timerArmed_ != armed; });
    }
}

std::int32_t TSIPCallsObject::Count() {
    TGlobalLockGuard lock(tlStandard);
    return static_cast<std::int32_t>(calls_.size());
}

std::int32_t TSIPCallsObject::PeakCalls() {
    TGlobalLockGuard lock(tlStandard);
    return peak_;
}

std::int32_t TSIPCallsObject::TotalCalls() {
    TGlobalLockGuard lock(tlStandard);
    return total_;
}

// The calls are copied, so the caller can read them without the lock; later changes do not show in
// them.
std::vector<TSIPCall> TSIPCallsObject::Snapshot() {
    TGlobalLockGuard lock(tlStandard);
    std::vector<TSIPCall> out;
    out.reserve(calls_.size());
    for (const auto& [id, call] : calls_) out.push_back(*call);
    return out;
}

TSIPCallsObject& SIPCallList() {
    static TSIPCallsObject list;
    return list;
}

}  // namespace corvane
