// Credential digests built on MD5: the request digest of HTTP digest
// authentication (also the arithmetic of SASL DIGEST-MD5 and of the SIP
// gateways' client log-in) and the MD5 credential of SyncML. Both are pure
// functions of byte strings, joined exactly as given with ':' between them
// (no quoting, trimming or case change); neither raises or checks its
// arguments, and both may run in any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The request digest, 32 lower-case hex digits. An Algorithm of "md5-sess"
// (any case) hashes the session form MD5(user:realm:password) + ":" + nonce +
// ":" + cnonce into HA1, the inner digest as its 16 raw bytes; any other
// value, '' included, is plain MD5. HA2 is MD5(method:uri); auth-int is
// computed like auth (the entity body is never hashed in). With a Qop the
// result is MD5(HA1:nonce:nc:cnonce:qop:HA2); without one the older form
// MD5(HA1:nonce:HA2).
std::string CalcDigestResponse(std::string_view password, std::string_view userName,
                               std::string_view realm, std::string_view nonce,
                               std::string_view cNonce, std::string_view nonceCount,
                               std::string_view qop, std::string_view uri,
                               std::string_view algorithm, std::string_view method);

// The SyncML MD5 credential: MD5(B + ":" + nonce) with B the base64 text of
// MD5(user:password). With AsBase64 the 24-character base64 text of that
// digest, else its 16 raw bytes.
std::string CalcSyncMLMD5Digest(std::string_view user, std::string_view nonce,
                                std::string_view password, bool asBase64);

}  // namespace corvane
