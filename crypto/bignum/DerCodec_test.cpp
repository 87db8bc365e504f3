/*
 * Checks the codec by round trips, by known octets and by damaged input. Items built with
 * DerEncodeItem are read back through DerReadItem, and the position is checked along with the
 * value, since a later read depends on it.
 */
#include "crypto/bignum/DerCodec.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The lengths sit on both sides of each point where the header grows: 127 to 128 brings in the
// long form, 255 to 256 a second length octet. Headers containing a zero octet need an explicit
// size, or the literal would end there.
TEST(DerCodecTest, EncodesLengthsInTheShortestForm) {
    struct Case {
        std::size_t length;
        std::string header;
    };
    const Case cases[] = {
        {0, std::string("\x04\x00", 2)},
        {127, "\x04\x7F"},
        {128, "\x04\x81\x80"},
        {255, "\x04\x81\xFF"},
        {256, std::string("\x04\x82\x01\x00", 4)},
        {65536, std::string("\x04\x83\x01\x00\x00", 5)},
    };
    for (const Case& c : cases) {
        const std::string content(c.length, 'x');
        const std::string item = DerEncodeItem(asnOctetString, content);
        EXPECT_EQ(item.substr(0, c.header.size()), c.header) << c.length;
        EXPECT_EQ(item.size(), c.header.size() + c.length);

        std::int32_t pos = 1, type = 0;
        EXPECT_EQ(DerReadItem(pos, item, type), content);
        EXPECT_EQ(type, asnOctetString);
        EXPECT_EQ(pos, std::int32_t(item.size()) + 1);
    }
}

TEST(DerCodecTest, ObjectIdentifiers) {
    const std::string rsa = DerEncodeOID("1.2.840.113549.1.1.1");
    EXPECT_EQ(rsa, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");
    EXPECT_EQ(DerDecodeOID(rsa), "1.2.840.113549.1.1.1");
    // 2.999 has a second arc above 39, so its merged number, 1079, takes two octets and must still
    // decode under 2.
    EXPECT_EQ(DerDecodeOID(DerEncodeOID("2.999.3")), "2.999.3");
    // Covers empty text, a single arc, empty arcs in the middle and at the end, a first arc above
    // 2, a second arc above 39 under 1, and a non-digit.
    for (const char* bad : {"", "1", "1..2", "1.2.", "3.1", "1.40", "1.2.x"})
        EXPECT_EQ(DerEncodeOID(bad), "") << bad;
}

// One position is carried through all the reads, so their order must match the order in which
// inner was built. The inner items take 4 + 3 + 8 + 2 = 17 octets, so the sequence header is two
// octets long and its content starts at position 3.
TEST(DerCodecTest, ReadingEntersSequencesAndStepsOverPrimitives) {
    const std::string inner = DerEncodeItem(asnInteger, std::string("\x01\x00", 2)) +       // 256
                              DerEncodeItem(asnInteger, "\xFF") +                           // -1
                              DerEncodeItem(asnObjectId, DerEncodeOID("1.2.840.113549")) +  //
                              DerEncodeItem(asnNull, "");
    const std::string der = DerEncodeItem(asnSequence, inner);

    std::int32_t pos = 1, type = 0;
    EXPECT_EQ(DerReadItem(pos, der, type), inner);
    EXPECT_EQ(type, asnSequence);
    EXPECT_EQ(pos, 3);  // at the first inner item
    EXPECT_EQ(DerReadItem(pos, der, type), "256");
    EXPECT_EQ(DerReadItem(pos, der, type), "-1");
    EXPECT_EQ(DerReadItem(pos, der, type), "1.2.840.113549");
    EXPECT_EQ(type, asnObjectId);
    EXPECT_EQ(DerReadItem(pos, der, type), "");
    EXPECT_EQ(type, asnNull);
    EXPECT_EQ(pos, std::int32_t(der.size()) + 1);

    // Beyond the data: an empty value and the null tag, the position kept.
    type = 0;
    EXPECT_EQ(DerReadItem(pos, der, type), "");
    EXPECT_EQ(type, asnNull);
    EXPECT_EQ(pos, std::int32_t(der.size()) + 1);
}

// Whatever the header says, a read must move forward and stop no later than one past the data; a
// loop over items relies on both bounds.
TEST(DerCodecTest, MalformedHeadersStayInsideTheData) {
    struct Case {
        const char* name;
        std::string der;
        std::string value;
    };
    // The five-octet length encodes just 1 but is refused for its octet count; FF FF FF FF has an
    // allowed count but exceeds the signed 32-bit range.
    const Case cases[] = {
        {"length past the end is cut",
         std::string("\x04\x05"
                     "ab",
                     4),
         "ab"},
        {"no length octet", std::string("\x04", 1), ""},
        {"indefinite length",
         std::string("\x04\x80"
                     "ab",
                     4),
         ""},
        {"five length octets",
         std::string("\x04\x85\x00\x00\x00\x00\x01"
                     "a",
                     8),
         ""},
        {"long form cut short", std::string("\x04\x82\x01", 3), ""},
        {"length above 2^31",
         std::string("\x04\x84\xFF\xFF\xFF\xFF"
                     "a",
                     7),
         ""},
    };
    for (const Case& c : cases) {
        std::int32_t pos = 1, type = 0;
        EXPECT_EQ(DerReadItem(pos, c.der, type), c.value) << c.name;
        EXPECT_GT(pos, 1) << c.name;
        EXPECT_LE(pos, std::int32_t(c.der.size()) + 1) << c.name;
    }
    // Called directly, the length decoder keeps the position on failure; it is DerReadItem that
    // moves on to the end.
    std::int32_t pos = 1;
    EXPECT_EQ(DerDecodeLength(pos, std::string("\x80", 1)), -1);
    EXPECT_EQ(pos, 1);
    // Positions start at 1, so 0 is refused although the octet itself is a valid short length.
    pos = 0;
    EXPECT_EQ(DerDecodeLength(pos, "\x05"), -1);
}

}  // namespace
}  // namespace corvane
