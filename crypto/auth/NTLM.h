// The server side of NTLM authentication (version 1 with the LAN Manager
// response) for the AUTH NTLM exchange of the mail services. A service
// answers the client's base64 negotiate message with BuildNTLMChallenge and
// keeps the State it returns with the session; it passes the client's
// base64 authenticate message and that State to ParseNTLMResponse, which
// gives the user name and the client's response bytes; the account log-in
// check verifies those against the account's password with
// CheckNTLMResponse. There is no target information, no NTLMv2, no session
// key and no signing or sealing.
//
// State is the 8 challenge bytes (zero bytes included), followed by '1'
// when the client asked for Unicode. Malformed base64 and short messages
// are not rejected: missing bytes read as zero, so a bad negotiate message
// gives a challenge without Unicode and target, and a bad authenticate
// message an empty user name and an empty response, which the check
// refuses. Nothing here raises except a failing secure random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Message layouts: little-endian numbers, no padding.
#pragma pack(push, 1)

// Points at a field in the payload of a message.
struct TNTLM_SecurityBuffer {
    std::uint16_t Length;     // bytes
    std::uint16_t MaxLength;  // allocated bytes; written equal to Length
    std::uint32_t Offset;     // from the start of the message
};

// The client's negotiate message (type 1); only Flags is used.
struct TNTLM_Request {
    std::uint8_t Signature[8];
    std::uint32_t MessageType;
    std::uint32_t Flags;
    TNTLM_SecurityBuffer Domain;
    TNTLM_SecurityBuffer Workstation;
    std::uint8_t Data;  // first payload byte
};

// The server's challenge message (type 2): this header, then the target
// name when one is sent.
struct TNTLM_Challenge {
    std::uint8_t Signature[8];  // "NTLMSSP" and a zero byte
    std::uint32_t MessageType;  // 2
    TNTLM_SecurityBuffer TargetName;
    std::uint32_t Flags;
    std::uint8_t Challenge[8];
    std::uint8_t Context[8];
    TNTLM_SecurityBuffer TargetInfo;
};

// The client's authenticate message (type 3); only LmResponse, NtResponse
// and User are used.
struct TNTLM_Response {
    std::uint8_t Signature[8];
    std::uint32_t MessageType;
    TNTLM_SecurityBuffer LmResponse;
    TNTLM_SecurityBuffer NtResponse;
    TNTLM_SecurityBuffer Domain;
    TNTLM_SecurityBuffer User;
    TNTLM_SecurityBuffer Workstation;
    TNTLM_SecurityBuffer SessionKey;
    std::uint32_t Flags;
};

#pragma pack(pop)

static_assert(sizeof(TNTLM_SecurityBuffer) == 8);
static_assert(offsetof(TNTLM_SecurityBuffer, MaxLength) == 2);
static_assert(offsetof(TNTLM_SecurityBuffer, Offset) == 4);
static_assert(sizeof(TNTLM_Request) == 33);
static_assert(offsetof(TNTLM_Request, MessageType) == 8);
static_assert(offsetof(TNTLM_Request, Flags) == 12);
static_assert(offsetof(TNTLM_Request, Domain) == 16);
static_assert(offsetof(TNTLM_Request, Workstation) == 24);
static_assert(offsetof(TNTLM_Request, Data) == 32);
static_assert(sizeof(TNTLM_Challenge) == 48);
static_assert(offsetof(TNTLM_Challenge, MessageType) == 8);
static_assert(offsetof(TNTLM_Challenge, TargetName) == 12);
static_assert(offsetof(TNTLM_Challenge, Flags) == 20);
static_assert(offsetof(TNTLM_Challenge, Challenge) == 24);
static_assert(offsetof(TNTLM_Challenge, Context) == 32);
static_assert(offsetof(TNTLM_Challenge, TargetInfo) == 40);
static_assert(sizeof(TNTLM_Response) == 64);
static_assert(offsetof(TNTLM_Response, MessageType) == 8);
static_assert(offsetof(TNTLM_Response, LmResponse) == 12);
static_assert(offsetof(TNTLM_Response, NtResponse) == 20);
static_assert(offsetof(TNTLM_Response, Domain) == 28);
static_assert(offsetof(TNTLM_Response, User) == 36);
static_assert(offsetof(TNTLM_Response, Workstation) == 44);
static_assert(offsetof(TNTLM_Response, SessionKey) == 52);
static_assert(offsetof(TNTLM_Response, Flags) == 60);

// Negotiation flags.
constexpr std::uint32_t kNTLMFlagUnicode = 0x00000001;
constexpr std::uint32_t kNTLMFlagOEM = 0x00000002;
constexpr std::uint32_t kNTLMFlagRequestTarget = 0x00000004;
constexpr std::uint32_t kNTLMFlagNTLM = 0x00000200;
constexpr std::uint32_t kNTLMFlagTargetTypeDomain = 0x00020000;

// The base64 text of the challenge answering the negotiate message
// ClientMessage (its first 255 characters are read). Flags: OEM and NTLM,
// Unicode when the client asked for it; when the client asked for the
// target, TargetName (at most 255 characters, sent as its 8-bit bytes) after
// the 48-byte header and the target-type-domain flag. The 8 challenge bytes
// come from the secure random source; State receives them, with '1' added
// for Unicode.
std::string BuildNTLMChallenge(std::string_view targetName, std::string_view clientMessage,
                               std::string& state);

// Reads the whole authenticate message ClientMessage: UserName gets the User
// field (narrowed from UTF-16LE when State records Unicode; at most 255
// characters), State is cut to the 8 challenge bytes, and the result is the
// LmResponse bytes followed by the NtResponse bytes. Fields that point
// outside the message give the bytes that are there.
std::string ParseNTLMResponse(std::string_view clientMessage, std::string& state,
                              std::string& userName);

// True when Response (from ParseNTLMResponse) is the LM response to the
// 8-byte Challenge under Password, alone or followed by the NT response.
// A Challenge of any other length is refused, so a session that never sent
// a challenge cannot be answered with a replayed response.
bool CheckNTLMResponse(std::string_view response, std::string_view challenge,
                       std::string_view password);

// The 24-byte response to an 8-byte challenge under a 21-byte hash: the
// challenge enciphered with DES under each 7-byte third of the hash. Missing
// bytes of Hash or Challenge count as zero.
std::string CalcNTLMChallengeResponse(std::string_view hash, std::string_view challenge);

// Spreads 7 key bytes over the 8 bytes of a DES key, 7 bits in the top of
// each byte; the low bits, which DES ignores, are not set to parity.
void ExpandDESKey(const std::uint8_t in[7], std::uint8_t out[8]) noexcept;

// Enciphers the 8-byte Block in place with DES under the 8-byte Key.
void DESEncryptBlock(const std::uint8_t key[8], std::uint8_t block[8]);

// The first byte of every byte pair of S (UTF-16LE text narrowed to one byte
// per character); an odd last byte is dropped.
std::string NarrowUTF16Bytes(std::string_view s);

}  // namespace corvane
