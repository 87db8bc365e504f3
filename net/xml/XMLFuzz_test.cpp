// Bounded fuzzing of the XML parser, serialiser and text functions: random
// bytes, markup-heavy noise and mutated documents. Every input must be
// survived, and what we write must read back to the same tree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/xml/XMLText.h"
#include "net/xml/XMLUnit.h"

namespace corvane {
namespace {

// Starting points for Mutate. Between them they hold references, both kinds of quotes and an
// unquoted value, a prefixed name, a comment, a CDATA section, text around a child, a processing
// instruction and more than one top-level element.
const char* const kSeeds[] = {
    "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>GetProperty</methodName><params>"
    "<param><value><string>U_Name &amp; co</string></value></param>"
    "<param><value><struct><member><name>a</name><value><i4>7</i4></value></member>"
    "</struct></value></param></params></methodCall>",
    ("<message to='joe@example.com' type=\"chat\" xml:lang='en'><body>hi &lt;3 &#233;</body>"
     "<x:delay xmlns:x='urn:x' stamp='2020'/></message>"),
    "<r><!-- c > d --><![CDATA[<a>]]><a b=c d='e' f=\"g'h\">t<b/>u</a></r>",
    "<a><b><c><d>deep</d></c></b></a><?pi x?><e/>",
};

// The root counts as 0, so a root holding <a><b/></a> has depth 2. A work list replaces recursion,
// so the call stack does not grow with the tree being measured.
std::size_t Depth(const TXMLObject& root) {
    std::size_t best = 0;
    std::vector<std::pair<const TXMLObject*, std::size_t>> work{{&root, 0}};
    while (!work.empty()) {
        auto [n, d] = work.back();
        work.pop_back();
        best = std::max(best, d);
        for (const auto& c : n->Children) work.emplace_back(c.get(), d + 1);
    }
    return best;
}

// Whether two trees hold the same elements with the same names, types,
// texts and attribute values as a reader decodes them; the roots' own texts
// are not compared.
bool SameTree(const TXMLObject& a, const TXMLObject& b) {
    // Pairs of nodes wait here until compared. The child and attribute counts are compared before
    // the loops below index both sides by the same i.
    std::vector<std::pair<const TXMLObject*, const TXMLObject*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (x->Name != y->Name || x->HasPrefix != y->HasPrefix || x->ObjectType != y->ObjectType ||
            x->Children.size() != y->Children.size() ||
            x->Attributes.size() != y->Attributes.size())
            return false;
        if (x != &a && x->Value != y->Value) return false;
        for (std::size_t i = 0; i < x->Attributes.size(); ++i) {
            if (x->Attributes[i].Name != y->Attributes[i].Name ||
                XMLDecode(x->Attributes[i].Value, xetXML) !=
                    XMLDecode(y->Attributes[i].Value, xetXML))
                return false;
        }
        for (std::size_t i = 0; i < x->Children.size(); ++i)
            work.emplace_back(x->Children[i].get(), y->Children[i].get());
    }
    return true;
}

class XMLFuzz : public ::testing::Test {
  protected:
    // The fixed seed gives the same inputs on every run, and since each test gets its own fixture
    // object, each starts from the beginning of the sequence.
    std::mt19937 rng{0xC0FFEE};

    // A number from 0 to n - 1, or 0 when n is 0, which would otherwise divide by zero.
    std::size_t Pick(std::size_t n) { return n == 0 ? 0 : rng() % n; }

    // Up to maxLen characters. One string in four consists of arbitrary bytes, zero bytes and
    // invalid UTF-8 included; the rest draw on markup characters, where those listed twice come up
    // more often.
    std::string Noise(std::size_t maxLen) {
        static const std::string markup = "<<>>//==\"\"''?!?!--[[]]&&;;##xXaabb:: \t\r\n";
        std::string s(Pick(maxLen + 1), '\0');
        const bool raw = Pick(4) == 0;
        for (char& c : s) c = raw ? static_cast<char>(rng() & 0xFF) : markup[Pick(markup.size())];
        return s;
    }

    std::string Mutate(std::string s) {
        for (std::size_t edits = 1 + Pick(8); edits > 0; --edits) {
            // The position may be the end of the text: insert accepts that and erase then removes
            // nothing, but overwriting a character needs the check in case 2.
            const std::size_t at = Pick(s.size() + 1);
            switch (Pick(4)) {
                case 0:
                    s.insert(at, Noise(6));
                    break;
                case 1:
                    s.erase(at, Pick(12));
                    break;
                case 2:
                    if (at < s.size()) s[at] = static_cast<char>(rng() & 0xFF);
                    break;
                default: {
                    // Splice in a piece of the text itself.
                    const std::size_t from = Pick(s.size() + 1);
                    // substr stops at the end of the text, so the piece may be shorter than drawn,
                    // or empty.
                    s.insert(at, s.substr(from, Pick(40)));
                }
            }
        }
        return s;
    }

    // Tags are drawn without regard to balance, so elements stay open, end tags come without a
    // start, and "</>" has no name at all.
    std::string Nesting(std::size_t tokens) {
        static const char* const pieces[] = {"<a>", "</a>", "<b/>", "<c x='1'>", "t", "</>"};
        std::string s;
        for (std::size_t i = 0; i < tokens; ++i) s += pieces[Pick(std::size(pieces))];
        return s;
    }

    // Of every 32 rounds, 8 give noise, 16 a mutated seed, 7 a run of tags and the last one a very
    // deep document.
    std::string Input(int round) {
        if (round % 32 == 31) {
            // Deeper than the parser builds.
            std::string deep;
            // Between 400 and 799 opening tags, none of them closed here.
            for (std::size_t i = 400 + Pick(400); i > 0; --i) deep += "<a>";
            return deep + Mutate(kSeeds[0]);
        }
        switch (round % 8) {
            case 0:
            case 4:
                return Noise(300);
            case 1:
            case 2:
            case 5:
            case 6:
                return Mutate(kSeeds[Pick(std::size(kSeeds))]);
            default:
                return Nesting(Pick(3000));
        }
    }

    // A name the text functions look for: a piece of the input or a fixed
    // one.
    std::string Name(const std::string& s) {
        // The fixed names include the empty one. A piece of the input has up to five characters
        // and can be empty too.
        if (s.empty() || Pick(3) == 0) return Pick(2) ? "a" : "";
        return s.substr(Pick(s.size()), Pick(6));
    }
};

TEST_F(XMLFuzz, TreeSurvivesAndRoundTrips) {
    for (int round = 0; round < 1500; ++round) {
        const std::string s = Input(round);
        const bool allowDeclaration = round % 3 != 0;
        SCOPED_TRACE(s);
        TXMLObject a;
        a.ParseXML(s, allowDeclaration);
        ASSERT_LE(Depth(a), XMLMaxDepth);
        ASSERT_GE(a.GetNodeCount(), 1);

        const std::string x = a.GetXML(false, false, 0);
        const std::string y = a.GetXML(true, false, 0);
        // A deep copy must write the same text, and GetXML without arguments must match the
        // explicit ones used for x.
        EXPECT_EQ(TXMLObject::CreateCopy(a)->GetXML(), x);

        // What we write reads back to the same tree, and that tree writes
        // the same text, indented or not.
        TXMLObject b;
        b.ParseXML(x, allowDeclaration);
        EXPECT_TRUE(SameTree(a, b)) << x;
        // From here on texts are compared with x2, the writing of the tree that was read back, and
        // not with x. The compact path through c and the indented path through d must both arrive
        // at it.
        const std::string x2 = b.GetXML();
        TXMLObject c;
        c.ParseXML(x2, allowDeclaration);
        EXPECT_EQ(c.GetXML(), x2);
        TXMLObject d;
        d.ParseXML(y, allowDeclaration);
        EXPECT_EQ(d.GetXML(), x2);

        // Lookups of any shape answer without harm.
        const std::string path = Noise(20);
        // The results of the lookups are not examined; the malformed paths and names only have to
        // be survived.
        TXMLObject* node = nullptr;
        a.GetPathValue(path, xetBoth, node);
        a.GetPathValue("a/" + Name(s) + "[" + Noise(8) + "]@" + Name(s), xetXML, node);
        a.FindChild(Name(s), Noise(10));
        std::int32_t missing = 0;
        a.CompareWith(b, missing, nullptr);
        EXPECT_GE(missing, 0);
    }
}

TEST_F(XMLFuzz, TextFunctionsSurviveAndAdvance) {
    for (int round = 0; round < 3000; ++round) {
        const std::string s = Input(round);
        SCOPED_TRACE(s);
        const std::string name = Name(s);
        const bool whole = round % 2 == 0;
        const TXMLEncodeType type = static_cast<TXMLEncodeType>(round % 4);
        GetXMLValue(s, name, whole, type);
        GetXMLValues(s, name, whole, true, type);
        GetFirstTagName(s);
        GetTagAttribute(s, Name(s), type);
        // Decoding is tried with each of the four types in every round, while the calls above use
        // the one picked for the round.
        for (TXMLEncodeType t : {xetBoth, xetXML, xetCharset, xetNone}) XMLDecode(s, t);

        // Every successful step moves the cursor on, so walks end.
        TXMLType xml;
        XMLTypeInit(xml, s, name);
        std::string value;
        std::int32_t last = 0;
        std::size_t steps = 0;
        // The assertions leave the test as soon as the cursor stands still, so a walk that does
        // not advance fails instead of running forever.
        while (XMLTypeNextElement(xml, value, whole, type)) {
            ASSERT_GT(xml.Position, last);
            ASSERT_LE(xml.Position, static_cast<std::int32_t>(s.size()));
            last = xml.Position;
            ASSERT_LE(++steps, s.size());
        }
        std::string tag;
        XMLTypeNextTagName(xml, tag);
        // Counting restarts from wherever the call above left the cursor, whether or not it found
        // a tag.
        last = xml.Position;
        steps = 0;
        while (XMLTypeReadTagName(xml, tag)) {
            ASSERT_GT(xml.Position, last);
            last = xml.Position;
            ASSERT_LE(++steps, s.size());
        }
        XMLTypeFree(xml);
    }
}

}  // namespace
}  // namespace corvane
