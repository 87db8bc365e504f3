/*
 * Decodes and encodes body text and pulls the readable text of one part out of a stored message.
 * ExtractMessageText sets up a PartWalk, opens the file and runs WalkLevel, which calls itself for
 * nested multiparts while all levels read on from the same file and state. A boundary line ends
 * the part being collected and leads to the next part header; ChoosePart then settles how lines
 * are decoded, and BodyLine decodes and collects them one at a time. FinishPart must follow the
 * last collected line, whether a boundary, a limit or the end of the file ended the part.
 */
#include "platform/mime/MimeBodies.h"

#include "platform/codec/Base64.h"
#include "platform/codec/Charset.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kShortStringMax = 255;

// Nested multiparts deeper than this are passed over, so a hostile message
// cannot drive the walk's recursion without bound.
constexpr int kMaxNesting = 64;

std::string CutShort(std::string_view s) {
    return std::string(s.substr(0, std::min(s.size(), kShortStringMax)));
}

// The bytes of uuencoded lines. Every data line starts with a character
// that gives its byte count; the four-character groups after it carry
// three bytes each (both ' ' and '`' stand for 0, and characters missing at
// the end of a line, as transports that strip trailing blanks leave it,
// count as 0). The "begin" and "end" lines carry no data.
std::string UUDecodeLines(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // Without this test and the next, these lines would decode as data: 'b' (98) would give a
        // count of 2 and 'e' (101) a count of 5.
        if (line.size() >= 6 && SameText(line.substr(0, 6), "begin ")) continue;
        if (TrimRight(line) == "end") continue;
        // The mask keeps the count within 0 to 63: '#' (35) gives 3, 'M' (77) gives 45 and '`'
        // (96) gives 64 & 63 = 0.
        const int count = (static_cast<unsigned char>(line[0]) - 32) & 63;
        auto value = [&](std::size_t i) {
            return i < line.size() ? (static_cast<unsigned char>(line[i]) - 32) & 63 : 0;
        };
        int produced = 0;
        for (std::size_t i = 1; produced < count; i += 4) {
            // For "#0V%T" the four values are 16, 54, 5 and 52, which make the bytes 67, 97 and
            // 116, "Cat".
            const int c0 = value(i), c1 = value(i + 1), c2 = value(i + 2), c3 = value(i + 3);
            const char bytes[3] = {static_cast<char>((c0 << 2) | (c1 >> 4)),
                                   static_cast<char>(((c1 & 15) << 4) | (c2 >> 2)),
                                   static_cast<char>(((c2 & 3) << 6) | c3)};
            // The last group can hold more bytes than the count still asks for; the surplus is
            // dropped.
            for (int k = 0; k < 3 && produced < count; ++k, ++produced) out += bytes[k];
        }
    }
    return out;
}

// The state of one walk, shared by every nesting level.
struct PartWalk {
    // Settings of the call.
    std::int32_t maxSize = 0;
    std::int32_t maxLines = 0;
    std::string typeMask;
    bool convertHtml = false;
    bool skipNamed = false;
    bool attachmentMode = false;
    TMIMEPartInfo* partInfo = nullptr;
    std::string* partName = nullptr;
    // The caller's own counter: compared with while skipping, raised for each line collected.
    std::int32_t* lineCounter = nullptr;

    TTextFile file;
    std::string line;
    std::string collected;
    // Lines read by WalkLevel at any depth; those that ReadPartHeader takes are not counted.
    std::int64_t lineCount = 0;
    std::int64_t bodyLineCount = 0;
    bool skipping = false;
    bool started = false;
    bool collecting = false;
    bool found = false;
    // Stays true once set, so a leaf that follows a closed multipart also counts as inside one.
    bool inMultipart = false;
    bool stopped = false;
    // Leaves met so far, without those that skipNamed passed over.
    int leafCount = 0;

    // The current part header.
    std::string contentType, charset, transferEncoding, boundary, name;
    // The chosen part.
    TMIMEEncoding encoding = me7bit;
    std::string chosenType, chosenCharset;
    bool convertLines = false;

    void ReadPartHeader() {
        ReadMimePartHeader(file, contentType, charset, boundary, name, transferEncoding, nullptr,
                           {}, false);
    }

    // HTML is converted only here, over the whole collected text, because a tag may run across
    // line ends. Clearing collecting keeps ExtractMessageText from converting the same text twice.
    void FinishPart() {
        collecting = false;
        if (convertHtml && chosenType == "text/html") collected = HtmlToText(collected, "");
    }

    // Works from the current header fields, so it has to run before the next ReadPartHeader
    // overwrites them.
    void ChoosePart(const std::string& prefix) {
        found = true;
        if (partName) *partName = CutShort(name);
        if (partInfo) {
            partInfo->Charset = charset;
            // Each level appends a dot and an index, so a prefix looks like ".2.1" and loses its
            // first dot here.
            partInfo->PartNumber = prefix.starts_with('.') ? prefix.substr(1) : prefix;
            partInfo->InMultipart = inMultipart;
        }
        if (transferEncoding == "base64")
            encoding = meBase64;
        else if (transferEncoding == "x-uuencode" || transferEncoding == "uuencode")
            encoding = meUuencode;
        else if (transferEncoding == "quoted-printable")
            encoding = meQuoted;
        else
            encoding = me7bit;
        chosenType = contentType;
        chosenCharset = charset;
        // Converting UTF-8 (or ASCII) to UTF-8 gives every line back as it
        // is, valid or not, so those lines need no converter.
        const std::string compact = CompactCharsetName(charset);
        convertLines = !charset.empty() && compact != "utf8" && compact != "usascii";
        collecting = true;
    }

    void BodyLine() {
        if (line == ".") {
            // The end of a stored message: the rest of the file is dropped.
            std::string rest;
            // Reading on makes Eof true, so a message ended by "." is reported as read to the end.
            while (file.ReadLine(rest)) {
            }
            stopped = true;
            return;
        }
        if (skipping) {
            if (++bodyLineCount > *lineCounter)
                skipping = false;
            else
                return;
        }
        std::string_view body = line;
        if (body.starts_with('.')) body.remove_prefix(1);
        std::string decoded = DecodeMimeContent(encoding, body);
        // This has to follow the transfer decoding: an encoded line such as "Caf=E9" is pure ASCII
        // until then.
        if (convertLines && HasNonAscii(decoded, maAbove))
            decoded = ConvertCharset(chosenCharset, "utf-8", decoded);
        collected += decoded;
        ++*lineCounter;
    }

    bool LimitReached() const {
        return (maxSize > 0 && collected.size() >= static_cast<std::size_t>(maxSize)) ||
               (maxLines > 0 && lineCount >= maxLines);
    }

    // One nesting level: the parts between the lines "--" + Boundary.
    void WalkLevel(const std::string& levelBoundary, const std::string& prefix, bool topLevel,
                   int depth) {
        // The top level has no boundary and so recognises no marker. It handles the first header
        // and, once a nested walk returns, reads past whatever follows.
        const std::string marker = levelBoundary.empty() ? "" : "--" + levelBoundary;
        const std::string endMarker = marker + "--";
        std::int32_t partIndex = 0;
        std::string currentPrefix = prefix;
        // At the top, the file's start is taken as a part start before any
        // line is read.
        bool readNothing = topLevel;
        while (!stopped && !file.Eof()) {
            if (readNothing) {
                readNothing = false;
                line.clear();
            } else {
                if (!file.ReadLine(line)) break;
                ++lineCount;
            }
            // Tested before the line is used, so the line that reaches MaxLines is not collected:
            // with a limit of 10, a plain message yields nine lines. MaxSize is compared between
            // whole lines, so the text may run past it.
            if (LimitReached()) {
                stopped = true;
                return;
            }
            if ((!marker.empty() && line.starts_with(marker)) || !started) {
                const bool isTop = !started;
                started = true;
                ++partIndex;
                if (collecting) FinishPart();
                if (!marker.empty() && line == endMarker) return;

                ReadPartHeader();
                // The enclosed message starts with a header of its own, and that one describes the
                // lines that follow.
                if (contentType == "message/rfc822") ReadPartHeader();
                if (contentType.empty()) contentType = "text/plain";
                const bool isMultipart =
                    contentType.substr(0, contentType.find('/')) == "multipart";
                inMultipart = inMultipart || isMultipart;
                // A multipart message takes no number itself, so its parts are "1", "2" and so on;
                // a message without parts is "1".
                if (!(isTop && isMultipart)) currentPrefix = prefix + "." + IntToStr(partIndex);

                // A multipart type without a boundary cannot be entered and goes on below as a
                // leaf.
                if (!boundary.empty()) {
                    if (depth < kMaxNesting) {
                        // A copy, because WalkLevel takes a reference and the headers read further
                        // down overwrite boundary.
                        const std::string inner = boundary;
                        WalkLevel(inner, currentPrefix, false, depth + 1);
                    }
                    continue;
                }
                if (skipNamed && !name.empty()) continue;
                ++leafCount;
                const bool matches = MatchWildcard(contentType, typeMask);
                if (attachmentMode ? (leafCount == 1 || matches) : !matches) continue;
                // The first choice stands, yet the walk reads on, so without a limit it reaches
                // the end of the file.
                if (found) continue;
                ChoosePart(currentPrefix);
                continue;
            }
            if (collecting) BodyLine();
        }
    }
};

}  // namespace

// BodyLine calls this once per line, which is why 7bit text gets its line end back, while the
// bytes of base64 and uuencoded lines join with nothing between them.
std::string DecodeMimeContent(TMIMEEncoding encoding, std::string_view text) {
    switch (encoding) {
        case meBase64:
            return Base64Decode(text);
        case meUuencode:
            return UUDecodeLines(text);
        case meQuoted:
            return DecodeQuotedPrintable(text, false);
        case me7bit:
        default:
            return std::string(text) + "\r\n";
    }
}

std::string EncodeMimeText(TMIMEEncoding encoding, std::string_view text) {
    switch (encoding) {
        case meBase64: {
            std::string padded(text);
            // "abcd" leaves a remainder of 1 and gets two blanks, which become part of the data
            // and come back on decoding.
            if (padded.size() % 3 != 0) padded.append(3 - padded.size() % 3, ' ');
            return Base64Encode(padded);
        }
        case meQuoted:
            return EncodeQuotedChars(text, false, false);
        default:
            return std::string(text);
    }
}

bool ParseUUBeginLine(std::string_view line, std::string& fileName) {
    fileName.clear();
    line = line.substr(0, std::min(line.size(), kShortStringMax));
    // "begin 644 " alone is ten characters, so a line of that length or less has no room for a
    // name.
    if (line.size() <= 10 || !SameText(line.substr(0, 6), "begin ")) return false;
    const std::string mode = GetField(line, 1, ' ');
    if (mode.size() != 3) return false;
    for (const char c : mode)
        if (c < '0' || c > '7') return false;
    // A second blank after the mode makes this field empty, and the line is refused.
    std::string name = GetField(line, 2, ' ');
    if (name.empty()) return false;
    fileName = CutShort(name);
    return true;
}

bool ExtractMessageText(std::string_view fileName, std::string& text, std::int32_t maxSize,
                        std::int32_t& lineCounter, std::string_view typeMask,
                        TMIMEPartInfo* partInfo, std::int32_t maxLines, bool skipNamed,
                        bool attachmentMode, std::string* partName) {
    PartWalk walk;
    walk.maxSize = maxSize;
    walk.maxLines = maxLines;
    walk.typeMask = CutShort(typeMask);
    // Any mask from the caller, even "text/html", leaves HTML markup as it is.
    if (walk.typeMask.empty()) {
        walk.typeMask = "text/*";
        walk.convertHtml = true;
    }
    walk.skipNamed = skipNamed;
    walk.attachmentMode = attachmentMode;
    walk.partInfo = partInfo;
    walk.partName = partName;
    walk.lineCounter = &lineCounter;
    walk.skipping = lineCounter != 0;
    // Emptied even if no part matches or the file cannot be opened, whereas PartInfo is written
    // only by ChoosePart.
    if (partName) partName->clear();

    AssignTextFileName(walk.file, fileName);
    if (!walk.file.Reset()) return false;

    walk.WalkLevel({}, {}, true, 0);
    // Has to be asked before the file is closed.
    const bool result = !walk.file.Eof();
    walk.file.Close();
    // Still collecting here means that no boundary line ended the part, as in a message without
    // parts or one cut by a limit.
    if (walk.collecting) walk.FinishPart();
    text += walk.collected;
    return result;
}

}  // namespace corvane
