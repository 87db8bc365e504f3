#include "net/xml/XMLText.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::WriteRaw;

TEST(XMLText, GetXMLValue) {
    struct Case {
        std::string xml;
        std::string tag;
        bool whole;
        TXMLEncodeType type;
        std::string expected;
    };
    const Case cases[] = {
        {"<r><n>a &amp; b</n></r>", "n", false, xetXML, "a & b"},
        {"<r><n>a &amp; b</n></r>", "n", true, xetXML, "<n>a & b</n>"},
        {"<r><n>a &amp; b</n></r>", "n", false, xetNone, "a &amp; b"},
        {"<nx>1</nx><n>2</n>", "n", false, xetXML, "2"},
        {"<n a='1'/>", "n", false, xetXML, ""},
        {"<n a='&amp;'/>", "n", true, xetXML, "<n a='&amp;'/>"},
        {"<n><n>x</n></n>", "n", false, xetXML, "<n>x"},
        {"<n>1", "n", false, xetXML, ""},
        {"<n", "n", false, xetXML, ""},
        {"<n\tx='1'>t</n>", "n", false, xetXML, "t"},
        {"<n\r\n>t</n>", "n", false, xetXML, "t"},
        {"<n >t</n >", "n", false, xetXML, ""},
        {"<N>t</N>", "n", false, xetXML, ""},
        {"<n>caf\xC3\xA9</n>", "n", false, xetBoth, "caf\xE9"},
        {"<n>caf\xC3\xA9</n>", "n", false, xetXML, "caf\xC3\xA9"},
        {"<a:n>v</a:n>", "a:n", false, xetXML, "v"},
        {"", "n", false, xetXML, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(GetXMLValue(c.xml, c.tag, c.whole, c.type), c.expected);
    }
}

TEST(XMLText, GetXMLValues) {
    EXPECT_EQ(GetXMLValues("<i>a</i><i/><i>b</i>", "i", false, false, xetXML), "a;;;;b;;");
    EXPECT_EQ(GetXMLValues("<i>a</i><i/><i>b</i>", "i", false, true, xetXML), "a;;;;b");
    EXPECT_EQ(GetXMLValues("<i>a</i><i/>", "i", true, true, xetXML), "<i>a</i>;;<i/>");
    EXPECT_EQ(GetXMLValues("<r/>", "i", false, true, xetXML), "");
    // The walk ends at the first element without its end tag.
    EXPECT_EQ(GetXMLValues("<i>1</i><i>2<i/>", "i", false, false, xetXML), "1;;");
    // What AddChildren reads back.
    TXMLObject list;
    list.AddChildren("i", GetXMLValues("<i>x</i><i>y</i>", "i", false, false, xetXML), xetXML);
    EXPECT_EQ(list.GetXML(), "<i>x</i><i>y</i>");
}

TEST(XMLText, CursorWalksElementsInOrder) {
    TXMLType xml;
    ASSERT_TRUE(XMLTypeInit(xml, "<i>1</i><o><i>2</i></o><i a='b'/><ix>no</ix><i>3</i>", "i"));
    std::vector<std::string> got;
    std::string value;
    std::int32_t last = xml.Position;
    while (XMLTypeNextElement(xml, value, false, xetXML)) {
        got.push_back(value);
        EXPECT_GT(xml.Position, last);
        last = xml.Position;
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "", "3"}));
    EXPECT_EQ(value, "");

    // GetElement rewinds and takes a new name.
    ASSERT_TRUE(XMLTypeGetElement(xml, "o", value, true, xetXML));
    EXPECT_EQ(value, "<o><i>2</i></o>");
    EXPECT_EQ(xml.TagName, "o");
    EXPECT_EQ(xml.Position, 23);  // the end tag's '>'
    ASSERT_TRUE(XMLTypeSetTagName(xml, "i"));
    EXPECT_EQ(xml.Position, 0);
    ASSERT_TRUE(XMLTypeNextElement(xml, value, false, xetXML));
    EXPECT_EQ(value, "1");
    EXPECT_EQ(xml.Position, 8);

    EXPECT_TRUE(XMLTypeFree(xml));
    EXPECT_TRUE(xml.Text.empty());
    EXPECT_TRUE(xml.TagName.empty());
}

TEST(XMLText, TagNames) {
    TXMLType xml;
    XMLTypeInit(xml, "<a><b/></a>", "x");
    std::string name = "stale";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(XMLTypeNextTagName(xml, name));
        EXPECT_EQ(name, "a");
        EXPECT_EQ(xml.TagName, "");
    }
    std::vector<std::string> names;
    while (XMLTypeReadTagName(xml, name)) names.push_back(name);
    // The first read follows NextTagName's 'a'.
    EXPECT_EQ(names, (std::vector<std::string>{"b", ""}));

    XMLTypeInit(xml, "<?xml version='1.0'?><a><b/></a>", "");
    names.clear();
    while (XMLTypeReadTagName(xml, name)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"?xml", "a", "b", ""}));

    XMLTypeInit(xml, "<a", "");
    EXPECT_FALSE(XMLTypeReadTagName(xml, name));

    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"<message to='x'>", "message"},
        {"  <iq/>", "iq"},
        {"</a>", ""},
        {"abc def", "abc"},
        {"<abc", ""},
        {"", ""},
        {"<a\tb>", "a\tb"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetFirstTagName(c.text), c.expected) << c.text;
}

TEST(XMLText, GetTagAttribute) {
    struct Case {
        std::string tag;
        std::string name;
        TXMLEncodeType type;
        std::string expected;
    };
    const Case cases[] = {
        {"<x a = '1' b='q&quot;r'>", "a", xetXML, "1"},
        {"<x a = '1' b='q&quot;r'>", "b", xetXML, "q\"r"},
        {"<x a = '1' b='q&quot;r'>", "b", xetNone, "q&quot;r"},
        {"<x a='\"' b=\"'\">", "a", xetXML, "\""},
        {"<x a='\"' b=\"'\">", "b", xetXML, "'"},
        {"<x a=1 b='2'>", "a", xetXML, "2"},
        {"<x a=1 b='2'>", "b", xetXML, ""},
        {"<x a='1' a='2'>", "a", xetXML, "1"},
        {"<x a='1'>", "A", xetXML, ""},
        {"<x a='caf\xC3\xA9'>", "a", xetBoth, "caf\xE9"},
        {"", "a", xetXML, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag + " " + c.name);
        EXPECT_EQ(GetTagAttribute(c.tag, c.name, c.type), c.expected);
    }
}

TEST(XMLText, Conversions) {
    struct Case {
        std::string text;
        bool expected;
    };
    const Case cases[] = {{"true", true}, {"TRUE", true},  {"True", true}, {"1", true},
                          {"yes", false}, {"on", false},   {"2", false},   {"", false},
                          {" 1", false},  {"true ", false}};
    for (const Case& c : cases) EXPECT_EQ(XMLStrToBool(c.text), c.expected) << c.text;
    EXPECT_EQ(XMLBoolToStr(true), "1");
    EXPECT_EQ(XMLBoolToStr(false), "0");
    EXPECT_EQ(XMLIntToStr(0), "");
    EXPECT_EQ(XMLIntToStr(42), "42");
    EXPECT_EQ(XMLIntToStr(-7), "-7");
    TXMLObject node;
    node.AddChildIfValue("zero", XMLIntToStr(0));
    EXPECT_EQ(node.GetXML(), "");
}

TEST(XMLText, LoadFromFile) {
    TempDir dir;
    const std::string content = "\xEF\xBB\xBF<r><n>v</n></r>" + std::string(100000, 'x');
    WriteRaw(dir.File("doc.xml"), content);
    TXMLType xml;
    XMLTypeInit(xml, "old", "old");
    xml.Position = 5;
    ASSERT_TRUE(XMLTypeLoadFromFile(xml, dir.File("doc.xml")));
    EXPECT_EQ(xml.Text, content);
    EXPECT_EQ(xml.TagName, "");
    EXPECT_EQ(xml.Position, 0);
    std::string value;
    EXPECT_TRUE(XMLTypeGetElement(xml, "n", value, false, xetXML));
    EXPECT_EQ(value, "v");

    EXPECT_FALSE(XMLTypeLoadFromFile(xml, dir.File("missing.xml")));
    EXPECT_TRUE(xml.Text.empty());
    EXPECT_FALSE(XMLTypeLoadFromFile(xml, ""));
    EXPECT_FALSE(XMLTypeLoadFromFile(xml, dir.Path()));
    WriteRaw(dir.File("empty.xml"), "");
    EXPECT_TRUE(XMLTypeLoadFromFile(xml, dir.File("empty.xml")));
    EXPECT_EQ(xml.Text, "");
}

}  // namespace
}  // namespace corvane
