/*
 * Checks SCRAM log-ins by working the exchange out again from its texts: SplitChallenge takes the
 * joined challenge apart, AuthMessage fits the client's final message to it and rebuilds the text
 * both sides sign, and the keys are then derived from the plain password. CheckScramProof and
 * ScramServerFinal both follow this path, so each derives the salted password anew. The signed
 * text has to match the client's byte for byte, which is why the original pieces are kept and not
 * put together again from parsed values.
 */
#include "crypto/auth/Scram.h"

#include <vector>

#include "crypto/hash/SecretCompare.h"
#include "crypto/hash/StringDigests.h"
#include "platform/codec/Base64.h"
#include "platform/os/SecureRandom.h"

namespace corvane {

namespace {

std::string HMAC(TScramHash hash, std::string_view key, std::string_view text) {
    return hash == TScramHash::SHA1 ? CalcHMACSHA1(key, text) : CalcHMACSHA256(key, text);
}

std::string H(TScramHash hash, std::string_view text) {
    return hash == TScramHash::SHA1 ? GetSHA1Digest(text, false) : GetSHA256Digest(text, false);
}

void XorInto(std::string& a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] = static_cast<char>(a[i] ^ b[i]);
}

// The comma-separated attributes of a message, "x=value" each.
std::vector<std::string_view> Attributes(std::string_view message) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = message.find(',', from);
        // When no comma is left, comma is npos and substr takes the rest. An empty message thus
        // yields one empty piece.
        out.push_back(message.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) return out;
        from = comma + 1;
    }
}

// The value of attribute Name (one letter) of Message; false when absent.
bool Attribute(std::string_view message, char name, std::string& value) {
    for (const std::string_view a : Attributes(message))
        if (a.size() >= 2 && a[0] == name && a[1] == '=') {
            value = std::string(a.substr(2));
            return true;
        }
    return false;
}

// A saslname with "=2C" and "=3D" decoded; false for any other '='.
bool DecodeSaslName(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') return false;
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        // Near the end of the text substr returns fewer than two characters, which match neither
        // code. "us=3Der=2C" becomes "us=er,", while a lower-case "=2c" fails.
        const std::string_view code = text.substr(i + 1, 2);
        if (code == "2C")
            out += ',';
        else if (code == "3D")
            out += '=';
        else
            return false;
        i += 2;
    }
    return true;
}

// The parts of a challenge: the client's first message and the server's.
struct TParts {
    TScramClientFirst First;
    std::string ServerFirst;
    std::string ServerNonce;
    std::string Salt;
    std::uint32_t Iterations = 0;
};

bool SplitChallenge(std::string_view challenge, TParts& parts) {
    const std::size_t lf = challenge.find('\n');
    if (lf == std::string_view::npos) return false;
    if (!ParseScramClientFirst(challenge.substr(0, lf), parts.First)) return false;
    parts.ServerFirst = std::string(challenge.substr(lf + 1));
    std::string salt, count;
    if (!Attribute(parts.ServerFirst, 'r', parts.ServerNonce) ||
        !Attribute(parts.ServerFirst, 's', salt) || !Attribute(parts.ServerFirst, 'i', count))
        return false;
    parts.Salt = Base64Decode(salt);
    std::uint64_t n = 0;
    for (const char ch : count) {
        // Testing n before each further digit keeps it at 10,000,009 or less, so a long digit
        // string cannot overflow it. The cap also bounds the HMAC rounds one check may cost. An
        // empty count leaves n at 0 and fails below.
        if (ch < '0' || ch > '9' || n > 1000000) return false;
        n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (n == 0 || n > 1000000) return false;
    parts.Iterations = static_cast<std::uint32_t>(n);
    return !parts.Salt.empty();
}

// The AuthMessage of an exchange whose final message is Response; false
// when Response does not fit the challenge. Proof receives the decoded p=.
bool AuthMessage(std::string_view response, const TParts& parts, std::string& message,
                 std::string& proof) {
    // The client signs its final message without the proof, so the text is cut at the last ",p="
    // and used as it came.
    const std::size_t p = response.rfind(",p=");
    if (p == std::string_view::npos) return false;
    const std::string_view withoutProof = response.substr(0, p);
    std::string binding, nonce;
    if (!Attribute(withoutProof, 'c', binding) || !Attribute(withoutProof, 'r', nonce))
        return false;
    // A client that opened with "n,," must return its base64, "biws". The nonce has to be the
    // whole joined one, not just the client's part.
    if (Base64Decode(binding) != parts.First.Header || nonce != parts.ServerNonce) return false;
    proof = Base64Decode(response.substr(p + 3));
    message = parts.First.Bare + "," + parts.ServerFirst + "," + std::string(withoutProof);
    return true;
}

}  // namespace

std::string ScramSaltedPassword(TScramHash hash, std::string_view password, std::string_view salt,
                                std::uint32_t iterations) {
    // One PBKDF2 block is enough, as the wanted key is as long as the hash. The block number 1
    // follows the salt as four big-endian bytes; the length is given because the literal contains
    // NULs.
    std::string u = HMAC(hash, password, std::string(salt) + std::string("\0\0\0\1", 4));
    std::string result = u;
    for (std::uint32_t i = 1; i < iterations; ++i) {
        u = HMAC(hash, password, u);
        XorInto(result, u);
    }
    return result;
}

bool ParseScramClientFirst(std::string_view message, TScramClientFirst& first) {
    first = TScramClientFirst{};
    // gs2-cbind-flag "," [authzid] "," client-first-message-bare
    const std::size_t c1 = message.find(',');
    if (c1 == std::string_view::npos) return false;
    const std::size_t c2 = message.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    const std::string_view flag = message.substr(0, c1);
    if (flag != "n" && flag != "y") return false;
    const std::string_view authz = message.substr(c1 + 1, c2 - c1 - 1);
    if (!authz.empty()) {
        if (!authz.starts_with("a=") || !DecodeSaslName(authz.substr(2), first.AuthzID))
            return false;
    }
    // "n,,n=user,r=abc" has c2 = 2 and splits into Header "n,," and Bare "n=user,r=abc". The first
    // is later held against c=, the second enters the signed text.
    first.Header = std::string(message.substr(0, c2 + 1));
    first.Bare = std::string(message.substr(c2 + 1));
    const std::vector<std::string_view> attributes = Attributes(first.Bare);
    if (attributes.size() < 2 || attributes[0].starts_with("m=")) return false;
    if (!attributes[0].starts_with("n=") || !attributes[1].starts_with("r=")) return false;
    if (!DecodeSaslName(attributes[0].substr(2), first.User)) return false;
    first.Nonce = std::string(attributes[1].substr(2));
    return !first.User.empty() && !first.Nonce.empty();
}

std::string BuildScramServerFirst(const TScramClientFirst& first) {
    // 18 bytes make exactly 24 base64 characters without padding. Each call draws a new nonce and
    // salt, so the returned text has to be kept for the later check.
    const std::string nonce = first.Nonce + Base64Encode(SecureRandomBytes(18));
    return "r=" + nonce + ",s=" + Base64Encode(SecureRandomBytes(16)) +
           ",i=" + std::to_string(kScramIterations);
}

std::string ScramChallenge(std::string_view clientFirst, std::string_view serverFirst) {
    return std::string(clientFirst) + "\n" + std::string(serverFirst);
}

bool CheckScramProof(TScramHash hash, std::string_view response, std::string_view challenge,
                     std::string_view password) {
    TParts parts;
    std::string message, proof;
    if (!SplitChallenge(challenge, parts) || !AuthMessage(response, parts, message, proof))
        return false;
    const std::string salted = ScramSaltedPassword(hash, password, parts.Salt, parts.Iterations);
    const std::string clientKey = HMAC(hash, salted, "Client Key");
    const std::string storedKey = H(hash, clientKey);
    // XorInto stops at the shorter string, so a proof of another length, such as an empty one or
    // one made with the other hash, is refused first.
    if (proof.size() != clientKey.size()) return false;
    std::string candidate = proof;
    // The proof is the client key XORed with HMAC(storedKey, message). The same XOR undoes it, and
    // the hash of the result must then equal storedKey.
    XorInto(candidate, HMAC(hash, storedKey, message));
    return SameSecret(H(hash, candidate), storedKey);
}

std::string ScramServerFinal(TScramHash hash, std::string_view response, std::string_view challenge,
                             std::string_view password) {
    TParts parts;
    std::string message, proof;
    // Only the form of the response is tested here, not its proof, so CheckScramProof must have
    // accepted it first.
    if (!SplitChallenge(challenge, parts) || !AuthMessage(response, parts, message, proof))
        return {};
    const std::string salted = ScramSaltedPassword(hash, password, parts.Salt, parts.Iterations);
    return "v=" + Base64Encode(HMAC(hash, HMAC(hash, salted, "Server Key"), message));
}

}  // namespace corvane
