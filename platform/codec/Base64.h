// Base64 and uuencode texts.
//
// The one base64 codec of the library: MIME bodies and encoded words, packed
// records, passwords, NTLM and SASL messages, PEM keys and attachments all go
// through it. The encoder writes the standard alphabet with '=' padding; the
// decoder is lenient: it skips every character that carries no data (blanks,
// line breaks, '=', '-', '_', bytes of 128 and above) and never fails, so
// padding in the middle of a text does not end the data. The decoder also
// reads the uuencode alphabet for x-uuencode bodies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class TTextFile;

// The length of the base64 text of n bytes: 4 for every started group of
// three bytes, 0 for 0.
uint32_t Base64EncodedLength(uint32_t n);

// The base64 text of data: standard alphabet, '=' padding, no line breaks.
// '' for ''.
std::string Base64Encode(std::string_view data);

// Base64Encode(data) cut into lines of 54 characters, every line (the shorter
// last one too) followed by CR LF. '' for ''.
std::string Base64EncodeLines(std::string_view data);

// The bytes of a base64 text. Characters outside the alphabet are skipped;
// values carry on across '=' so two joined encodings read as one stream of
// 6-bit values. An unfinished last group of three values yields two bytes,
// of two values one byte, a lone value nothing. With uuAlphabet the uuencode
// characters are read instead ('!'..'_' are 1..63, '`' is 0; a blank is
// skipped, and a line's length character is decoded like any other).
std::string Base64Decode(std::string_view text, bool uuAlphabet = false);

// Writes the base64 form of the file fileName, in lines of 72 characters each
// followed by CR LF. With output the text is appended to *output; otherwise
// it is written to the open text file target, after whatever was written to
// it before, in batches of at most 250 blocks of 2160 input bytes. False,
// with nothing written, when the file cannot be opened or neither target nor
// output is given. A read error after the open, or a failed write to target,
// raises EInOutError. shareRead has no effect on this platform.
bool Base64EncodeFile(TTextFile* target, std::string_view fileName, std::string* output,
                      bool shareRead);

// Creates (or truncates) dstFileName and writes the base64 form of
// srcFileName into it as Base64EncodeFile does. False when the target cannot
// be created or the source not opened.
bool Base64EncodeFileToFile(std::string_view srcFileName, std::string_view dstFileName,
                            bool shareRead);

}  // namespace corvane
