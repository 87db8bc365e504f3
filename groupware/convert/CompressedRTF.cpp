#include "groupware/convert/CompressedRTF.h"

#include "platform/codec/Base64.h"
#include "platform/mime/HtmlText.h"

namespace corvane {

namespace {

constexpr uint32_t kTypeLZFu = 0x75465A4C;  // "LZFu"
constexpr uint32_t kTypeMELA = 0x414C454D;  // "MELA"
constexpr size_t kHeaderSize = 16;
constexpr size_t kWindowSize = 4096;

// The prologue every LZFu window starts with.
constexpr char kInitialDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kDictionarySize = sizeof kInitialDictionary - 1;
static_assert(kDictionarySize == 207);

uint32_t ReadLE32(std::string_view data, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

// The LZFu tokens of Input into RawSize bytes; '' when the stream runs out,
// ends early or refers outside what was written.
std::string DecodeLZFu(std::string_view input, uint32_t rawSize) {
    const size_t target = kDictionarySize + rawSize;
    std::string out(kInitialDictionary, kDictionarySize);
    out.reserve(target);
    size_t in = 0;
    while (out.size() < target) {
        if (in >= input.size()) return {};
        const auto control = static_cast<unsigned char>(input[in++]);
        for (int bit = 0; bit < 8 && out.size() < target; ++bit) {
            if ((control & (1u << bit)) == 0) {
                if (in >= input.size()) return {};
                out += input[in++];
                continue;
            }
            if (in + 2 > input.size()) return {};
            const auto high = static_cast<unsigned char>(input[in]);
            const auto low = static_cast<unsigned char>(input[in + 1]);
            in += 2;
            const size_t offset = static_cast<size_t>(high) << 4 | low >> 4;
            const size_t length = (low & 0x0F) + 2u;
            const size_t write = out.size();
            // A reference to the write position itself ends the stream;
            // here it comes before the announced size was reached.
            if (offset == write % kWindowSize) return {};
            size_t from = write / kWindowSize * kWindowSize + offset;
            if (from >= write) {
                if (from < kWindowSize) return {};  // before the first byte
                from -= kWindowSize;
            }
            for (size_t i = 0; i < length && out.size() < target; ++i) out += out[from + i];
        }
    }
    return out.substr(kDictionarySize);
}

}  // namespace

std::string DecompressRTF(std::string_view data) {
    if (data.size() < kHeaderSize) return {};
    const uint32_t compressedSize = ReadLE32(data, 0);
    const uint32_t rawSize = ReadLE32(data, 4);
    const uint32_t type = ReadLE32(data, 8);
    if (static_cast<uint64_t>(compressedSize) + 4 != data.size()) return {};
    if (rawSize > kMaxRTFRawSize) return {};
    const std::string_view body = data.substr(kHeaderSize);
    if (type == kTypeMELA) {
        if (rawSize > body.size()) return {};
        return std::string(body.substr(0, rawSize));
    }
    if (type != kTypeLZFu) return {};
    // Two input bytes give at most 17 output bytes, one control byte is
    // spent per eight tokens: no stream gives more than 9 bytes per byte.
    if (static_cast<uint64_t>(rawSize) > static_cast<uint64_t>(body.size()) * 9) return {};
    return DecodeLZFu(body, rawSize);
}

std::string CompressedRTFToText(std::string_view base64Text) {
    if (base64Text.empty()) return {};
    const std::string rtf = DecompressRTF(Base64Decode(base64Text));
    if (rtf.empty()) return {};
    return RtfToText(rtf);
}

}  // namespace corvane
