// The signatures that the Razor2 catalogue client sends for a message: the
// engine-4 (ephemeral) signature of a text, the engine-8 (whiplash)
// signatures of the URLs in a text, the catalogue's own 6-bit text form of
// a hex digest, and the collection of a stored message's text, HTML and
// image content into the parts that are signed.
//
// The engine-4 signature draws from the process-wide 48-bit generator
// (SeedRandom48/RandomFloat): a caller that signs from several threads must
// hold one lock around each signature. Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/StringUnit.h"

namespace corvane {

// The signature engines a caller asks for, as bits of a set.
enum TRazor2_Method : std::uint8_t { rzmEphemeral = 0, rzmWhiplash = 1 };
using TRazor2_UseMethods = std::uint8_t;
constexpr TRazor2_UseMethods Razor2MethodBit(TRazor2_Method method) noexcept {
    return static_cast<TRazor2_UseMethods>(1u << method);
}
constexpr TRazor2_UseMethods kRazor2AllMethods =
    Razor2MethodBit(rzmEphemeral) | Razor2MethodBit(rzmWhiplash);

// The content of one kind of MIME part of a message, with its signatures.
struct TRazor2_MessagePart {
    std::string HashText;                   // the text the engine-4 signature is computed over
    std::string Body;                       // the normalised text in which URLs are sought
    std::string PartInfo;                   // the part number the extraction reported
    std::string E4Signature;                // '' when not computed
    std::vector<std::string> E8Signatures;  // one per URL, in URL order
};
using TRazor2_MessageParts = std::vector<TRazor2_MessagePart>;

// The signature text of a hex digest: each group of three hex digits (the
// last one padded with '0') gives two characters of the URL-safe base64
// alphabet ('-' and '_' for '+' and '/'), the group's 12 bits read from the
// low nibble of its first digit upwards. A 40-digit SHA-1 gives 28
// characters. Characters that are not hex digits count as 0.
std::string HexToRazorBase64(std::string_view hex);

// Text without every LF at its end; any other character (CR included) ends
// the removal.
std::string StripTrailingLineFeeds(std::string_view text);

// A piece of the lines FromLine .. ToLine (0-based indexes into Lines; an
// index not below the line count is never read), from character StartPos to
// EndPos counted from the start of line FromLine, as the engine-4 signature
// picks it.
std::string ExtractSpan(const TStringArray& lines, std::int32_t fromLine, std::int32_t toLine,
                        std::int32_t startPos, std::int32_t endPos);

// The engine-4 signature (28 characters) of Text under Seed and the line
// Separator (a character code; its low byte splits the text): the SHA-1 of
// two pieces that the seeded generator picks (of no data when both are
// white space only), or of the whole text when the two pieces hold 128
// characters or fewer. Reseeds the process-wide 48-bit generator.
std::string EphemeralHash(std::int32_t seed, std::int32_t separator, std::string_view text);

// Appends the engine-8 signatures (12 characters each) of Body to
// Signatures: one per URL found in it, in order and duplicates included,
// from the URL's main domain and Body's length rounded down to a multiple
// of 100. A body without URLs adds nothing.
void WhiplashSignatures(std::string_view body, std::vector<std::string>& signatures);

// Fills Parts from the stored message FileName: at most one part for each
// of "text/plain", "text/html" and "image/*", in that order, for every kind
// with content; each with its engine-4 signature under Seed and Separator
// when Methods holds rzmEphemeral and, for the text kinds, its engine-8
// signatures when Methods holds rzmWhiplash. True when some part was found;
// false (Parts empty) for a message without such content or a file that
// cannot be read.
bool CollectMessageParts(const std::string& fileName, TRazor2_MessageParts& parts,
                         std::int32_t seed, TRazor2_UseMethods methods, std::int32_t separator);

}  // namespace corvane
