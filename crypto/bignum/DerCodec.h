// A small reader and writer of DER items (tag, definite length, content),
// enough for the RSA key structures: sequences, integers, object
// identifiers, null, bit and octet strings. Tags are single octets.
//
// Positions are 1-based indexes into the DER octets. The reader is bounded
// by the data: a length that runs past the end or does not fit is cut to
// the data, and a malformed header ends the reading instead of pointing
// outside the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

enum : std::uint8_t {
    asnInteger = 0x02,
    asnBitString = 0x03,
    asnOctetString = 0x04,
    asnNull = 0x05,
    asnObjectId = 0x06,
    asnSequence = 0x30,
};

// Reads the item at Pos and gives its tag in ItemType. A constructed item
// (tag bit 0x20) returns its content and leaves Pos at its first inner item,
// so reading a sequence enters it. A primitive item returns its decoded
// value (an integer as the decimal text of a 32-bit value, an object
// identifier as dotted text, null as '', other items as their octets) and
// moves Pos past it. A Pos outside the data gives '' and the null tag and
// leaves Pos alone; a malformed header gives '' and moves Pos past the end.
std::string DerReadItem(std::int32_t& pos, std::string_view der, std::int32_t& itemType);

// Decodes the length at Pos (short or long form) and moves Pos past it; -1
// when the length is missing, indefinite, longer than four octets or past
// the data (Pos is then left where it was).
std::int32_t DerDecodeLength(std::int32_t& pos, std::string_view der);

// Tag octet, DER length (below 128 in one octet, else 0x80 plus the count of
// length octets, then the length in as few octets as needed), content.
std::string DerEncodeItem(std::uint8_t tag, std::string_view content);

// The content octets of a dotted object identifier ("1.2.840.113549.1.1.1"
// gives 2A 86 48 86 F7 0D 01 01 01); '' for a text that is not one.
std::string DerEncodeOID(std::string_view dotted);

// The dotted text of object identifier content octets.
std::string DerDecodeOID(std::string_view content);

}  // namespace corvane
