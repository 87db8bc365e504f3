/*
 * Turns a stored message into the signatures a Razor2 catalogue is asked about. Plain text, HTML
 * and image content are extracted in turn and kept in two forms: one for the engine-4 hash, and
 * one, with any markup still in it, that is searched for URLs. Both engines end in hex SHA-1
 * digits packed into six-bit characters. Apart from the random generator that engine 4 reseeds,
 * nothing is carried from one call to the next. A change to trimming, draw order or rounding still
 * gives well-formed signatures, but different ones from those other agents compute for the same
 * message.
 */
#include "mail/antispam/Razor2Signatures.h"

#include "crypto/hash/StringDigests.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/HtmlEntities.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/MimeBodies.h"
#include "platform/text/HostNames.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr char kRazorAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::uint32_t HexNibble(char c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    return 0;
}

// Six bits of V from bit First upwards, the lowest bit the most significant.
std::uint32_t ReadSixBits(std::uint32_t v, int first) noexcept {
    // The bits come out reversed: with First 0, a V of 1 gives 32, the letter 'g', not 1.
    std::uint32_t n = 0;
    for (int bit = first; bit < first + 6; ++bit) n = (n << 1) | ((v >> bit) & 1u);
    return n;
}

// Characters of Line from the 0-based position Start, at most Count of
// them; '' for a Count below 1 or a Start past the end.
std::string_view CopyOf(std::string_view line, std::int64_t start, std::int64_t count) {
    // The checks come before the casts, since a negative value would turn into a huge unsigned
    // one. A Count beyond the end of the line is cut off by substr.
    if (count <= 0 || start < 0 || start >= static_cast<std::int64_t>(line.size())) return {};
    return line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

// Whether Text is not empty and holds only blanks, tabs, line ends, form
// feeds and vertical tabs.
bool IsWhiteSpaceOnly(std::string_view text) noexcept {
    // Empty text is not blank here, so one empty piece beside a blank one is still hashed as it
    // stands.
    if (text.empty()) return false;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

}  // namespace

std::string HexToRazorBase64(std::string_view hex) {
    std::string out;
    out.reserve((hex.size() + 2) / 3 * 2);
    for (std::size_t i = 0; i < hex.size(); i += 3) {
        std::uint32_t v = 0;
        // The first digit fills the lowest nibble: "abc" becomes 0xCBA, whose reversed six-bit
        // groups are 23 and 19, giving "XT". Missing digits leave their nibble 0.
        for (std::size_t j = 0; j < 3; ++j)
            if (i + j < hex.size()) v |= HexNibble(hex[i + j]) << (4 * j);
        out += kRazorAlphabet[ReadSixBits(v, 0)];
        out += kRazorAlphabet[ReadSixBits(v, 6)];
    }
    return out;
}

std::string StripTrailingLineFeeds(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == '\n') --n;
    return std::string(text.substr(0, n));
}

std::string ExtractSpan(const TStringArray& lines, std::int32_t fromLine, std::int32_t toLine,
                        std::int32_t startPos, std::int32_t endPos) {
    const std::int64_t n = static_cast<std::int64_t>(lines.size());
    auto length = [&](std::int64_t i) { return static_cast<std::int64_t>(lines[i].size()); };
    std::int64_t cum = 0, startIn = 0, startLine = 0, endIn = 0, endLine = 0;
    for (std::int64_t i = fromLine < 0 ? 0 : fromLine; i <= toLine && i < n; ++i) {
        // An empty line moves neither end, and the walk stops at the first
        // line that sets the end to anything but its first character, so the
        // pieces are the ones the other Razor2 agents pick.
        if (lines[i].empty()) continue;
        // Counts line characters without separators, the same measure EphemeralHash uses for its
        // section lengths.
        cum += length(i);
        // Zero also stands for "not set yet". A start on a line's first character is therefore
        // worked out again at the next non-empty line reached, where it turns negative and moves
        // startLine on. For "abcde", "fgh" and positions 0 to 6 the result is "fg".
        if (cum > startPos && startIn == 0) {
            startIn = length(i) - (cum - startPos);
            startLine = i;
        }
        if (cum > endPos) {
            endIn = length(i) - (cum - endPos);
            endLine = i;
        }
        if (endIn != 0) break;
    }
    // Offsets recomputed on a later line are negative and mean that line's beginning.
    if (startIn < 0) startIn = 0;
    if (endIn < 0) endIn = 0;
    // Within one line the end character is included; across lines it is not. Positions 2 to 6 of
    // "abcde", "fgh" give "cde" plus "f".
    if (startLine == endLine)
        return startLine < n ? std::string(CopyOf(lines[startLine], startIn, endIn - startIn + 1))
                             : std::string();
    std::string span;
    if (startLine < n) span += CopyOf(lines[startLine], startIn, length(startLine));
    for (std::int64_t i = startLine + 1; i < endLine && i < n; ++i) span += lines[i];
    if (endLine < n) span += CopyOf(lines[endLine], 0, endIn);
    return span;
}

std::string EphemeralHash(std::int32_t seed, std::int32_t separator, std::string_view text) {
    SeedRandom48(static_cast<std::uint32_t>(seed));
    // Empty lines count; a separator that ends the text adds no empty line.
    TStringArray lines;
    SplitStringEx(text, static_cast<char>(static_cast<std::uint8_t>(separator & 0xFF)), lines,
                  false);
    const double n = static_cast<double>(lines.size());

    // The draws come in a fixed order: six line positions, then two offsets
    // for each of the two sections.
    const double sectionSize = 100.0 / 6;
    double rel[6];
    for (int i = 0; i < 6; ++i) rel[i] = i * sectionSize + RandomFloat(sectionSize);
    // Only entries 1 to 4 are used, but the draws for 0 and 5 must stay: without them every later
    // draw would shift.
    std::int32_t line[6];
    for (int i = 0; i < 6; ++i) line[i] = static_cast<std::int32_t>(n * rel[i] / 100);
    double a[2], b[2];
    a[0] = RandomFloat(50);
    a[1] = 50 + RandomFloat(50);
    b[0] = RandomFloat(50);
    b[1] = 50 + RandomFloat(50);

    auto sectionLength = [&](std::int32_t from, std::int32_t to) {
        std::int64_t sum = 0;
        for (std::int64_t i = from; i <= to && i < static_cast<std::int64_t>(lines.size()); ++i)
            sum += static_cast<std::int64_t>(lines[i].size());
        return static_cast<double>(sum);
    };
    // The offsets are percentages of the section's length: 200 characters with 10 and 75 give
    // positions 20 and 150.
    const double lenA = sectionLength(line[1], line[2]);
    const double lenB = sectionLength(line[3], line[4]);
    const std::string spanA =
        ExtractSpan(lines, line[1], line[2], static_cast<std::int32_t>(lenA * a[0] / 100),
                    static_cast<std::int32_t>(lenA * a[1] / 100));
    const std::string spanB =
        ExtractSpan(lines, line[3], line[4], static_cast<std::int32_t>(lenB * b[0] / 100),
                    static_cast<std::int32_t>(lenB * b[1] / 100));

    // Two pieces of white space alone sign as nothing, as the other Razor2
    // agents sign them.
    const bool blank = IsWhiteSpaceOnly(spanA) && IsWhiteSpaceOnly(spanB);
    // The blank test matters only above 128 characters; shorter blank pieces fall back to the
    // whole text.
    const std::string digest = spanA.size() + spanB.size() > 128
                                   ? GetSHA1Digest(blank ? std::string() : spanA + spanB, true)
                                   : GetSHA1Digest(text, true);
    return HexToRazorBase64(digest);
}

void WhiplashSignatures(std::string_view body, std::vector<std::string>& signatures) {
    TStringArray found;
    SplitStringEx(ExtractUrls(body), '\n', found, true);
    if (found.empty()) return;
    // Small edits within the same hundred keep the signature: 1234 is hashed as "1200", and
    // anything below 100 as "0".
    const std::size_t rounded = body.size() - body.size() % 100;
    const std::string lengthDigest = GetSHA1Digest(std::to_string(rounded), true).substr(0, 4);
    for (const std::string& url : found) {
        const std::string hostDigest = GetSHA1Digest(LowerCase(GetMainDomain(url)), true);
        // Twelve host digits and four length digits make 16, packed as six groups, the last
        // holding a single digit.
        signatures.push_back(HexToRazorBase64(hostDigest.substr(0, 12) + lengthDigest));
    }
}

bool CollectMessageParts(const std::string& fileName, TRazor2_MessageParts& parts,
                         std::int32_t seed, TRazor2_UseMethods methods, std::int32_t separator) {
    parts.clear();
    static constexpr std::string_view kMasks[] = {"text/plain", "text/html", "image/*"};
    for (std::string_view mask : kMasks) {
        std::string text;
        std::int32_t counter = 0;
        TMIMEPartInfo info;
        ExtractMessageText(fileName, text, 0, counter, mask, &info);
        // A kind without content leaves no gap, so an HTML-only message has its HTML at index 0.
        if (text.empty()) continue;

        const bool plain = mask == "text/plain";
        const bool html = mask == "text/html";
        TRazor2_MessagePart part;
        if (plain || html) {
            // Drops one LF before CRLF pairs are replaced. The order affects the hash: "x\r\n"
            // ends as "x\r" here, but would end as "x" the other way round.
            if (plain && info.InMultipart && text.ends_with('\n')) text.pop_back();
            part.Body = StrReplace(text, "\r\n", "\n", ReplaceAll);
        } else {
            part.Body = std::move(text);
        }
        // Tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as the text
        // "<b>" instead of being stripped as a tag.
        if (html)
            part.HashText = StripTrailingLineFeeds(
                XMLDecode(StripXMLTags(part.Body, false, false, false), xetXML));
        else if (plain && !info.InMultipart)
            part.HashText = StripTrailingLineFeeds(part.Body);
        else
            part.HashText = part.Body;
        part.PartInfo = info.PartNumber;
        if (methods & Razor2MethodBit(rzmEphemeral))
            part.E4Signature = EphemeralHash(seed, separator, part.HashText);
        if ((methods & Razor2MethodBit(rzmWhiplash)) && (plain || html))
            WhiplashSignatures(part.Body, part.E8Signatures);
        parts.push_back(std::move(part));
    }
    return !parts.empty();
}

}  // namespace corvane
