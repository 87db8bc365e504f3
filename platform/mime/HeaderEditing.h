// Editing the header of a stored message by rewriting the file: the header
// block is read into memory and changed as text, and a new file is written
// with the new header followed by the old file's body bytes unchanged.
//
// The new file is the caller's target name, or when that is empty the
// source name with its extension once more ('msg.tmp' gives 'msg.tmp.tmp';
// a name without an extension gets '.tmp'), so it is never the source
// itself. The new file appears complete or not at all: it is written under
// a temporary name in the target's folder and renamed into place, so a
// failed edit leaves no partial file and an existing target untouched, and
// a target equal to the source is edited safely. Every editor returns
// false when the source cannot be read or the new file cannot be written
// in full; the caller then keeps the original.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The header block of FileName: its first bytes up to and including the
// line feed of the empty line (or of a line holding a single '.') that ends
// the header, at most 65,535 bytes and 2,048 lines; a file without such a
// line is header throughout. False, Header '', when the file cannot be
// opened.
bool ReadMessageHeaderBlock(std::string_view fileName, std::string& header);

// Writes NewFileName as NewHeader followed by the bytes of FileName from
// offset OldHeaderLength on. True when the whole body was copied and the
// new file is in place; false, with no new file left, otherwise.
bool WriteMessageWithNewHeader(std::string_view fileName, std::string_view newFileName,
                               std::int32_t oldHeaderLength, std::string_view newHeader);

// Adds the line FieldName + trimmed Value + CR LF to the header of
// FileName: first with AtTop, else just before the empty line that ends
// the header. Line breaks inside Value become a blank unless the line after
// them begins with a blank or TAB and holds more than blanks (folded values
// keep their folding as CR LF), so a value can neither start a header line
// of its own nor end the header early. NewFileName gets the new file's name
// ('' on failure).
bool AddHeaderToMessageFile(std::string_view fileName, std::string_view fieldName,
                            std::string_view value, std::string_view targetName, bool atTop,
                            std::string& newFileName);

// Adds one line per entry of Fields (the field name with its colon and
// blank, the value) to the header of FileName, in their order, just before
// the empty line that ends the header, in one rewrite. Values are trimmed
// and cleaned of line breaks as in AddHeaderToMessageFile. NewFileName gets
// the new file's name ('' on failure).
bool AddHeaderFieldsToMessageFile(std::string_view fileName,
                                  const std::vector<std::pair<std::string, std::string>>& fields,
                                  std::string_view targetName, std::string& newFileName);

// Removes the first field FieldName (with its continuation lines) from the
// header of FileName and, unless RemoveOnly, puts FieldName + trimmed Value
// + CR LF in its place; a missing field is added before the ending empty
// line when AddIfMissing. With ByMask FieldName is a wildcard mask ('X-*')
// and every field whose name with its colon matches it is edited. Value is
// cleaned of line breaks as in AddHeaderToMessageFile.
bool RemoveHeaderFieldEx(std::string_view fileName, std::string_view fieldName,
                         std::string_view value, bool addIfMissing, std::string_view targetName,
                         bool removeOnly, bool byMask, std::string& newFileName);

// RemoveHeaderFieldEx with no value, AddIfMissing false and RemoveOnly.
bool RemoveHeaderField(std::string_view fileName, std::string_view fieldName,
                       std::string_view targetName, bool byMask, std::string& newFileName);

}  // namespace corvane
