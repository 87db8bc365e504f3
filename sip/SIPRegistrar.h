// The registrar's digest challenge and the caller checks.
//
// A nonce is Base64 of the issue time in decimal Unix seconds, a ';', 16
// random bytes and the 32 raw bytes of HMAC-SHA-256 under a secret drawn
// once per process over the time, those bytes and the realm (so no two
// challenges share a nonce): the server recognises its own nonces
// without storing them, a nonce made up by a client (or issued for another
// realm, or dated in the future) is refused, and one older than its 60
// seconds is answered with a fresh challenge marked stale. Each nonce
// count of a nonce is accepted for one request only (and its
// retransmissions), so a captured answer cannot be sent again with
// another Contact or from another source.
//
// The REGISTER handling itself (TSIPServer::ProcessRegister) and the
// anonymous-access step of the request pipeline live in SIPRegistrar.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sip/SIPMessage.h"

namespace corvane {

// Seconds a nonce is accepted after its issue time.
inline constexpr std::int64_t kSIPNonceLifetime = 60;
// The list file whose entries may call although anonymous callers are
// refused.
inline constexpr std::string_view kSIPSecBypassFile = "sipsecbypass.dat";

enum class TSIPNonceState : std::uint8_t {
    snValid,    // issued here for the realm, within its lifetime
    snStale,    // issued here for the realm, but expired
    snInvalid,  // not issued here (or not for the realm), or dated ahead
};

// The nonce issued at UnixTime for Realm.
std::string MakeSIPNonce(std::int64_t unixTime, std::string_view realm);
// The state of Nonce for Realm at Now (Unix seconds).
TSIPNonceState CheckSIPNonce(std::string_view nonce, std::string_view realm, std::int64_t now);
// Records the use of nonce count NC of Nonce at Now by the request whose
// binding-relevant parts (source, Call-ID, CSeq, contacts, expiry) give
// RequestKey; false when the count was used before by another request. A
// retransmission of the same request is accepted again, with the same
// effect. Entries are forgotten, in the order they came, once their nonce
// has been expired for a lifetime.
bool UseSIPNonceCount(std::string_view nonce, std::string_view nc, std::string_view requestKey,
                      std::int64_t now);
// How many nonces UseSIPNonceCount remembers now.
std::size_t SIPNonceCountEntries();

// The WWW-Authenticate line of a challenge for Realm with Nonce: the
// opaque value is the MD5 of the nonce in lower-case hex; Stale adds
// stale=true.
std::string BuildSIPChallenge(std::string_view realm, std::string_view nonce, bool stale);

// Gives the first Contact of Msg (unless it asks for removal with
// expires=0) the expires parameter Seconds and makes it the only Contact
// line.
void SetRegisterExpires(std::string& msg, std::int32_t seconds);

// Whether Caller (user@domain) has a binding made from the source
// address and port of the request in Info. Never for a request that
// carries more than one Via: its source is the proxy it came through.
bool IsRegisteredFromSource(const TSIPInfo& info, std::string_view caller);

// Whether the request in Info comes from Caller itself: from one of the
// devices Caller registered (the source address and port of a binding),
// or with a Proxy-Authorization that proves Caller's password for the
// realm of its domain. Sends nothing.
bool IsAuthenticatedSIPCaller(const TSIPInfo& info, std::string_view caller);
// The address of a From or To value: the URI inside the angle brackets
// without scheme and port, cut at the first ';' or '?'.
std::string SIPHeaderAddress(std::string_view value);
// The domain a caller's address (user@host, or a bare host) claims, as a
// domain name: lower-cased, without a trailing dot.
std::string SIPCallerDomain(std::string_view address);

}  // namespace corvane
