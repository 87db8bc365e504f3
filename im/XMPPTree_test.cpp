/*
 * Checks the tree by parsing short stanzas and comparing what is written back, then the nesting
 * limit, then editing and lookup on a parsed message. The expected strings fix the exact output
 * form, quoting and escaping included, so a change in how nodes are written shows up here.
 */
#include "im/XMPPTree.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// What a stanza becomes when it is relayed: well-formed text of our own,
// whatever quoting, CDATA or entities the sender used; anything that is
// not exactly one plain element is refused.
TEST(XMPPTreeTest, ReserialisesOrRefuses) {
    struct TCase {
        const char* Input;
        const char* Output;  // nullptr: refused
    };
    // Entities and character references are stored decoded, so &#x263A; comes back as its three
    // UTF-8 bytes, while markup characters are escaped again.
    const TCase cases[] = {
        {"<message to=\"a@b\"><body>hi</body></message>",
         "<message to='a@b'><body>hi</body></message>"},
        {"<m a='x&gt;y' b=\"it's\"/>", "<m a='x&gt;y' b='it&apos;s'/>"},
        {"<m><body><![CDATA[<script>&]]></body></m>", "<m><body>&lt;script&gt;&amp;</body></m>"},
        {"<m><body>&#x263A; &lt;b&gt;</body></m>", "<m><body>\xE2\x98\xBA &lt;b&gt;</body></m>"},
        {"  <m/>\r\n", "<m/>"},
        {"<stream:error><x:y xmlns:x='u'/></stream:error>",
         "<stream:error><x:y xmlns:x='u'/></stream:error>"},
        {"<m/><n/>", nullptr},
        {"text<m/>", nullptr},
        {"<m><!-- c --></m>", nullptr},
        {"<m><?pi x?></m>", nullptr},
        {"<!DOCTYPE m [<!ENTITY e 'x'>]><m>&e;</m>", nullptr},
        {"<m><b></m>", nullptr},
        {"", nullptr},
    };
    for (const TCase& c : cases) {
        TXMPPNode root;
        const bool ok = ParseXMPPTree(c.Input, root);
        if (c.Output == nullptr) {
            EXPECT_FALSE(ok) << c.Input;
            // A refused text must also leave no partial tree behind, as <m><b></m> would after two
            // start tags.
            EXPECT_TRUE(root.Name.empty()) << c.Input;
        } else {
            ASSERT_TRUE(ok) << c.Input;
            EXPECT_EQ(root.XML(), c.Output) << c.Input;
        }
    }
}

TEST(XMPPTreeTest, NestingIsBounded) {
    const auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "<a>";
        for (std::size_t i = 0; i < depth; ++i) text += "</a>";
        return text;
    };
    TXMPPNode root;
    // The top element plus 64 below it is the deepest tree accepted; one more level is refused.
    EXPECT_TRUE(ParseXMPPTree(nested(kXMPPMaxTreeDepth + 1), root));
    EXPECT_FALSE(ParseXMPPTree(nested(kXMPPMaxTreeDepth + 2), root));
    EXPECT_FALSE(ParseXMPPTree(nested(100000), root));
}

TEST(XMPPTreeTest, AttributesAndChildren) {
    TXMPPNode root;
    ASSERT_TRUE(
        ParseXMPPTree("<message from='evil@x' to='a@b'><x xmlns='jabber:x:event'>"
                      "<offline/></x><body>hi</body></message>",
                      root));
    // The apostrophe is stored as given and becomes &apos; only in XML(), where it would otherwise
    // close the single-quoted value.
    root.SetAttribute("from", "john@im.test/a'b");
    EXPECT_EQ(root.Attribute("from"), "john@im.test/a'b");
    ASSERT_NE(root.Child("x", "jabber:x:event"), nullptr);
    // A child named x exists, but the namespace has to match as well.
    EXPECT_EQ(root.Child("x", "jabber:x:delay"), nullptr);
    EXPECT_EQ(root.Child("body")->InnerText(), "hi");
    EXPECT_EQ(root.XML(),
              "<message from='john@im.test/a&apos;b' to='a@b'><x xmlns='jabber:x:event'>"
              "<offline/></x><body>hi</body></message>");
    EXPECT_EQ(root.InnerXML(), "<x xmlns='jabber:x:event'><offline/></x><body>hi</body>");
}

}  // namespace
}  // namespace corvane
