// The string helpers every layer of the server uses: delimited fields,
// searches, replacing, splitting, joining, padding, wildcard matching and
// comment stripping, plus the basic byte-string rules (trim, ASCII case,
// 1-based copy and search) the other modules share.
//
// Strings are byte strings: counted, any byte value. Positions are 1-based
// and field and array indexes 0-based unless a routine says otherwise.
// Trimming removes every byte of code 32 or below at both ends; case
// changes touch the ASCII letters only. Nothing here raises: failure reads
// as '', 0 or false.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/text/SameText.h"

namespace corvane {

// A 0-based dynamic array of strings, filled by the splitters.
using TStringArray = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Shared rules

// S without the bytes of code 32 or below at both ends (or at one end).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// The same rule on a view, without copying.
std::string_view TrimView(std::string_view s) noexcept;

// ASCII case: only a-z (upper) or A-Z (lower) change.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
char UpperCaseChar(char ch) noexcept;
// ASCII lower-casing of one character.
char LowerCaseChar(char ch) noexcept;
// Appends the UTF-8 form of the code point Cp (at most U+10FFFF) to Out.
void AppendUtf8CodePoint(std::string& out, std::uint32_t cp);
// UTF-8 text with every character in its Unicode lower-case form ("CAFÉ"
// gives "café"), for comparisons without regard to case. Bytes that form
// no UTF-8 character are kept as they are; without the C library's UTF-8
// character tables only A-Z change.
std::string LowerCaseUTF8(std::string_view s);

// Count characters from the 1-based Start: a Start below 1 is taken as 1
// without reducing Count; Count is cut at the end; Count <= 0 gives ''.
std::string Copy(std::string_view s, std::int32_t start, std::int32_t count);

// 1-based position of the first SubStr in S at or after Offset (an Offset
// below 1 counts as 1); 0 when absent. An empty SubStr is never found.
std::int32_t Pos(std::string_view subStr, std::string_view s, std::int32_t offset = 1) noexcept;

// SameText (equality ignoring ASCII letter case) comes with this header
// from platform/text/SameText.h.

// The decimal text of a number.
std::string IntToStr(std::int64_t value);

// Word characters of the whole-word tests: 0-9, A-Z and a-z only.
bool IsWordChar(char ch) noexcept;

// ---------------------------------------------------------------------------
// Fields and positions

// Field Index (0-based) of S split at Delim; works on and may change S.
// With Collapse, runs of Delim first become one; then S is trimmed unless
// KeepSourceSpaces; the field (or with ToEnd everything from the field's
// start, later delimiters included) is trimmed unless KeepSpaces. '' for a
// negative Index or one past the last field.
std::string GetFieldEx(std::string& s, std::int32_t index, bool collapse, char delim, bool toEnd,
                       bool keepSourceSpaces, bool keepSpaces);
// GetFieldEx on a private copy with Collapse false; S is never changed.
std::string GetField(std::string_view s, std::int32_t index, char delim, bool toEnd = false,
                     bool keepSourceSpaces = false, bool keepSpaces = false);
// GetFieldEx on a private copy with Collapse true: runs of Delim count as one.
std::string GetFieldCollapsed(std::string_view s, std::int32_t index, char delim,
                              bool toEnd = false, bool keepSourceSpaces = false,
                              bool keepSpaces = false);

// The characters FromPos..ToPos inclusive: Copy(S, FromPos, ToPos - FromPos + 1).
std::string CopyRange(std::string_view s, std::int32_t fromPos, std::int32_t toPos);

// Position of the last Ch at or before FromPos (0: the end of S; beyond
// the end counts as the end); 0 when absent or FromPos is negative.
std::int32_t FindLastChar(char ch, std::string_view s, std::int32_t fromPos) noexcept;
// Position of occurrence N (from 0) of Ch; the last occurrence when S holds
// fewer; 0 when Ch does not occur.
std::int32_t PosOfNthChar(char ch, std::string_view s, std::int32_t n) noexcept;
// Number of occurrences of Ch in S.
std::int32_t CountChar(char ch, std::string_view s) noexcept;

// Case-sensitive search of SubStr inside the window StartPos..EndPos of S
// (StartPos below 1 counts as 1; EndPos 0 or less, or beyond the end,
// counts as the end). With WholeWord the characters around a match must not
// be word characters (the one before is not looked at when the match starts
// at StartPos, the one after not when it ends at EndPos). A match must lie
// inside the window. 0 when not found or when either text is empty.
std::int32_t FindSubStr(std::string_view subStr, std::string_view s, std::int32_t startPos = 0,
                        std::int32_t endPos = 0, bool wholeWord = false) noexcept;
// Position of the last (possibly overlapping) SubStr in S; 0 when none.
std::int32_t FindLastSubStr(std::string_view subStr, std::string_view s) noexcept;
// FindSubStr run backwards: candidate starts from FromPos (beyond the end
// counts as the end; below 1 gives 0) down to LowPos (below 1 counts as 1).
// A match may run past FromPos but not past the end of S. With WholeWord the
// character before is examined when the start is above LowPos, the one
// after when the match ends before FromPos.
std::int32_t FindSubStrBack(std::string_view subStr, std::string_view s, std::int32_t fromPos,
                            std::int32_t lowPos, bool wholeWord) noexcept;

// Whether some item equals S exactly.
bool StringInArray(std::string_view s, const TStringArray& items) noexcept;

// ---------------------------------------------------------------------------
// Replacing, joining and splitting

// The replace flags: ReplaceAll replaces every occurrence (else the first
// only); IgnoreCase matches without regard to ASCII letter case.
enum TReplaceFlags : std::uint8_t { ReplaceAll = 0x01, IgnoreCase = 0x02 };
constexpr TReplaceFlags operator|(TReplaceFlags a, TReplaceFlags b) noexcept {
    return static_cast<TReplaceFlags>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr TReplaceFlags operator&(TReplaceFlags a, TReplaceFlags b) noexcept {
    return static_cast<TReplaceFlags>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}

// S with OldPattern replaced by NewPattern (first or every occurrence).
// Inserted text is never searched again; the untouched parts keep their
// case. An empty OldPattern is never found, so S comes back unchanged.
std::string StrReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                       TReplaceFlags flags);
// S := StrReplace(S, ...) with IgnoreCase when not CaseSensitive and
// ReplaceAll when ReplaceAll.
void StrReplaceInPlace(std::string& s, std::string_view oldPattern, std::string_view newPattern,
                       bool caseSensitive, bool replaceAll);

// Every item followed by Separator, the last included; '' for an empty list.
std::string JoinStrings(const TStringList& list, std::string_view separator);
// Every item followed by Separator; with DropTrailing the final Separator
// is cut off; '' for an empty array.
std::string JoinArray(const TStringArray& items, std::string_view separator, bool dropTrailing);

// The splitter: the target is emptied, then filled with the items of S cut
// at Delim. A trailing delimiter adds no empty item, a leading one does.
// With TrimItems each item is trimmed and dropped when then empty. True
// when S was not empty. The string-list form creates the list when Target
// is null (the caller then owns it).
bool SplitStringEx(std::string_view s, char delim, TStringArray& target, bool trimItems);
bool SplitStringEx(std::string_view s, char delim, TStringList*& target, bool trimItems);
// SplitStringEx into an array.
bool SplitToArray(std::string_view s, char delim, TStringArray& items, bool trimItems);
// SplitStringEx into a string list: a null List is created and handed back
// to the caller, who owns it; an existing list is cleared first.
bool SplitToStrings(std::string_view s, char delim, TStringList*& list, bool trimItems);
bool SplitToStrings(std::string_view s, char delim, TStringList& list, bool trimItems);

// S cut into pieces of ChunkLen characters (the last shorter), each as
// Prefix + piece + Suffix; '' for an empty S. A ChunkLen below 1 gives the
// whole of S as one piece.
std::string ChunkString(std::string_view s, std::string_view prefix, std::string_view suffix,
                        std::int32_t chunkLen);
// S when no longer than MaxLen; else its first (or with KeepEnd last)
// MaxLen characters.
std::string LimitLength(std::string_view s, std::int32_t maxLen, bool keepEnd);
// S padded with PadChar in front (PadLeft) or behind (PadRight) to Len
// characters; a longer S is cut to its first Len characters only when
// Truncate, else returned whole.
std::string PadLeft(std::string_view s, std::uint16_t len, char padChar, bool truncate);
std::string PadRight(std::string_view s, std::uint16_t len, char padChar, bool truncate);

// ---------------------------------------------------------------------------
// Lists and texts

// Whether the Delim-separated lists A and B share an item, compared trimmed
// and ASCII lower-cased (lists without Delim compare whole, untrimmed).
// False when either list is blank.
bool ListsIntersect(std::string_view a, std::string_view b, char delim);
// Whether an item of the Delim-separated List (trimmed; empty items never
// match) occurs in Text, optionally as a whole word; a List without Delim
// is sought whole. ASCII case is ignored unless CaseSensitive.
bool TextContainsListItem(std::string_view list, std::string_view text, bool caseSensitive,
                          bool wholeWord, char delim);

// The Index-th word of Text (0 the first), words being separated by runs
// of the characters of Blanks; '' when Text has fewer words.
std::string_view WordAt(std::string_view text, std::size_t index, std::string_view blanks = " ");

// Case-sensitive wildcard match: '*' any run, '?' one character, nothing
// else is special. A mask without wildcards is an exact comparison. At the
// end of the text the rest of the mask must be empty or exactly "*" (so
// 'a' does not match 'a**'). Runs in time bounded by text times mask length.
bool MatchWildcard(std::string_view text, std::string_view mask);

// A configuration line without its comments: the rest of the line from
// "// " or '#' (a doubled marker stands for its literal text), and one span
// from "/*" to "*/". A line without markers comes back untouched.
std::string StripComment(std::string_view line);
// The marker step of StripComment: S is cut before the first single Marker
// and trimmed; a Marker followed by its own first character loses one copy
// and the search goes on. S is unchanged when Marker does not occur.
void StripCommentMarker(std::string& s, std::string_view marker);

// Multi-line texts (lines end in LF; each line is trimmed and written back
// with CR LF; a final piece without LF is dropped).
// Text without line N (from 0).
void DeleteTextLine(std::string& text, std::int32_t n);
// Line N of Text, trimmed; '' when Text has fewer lines.
void GetTextLine(std::string_view text, std::string& line, std::int32_t n);
// Text with line N replaced by NewLine. A Text without any LF counts as one
// empty line.
void SetTextLine(std::string& text, std::string_view newLine, std::int32_t n);

// A value put into a line of a message or a log: every CR and LF becomes a
// blank, so that no value can start a second line.
std::string OneLine(std::string_view text);
// Text with every CR and LF dropped.
std::string WithoutLineBreaks(std::string_view text);

// S without leading and trailing TAB, LF, CR and space (other control
// characters stay).
std::string TrimWhitespace(std::string_view s);
// S without trailing TAB, LF, CR and space.
std::string TrimTrailingWhitespace(std::string_view s);

// ---------------------------------------------------------------------------
// Raw buffers

// Whether the BufLen bytes at Buf start (end) with Prefix (Suffix); false
// when the buffer is shorter; an empty Prefix (Suffix) matches.
bool BufferStartsWith(std::string_view prefix, const void* buf, std::int32_t bufLen) noexcept;
bool BufferEndsWith(std::string_view suffix, const void* buf, std::int32_t bufLen) noexcept;
// 0-based offset of the first SubStr whose offset lies in
// Start .. BufLen - Length(SubStr); 0 when none. A match at offset 0 also
// reads 0: only a positive result means found.
std::int32_t FindInBuffer(const void* buf, std::int32_t bufLen, std::string_view subStr,
                          std::int32_t start) noexcept;

// ---------------------------------------------------------------------------
// Unicode texts (UTF-16 text is a counted sequence of 16-bit units)

// UTF-8 to UTF-16 without validation; never fails. A byte with bit 7 set
// leads a two-byte form, or a three-byte form when its bit 5 is set; the
// continuation bytes' top bits are not checked, and a form cut off by the
// end of S is dropped. Four-byte forms are not decoded (their first three
// bytes give one unit, the fourth starts anew).
std::u16string Utf8ToWide(std::string_view s);
// One step of Utf8ToWide's lenient reading: the unit of the form at Pos
// into Unit (Pos moves past the form); false, with Pos at the end, when the
// form is cut off by the end of S. Pos must be inside S.
bool NextLenientUtf8Unit(std::string_view s, std::size_t& pos, std::uint32_t& unit) noexcept;
// UTF-16 to UTF-8 unit by unit (1, 2 or 3 bytes each); surrogate halves
// are encoded one by one, not combined.
std::string WideToUtf8(std::u16string_view w);

// Each byte as the ISO-8859-1 character of that code, written as UTF-8.
std::string Latin1ToUtf8(std::string_view s);
// Whether S is well-formed UTF-8: shortest forms only, no UTF-16 surrogate
// halves, nothing above U+10FFFF, no form cut off by the end of S.
bool IsWellFormedUtf8(std::string_view s) noexcept;
// Length(Bytes) div 2 units, high byte first when BigEndian; an odd last
// byte is ignored.
std::u16string Utf16BytesToWide(std::string_view bytes, bool bigEndian);
// Two bytes per unit, high byte first when BigEndian.
std::string WideToUTF16Bytes(std::u16string_view w, bool bigEndian);

// Removes an incomplete or malformed UTF-8 sequence at the end of S:
// trailing continuation bytes after an ASCII byte, or a lead byte with
// continuation bytes that do not complete it. Only continuation bytes
// leave ''.
void TrimPartialUTF8InPlace(std::string& s);
// The same on a copy.
std::string TrimPartialUTF8(std::string_view s);
// S cut into pieces of at most ChunkLen bytes that end on whole UTF-8
// characters, each emitted as Prefix + piece + Suffix. A piece that would
// be empty (ChunkLen shorter than the character there) ends the output.
std::string WrapUTF8Chunks(std::string_view s, std::string_view prefix, std::string_view suffix,
                           std::int32_t chunkLen);

// Test modes of the range tests: a code of 128 or more (maAbove), a
// control code below 32 (maBelow), or either (maBoth).
enum TModeAscii : std::uint8_t { maAbove, maBelow, maBoth };
// Whether any byte of S satisfies Mode (a NUL counts as a control code);
// false for ''.
bool HasNonAscii(std::string_view s, TModeAscii mode) noexcept;
// The same over a NUL-terminated text (null reads as ''); the terminator
// is not tested.
bool HasNonAsciiPChar(const char* p, TModeAscii mode) noexcept;
// The same over UTF-16 units: above is a unit over 127, below one under 32.
bool HasNonAsciiWide(std::u16string_view w, TModeAscii mode) noexcept;

// Opens FileName for reading into F, positioned after a UTF-8 byte-order
// mark when the file starts with one, else at its first byte. When the
// open fails F is left failed (not open) for the caller to test.
void ResetTextSkipBOM(std::ifstream& f, const std::string& fileName);

// Byte by byte widening, and unit by unit narrowing: units below 256
// become that byte, the others '?'.
std::u16string NarrowToWide(std::string_view s);
std::string WideToNarrow(std::u16string_view w);

// A string list used as a string builder: its whole text is the items
// concatenated with nothing between them.
class TStringBufferList : public TStringList {
  public:
    std::string Text() const override;
};

}  // namespace corvane
