#include "crypto/auth/NTLM.h"

#include <algorithm>
#include <cstring>

#include "crypto/cipher/DES.h"
#include "crypto/hash/Hash.h"
#include "crypto/hash/MD4Engine.h"
#include "crypto/hash/SecretCompare.h"
#include "platform/codec/Base64.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kShortText = 255;
constexpr std::size_t kChallengeBytes = 8;
constexpr std::size_t kResponseBytes = 24;
constexpr std::size_t kHashBytes = 21;
constexpr std::uint8_t kLMConstant[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// Copies the first bytes of Data into a zeroed record; missing bytes stay 0.
template <typename Record>
Record ReadRecord(std::string_view data) {
    Record r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(&r, data.data(), std::min(data.size(), sizeof r));
    return r;
}

// The bytes a security buffer points at, cut where Message ends.
std::string FieldBytes(std::string_view message, const TNTLM_SecurityBuffer& field) {
    const std::size_t offset = field.Offset;
    const std::size_t length = field.Length;
    if (offset >= message.size()) return {};
    return std::string(message.substr(offset, length));
}

void DESEncryptBlock(TCipher_1DES& des, const std::uint8_t key[8], std::uint8_t block[8]) {
    des.SetMode(cmECB);
    des.Init(key, 8, nullptr);
    des.EncodeBuffer(block, block, 8);
    des.ResetFeedback();
}

// DES of the 8 bytes at Input under the key spread from the 7 bytes at
// Key7, into Output; the spread key and the work block are wiped.
void DESWith7ByteKey(TCipher_1DES& des, const std::uint8_t* key7, const std::uint8_t* input,
                     char* output) {
    std::uint8_t key[8];
    ExpandDESKey(key7, key);
    std::uint8_t block[8];
    std::memcpy(block, input, sizeof block);
    DESEncryptBlock(des, key, block);
    std::memcpy(output, block, sizeof block);
    WipeBytes(key, sizeof key);
    WipeBytes(block, sizeof block);
}

// Hash (21 bytes, zero-padded) and Challenge (8 bytes, zero-padded) as
// fixed arrays; the three thirds of the hash key DES over the challenge.
std::string ChallengeResponse(TCipher_1DES& des, std::string_view hash,
                              std::string_view challenge) {
    std::uint8_t h[kHashBytes] = {};
    std::memcpy(h, hash.data(), std::min(hash.size(), sizeof h));
    std::uint8_t c[kChallengeBytes] = {};
    std::memcpy(c, challenge.data(), std::min(challenge.size(), sizeof c));
    std::string out(kResponseBytes, '\0');
    for (int third = 0; third < 3; ++third) DESWith7ByteKey(des, h + 7 * third, c, &out[8 * third]);
    WipeBytes(h, sizeof h);
    return out;
}

// The LAN Manager hash, zero-padded to 21 bytes.
std::string LMHash(TCipher_1DES& des, std::string_view password) {
    std::uint8_t p[14] = {};
    for (std::size_t i = 0; i < std::min<std::size_t>(password.size(), sizeof p); ++i)
        p[i] = static_cast<std::uint8_t>(UpperCaseChar(password[i]));
    std::string hash(kHashBytes, '\0');
    for (int half = 0; half < 2; ++half)
        DESWith7ByteKey(des, p + 7 * half, kLMConstant, &hash[8 * half]);
    WipeBytes(p, sizeof p);
    return hash;
}

// The NT hash (MD4 of the password widened to UTF-16LE), zero-padded to 21
// bytes.
std::string NTHash(std::string_view password) {
    std::string wide;
    wide.reserve(2 * password.size());
    for (char ch : password) {
        wide += ch;
        wide += '\0';
    }
    std::string hash(kHashBytes, '\0');
    THash_MD4::CalcBuffer(hash.data(), wide.data(), static_cast<std::int32_t>(wide.size()));
    WipeBytes(wide.data(), wide.size());
    return hash;
}

void Wipe(std::string& s) noexcept {
    WipeBytes(s.data(), s.size());
}

}  // namespace

std::string BuildNTLMChallenge(std::string_view targetName, std::string_view clientMessage,
                               std::string& state) {
    const std::string request = Base64Decode(clientMessage.substr(0, kShortText));
    const auto req = ReadRecord<TNTLM_Request>(request);
    const std::uint32_t requestFlags = req.Flags;

    TNTLM_Challenge msg;
    std::memset(&msg, 0, sizeof msg);
    std::memcpy(msg.Signature, "NTLMSSP", 8);
    msg.MessageType = 2;
    std::uint32_t flags = kNTLMFlagOEM | kNTLMFlagRequestTarget | kNTLMFlagNTLM;
    if (requestFlags & kNTLMFlagUnicode) flags |= kNTLMFlagUnicode;
    SecureRandomFill(msg.Challenge, sizeof msg.Challenge);
    state.assign(reinterpret_cast<const char*>(msg.Challenge), sizeof msg.Challenge);
    if (requestFlags & kNTLMFlagUnicode) state += '1';

    const std::string_view target = targetName.substr(0, kShortText);
    const bool sendTarget = (requestFlags & kNTLMFlagRequestTarget) != 0;
    if (sendTarget) {
        msg.TargetName.Length = static_cast<std::uint16_t>(target.size());
        msg.TargetName.MaxLength = static_cast<std::uint16_t>(target.size());
        msg.TargetName.Offset = sizeof(TNTLM_Challenge);
        flags |= kNTLMFlagTargetTypeDomain;
    }
    msg.Flags = flags;

    std::string out(reinterpret_cast<const char*>(&msg), sizeof msg);
    if (sendTarget) out.append(target);
    return Base64Encode(out);
}

std::string ParseNTLMResponse(std::string_view clientMessage, std::string& state,
                              std::string& userName) {
    // The whole message is decoded: the names and the NT response of an
    // ordinary authenticate message lie well past its first 191 bytes.
    const std::string message = Base64Decode(clientMessage);
    const auto msg = ReadRecord<TNTLM_Response>(message);

    bool unicode = false;
    if (state.size() > kChallengeBytes) {
        unicode = StrToNum(state.substr(kChallengeBytes, 1)) != 0;
        state.resize(kChallengeBytes);
    }

    const TNTLM_SecurityBuffer user = msg.User;
    userName = FieldBytes(message, user);
    if (unicode) userName = NarrowUTF16Bytes(userName);
    if (userName.size() > kShortText) userName.resize(kShortText);

    const TNTLM_SecurityBuffer lm = msg.LmResponse;
    const TNTLM_SecurityBuffer nt = msg.NtResponse;
    std::string result = FieldBytes(message, lm);
    if (nt.Length != 0) result += FieldBytes(message, nt);
    return result;
}

bool CheckNTLMResponse(std::string_view response, std::string_view challenge,
                       std::string_view password) {
    if (challenge.size() != kChallengeBytes) return false;
    password = password.substr(0, kShortText);
    TCipher_1DES des;
    std::string lm = LMHash(des, password);
    std::string expected = ChallengeResponse(des, lm, challenge);
    Wipe(lm);
    if (response.size() > kResponseBytes) {
        std::string nt = NTHash(password);
        expected += ChallengeResponse(des, nt, challenge);
        Wipe(nt);
    }
    const bool ok = SameSecret(response, expected);
    Wipe(expected);
    return ok;
}

std::string CalcNTLMChallengeResponse(std::string_view hash, std::string_view challenge) {
    TCipher_1DES des;
    return ChallengeResponse(des, hash, challenge);
}

void ExpandDESKey(const std::uint8_t in[7], std::uint8_t out[8]) noexcept {
    out[0] = in[0];
    out[1] = static_cast<std::uint8_t>(in[0] << 7 | in[1] >> 1);
    out[2] = static_cast<std::uint8_t>(in[1] << 6 | in[2] >> 2);
    out[3] = static_cast<std::uint8_t>(in[2] << 5 | in[3] >> 3);
    out[4] = static_cast<std::uint8_t>(in[3] << 4 | in[4] >> 4);
    out[5] = static_cast<std::uint8_t>(in[4] << 3 | in[5] >> 5);
    out[6] = static_cast<std::uint8_t>(in[5] << 2 | in[6] >> 6);
    out[7] = static_cast<std::uint8_t>(in[6] << 1);
}

void DESEncryptBlock(const std::uint8_t key[8], std::uint8_t block[8]) {
    TCipher_1DES des;
    DESEncryptBlock(des, key, block);
}

std::string NarrowUTF16Bytes(std::string_view s) {
    std::string out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += s[i];
    return out;
}

}  // namespace corvane
