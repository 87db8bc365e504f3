/*
 * Breaks a message into the words that Bayesian learning and scoring count. ParseMessageFile
 * tokenizes selected header fields first, then TMessageWalk reads the file from its start, follows
 * MIME boundaries recursively and decodes the text parts. Both feed TokenizeBayesLine, which cuts
 * a line at delimiters and leaves the filtering of each piece to TakeWord. The word list carries
 * state between these steps: once URLOnly is set, later lines contribute only their links. The
 * walk ends early when the line or word limit is reached.
 */
#include "mail/antispam/BayesTokenizer.h"

#include <array>

#include "platform/codec/Charset.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxWordForNumericTest = 255;
constexpr std::size_t kMaxDecodedLine = 255;
constexpr std::size_t kMaxCarriedWord = 255;
// Lines longer than this are cut when a message is read.
constexpr std::size_t kMaxMessageLine = 65536;
// The number of lines joined into one when CJK splitting is on.
constexpr std::int32_t kAsianJoinedLines = 3;

const std::array<bool, 128>& DelimiterTable() {
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> t{};
        for (int c = 0; c < 128; ++c) {
            const bool wordChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '\\' || c == '-' || c == '$' ||
                                  c == '.' || c == '@';
            t[static_cast<std::size_t>(c)] = !wordChar;
        }
        return t;
    }();
    return table;
}

bool IsPunctuation(char c) {
    return c == ',' || c == '-' || c == '.' || c == '/';
}

// Appends Word (cut to 32 characters, code 26 removed) when it has more
// than two characters; 1 when it was appended.
std::int32_t AddBayesWord(TWordList& list, std::string_view word) {
    word = word.substr(0, MaxBayesWordLength);
    if (word.size() <= 2) return 0;
    std::string w;
    w.reserve(word.size());
    for (char c : word)
        if (c != '\x1a') w += c;
    list.Words.push_back(std::move(w));
    return 1;
}

// The per-call view of the settings TokenizeBayesLine needs.
struct TTokenRules {
    const TSpamSettings& Settings;
    std::string StopList;  // ';' + WordStopList + ';', or '' when none
};

// Passes one raw piece through the filters and returns how many words it added, which may be
// several for Asian text. "1,250" is dropped as a number, and "free..." is stored as "free".
std::int32_t TakeWord(TWordList& list, std::string_view raw, const TTokenRules& rules) {
    // Blanks and control characters at both ends.
    std::size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 32) --e;
    raw = raw.substr(b, e - b);
    if (raw.size() < 3) return 0;
    if (IsNumericWord(raw)) return 0;
    const std::string word = TrimWordPunctuation(raw);
    if (word.size() < 3) return 0;
    // The semicolons on both sides make only whole entries match: "the" does not match inside
    // ";there;". The word is lowered but the list is not, so entries need lower case to match.
    if (!rules.StopList.empty() &&
        rules.StopList.find(';' + LowerCase(word) + ';') != std::string::npos)
        return 0;
    const TSpamSettings& s = rules.Settings;
    if (s.SpamAsianBayesianEnable) {
        const std::u16string wide = Utf8ToWide(word);
        const auto& ranges = s.SpamAsianBayesianCharacterRange;
        if (HasAsianChar(wide, ranges)) {
            const std::int32_t minLen = s.SpamAsianBayesianTokenLen.Shortest;
            const std::int32_t maxLen = s.SpamAsianBayesianTokenLen.Longest;
            if (IsAllAsian(wide, ranges)) return AddAsianTokens(wide, minLen, maxLen, list.Words);
            // Mixed words are taken apart: the Asian characters are joined and give tokens of
            // their own, and the rest is stored as one ordinary word.
            std::u16string asian, other;
            SplitAsianText(wide, ranges, asian, other);
            const std::int32_t n = AddAsianTokens(asian, minLen, maxLen, list.Words);
            return n + AddBayesWord(list, WideToUtf8(other));
        }
    }
    return AddBayesWord(list, word);
}

bool HasHighByte(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 128) return true;
    return false;
}

bool InCharsetList(std::string_view charset, std::string_view list) {
    if (charset.empty() || list.empty()) return false;
    return (';' + LowerCase(list) + ';').find(';' + LowerCase(charset) + ';') != std::string::npos;
}

// The state of one message walk.
class TMessageWalk {
  public:
    TMessageWalk(TWordList& list, const TSpamSettings& settings, TTextFile& file,
                 std::int32_t words)
        : list_(list), settings_(settings), file_(file), words_(words) {}

    // Every line of the file as plain body text.
    void WalkLines() {
        // No charset is known on this path, so the bytes are tokenized without conversion.
        std::string line;
        while (file_.ReadLine(line, kMaxMessageLine))
            if (ProcessBodyLine(line, false)) return;
    }

    // Walks the message from its header.
    void WalkMessage() {
        // Makes WalkPart start with the header branch instead of reading a body line first.
        inHeader_ = true;
        WalkPart({}, 0);
    }

  private:
    enum TKind { kPlain, kBase64, kUU, kQuoted };

    // Walks the body parts up to the end line of Boundary ('' for the
    // message itself); true when a limit was reached.
    bool WalkPart(const std::string& boundary, std::int32_t depth) {
        const std::string boundaryLine = boundary.empty() ? std::string() : "--" + boundary;
        // The end line begins with the boundary line, so both count as a boundary below and are
        // told apart only after the pending text is flushed.
        const std::string endLine = boundaryLine.empty() ? std::string() : boundaryLine + "--";
        bool firstPass = inHeader_;
        std::string line;
        while (true) {
            if (firstPass) {
                firstPass = false;
                line.clear();
            } else if (!file_.ReadLine(line, kMaxMessageLine)) {
                return false;
            }
            const bool atBoundary = !boundaryLine.empty() && line.starts_with(boundaryLine);
            if (!atBoundary && inBody_) {
                // Lines of other parts are still read, because the next boundary has to be found
                // among them.
                if (!textPart_ || skipPart_) continue;
                std::string text;
                if (kind_ == kPlain) {
                    text = line;
                } else {
                    const std::string_view cut = std::string_view(line).substr(0, kMaxDecodedLine);
                    // Encoded lines can break in the middle of a word. The unfinished word is kept
                    // in carry_ and put before the next line: "chea" followed by "p pills" gives
                    // "cheap pills".
                    text = carry_ + Decode(cut);
                    carry_ = SplitTrailingWord(text).substr(0, kMaxCarriedWord);
                }
                if (settings_.SpamAsianBayesianEnable) {
                    // Three lines are joined before tokenizing, so that an Asian word broken over
                    // a line end stays in one piece.
                    joined_ += text;
                    if (++joinedLines_ < kAsianJoinedLines) continue;
                    text = std::move(joined_);
                    // A moved-from string has unspecified content, so it is cleared before it
                    // collects again.
                    joined_.clear();
                    joinedLines_ = 0;
                }
                if (ProcessBodyLine(text, isHTML_)) return true;
                continue;
            }
            // A boundary line, or the header of the message.
            if (!joined_.empty()) {
                // Must run before the new header is read, while isHTML_ and charset_ still
                // describe the part that has ended.
                std::string text = std::move(joined_);
                joined_.clear();
                if (ProcessBodyLine(text, isHTML_)) return true;
            }
            joinedLines_ = 0;
            carry_.clear();
            inBody_ = true;
            inHeader_ = false;
            textPart_ = skipPart_ = false;
            // textPart_ is already false here, so the caller passes over text after the end line
            // until its own next boundary.
            if (!endLine.empty() && line.starts_with(endLine)) return false;

            std::string contentType, charset, partBoundary, name, encoding;
            ReadMimePartHeader(file_, contentType, charset, partBoundary, name, encoding, nullptr,
                               {}, false);
            // An attached message begins with a header of its own, so a second read replaces the
            // type, charset and boundary with those of its content.
            if (contentType == "message/rfc822")
                ReadMimePartHeader(file_, contentType, charset, partBoundary, name, encoding,
                                   nullptr, {}, false);
            // Nothing in the walk clears the flag, so it also holds for the parts that follow.
            if (InCharsetList(charset, settings_.SkipIndexingForCharsets)) list_.URLOnly = true;
            charset_ = charset;
            isHTML_ = contentType == "text/html";
            // A part without a content type counts as text.
            const bool isText =
                contentType.empty() || contentType.substr(0, 5) == "text/" || contentType == "text";
            if (!partBoundary.empty()) {
                // Parts nested deeper than the limit are passed over
                // (their lines are skipped as those of a non-text part).
                if (depth < MaxBayesMimeDepth && WalkPart(partBoundary, depth + 1)) return true;
                continue;
            }
            if (encoding == "base64")
                kind_ = kBase64;
            else if (encoding == "x-uuencode" || encoding == "uuencode")
                kind_ = kUU;
            else if (encoding == "quoted-printable")
                kind_ = kQuoted;
            else
                kind_ = kPlain;
            // A part with a name is treated as an attachment and skipped even when its type is
            // text.
            if (!name.empty() || !isText) skipPart_ = true;
            textPart_ = true;
        }
    }

    std::string Decode(std::string_view text) const {
        switch (kind_) {
            case kBase64:
                return DecodeMimeContent(meBase64, text);
            case kUU:
                return DecodeMimeContent(meUuencode, text);
            case kQuoted:
                return DecodeQuotedPrintable(text, false);
            case kPlain:
                break;
        }
        return std::string(text);
    }

    // Tokenizes one body line; true when a limit is reached.
    bool ProcessBodyLine(std::string_view line, bool isHTML) {
        // Empty lines do not count towards the line limit.
        if (line.empty()) return false;
        std::string text(line);
        if (isHTML && text.find('<') != std::string::npos) {
            // The link is taken before the tags are removed, since the address may stand inside
            // one, and is appended to the text afterwards.
            const std::string link = ExtractUrl(text, {}, 0, true);
            text = HtmlToText(text, {});
            if (!link.empty()) text += " " + link;
        }
        // Conversion follows decoding because the charset describes the decoded bytes. Pure ASCII
        // lines skip it.
        if (!charset_.empty() && HasHighByte(text)) text = ConvertCharset(charset_, "utf-8", text);
        words_ += TokenizeBayesLine(list_, text, settings_);
        ++lines_;
        if (lines_ >= MaxBayesMessageLines || words_ >= MaxBayesMessageWords) return true;
        // Has8Bit describes just the line tokenized above, as each call clears it first, so
        // MissingCharset is what keeps the finding for the message.
        if (list_.Has8Bit && charset_.empty()) list_.MissingCharset = true;
        return false;
    }

    TWordList& list_;
    const TSpamSettings& settings_;
    TTextFile& file_;
    // Starts with the number of header words, so the word limit covers header and body together.
    std::int32_t words_ = 0;
    std::int32_t lines_ = 0;
    bool inHeader_ = false;
    bool inBody_ = false;
    bool textPart_ = false;
    bool skipPart_ = false;
    bool isHTML_ = false;
    TKind kind_ = kPlain;
    std::string charset_;
    std::string carry_;
    std::string joined_;
    std::int32_t joinedLines_ = 0;
};

}  // namespace

// Bytes from 128 up are never delimiters, so multi-byte UTF-8 characters are not cut apart here.
bool IsBayesDelimiter(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return b < 128 && DelimiterTable()[b];
}

// Judges only the first 255 characters, and an empty word counts as numeric.
bool IsNumericWord(std::string_view word) noexcept {
    for (char c : word.substr(0, kMaxWordForNumericTest))
        if (!((c >= '0' && c <= '9') || c == ',' || c == '.')) return false;
    return true;
}

// Strips both ends but leaves punctuation inside: "-co-op.," becomes "co-op". The last remaining
// character is kept even if it is punctuation.
std::string TrimWordPunctuation(std::string_view word) {
    while (word.size() >= 2) {
        if (IsPunctuation(word.back()))
            word.remove_suffix(1);
        else if (IsPunctuation(word.front()))
            word.remove_prefix(1);
        else
            break;
    }
    return std::string(word);
}

std::int32_t TokenizeBayesLine(TWordList& wordList, std::string_view line,
                               const TSpamSettings& settings) {
    wordList.Has8Bit = false;
    // Declared outside the branch because line may become a view of it and is used until the end
    // of the function.
    std::string urlLine;
    if (wordList.URLOnly) {
        if (LowerCase(line).find("http://") == std::string::npos) return 0;
        urlLine = Trim(ExtractUrl(line, "http://", 0, false));
        line = urlLine;
    }
    TTokenRules rules{settings, {}};
    if (!settings.WordStopList.empty()) rules.StopList = ";" + settings.WordStopList + ";";
    std::int32_t added = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) >= 128) wordList.Has8Bit = true;
        const bool delimiter = IsBayesDelimiter(c);
        // A piece ends at a delimiter or at the last character. In "buy now" the blank closes
        // "buy", and the final w closes "now" although no delimiter follows; end then includes
        // that w.
        if (!delimiter && i + 1 < line.size()) continue;
        const std::size_t end = delimiter ? i : i + 1;
        added += TakeWord(wordList, line.substr(start, end - start), rules);
        start = i + 1;
    }
    return added;
}

std::int32_t TokenizeBayesLine(TWordList& wordList, std::string_view line) {
    // Holding the pointer keeps this settings object alive for the whole call.
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    return TokenizeBayesLine(wordList, line, *settings);
}

// Cuts the unfinished last word off text and returns it: "buy chea" becomes "buy" and returns
// "chea", and the blank is dropped. Text that ends in a delimiter, or contains none, is left whole
// and nothing is returned.
std::string SplitTrailingWord(std::string& text) {
    if (text.empty() || IsBayesDelimiter(text.back())) return {};
    for (std::size_t i = text.size(); i-- > 0;) {
        if (IsBayesDelimiter(text[i])) {
            std::string rest = text.substr(i + 1);
            text.resize(i);
            return rest;
        }
    }
    return {};
}

bool IsAsianChar(char16_t c, const std::vector<TSpamCharacterRange>& ranges) noexcept {
    for (const TSpamCharacterRange& r : ranges)
        if (c >= r.Low && c <= r.High) return true;
    return false;
}

bool HasAsianChar(std::u16string_view text, const std::vector<TSpamCharacterRange>& ranges) {
    for (char16_t c : text)
        if (IsAsianChar(c, ranges)) return true;
    return false;
}

// True for empty text; TakeWord asks HasAsianChar first, so that case does not reach it from
// there.
bool IsAllAsian(std::u16string_view text, const std::vector<TSpamCharacterRange>& ranges) {
    for (char16_t c : text)
        if (!IsAsianChar(c, ranges)) return false;
    return true;
}

void SplitAsianText(std::u16string_view text, const std::vector<TSpamCharacterRange>& ranges,
                    std::u16string& asian, std::u16string& other) {
    asian.clear();
    other.clear();
    for (char16_t c : text) (IsAsianChar(c, ranges) ? asian : other) += c;
}

// Adds every overlapping run of minLen to maxLen characters. Three characters ABC with lengths 2
// to 3 give AB, BC and ABC, so the count is 3.
std::int32_t AddAsianTokens(std::u16string_view text, std::int32_t minLen, std::int32_t maxLen,
                            std::vector<std::string>& words) {
    std::int32_t count = 0;
    const auto size = static_cast<std::int32_t>(text.size());
    // Text shorter than the shortest run would give no token at all, so it is added whole.
    if (size > 0 && size < minLen) {
        words.push_back(WideToUtf8(text));
        ++count;
    }
    // Starting at 1 or above keeps a minimum of 0 from adding empty words.
    for (std::int32_t len = std::max(minLen, 1); len <= maxLen; ++len) {
        for (std::int32_t p = 0; p + len <= size; ++p) {
            words.push_back(WideToUtf8(
                text.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(len))));
            ++count;
        }
    }
    return count;
}

// Appends to whatever the list already holds. False means an empty name or a file that did not
// open; in the second case header words may already have been added.
bool TWordList::ParseMessageFile(std::string_view fileName, bool linesOnly) {
    if (fileName.empty()) return false;
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    std::int32_t words = 0;
    if (!linesOnly) {
        // Decided before the header is tokenized, so the header fields too are reduced to their
        // links.
        if (InCharsetList(GetMessageFileCharset(fileName), settings->SkipIndexingForCharsets))
            URLOnly = true;
        const std::string header = LoadMessageHeader(fileName);
        for (const std::string& field : HeaderFields) {
            const std::string value = GetHeaderFieldFromText(header, field);
            if (!value.empty())
                words += TokenizeBayesLine(*this, DecodeMimeWords(value), *settings);
        }
    }
    TTextFile file;
    AssignTextFileName(file, fileName);
    if (!file.Reset()) return false;
    TMessageWalk walk(*this, *settings, file, words);
    if (linesOnly)
        walk.WalkLines();
    else
        walk.WalkMessage();
    file.Close();
    return true;
}

bool TokenizeMessageFile(std::string_view fileName, std::unique_ptr<TWordList>& wordList) {
    // A list passed in is kept and extended; one is created only when the pointer is null.
    if (!wordList) wordList = std::make_unique<TWordList>();
    return wordList->ParseMessageFile(fileName, false);
}

}  // namespace corvane
