// The line reading and boundary finding shared by the two walks over a
// stored message's MIME structure in this folder: the extraction of its
// attachments and the rewrite that takes infected ones out. Both must see
// the same parts, so both read lines and find boundaries through these.
#pragma once

#include <string>

#include "platform/rtl/SystemFiles.h"

namespace corvane {

// How deep multipart parts may nest before inner boundaries are ignored.
constexpr int kMaxMimeNesting = 64;

// Reads the next line of File (without its end) whole, however long it is;
// a CR not followed by LF stays in the line. False at the end of the file
// (a last piece read before a failed read still counts as a line). A failed
// read sets Failed when it is given.
bool ReadWholeMimeLine(TTextFile& file, std::string& line, bool* failed = nullptr);

// One line of a message whose header announced no boundary: true when
// Remembered holds a "--word" line and Line is a "Content-" field (of any
// case), so that the remembered word is the boundary; Boundary then gets
// it, trimmed, and Remembered is emptied. Otherwise false, and Remembered
// becomes Line when Line could be such a boundary ("--" and a word without
// spaces), '' when not.
bool TakeUnannouncedBoundary(const std::string& line, std::string& remembered,
                             std::string& boundary);

}  // namespace corvane
