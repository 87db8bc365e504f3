#include "platform/mime/HtmlEntities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>

#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::RunPython;
using testing::TempDir;

struct EntityCase {
    std::string text;
    std::string expected;
};

TEST(HtmlEntities, DecodeHTMLEntities) {
    const EntityCase cases[] = {
        {"&frac12;&#65;&nbsp;&unknown;",
         "\xC2\xBD"
         "A &unknown;"},
        {"&#x41;&#X42;&#67;", "ABC"},
        {"&lt;b&gt; &amp; &quot;q&quot; &apos;", "<b> & \"q\" '"},
        // A replacement is never decoded again.
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;amp;", "&amp;amp;"},
        {"&Eacute;&eacute;&yuml;&iexcl;", "\xC3\x89\xC3\xA9\xC3\xBF\xC2\xA1"},
        // Names are case-sensitive, at most seven characters long, and need
        // their ';'.
        {"&AMP;&Nbsp;", "&AMP;&Nbsp;"},
        {"&abcdefgh; &#1234567;", "&abcdefgh; &#1234567;"},
        {"&amp &lt", "&amp &lt"},
        {"&; && &;amp;", "&; && &;amp;"},
        {"a & b;", "a & b;"},
        {"&#233;&#x20AC;", "\xC3\xA9\xE2\x82\xAC"},
        // Code points beyond 16 bits keep their value.
        {"&#128512;&#x1F600;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"&#xZZ;", std::string(1, '\0')},
        // A surrogate alone has no UTF-8 form.
        {"&#xD800;&#57343;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
        {"&", "&"},
        {"x&amp;", "x&"},
    };
    for (const EntityCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeHTMLEntities(c.text, "iso-8859-1"), c.expected);
    }
}

struct StripCase {
    std::string text;
    bool appendLink;
    bool spaceForBreaks;
    bool decodeEntities;
    std::string expected;
};

TEST(HtmlEntities, StripXMLTags) {
    const StripCase cases[] = {
        {"a<b>c</b>d", false, false, false, "acd"},
        {"1<br>2<BR/>3<br />4", false, true, false, "1 2 34"},
        {"1<br>2", false, false, false, "12"},
        {"x < y <i>z</i>", false, false, false, "x < y z"},
        {"<<a>b", false, false, false, "<b"},
        {">a<b>c", false, false, false, ">ac"},
        {"a<b", false, false, false, "a<b"},
        {"a<b<c", false, false, false, "a<b<c"},
        {"<p>a&amp;b</p>", false, false, true, "a&b"},
        {"<p>a&amp;b</p>", false, false, false, "a&amp;b"},
        {"see <a href=\"HTTP://Example.com/x?y\">here</a>", true, false, false,
         "see here HTTP://Example.com"},
        {"no link <b>here</b>", true, false, false, "no link here"},
        {"", true, true, true, ""},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StripXMLTags(c.text, c.appendLink, c.spaceForBreaks, c.decodeEntities),
                  c.expected);
    }
}

TEST(HtmlEntitiesPeer, AgreesWithHtmlUnescape) {
    TempDir dir;
    // Python lists the HTML 4 Latin-1 and markup entities and a spread of
    // numeric references, each with html.unescape's reading of it.
    // Code points that html.unescape replaces on purpose (C1 controls,
    // surrogates, non-characters) are left out, and so is nbsp, which we
    // read as a plain blank.
    const std::string out = RunPython(dir, R"(
import html, html.entities, binascii
refs = ['&%s;' % n for n, cp in html.entities.name2codepoint.items()
        if (161 <= cp <= 255 and n != 'nbsp') or n in ('amp', 'quot', 'lt', 'gt')]
refs.append('&apos;')
bad = set(html._invalid_codepoints) | set(html._invalid_charrefs)
for cp in list(range(32, 0x2000, 7)) + list(range(0xE000, 0x10000, 97)) + [0x1F600, 0x10FFF]:
    if cp in bad or 0xD800 <= cp <= 0xDFFF:
        continue
    refs.append('&#%d;' % cp if cp % 2 else '&#x%X;' % cp)
for r in refs:
    print(r, 'x' + binascii.hexlify(html.unescape(r).encode('utf-8')).decode())
)");
    std::istringstream lines(out);
    std::string ref, hex;
    int count = 0;
    while (lines >> ref >> hex) {
        SCOPED_TRACE(ref);
        EXPECT_EQ(DecodeHTMLEntities(ref), HexToBytes(hex.substr(1), 2));
        // The same inside text, next to other entities.
        EXPECT_EQ(DecodeHTMLEntities("a" + ref + "&amp;" + ref),
                  "a" + HexToBytes(hex.substr(1), 2) + "&" + HexToBytes(hex.substr(1), 2));
        ++count;
    }
    EXPECT_GT(count, 100) << out;
}

// The straightforward forms of the algorithms, editing the text in place,
// for the entities whose text needs no table; the one-pass forms must
// agree.
std::string LiteralDecode(std::string s) {
    if (s.size() < 2) return s;
    for (std::size_t i = s.size() - 1; i-- > 0;) {
        if (s[i] != '&') continue;
        const std::size_t last = std::min(i + 8, s.size() - 1);
        std::size_t semi = i + 1;
        while (semi <= last && s[semi] != ';') ++semi;
        if (semi > last || semi == i + 1) continue;
        const std::string name = s.substr(i + 1, semi - i - 1);
        std::string text;
        if (name[0] == '#') {
            const auto value = static_cast<std::uint32_t>(StrToNum(name.substr(1)));
            if (value > 0xFFFF) continue;  // not made by the pieces below
            const char16_t unit = static_cast<char16_t>(value);
            text = WideToUtf8(std::u16string_view(&unit, 1));
        } else if (name == "amp") {
            text = "&";
        } else if (name == "lt") {
            text = "<";
        } else if (name == "quot") {
            text = "\"";
        } else if (name == "nbsp") {
            text = " ";
        } else {
            continue;
        }
        s.replace(i, semi - i + 1, text);
    }
    return s;
}

std::string LiteralStrip(std::string s, bool spaceForBreaks) {
    std::size_t from = 0;
    for (;;) {
        std::size_t start = s.find('<', from);
        if (start == std::string::npos) break;
        std::size_t j;
        for (;;) {
            j = s.find_first_of("<>", start + 1);
            if (j == std::string::npos || s[j] == '>') break;
            start = j;
        }
        if (j == std::string::npos) break;
        std::string inner = s.substr(start + 1, j - start - 1);
        for (char& c : inner) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s.erase(start, j - start + 1);
        if (spaceForBreaks && (inner == "br" || inner == "br/")) s.insert(start, " ");
        from = start;
    }
    return s;
}

TEST(HtmlEntities, OnePassFormsMatchTheLiteralAlgorithms) {
    const char* pieces[] = {"&",     ";", "amp", "lt", "quot", "nbsp", "#59", "#38",        "x",
                            "&amp;", "<", ">",   "br", "BR/",  " ",    "/",   "toolongname"};
    std::mt19937 rng(11);
    for (int i = 0; i < 5000; ++i) {
        std::string s;
        const int n = static_cast<int>(rng() % 16);
        for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
        SCOPED_TRACE(s);
        ASSERT_EQ(DecodeHTMLEntities(s), LiteralDecode(s));
        ASSERT_EQ(StripXMLTags(s, false, true, false), LiteralStrip(s, true));
        ASSERT_EQ(StripXMLTags(s, false, false, false), LiteralStrip(s, false));
    }
}

}  // namespace
}  // namespace corvane
