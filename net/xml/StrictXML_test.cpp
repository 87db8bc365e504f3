/*
 * Checks ParseStrictXML on one document it must accept and on a list it must refuse. The accepted
 * tree is read through the decoding accessors, then written and parsed a second time. The refused
 * texts go into a document that already holds a child, which shows that a failure also clears
 * earlier content.
 */
#include "net/xml/StrictXML.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(StrictXML, ReadsWhatTheLenientReaderLoses) {
    TXMLObject document;
    std::string error;
    ASSERT_TRUE(
        ParseStrictXML("<?xml version=\"1.0\"?>\n<a x=\"1 &gt; 0\" y=\"p>q\" empty=\"\">"
                       "<b><![CDATA[<b>bold</b> & co]]></b><c>t&amp;u&#x41;</c>"
                       "<d/></a>",
                       document, error))
        << error;
    ASSERT_EQ(document.Children.size(), 1u);
    const TXMLObject& a = *document.Children[0];
    EXPECT_EQ(a.Name, "a");
    EXPECT_EQ(a.GetAttribute("x", xetXML), "1 > 0");
    // A bare > inside quotes is legal and does not end the tag.
    EXPECT_EQ(a.GetAttribute("y", xetXML), "p>q");
    // An empty attribute value is left out, as the own reader does.
    EXPECT_EQ(a.Attributes.size(), 2u);
    ASSERT_EQ(a.Children.size(), 3u);
    EXPECT_EQ(a.Children[0]->GetValue(xetXML), "<b>bold</b> & co");
    // The text holds two references: &amp; gives & and &#x41; gives A, so t&amp;u&#x41; is read as
    // t&uA.
    EXPECT_EQ(a.Children[1]->GetValue(xetXML), "t&uA");
    EXPECT_EQ(a.Children[2]->Name, "d");
    // The text around the children of an element is dropped.
    EXPECT_EQ(a.Value, "");
    // Written again by the own writer, the tree reads back the same.
    TXMLObject again;
    // The tree does not record that the text came from a CDATA section, so this also checks that
    // its markup characters are written in a form that reads back as text.
    ASSERT_TRUE(ParseStrictXML(document.GetXML(false), again, error)) << error;
    EXPECT_EQ(again.Children[0]->Children[0]->GetValue(xetXML), "<b>bold</b> & co");
}

TEST(StrictXML, RefusesWhatIsNotWellFormed) {
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += "<x>";
    // The two entries with a DOCTYPE are turned down by the parser's own callback; the others
    // break XML's rules, such as a repeated attribute or a second root element.
    const char* refused[] = {
        "<a>&#0;</a>",
        "<a><b></a>",
        "<a x=\"1\" x=\"2\"/>",
        "<a>&undefined;</a>",
        "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
        "",
        "text only",
        "<a/><b/>",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        TXMLObject document;
        document.AddChild("stale");
        std::string error;
        EXPECT_FALSE(ParseStrictXML(text, document, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(document.Children.empty());
    }
    TXMLObject document;
    std::string error;
    EXPECT_FALSE(ParseStrictXML(deep, document, error));
    EXPECT_TRUE(document.Children.empty());
}

}  // namespace
}  // namespace corvane
