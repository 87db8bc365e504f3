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
// holds a ','.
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

// The export line of one object: Name, ',' and for each name from
// parameter Index on its value through CsvQuote and ','. A read that
// raises writes its message, sets exit code 3 and leaves the value empty.
std::string ExportLine(TMailAdm& program, std::string_view name, std::int32_t index,
                       const TPropertyReader& reader);

// The display block of one object: Name (forced), the lines of
// WritePropertyLines for the names from parameter Index on, and one empty
// line (forced).
void WriteDisplayBlock(TMailAdm& program, std::string_view name, std::int32_t index,
                       const TPropertyReader& reader);

// The lines of the import file FileName, each without its line end (LF or
// CR LF), empty lines left out. False when the name is empty or the file
// cannot be opened and read.
bool ReadImportLines(std::string_view fileName, std::vector<std::string>& lines);

// The fields of an import line cut at ',', read back as ExportLine wrote
// them: a field that opens with '"' runs to the next '"' that is not
// written '\"' (its ',' belong to the value), and '\"' stands for '"'. A
// field whose opening '"' is never closed is taken as it stands up to the
// next ','. A line ending with ',' ends with an empty field.
std::vector<std::string> SplitImportFields(std::string_view line);

// Sets each name/value pair from parameter Index on through Set, in order.
// An exception of one pair writes its message, sets exit code 3 and goes
// on with the next pair. With StopAtRefusal the pairs after the first one
// Set refuses are read but not set. False once a pair was refused.
bool SetParameters(
    TMailAdm& program, std::int32_t index,
    const std::function<bool(const std::string& name, const std::string& value)>& set,
    bool stopAtRefusal);

}  // namespace corvane
