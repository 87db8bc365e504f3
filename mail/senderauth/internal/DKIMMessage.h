// A message file as the DKIM code reads it: the whole file in memory, its
// header split into fields with their raw lines, and where the body
// starts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct THeaderField {
    // The field name before the colon, lower-cased, without trailing blanks.
    std::string Name;
    // The field as written: name, colon, value and continuation lines, each
    // physical line ended by CR LF; one leading '.' of each line removed
    // when the file is dot-stuffed.
    std::string Raw;
};

struct TStoredMessage {
    std::string Data;
    std::vector<THeaderField> Fields;
    // Offset of the first body line in Data (Data's size when none).
    std::size_t BodyStart = 0;
    bool DotStuffed = false;
};

// The next line of Data from Pos without its line end (CR LF, LF or a lone
// CR); Pos moves past the line end. False at the end of Data.
bool NextMessageLine(std::string_view data, std::size_t& pos, std::string_view& line);

// Reads FileName into Message: the header lines up to the first empty one
// become fields; a file without an empty line is header throughout. False
// when the file cannot be read.
bool LoadStoredMessage(std::string_view fileName, bool dotStuffed, TStoredMessage& message);

}  // namespace corvane
