// The MIME structure of a message file as IMAP shows it: the BODY and
// BODYSTRUCTURE items, and the file or byte range of one part for FETCH
// BODY[1.2] and its MIME, HEADER and TEXT sections.
//
// One walker reads the message file line by line, once, and numbers its
// parts the IMAP way: a message that is not multipart has the one part 1
// (its body); the parts of a multipart are numbered from 1, each number
// appended to the enclosing part's number with a dot; a multipart at the
// top of a message takes no number of its own, and a multipart that is the
// body of a message/rfc822 part keeps that part's number, so the parts of a
// message/rfc822 part 2 are 2.1, 2.2 ... (its body is 2.1 when that is not
// multipart). Inside the walker and as keys of the parts cache, numbers are
// written with a leading dot (".2.1").
//
// The session's parts cache (TPartsCache) keeps, for the message last
// walked, every part's MIME header in a file, the whole part in a file once
// it was asked for, and every part's byte range in the message file. Every
// string of the texts goes through QuoteIMAPString, so no header value can
// break a response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/imap/PartsCache.h"

namespace corvane {

// What a walk leaves in the parts cache besides the structure text.
enum TScanType : std::uint8_t {
    tNoScan,      // only the part asked for is copied into a part file
    tHeaderScan,  // every part's MIME header is kept, and every part's range
    tFullScan,    // every leaf part is copied whole, and every part's range
    tRangeScan,   // every part's range only: no file is written
};

// How deep multiparts and embedded messages are followed; a multipart
// deeper down is described as one single part, an embedded message as an
// application/octet-stream part.
constexpr int kMaxMimeDepth = 32;
// How many parts one message is taken apart into; the parts of a level
// after that many are not described and have no number.
constexpr int kMaxMimeParts = 2000;

// The description of the default part of a multipart without parts.
inline constexpr std::string_view kDefaultMimePart =
    "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0 NIL NIL NIL)";

// In structure mode: the BODYSTRUCTURE item (Extended) or BODY item of the
// message file Path, "BODYSTRUCTURE " or "BODY " and the parenthesised
// structure; the keyword alone when the file cannot be read. Otherwise the
// file that holds the part PartNumber ("1.2", without a leading dot), ''
// when there is none, and IsMessagePart tells whether that part is
// message/rfc822. HeaderOnly: a file with the part's MIME header (and for
// a message/rfc822 part the embedded message's header) is enough, as for
// the MIME and HEADER sections. A full part file holds the part's MIME
// header, an empty line and the part's content. The cache is emptied (its
// files deleted) when it held another message.
std::string GetMessagePart(TPartsCache& cache, std::string_view path, bool headerOnly,
                           std::string_view partNumber, bool& isMessagePart, bool extended,
                           bool structureMode);

// Where the part PartNumber ("1.2") lies in the message file Path: false
// when the message has no such part or the file cannot be read. Walks the
// message (recording the ranges only, no part file) unless the cache holds
// it already.
bool GetMessagePartRange(TPartsCache& cache, std::string_view path, std::string_view partNumber,
                         TMimePartRange& range);

// Walks the message file Path once as ScanType says, recording parts in
// Cache, and returns the structure text: "BODYSTRUCTURE " (Extended) or
// "BODY " first unless NoOutput or Nested, then, unless NoOutput, the
// parenthesised structure. Wanted, a part number with or without its
// leading dot, names the part a tNoScan walk copies. Prefix is put in front
// of every part number (the number of the part that holds the message).
std::string WalkMessageStructure(std::string_view path, TPartsCache& cache, bool extended,
                                 std::string_view wanted, bool noOutput, std::string_view prefix,
                                 bool nested, TScanType scanType);

// Whether Wanted is not empty and equals PartNo.
bool IsWantedPart(std::string_view partNo, std::string_view wanted);

// The body parameter list of the header value Value (a "Content-Type:" or
// "Content-Disposition:" line or value): every "name=value" after the first
// ';', each name and value as a string (names keep their letter case; a
// quoted value is unquoted, its '\' pairs resolved), in a list: ("charset"
// "utf-8" "name" "a.txt"). IsText adds "charset" "us-ascii" when no charset
// is given. "NIL" for no parameters.
std::string FormatBodyParams(std::string_view value, bool isText);

}  // namespace corvane
