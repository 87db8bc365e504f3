// SASL DIGEST-MD5 as the mail and messaging services speak it, and the
// digest answer of the built-in HTTP client. A service sends the text of
// BuildDigestMD5Challenge (base64-encoded by the service) and keeps it with
// the session; the account log-in check passes the client's decoded answer
// and that challenge to CheckDigestMD5Response; on success the service sends
// BuildDigestRspAuth. The digest arithmetic is CalcDigestResponse.
//
// A parameter text is a comma-separated list of name=value items, each value
// quoted ("...") or bare. Nothing here raises; missing parameters are empty
// texts and take part in the digests as such.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The value of the parameter Name in Text, '' when absent. The name matches
// without regard to case, and only at the start of Text or after a line
// feed, blank, ',', ':' or ';' (so "nonce" is not found in "cnonce"); a
// quoted value comes without its quotes, a bare one runs to the next ','
// and is trimmed.
std::string GetDigestParam(std::string_view name, std::string_view text);

// A new challenge for Realm: realm="R",nonce="N",qop="auth",algorithm=md5-sess
// with N 16 base64 characters drawn from the secure random source. Raises
// ESecureRandomError only when the random source fails.
std::string BuildDigestMD5Challenge(std::string_view realm);

// The digest of the client's Response to Challenge, 32 lower-case hex
// digits, or '' when the nonce of Response is not exactly the challenge's.
// The user name, realm, cnonce, nc, qop and digest-uri (uri when that is
// absent) come from Response; the algorithm (md5-sess when absent) and the
// method from Challenge. Without a method the client's value uses
// "AUTHENTICATE" and the server's (ServerMode, for rspauth) an empty one.
std::string CalcDigestMD5Value(std::string_view response, std::string_view challenge,
                               std::string_view password, bool serverMode);

// True when the response value of Response is present and equals the
// client digest under Password exactly (lower-case hex).
bool CheckDigestMD5Response(std::string_view response, std::string_view challenge,
                            std::string_view password);

// "rspauth=" followed by the server's digest for a checked Response.
std::string BuildDigestRspAuth(std::string_view password, std::string_view response,
                               std::string_view challenge);

// The HTTP client's Authorization value: Params (the digest parameters to
// send, ending in ",method=<request method>") followed by
// `, username="UserName"`, with `response="V", ` inserted after the first
// blank of Params (at the very start when there is none), V being the
// client digest of that text as its own challenge.
std::string BuildDigestAuthorization(std::string_view params, std::string_view userName,
                                     std::string_view password);

}  // namespace corvane
