#include "platform/text/StringUnit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace corvane {
namespace {

using namespace std::string_literals;

TEST(SharedRulesTest, TrimCaseCopyAndPos) {
    EXPECT_EQ(Trim("\x01\t a b \r\n\x20"), "a b");
    EXPECT_EQ(Trim("\x7f x \x7f"), "\x7f x \x7f");  // DEL is above 32
    EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
    EXPECT_EQ(TrimLeft("  a  "), "a  ");
    EXPECT_EQ(TrimRight("  a  "), "  a");
    EXPECT_EQ(UpperCase("abz\xe9{"), "ABZ\xe9{");
    EXPECT_EQ(LowerCase("ABZ\xc9@["), "abz\xc9@[");
    EXPECT_TRUE(SameText("MiXeD", "mixed"));
    EXPECT_FALSE(SameText("\xe9", "\xc9"));
    EXPECT_FALSE(SameText("ab", "abc"));
    EXPECT_TRUE(StartsText("Content-Type: x", "content-"));
    EXPECT_TRUE(StartsText("abc", ""));
    EXPECT_FALSE(StartsText("Conten", "content-"));  // shorter than the prefix
    EXPECT_FALSE(StartsText("\xc9t", "\xe9"));       // only ASCII letters fold
    EXPECT_FALSE(StartsText("[abc", "{"));           // '[' and '{' are no letters

    struct CopyCase {
        const char* s;
        int start, count;
        const char* want;
    };
    const CopyCase copies[] = {
        {"abcdef", 2, 3, "bcd"}, {"abcdef", 0, 2, "ab"},  // start below 1 keeps count
        {"abcdef", -5, 2, "ab"}, {"abcdef", 5, 99, "ef"}, {"abcdef", 7, 1, ""},
        {"abcdef", 1, 0, ""},    {"abcdef", 1, -1, ""},
    };
    for (const auto& c : copies)
        EXPECT_EQ(Copy(c.s, c.start, c.count), c.want) << c.s << " " << c.start;

    EXPECT_EQ(Pos("b", "abcb"), 2);
    EXPECT_EQ(Pos("b", "abcb", 3), 4);
    EXPECT_EQ(Pos("", "abc"), 0);
    EXPECT_EQ(Pos("x", "abc"), 0);
    EXPECT_EQ(Pos("c", "abc", 9), 0);
    EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
}

TEST(SharedRulesTest, WordCharactersAreAsciiLettersAndDigitsOnly) {
    for (int c = 0; c < 256; ++c) {
        const bool want =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(IsWordChar(static_cast<char>(c)), want) << c;
    }
}

struct FieldCase {
    std::string s;
    int index;
    char delim;
    bool toEnd, keepSource, keepSpaces;
    std::string field, collapsed;
};

TEST(WordAtTest, RunsOfBlanksSeparateWords) {
    struct Case {
        const char* text;
        std::size_t index;
        const char* blanks;
        const char* word;
    };
    const Case cases[] = {
        {"/x   [R=301,L]", 0, " ", "/x"},   {"/x   [R=301,L]", 1, " ", "[R=301,L]"},
        {"  lead trail  ", 0, " ", "lead"}, {"  lead trail  ", 1, " ", "trail"},
        {"  lead trail  ", 2, " ", ""},     {"", 0, " ", ""},
        {"Basic\tabc", 1, " \t", "abc"},    {"Basic\tabc", 1, " ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WordAt(c.text, c.index, c.blanks), c.word) << c.text << " " << c.index;
}

TEST(GetFieldTest, TableOfCases) {
    const FieldCase cases[] = {
        {"a;b;c", 0, ';', false, false, false, "a", "a"},
        {"a;b;c", 1, ';', false, false, false, "b", "b"},
        {"a;b;c", 2, ';', false, false, false, "c", "c"},
        {"a;b;c", 3, ';', false, false, false, "", ""},
        {"a;b;c", -1, ';', false, false, false, "", ""},
        {" a ; b ", 1, ';', false, false, false, "b", "b"},
        // KeepSpaces keeps the field's own blanks, but the source is still trimmed
        {" a ; b ", 1, ';', false, false, true, " b", " b"},
        {" a ; b ", 1, ';', false, true, true, " b ", " b "},
        {"a;b;c", 1, ';', true, false, false, "b;c", "b;c"},
        {"a; b ;c ", 1, ';', true, false, true, " b ;c", " b ;c"},
        {"a;;b", 1, ';', false, false, false, "", "b"},
        {"a;;b", 2, ';', false, false, false, "b", ""},
        {"a;", 1, ';', false, false, false, "", ""},
        {"a;", 2, ';', false, false, false, "", ""},
        {"  a ; b  ", 0, ';', false, false, false, "a", "a"},
        {"", 0, ';', false, false, false, "", ""},
        {"   ", 0, ';', false, false, false, "", ""},
        {"a   b", 1, ' ', false, false, false, "", "b"},
        {"a   b", 3, ' ', false, false, false, "b", ""},
        // Leading blank delimiters go with the source trim, unless kept
        {"   a  b", 0, ' ', false, false, false, "a", "a"},
        {"   a  b", 0, ' ', false, true, false, "", ""},
        {";;a;;b", 1, ';', false, false, false, "", "a"},
        {"cmd  arg1   arg2 rest", 2, ' ', true, false, false, "arg1   arg2 rest", "arg2 rest"},
        {"cmd  arg1   arg2 rest", 1, ' ', true, false, false, "arg1   arg2 rest", "arg1 arg2 rest"},
        {"cmd  arg1 ", 1, ' ', true, false, true, " arg1", "arg1"},
        {"x\tY", 1, '\t', false, false, false, "Y", "Y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.s + "' index " + std::to_string(c.index));
        EXPECT_EQ(GetField(c.s, c.index, c.delim, c.toEnd, c.keepSource, c.keepSpaces), c.field);
        EXPECT_EQ(GetFieldCollapsed(c.s, c.index, c.delim, c.toEnd, c.keepSource, c.keepSpaces),
                  c.collapsed);
        std::string own = c.s;
        EXPECT_EQ(GetFieldEx(own, c.index, false, c.delim, c.toEnd, c.keepSource, c.keepSpaces),
                  c.field);
    }
}

TEST(GetFieldTest, ExChangesItsOwnCopyOnly) {
    std::string s = "  a;;;b  ";
    EXPECT_EQ(GetFieldEx(s, 1, true, ';', false, false, false), "b");
    EXPECT_EQ(s, "a;b");
    const std::string caller = "  a;;;b  ";
    EXPECT_EQ(GetFieldCollapsed(caller, 1, ';'), "b");
    EXPECT_EQ(caller, "  a;;;b  ");
}

TEST(PositionsTest, CopyRangeAndCharSearches) {
    EXPECT_EQ(CopyRange("abcdef", 2, 4), "bcd");
    EXPECT_EQ(CopyRange("abcdef", 0, 2), "abc");  // three characters from position 1
    EXPECT_EQ(CopyRange("abcdef", 4, 3), "");
    EXPECT_EQ(CopyRange("abcdef", 5, 100), "ef");

    EXPECT_EQ(FindLastChar('/', "a/b/c", 0), 4);
    EXPECT_EQ(FindLastChar('/', "a/b/c", 3), 2);
    EXPECT_EQ(FindLastChar('/', "a/b/c", 4), 4);
    EXPECT_EQ(FindLastChar('/', "a/b/c", 1), 0);
    EXPECT_EQ(FindLastChar('/', "a/b/c", 99), 4);
    EXPECT_EQ(FindLastChar('/', "", 0), 0);

    EXPECT_EQ(PosOfNthChar('.', "a.b.c", 0), 2);
    EXPECT_EQ(PosOfNthChar('.', "a.b.c", 1), 4);
    EXPECT_EQ(PosOfNthChar('.', "a.b.c", 5), 4);  // fewer: the last one
    EXPECT_EQ(PosOfNthChar('x', "a.b.c", 0), 0);
    EXPECT_EQ(CountChar(';', ";a;;b;"), 4);
    EXPECT_EQ(CountChar(';', ""), 0);
}

TEST(FindSubStrTest, WindowAndWholeWord) {
    struct Case {
        const char* sub;
        const char* s;
        int start, end;
        bool whole;
        int want;
    };
    const Case cases[] = {
        {"cat", "concat cat", 1, 0, true, 8},
        {"cat", "concat cat", 1, 0, false, 4},
        {"cat", "cat_x", 1, 0, true, 1},  // '_' separates words
        {"cat", "cats", 1, 0, true, 0},
        {"cat", "xcat", 2, 0, true, 2},      // no look before StartPos
        {"cat", "cats", 1, 3, true, 1},      // no look after EndPos
        {"cat", "concat", 1, 5, false, 0},   // the match would pass EndPos
        {"cat", "cat cat", 2, 0, false, 5},  // StartPos
        {"cat", "cat", -3, 99, false, 1},
        {"cat", "ca", 1, 0, false, 0},
        {"", "abc", 1, 0, false, 0},
        {"a", "", 1, 0, false, 0},
        {"b", "abc", 3, 2, false, 0},
        {"\xe9t\xe9", "x\xe9t\xe9y", 1, 0, true, 0},  // letters around it
        {"t", "\xe9t\xe9", 1, 0, true, 2},            // bytes above 127 separate words
        {"ab", "aab", 1, 0, false, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSubStr(c.sub, c.s, c.start, c.end, c.whole), c.want)
            << c.sub << " in " << c.s << " " << c.start << ".." << c.end;
}

TEST(FindSubStrTest, BackwardsAndLast) {
    struct Case {
        const char* sub;
        const char* s;
        int from, low;
        bool whole;
        int want;
    };
    const Case cases[] = {
        {"cat", "cat concat", 99, 1, false, 8}, {"cat", "cat concat", 99, 1, true, 1},
        {"cat", "cat concat", 7, 1, false, 1},  {"cat", "cat concat", 7, 2, false, 0},
        {"cat", "cat concat", 9, 1, false, 8},  // a match may reach past FromPos
        {"cat", "concat", 6, 5, true, 0},       // the match starts below LowPos
        {"cat", "concat", 6, 4, true, 4},       // the char before is not examined at LowPos
        {"cat", "catx", 1, 1, true, 1},         // the char after is not examined at FromPos
        {"cat", "catx", 4, 1, true, 0},         {"cat", "ca", 2, 1, false, 0},
        {"a", "abc", 0, 1, false, 0},           {"", "abc", 3, 1, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSubStrBack(c.sub, c.s, c.from, c.low, c.whole), c.want)
            << c.sub << " in " << c.s << " " << c.from << ".." << c.low;

    EXPECT_EQ(FindLastSubStr("aa", "aaaa"), 3);  // overlapping
    EXPECT_EQ(FindLastSubStr("x", "aaaa"), 0);
    EXPECT_EQ(FindLastSubStr("", "aaaa"), 0);
    EXPECT_TRUE(StringInArray("b", {"a", "b"}));
    EXPECT_FALSE(StringInArray("B", {"a", "b"}));
    EXPECT_FALSE(StringInArray("", {}));
}

TEST(StrReplaceTest, TableOfCases) {
    struct Case {
        const char* s;
        const char* oldP;
        const char* newP;
        TReplaceFlags flags;
        const char* want;
    };
    const Case cases[] = {
        {"Hello hello", "HELLO", "x", ReplaceAll | IgnoreCase, "x x"},
        {"Hello hello", "HELLO", "x", IgnoreCase, "x hello"},
        {"Hello hello", "hello", "x", ReplaceAll, "Hello x"},
        {"Hello hello", "HELLO", "x", ReplaceAll, "Hello hello"},
        {"abc", "", "x", ReplaceAll, "abc"},
        {"", "a", "x", ReplaceAll, ""},
        {"aaa", "a", "aa", ReplaceAll, "aaaaaa"},  // inserted text is not rescanned
        {"aaaa", "aa", "b", ReplaceAll, "bb"},
        {"a.b.c", ".", "", ReplaceAll, "abc"},
        {"xAbCx", "abc", "-", IgnoreCase, "x-x"},
        {"\xe9t\xc9", "\xe9", "e", IgnoreCase, "et\xc9"},  // no case outside ASCII
        {"abc", "abc", "", TReplaceFlags{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrReplace(c.s, c.oldP, c.newP, c.flags), c.want) << c.s << " " << c.oldP;
        std::string inPlace = c.s;
        StrReplaceInPlace(inPlace, c.oldP, c.newP, !(c.flags & IgnoreCase),
                          (c.flags & ReplaceAll) != 0);
        EXPECT_EQ(inPlace, c.want) << c.s << " " << c.oldP;
    }
}

TEST(JoinSplitTest, JoinersEndEveryItemWithTheSeparator) {
    TStringList list;
    EXPECT_EQ(JoinStrings(list, ";"), "");
    list.Add("a");
    list.Add("");
    list.Add("b");
    EXPECT_EQ(JoinStrings(list, ";"), "a;;b;");
    EXPECT_EQ(JoinArray({}, ", ", true), "");
    EXPECT_EQ(JoinArray({"a", "b"}, ", ", false), "a, b, ");
    EXPECT_EQ(JoinArray({"a", "b"}, ", ", true), "a, b");
    EXPECT_EQ(JoinArray({""}, "--", true), "");
}

TEST(JoinSplitTest, SplitterTable) {
    struct Case {
        const char* s;
        bool trim;
        bool result;
        TStringArray items;
    };
    const Case cases[] = {
        {"a;b", false, true, {"a", "b"}},
        {"a;", false, true, {"a"}},
        {";a", false, true, {"", "a"}},
        {";", false, true, {""}},
        {";", true, true, {}},
        {"a;;b", false, true, {"a", "", "b"}},
        {"a;;b;", false, true, {"a", "", "b"}},
        {"a;;b;", true, true, {"a", "b"}},
        {" a ; b ;  ", true, true, {"a", "b"}},
        {" a ; b ;  ", false, true, {" a ", " b ", "  "}},
        {"abc", false, true, {"abc"}},
        {"", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.s + "' trim " + (c.trim ? "on" : "off"));
        TStringArray items = {"stale"};
        EXPECT_EQ(SplitToArray(c.s, ';', items, c.trim), c.result);
        EXPECT_EQ(items, c.items);

        TStringList list;
        list.Add("stale");
        EXPECT_EQ(SplitToStrings(c.s, ';', list, c.trim), c.result);
        ASSERT_EQ(list.Count(), static_cast<int>(c.items.size()));
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_EQ(list[i], c.items[static_cast<std::size_t>(i)]);
    }
}

TEST(JoinSplitTest, SplitToStringsCreatesAMissingList) {
    TStringList* list = nullptr;
    EXPECT_TRUE(SplitToStrings("x,y", ',', list, false));
    std::unique_ptr<TStringList> owned(list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Text(), "x\r\ny\r\n");
    TStringList* same = list;
    EXPECT_FALSE(SplitToStrings("", ',', list, false));
    EXPECT_EQ(list, same);
    EXPECT_EQ(list->Count(), 0);
}

TEST(JoinSplitTest, ChunkLimitAndPad) {
    EXPECT_EQ(ChunkString("abcdefg", "<", ">", 3), "<abc><def><g>");
    EXPECT_EQ(ChunkString("abcdef", "", "\r\n", 3), "abc\r\ndef\r\n");
    EXPECT_EQ(ChunkString("", "<", ">", 3), "");
    EXPECT_EQ(ChunkString("abc", "<", ">", 0), "<abc>");  // no endless loop

    EXPECT_EQ(LimitLength("abcdef", 6, false), "abcdef");
    EXPECT_EQ(LimitLength("abcdef", 4, false), "abcd");
    EXPECT_EQ(LimitLength("abcdef", 4, true), "cdef");
    EXPECT_EQ(LimitLength("abcdef", -1, true), "");

    EXPECT_EQ(PadLeft("7", 3, '0', false), "007");
    EXPECT_EQ(PadLeft("12345", 3, '0', true), "123");
    EXPECT_EQ(PadLeft("12345", 3, '0', false), "12345");
    EXPECT_EQ(PadLeft("abc", 3, '0', true), "abc");
    EXPECT_EQ(PadRight("7", 3, '.', false), "7..");
    EXPECT_EQ(PadRight("12345", 3, '.', true), "123");
    EXPECT_EQ(PadRight("", 0, '.', true), "");
}

TEST(ListsTest, ListsIntersect) {
    struct Case {
        const char* a;
        const char* b;
        bool want;
    };
    const Case cases[] = {
        {"a; B", "b;c", true},   {"a", "A", true},     {" ", "a", false}, {"a", "", false},
        {"x;y", "z", false},     {" a", "a", false},  // neither has a delimiter: compared untrimmed
        {" a;", "a", true},      {"a;;b", ";c", true},  // empty items take part
        {"ab;cd", "b;c", false},                        // no substrings, no masks
        {"a*;b", "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListsIntersect(c.a, c.b, ';'), c.want) << c.a << " / " << c.b;
    // Items of the second list are cut to 255 characters.
    const std::string longItem(300, 'q');
    EXPECT_TRUE(ListsIntersect(std::string(255, 'q') + ";", longItem + ";", ';'));
}

TEST(ListsTest, TextContainsListItem) {
    struct Case {
        const char* list;
        const char* text;
        bool cs, whole, want;
    };
    const Case cases[] = {
        {"spam;viagra", "Buy VIAGRA now", false, false, true},
        {"spam;viagra", "Buy VIAGRA now", true, false, false},
        {"spam; cheap ", "so cheap", false, true, true},
        {"spam;heap", "so cheap", false, true, false},
        {"spam;heap", "so cheap", false, false, true},
        {";;", "anything", false, false, false},  // empty items never match
        {"", "anything", false, false, false},
        {" cheap", "so cheap", false, false, true},  // a single item is not trimmed
        {" cheap", "socheap", false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextContainsListItem(c.list, c.text, c.cs, c.whole, ';'), c.want)
            << c.list << " / " << c.text;
}

// The backtracking matcher, written the plain way, as the reference the
// iterative one must agree with.
bool ReferenceMatch(std::string_view t, std::string_view m) {
    if (m == "*") return true;
    if (t.empty()) return m.empty();
    if (m.empty()) return false;
    if (m[0] == '*') return ReferenceMatch(t, m.substr(1)) || ReferenceMatch(t.substr(1), m);
    if (m[0] == '?' || m[0] == t[0]) return ReferenceMatch(t.substr(1), m.substr(1));
    return false;
}

TEST(MatchWildcardTest, Examples) {
    struct Case {
        const char* text;
        const char* mask;
        bool want;
    };
    const Case cases[] = {
        {"abc", "a*", true},
        {"abc", "a?c", true},
        {"ABC", "abc", false},
        {"", "*", true},
        {"a", "a**", false},
        {"", "**", false},
        {"", "*?", false},
        {"", "", true},
        {"abc", "abc", true},
        {"ab", "a**", true},
        {"user@example.com", "*@example.com", true},
        {"user@example.org", "*@example.com", false},
        {"a.b", "a?b", true},
        {"abc", "*c", true},
        {"abcd", "*c", false},
        {"x", "?", true},
        {"", "?", false},
        {"abc", "[abc]", false},
        {"*", "*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.text, c.mask), c.want) << c.text << " ~ " << c.mask;
}

TEST(MatchWildcardTest, AgreesWithTheBacktrackingMatcherOnEverySmallInput) {
    // Every text over {a,b} up to length 5 against every mask over
    // {a,b,*,?} up to length 4.
    std::vector<std::string> texts{""}, masks{""};
    for (size_t i = 0; i < texts.size() && texts[i].size() < 5; ++i)
        for (char c : {'a', 'b'}) texts.push_back(texts[i] + c);
    for (size_t i = 0; i < masks.size() && masks[i].size() < 4; ++i)
        for (char c : {'a', 'b', '*', '?'}) masks.push_back(masks[i] + c);
    for (const auto& m : masks)
        for (const auto& t : texts)
            ASSERT_EQ(MatchWildcard(t, m), ReferenceMatch(t, m)) << t << " ~ " << m;
}

TEST(MatchWildcardTest, ManyStarsOnALongTextFinish) {
    // The backtracking form needs time exponential in the number of stars
    // here; the result must come back promptly and be right.
    const std::string text(20000, 'a');
    EXPECT_FALSE(MatchWildcard(text, "*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(MatchWildcard(text + "b", "*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(StripCommentTest, TableOfCases) {
    struct Case {
        const char* line;
        const char* want;
    };
    const Case cases[] = {
        {"port=25 # smtp", "port=25"},
        {"a ## b # c", "a # b"},
        {"x // y", "x"},
        {"  no markers  ", "  no markers  "},
        {"/*x", "*x"},  // no closing mark: only the '/' goes
        {"a /* b */ c", "a  c"},
        {" a */ b /* c ", "a */ b /* c"},  // close before open: nothing deleted, trimmed
        {"url=http://host/x", "url=http://host/x"},
        {"tag=##", "tag=#"},
        {"a#", "a"},
        {"a // b # c", "a"},
        {"key=v1 /* note */ # rest", "key=v1"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripComment(c.line), c.want) << c.line;

    std::string s = "value ## x";
    StripCommentMarker(s, "#");
    EXPECT_EQ(s, "value # x");
    s = "value";
    StripCommentMarker(s, "#");
    EXPECT_EQ(s, "value");
}

TEST(TextLinesTest, DeleteGetSet) {
    std::string text = " one \r\ntwo\nthree\r\ntail";
    std::string line;
    GetTextLine(text, line, 0);
    EXPECT_EQ(line, "one");
    GetTextLine(text, line, 2);
    EXPECT_EQ(line, "three");
    GetTextLine(text, line, 3);  // the final piece without LF is no line
    EXPECT_EQ(line, "");
    GetTextLine(text, line, -1);
    EXPECT_EQ(line, "");

    std::string d = text;
    DeleteTextLine(d, 1);
    EXPECT_EQ(d, "one\r\nthree\r\n");
    d = text;
    DeleteTextLine(d, 7);
    EXPECT_EQ(d, "one\r\ntwo\r\nthree\r\n");

    std::string s = text;
    SetTextLine(s, "2", 1);
    EXPECT_EQ(s, "one\r\n2\r\nthree\r\n");
    s = "";
    SetTextLine(s, "new", 0);
    EXPECT_EQ(s, "new\r\n");
    s = "";
    SetTextLine(s, "new", 1);
    EXPECT_EQ(s, "\r\n");
}

TEST(WhitespaceTest, OnlyTabLfCrAndSpace) {
    EXPECT_EQ(TrimWhitespace("\t\r\n a b \n"), "a b");
    EXPECT_EQ(TrimWhitespace("\x01 a \x01"), "\x01 a \x01");
    EXPECT_EQ(TrimTrailingWhitespace(" a \r\n"), " a");
    EXPECT_EQ(TrimTrailingWhitespace("\t"), "");
    EXPECT_EQ(LowerCaseChar('Q'), 'q');
    EXPECT_EQ(LowerCaseChar('\xc9'), '\xc9');
}

TEST(BufferTest, StartsEndsAndFind) {
    const std::string buf = "HELO host\r\n";
    const int n = static_cast<int>(buf.size());
    EXPECT_TRUE(BufferStartsWith("HELO", buf.data(), n));
    EXPECT_TRUE(BufferStartsWith("", buf.data(), 0));
    EXPECT_FALSE(BufferStartsWith("HELO", buf.data(), 3));
    EXPECT_FALSE(BufferStartsWith("EHLO", buf.data(), n));
    EXPECT_TRUE(BufferEndsWith("\r\n", buf.data(), n));
    EXPECT_FALSE(BufferEndsWith("\r\n", buf.data(), n - 1));
    EXPECT_FALSE(BufferEndsWith("host\r\n!", buf.data(), 3));

    EXPECT_EQ(FindInBuffer(buf.data(), n, "host", 0), 5);
    EXPECT_EQ(FindInBuffer(buf.data(), n, "HELO", 0), 0);  // offset 0 reads as not found
    EXPECT_EQ(FindInBuffer(buf.data(), n, "host", 6), 0);
    EXPECT_EQ(FindInBuffer(buf.data(), n, "\r\n", 9), 9);
    EXPECT_EQ(FindInBuffer(buf.data(), n, "\r\n", 10), 0);  // beyond the last fitting offset
    EXPECT_EQ(FindInBuffer(buf.data(), 3, "host", 0), 0);
    const std::string bin("a\0b\0c", 5);
    EXPECT_EQ(FindInBuffer(bin.data(), 5, std::string_view("\0c", 2), 0), 3);
}

TEST(StringBufferListTest, TextIsTheItemsWithoutBreaks) {
    TStringBufferList list;
    list.Add("DKIM-Signature: ");
    list.Add("v=1;");
    list.Add(" a=rsa-sha256");
    const TStringList& asBase = list;
    EXPECT_EQ(asBase.Text(), "DKIM-Signature: v=1; a=rsa-sha256");
    list.Clear();
    EXPECT_EQ(asBase.Text(), "");
}

}  // namespace
}  // namespace corvane
