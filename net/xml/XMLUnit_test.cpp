/*
 * Checks the XML unit from the outside: character coding, parsing, writing, tree editing, path
 * lookup, merging and file access. Most tests walk a table of inputs and expected results, with
 * SCOPED_TRACE naming the row that failed. Parsed trees are compared as short strings built by
 * Dump, while trees made by hand are compared through GetXML. A parsed document hangs below a
 * nameless root node, so the expected dumps start with a brace and the first real element is the
 * root's first child. Values stay encoded inside the tree, and coding happens only when a value is
 * set or read with a coding type.
 */
#include "net/xml/XMLUnit.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::ReadRaw;
using testing::TempDir;
using testing::WriteRaw;

// A compact picture of a subtree: ?name for a declaration, [a=v ...] for the
// stored attributes, 'text' for the stored value, {children}.
std::string Dump(const TXMLObject& n) {
    std::string s;
    if (n.ObjectType == xtXMLDeclaration) s += '?';
    s += n.Name;
    if (!n.Attributes.empty()) {
        s += '[';
        for (std::size_t i = 0; i < n.Attributes.size(); ++i) {
            if (i) s += ' ';
            s += n.Attributes[i].Name + "=" + n.Attributes[i].Value;
        }
        s += ']';
    }
    // An empty value prints nothing, so a dump cannot tell an element without text from one whose
    // text was dropped. The value is printed in its stored form, so an entity such as &amp; shows
    // up undecoded.
    if (!n.Value.empty()) s += "'" + n.Value + "'";
    if (!n.Children.empty()) {
        s += '{';
        for (std::size_t i = 0; i < n.Children.size(); ++i) {
            if (i) s += ' ';
            // This recursion goes one call deeper per tree level, so Dump suits only shallow
            // trees. The tests with very deep trees use GetNodeCount, GetXML or a loop instead.
            s += Dump(*n.Children[i]);
        }
        s += '}';
    }
    return s;
}

// The root is fresh for each call because ParseXML adds to what a node already holds. Text that
// ends up on the root itself is printed without braces: "abc<x" gives 'abc'.
std::string ParsedDump(std::string_view text, bool allowDeclaration = false) {
    TXMLObject root;
    root.ParseXML(text, allowDeclaration);
    return Dump(root);
}

TEST(XMLCoding, Encode) {
    struct Case {
        std::string text;
        TXMLEncodeType type;
        bool keepApostrophe;
        std::string expected;
    };
    // The charset step treats each input byte as one character from 0 to 255 and writes it as
    // UTF-8, so E9 becomes C3 A9. xetXML escapes markup and control characters but leaves high
    // bytes alone, and xetBoth does both. The row with control characters passes a length of 4,
    // since the string would otherwise end at its zero byte.
    const Case cases[] = {
        {"a<b & 'c'", xetXML, false, "a&lt;b &amp; &apos;c&apos;"},
        {"a<b & 'c'", xetXML, true, "a&lt;b &amp; 'c'"},
        {"\"x\">", xetBoth, false, "&quot;x&quot;&gt;"},
        {"a\tb\nc", xetXML, false, "a&#9;b&#10;c"},
        {std::string("\r\x01\x1F\0", 4), xetXML, false, "&#13;&#1;&#31;&#0;"},
        {"\xE9", xetBoth, false, "\xC3\xA9"},
        {"\xFF<", xetBoth, false, "\xC3\xBF&lt;"},
        {"\xE9<", xetXML, false, "\xE9&lt;"},
        {"\xE9<", xetCharset, false, "\xC3\xA9<"},
        {"\xE9<'", xetNone, false, "\xE9<'"},
        // Text that is already UTF-8 is encoded a second time.
        {"\xC3\xA9", xetBoth, false, "\xC3\x83\xC2\xA9"},
        {"plain", xetBoth, false, "plain"},
        {"", xetBoth, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XMLEncode(c.text, c.type, c.keepApostrophe), c.expected);
    }
}

TEST(XMLCoding, Decode) {
    struct Case {
        std::string text;
        TXMLEncodeType type;
        std::string expected;
    };
    // Entities are resolved first and the charset step runs on the result: &eacute; becomes the
    // bytes C3 A9 under xetXML, and xetBoth then narrows those to E9. An entity without its
    // semicolon stays as text. The four-byte literal is split before "ab" because a and b are hex
    // digits, which the \x80 escape would otherwise take in.
    const Case cases[] = {
        {"\xC3\xA9", xetBoth, "\xE9"},
        {"\xC3\xA9", xetXML, "\xC3\xA9"},
        {"&amp;\xC3\xA9", xetXML, "&\xC3\xA9"},
        {"&amp;\xC3\xA9", xetCharset, "&amp;\xE9"},
        {"&amp;\xC3\xA9", xetNone, "&amp;\xC3\xA9"},
        {"&eacute;", xetBoth, "\xE9"},
        {"&eacute;", xetXML, "\xC3\xA9"},
        {"&lt;&#10;&gt;", xetBoth, "<\n>"},
        // A character above 255 becomes '?'.
        {"\xE2\x82\xAC!", xetBoth, "?!"},
        {"&#x20AC;", xetBoth, "?"},
        // A four-byte form is one character: the one after it survives.
        {"\xF0\x9F\x98\x80"
         "ab",
         xetBoth, "?ab"},
        {"&#128512;b", xetBoth, "?b"},
        // A form cut off at the end is dropped.
        {"a\xC3", xetCharset, "a"},
        {"a\xF0\x9F", xetCharset, "a"},
        {"a &amp b", xetBoth, "a &amp b"},
        {"", xetBoth, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XMLDecode(c.text, c.type), c.expected);
    }
}

TEST(XMLCoding, EveryByteStringSurvivesEncodeAndDecode) {
    // The seed is fixed and mt19937 is fully specified by the standard, so a failing round comes
    // back with the same bytes on the next run.
    std::mt19937 rng(20240501);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 0 to 63, so empty strings are covered, and the bytes include zero and
        // malformed UTF-8. A round trip still works because encoding reads single bytes, not UTF-8
        // sequences.
        std::string s(rng() % 64, '\0');
        for (char& c : s) c = static_cast<char>(rng() % 256);
        for (TXMLEncodeType t : {xetBoth, xetXML, xetCharset, xetNone}) {
            SCOPED_TRACE(static_cast<int>(t));
            const std::string encoded = XMLEncode(s, t, round % 2 == 0);
            EXPECT_EQ(XMLDecode(encoded, t), s);
            // The apostrophe is missing from the searched set because every even round asks
            // XMLEncode to keep it. The other two types do not escape, so markup characters may
            // remain there.
            if (t == xetBoth || t == xetXML) {
                // Escaped text holds no markup character.
                EXPECT_EQ(encoded.find_first_of("<>\""), std::string::npos);
            }
        }
    }
}

TEST(XMLCoding, CharsetDecodeReadsUtf8AsThePlatformDoes) {
    // Without four-byte forms, the charset step reads text exactly as
    // Utf8ToWide does, however malformed.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string s(rng() % 24, '\0');
        // Bytes F0 to F7 open a four-byte form and are drawn again until another value comes up.
        // F8 to FF and stray continuation bytes stay in, which keeps much of the input malformed.
        for (char& c : s) {
            do c = static_cast<char>(rng() % 256);
            while (static_cast<unsigned char>(c) >= 0xF0 && static_cast<unsigned char>(c) <= 0xF7);
        }
        EXPECT_EQ(XMLDecode(s, xetCharset), WideToNarrow(Utf8ToWide(s))) << s;
    }
}

TEST(XMLParse, Structure) {
    struct Case {
        std::string text;
        bool allowDeclaration;
        std::string expected;
    };
    const Case cases[] = {
        {"<a x='1' y='2'>t</a>", false, "{a[x=1 y=2]'t'}"},
        {"<a>text<b/>more</a>", false, "{a{b}}"},
        {"<?xml version='1.0'?><r/>", true, "{?xml[version=1.0] r}"},
        {"<?xml version='1.0'?><r/>", false, "{r}"},
        {"<?xml version=\"1.0\"?><ab>x</ab>", true, "{?xml[version=1.0] ab'x'}"},
        {"<?a?><ab>x</ab>", true, "{?a ab'x'}"},
        {"<?"
         "?><r/>",
         true, "{r}"},
        {"<a><b></a>c</a>", false, "{a{b}}"},
        // Values and attributes keep their encoded form.
        {"<a v='&lt;&amp;'>a &amp; b</a>", false, "{a[v=&lt;&amp;]'a &amp; b'}"},
        {"<a> x </a>", false, "{a' x '}"},
        {"<r>\r\n <a>1</a>\r\n <b/>\r\n</r>", false, "{r{a'1' b}}"},
        {"<a><b>1</b></a><c>2</c>", false, "{a{b'1'} c'2'}"},
        // Skipped tags; a comment ends at its first '>'.
        {"<r><!-- c --><a/></r>", false, "{r{a}}"},
        {"<r><!-- a > b --></r>", false, "{r' b -->'}"},
        {"<!DOCTYPE r><r><![CDATA[x]]></r>", false, "{r}"},
        {"<r>a<!-- c -->b</r>", false, "{r'ab'}"},
        {"<r><>x</r>", false, "{r'x'}"},
        {"<r><?pi x?><a/></r>", true, "{r{a}}"},
        // Broken text: what was built stays.
        {"<a>hello<b", false, "{a'hello'}"},
        {"<a><b>x</b>", false, "{a{b'x'}}"},
        {"<a/></x><b/>", false, "{a}"},
        {"<a>x</a>tail", false, "{a'x'}"},
        {"lead<a/>", false, "{a}"},
        {"abc<x", false, "'abc'"},
        {"no tags", false, ""},
        // Self-closing tags, empty and duplicate attributes.
        {"<a x=\"1\"/><b x=\"1\" /><c/ >t</c>", false, "{a[x=1] b[x=1] c't'}"},
        {"<a x=\"\" y=\"2\"/>", false, "{a[y=2]}"},
        {"<a x=\"1\" x=\"2\"/>", false, "{a[x=1 x=2]}"},
        {"<a x=\"/>\" y='2'/>", false, "{a}"},
        // The name stops at the first character that cannot be in one.
        {"<a$b>v</a$b>", false, "{a'v'}"},
        {"<ns:a-b.c_d/>", false, "{ns:a-b.c_d}"},
        // Attributes after a line break behind the name.
        {"<a\r\n  x=\"1\"\n  y=\"2\"/>", false, "{a[x=1 y=2]}"},
        {"<a\nx=\"1\"\ny=\"2\"/><b\r\nx='3'/>", false, "{a[x=1 y=2] b[x=3]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsedDump(c.text, c.allowDeclaration), c.expected);
    }
}

TEST(XMLParse, NamesAndPrefixes) {
    TXMLObject root;
    // The name of 300 characters is cut to 255. The short closing tag still ends that element,
    // since closing tags are not matched by name, and so its text x is kept as the value.
    root.ParseXML("<stream:stream/><" + std::string(300, 'n') + ">x</n>");
    ASSERT_EQ(root.Children.size(), 2u);
    EXPECT_TRUE(root.Children[0]->HasPrefix);
    EXPECT_EQ(root.Children[1]->Name, std::string(255, 'n'));
    EXPECT_FALSE(root.Children[1]->HasPrefix);
    EXPECT_EQ(root.Children[1]->Value, "x");
}

// A second parse appends its elements behind the existing children, so a caller who wants a fresh
// tree has to call Clear or use a new object.
TEST(XMLParse, DoesNotClearTheNodeFirst) {
    TXMLObject root;
    root.ParseXML("<a/>");
    root.ParseXML("<b/>");
    EXPECT_EQ(Dump(root), "{a b}");
}

TEST(XMLParse, NestingIsBounded) {
    // This only tests the limit while XMLMaxDepth stays below 100000. Once the limit is reached
    // the parse stops for good: neither z nor the element after the nest gets into the tree.
    const std::size_t deep = 100000;
    std::string text;
    for (std::size_t i = 0; i < deep; ++i) text += "<a>";
    text += "<z/>";
    for (std::size_t i = 0; i < deep; ++i) text += "</a>";
    text += "<after/>";
    TXMLObject root;
    root.ParseXML(text);
    // GetNodeCount includes the node it is called on, hence the 1 for the root on top of one node
    // per level.
    EXPECT_EQ(root.GetNodeCount(), static_cast<std::int32_t>(1 + XMLMaxDepth));
    std::size_t depth = 0;
    const TXMLObject* n = &root;
    // Each node has at most one child here, so following the first child reaches the deepest node,
    // and the loop needs no stack.
    while (!n->Children.empty()) {
        n = n->Children.front().get();
        ++depth;
    }
    EXPECT_EQ(depth, XMLMaxDepth);
    EXPECT_EQ(n->Name, "a");

    // Exactly XMLMaxDepth levels parse whole.
    std::string fits;
    // Counting from 1 opens XMLMaxDepth - 1 elements, and z inside them is the last level allowed.
    // One more level would stop the parse before the trailing element, which is why that element
    // is checked.
    for (std::size_t i = 1; i < XMLMaxDepth; ++i) fits += "<a>";
    fits += "<z/>";
    for (std::size_t i = 1; i < XMLMaxDepth; ++i) fits += "</a>";
    fits += "<after/>";
    TXMLObject whole;
    whole.ParseXML(fits);
    ASSERT_EQ(whole.Children.size(), 2u);
    EXPECT_EQ(whole.Children[1]->Name, "after");
    // The text can be compared directly because it is already in the form GetXML writes without
    // indentation: no blanks, and the empty element self-closed.
    EXPECT_EQ(whole.GetXML(), fits);
}

TEST(XMLSerialise, FromParsedText) {
    struct Case {
        std::string text;
        bool allowDeclaration;
        bool indent;
        bool addDeclaration;
        std::string expected;
    };
    // The line break belongs to the declaration and is written even when indentation is off, as
    // the row with only addDeclaration set shows.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // Indentation uses three blanks per level and CRLF line ends. Attributes come out in double
    // quotes whichever quote they were read with, so a stored double quote has to become &quot;
    // while an apostrophe can stay. Values already encoded are written as stored: &lt; does not
    // turn into &amp;lt;.
    const Case cases[] = {
        {"<a><b>1</b><c/></a>", false, true, false, "<a>\r\n   <b>1</b>\r\n   <c/>\r\n</a>\r\n"},
        {"<a><b>1</b><c/></a>", false, false, false, "<a><b>1</b><c/></a>"},
        {"<a><b><c>1</c></b></a>", false, true, false,
         "<a>\r\n   <b>\r\n      <c>1</c>\r\n   </b>\r\n</a>\r\n"},
        {"<a x='1' y='2'>t</a>", false, false, false, "<a x=\"1\" y=\"2\">t</a>"},
        {"<?xml version='1.0'?><r/>", true, false, false, "<?xml version=\"1.0\"?><r/>"},
        {"<r/>", false, false, true, decl + "<r/>"},
        {"<r/>", false, true, true, decl + "<r/>\r\n"},
        {"<a v='&lt;'>&amp;</a>", false, false, false, "<a v=\"&lt;\">&amp;</a>"},
        // A double quote read inside apostrophes is written so that the
        // tag reads back with the same value.
        {"<a x='say \"hi\"' y=\"it's\"/>", false, false, false,
         "<a x=\"say &quot;hi&quot;\" y=\"it's\"/>"},
        {"", false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TXMLObject root;
        root.ParseXML(c.text, c.allowDeclaration);
        EXPECT_EQ(root.GetXML(c.indent, c.addDeclaration, 0), c.expected);
    }
}

TEST(XMLSerialise, ObjectTypesAndNamelessNodes) {
    // The part type writes just the opening tag, which leaves the element open for text that
    // follows separately, and the end type writes just the closing one. With indentation the part
    // type gains only a line break.
    TXMLObject stream("stream:stream");
    stream.ObjectType = xtPartTag;
    stream.AddAttribute("to", "example.com", xetXML);
    EXPECT_EQ(stream.GetXML(), "<stream:stream to=\"example.com\">");
    EXPECT_EQ(stream.GetXML(true), "<stream:stream to=\"example.com\">\r\n");

    TXMLObject end("stream:stream");
    end.ObjectType = xtEndTag;
    EXPECT_EQ(end.GetXML(), "</stream:stream>");

    TXMLObject pi("xml-stylesheet");
    pi.ObjectType = xtXMLDeclaration;
    pi.AddAttribute("href", "s.css", xetXML);
    EXPECT_EQ(pi.GetXML(), "<?xml-stylesheet href=\"s.css\"?>");

    // A node with text but no name writes the bare text, without a line break even when
    // indentation is asked for.
    TXMLObject text;
    text.Value = "just text";
    EXPECT_EQ(text.GetXML(true), "just text");

    // A nameless node inside a tree writes its text, or its indentation,
    // then its children.
    TXMLObject root;
    TXMLObject* a = root.AddChild("a");
    TXMLObject* group = a->AddChild("");
    group->AddChild("b", "1");
    group->AddChild("c");
    EXPECT_EQ(root.GetXML(), "<a><b>1</b><c/></a>");
    // The nameless group writes its own three blanks but no line break, and b then adds its six,
    // which makes nine in front of b. Its sibling c starts on a new line and has six.
    EXPECT_EQ(root.GetXML(true), "<a>\r\n         <b>1</b>\r\n      <c/>\r\n</a>\r\n");
    group->Value = "T";
    // The group's text takes the place of its three blanks, so T is followed directly by the six
    // blanks of b.
    EXPECT_EQ(root.GetXML(true), "<a>\r\nT      <b>1</b>\r\n      <c/>\r\n</a>\r\n");

    // An element with both text and children writes both.
    TXMLObject mixed("m");
    mixed.Value = "v";
    mixed.AddChild("k");
    // The third argument of GetXML is the starting level, and level L is indented by 3 * (L - 1)
    // blanks, never fewer than 0. Starting at 0, both m and its child k get none; starting at 2, m
    // gets three and k six.
    EXPECT_EQ(mixed.GetXML(true), "<m>v\r\n<k/>\r\n</m>\r\n");
    EXPECT_EQ(mixed.GetXML(true, false, 2), "   <m>v\r\n      <k/>\r\n   </m>\r\n");
}

TEST(XMLSerialise, IndentedTextParsesToTheSameTree) {
    TXMLObject root;
    root.ParseXML("<r a='1'><x>one</x><y><z k='v'>two words</z><e/></y><w>  spaced  </w></r>");
    TXMLObject again;
    // The added line breaks and blanks vanish on reading because they stand beside child elements,
    // where text is dropped. Text in an element without children keeps its blanks, so "  spaced  "
    // comes back unchanged.
    again.ParseXML(root.GetXML(true, true), true);
    ASSERT_EQ(again.Children.size(), 2u);
    EXPECT_EQ(again.Children[0]->ObjectType, xtXMLDeclaration);
    EXPECT_EQ(again.Children[1]->GetXML(), root.GetXML());
}

// Tags whose attribute names are not XML names: the tree read keeps only
// the named attributes, writes a document that another XML reader accepts,
// and reads back as the same tree.
TEST(XMLSerialise, AttributesWithoutANameDoNotSurviveTheRead) {
    TempDir dir;
    // The literals are split after \x01 because the next letter, b, is a hex digit and would
    // become part of the escape. In the second tag the faulty name is "b c", since a name reaches
    // up to its equals sign.
    const std::string text =
        "<r a\x01"
        "b='1' ok='2'><i x<y='3' k='4'/><i b c='5'/><i \x7f='6' _='7'/></r>";
    TXMLObject root;
    root.ParseXML(text);
    EXPECT_EQ(Dump(root), "{r[ok=2]{i[k=4] i i[_=7]}}");
    const std::string written = root.GetXML();
    TXMLObject again;
    again.ParseXML(written);
    EXPECT_EQ(Dump(again), Dump(root));
    EXPECT_EQ(again.GetXML(), written);
    // Python's ElementTree serves as an independent reader. It raises an error on malformed XML,
    // so a bad attribute name in the output would fail here even if ParseXML itself accepted it.
    // The attributes of the inner elements are sorted to keep the printed order fixed.
    WriteRaw(dir.File("w.xml"), written);
    EXPECT_EQ(testing::RunPython(dir,
                                 "import sys, xml.etree.ElementTree as ET\n"
                                 "r = ET.parse(sys.argv[1]).getroot()\n"
                                 "print(r.attrib, [sorted(i.attrib.items()) for i in r])\n",
                                 {dir.File("w.xml")}),
              "{'ok': '2'} [[('k', '4')], [], [('_', '7')]]\n");
}

TEST(XMLTree, BuildingAndReading) {
    TXMLObject root;
    // The returned pointer stays usable while more children are added, because the parent holds
    // its children by pointer and growing the list does not move the nodes.
    TXMLObject* a = root.AddChild("a", "x<y", xetXML);
    EXPECT_EQ(a->Value, "x&lt;y");
    EXPECT_EQ(root.AddChild("ns:b")->HasPrefix, true);
    // With no coding given, the value is encoded with the charset step too: E9 is stored as C3 A9.
    EXPECT_EQ(root.AddChild("b", "\xE9")->Value, "\xC3\xA9");

    // The list is split at ";;", each part is trimmed, and parts left empty are skipped. Here the
    // parts are " one ", "", "two", " " and "", so only one and two become children.
    root.AddChildren("i", " one ;;;;two;; ;;", xetXML);
    EXPECT_EQ(root.GetChildValues("i", xetXML)->Text(), "one\r\ntwo\r\n");
    // An empty value adds no child and returns null, so the result must be checked before use.
    EXPECT_EQ(root.AddChildIfValue("j", "", xetXML), nullptr);
    EXPECT_EQ(root.FindChild("j"), nullptr);

    // SetChildValue changes the first child found or adds one.
    EXPECT_EQ(root.SetChildValue("a", "new", xetXML), a);
    EXPECT_EQ(a->GetValue(xetXML), "new");
    TXMLObject* k = root.SetChildValue("k", "&", xetXML);
    EXPECT_EQ(k->Value, "&amp;");
    EXPECT_EQ(root.Children.back().get(), k);

    // SetValue and GetValue agree for every coding.
    const std::string tricky = "a<b & 'c' \"d\" \xE9\t";
    for (TXMLEncodeType t : {xetBoth, xetXML, xetCharset, xetNone}) {
        a->SetValue(tricky, t);
        EXPECT_EQ(a->GetValue(t), tricky) << static_cast<int>(t);
    }
    a->SetValue("a<b & 'c'", xetXML);
    EXPECT_EQ(a->Value, "a&lt;b &amp; &apos;c&apos;");

    EXPECT_EQ(root.GetChildValue("k", xetXML, "dflt"), "&");
    EXPECT_EQ(root.GetChildValue("missing", xetXML, "dflt"), "dflt");
    // The free function accepts a null node and returns the default, so a FindChild result can be
    // passed on without a test.
    EXPECT_EQ(GetChildValue(root.FindChild("missing"), "k", xetXML, "dflt"), "dflt");
    EXPECT_EQ(GetChildValue(&root, "k", xetXML, "dflt"), "&");
    // This sum holds only because none of the children has children of its own.
    EXPECT_EQ(root.GetNodeCount(), 1 + static_cast<std::int32_t>(root.Children.size()));
}

TEST(XMLTree, Attributes) {
    TXMLObject n("n");
    // With the last argument false, an empty value is not stored and any other value is appended
    // without a look for duplicates. With true, the first attribute of exactly that name is
    // overwritten: 5 replaces 1&2, while the later a="3" stays.
    n.AddAttribute("a", "", xetXML, false);
    EXPECT_TRUE(n.Attributes.empty());
    n.AddAttribute("a", "1&2", xetXML, false);
    n.AddAttribute("a", "3", xetXML, false);
    n.AddAttribute("A", "4", xetXML, true);  // names compare exactly
    n.AddAttribute("a", "5", xetXML, true);
    n.AddAttribute("raw", "&lt;", xetNone, false);
    n.AddAttribute("l1", "\xE9", xetBoth, false);
    EXPECT_EQ(n.GetXML(), "<n a=\"5\" a=\"3\" A=\"4\" raw=\"&lt;\" l1=\"\xC3\xA9\"/>");
    EXPECT_EQ(n.GetAttribute("a", xetXML), "5");
    // Decoding follows the type given at reading, not the one used at writing, so raw text stored
    // with xetNone is still decoded when read as xetXML.
    EXPECT_EQ(n.GetAttribute("raw", xetXML), "<");
    EXPECT_EQ(n.GetAttribute("raw", xetNone), "&lt;");
    EXPECT_EQ(n.GetAttribute("l1", xetBoth), "\xE9");
    EXPECT_EQ(n.GetAttribute("none", xetBoth), "");
}

TEST(XMLTree, AttributeScanner) {
    struct Case {
        std::string tag;
        TXMLEncodeType type;
        std::string onlyName;
        std::string expected;  // name=value pairs joined by '|'
    };
    // After a name the scanner goes on to the next quote, so a=1 b='2' yields a with the value 2.
    // A slash outside quotes ends the scan, while one inside a value does not. A value without its
    // closing quote is dropped. Unlike the parsed tree, the scanner does report empty values.
    const Case cases[] = {
        {"<x a = '1' b='q&quot;r'>", xetXML, "", "a=1|b=q\"r"},
        {"<x a = '1' b='q&quot;r'>", xetNone, "", "a=1|b=q&quot;r"},
        {"<x a=1 b='2'>", xetXML, "", "a=2"},
        {"<x a='\"' b=\"'\">", xetXML, "", "a=\"|b='"},
        {"<x a='/>' b='2'/>", xetXML, "", "a=/>|b=2"},
        {"<x/ a='1'>", xetXML, "", ""},
        {"<x a='1' / b='2'>", xetXML, "", "a=1"},
        {"<x a='1'", xetXML, "", "a=1"},
        {"<x a='1", xetXML, "", ""},
        {"<x a='' b='2'>", xetXML, "", "a=|b=2"},
        {"<x a='1' b='2' b='3'>", xetXML, "b", "b=2|b=3"},
        {"<x\ta='1'\nb='2'>", xetXML, "", "a=1|b=2"},
        {"<x\na='1'>", xetXML, "", "a=1"},
        {"<x a='\xC3\xA9'>", xetBoth, "", "a=\xE9"},
        {"x a='1'", xetXML, "", ""},
        // Only XML names name attributes; a pair with another name is left out.
        {"<x a\x01"
         "b='1' c='2'>",
         xetXML, "", "c=2"},
        {"<x a<b='1' c='2'>", xetXML, "", "c=2"},
        {"<x b c='1' d='2'>", xetXML, "", "d=2"},
        {"<x 1a='1' -b='2' .c='3' d='4'>", xetXML, "", "d=4"},
        {"<x a&b='1' a\"b='2' a/b='3'>", xetXML, "", ""},
        {"<x _a='1' :b='2' a.b-c9='3' xml:lang='4'>", xetXML, "", "_a=1|:b=2|a.b-c9=3|xml:lang=4"},
        {"<x \xC3\xA9t\xC3\xA9='1'>", xetXML, "", "\xC3\xA9t\xC3\xA9=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // The stale entry shows that the list is emptied before scanning: rows that expect nothing
        // would otherwise still contain it. The function returns true even for those rows, so the
        // result does not say whether an attribute was found.
        TXMLAttributes list{{"old", "entry"}};
        EXPECT_TRUE(ParseXMLAttributes(c.tag, list, c.type, c.onlyName));
        std::string got;
        for (const TXMLAttribute& a : list)
            got += (got.empty() ? "" : "|") + a.Name + "=" + a.Value;
        EXPECT_EQ(got, c.expected);
    }
    // Two characters or fewer: the list is left as it was.
    TXMLAttributes kept{{"old", "entry"}};
    EXPECT_TRUE(ParseXMLAttributes("<>", kept, xetXML, ""));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Name, "old");
}

// The tree the lookup tests search.
constexpr const char* kLookupTree =
    "<r>"
    "<a><b k='1' v='x'/><b k='2' v='y'/></a>"
    "<itemx>no</itemx>"
    "<item id='7'>seven</item>"
    "<ns:item id='8' t='&lt;'><owner type='user'>joe</owner><name>x y</name></ns:item>"
    "<d:e:f>deep</d:e:f>"
    "<link href='http://h/p' rel='me'/>"
    "</r>";

TEST(XMLTree, PathLookup) {
    TXMLObject root;
    root.ParseXML(kLookupTree);
    struct Case {
        std::string path;
        std::string expected;
        std::string foundName;  // '' when the lookup finds nothing
    };
    // Each step takes the first child whose name fits and whose bracket condition holds, and @name
    // reads an attribute of the last node; on earlier steps it is ignored. For r/item[@id=8]/owner
    // the plain item has id 7, so the search moves on to ns:item. Conditions compare decoded
    // values, a second equals sign ends the expected value, and slashes inside brackets do not
    // split the path. Blanks around steps are ignored.
    const Case cases[] = {
        {"r/a/b[@k=2]@v", "y", "b"},
        {"r/a/b@k[@k=2]", "2", "b"},
        {"r/a/b@v", "x", "b"},
        {" / r // a / b@v / ", "x", "b"},
        {"r/a/c", "", ""},
        {"r/a/b[@k=3]", "", ""},
        {"r/item", "seven", "item"},
        {"r/item[@id=8]/owner", "joe", "owner"},
        {"r/item[owner@type=user]/name", "x y", "name"},
        {"r/item[name=x y]@id", "8", "ns:item"},
        {"r/item[name=\"x y\"]@id", "8", "ns:item"},
        {"r/item[@t=<]@id", "8", "ns:item"},
        {"r/item[name=x]@id", "", ""},
        // The expected value keeps its blanks.
        {"r/item[ @id = 7]", "", ""},
        {"r/item[@id=7=ignored]", "seven", "item"},
        {"r/ns:item/name", "x y", "name"},
        {"r/e", "deep", "d:e:f"},
        {"r/d:e:f", "deep", "d:e:f"},
        {"r/f", "", ""},
        {"r@x/a@y/b@v", "x", "b"},
        {"r/link[@href=http://h/p]@rel", "me", "link"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The node argument is an output as well: it receives the node found, or null when there
        // is none. An empty path leaves it as it was passed in.
        TXMLObject* node = &root;
        EXPECT_EQ(root.GetPathValue(c.path, xetXML, node), c.expected);
        if (c.path.empty()) {
            EXPECT_EQ(node, &root);
        } else if (c.foundName.empty()) {
            EXPECT_EQ(node, nullptr);
        } else {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->Name, c.foundName);
        }
    }
    EXPECT_EQ(root.GetPathValue("r/ns:item@t", xetXML), "<");
    EXPECT_EQ(root.GetPathValue("r/ns:item@t", xetNone), "&lt;");
}

TEST(XMLTree, FindChildMatchesNamesAndPrefixes) {
    TXMLObject root;
    root.ParseXML("<itemx/><ns:item/><item/><a:b:c/>");
    // The prefixed element wins because it comes first in document order and its name without the
    // prefix counts as a full match. For a:b:c only the part between the first two colons matches,
    // so b finds it and c does not.
    EXPECT_EQ(root.FindChild("item"), root.Children[1].get());
    EXPECT_EQ(root.FindChild("ns:item"), root.Children[1].get());
    EXPECT_EQ(root.FindChild("itemx"), root.Children[0].get());
    EXPECT_EQ(root.FindChild("b"), root.Children[3].get());
    EXPECT_EQ(root.FindChild("c"), nullptr);
    EXPECT_EQ(root.FindChild("ns"), nullptr);
    EXPECT_EQ(root.FindChild(""), nullptr);
}

TEST(XMLTree, CompareWith) {
    TXMLObject own;
    own.ParseXML(
        "<r><e id='1'><p/></e><e id='2'><q/><s/></e><f ID='x' id='y'>old</f><g ID='1'/></r>");
    TXMLObject other;
    other.ParseXML("<r a='new'><e id='1'>t</e><f ID='x' id='y' z='1'>new</f><g id='1'/></r>");
    TempDir dir;
    TTextFile log;
    log.Assign(dir.File("log.txt"));
    ASSERT_TRUE(log.Rewrite());
    std::int32_t missing = 0;
    // Children are paired by name and by their id and ID attributes. A paired child takes over the
    // attributes and text of its counterpart, and a child without one is kept and counted with its
    // whole subtree. Elements found only in the other tree, such as g with id 1, are not added.
    own.Children[0]->CompareWith(*other.Children[0], missing, &log);
    // The log has to be closed before it is read back, so that buffered text has reached the file.
    ASSERT_TRUE(log.Close());
    // e id=2 with its two children, g (its ID differs), and p one level down.
    EXPECT_EQ(missing, 5);
    EXPECT_EQ(ReadRaw(dir.File("log.txt")),
              "<e id=\"2\">\r\n<q/>\r\n<s/>\r\n</e>\r\n\r\n<g ID=\"1\"/>\r\n\r\n");
    EXPECT_EQ(own.GetXML(),
              "<r a=\"new\"><e id=\"1\">t<p/></e><e id=\"2\"><q/><s/></e>"
              "<f ID=\"x\" id=\"y\" z=\"1\">new</f><g ID=\"1\"/></r>");

    // The first child that looks the same is the counterpart.
    TXMLObject twiceOwn;
    twiceOwn.ParseXML("<e id='1'/><e id='1'/><e id='1' ID='2'/>");
    TXMLObject twiceOther;
    twiceOther.ParseXML("<e id='1' v='a'/><e id='1' v='b'/>");
    std::int32_t lost = 0;
    // A counterpart is not used up by a match, so both plain elements take v="a" and the one with
    // v="b" is never reached. The third has an ID that nothing matches, which gives the count of
    // 1. A null log is allowed.
    twiceOwn.CompareWith(twiceOther, lost, nullptr);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(twiceOwn.GetXML(),
              "<e id=\"1\" v=\"a\"/><e id=\"1\" v=\"a\"/><e id=\"1\" ID=\"2\"/>");

    std::int32_t none = 0;
    TXMLObject same;
    same.ParseXML(kLookupTree);
    TXMLObject copy(same);
    same.CompareWith(copy, none, nullptr);
    EXPECT_EQ(none, 0);
}

TEST(XMLTree, CopiesAreIndependent) {
    auto source = std::make_unique<TXMLObject>();
    source->ParseXML(kLookupTree);
    // Parsing does not produce this type here, so setting it by hand shows that a copy carries the
    // type along with names, values and attributes.
    source->Children[0]->ObjectType = xtPartTag;
    const std::string before = source->GetXML(true);

    std::unique_ptr<TXMLObject> copy = TXMLObject::CreateCopy(*source);
    EXPECT_EQ(copy->GetXML(true), before);
    EXPECT_EQ(copy->Children[0]->ObjectType, xtPartTag);
    copy->Children[0]->Children[0]->Clear();
    copy->Children[0]->AddChild("added");
    copy->Children[0]->Attributes.push_back({"k", "v"});
    EXPECT_EQ(source->GetXML(true), before);

    // Assignment copies too, and may copy a node's own descendant.
    TXMLObject assigned;
    assigned = *source;
    EXPECT_EQ(assigned.GetXML(true), before);
    TXMLObject* inner = assigned.FindChild("r");
    // The source lies inside the target, so the assignment must finish copying before it frees the
    // old children. Afterwards inner points to a freed node and must not be used.
    assigned = *inner;
    EXPECT_EQ(assigned.Name, "r");
    EXPECT_EQ(assigned.Children.size(), source->Children[0]->Children.size());

    // A node may take over its own descendant.
    TXMLObject moved;
    moved.ParseXML("<a><b k='v'><c/></b></a>");
    TXMLObject* b = moved.Children[0]->Children[0].get();
    // The same order matters for a move: the contents of b have to be taken out before the old
    // tree that owns b is destroyed. The pointer b is dead after this line.
    moved = std::move(*b);
    EXPECT_EQ(moved.GetXML(), "<b k=\"v\"><c/></b>");

    const std::string copied = copy->GetXML();
    // Destroying the source shows that the copy shares no nodes with it.
    source.reset();
    EXPECT_EQ(copy->GetXML(), copied);

    copy->Clear();
    EXPECT_EQ(copy->GetXML(), "");
    EXPECT_EQ(copy->GetNodeCount(), 1);
}

TEST(XMLTree, DeepTreesNeedNoRecursion) {
    // Far deeper than any stack would allow a recursive walk.
    const int depth = 200000;
    auto root = std::make_unique<TXMLObject>();
    TXMLObject* n = root.get();
    // The chain is built with AddChild because ParseXML stops at XMLMaxDepth, while AddChild sets
    // no such limit here. Afterwards n is the deepest node.
    for (int i = 0; i < depth; ++i) n = n->AddChild("a");
    n->SetValue("leaf", xetXML);
    EXPECT_EQ(root->GetNodeCount(), depth + 1);
    const std::string xml = root->GetXML();
    // Each level costs 7 characters, 3 for the opening and 4 for the closing tag, and the text
    // "leaf" adds 4, so the total is 1400004.
    EXPECT_EQ(xml.size(), static_cast<std::size_t>(depth) * 7 + 4);
    EXPECT_EQ(xml.substr(0, 6), "<a><a>");
    std::unique_ptr<TXMLObject> copy = TXMLObject::CreateCopy(*root);
    EXPECT_EQ(copy->GetXML(), xml);
    std::int32_t missing = 0;
    copy->CompareWith(*root, missing, nullptr);
    EXPECT_EQ(missing, 0);
    // Destruction and Clear have to free the chain without recursion as well. Nested destructor
    // calls, one per level, could exhaust the stack.
    root.reset();
    copy->Clear();
    EXPECT_TRUE(copy->Children.empty());
}

TEST(XMLFiles, SaveAndLoad) {
    TempDir dir;
    TXMLObject root;
    root.ParseXML("<a x='1'><b>\xC3\xA9</b></a>");
    const std::string file = dir.File("sub/doc.xml");
    // The stored value is already UTF-8, so saving writes C3 A9 unchanged and does not encode it
    // again.
    ASSERT_TRUE(root.SaveToFile(file, true, true));
    EXPECT_EQ(ReadRaw(file),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a x=\"1\">\r\n"
              "   <b>\xC3\xA9</b>\r\n</a>\r\n");

    TXMLObject loaded;
    ASSERT_TRUE(loaded.LoadFromFile(file, true));
    // With declarations allowed, the declaration becomes a child of its own in front of the
    // element, hence two children. Loading the same file without them leaves the element alone.
    ASSERT_EQ(loaded.Children.size(), 2u);
    EXPECT_EQ(loaded.Children[1]->GetXML(), "<a x=\"1\"><b>\xC3\xA9</b></a>");
    TXMLObject noDecl;
    ASSERT_TRUE(noDecl.LoadFromFile(file, false));
    EXPECT_EQ(noDecl.GetXML(), "<a x=\"1\"><b>\xC3\xA9</b></a>");

    // A byte-order mark is read as text before the first tag.
    WriteRaw(dir.File("bom.xml"), "\xEF\xBB\xBF<r/>");
    TXMLObject bom;
    EXPECT_TRUE(bom.LoadFromFile(dir.File("bom.xml")));
    EXPECT_EQ(bom.GetXML(), "<r/>");

    WriteRaw(dir.File("empty.xml"), "");
    // The failed loads leave this object empty, and the later save relies on that: with no name,
    // text or children there is nothing to write, so SaveToFile reports failure.
    TXMLObject none;
    EXPECT_FALSE(none.LoadFromFile(dir.File("empty.xml")));
    EXPECT_FALSE(none.LoadFromFile(dir.File("missing.xml")));
    EXPECT_FALSE(none.LoadFromFile(dir.Path()));
    EXPECT_FALSE(none.SaveToFile(dir.File("nothing.xml")));  // no XML text
    EXPECT_FALSE(root.SaveToFile(dir.Path()));               // a folder
    EXPECT_FALSE(root.SaveToFile(""));
}

}  // namespace
}  // namespace corvane
