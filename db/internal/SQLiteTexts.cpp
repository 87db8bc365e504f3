/*
 * Turns SQLite's numeric type and result codes, and the character pointers it hands back, into
 * strings for reports. Each function is a plain lookup with no shared state, so they can be called
 * in any order. A code outside the known ones gives a text that still carries its number.
 */
#include "db/internal/SQLiteTexts.h"

#include "platform/text/StringUnit.h"

namespace corvane {

std::string SQLiteTypeCodeName(std::int32_t code) {
    switch (code) {
        case 1:
            return "Integer";
        case 2:
            return "Float";
        case 3:
            return "Text";
        case 4:
            return "Blob";
        case 5:
            return "Null";
        default:
            return "Unknown SQLite Field Type Code \"" + IntToStr(code) + "\"";
    }
}

std::string SQLiteResultCodeText(std::int32_t code) {
    // The position in this table is the result code, so entries must keep their order without
    // gaps: code 5 gives "The database file is locked".
    static const char* const kTexts[] = {
        "Successful result",
        "SQL error or missing database",
        "An internal logic error in SQLite",
        "Access permission denied",
        "Callback routine requested an abort",
        "The database file is locked",
        "A table in the database is locked",
        "A malloc() failed",
        "Attempt to write a readonly database",
        "Operation terminated by sqlite3_interrupt()",
        "Some kind of disk I/O error occurred",
        "The database disk image is malformed",
        "(Internal Only) Table or record not found",
        "Insertion failed because database is full",
        "Unable to open the database file",
        "Database lock protocol error",
        "Database is empty",
        "The database schema changed",
        "Too much data for one row of a table",
        "Abort due to contraint violation",
        "Data type mismatch",
        "Library used incorrectly",
        "Uses OS features not supported on host",
        "Authorization denied",
        "Auxiliary database format error",
        "2nd parameter to sqlite3_bind out of range",
        "File opened that is not a database file",
    };
    // The lower bound stops a negative code from indexing before the table.
    if (code >= 0 && code < static_cast<std::int32_t>(std::size(kTexts))) return kTexts[code];
    if (code == 100) return "sqlite3_step() has another row ready";
    if (code == 101) return "sqlite3_step() has finished executing";
    return "Unknown SQLite Error Code \"" + IntToStr(code) + "\"";
}

std::string SQLiteText(const char* text) {
    // Building a std::string from a null pointer is undefined, so null is tested first; an empty
    // text stays empty.
    return text ? std::string(text) : std::string("NULL");
}

}  // namespace corvane
