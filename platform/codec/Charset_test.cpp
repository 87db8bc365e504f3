/*
 * Compares conversions with the iconv program or with fixed bytes, then steers the loader towards
 * missing, system and purpose-built libraries. The loaded library, its folder and the name list
 * are process-wide, so the loader tests unload before they change the search and put the folder
 * back afterwards. A failed conversion returns its input, so a test of success needs an expected
 * text that differs from the input.
 */
#include "platform/codec/Charset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/LoggingHook.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"

namespace corvane {
namespace {

using testing::ShellQuote;
using testing::TempDir;
using testing::ToolOutput;

// What the iconv program makes of text; rc receives its exit code.
std::string IconvTool(const TempDir& dir, const std::string& from, const std::string& to,
                      const std::string& text, int* rc) {
    // Every call overwrites the same input file. The program's error text is discarded, so a
    // failure shows only in rc.
    const std::string in = dir.File("iconv-in");
    testing::WriteRaw(in, text);
    return ToolOutput("iconv -f " + ShellQuote(from) + " -t " + ShellQuote(to) + " " +
                          ShellQuote(in) + " 2>/dev/null",
                      rc);
}

TEST(CharsetTest, MapCharsetAlias) {
    // Aliases match the whole name only: ISO-8859-15 contains 8859-1 but is merely lower-cased,
    // and the trailing space in "gb2312 " is not trimmed, so no alias applies.
    const std::pair<const char*, const char*> cases[] = {
        {"GB2312", "gbk"},
        {"gb18030", "gbk"},
        {"X-GBK", "gbk"},
        {"Unicode", "ucs-2le"},
        {"KS_C_5601-1987", "euc-kr"},
        {"8859-1", "iso-8859-1"},
        {"UTF-8", "utf-8"},
        {"ISO-8859-15", "iso-8859-15"},
        {"gb2312 ", "gb2312 "},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MapCharsetAlias(in), out) << in;
}

// The alias names convert exactly as the iconv program converts the names
// they stand for, in both directions.
TEST(CharsetTest, AliasNamesAgreeWithIconvProgram) {
    TempDir dir;
    struct Case {
        const char* alias;
        const char* mapped;
        std::string utf8;
    };
    // The last literal is split before "e" because a hex escape takes in every hex digit that
    // follows, and e is one.
    const Case cases[] = {
        {"GB2312", "gbk", "\xE4\xB8\xAD\xE6\x96\x87 mail"},
        {"GB18030", "gbk", "\xE6\xB5\x8B\xE8\xAF\x95"},
        {"x-gbk", "gbk", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"unicode", "ucs-2le", "A\xC3\xA9\xE2\x82\xAC"},
        {"ks_c_5601-1987", "euc-kr", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
        {"8859-1", "iso-8859-1",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        int rc = -1;
        const std::string encoded = IconvTool(dir, "utf-8", c.mapped, c.utf8, &rc);
        ASSERT_EQ(rc, 0);
        // Were the two equal, a conversion that failed and returned its input would pass the next
        // check.
        ASSERT_NE(encoded, c.utf8);
        EXPECT_EQ(ConvertCharset("utf-8", c.alias, c.utf8), encoded);
        EXPECT_EQ(ConvertCharset(c.alias, "UTF-8", encoded), c.utf8);
    }
}

// Output more than twice the input grows the buffer instead of giving the
// text back unconverted.
TEST(CharsetTest, DenseOutputIsConvertedWhole) {
    TempDir dir;
    struct Case {
        const char* from;
        const char* to;
        std::string text;
    };
    // The first case outgrows its buffer: 5000 bytes start with 5000 * 2 + 16 = 10016, but each
    // becomes three bytes of UTF-8, so the 15000 bytes fit only after a doubling to 20032. The
    // ISO-2022-JP and UTF-7 texts end in a shifted state, so they match only if the second pass
    // writes the closing sequence.
    const Case cases[] = {
        {"tis-620", "utf-8", std::string(5000, '\xA1')},
        {"windows-1252", "utf-8", std::string(3, '\x80') + "\x93quoted\x94"},
        {"iso-8859-1", "ucs-4", "abc"},
        {"utf-8", "iso-2022-jp",
         "\xE6\x97\xA5\xE6\x9C\xAC"
         "abc"
         "\xE6\x97\xA5"},
        {"utf-8", "utf-7", "A\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        int rc = -1;
        const std::string expected = IconvTool(dir, c.from, c.to, c.text, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(ConvertCharset(c.from, c.to, c.text), expected);
    }
}

TEST(CharsetTest, FailuresGiveTheTextBack) {
    struct Case {
        const char* from;
        const char* to;
        std::string text;
    };
    // The good bytes before a bad one are not returned in converted form; the whole input comes
    // back. The empty text returns before a converter is opened, so UTF-16 adds no byte order
    // mark.
    const Case cases[] = {
        {"utf-8", "iso-8859-1", "bad \xFF byte"},  // invalid input
        {"utf-8", "iso-8859-1", "cut \xE2\x82"},   // incomplete sequence
        {"utf-8", "ascii", "\xE2\x82\xAC"},        // not representable
        {"no-such-charset", "utf-8", "text"},
        {"utf-8", "no-such-charset", "text"},
        {"utf-8", "utf-16", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertCharset(c.from, c.to, c.text), c.text) << c.from << " -> " << c.to;
    }
}

TEST(CharsetTest, IgnoreTargetDropsWhatCannotBeConverted) {
    struct Case {
        const char* from;
        const char* to;
        std::string text;
        std::string expected;
    };
    // The upper-case //IGNORE works because MapCharsetAlias lower-cases the whole target name
    // before the option is looked for.
    const Case cases[] = {
        {"utf-8", "utf-8//IGNORE",
         "a\xFF"
         "b",
         "ab"},
        {"utf-8", "iso-8859-1//ignore", "caf\xC3\xA9 \xE2\x82\xAC!", "caf\xE9 !"},
        {"utf-8", "ascii//ignore",
         "\xFF\xFE"
         "x\xFF",
         "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertCharset(c.from, c.to, c.text), c.expected) << c.from << " -> " << c.to;
    }

    // A long text through a converter of two steps: iconv hands the text back
    // in rounds that end with EILSEQ at its own buffer boundaries, not at a
    // bad byte, so no good byte may be skipped there.
    std::string latin, ascii, utf8, latinOut;
    // The letters cycle, so a lost byte shifts all that follow and shows up as a mismatch. An
    // insertion comes at every 997th index from 0, 61 in all: latin holds 60061 bytes and should
    // shrink to 60000 in ASCII, while utf8 holds 60305 and should shrink to 60061, losing the euro
    // signs but keeping each e acute.
    for (int i = 0; i < 60000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        latin += c;
        ascii += c;
        utf8 += c;
        latinOut += c;
        if (i % 997 == 0) {
            latin += '\xE9';
            utf8 += "\xE2\x82\xAC\xC3\xA9";  // a euro sign, then e acute
            latinOut += '\xE9';
        }
    }
    const std::pair<std::string, std::string> results[] = {
        {ConvertCharset("iso-8859-1", "ascii//ignore", latin), ascii},
        {ConvertCharset("utf-8", "iso-8859-1//ignore", utf8), latinOut},
    };
    for (const auto& [got, want] : results) {
        // Reports the sizes and the first differing position, as printing both texts would bury
        // the failure.
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
        EXPECT_TRUE(got == want) << "sizes " << got.size() << " and " << want.size()
                                 << ", first difference at " << (diff.first - got.begin());
    }
}

// Record has no context argument, so the messages are collected in a global that the test clears
// first.
std::vector<std::string> gLogged;
bool Record(const char* msg) {
    gLogged.emplace_back(msg);
    return true;
}

TEST(CharsetTest, LoaderTriesFolderThenNamesAndLogsFailure) {
    TempDir dir;
    const TLoggingProc saved = GetLoggingProc();
    SetLoggingProc(Record);
    gLogged.clear();
    // While a library is loaded, LoadIconv returns at once and would never try the names set
    // below.
    UnloadIconv();

    charset_internal::SetLibraryNames({"libcorvane-missing-1.so", "libcorvane-missing-2.so"});
    EXPECT_FALSE(LoadIconv());
    EXPECT_EQ(ConvertCharset("iso-8859-1", "utf-8", "\xE9"), "\xE9");
    // Two messages, because a failed load is not remembered: ConvertCharset calls LoadIconv
    // itself, which searches and reports again.
    EXPECT_EQ(gLogged, (std::vector<std::string>{
                           "Cannot load one of libraries: libiconv.so/libiconv2.so/libc.so.6",
                           "Cannot load one of libraries: libiconv.so/libiconv2.so/libc.so.6"}));

    // The C library's converter: plain symbol names, no version variable.
    SetIconvLibraryFolder(dir.Folder());
    // No unload is needed, since nothing was loaded. The temporary folder holds no library, so the
    // bare names decide; the zero version below requires that the loader finds no GNU libiconv
    // ahead of the C library.
    charset_internal::SetLibraryNames({});
    EXPECT_TRUE(LoadIconv());
    EXPECT_EQ(IconvVersion(), 0);
    EXPECT_EQ(ConvertCharset("iso-8859-1", "utf-8", "\xE9"), "\xC3\xA9");
    EXPECT_EQ(gLogged.size(), 2u);
    SetIconvLibraryFolder("");
    SetLoggingProc(saved);
}

// A converter library in the library folder is taken before any on the
// loader's path, and its "lib"-prefixed entry points and version are used.
TEST(CharsetTest, LibraryFolderComesFirstWithPrefixedEntries) {
    TempDir dir;
    const std::string source = dir.File("fake.c");
    {
        // This converter ignores the charset names and upper-cases ASCII letters, which no real
        // one does, so its output proves which library ran. Its handle of 1 differs from the error
        // value -1, and a null input returns 0 for the closing pass.
        std::ofstream f(source);
        f << "#include <stddef.h>\n"
             "int _libiconv_version = 0x0111;\n"
             "void* libiconv_open(const char* to, const char* from) { return (void*)1; }\n"
             "int libiconv_close(void* cd) { return 0; }\n"
             "size_t libiconv(void* cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {\n"
             "  if (!in || !*in) return 0;\n"
             "  while (*inLeft && *outLeft) {\n"
             "    char c = **in; *(*out)++ = (c >= 'a' && c <= 'z') ? c - 32 : c;\n"
             "    ++*in; --*inLeft; --*outLeft; }\n"
             "  return 0; }\n";
    }
    int rc = -1;
    // The file takes the first built-in name, so the folder's copy is the very first path tried.
    ToolOutput("cc -shared -fPIC -o " + ShellQuote(dir.File("libiconv.so")) + " " +
                   ShellQuote(source) + " 2>&1",
               &rc);
    if (rc != 0) GTEST_SKIP() << "no C compiler to build the stand-in library";

    UnloadIconv();
    // The loader joins folder and name without adding a separator, so the folder must end in a
    // slash.
    SetIconvLibraryFolder(dir.Folder());
    ASSERT_TRUE(LoadIconv());
    EXPECT_EQ(IconvVersion(), 0x0111);
    EXPECT_EQ(ConvertCharset("a", "b", "mixed Case"), "MIXED CASE");
    // Changing the folder does not drop a loaded library; without this unload the upper-casing
    // converter would go on serving later conversions.
    UnloadIconv();
    SetIconvLibraryFolder("");
    EXPECT_EQ(ConvertCharset("a", "b", "mixed Case"), "mixed Case");  // the C library now
}

}  // namespace
}  // namespace corvane
