#include "sip/SIPDialer.h"

#include "core/AccessGate.h"
#include "core/ConfigLines.h"
#include "core/MailServerRecord.h"
#include "net/pcre/PCREBinding.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPGateways.h"
#include "sip/SIPLocation.h"
#include "sip/SIPRegistrar.h"
#include "sip/SIPServer.h"
#include "sip/SIPTransport.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/LoginPolicy.h"

namespace corvane {

namespace {

constexpr std::string_view kSDPFormat =
    "v=0\r\no=- %s %s IN IP4 %s\r\ns=%s\r\nc=IN IP4 %s\r\nt=0 0\r\n"
    "m=audio 8000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=sendrecv\r\n";
// The connection address of the hold SDP: no media flows to the server.
constexpr std::string_view kHoldAddress = "0.0.0.0";

// The hold SDP of a call created at Created.
std::string HoldSDP(TDateTime created) {
    const std::int64_t id = DateTimeToUnixTime(created);
    const std::string values[] = {std::to_string(id), std::to_string(id + 8),
                                  std::string(kHoldAddress), std::string(kSIPReferUserAgent),
                                  std::string(kHoldAddress)};
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < kSDPFormat.size(); ++i) {
        if (kSDPFormat[i] == '%' && i + 1 < kSDPFormat.size() && kSDPFormat[i + 1] == 's') {
            out += values[next++];
            ++i;
        } else {
            out += kSDPFormat[i];
        }
    }
    return out;
}

// The domain of an address ("user@host:port;params" or a URI): the text
// after '@' up to ';' or '>'; '' without '@'.
std::string AddressDomain(std::string_view address) {
    const std::string uri = ExtractSIPURI(address, true, true);
    const std::size_t at = uri.find('@');
    if (at == std::string::npos) return {};
    std::string domain = uri.substr(at + 1);
    domain = domain.substr(0, domain.find(';'));
    return domain.substr(0, domain.find('>'));
}

// The host of "host[:port]".
std::string HostOf(std::string_view target) {
    return std::string(target.substr(0, target.find(':')));
}

// Callee as the REFER names it: inside its angle brackets, lower-cased,
// without its scheme, with Domain when it has none.
std::string NormalizeCallee(std::string_view callee, std::string_view domain) {
    std::string value(Trim(callee));
    const std::size_t open = value.find('<');
    if (open != std::string::npos) {
        const std::size_t close = value.find('>', open);
        value = value.substr(open + 1,
                             close == std::string::npos ? std::string::npos : close - open - 1);
    }
    value = LowerCase(Trim(value));
    const std::size_t colon = value.find(':');
    if (colon != std::string::npos) value.erase(0, colon + 1);
    if (value.empty()) return {};
    if (value.find('@') == std::string::npos) value += "@" + std::string(domain);
    return value;
}

// Whether Address can stand in a request line and a header as it is: no
// blank, control character, quote, angle bracket or comma (a callee or a
// phone given from outside must not add lines to the dialer's requests).
bool IsPlainSIPAddress(std::string_view address) {
    if (address.empty()) return false;
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == ',') return false;
    }
    return true;
}

// The phone of Callee from the user's siprefer.dat in Folder (the user's
// mailbox folder): the address of the first line whose expression matches
// Callee, its "$n" replaced by the groups; '' when none matches.
std::string PhoneFromReferFile(const std::string& folder, std::string_view callee) {
    const std::string file = folder + "~sip/" + std::string(kSIPReferFile);
    // A "~sip" that links out of the mailbox folder is not the user's.
    if (!FileExists(file) || !IsRealPathInside(folder, file, true)) return {};
    const std::string subject(callee);
    for (const std::string& raw : ReadTextLines(file)) {
        const std::string line = Trim(raw);
        if (line.empty()) continue;
        const std::size_t blank = line.find_first_of(" \t");
        if (blank == std::string::npos) continue;
        const std::string pattern = line.substr(0, blank);
        const std::string address = Trim(std::string_view(line).substr(blank + 1));
        if (address.empty() || !RegExMatch(pattern.c_str(), subject.c_str(), 0)) continue;
        return RegExReplace(pattern, subject, address, 0);
    }
    return {};
}

// The method of Msg's CSeq header.
std::string CSeqMethodOf(std::string_view msg) {
    return std::string(WordAt(Trim(GetSIPHeader(msg, "CSeq: ", true, false)), 1));
}

// The headers of the ACK, REFER and BYE: From, To with the phone's tag,
// Contact, [Refer-To,] Call-ID, CSeq, Content-Length, User-Agent,
// Max-Forwards.
void AddDialogHeaders(std::string& msg, const TSIPReferItem& call, std::string_view method,
                      bool referTo) {
    AddSIPHeader(
        msg, "From: ", call.FromName + MakeSIPURI(call.FromAddress, true) + ";tag=" + call.FromTag,
        false);
    AddSIPHeader(msg, "To: ", MakeSIPURI(call.RequestURI, true) + ";tag=" + call.ToTag, false);
    AddSIPHeader(msg, "Contact: ", MakeSIPURI(call.FromAddress, true), false);
    if (referTo) AddSIPHeader(msg, "Refer-To: ", SIPGatewayURI(call.Callee, true), false);
    AddSIPHeader(msg, "Call-ID: ", call.CallID, false);
    AddSIPHeader(msg, "CSeq: ", std::to_string(call.CSeq) + " " + std::string(method), false);
    AddSIPHeader(msg, "Content-Length: ", "0", false);
    AddSIPHeader(msg, "User-Agent: ", kSIPReferUserAgent, false);
    AddSIPHeader(msg, "Max-Forwards: ", "20", false);
}

std::string ViaValue(std::string_view localHost, std::string_view branch) {
    return "SIP/2.0/UDP " + std::string(localHost) + ":" +
           std::to_string(MailServer().C_System_Services_SIP_Port) +
           ";rport;branch=" + std::string(branch);
}

}  // namespace

std::string SIPDialerAlias() {
    const std::string alias = Trim(MailServer().C_System_Services_SIP_CallerAlias.view());
    return alias.empty() ? std::string(kSIPDialerDefaultAlias) : alias;
}

std::string SIPDialerName() {
    const std::string name = Trim(MailServer().C_System_Services_SIP_CallerName.view());
    return name.empty() ? std::string(kSIPDialerDefaultName) : name;
}

std::string BuildReferStep(TSIPReferItem& call, std::string_view localHost) {
    std::string msg;
    std::string branch;
    switch (call.State) {
        case srsInviteReq: {
            call.FromTag = GetUnixTimeText();
            call.ToTag.clear();
            const std::string sdp = HoldSDP(call.Created);
            msg = "INVITE " + call.RequestURI + " SIP/2.0\r\n\r\n" + sdp;
            AddSIPHeader(
                msg, "From: ",
                call.FromName + MakeSIPURI(call.FromAddress, true) + ";tag=" + call.FromTag, false);
            AddSIPHeader(msg, "To: ", MakeSIPURI(call.RequestURI, true), false);
            AddSIPHeader(msg, "Contact: ", MakeSIPURI(call.FromAddress, true), false);
            AddSIPHeader(msg, "Call-ID: ", call.CallID, false);
            AddSIPHeader(msg, "CSeq: ", std::to_string(call.CSeq) + " INVITE", false);
            AddSIPHeader(msg, "Content-Length: ", std::to_string(sdp.size()), false);
            AddSIPHeader(msg, "Content-Type: ", "application/sdp", false);
            AddSIPHeader(msg, "User-Agent: ", kSIPReferUserAgent, false);
            AddSIPHeader(msg, "Max-Forwards: ", "20", false);
            AddSIPHeader(msg, "Record-Route: ",
                         "<sip:" + std::string(localHost) + ":" +
                             std::to_string(MailServer().C_System_Services_SIP_Port) + ";lr>",
                         true);
            branch = GetSIPBranch(msg);
            call.InviteBranch = branch;
            call.State = srsInviteResp;
            break;
        }
        case srsAckReq: {
            msg = "ACK " + call.RequestURI + " SIP/2.0\r\n\r\n";
            AddDialogHeaders(msg, call, "ACK", false);
            // The ACK of a 2xx is a transaction of its own; that of a
            // failure belongs to the INVITE's.
            branch =
                call.LegUp || call.InviteBranch.empty() ? GetSIPBranch(msg) : call.InviteBranch;
            call.State = srsReferReq;
            break;
        }
        case srsReferReq:
            msg = "REFER " + call.RequestURI + " SIP/2.0\r\n\r\n";
            AddDialogHeaders(msg, call, "REFER", true);
            branch = GetSIPBranch(msg);
            call.State = srsReferResp;
            break;
        case srsByeReq:
            msg = "BYE " + call.RequestURI + " SIP/2.0\r\n\r\n";
            AddDialogHeaders(msg, call, "BYE", false);
            branch = GetSIPBranch(msg);
            call.LegUp = false;
            call.State = srsDone;
            break;
        default:
            return {};
    }
    AddSIPHeader(msg, "Via: ", ViaValue(localHost, branch), true);
    return msg;
}

TSIPReferCalls& SIPReferCalls() {
    static TSIPReferCalls list;
    return list;
}

TDateTime TSIPReferCalls::Current() const {
    return Clock ? Clock() : Now();
}

std::size_t TSIPReferCalls::Count() {
    TGlobalLockGuard lock(tlStandard);
    return calls_.size();
}

TSIPReferItem* TSIPReferCalls::FindReferCall(std::string_view callID) {
    if (callID.empty()) return nullptr;
    TGlobalLockGuard lock(tlStandard);
    for (const auto& call : calls_)
        if (call->CallID == callID) return call.get();
    return nullptr;
}

void TSIPReferCalls::SendReferStep(TSIPReferItem& call, std::vector<TPendingSend>& out) {
    TSIPInfo scratch;
    scratch.Socket = SIPUDPSocket();
    const std::string localHost = SIPProxyAddress(scratch, HostOf(call.Target), false);
    std::string text = BuildReferStep(call, localHost);
    if (!text.empty()) out.push_back({call.Target, std::move(text)});
}

void TSIPReferCalls::Flush(std::vector<TPendingSend>& out) {
    for (TPendingSend& send : out) {
        TSIPServer scratch;
        scratch.Info.Socket = SIPUDPSocket();
        SendSIPMessage(scratch, std::move(send.Text), send.Target, "", true);
    }
    out.clear();
}

bool TSIPReferCalls::StartReferCall(std::string_view caller, std::string_view callee,
                                    std::string_view phone) {
    if (!MailServer().C_System_Services_SIP_Enable) return false;
    // Only a local user: the account store is asked before any lock.
    const std::string callerAddress = SIPHeaderAddress(caller);
    const std::size_t at = callerAddress.find('@');
    if (at == std::string::npos) return false;
    TUserSetting setting{};
    if (!FindAccount(callerAddress, setting) || setting.Kind != aaUser) return false;
    const std::string callerDomain = LowerCase(callerAddress.substr(at + 1));

    std::string phoneAddress(Trim(phone));
    if (phoneAddress.empty()) {
        const std::string folder = AccountMailboxFolder(setting);
        if (!folder.empty()) phoneAddress = PhoneFromReferFile(folder, callee);
    }

    auto call = std::make_unique<TSIPReferItem>();
    call->Caller = std::string(caller);
    {
        // The user must be registered, whichever phone rings.
        TGlobalLockGuard lock(tlStandard);
        TSIPLocation* location = SIPLocationService().FindLocation(callerAddress, 0, "");
        if (location == nullptr || location->Bindings.empty()) return false;
        if (phoneAddress.empty()) {
            const TSIPContact& binding = location->Bindings.front();
            call->RequestURI = binding.URI;
            call->Target = binding.SourceAddress + ":" + std::to_string(binding.SourcePort);
            SetSIPText(call->Domain, callerDomain, kSIPText255);
        }
    }
    if (!phoneAddress.empty()) {
        if (!IsPlainSIPAddress(phoneAddress)) return false;
        // "sip:" also in front of an address with a port.
        call->RequestURI = SIPGatewayURI(phoneAddress, false);
        const std::string domain = AddressDomain(call->RequestURI);
        if (domain.empty()) return false;
        call->Target = domain;
        SetSIPText(call->Domain, domain, kSIPText255);
    }
    if (call->RequestURI.empty() || call->Target.empty()) return false;
    call->Callee = NormalizeCallee(callee, call->Domain);
    if (call->Callee.starts_with('@') || !IsPlainSIPAddress(call->Callee)) return false;
    call->CSeq = 1;
    call->State = srsInviteReq;
    call->Created = Current();
    // A name stamp alone: a unique file name would create the file.
    call->CallID = UniqueNameStamp() + "@" + call->Domain;
    call->FromAddress = SIPDialerAlias() + "@" + callerDomain;
    call->FromName = SIPDialerName() + " ";

    std::vector<TPendingSend> out;
    {
        TGlobalLockGuard lock(tlStandard);
        if (calls_.size() >= kSIPReferMaxCalls) return false;
        try {
            calls_.push_back(std::move(call));
        } catch (...) {
            return false;
        }
        SendReferStep(*calls_.back(), out);
    }
    Flush(out);
    return true;
}

void TSIPReferCalls::HandleReferResponse(TSIPReferItem& call, const TSIPInfo& info,
                                         std::vector<TPendingSend>& out) {
    if (call.ToTag.empty())
        call.ToTag = GetSIPParam(GetSIPHeader(info.Msg, "To: ", true, false), "tag");
    const std::int32_t status = info.StatusCode;
    const std::string method = CSeqMethodOf(info.Msg);
    switch (status / 100) {
        case 2:
            if (method == "INVITE") {
                if (call.State == srsInviteResp) {
                    call.LegUp = true;
                    call.State = srsAckReq;
                    SendReferStep(call, out);  // the ACK
                    SendReferStep(call, out);  // the REFER
                } else if (call.State == srsAckResp) {
                    call.LegUp = true;
                    call.State = srsReferReq;
                    SendReferStep(call, out);
                } else if (call.LegUp) {
                    // The phone repeats its 2xx until it hears the ACK.
                    const TSIPReferState state = call.State;
                    call.State = srsAckReq;
                    SendReferStep(call, out);
                    call.State = state;
                }
            } else if (method == "REFER" && call.State == srsReferResp) {
                // The BYE waits for the transfer's outcome.
                call.State = srsByeReq;
            }
            break;
        case 4:
        case 5:
        case 6:
            if (method == "INVITE" && !call.LegUp &&
                (call.State == srsInviteResp || call.State == srsReferReq)) {
                // The ACK of the failed INVITE (again for a repeated
                // failure); the call then rests until it expires.
                call.State = srsAckReq;
                SendReferStep(call, out);
            } else if (method == "REFER" && call.State == srsReferResp) {
                // The transfer was refused: the phone's leg on hold ends.
                call.State = srsByeReq;
                SendReferStep(call, out);
            }
            break;
        default:
            break;
    }
}

bool TSIPReferCalls::HandleResponse(const TSIPInfo& info) {
    const std::string callID = Trim(GetSIPHeader(info.Msg, "Call-ID: ", true, false));
    std::vector<TPendingSend> out;
    {
        TGlobalLockGuard lock(tlStandard);
        TSIPReferItem* call = FindReferCall(callID);
        if (call == nullptr) return false;
        HandleReferResponse(*call, info, out);
    }
    Flush(out);
    return true;
}

bool TSIPReferCalls::HandleNotify(TSIPServer& server) {
    TSIPInfo& info = server.Info;
    const std::string callID = Trim(GetSIPHeader(info.Msg, "Call-ID: ", true, false));
    std::vector<TPendingSend> out;
    {
        TGlobalLockGuard lock(tlStandard);
        TSIPReferItem* call = FindReferCall(callID);
        if (call == nullptr) return false;
        const std::string body = info.Msg.substr(SIPBodyOffset(info.Msg));
        const std::string statusLine = Trim(body.substr(0, body.find('\n')));
        const std::int32_t status = StrToNum(WordAt(statusLine, 1));
        // The transfer's outcome: the dialer's leg ends.
        if ((status / 100 == 2 || status / 100 == 4 || status / 100 == 5) &&
            call->State == srsByeReq)
            SendReferStep(*call, out);
    }
    // The answer: Contact the dialer (the To address), no body.
    const std::string to = GetSIPHeader(info.Msg, "To: ", true, false);
    server.SendSIPResponse(kSIPOK, "Contact: " + MakeSIPURI(ExtractSIPURI(to, false, true), true),
                           false, true);
    Flush(out);
    return true;
}

void TSIPReferCalls::ExpireReferCalls() {
    std::vector<TPendingSend> out;
    {
        TGlobalLockGuard lock(tlStandard);
        const TDateTime limit = Current() - kSIPReferCallSeconds / 86400.0;
        std::erase_if(calls_, [&](const std::unique_ptr<TSIPReferItem>& call) {
            if (call->Created >= limit) return false;
            if (call->LegUp) {
                // Nobody waits on the held leg any more.
                call->State = srsByeReq;
                SendReferStep(*call, out);
            }
            return true;
        });
    }
    Flush(out);
}

void InstallSIPDialerSeams() {
    TSIPProxySeams& seams = SIPProxySeams();
    seams.OwnResponse.Set([previous = seams.OwnResponse.Get()](TSIPServer& server) {
        if (SIPReferCalls().HandleResponse(server.Info)) return;
        if (previous) previous(server);
    });
    seams.DialerHousekeeping.Set([] { SIPReferCalls().ExpireReferCalls(); });
}

}  // namespace corvane
