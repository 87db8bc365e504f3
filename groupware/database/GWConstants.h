// The groupware store's named constants: the one-letter codes it stores in
// its columns, the texts of its mails and default folders, its named SQL
// statements and the statement lists that create, index, drop and upgrade
// its tables. They come from calendar.xml in the groupware folder, chosen
// for the SQL dialect; calendar-custom.xml beside it may replace the texts.
//
// File form: every constant is an element named after it. An element may
// carry DB, a comma list of dialect words ("default", "msaccess", "mssql",
// "mysql", "interbase", "oracle", "firebird", "sqlite"); "!" before a word
// excludes that dialect. The first element of a name whose list fits the
// dialect gives the value; an element with child elements gives the texts
// of its fitting children joined without separator, so one statement can
// hold dialect pieces. A statement list takes every element of its name,
// whatever its DB.
//
// The process's table belongs to the groupware dialect and is replaced
// whole by each load, so readers never see half a load. Work on another
// dialect (a data migration) loads a TGWConstantTable of its own and never
// touches the process's.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/SQLText.h"

namespace corvane {

// The one-letter codes and their compiled-in defaults (70), the texts
// calendar-custom.xml may replace (22), and the statement names (137).
struct TGWCodeDefault {
    std::string_view Name;
    std::string_view Default;
};
extern const TGWCodeDefault kGWCodes[70];
extern const TGWCodeDefault kGWTexts[22];
extern const std::string_view kGWStatementNames[137];
// The statement lists.
inline constexpr std::string_view kGWCreateTable = "CREATETABLE";
inline constexpr std::string_view kGWDropTable = "DROPTABLE";
inline constexpr std::string_view kGWCreateIndex = "CREATEINDEX";
inline constexpr std::string_view kGWUpdateTable = "UPDATETABLE";

// The fixed item attribute kinds and the second mail-folder letter of the
// folder-rights call, read from neither file.
inline constexpr std::string_view kGWAtrTypeNote = "note";
inline constexpr std::string_view kGWAtrTypeCert = "cert";
inline constexpr std::string_view kGWAtrTypeX = "x";
inline constexpr std::string_view kGWAtrTypeXAttr = "xattr";
inline constexpr std::string_view kGWAtrTypeTZ = "tz";
// The client's RRULE text of an event whose rule the record cannot hold.
inline constexpr std::string_view kGWAtrTypeRule = "rrule";
// Its RDATE occurrences: UTC date-times (or dates) separated by commas.
inline constexpr std::string_view kGWAtrTypeRDate = "rdate";
// The zone a series recurs in when its times are not in a named zone
// ("UTC" for an iCalendar series given in UTC).
inline constexpr std::string_view kGWAtrTypeSeriesZone = "rcrzone";
inline constexpr std::string_view kGWMailFolderLetter = "M";

// The word of a dialect in DB attributes.
std::string_view GWDialectName(TDBType dialect);

// The constants of one dialect.
struct TGWConstantTable {
    // The codes and texts at their defaults, every statement empty.
    TGWConstantTable();

    // The value of Name; '' for a name that is not a constant.
    std::string Get(std::string_view name) const;
    // The list named Name (one of kGWCreateTable...); empty for others.
    const std::vector<std::string>& List(std::string_view name) const;

    std::map<std::string, std::string, std::less<>> Values;
    std::vector<std::string> CreateTable, DropTable, CreateIndex, UpdateTable;
};

// Whether the DB attribute List fits Dialect: an empty list fits; the
// first item naming the dialect decides (a "!" before it excludes); when
// none names it, the list fits exactly when its last item is negated.
bool MatchesDialectList(std::string_view list, TDBType dialect);
// The value of one element text (start tag to end tag): with child
// elements the decoded texts of those whose DB fits, in order; else its
// own decoded text.
std::string GetConstantValue(std::string_view element, TDBType dialect);
// The value of the first element named Name in XML whose DB fits; '' when
// there is none.
std::string GetConstantText(std::string_view xml, std::string_view name, TDBType dialect);
// Every element named Name in XML, in order and whatever its DB: its
// decoded text, trimmed; empty ones left out. List is replaced.
void ReadStatementList(std::string_view xml, std::string_view name, std::vector<std::string>& list);
// The constant Name read as a sequence of elements, each one pair (element
// name, element text). True.
bool ReadConstantPairs(std::string_view xml, std::string_view name, TDBType dialect,
                       std::vector<std::pair<std::string, std::string>>& pairs);

// Loads MainFile into Table for Dialect: when it can be read, every code
// and statement is set from it (an absent one becomes empty), the four
// lists are read anew and the texts it has replace theirs; then the texts
// of CustomFile, when it can be read. A file that cannot be read changes
// nothing. True when MainFile was read.
bool LoadConstantTable(TGWConstantTable& table, TDBType dialect, std::string_view mainFile,
                       std::string_view customFile);

// Loads the process's table for the groupware dialect from MainFile and
// CustomFile ('' means calendar.xml and calendar-custom.xml in the
// groupware folder) and makes the table definitions the column dictionary.
void LoadCalendarConstants(std::string_view mainFile = {}, std::string_view customFile = {});
// The process's value of Name, and its lists.
std::string GWConstant(std::string_view name);
std::vector<std::string> GWStatementList(std::string_view name);
// Puts back the defaults (the end of the process, tests).
void ResetCalendarConstants();

// SQL with every "%%text%%" (exact case) replaced by TextVariable and every
// "%%bigint%%" by BigintVariable (INTEGER when that is empty); SQL
// unchanged when it holds no "%%". Without the variables the process's
// TEXTVARIABLE and BIGINTVARIABLE.
std::string ExpandTextVariable(std::string_view sql, std::string_view textVariable,
                               std::string_view bigintVariable);
std::string ExpandTextVariable(std::string_view sql);

// Value escaped for a string literal of the groupware dialect (the
// literal's quotes are the statement's).
std::string EscapeGWText(std::string_view value);
// The process's statement Name filled with Args: "%s" and "%d" take the
// next argument, "%N:s" and "%N:d" argument N (0 first; the next plain one
// is then N + 1), "%%" is one "%". An argument of a "%d" must read as a
// whole number. '' when the statement is empty, a placeholder has no
// argument or is of another kind, or a "%d" argument is not a number; the
// failure is logged with the statement's name (never its values).
std::string FormatGWStatement(std::string_view name, std::initializer_list<std::string_view> args);
// The same for a statement text of the caller's.
std::string FormatGWStatementText(std::string_view name, std::string_view text,
                                  std::initializer_list<std::string_view> args);

}  // namespace corvane
