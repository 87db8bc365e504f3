/*
 * Runs the server side of DIGEST-MD5 and builds the HTTP client's Authorization text. Both uses
 * meet in CalcDigestMD5Value, which pulls the fields out of two parameter texts, fills in defaults
 * and hands them to CalcDigestResponse. A server must keep the challenge it sent, because the
 * check and the rspauth value read the nonce, algorithm and method from it. No state is held
 * between calls.
 */
#include "crypto/auth/DigestMD5.h"

#include <cstdint>
#include <string>

#include "crypto/auth/HttpDigest.h"
#include "crypto/hash/SecretCompare.h"
#include "crypto/hash/StringDigests.h"
#include "platform/codec/Base64.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/SecureRandom.h"

namespace corvane {

std::string GetDigestParam(std::string_view name, std::string_view text) {
    return GetHeaderParam(name, text, ',', true);
}

std::string BuildDigestMD5Challenge(std::string_view realm) {
    // Two numbers below 2^32 - 1, their decimal texts hashed in reverse
    // order; the nonce is the base64 text of 12 of the hex digits.
    const std::uint32_t r1 = SecureRandomBelow(0xFFFFFFFFu);
    const std::uint32_t r2 = SecureRandomBelow(0xFFFFFFFFu);
    const std::string h = GetMD5Digest(std::to_string(r2) + std::to_string(r1), true);
    // 12 bytes encode to exactly 16 base64 characters, so the nonce carries no '=' padding.
    const std::string nonce = Base64Encode(std::string_view(h).substr(0, 12));
    std::string s = "realm=\"";
    s.append(realm);
    s += "\",nonce=\"";
    s += nonce;
    s += "\",qop=\"auth\",algorithm=md5-sess";
    return s;
}

std::string CalcDigestMD5Value(std::string_view response, std::string_view challenge,
                               std::string_view password, bool serverMode) {
    const std::string nonce = GetDigestParam("nonce", response);
    if (nonce != GetDigestParam("nonce", challenge)) return {};
    const std::string cNonce = GetDigestParam("cnonce", response);
    const std::string nc = GetDigestParam("nc", response);
    const std::string userName = GetDigestParam("username", response);
    std::string uri = GetDigestParam("digest-uri", response);
    if (uri.empty()) uri = GetDigestParam("uri", response);
    const std::string realm = GetDigestParam("realm", response);
    const std::string qop = GetDigestParam("qop", response);
    std::string algorithm = GetDigestParam("algorithm", challenge);
    if (algorithm.empty()) algorithm = "md5-sess";
    std::string method = GetDigestParam("method", challenge);
    // When the challenge names no method, the server value keeps the empty one, so rspauth is not
    // simply the client's digest repeated.
    if (method.empty() && !serverMode) method = "AUTHENTICATE";
    return CalcDigestResponse(password, userName, realm, nonce, cNonce, nc, qop, uri, algorithm,
                              method);
}

bool CheckDigestMD5Response(std::string_view response, std::string_view challenge,
                            std::string_view password) {
    const std::string sent = GetDigestParam("response", response);
    if (sent.empty()) return false;
    const std::string expected = CalcDigestMD5Value(response, challenge, password, false);
    // An empty expected value marks a nonce mismatch and must not count as a match.
    return !expected.empty() && SameSecret(sent, expected);
}

std::string BuildDigestRspAuth(std::string_view password, std::string_view response,
                               std::string_view challenge) {
    return "rspauth=" + CalcDigestMD5Value(response, challenge, password, true);
}

std::string BuildDigestAuthorization(std::string_view params, std::string_view userName,
                                     std::string_view password) {
    std::string s(params);
    s += ", username=\"";
    s.append(userName);
    s += '"';
    // The user name has to be in s before this call, since the digest reads it from the text.
    // Passing s as both arguments makes the nonces equal and lets the algorithm and method come
    // from Params.
    const std::string v = CalcDigestMD5Value(s, s, password, false);
    const std::size_t blank = s.find(' ');
    const std::size_t at = blank == std::string::npos ? 0 : blank + 1;
    s.insert(at, "response=\"" + v + "\", ");
    return s;
}

}  // namespace corvane
