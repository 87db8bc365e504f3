/*
 * Searches, cuts, joins, splits and recodes byte strings, with a few conversions to and from
 * UTF-16. The text finders give 1-based positions with 0 for "not found", while field, line and
 * word indexes count from 0. Small internal helpers do the shared walking and hand out views into
 * the source text, which must stay unchanged while those views are in use; the public functions
 * turn them into new strings or write a finished result back at the end. Lengths are bytes, so a
 * cut may split a UTF-8 character unless the function is one of those that trim partial sequences.
 */
#include "platform/text/StringUnit.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/text/AsciiChars.h"

namespace corvane {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Takes every control byte including NUL, and the blank. The cast matters where char is signed: a
// UTF-8 byte such as 0xC3 would be negative there and would be trimmed away as well.
inline bool IsTrimByte(char ch) noexcept {
    return static_cast<unsigned char>(ch) <= 32;
}

// A narrower set than IsTrimByte: NUL, form feed and the other control bytes are kept.
inline bool IsWhitespaceByte(char ch) noexcept {
    return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ';
}

// Lengths are narrowed to match the 32-bit positions used here, so texts have to be shorter than
// 2^31 bytes.
inline std::int32_t Len(std::string_view s) noexcept {
    return static_cast<std::int32_t>(s.size());
}

// The Delim-separated items of a list that already ends with Delim, each
// trimmed, in order (empty items included).
template <typename Fn>
bool ForEachListItem(std::string_view list, char delim, Fn&& fn) {
    std::size_t start = 0;
    for (std::size_t p = list.find(delim); p != npos; p = list.find(delim, start)) {
        // A true result from fn ends the walk and becomes the answer, so a callback that returns
        // false visits all items.
        if (fn(TrimView(list.substr(start, p - start)))) return true;
        start = p + 1;
    }
    // Text behind the last delimiter has not been visited, which is why callers append a delimiter
    // first.
    return false;
}

// The lines of a multi-line text: every piece that ends in LF, trimmed.
std::vector<std::string_view> TextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t p = text.find('\n'); p != npos; p = text.find('\n', start)) {
        // Trimming takes the CR of a CRLF pair, and indentation too. The line is a view into text,
        // so text must not be changed while the lines are in use.
        lines.push_back(TrimView(text.substr(start, p - start)));
        start = p + 1;
    }
    return lines;
}

// Field Index of an already collapsed and trimmed S.
std::string FieldOf(std::string_view s, std::int32_t index, char delim, bool toEnd,
                    bool keepSpaces) {
    // From here counter is the number of the field that begins at start. For "a,b,c" and index 1
    // the first ',' moves start to 2 and the second sets end to 3, giving "b", or "b,c" with
    // toEnd.
    if (s.empty() || index < 0) return {};
    std::size_t start = 0;
    std::size_t end = npos;
    std::int32_t counter = 0;
    for (std::size_t p = s.find(delim); p != npos; p = s.find(delim, p + 1)) {
        if (counter == index) {
            end = p;
            break;
        }
        start = p + 1;
        ++counter;
    }
    // The text has too few fields: "a,b" with index 5 ends with counter 1. The last field passes
    // this test with end still npos, as no delimiter follows it.
    if (counter != index) return {};
    std::string_view field = toEnd || end == npos ? s.substr(start) : s.substr(start, end - start);
    if (!keepSpaces) field = TrimView(field);
    return std::string(field);
}

// The parameter left names the side that gets the fill: "7" padded to 3 with '0' is "007" with
// left and "700" without.
std::string Pad(std::string_view s, std::uint16_t len, char padChar, bool truncate, bool left) {
    // A text that is too long comes back whole unless truncate is set. Truncation keeps the first
    // len bytes for both sides of padding.
    if (s.size() > len) return std::string(truncate ? s.substr(0, len) : s);
    if (s.size() == len) return std::string(s);
    std::string result;
    result.reserve(len);
    if (!left) result.append(s);
    result.append(len - s.size(), padChar);
    if (left) result.append(s);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared rules

std::string_view TrimView(std::string_view s) noexcept {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsTrimByte(s[b])) ++b;
    while (e > b && IsTrimByte(s[e - 1])) --e;
    // For a text of trim bytes alone b has reached e, and the view is empty. The result points
    // into the storage of s and lives no longer than it.
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
    return std::string(TrimView(s));
}

std::string TrimLeft(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && IsTrimByte(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && IsTrimByte(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

char UpperCaseChar(char ch) noexcept {
    return AsciiUpper(ch);
}

char LowerCaseChar(char ch) noexcept {
    return AsciiLower(ch);
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpperCaseChar(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = LowerCaseChar(c);
    return r;
}

namespace {

// The C library's UTF-8 character tables, opened once; null when missing.
locale_t UTF8Locale() {
    // The static is set up on the first call, once even with several threads, and the locale is
    // kept for the life of the process.
    static const locale_t locale = [] {
        // Only the character class part is loaded, as nothing but case mapping is needed. A null
        // result of newlocale leads to the second name.
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

}  // namespace

// Picks the shortest form for the value: 0x20AC is below 0x10000 and gives E2 82 AC. Surrogates
// and values above 0x10FFFF are not checked here, so the caller has to keep them out.
void AppendUtf8CodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one sequence at a time, maps it through the C library and encodes it again. The result
// can differ in length from s (U+2126 takes three bytes, its lower case U+03C9 two), so positions
// in one are not positions in the other.
std::string LowerCaseUTF8(std::string_view s) {
    const locale_t locale = UTF8Locale();
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // Without a locale all bytes go this way, and the bytes of longer sequences are handled
        // one by one.
        if (b0 < 0x80 || !locale) {
            out += LowerCaseChar(s[i]);
            ++i;
            continue;
        }
        // A stray continuation byte, or a lead byte from 0xF8 up, matches none of the patterns
        // below and leaves len at 0, which marks it invalid.
        std::size_t len = 0;
        // The smallest code point that needs the given length is kept in min, to reject overlong
        // forms: C0 AF decodes to 0x2F, which is below 0x80.
        std::uint32_t cp = 0, min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        // The length is tested before the loop reads ahead, so a sequence cut off at the end of s
        // is not read past the end.
        bool valid = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        valid = valid && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        // A single byte is copied and the scan resumes at the next one, so a broken sequence does
        // not swallow a good one behind it.
        if (!valid) {
            out += s[i];
            ++i;
            continue;
        }
        const auto lower = static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(cp), locale));
        // An unchanged character keeps its original bytes. A mapping that UTF-8 cannot carry is
        // ignored in the same way.
        if (lower == cp || lower > 0x10FFFF || (lower >= 0xD800 && lower <= 0xDFFF))
            out.append(s.substr(i, len));
        else
            AppendUtf8CodePoint(out, lower);
        i += len;
    }
    return out;
}

// Start is 1-based. A start below 1 becomes 1 without shortening count, so Copy("abc", -1, 2) is
// "ab"; a count past the end is clipped by substr.
std::string Copy(std::string_view s, std::int32_t start, std::int32_t count) {
    if (count <= 0) return {};
    if (start < 1) start = 1;
    if (start > Len(s)) return {};
    return std::string(
        s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

// An empty subStr counts as not found. An offset below 1 searches from the beginning, one past the
// end gives 0.
std::int32_t Pos(std::string_view subStr, std::string_view s, std::int32_t offset) noexcept {
    if (subStr.empty()) return 0;
    if (offset < 1) offset = 1;
    if (offset > Len(s)) return 0;
    const std::size_t p = s.find(subStr, static_cast<std::size_t>(offset - 1));
    return p == npos ? 0 : static_cast<std::int32_t>(p + 1);
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

// ASCII digits and letters only. For the whole-word searches, '_' and the bytes of non-ASCII
// characters are therefore word borders.
bool IsWordChar(char ch) noexcept {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

// ---------------------------------------------------------------------------
// Fields and positions

std::string GetFieldEx(std::string& s, std::int32_t index, bool collapse, char delim, bool toEnd,
                       bool keepSourceSpaces, bool keepSpaces) {
    if (s.empty()) return {};
    if (collapse) {
        // Runs of the delimiter shrink to one, "a,,b" becoming "a,b", so empty fields between
        // delimiters vanish. This edits the caller's string.
        s.erase(std::unique(s.begin(), s.end(),
                            [delim](char a, char b) { return a == delim && b == delim; }),
                s.end());
    }
    if (!keepSourceSpaces) {
        // Trimming comes before the fields are counted, which matters when delim is itself a
        // trimmed byte: with ' ' as delimiter, field 0 of " a b" is then "a" and not empty.
        std::string_view t = TrimView(s);
        // The view t points into s, so the text is copied to a new string before s is replaced.
        if (t.size() != s.size()) s = std::string(t);
    }
    return FieldOf(s, index, delim, toEnd, keepSpaces);
}

std::string GetField(std::string_view s, std::int32_t index, char delim, bool toEnd,
                     bool keepSourceSpaces, bool keepSpaces) {
    // Without collapsing, the trimmed source is a view of S: no copy needed.
    return FieldOf(keepSourceSpaces ? s : TrimView(s), index, delim, toEnd, keepSpaces);
}

std::string GetFieldCollapsed(std::string_view s, std::int32_t index, char delim, bool toEnd,
                              bool keepSourceSpaces, bool keepSpaces) {
    // GetFieldEx changes its argument, so it gets a private copy here.
    std::string copy(s);
    return GetFieldEx(copy, index, true, delim, toEnd, keepSourceSpaces, keepSpaces);
}

std::string CopyRange(std::string_view s, std::int32_t fromPos, std::int32_t toPos) {
    // Both ends are included: from 2 to 4 gives a count of 3. The 64-bit sum keeps extreme
    // positions from overflowing, and the clamp turns a reversed range into an empty one.
    const std::int64_t count = static_cast<std::int64_t>(toPos) - fromPos + 1;
    return Copy(s, fromPos,
                static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, INT32_MAX)));
}

std::int32_t FindLastChar(char ch, std::string_view s, std::int32_t fromPos) noexcept {
    // A negative start finds nothing, while 0 or a start past the end means the whole text.
    if (fromPos < 0) return 0;
    if (fromPos == 0 || fromPos > Len(s)) fromPos = Len(s);
    for (std::int32_t i = fromPos; i >= 1; --i)
        if (s[static_cast<std::size_t>(i - 1)] == ch) return i;
    return 0;
}

// N counts from 0. With fewer occurrences the last one is returned: for ',' in "a,b,c", n = 1
// gives 4 and so does n = 5. The result is 0 only when ch does not occur.
std::int32_t PosOfNthChar(char ch, std::string_view s, std::int32_t n) noexcept {
    std::int32_t last = 0;
    std::int32_t seen = 0;
    for (std::size_t p = s.find(ch); p != npos; p = s.find(ch, p + 1)) {
        last = static_cast<std::int32_t>(p + 1);
        if (seen >= n) return last;
        ++seen;
    }
    return last;
}

std::int32_t CountChar(char ch, std::string_view s) noexcept {
    return static_cast<std::int32_t>(std::count(s.begin(), s.end(), ch));
}

// Jumps from one occurrence of the first byte to the next with memchr and compares the whole
// pattern there. Looking for the whole word "cat" in "concat cat", the hit at 4 is rejected
// because 'n' stands before it, and the hit at 8 is returned.
std::int32_t FindSubStr(std::string_view subStr, std::string_view s, std::int32_t startPos,
                        std::int32_t endPos, bool wholeWord) noexcept {
    const std::int32_t n = Len(s);
    const std::int32_t m = Len(subStr);
    if (m == 0 || n == 0) return 0;
    if (startPos < 1) startPos = 1;
    // An end of 0 or less, or past the text, stands for the last position.
    if (endPos <= 0 || endPos > n) endPos = n;
    if (endPos < startPos) return 0;
    const char first = subStr[0];
    const char* base = s.data();
    std::int32_t i = startPos;
    while (i <= endPos) {
        const void* hit =
            std::memchr(base + i - 1, first, static_cast<std::size_t>(endPos - i + 1));
        if (!hit) return 0;
        i = static_cast<std::int32_t>(static_cast<const char*>(hit) - base) + 1;
        const std::int32_t last = i + m - 1;
        // The pattern no longer fits, and it would not fit at any later position either. This also
        // keeps memcmp inside the text.
        if (last > n) return 0;
        if (std::memcmp(base + i - 1, subStr.data(), static_cast<std::size_t>(m)) == 0) {
            // Neighbours are looked at only inside startPos..endPos, so the edges of the window
            // count as word borders. As i and last are 1-based, s[i - 2] is the byte before the
            // match and s[last] the one after it.
            const bool rejected =
                wholeWord && ((i > startPos && IsWordChar(s[static_cast<std::size_t>(i - 2)])) ||
                              (last < endPos && IsWordChar(s[static_cast<std::size_t>(last)])));
            // A match that begins inside the window but ends behind it gives 0 at once, since
            // later matches would end even further on.
            if (!rejected) return last > endPos ? 0 : i;
        }
        ++i;
    }
    return 0;
}

std::int32_t FindLastSubStr(std::string_view subStr, std::string_view s) noexcept {
    if (subStr.empty() || s.empty()) return 0;
    const std::size_t p = s.rfind(subStr);
    return p == npos ? 0 : static_cast<std::int32_t>(p + 1);
}

std::int32_t FindSubStrBack(std::string_view subStr, std::string_view s, std::int32_t fromPos,
                            std::int32_t lowPos, bool wholeWord) noexcept {
    const std::int32_t n = Len(s);
    const std::int32_t m = Len(subStr);
    // Here a start of 0 finds nothing; it does not stand for the end of the text as it does in
    // FindLastChar.
    if (m == 0 || n == 0 || fromPos < 1) return 0;
    if (fromPos > n) fromPos = n;
    if (lowPos < 1) lowPos = 1;
    // The range lowPos..fromPos limits where a match begins, and the match itself may reach past
    // fromPos.
    for (std::int32_t i = fromPos; i >= lowPos; --i) {
        const std::int32_t last = i + m - 1;
        // Too close to the end for the pattern, but a smaller i may still fit, so the search goes
        // on.
        if (last > n) continue;
        if (std::memcmp(s.data() + i - 1, subStr.data(), static_cast<std::size_t>(m)) != 0)
            continue;
        if (wholeWord && ((i > lowPos && IsWordChar(s[static_cast<std::size_t>(i - 2)])) ||
                          (last < fromPos && IsWordChar(s[static_cast<std::size_t>(last)]))))
            continue;
        return i;
    }
    return 0;
}

bool StringInArray(std::string_view s, const TStringArray& items) noexcept {
    return std::any_of(items.begin(), items.end(),
                       [s](const std::string& item) { return item == s; });
}

// ---------------------------------------------------------------------------
// Replacing, joining and splitting

std::string StrReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                       TReplaceFlags flags) {
    // An empty pattern must be caught here: find would report it at once and pos would never move
    // on when all matches are replaced.
    if (oldPattern.empty() || s.empty()) return std::string(s);
    // Upper-casing maps byte to byte, so positions in the search copy are
    // positions in S.
    std::string upperS;
    std::string upperOld;
    std::string_view hay = s;
    std::string_view pattern = oldPattern;
    // The upper-case copies serve for searching only. The kept pieces are cut from s below, so
    // their case survives.
    if (flags & IgnoreCase) {
        upperS = UpperCase(s);
        upperOld = UpperCase(oldPattern);
        hay = upperS;
        pattern = upperOld;
    }
    std::string result;
    result.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t p = hay.find(pattern, pos);
        if (p == npos) break;
        result.append(s.substr(pos, p - pos));
        result.append(newPattern);
        // The search resumes behind the match, so inserted text is not searched again: replacing
        // all "aa" in "aaa" by "a" gives "aa".
        pos = p + pattern.size();
        if (!(flags & ReplaceAll)) break;
    }
    result.append(s.substr(pos));
    return result;
}

void StrReplaceInPlace(std::string& s, std::string_view oldPattern, std::string_view newPattern,
                       bool caseSensitive, bool replaceAll) {
    TReplaceFlags flags{};
    if (replaceAll) flags = flags | ReplaceAll;
    if (!caseSensitive) flags = flags | IgnoreCase;
    // StrReplace finishes its result before s is assigned, so the patterns may even be views into
    // s.
    s = StrReplace(s, oldPattern, newPattern, flags);
}

namespace {

// Every item followed by Separator, in one allocation.
template <typename Items>
std::string JoinEach(const Items& items, std::string_view separator) {
    // The exact total is summed up first, so that the appends below do not reallocate.
    std::size_t total = 0;
    for (const std::string& item : items) total += item.size() + separator.size();
    std::string result;
    result.reserve(total);
    for (const std::string& item : items) {
        result.append(item);
        result.append(separator);
    }
    return result;
}

}  // namespace

// The last item gets its separator too: "a" and "b" joined with "," give "a,b,".
std::string JoinStrings(const TStringList& list, std::string_view separator) {
    return JoinEach(list, separator);
}

std::string JoinArray(const TStringArray& items, std::string_view separator, bool dropTrailing) {
    // Without this return, dropping the last separator of an empty result would take the size
    // below zero.
    if (items.empty()) return {};
    std::string result = JoinEach(items, separator);
    if (dropTrailing) result.resize(result.size() - separator.size());
    return result;
}

namespace {

// Calls Add(item) for every item of S, by the splitter's rules.
template <typename AddFn>
bool SplitItems(std::string_view s, char delim, bool trimItems, AddFn&& add) {
    if (s.empty()) return false;
    // "a,,b" gives three items, the middle one empty, or two with trimItems. A delimiter at the
    // very end adds no item, because start then equals the size: "a," is just "a".
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t p = s.find(delim, start);
        std::string_view item = p == npos ? s.substr(start) : s.substr(start, p - start);
        if (trimItems) item = TrimView(item);
        if (!trimItems || !item.empty()) add(item);
        if (p == npos) break;
        start = p + 1;
    }
    // True says that there was text to split, not that an item was added: a blank text with
    // trimItems adds nothing and still gives true.
    return true;
}

}  // namespace

bool SplitStringEx(std::string_view s, char delim, TStringArray& target, bool trimItems) {
    // The old items go before s is read, so s must not be a view into one of them.
    target.clear();
    return SplitItems(s, delim, trimItems,
                      [&target](std::string_view item) { target.emplace_back(item); });
}

// A null target is replaced by a new list, even when s is empty and the result is false. It
// reaches the caller through the pointer, and nothing here deletes it.
bool SplitStringEx(std::string_view s, char delim, TStringList*& target, bool trimItems) {
    if (target)
        target->Clear();
    else
        target = new TStringList();
    TStringList* list = target;
    return SplitItems(s, delim, trimItems,
                      [list](std::string_view item) { list->Add(std::string(item)); });
}

bool SplitToArray(std::string_view s, char delim, TStringArray& items, bool trimItems) {
    return SplitStringEx(s, delim, items, trimItems);
}

bool SplitToStrings(std::string_view s, char delim, TStringList*& list, bool trimItems) {
    return SplitStringEx(s, delim, list, trimItems);
}

bool SplitToStrings(std::string_view s, char delim, TStringList& list, bool trimItems) {
    // The local pointer is never null, so the overload above reuses the caller's list and
    // allocates none.
    TStringList* target = &list;
    return SplitStringEx(s, delim, target, trimItems);
}

std::string ChunkString(std::string_view s, std::string_view prefix, std::string_view suffix,
                        std::int32_t chunkLen) {
    if (s.empty()) return {};
    // A chunk length below 1 means one piece holding the whole text. Otherwise cuts fall on byte
    // counts and can split a UTF-8 character, which WrapUTF8Chunks avoids.
    const std::size_t step = chunkLen < 1 ? s.size() : static_cast<std::size_t>(chunkLen);
    // Division rounded up: five bytes in steps of 2 make (5 + 1) / 2 = 3 pieces, the last one
    // shorter.
    const std::size_t pieces = (s.size() + step - 1) / step;
    std::string result;
    result.reserve(s.size() + pieces * (prefix.size() + suffix.size()));
    for (std::size_t off = 0; off < s.size(); off += step) {
        result.append(prefix);
        result.append(s.substr(off, step));
        result.append(suffix);
    }
    return result;
}

// A negative limit counts as 0. With keepEnd the last bytes are kept, otherwise the first.
std::string LimitLength(std::string_view s, std::int32_t maxLen, bool keepEnd) {
    if (maxLen < 0) maxLen = 0;
    const auto limit = static_cast<std::size_t>(maxLen);
    if (s.size() <= limit) return std::string(s);
    return std::string(keepEnd ? s.substr(s.size() - limit) : s.substr(0, limit));
}

std::string PadLeft(std::string_view s, std::uint16_t len, char padChar, bool truncate) {
    return Pad(s, len, padChar, truncate, true);
}

std::string PadRight(std::string_view s, std::uint16_t len, char padChar, bool truncate) {
    return Pad(s, len, padChar, truncate, false);
}

// ---------------------------------------------------------------------------
// Lists and texts

bool ListsIntersect(std::string_view a, std::string_view b, char delim) {
    // A blank list meets nothing, not even another blank list.
    if (TrimView(a).empty() || TrimView(b).empty()) return false;
    std::string la = LowerCase(a);
    std::string lb = LowerCase(b);
    // Two lists without a delimiter are single items and are compared as they are, with no
    // trimming.
    if (la.find(delim) == npos && lb.find(delim) == npos) return la == lb;
    // ForEachListItem skips text behind the last delimiter, so the final item needs one. The
    // strings are not empty here, which back() requires.
    if (la.back() != delim) la += delim;
    if (lb.back() != delim) lb += delim;
    // These views point into lb, which must stay unchanged from here on.
    std::vector<std::string_view> itemsB;
    ForEachListItem(lb, delim, [&itemsB](std::string_view item) {
        itemsB.push_back(item.substr(0, 255));
        return false;
    });
    return ForEachListItem(la, delim, [&itemsB](std::string_view item) {
        return std::find(itemsB.begin(), itemsB.end(), item) != itemsB.end();
    });
}

bool TextContainsListItem(std::string_view list, std::string_view text, bool caseSensitive,
                          bool wholeWord, char delim) {
    std::string l = caseSensitive ? std::string(list) : LowerCase(list);
    std::string lowered;
    std::string_view t = text;
    if (!caseSensitive) {
        lowered = LowerCase(text);
        t = lowered;
    }
    // Without a delimiter the list is one item and is searched for untrimmed.
    if (l.find(delim) == npos) return FindSubStr(l, t, 0, 0, wholeWord) > 0;
    // A delimiter is added even when the list already ends in one. The additional empty item does
    // no harm, as empty items are passed over below.
    l += delim;
    return ForEachListItem(l, delim, [t, wholeWord](std::string_view item) {
        return !item.empty() && FindSubStr(item, t, 0, 0, wholeWord) > 0;
    });
}

// Index counts from 0 and blanks is a set of characters, not a string to find. A run of blanks
// separates only once: word 1 of "  a bc" with " " is "bc".
std::string_view WordAt(std::string_view text, std::size_t index, std::string_view blanks) {
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        at = text.find_first_not_of(blanks, at);
        if (at == std::string_view::npos) return {};
        std::size_t end = text.find_first_of(blanks, at);
        if (end == std::string_view::npos) end = text.size();
        if (i == index) return text.substr(at, end - at);
        // When the last word has been passed, at equals the text size; the next search then fails
        // and the result is empty.
        at = end;
    }
}

bool MatchWildcard(std::string_view text, std::string_view mask) {
    // A mask without wildcards is a plain, case-sensitive comparison. Past this point the mask
    // holds at least one character, which the last line relies on.
    if (std::none_of(mask.begin(), mask.end(), [](char c) { return c == '*' || c == '?'; }))
        return text == mask;
    if (text.empty()) return mask == "*";
    // A set-of-states simulation of the backtracking matcher: state j means
    // "mask position j is next". Before each text character a '*' may be
    // passed over without consuming; after the last character it may not,
    // so the mask's rest must then be empty or exactly "*".
    const std::size_t m = mask.size();
    // Cheap tests that every match passes: the text is long enough for the
    // mask's other characters, its start matches the mask before the first
    // '*' and its end the mask after the last one. Most texts that a list
    // of patterns is tried against fail here.
    const std::size_t firstStar = mask.find('*');
    if (firstStar != npos) {
        const std::size_t lastStar = mask.rfind('*');
        const std::size_t fixed =
            m - static_cast<std::size_t>(std::count(mask.begin(), mask.end(), '*'));
        // More than a shortcut: it ensures that the text is at least as long as the mask's start
        // and end parts, so the indexes below stay in range and at cannot wrap.
        if (text.size() < fixed) return false;
        for (std::size_t i = 0; i < firstStar; ++i)
            if (mask[i] != '?' && mask[i] != text[i]) return false;
        const std::size_t suffix = m - lastStar - 1;
        const std::size_t at = text.size() - suffix;
        for (std::size_t i = 0; i < suffix; ++i)
            if (mask[lastStar + 1 + i] != '?' && mask[lastStar + 1 + i] != text[at + i])
                return false;
    } else if (text.size() != m) {
        // Without a '*' each mask character takes exactly one text character, so the lengths must
        // agree.
        return false;
    }
    // The state sets live on the stack for masks of ordinary length.
    constexpr std::size_t kStackStates = 256;
    std::uint8_t stackStates[2 * kStackStates];
    std::vector<std::uint8_t> heapStates;
    std::uint8_t* cur = stackStates;
    std::uint8_t* next = stackStates + kStackStates;
    // There are m + 1 states, the last one meaning that the mask is used up. Both sets share one
    // block, so next begins right behind cur.
    if (m + 1 > kStackStates) {
        heapStates.resize(2 * (m + 1));
        cur = heapStates.data();
        next = cur + m + 1;
    }
    std::fill(cur, cur + m + 1, std::uint8_t{0});
    std::fill(next, next + m + 1, std::uint8_t{0});
    cur[0] = 1;
    // The live states all lie in lo..hi, which spares each step a walk over the whole mask.
    std::size_t lo = 0;
    std::size_t hi = 0;
    for (char c : text) {
        // Going upwards, with hi growing on the way, passes a run of several '*' in one sweep.
        for (std::size_t j = lo; j <= hi && j < m; ++j) {
            if (cur[j] && mask[j] == '*') {
                cur[j + 1] = 1;
                if (j + 1 > hi) hi = j + 1;
            }
        }
        // A lower bound above the upper one means that no state has survived, which ends the match
        // early below.
        std::size_t nlo = m + 1;
        std::size_t nhi = 0;
        for (std::size_t j = lo; j <= hi; ++j) {
            // In state m the mask is used up, so it cannot take another character.
            if (!cur[j] || j == m) continue;
            // Each visited state is cleared, because after the swap this array is the next target
            // and must hold only zeros.
            cur[j] = 0;
            std::size_t to;
            // A '*' takes the character and stays where it is, while '?' or an equal character
            // moves on by one. For "abc" and "a*c" the live states after 'b' are just 1; before
            // 'c' the '*' also opens state 2, which then leads to 3, the end of the mask.
            if (mask[j] == '*')
                to = j;
            else if (mask[j] == '?' || mask[j] == c)
                to = j + 1;
            else
                continue;
            next[to] = 1;
            nlo = std::min(nlo, to);
            nhi = std::max(nhi, to);
        }
        // State m was skipped by the loop and still has to be cleared before the swap.
        cur[m] = 0;
        if (nlo > nhi) return false;
        std::swap(cur, next);
        lo = nlo;
        hi = nhi;
    }
    return cur[m] || (cur[m - 1] && mask[m - 1] == '*');
}

// Cuts s at the first single marker and trims what is left; a text without one is not even
// trimmed. With "#", "a##b#c" first becomes "a#b#c", the search goes on at position 3, and the cut
// at 4 leaves "a#b".
void StripCommentMarker(std::string& s, std::string_view marker) {
    if (marker.empty()) return;
    std::int32_t start = 1;
    for (;;) {
        const std::int32_t p = FindSubStr(marker, s, start, 0, false);
        if (p == 0) return;
        const std::int32_t after = p + Len(marker);  // 1-based position after the marker
        if (after > Len(s) || s[static_cast<std::size_t>(after - 1)] != marker[0]) {
            // Trim builds a new string before the assignment, so the view into s is still valid
            // while it is read.
            s = Trim(std::string_view(s).substr(0, static_cast<std::size_t>(p - 1)));
            return;
        }
        // A doubled marker: drop one copy and keep the literal text.
        s.erase(static_cast<std::size_t>(p - 1), marker.size());
        // Continues behind the start of the kept copy, which would otherwise be found again and
        // taken for a comment.
        start = p + 1;
    }
}

// The length stays the same, so a CRLF pair turns into two blanks.
std::string OneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// Nothing is put in place of a break: "a\r\nb" becomes "ab".
std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string StripComment(std::string_view line) {
    std::string s(line);
    // The blank belongs to the marker, so a "//" directly followed by text, as in a web address,
    // is kept.
    if (Pos("// ", s) > 0) StripCommentMarker(s, "// ");
    if (Pos("#", s) > 0) StripCommentMarker(s, "#");
    // The position is taken after the line comments are gone, because those cuts change s.
    const std::int32_t open = Pos("/*", s);
    if (open > 0) {
        const std::int32_t count = Pos("*/", s) - open + 2;
        if (count > 0) s.erase(static_cast<std::size_t>(open - 1), static_cast<std::size_t>(count));
        s = Trim(s);
    }
    return s;
}

void DeleteTextLine(std::string& text, std::int32_t n) {
    // The lines are views into text, so the result is built apart and moved in at the end.
    // Rebuilding also trims the other lines, gives them CRLF and drops text behind the last LF.
    const std::vector<std::string_view> lines = TextLines(text);
    std::string result;
    result.reserve(text.size() + lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // N counts from 0. A number outside the text removes no line, and a negative one matches
        // none thanks to the signed comparison.
        if (static_cast<std::int64_t>(i) == n) continue;
        result.append(lines[i]);
        result.append("\r\n");
    }
    text = std::move(result);
}

void GetTextLine(std::string_view text, std::string& line, std::int32_t n) {
    // A line number out of range gives an empty line, the same as a blank line does.
    const std::vector<std::string_view> lines = TextLines(text);
    line = n >= 0 && static_cast<std::size_t>(n) < lines.size()
               ? std::string(lines[static_cast<std::size_t>(n)])
               : std::string();
}

void SetTextLine(std::string& text, std::string_view newLine, std::int32_t n) {
    std::vector<std::string_view> lines = TextLines(text);
    if (lines.empty()) lines.emplace_back();
    std::string result;
    result.reserve(text.size() + newLine.size() + 2 * lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The new line goes in untrimmed, unlike the lines kept from the text.
        result.append(static_cast<std::int64_t>(i) == n ? newLine : lines[i]);
        result.append("\r\n");
    }
    text = std::move(result);
}

std::string TrimWhitespace(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsWhitespaceByte(s[b])) ++b;
    while (e > b && IsWhitespaceByte(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string TrimTrailingWhitespace(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && IsWhitespaceByte(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

// ---------------------------------------------------------------------------
// Raw buffers

bool BufferStartsWith(std::string_view prefix, const void* buf, std::int32_t bufLen) noexcept {
    if (bufLen < Len(prefix)) return false;
    // An empty prefix matches before memcmp is reached, so buf is not read in that case.
    return prefix.empty() || std::memcmp(buf, prefix.data(), prefix.size()) == 0;
}

bool BufferEndsWith(std::string_view suffix, const void* buf, std::int32_t bufLen) noexcept {
    if (bufLen < Len(suffix)) return false;
    // The comparison begins Len(suffix) bytes before the end; the length test above keeps that
    // offset from being negative.
    return suffix.empty() || std::memcmp(static_cast<const char*>(buf) + (bufLen - Len(suffix)),
                                         suffix.data(), suffix.size()) == 0;
}

std::int32_t FindInBuffer(const void* buf, std::int32_t bufLen, std::string_view subStr,
                          std::int32_t start) noexcept {
    // Start and result count from 0 here, unlike the 1-based finders, and 0 is also the answer
    // when nothing is found.
    if (bufLen < Len(subStr) || bufLen <= 0) return 0;
    if (start < 0) start = 0;
    if (start > bufLen - Len(subStr)) return 0;
    const std::string_view hay(static_cast<const char*>(buf), static_cast<std::size_t>(bufLen));
    const std::size_t p = hay.find(subStr, static_cast<std::size_t>(start));
    return p == npos ? 0 : static_cast<std::int32_t>(p);
}

// ---------------------------------------------------------------------------
// Unicode texts

bool NextLenientUtf8Unit(std::string_view s, std::size_t& pos, std::uint32_t& unit) noexcept {
    const std::size_t n = s.size();
    // The caller must make sure that pos is inside s. The position has moved on even when false is
    // returned.
    const auto c = static_cast<unsigned char>(s[pos++]);
    if (c < 128) {
        unit = c;
        return true;
    }
    // The lead byte was the last one, so the sequence is cut off and there is no unit to give.
    if (pos >= n) return false;
    std::uint32_t value = c & 63u;
    // This bit marks a lead byte of three or more bytes; longer forms are read as three. Bytes
    // behind the lead are not checked for being continuation bytes.
    if (c & 0x20u) {
        const auto t = static_cast<unsigned char>(s[pos++]);
        if (pos >= n) return false;
        value = (value << 6) | (t & 63u);
    }
    const auto t = static_cast<unsigned char>(s[pos++]);
    // The mask removes the marker bit left over from a three-byte lead: E2 82 AC adds up to
    // 0x220AC and becomes 0x20AC.
    unit = ((value << 6) | (t & 63u)) & 0xFFFFu;
    return true;
}

std::u16string Utf8ToWide(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    std::uint32_t unit = 0;
    // A sequence cut off at the end stops the loop, and the units decoded before it are kept.
    while (i < s.size() && NextLenientUtf8Unit(s, i, unit))
        out.push_back(static_cast<char16_t>(unit));
    return out;
}

std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    // Room for a quarter of non-ASCII bytes; with more of them the string simply grows.
    out.reserve(s.size() + s.size() / 4);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 128) {
            out += ch;
        } else {
            // Each byte is taken as the code point of the same number: 0xE9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool IsWellFormedUtf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The number of continuation bytes and the range the second byte
        // must fall in (which rules out overlong forms, surrogates and codes
        // above U+10FFFF).
        std::size_t more = 0;
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // The four limits work on the second byte: E0 80 would be overlong, ED A0 begins a
            // surrogate, F0 80 is overlong again and F4 90 lies above U+10FFFF.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The sequence takes more + 1 bytes, so fewer remaining bytes mean that it is cut off.
        if (s.size() - i <= more) return false;
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0u) != 0x80u) return false;
        i += more + 1;
    }
    return true;
}

std::string WideToUtf8(std::u16string_view w) {
    std::string out;
    out.reserve(w.size() * 3);
    // Units are coded one by one and surrogate pairs are not joined: D83D DE00 becomes ED A0 BD ED
    // B8 80. Utf8ToWide turns that back into the same two units, but IsWellFormedUtf8 rejects it.
    for (char16_t unit : w) {
        const auto u = static_cast<std::uint32_t>(unit);
        if (u < 128) {
            out.push_back(static_cast<char>(u));
        } else if (u < 2048) {
            out.push_back(static_cast<char>(0xC0u | (u >> 6)));
            out.push_back(static_cast<char>(0x80u | (u & 63u)));
        } else {
            out.push_back(static_cast<char>(0xE0u | (u >> 12)));
            out.push_back(static_cast<char>(0x80u | ((u >> 6) & 63u)));
            out.push_back(static_cast<char>(0x80u | (u & 63u)));
        }
    }
    return out;
}

std::u16string Utf16BytesToWide(std::string_view bytes, bool bigEndian) {
    // Two bytes make a unit, and an odd byte at the end is dropped.
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    }
    return out;
}

std::string WideToUTF16Bytes(std::u16string_view w, bool bigEndian) {
    std::string out(w.size() * 2, '\0');
    for (std::size_t i = 0; i < w.size(); ++i) {
        // Splitting by shifts makes the order independent of the machine's own byte order. No
        // byte-order mark is written.
        const auto hi = static_cast<char>(w[i] >> 8);
        const auto lo = static_cast<char>(w[i] & 0xFFu);
        out[2 * i] = bigEndian ? hi : lo;
        out[2 * i + 1] = bigEndian ? lo : hi;
    }
    return out;
}

void TrimPartialUTF8InPlace(std::string& s) {
    if (s.empty()) return;
    std::size_t i = s.size();
    unsigned n = 0;
    // Steps back over the continuation bytes at the end; i then stands just behind the byte before
    // them and n is their number.
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0u) == 0x80u) {
        --i;
        ++n;
    }
    // There is no lead byte at all, so nothing of the text can be kept.
    if (i == 0) {
        s.clear();
        return;
    }
    const auto c = static_cast<unsigned char>(s[i - 1]);
    // Continuation bytes behind an ASCII character belong to no sequence and are cut. With n = 0
    // the text already ends well and stays as it is.
    if (c < 128) {
        s.resize(i);
        return;
    }
    // A lead byte: keep it only when it announces exactly n continuation
    // bytes (110xxxxx for one ... 1111110x for five).
    if (n <= 5 && (static_cast<unsigned>(c) >> (6 - n)) == ((255u >> (6 - n)) & 0xFEu)) return;
    // The lead byte goes together with its continuation bytes. For "a" followed by E2 82, n is 1
    // and 0xE2 >> 5 is 7 instead of 6, so just "a" remains.
    s.resize(i - 1);
}

std::string TrimPartialUTF8(std::string_view s) {
    std::string r(s);
    TrimPartialUTF8InPlace(r);
    return r;
}

std::string WrapUTF8Chunks(std::string_view s, std::string_view prefix, std::string_view suffix,
                           std::int32_t chunkLen) {
    std::string out;
    if (chunkLen < 1) return out;
    std::size_t off = 0;
    std::string piece;
    while (off < s.size()) {
        piece.assign(s.substr(off, static_cast<std::size_t>(chunkLen)));
        TrimPartialUTF8InPlace(piece);
        // Happens when the chunk length is too small for the next character, such as 1 for a
        // two-byte one. Without this stop, off would not move and the loop would never end; the
        // rest of the text is left out.
        if (piece.empty()) break;
        out.append(prefix);
        out.append(piece);
        out.append(suffix);
        // Moves on by the bytes kept, so a character cut off here begins the next chunk: "aé" in
        // chunks of 2 gives "a" and "é".
        off += piece.size();
    }
    return out;
}

namespace {

// Takes unsigned values, so callers must cast a char first, as a negative one would convert to a
// huge number. Tab, CR and LF count as below 32, and 127 matches no mode.
inline bool UnitMatchesMode(std::uint32_t u, TModeAscii mode) noexcept {
    switch (mode) {
        case maAbove:
            return u > 127;
        case maBelow:
            return u < 32;
        case maBoth:
            return u > 127 || u < 32;
    }
    return false;
}

}  // namespace

bool HasNonAscii(std::string_view s, TModeAscii mode) noexcept {
    for (char c : s)
        if (UnitMatchesMode(static_cast<unsigned char>(c), mode)) return true;
    return false;
}

bool HasNonAsciiPChar(const char* p, TModeAscii mode) noexcept {
    // A null pointer counts as a text without such characters. The terminating NUL ends the scan
    // and is not itself tested.
    if (!p) return false;
    for (; *p; ++p)
        if (UnitMatchesMode(static_cast<unsigned char>(*p), mode)) return true;
    return false;
}

bool HasNonAsciiWide(std::u16string_view w, TModeAscii mode) noexcept {
    for (char16_t u : w)
        if (UnitMatchesMode(u, mode)) return true;
    return false;
}

void ResetTextSkipBOM(std::ifstream& f, const std::string& fileName) {
    // Opening a stream that is still open fails, so it is closed first. The clear that follows
    // removes end-of-file and error bits left from earlier reading.
    if (f.is_open()) f.close();
    f.clear();
    f.open(fileName, std::ios::in | std::ios::binary);
    if (!f.is_open()) return;
    static constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
    int matched = 0;
    while (matched < 3) {
        const int c = f.get();
        // The value stays an int, so that end-of-file can be told apart from the byte 0xFF.
        if (c == std::char_traits<char>::eof() || c != kBom[matched]) break;
        ++matched;
    }
    // All three bytes have been read, so the stream already stands at the first byte of the text.
    if (matched == 3) return;
    // Not a byte-order mark (or an empty file): start again at the first byte.
    f.close();
    // Reading a file of fewer than three bytes may have set the end-of-file bit, which would block
    // later reads.
    f.clear();
    f.open(fileName, std::ios::in | std::ios::binary);
}

std::u16string NarrowToWide(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    // The cast stops sign extension, which would turn the byte 0xE9 into U+FFE9 instead of U+00E9
    // where char is signed.
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

std::string WideToNarrow(std::u16string_view w) {
    std::string out(w.size(), '\0');
    // Units from 256 up have no single byte and become '?', so the length is kept but the way back
    // is not exact.
    for (std::size_t i = 0; i < w.size(); ++i) out[i] = w[i] < 256 ? static_cast<char>(w[i]) : '?';
    return out;
}

std::string TStringBufferList::Text() const {
    // The items are put together without separators, and summing their sizes first allows a single
    // allocation.
    std::size_t total = 0;
    for (const Item& item : Items()) total += item.s.size();
    std::string result;
    result.reserve(total);
    for (const Item& item : Items()) result.append(item.s);
    return result;
}

}  // namespace corvane
