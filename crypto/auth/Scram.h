// The server side of SASL SCRAM (RFC 5802) with SHA-1 and SHA-256
// (RFC 7677), without channel binding. A session reads the client's first
// message with ParseScramClientFirst, answers BuildScramServerFirst and
// keeps the challenge text ScramChallenge joins; the account log-in check
// then passes the client's final message and that challenge, with the
// account's plain password, to CheckScramProof; on success the session
// sends ScramServerFinal. Nothing here raises; malformed messages fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

enum class TScramHash : std::uint8_t { SHA1, SHA256 };

// The iteration count the server asks for.
inline constexpr std::uint32_t kScramIterations = 4096;

// PBKDF2 with HMAC of Hash (Hi of RFC 5802) of Password over Salt with
// Iterations rounds: the raw salted password.
std::string ScramSaltedPassword(TScramHash hash, std::string_view password, std::string_view salt,
                                std::uint32_t iterations);

struct TScramClientFirst {
    std::string Header;   // the GS2 header ("n,," or "y,,", with an authzid)
    std::string Bare;     // the message without the header
    std::string User;     // n=, with "=2C" and "=3D" decoded
    std::string AuthzID;  // a=, decoded ('' when absent)
    std::string Nonce;    // r=
};

// Reads the client's first message; false when it is malformed, asks for
// channel binding ("p="), or its user name or nonce is empty.
bool ParseScramClientFirst(std::string_view message, TScramClientFirst& first);

// The server's first message for First: the client's nonce followed by 24
// random base64 characters, a 16-byte random salt, kScramIterations.
std::string BuildScramServerFirst(const TScramClientFirst& first);

// The challenge text of one exchange: the client's whole first message, a
// line feed and the server's first message.
std::string ScramChallenge(std::string_view clientFirst, std::string_view serverFirst);

// True when the client's final message Response answers Challenge under
// Password: its channel binding ("c=") is the base64 of the GS2 header, its
// nonce the server's and its proof that of the password. Constant-time
// comparison of the keys.
bool CheckScramProof(TScramHash hash, std::string_view response, std::string_view challenge,
                     std::string_view password);

// The server's final message ("v=" and the base64 server signature) for a
// checked Response.
std::string ScramServerFinal(TScramHash hash, std::string_view response, std::string_view challenge,
                             std::string_view password);

}  // namespace corvane
