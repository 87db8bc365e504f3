// MIME bodies: decoding and encoding body text by transfer encoding,
// uuencode "begin" lines, and the part walk that extracts the readable text
// of one body part of a stored message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mime/EncodedWords.h"

namespace corvane {

// What ExtractMessageText found out about the part it chose.
struct TMIMEPartInfo {
    std::string Charset;       // the part's charset parameter as written
    std::string PartNumber;    // dotted part number: '1', '2', '2.1' ...
    bool InMultipart = false;  // a multipart type was met at or before the part
};

// Text decoded by Encoding: base64 gives its bytes; uuencode gives the
// bytes of its data lines (each line's length character says how many;
// "begin" and "end" lines give nothing); quoted-printable the decoded text,
// ending in CR LF unless it ended in a soft break; 7bit Text and CR LF.
std::string DecodeMimeContent(TMIMEEncoding encoding, std::string_view text);

// Text encoded by Encoding: base64 as one line, the text first padded with
// blanks to a multiple of three bytes (so the result never ends in '=');
// quoted-printable with CR and LF escaped and no soft breaks; uuencode and
// 7bit unchanged.
std::string EncodeMimeText(TMIMEEncoding encoding, std::string_view text);

// Whether Line is a uuencode begin line: "begin", a blank, three octal
// digits, a blank and a file name. FileName then gets the name's first
// word (at most 255 characters).
bool ParseUUBeginLine(std::string_view line, std::string& fileName);

// Walks the MIME structure of the message file FileName and appends the
// text of the first leaf part whose content type matches TypeMask ('' means
// "text/*", and then HTML parts are turned into plain text) to Text,
// decoded and converted to UTF-8, each line ending in CR LF.
//
// With AttachmentMode the first leaf part and parts matching TypeMask are
// passed over, so the first other part is taken. With SkipNamed parts that
// carry a file name are passed over. The walk stops once MaxSize (> 0)
// characters were collected or MaxLines (> 0) lines were read; LineCounter
// counts the body lines consumed, and a later call with that count skips
// them and goes on after them. A body line "." ends the message, and a
// leading '.' of a body line is dropped. Returns true when the walk stopped
// before the end of the file; false, Text unchanged, when the file cannot
// be opened. PartInfo and PartName, when given, describe the chosen part.
bool ExtractMessageText(std::string_view fileName, std::string& text, std::int32_t maxSize,
                        std::int32_t& lineCounter, std::string_view typeMask = {},
                        TMIMEPartInfo* partInfo = nullptr, std::int32_t maxLines = 0,
                        bool skipNamed = false, bool attachmentMode = false,
                        std::string* partName = nullptr);

}  // namespace corvane
