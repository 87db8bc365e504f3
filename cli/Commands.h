// The commands of mailadm: a verb word, an object word and parameters,
// read behind the options. The dispatcher maps the two words to one
// handler; the helpers here are the forms every handler shares: reading
// name/value parameters, setting them on an object, the display block,
// the export line and its CSV quoting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/ObjectVariant.h"

namespace corvane {

class TMailAdm;

// The verb kinds, in this order.
enum TProcessItem : std::uint8_t {
    piModify,
    piDisplay,
    piExport,
    piDelete,
    piImport,
    piSearch,
    piFile,
    piUpgrade,
    piCreate,
    piValidate,
};

// The verb of a word (in any letter case): modify/set, display/list/get,
// check/validate, delete, create/new/add, search, import, upgrade, file,
// export; any other word is display.
TProcessItem ParseVerb(std::string_view word);

// Runs the command at words LastOptionIndex + 1 (verb) and + 2 (object):
// search and upgrade take the object word as their argument; the object
// words account, remoteaccount, domain, tables, system, userstatistics,
// service, backup and storage choose their handler; the verb file with the
// object batch runs a batch file and with any other unknown word does
// nothing; any other unknown object word writes "Parameters error." and
// sets exit code 2.
void DispatchCommand(TMailAdm& program);

// Value with every '"' written as '\"', then enclosed in '"' only when it
// holds a ','. Backslashes that stand just before a '"' (one of the value
// or the closing one) are doubled, so that SplitImportFields reads back
// every value as it was; other backslashes stay as they are.
std::string CsvQuote(std::string_view value);

// Whether Text holds '*' or '?'.
bool IsWildcard(std::string_view text);

// How a handler reads the variables of one object: the value of one name as
// text, and the listing of the names matching a mask (one "name: value"
// line each, ended by CR LF). Either may raise; the message is then
// written and the command fails.
struct TPropertyReader {
    std::function<std::string(std::string_view name)> Get;
    std::function<std::string(std::string_view mask)> GetAll;
};

// The value shown for Name: Reader.Get(Name), or for a name holding '*' CR
// LF followed by Reader.GetAll(Name), so that the listing starts on the
// next line.
std::string PropertyDisplayValue(const TPropertyReader& reader, std::string_view name);

// For each name from parameter Index on, a forced line of the name as
// written, ": " and its value. A read that raises writes its message and
// sets exit code 3.
void WritePropertyLines(TMailAdm& program, std::int32_t index, const TPropertyReader& reader);

// The export line of one object in Line: Name, ',' and for each name from
// parameter Index on its value through CsvQuote and ','. A read that
// raises writes its message, sets exit code 3 and leaves the value empty.
// A value holding CR, LF or NUL cannot be read back from a line: it writes
// "Export failed. <name> of <Name> holds a CR, LF or NUL character.", sets
// exit code 3 and makes the result false (Line ''), so that the object's
// line is not written. The listing of a name holding '*' is no value and
// is taken as it is.
bool ExportLine(TMailAdm& program, std::string_view name, std::int32_t index,
                const TPropertyReader& reader, std::string& line);

// The display block of one object: Name (forced), the lines of
// WritePropertyLines for the names from parameter Index on, and one empty
// line (forced).
void WriteDisplayBlock(TMailAdm& program, std::string_view name, std::int32_t index,
                       const TPropertyReader& reader);

// The fields of an import line cut at ',', read back as ExportLine wrote
// them: a field that opens with '"' runs to the next '"' that is not
// written '\"' (its ',' belong to the value), '\"' stands for '"' and a
// pair of backslashes before a '"' for one backslash. A field whose
// opening '"' is never closed is taken as it stands up to the next ','. A
// line ending with ',' ends with an empty field.
std::vector<std::string> SplitImportFields(std::string_view line);

// Sets each name/value pair from parameter Index on through Set, in order.
// An exception of one pair writes its message, sets exit code 3 and goes
// on with the next pair. A pair Set refuses writes "Property <name> could
// not be set." and sets exit code 3; a value holding a CR, LF or NUL (which
// no export line can carry) is not set: "Property <name> holds a CR, LF or
// NUL character." and exit code 3. With StopAtRefusal the pairs after a
// refusal are read but not set. False once a pair was refused: the caller
// then saves nothing.
bool SetParameters(
    TMailAdm& program, std::int32_t index,
    const std::function<bool(const std::string& name, const std::string& value)>& set,
    bool stopAtRefusal);

// The value of a word that is a decimal number of at most nine digits,
// else -1.
std::int32_t DecimalNumber(std::string_view word);

// Whether Text matches Mask ('*' any run, '?' one character) without
// regard to letter case.
bool MatchesNameMask(std::string_view text, std::string_view mask);

// Whether Verb is one that the domain, account and remote-account handlers
// act on: create, import, modify, display, export or delete.
bool IsObjectVerb(TProcessItem verb);

// What the handlers of domains, accounts and remote accounts do on one
// object they hold: read its variables, set one (false when refused; may
// raise) and store it (false when refused).
struct TObjectAccess {
    TPropertyReader Reader;
    std::function<bool(const std::string& name, const std::string& value)> Set;
    std::function<bool()> Save;
};

// The access to an administration object with GetProperty, GetProperties,
// SetProperty and Save (the domain, account and remote-account objects).
// The values are shown in their text form (VarToStr).
template <class T>
TObjectAccess ObjectAccessOf(T& object) {
    TObjectAccess access;
    access.Reader.Get = [&object](std::string_view name) {
        return VarToStr(object.GetProperty(TVariant(std::string(name))));
    };
    access.Reader.GetAll = [&object](std::string_view mask) { return object.GetProperties(mask); };
    access.Set = [&object](const std::string& name, const std::string& value) {
        return object.SetProperty(TVariant(name), TVariant(value));
    };
    access.Save = [&object] { return object.Save(); };
    return access;
}

// The outcome of a save: "<Subject> <Done>." (not forced) when Saved,
// else "<Subject> save problem." and exit code 3.
void WriteSaveOutcome(TMailAdm& program, bool saved, std::string_view subject,
                      std::string_view done);

// Modify, display or export of one object that a handler holds, named
// Name in the output; Noun starts its messages ("Account", "Domain").
// Modify sets the pairs from parameter FirstParam on (SetParameters) and
// saves: "<Noun> <Name> updated.", or "<Noun> <Name> save problem." with
// exit code 3, also without saving when a pair was refused. Display writes the name, one line per
// variable name and an empty line, all forced. Export writes the export line, forced. Other verbs
// do nothing.
void ObjectVerbBlock(TMailAdm& program, TProcessItem verb, std::string_view noun,
                     std::string_view name, std::int32_t firstParam, const TObjectAccess& object);

// The outcome of ApplyTemplate with the run's template (TemplateName) on a
// new object: true when Applied, and for no template named (the default
// one applies when there is one). A named template that was not found
// writes "Template <name> not found." and sets exit code 3: the caller
// then makes nothing of the object.
bool TemplateApplied(TMailAdm& program, bool applied);

// The longest line of an import file.
inline constexpr std::size_t kMaxImportLineLength = 65536;

// One line of an import file: its number (from 1), its fields cut by
// SplitImportFields, or the Problem that keeps it from being imported.
struct TImportLine {
    std::int64_t LineNo = 0;
    std::vector<std::string> Fields;
    std::string Problem;
};
using TImportLines = std::vector<TImportLine>;

// Reads the import file FileName: every line that is not empty (its line
// end, LF or CR LF, dropped), split into fields by SplitImportFields (so
// that what an export wrote reads back as it was). A line holding a CR
// elsewhere or a NUL, which no value may hold, gets the Problem "Line <n>
// of <FileName> holds a CR or NUL character." instead. False, after
// "Import failed. Can not open file <FileName>." (or "Import failed. Line
// <n> of <FileName> is longer than kMaxImportLineLength characters.") and
// exit code 3, when the name is empty, the file cannot be opened or read,
// or a line is too long; nothing is then imported.
bool ReadImportFile(TMailAdm& program, const std::string& fileName, TImportLines& lines);

// Whether Line may be imported; else "Import failed. <Problem>" and exit
// code 3.
bool ImportLineAccepted(TMailAdm& program, const TImportLine& line);

// Field Index of Fields, '' past the last one.
std::string ImportField(const std::vector<std::string>& fields, std::size_t index);

// Sets field 1, 2, ... of Fields as the values of the variable names from
// parameter FirstParam on (names only), in order, through Set; a missing
// field is ''. A refused value writes "Property <name> could not be set."
// and sets exit code 3; an exception writes its message, sets exit code 3
// and the next name follows. False once a value was refused: the caller
// then does not save the line.
bool SetImportFields(
    TMailAdm& program, std::int32_t firstParam, const std::vector<std::string>& fields,
    const std::function<bool(const std::string& name, const std::string& value)>& set);

}  // namespace corvane
