#include "net/xml/HtmlEntities.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/text/NumberUtils.h"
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

}  // namespace
}  // namespace corvane
