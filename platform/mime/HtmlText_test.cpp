#include "platform/mime/HtmlText.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "platform/text/NumberUtils.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::RunPython;
using testing::TempDir;
using testing::WriteTestFile;

TEST(HtmlText, HtmlToText) {
    const struct {
        std::string html;
        const char* charset;
        std::string expected;
    } cases[] = {
        {"a<BR>b&amp;c  d", "", "a\r\nb&c d"},
        {"<p>one\r\ntwo</p><br/>three", "", "onetwo\r\nthree"},
        {"x&NBSP;&nbsp;y &eacute;", "", "x y \xC3\xA9"},
        {"<b>caf\xE9</b> &eacute;", "iso-8859-1", "caf\xC3\xA9 \xC3\xA9"},
        {"a<br />b", "", "ab"},
        {"1 <  2", "", "1 < 2"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(HtmlToText(c.html, c.charset), c.expected);
    }
}

TEST(HtmlText, RtfToText) {
    const struct {
        std::string rtf;
        std::string expected;
    } cases[] = {
        {"{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 Hello\\par World\\'e9}",
         "Hello\r\nWorld\xC3\xA9"},
        {"{\\rtf1 \\u8364?}", "\xE2\x82\xAC"},
        {"not rtf {\\b x}", "not rtf {\\b x}"},
        {"{\\rtf", "{\\rtf"},
        {"", ""},
        {"{\\rtf1\\ansi\r\n\\pard\\plain Line one\\par\r\nLine two}", "Line one\r\nLine two"},
        // The character of a Unicode escape is kept together with the text
        // after its replacement, and a hex-escaped replacement is skipped.
        {"{\\rtf1 Price \\u8364? 10\\par}", "Price \xE2\x82\xAC 10\r\n"},
        {"{\\rtf1 x\\u8364\\'80 y\\par}", "x\xE2\x82\xAC y\r\n"},
        {"{\\rtf1 \\u-4064?\\par}", "\xEF\x80\xA0\r\n"},
        {"{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"http://x\"}}{\\fldrslt{ link}}}}", "link"},
        // A line break after a control word delimits it; elsewhere RTF
        // ignores line breaks.
        {"{\\rtf1\\f0\r\nHello\\par\r\nWor\r\nld\\par\r\n\\pard}", "Hello\r\nWorld\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtf);
        EXPECT_EQ(RtfToText(c.rtf), c.expected);
    }
}

TEST(HtmlText, UrlEncodingAndDecoding) {
    EXPECT_EQ(URLEncode("a b/c~"), "a%20b/c%7E");
    EXPECT_EQ(URLEncodeComponent("a b/c~"), "a%20b%2Fc%7E");
    EXPECT_EQ(URLEncode("AZaz09-._\xE9+"), "AZaz09-._%E9%2B");
    const struct {
        const char* text;
        bool keepPlus;
        std::string expected;
    } cases[] = {
        {"a%2x%41+b", false, "a%2xA b"},      {"a%2x%41+b", true, "a%2xA+b"},
        {"trailing%4", false, "trailing%4"},  {"%", false, "%"},
        {"%e9%C3%a9", false, "\xE9\xC3\xA9"}, {"%00z", false, std::string("\0z", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(URLDecode(c.text, c.keepPlus), c.expected) << c.text;
}

TEST(HtmlText, ExtractUrl) {
    const struct {
        const char* text;
        const char* prefix;
        std::int32_t startPos;
        bool wholeUrl;
        const char* expected;
    } cases[] = {
        {"see HTTP://Example.com/path?q=1 now", "", 0, false, "HTTP://Example.com"},
        {"see http://example.com/path?q=a+b now", "", 0, true, "http://example.com/path?q=a b"},
        {"<a href=\"http://x.example/p\">", "", 0, true, "http://x.example/p"},
        {"at the end http://", "", 0, false, ""},
        {"no url here", "", 0, false, ""},
        // A terminator in the last position stays.
        {"http://host/", "", 0, false, "http://host/"},
        {"xx ftp://f.example/a b", "ftp://", 4, true, "ftp://f.example/a"},
        {"short", "", 99, true, ""},
        {"short", "", -1, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExtractUrl(c.text, c.prefix, c.startPos, c.wholeUrl), c.expected);
    }
}

TEST(HtmlText, ExtractUrls) {
    EXPECT_EQ(ExtractUrls("a http://one.example/x b https://two.example/y c"),
              "https://two.example/y\r\nhttp://one.example/x\r\n");
    EXPECT_EQ(ExtractUrls("mailto:a@b.example and ftp://f.example http://h.example/"),
              "http://h.example/\r\nftp://f.example\r\nmailto:a@b.example\r\n");
    EXPECT_EQ(ExtractUrls("visit www.example.com/path today"), "http://www.example.com\r\n");
    EXPECT_EQ(ExtractUrls("visit www.example.com\r\nnext line"), "http://www.example.com\r\n");
    EXPECT_EQ(ExtractUrls("visit www.example.c now"), "");
    EXPECT_EQ(ExtractUrls("nothing"), "");
}

TEST(HtmlText, GetOrSetUrlParam) {
    const struct {
        const char* name;
        const char* params;
        bool setMode;
        const char* newValue;
        bool ignoreCase;
        const char* expected;
    } cases[] = {
        {"b", "a=1&b=2%203&c=3", false, "", false, "2 3"},
        {"a", "A=1&b=2", false, "", false, "1"},
        {"b", "a=1&B=2", false, "", false, ""},
        {"b", "a=1&B=2", false, "", true, "2"},
        {"x", "a=1", false, "", false, ""},
        {"b", "a=1&b=2&c=3", true, "", false, "a=1&c=3"},
        {"a", "a=1&b=2&c=3", true, "", false, "&b=2&c=3"},
        {"b", "a=1&b=2&c=3", true, "x y", false, "a=1&b=x%20y&c=3"},
        {"c", "a=1&b=2&c=3", true, "9", false, "a=1&b=2&c=9"},
        {"d", "a=1", true, "4", false, "a=1&d=4"},
        {"d", "a=1&", true, "4", false, "a=1&d=4&"},
        {"d", "", true, "", false, "d="},
        {"k", "x=1;k=v;y=2", false, "", false, "v"},
        // Without regard to case, a name given in any case is found in any
        // position, also when it is not the first item.
        {"FdrParam", "Fdr_Default=0&FdrParam=path%3D%2Fetc", true, "", true, "Fdr_Default=0"},
        {"FdrParam", "a=1&fdrparam=x&b=2", true, "", true, "a=1&b=2"},
        {"Path", "x=1&PATH=%2Fetc", false, "", true, "/etc"},
        {"Path", "x=1&PATH=%2Fetc", false, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.params);
        const char delim =
            std::string_view(c.params).find(';') != std::string_view::npos ? ';' : '&';
        EXPECT_EQ(GetOrSetUrlParam(c.name, c.params, delim, c.setMode, c.newValue, c.ignoreCase),
                  c.expected);
    }
}

TEST(HtmlText, QueriesAndPaths) {
    EXPECT_EQ(RemoveDuplicateQueryParams("a=1&b=2&a=3"), "a=3&b=2");
    EXPECT_EQ(RemoveDuplicateQueryParams("a=1&A=2&b"), "b&A=2");
    EXPECT_EQ(RemoveDuplicateQueryParams(""), "");

    const struct {
        const char* path;
        bool emptyIsRoot;
        const char* expected;
    } patterns[] = {
        {"dir\\sub", false, "/dir/sub/"},
        {"*.cgi", false, "*.cgi/"},
        {"*", false, "*"},
        {"/x/*", false, "/x/*"},
        {"", true, "/"},
        {"", false, ""},
        {"/a", false, "/a/"},
    };
    for (const auto& c : patterns)
        EXPECT_EQ(NormalizePathPattern(c.path, c.emptyIsRoot), c.expected) << c.path;

    const struct {
        std::string path;
        std::string expected;
    } paths[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/../c", "/c"},
        {"/../x", "/x"},
        {"/a/b/../../c", "/c"},
        {"/../../../etc/x", "/etc/x"},
        {"/a/b/..\\c", "/a/c"},
        {"/a/b/c", "/a/b/c"},
        {"/a b/c d/../e", "/a b/e"},
    };
    for (const auto& c : paths) EXPECT_EQ(RemoveDotDotSegments(c.path), c.expected) << c.path;
    // Rooted paths never climb above the root, however they are built.
    std::mt19937 rng(7);
    const char* pieces[] = {"/", "..", "../", "a", "b/", ".", "..\\"};
    for (int i = 0; i < 2000; ++i) {
        std::string path = "/";
        const int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) path += pieces[rng() % std::size(pieces)];
        const std::string result = RemoveDotDotSegments(path);
        EXPECT_EQ(result.find("../"), std::string::npos) << path;
        EXPECT_EQ(result.find("..\\"), std::string::npos) << path;
        EXPECT_TRUE(result.starts_with('/')) << path;
    }
}

TEST(HtmlTextPeer, UrlCodingAgreesWithUrllib) {
    TempDir dir;
    std::mt19937 rng(99);
    std::vector<std::string> samples = {"", "a b/c~", "100% sure & more+less", "\xC3\xA9t\xC3\xA9"};
    for (int i = 0; i < 40; ++i) {
        std::string s(rng() % 40, '\0');
        for (char& c : s) c = static_cast<char>(rng() % 256);
        samples.push_back(s);
    }
    std::string input;
    for (const std::string& s : samples)
        input += "x" + BytesToHex(s) + " x" + BytesToHex(URLEncode(s)) + " x" +
                 BytesToHex(URLEncodeComponent(s)) + "\n";
    WriteTestFile(dir, "in.txt", input);
    // Python answers with its own quoting (the '~' that urllib keeps written
    // as %7E, as we write it), its quote_plus form, and its reading of our
    // two encodings.
    const std::string out = RunPython(dir, R"(
import sys, binascii, urllib.parse as up
h = lambda b: 'x' + binascii.hexlify(b).decode()
for line in open(sys.argv[1]).read().splitlines():
    s, ours, oursComponent = (binascii.unhexlify(f[1:]) for f in line.split())
    print(h(up.quote_from_bytes(s, safe='/').replace('~', '%7E').encode()),
          h(up.quote_from_bytes(s, safe='').replace('~', '%7E').encode()),
          h(up.quote_plus(s).encode()),
          h(up.unquote_to_bytes(ours)), h(up.unquote_to_bytes(oursComponent)))
)",
                                      {dir.File("in.txt")});
    std::istringstream lines(out);
    for (const std::string& s : samples) {
        SCOPED_TRACE(BytesToHex(s));
        std::string quoted, quotedComponent, quotedPlus, back, backComponent;
        ASSERT_TRUE(lines >> quoted >> quotedComponent >> quotedPlus >> back >> backComponent)
            << out;
        auto bytes = [](const std::string& h) { return HexToBytes(h.substr(1), 2); };
        EXPECT_EQ(URLEncode(s), bytes(quoted));
        EXPECT_EQ(URLEncodeComponent(s), bytes(quotedComponent));
        EXPECT_EQ(URLDecode(bytes(quotedPlus), false), s);
        EXPECT_EQ(bytes(back), s);
        EXPECT_EQ(bytes(backComponent), s);
    }
}

}  // namespace
}  // namespace corvane
