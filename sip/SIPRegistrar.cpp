#include "sip/SIPRegistrar.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/hash/StringDigests.h"
#include "mail/messages/ListFiles.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/codec/Base64.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "sip/SIPHosts.h"
#include "sip/SIPLocation.h"
#include "sip/SIPMessage.h"
#include "sip/SIPServer.h"
#include "store/AccountAccess.h"
#include "store/AuthUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

const std::string& NonceSecret() {
    static const std::string secret = SecureRandomBytes(32);
    return secret;
}

constexpr std::size_t kSaltBytes = 16;

std::string NonceMAC(std::string_view time, std::string_view salt, std::string_view realm) {
    return CalcHMACSHA256(NonceSecret(),
                          std::string(time) + ";" + std::string(salt) + ";" + LowerCase(realm));
}

// The nonce counts used, by nonce and count, with their nonce's time.
class TNonceCounts {
  public:
    bool Use(std::string_view nonce, std::string_view nc, std::string_view requestKey,
             std::int64_t now) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (now - lastPurge_ >= kSIPNonceLifetime) {
            for (auto it = used_.begin(); it != used_.end();)
                it =
                    now - it->second.Time > 2 * kSIPNonceLifetime ? used_.erase(it) : std::next(it);
            lastPurge_ = now;
        }
        const auto [it, added] = used_.try_emplace(std::string(nonce) + "|" + std::string(nc),
                                                   TUse{now, std::string(requestKey)});
        return added || it->second.RequestKey == requestKey;
    }

  private:
    struct TUse {
        std::int64_t Time = 0;
        std::string RequestKey;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, TUse> used_;
    std::int64_t lastPurge_ = 0;
};

TNonceCounts& NonceCounts() {
    static TNonceCounts counts;
    return counts;
}

// What a registration's effect depends on: where it came from and what
// it binds, for how long.
std::string RegisterRequestKey(const TSIPInfo& info) {
    return GetMD5Digest(info.RemoteAddress + "\n" + std::to_string(info.RemotePort) + "\n" +
                            info.Transport + "\n" +
                            GetSIPHeader(info.Msg, "Call-ID: ", true, false) + "\n" +
                            GetSIPHeader(info.Msg, "CSeq: ", true, false) + "\n" +
                            GetSIPHeader(info.Msg, "Contact: ", false, false) + "\n" +
                            GetSIPHeader(info.Msg, "Expires: ", false, false),
                        true);
}

std::int64_t UnixNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Whether Authorization (a digest answer to a challenge of ours for
// Realm) proves the password of the account of Address for Method; Stale
// tells an answer to an expired challenge of ours. Each nonce count
// serves one request only.
bool VerifySIPDigest(const TSIPInfo& info, std::string_view authorization, std::string_view address,
                     std::string_view realm, std::string_view method, TUserSetting& setting,
                     std::string& domain, bool& stale) {
    stale = false;
    if (authorization.empty() || address.empty()) return false;
    const std::int64_t now = UnixNow();
    const std::string nonce = GetDigestParam("nonce", authorization);
    const TSIPNonceState state = CheckSIPNonce(nonce, realm, now);
    stale = state == TSIPNonceState::snStale;
    if (state != TSIPNonceState::snValid ||
        !SameText(GetDigestParam("realm", authorization), realm))
        return false;
    const std::string params =
        std::string(authorization) + ",algorithm=md5,method=" + std::string(method);
    // The address is a full address: it names an alias of a domain. No
    // failed-log-in pause: the UDP listener serves every datagram in turn.
    return AuthenticateAccount(gmDIGESTMD5, address, authorization, params, setting, domain, "",
                               true, true, true, nullptr, info.RemoteAddress) &&
           ValidateAccountAccess(setting, catSIP, domain, info.RemoteAddress) &&
           UseSIPNonceCount(nonce, GetDigestParam("nc", authorization), RegisterRequestKey(info),
                            now);
}

}  // namespace

bool IsRegisteredFromSource(const TSIPInfo& info, std::string_view caller) {
    // A request that came through another proxy (a cluster's secondary
    // node among them) has that proxy's address as its source, shared by
    // every device behind it: it says nothing about the caller.
    std::vector<std::string> vias;
    if (GetSIPHeaderValues(info.Msg, "Via: ", vias) && vias.size() > 1) return false;
    // The location stays valid only while the lock is held.
    TGlobalLockGuard lock(tlStandard);
    TSIPLocationService& locations = SIPLocationService();
    TSIPLocation* location = locations.FindLocation(caller, 0, "");
    return location != nullptr &&
           locations.FindLocationBySource(info.RemoteAddress, info.RemotePort, location) != nullptr;
}

bool IsAuthenticatedSIPCaller(const TSIPInfo& info, std::string_view caller) {
    const std::size_t at = caller.find('@');
    if (at == std::string_view::npos) return false;
    if (IsRegisteredFromSource(info, caller)) return true;
    const std::string realm = LowerCase(caller.substr(at + 1));
    bool stale = false;
    TUserSetting setting{};
    std::string domain;
    return VerifySIPDigest(info, GetSIPHeader(info.Msg, "Proxy-Authorization: ", true, false),
                           caller, realm, info.FirstWord, setting, domain, stale);
}

std::string MakeSIPNonce(std::int64_t unixTime, std::string_view realm) {
    const std::string time = std::to_string(unixTime);
    const std::string salt = SecureRandomBytes(kSaltBytes);
    return Base64Encode(time + ";" + salt + NonceMAC(time, salt, realm));
}

TSIPNonceState CheckSIPNonce(std::string_view nonce, std::string_view realm, std::int64_t now) {
    std::string text;
    try {
        text = Base64Decode(nonce);
    } catch (...) {
        return TSIPNonceState::snInvalid;
    }
    const std::size_t semi = text.find(';');
    if (semi == std::string::npos || semi == 0 || text.size() - semi - 1 <= kSaltBytes)
        return TSIPNonceState::snInvalid;
    const std::string time = text.substr(0, semi);
    std::int64_t issued = 0;
    for (const char ch : time) {
        if (ch < '0' || ch > '9' || issued > (std::int64_t{1} << 40))
            return TSIPNonceState::snInvalid;
        issued = issued * 10 + (ch - '0');
    }
    const std::string salt = text.substr(semi + 1, kSaltBytes);
    const std::string mac = text.substr(semi + 1 + kSaltBytes);
    const std::string expected = NonceMAC(time, salt, realm);
    // Constant-time comparison of the two digests.
    unsigned char diff = mac.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < mac.size() && i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(mac[i] ^ expected[i]);
    if (diff != 0 || issued > now) return TSIPNonceState::snInvalid;
    return now - issued > kSIPNonceLifetime ? TSIPNonceState::snStale : TSIPNonceState::snValid;
}

bool UseSIPNonceCount(std::string_view nonce, std::string_view nc, std::string_view requestKey,
                      std::int64_t now) {
    return NonceCounts().Use(nonce, nc, requestKey, now);
}

std::string BuildSIPChallenge(std::string_view realm, std::string_view nonce, bool stale) {
    std::string line = "WWW-Authenticate: Digest realm=\"" + std::string(realm) +
                       "\",qop=\"auth\",nonce=\"" + std::string(nonce) + "\",opaque=\"" +
                       GetMD5Digest(nonce, true) + "\",algorithm=MD5";
    if (stale) line += ",stale=true";
    return line;
}

void SetRegisterExpires(std::string& msg, std::int32_t seconds) {
    std::string contact = GetSIPHeader(msg, "Contact: ", true, true);
    if (contact.empty()) return;
    const std::string current = GetSIPParam(contact, "expires");
    if (!current.empty() && StrToNum(Trim(current)) == 0) return;
    if (!current.empty()) RemoveSIPParam(contact, "expires");
    while (!contact.empty() && (contact.back() == ';' || contact.back() == ' ')) contact.pop_back();
    contact += ";expires=" + std::to_string(seconds);
    RemoveSIPHeader(msg, "Contact: ", false, false);
    AddSIPHeader(msg, "Contact: ", contact, false);
}

std::string SIPHeaderAddress(std::string_view value) {
    std::string address = ExtractSIPURI(value, true, false);
    return address.substr(0, address.find(';'));
}

// ---------------------------------------------------------------------------
// The registrar

void TSIPServer::ProcessRegister() {
    const TMailServer& s = MailServer();
    if (s.C_System_Services_SIP_DisableRegistrar) {
        SendSIPResponse(kSIPForbidden, "", true, false);
        return;
    }
    const std::string aor = SIPHeaderAddress(GetSIPHeader(Info.Msg, "To: ", true, false));
    const std::string callID = Trim(GetSIPHeader(Info.Msg, "Call-ID: ", true, false));
    const std::int32_t contactExpires = s.C_System_Services_SIP_ContactExpires;
    TSIPLocationService& locations = SIPLocationService();
    const std::string realm = Info.RequestHost;
    const auto accept = [&] {
        if (contactExpires != 0) SetRegisterExpires(Info.Msg, contactExpires);
        SendSIPResponse(kSIPOK, "", true, false);
    };
    // A device that refreshes only what it registered itself, from where
    // it registered, under the same Call-ID, needs no new credentials;
    // anything that adds or moves a binding does.
    if (!aor.empty() && !callID.empty() && locations.IsSameSourceRefresh(Info, callID, aor) &&
        locations.UpdateBindings(Info, callID, nullptr, aor)) {
        accept();
        return;
    }
    bool stale = false;
    TUserSetting setting{};
    std::string domain;
    if (VerifySIPDigest(Info, GetSIPHeader(Info.Msg, "Authorization: ", true, false), aor, realm,
                        "REGISTER", setting, domain, stale)) {
        locations.RegisterLocation(Info, callID, domain, setting.Aliases.view(), aor);
        accept();
        return;
    }
    SendSIPResponse(kSIPUnauthorized,
                    BuildSIPChallenge(realm, MakeSIPNonce(UnixNow(), realm), stale), false, false);
}

bool TSIPServer::CheckAnonymousAccess() {
    if (!MailServer().C_System_Services_SIP_DisableAnonymousAccess) return true;
    const std::string caller = SIPHeaderAddress(GetSIPHeader(Info.Msg, "From: ", true, false));
    const std::string callee = SIPHeaderAddress(GetSIPHeader(Info.Msg, "To: ", true, false));
    if (IsRegisteredFromSource(Info, caller)) return true;
    const std::string bypass = ConfigFolder() + std::string(kSIPSecBypassFile);
    if (FileExists(bypass)) {
        try {
            auto conn = std::make_unique<TSMTPConnection>();
            conn->ClientIP = Info.RemoteAddress.substr(0, 63);
            conn->MailFrom = caller.substr(0, 255);
            // A listed caller, callee or source may call.
            if (!PassesListFile(*conn, bypass, callee)) return true;
        } catch (...) {
            // An unreadable list bypasses nobody.
        }
    }
    SendSIPResponse(kSIPUnauthorized, "", true, false);
    return false;
}

bool TSIPServer::IsInTrackedCall() const {
    if (GetSIPParam(GetSIPHeader(Info.Msg, "To: ", true, false), "tag").empty()) return false;
    TGlobalLockGuard lock(tlStandard);
    // A BYE sent again because its answer was slow arrives after the first
    // one ended the call: it gets the same judgement.
    return SIPCallList().FindCall(Trim(GetSIPHeader(Info.Msg, "Call-ID: ", true, false))) !=
               nullptr ||
           SIPCallList().IsEndedCallRetransmission(Info.Msg);
}

bool TSIPServer::CheckLocalCaller() {
    if (!SIPPrimaryNodeHost().empty()) return true;
    // Neither can be challenged; they follow a request that was judged.
    if (Info.FirstWord == "ACK" || Info.FirstWord == "CANCEL") return true;
    if (IsOwnSIPHost(Info.RemoteAddress, Info.RemotePort)) return true;
    const std::string caller = SIPHeaderAddress(GetSIPHeader(Info.Msg, "From: ", true, false));
    const std::size_t at = caller.find('@');
    if (at == std::string::npos) return true;
    const std::string realm = LowerCase(caller.substr(at + 1));
    if (!IsLocalDomain(realm, true)) return true;
    // A request inside a call that passed the check goes on: the BYE of a
    // caller that authenticated.
    if (inTrackedCall_) return true;
    if (IsRegisteredFromSource(Info, caller)) return true;
    bool stale = false;
    TUserSetting setting{};
    std::string domain;
    if (VerifySIPDigest(Info, GetSIPHeader(Info.Msg, "Proxy-Authorization: ", true, false), caller,
                        realm, Info.FirstWord, setting, domain, stale))
        return true;
    std::string challenge = BuildSIPChallenge(realm, MakeSIPNonce(UnixNow(), realm), stale);
    challenge.replace(0, challenge.find(':'), "Proxy-Authenticate");
    SendSIPResponse(kSIPProxyAuthRequired, challenge, false, false);
    return false;
}

}  // namespace corvane
