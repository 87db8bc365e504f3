// Packed records: a fixed-size binary record as one line of printable text
// and back.
//
// The packed form is the base64 text (standard alphabet, '=' padding, no
// line breaks) of the zlib stream of the record's bytes (at zcDefault
// unless the writer names another level; readers take any level). It
// carries no length: the reader takes as many bytes as the unpacked data
// holds, up to the size of its own record. The remote administration
// interface carries whole account, domain, remote-account and settings
// records this way, and the incoming queue stores part of its record so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codec/Zlibex.h"

namespace corvane {

// The packed form of Size bytes at Buf, compressed at Level ('' for a Size
// of 0 or less packs nothing and gives the packed form of no bytes). The
// incoming queue packs its records at zcLevel2.
std::string PackBuffer(const void* buf, std::int32_t size, TZCompressionLevel level = zcDefault);

// Unpacks Text into Buf: base64 decoding (characters outside the alphabet
// skipped), then inflating; min(length, MaxSize) bytes are copied to the
// start of Buf and the rest of Buf is left as it was. Two forms are taken
// as they come: bytes that are not a zlib stream at all are copied as
// decoded (a record that was only base64-encoded), and a stream that stops
// early (its Adler-32 trailer missing, say) gives what it inflated to.
// False, with Buf untouched, only when the data has a valid zlib header and
// the stream then fails with a data error before its end.
bool UnpackBuffer(std::string_view text, void* buf, std::int32_t maxSize);

// Unpacks Text into Buf only when it is a complete packed form of exactly
// Size bytes (a zlib stream that ends cleanly at that length): true, with
// Buf replaced. False, with Buf untouched, for anything else, so a short,
// long or damaged text never leaves a record half replaced.
bool UnpackWholeBuffer(std::string_view text, void* buf, std::int32_t size);

}  // namespace corvane
