#include "sip/SIPRegistrar.h"

#include <deque>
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
#include "net/socket/SocketUtils.h"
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

// The nonce counts used: per nonce the highest count that authorised a
// request, that request's key and the nonce's time. Entries go in the
// order they came, a few at each use, once their nonce expired long ago:
// no use waits for a walk over the whole table.
class TNonceCounts {
  public:
    bool Use(std::string_view nonce, std::uint64_t nc, std::string_view requestKey,
             std::int64_t now) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!order_.empty() && now - order_.front().Time > 2 * kSIPNonceLifetime) {
            used_.erase(*order_.front().Nonce);
            order_.pop_front();
        }
        const auto [it, added] =
            used_.try_emplace(std::string(nonce), TUse{now, nc, std::string(requestKey)});
        if (added) {
            // A key of the table stays where it is until its entry goes.
            order_.push_back(TOrder{now, &it->first});
            return true;
        }
        TUse& use = it->second;
        // The same request again (a retransmission) has the same effect.
        if (nc == use.Count) return use.RequestKey == requestKey;
        if (nc < use.Count) return false;
        use.Count = nc;
        use.RequestKey.assign(requestKey);
        return true;
    }

    std::size_t Size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return used_.size();
    }

  private:
    struct TUse {
        std::int64_t Time = 0;
        std::uint64_t Count = 0;
        std::string RequestKey;
    };
    struct TOrder {
        std::int64_t Time = 0;
        const std::string* Nonce = nullptr;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, TUse> used_;
    std::deque<TOrder> order_;
};

TNonceCounts& NonceCounts() {
    static TNonceCounts counts;
    return counts;
}

// What a request's effect depends on: what it is and asks for (method,
// request-URI, Call-ID, CSeq, the sender's branch, contacts, expiry, a
// digest of the body), where it came from.
std::string RequestKey(const TSIPInfo& info) {
    const std::string_view msg = info.Msg;
    const std::string uri = info.RequestURI.empty()
                                ? std::string(WordAt(msg.substr(0, msg.find('\n')), 1))
                                : info.RequestURI;
    return GetMD5Digest(info.FirstWord + "\n" + uri + "\n" + info.RemoteAddress + "\n" +
                            std::to_string(info.RemotePort) + "\n" + info.Transport + "\n" +
                            GetSIPHeader(msg, "Call-ID: ", true, false) + "\n" +
                            GetSIPHeader(msg, "CSeq: ", true, false) + "\n" +
                            GetSIPParam(GetSIPHeader(msg, "Via: ", true, true), "branch") + "\n" +
                            GetSIPHeader(msg, "Contact: ", false, false) + "\n" +
                            GetSIPHeader(msg, "Expires: ", false, false) + "\n" +
                            GetMD5Digest(msg.substr(SIPBodyOffset(msg)), true),
                        true);
}

// Whether a digest uri names a server and no target (no user part): some
// user agents write the address they send to there, whatever the request.
// That is this server's address, or, for a request that came through
// another proxy (more than one Via), that proxy's.
bool NamesTheServer(std::string_view uri, bool throughProxy) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view rest = uri.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of(";?"));
    if (rest.empty() || rest.find('@') != std::string_view::npos) return false;
    std::string host;
    SplitHostPort(rest, nullptr, host);
    host = LowerCase(host);
    return !host.empty() && (throughProxy || IsLocalDomain(host, true) || IsLocalSIPHost(host));
}

// A nonce count: eight hexadecimal digits; 0 when it is none.
std::uint64_t NonceCount(std::string_view nc) {
    if (nc.size() != 8) return 0;
    std::uint64_t value = 0;
    for (const char ch : nc) {
        const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                   : -1;
        if (digit < 0) return 0;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::int64_t UnixNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Whether Authorization (a digest answer to a challenge of ours for
// Realm) proves the password of the account of Address for this very
// request: its uri is the request-URI (or names only a server), its
// response is computed over the request's method, and its nonce count is
// higher than any that nonce authorised before (the same request sent
// again excepted). Stale tells
// an answer to an expired challenge of ours.
bool VerifySIPDigest(const TSIPInfo& info, std::string_view authorization, std::string_view address,
                     std::string_view realm, TUserSetting& setting, std::string& domain,
                     bool& stale) {
    stale = false;
    if (authorization.empty() || address.empty()) return false;
    const std::int64_t now = UnixNow();
    const std::string nonce = GetDigestParam("nonce", authorization);
    const TSIPNonceState state = CheckSIPNonce(nonce, realm, now);
    stale = state == TSIPNonceState::snStale;
    if (state != TSIPNonceState::snValid ||
        !SameText(GetDigestParam("realm", authorization), realm))
        return false;
    // The challenge offered qop auth alone, which binds a count and a
    // client nonce to every answer.
    const std::uint64_t nc = NonceCount(GetDigestParam("nc", authorization));
    if (!SameText(GetDigestParam("qop", authorization), "auth") || nc == 0 ||
        GetDigestParam("cnonce", authorization).empty())
        return false;
    const std::string algorithm = GetDigestParam("algorithm", authorization);
    if (!algorithm.empty() && !SameText(algorithm, "MD5")) return false;
    const std::string_view msg = info.Msg;
    const std::string uri = info.RequestURI.empty()
                                ? std::string(WordAt(msg.substr(0, msg.find('\n')), 1))
                                : info.RequestURI;
    // The answer is for this request-URI; one that names only a server
    // is held to its request by the nonce count alone (the request's key
    // covers its request-URI).
    const std::string digestURI = GetDigestParam("uri", authorization);
    std::vector<std::string> vias;
    const bool throughProxy = GetSIPHeaderValues(msg, "Via: ", vias) && vias.size() > 1;
    if (uri.empty() || (digestURI != uri && !NamesTheServer(digestURI, throughProxy))) return false;
    // What the response is checked against comes from the request, never
    // from the answer: the nonce, the algorithm and the method.
    const std::string challenge = "nonce=\"" + nonce + "\",algorithm=md5,method=" + info.FirstWord;
    // The address is a full address: it names an alias of a domain. No
    // failed-log-in pause: the UDP listener serves every datagram in turn.
    return AuthenticateAccount(gmDIGESTMD5, address, authorization, challenge, setting, domain, "",
                               true, true, true, nullptr, info.RemoteAddress) &&
           ValidateAccountAccess(setting, catSIP, domain, info.RemoteAddress) &&
           UseSIPNonceCount(nonce, GetDigestParam("nc", authorization), RequestKey(info), now);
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
                           caller, realm, setting, domain, stale);
}

std::string MakeSIPNonce(std::int64_t unixTime, std::string_view realm) {
    const std::string time = std::to_string(unixTime);
    const std::string salt = SecureRandomBytes(kSaltBytes);
    return Base64Encode(time + ";" + salt + NonceMAC(time, salt, realm));
}

namespace {

// The challenges sent lately, by the key of the request they answered: a
// retransmitted request (same source, Call-ID, CSeq, branch and content)
// gets the challenge it got before, with the same nonce, as a server
// transaction answers a retransmission with its response; a client that
// takes the first answer and then sees the second does not take it for a
// new one. Kept for the time a transaction retransmits (64 x T1); entries go
// in the order they came.
class TRecentChallenges {
  public:
    std::string NonceFor(const std::string& requestKey, std::string_view realm, std::int64_t now) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!order_.empty() && (now - order_.front().Time > kKeep || order_.size() > kMost)) {
            sent_.erase(*order_.front().Key);
            order_.pop_front();
        }
        const std::string key = requestKey + "\n" + LowerCase(realm);
        const auto [it, added] = sent_.try_emplace(key, std::string());
        if (added) {
            it->second = MakeSIPNonce(now, realm);
            order_.push_back(TOrder{now, &it->first});
        }
        return it->second;
    }

  private:
    static constexpr std::int64_t kKeep = 32;
    static constexpr std::size_t kMost = 65536;
    struct TOrder {
        std::int64_t Time = 0;
        const std::string* Key = nullptr;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> sent_;
    std::deque<TOrder> order_;
};

TRecentChallenges& RecentChallenges() {
    static TRecentChallenges* const challenges = new TRecentChallenges;
    return *challenges;
}

// The nonce of the challenge that answers Info.
std::string ChallengeNonce(const TSIPInfo& info, std::string_view realm) {
    return RecentChallenges().NonceFor(RequestKey(info), realm, UnixNow());
}

}  // namespace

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
    const std::uint64_t count = NonceCount(nc);
    return count != 0 && NonceCounts().Use(nonce, count, requestKey, now);
}

std::size_t SIPNonceCountEntries() {
    return NonceCounts().Size();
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
    // URI parameters and headers are no part of the address.
    return address.substr(0, address.find_first_of(";?"));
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
                        setting, domain, stale)) {
        locations.RegisterLocation(Info, callID, domain, setting.Aliases.view(), aor);
        accept();
        return;
    }
    SendSIPResponse(kSIPUnauthorized, BuildSIPChallenge(realm, ChallengeNonce(Info, realm), stale),
                    false, false);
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

std::string SIPCallerDomain(std::string_view address) {
    const std::size_t at = address.find('@');
    std::string domain = LowerCase(at == std::string_view::npos ? address : address.substr(at + 1));
    // "sip.test." is the name "sip.test" as well.
    while (!domain.empty() && domain.back() == '.') domain.pop_back();
    return domain;
}

bool TSIPServer::CallerVerified() const {
    if (callerAccepted_) return true;
    // A local caller on one of its registered devices is known before the
    // caller check.
    const std::string caller = SIPHeaderAddress(GetSIPHeader(Info.Msg, "From: ", true, false));
    return caller.find('@') != std::string::npos && IsLocalDomain(SIPCallerDomain(caller), true) &&
           IsRegisteredFromSource(Info, caller);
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
    const std::string realm = SIPCallerDomain(caller);
    if (!IsLocalDomain(realm, true)) return true;
    // A request inside a call that passed the check goes on: the BYE of a
    // caller that authenticated.
    if (inTrackedCall_) return true;
    if (IsRegisteredFromSource(Info, caller)) return true;
    bool stale = false;
    TUserSetting setting{};
    std::string domain;
    if (VerifySIPDigest(Info, GetSIPHeader(Info.Msg, "Proxy-Authorization: ", true, false), caller,
                        realm, setting, domain, stale))
        return true;
    std::string challenge = BuildSIPChallenge(realm, ChallengeNonce(Info, realm), stale);
    challenge.replace(0, challenge.find(':'), "Proxy-Authenticate");
    SendSIPResponse(kSIPProxyAuthRequired, challenge, false, false);
    return false;
}

}  // namespace corvane
