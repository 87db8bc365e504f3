// IMAP message flags as one 32-bit mask and as the words of the protocol.
//
// The mask is what the message store keeps per message and what a new
// message file carries in its name (mail/imap/MessageFiles.h). Bit 0x100
// and the bits above $Label6 carry no name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::uint32_t kFlagRecent = 0x1;
inline constexpr std::uint32_t kFlagSeen = 0x2;
inline constexpr std::uint32_t kFlagAnswered = 0x4;
inline constexpr std::uint32_t kFlagFlagged = 0x8;
inline constexpr std::uint32_t kFlagDraft = 0x10;
inline constexpr std::uint32_t kFlagDeleted = 0x20;
inline constexpr std::uint32_t kFlagMDNSent = 0x40;
inline constexpr std::uint32_t kFlagForwarded = 0x80;
inline constexpr std::uint32_t kFlagNonJunk = 0x200;
inline constexpr std::uint32_t kFlagJunk = 0x400;
inline constexpr std::uint32_t kFlagMDNRequired = 0x800;
inline constexpr std::uint32_t kFlagRedirected = 0x1000;
inline constexpr std::uint32_t kFlagLabel1 = 0x2000;
inline constexpr std::uint32_t kFlagLabel2 = 0x4000;
inline constexpr std::uint32_t kFlagLabel3 = 0x8000;
inline constexpr std::uint32_t kFlagLabel4 = 0x10000;
inline constexpr std::uint32_t kFlagLabel5 = 0x20000;
inline constexpr std::uint32_t kFlagLabel6 = 0x40000;

// The flags SELECT offers as permanent: \Seen, \Answered, \Flagged,
// \Draft, \Deleted, $Forwarded, $Redirected, Junk and NonJunk.
inline constexpr std::uint32_t kPermanentFlags = 0x16BE;

// The names of the bits set in Flags, one blank between them, in the order
// \Recent \Seen \Answered \Flagged \Draft \Deleted $Forwarded $Redirected
// Junk NonJunk $MDNSent $MDNRequired $Label1 ... $Label6. 0 gives ''.
std::string FlagsToText(std::uint32_t flags);

// The mask of the flag words in Text (split at blanks, empty words
// dropped), each compared with the names without regard to case. Unknown
// words, and words still carrying a parenthesis, add nothing; '' gives 0.
std::uint32_t TextToFlags(std::string_view text);

}  // namespace corvane
