/*
 * Computes the HTTP digest and the SyncML credential by joining fields with ':' and feeding each
 * MD5 result into the next join.
 */
#include "crypto/auth/HttpDigest.h"

#include "crypto/hash/StringDigests.h"
#include "platform/codec/Base64.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Empty parts keep their colon, so two empty parts give ":". A flag is used instead of s.empty()
// because the first part may itself be empty.
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string s;
    bool first = true;
    for (std::string_view p : parts) {
        if (!first) s += ':';
        s.append(p);
        first = false;
    }
    return s;
}

}  // namespace

std::string CalcDigestResponse(std::string_view password, std::string_view userName,
                               std::string_view realm, std::string_view nonce,
                               std::string_view cNonce, std::string_view nonceCount,
                               std::string_view qop, std::string_view uri,
                               std::string_view algorithm, std::string_view method) {
    std::string a1 = Join({userName, realm, password});
    if (LowerCase(algorithm) == "md5-sess") {
        // The inner digest enters as raw bytes, while HA1 and HA2 below enter as hex text. Mixing
        // up the two forms changes the result.
        const std::string inner = GetMD5Digest(a1, false);
        a1 = Join({inner, nonce, cNonce});
    }
    const std::string ha1 = GetMD5Digest(a1, true);
    const std::string ha2 = GetMD5Digest(Join({method, uri}), true);
    if (!qop.empty()) return GetMD5Digest(Join({ha1, nonce, nonceCount, cNonce, qop, ha2}), true);
    return GetMD5Digest(Join({ha1, nonce, ha2}), true);
}

std::string CalcSyncMLMD5Digest(std::string_view user, std::string_view nonce,
                                std::string_view password, bool asBase64) {
    // The 16 raw bytes become 24 base64 characters, and that text is what gets hashed with the
    // nonce.
    const std::string b = Base64Encode(GetMD5Digest(Join({user, password}), false));
    const std::string d = GetMD5Digest(Join({b, nonce}), false);
    return asBase64 ? Base64Encode(d) : d;
}

}  // namespace corvane
