// Texts of the SQLite library's type and result codes, for reports.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// "Integer", "Float", "Text", "Blob", "Null" for the type codes 1 to 5;
// Unknown SQLite Field Type Code "<n>" for any other.
std::string SQLiteTypeCodeName(std::int32_t code);
// The text of a result code (0 to 26, 100 and 101); Unknown SQLite Error
// Code "<n>" for any other.
std::string SQLiteResultCodeText(std::int32_t code);
// A text the library returned as a character pointer; "NULL" for nullptr.
std::string SQLiteText(const char* text);

}  // namespace corvane
