// Message bodies in compressed RTF, as ActiveSync and MAPI clients send
// them: a 16-byte header (compressed size, raw size, compression type, CRC,
// each 32-bit little-endian) and either the raw RTF ("MELA") or the LZ77
// form "LZFu", whose back-references point into a 4,096-byte window that
// starts filled with a fixed 207-byte RTF prologue.
//
// The decoder trusts nothing in the stream: the raw size it announces must
// be one the compressed bytes can give (at most 9 output bytes per input
// byte, and at most kMaxRTFRawSize), every back-reference must point at
// bytes already written, and every step consumes input. A stream that
// breaks any of this gives '' (no body); the CRC is not checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The largest decompressed body accepted.
inline constexpr uint32_t kMaxRTFRawSize = 64u * 1024 * 1024;

// The RTF text of a compressed RTF stream; '' when Data is not a complete,
// consistent stream of type LZFu or MELA.
std::string DecompressRTF(std::string_view data);

// The plain text of a base64-coded compressed RTF stream ('' for an empty or
// bad stream): base64-decoded, decompressed, then reduced to text.
std::string CompressedRTFToText(std::string_view base64Text);

}  // namespace corvane
