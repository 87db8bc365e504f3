#include "im/XMPPFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr const char* kHeader =
    "<?xml version='1.0'?><stream:stream to='im.test' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";

struct TFramed {
    std::vector<TXMPPElement> Elements;
    TXMPPFrameError Error = TXMPPFrameError::None;
};

// Feeds the pieces one after the other, as separate reads.
TFramed Frame(const std::vector<std::string>& pieces) {
    TXMPPFramer framer;
    TFramed r;
    for (const std::string& piece : pieces)
        if (!framer.Feed(piece, r.Elements)) break;
    r.Error = framer.Error();
    return r;
}

std::vector<std::string> Texts(const TFramed& r) {
    std::vector<std::string> texts;
    for (const TXMPPElement& e : r.Elements) texts.push_back(e.Text);
    return texts;
}

// Element boundaries are the exact bytes the peer sent, whatever the reads
// cut and whatever the markup holds ('>' in character data and attribute
// values, CDATA, nested elements of the stanza's own name).
TEST(XMPPFramerTest, CutsWholeElementsAcrossReads) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Pieces;
        std::vector<std::string> Stanzas;  // the texts after the header
    };
    const std::string m1 = "<message to='a@im.test' id='x>y'><body>1 > 0 &amp; 2</body></message>";
    const std::string m2 = "<iq type='get' id='2'><query xmlns='jabber:iq:version'/></iq>";
    const std::string cdata = "<message><body><![CDATA[</message> <x>]]></body></message>";
    const std::string nested = "<message><message>inner</message><body>b</body></message>";
    const std::string empty = "<presence/>";
    const std::vector<TCase> cases = {
        {"two stanzas in one read", {std::string(kHeader) + m1 + m2}, {m1, m2}},
        {"a stanza split in the middle of a tag",
         {std::string(kHeader) + m1.substr(0, 17), m1.substr(17, 20), m1.substr(37) + " "},
         {m1}},
        {"byte by byte", {}, {m2}},
        {"CDATA with markup", {std::string(kHeader), cdata}, {cdata}},
        {"a nested element of the stanza's name", {std::string(kHeader) + nested}, {nested}},
        {"an empty element and white space between",
         {std::string(kHeader) + " \n" + empty + "\n"},
         {empty}},
    };
    for (TCase c : cases) {
        if (c.Pieces.empty()) {
            const std::string all = std::string(kHeader) + m2;
            for (char ch : all) c.Pieces.emplace_back(1, ch);
        }
        const TFramed r = Frame(c.Pieces);
        EXPECT_EQ(r.Error, TXMPPFrameError::None) << c.Name;
        ASSERT_GE(r.Elements.size(), 1u) << c.Name;
        EXPECT_EQ(r.Elements[0].Name, "stream:stream") << c.Name;
        EXPECT_EQ(r.Elements[0].Attribute("to"), "im.test") << c.Name;
        std::vector<std::string> texts = Texts(r);
        texts.erase(texts.begin());
        EXPECT_EQ(texts, c.Stanzas) << c.Name;
    }
}

TEST(XMPPFramerTest, DecodesAttributesAndCharacterData) {
    const TFramed r = Frame(
        {std::string(kHeader) + "<auth mechanism='DIGEST-MD5' a='&lt;&apos;'>YWJj&#61;</auth>"});
    ASSERT_EQ(r.Elements.size(), 2u);
    EXPECT_EQ(r.Elements[1].Name, "auth");
    EXPECT_EQ(r.Elements[1].Attribute("mechanism"), "DIGEST-MD5");
    EXPECT_EQ(r.Elements[1].Attribute("a"), "<'");
    EXPECT_EQ(r.Elements[1].Data, "YWJj=");
}

TEST(XMPPFramerTest, ClosingStreamTagEndsTheStream) {
    const TFramed r = Frame({std::string(kHeader) + "<presence/></stream:stream>"});
    ASSERT_EQ(r.Elements.size(), 3u);
    EXPECT_EQ(r.Elements[2].TagKind, 2);
    EXPECT_EQ(r.Elements[2].Text, "</stream:stream>");
}

// Hostile input ends the stream with its condition; the elements before
// the fault are still handed on, nothing after it.
TEST(XMPPFramerTest, RefusesWhatAStreamMayNotCarry) {
    struct TCase {
        const char* Name;
        std::string Input;
        TXMPPFrameError Error;
        std::size_t ElementsBefore;
    };
    const std::string doctype =
        "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'><!ENTITY lol2 "
        "'&lol;&lol;&lol;'>]><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams'><message>&lol2;</message>";
    const std::vector<TCase> cases = {
        {"a document type with entities", doctype, TXMPPFrameError::RestrictedXML, 0},
        {"a comment", std::string(kHeader) + "<presence/><!-- x -->",
         TXMPPFrameError::RestrictedXML, 2},
        {"a processing instruction", std::string(kHeader) + "<?php x?>",
         TXMPPFrameError::RestrictedXML, 1},
        {"an undeclared entity", std::string(kHeader) + "<message>&lol;</message>",
         TXMPPFrameError::NotWellFormed, 1},
        {"a mismatched closing tag", std::string(kHeader) + "<message></iq>",
         TXMPPFrameError::NotWellFormed, 1},
        {"a '<' in an attribute value", std::string(kHeader) + "<message id='<'/>",
         TXMPPFrameError::NotWellFormed, 1},
    };
    for (const TCase& c : cases) {
        const TFramed r = Frame({c.Input});
        EXPECT_EQ(r.Error, c.Error) << c.Name;
        EXPECT_EQ(r.Elements.size(), c.ElementsBefore) << c.Name;
    }
    EXPECT_EQ(XMPPFrameErrorCondition(TXMPPFrameError::NotWellFormed), "xml-not-well-formed");
    EXPECT_EQ(XMPPFrameErrorCondition(TXMPPFrameError::RestrictedXML), "restricted-xml");
    EXPECT_EQ(XMPPFrameErrorCondition(TXMPPFrameError::PolicyViolation), "policy-violation");
}

// A 10 MB stanza is refused once it passes the cap, long before it is all
// read, and the framer never keeps much more than the cap; a stanza just
// under the cap passes.
TEST(XMPPFramerTest, CapsTheStanzaSize) {
    TXMPPFramer framer;
    std::vector<TXMPPElement> out;
    ASSERT_TRUE(framer.Feed(kHeader, out));
    ASSERT_TRUE(framer.Feed("<message><body>", out));
    const std::string block(2048, 'a');
    std::size_t fed = 0;
    while (fed < 10u * 1024 * 1024 && framer.Feed(block, out)) {
        fed += block.size();
        EXPECT_LE(framer.Buffered(), kXMPPMaxStanzaBytes + 2 * block.size());
    }
    EXPECT_EQ(framer.Error(), TXMPPFrameError::PolicyViolation);
    EXPECT_LE(fed, kXMPPMaxStanzaBytes);

    TXMPPFramer second;
    out.clear();
    const std::string body(kXMPPMaxStanzaBytes - 100, 'b');
    EXPECT_TRUE(second.Feed(std::string(kHeader) + "<message>" + body + "</message>", out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].Text.size(), body.size() + 19);
}

// After a restart (TLS, a log-in) the framer takes a new stream header;
// bytes of the old stream not yet framed are gone.
TEST(XMPPFramerTest, ResetStartsANewStream) {
    TXMPPFramer framer;
    std::vector<TXMPPElement> out;
    ASSERT_TRUE(framer.Feed(std::string(kHeader) + "<starttls/><message>injected", out));
    ASSERT_EQ(out.size(), 2u);
    framer.Reset();
    out.clear();
    ASSERT_TRUE(framer.Feed(std::string(kHeader) + "<presence/>", out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Name, "stream:stream");
    EXPECT_EQ(out[1].Text, "<presence/>");
}

}  // namespace
}  // namespace corvane
