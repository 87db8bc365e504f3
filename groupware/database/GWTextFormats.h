// The text forms in which the groupware store talks to its callers, and
// the statement builders that turn them into SQL.
//
// - Result text (written by GWSelectToText, groupware/database/GWDatabase.h):
//   a header line of column names, then one line per row, every field
//   percent-encoded and followed by "&", every line followed by CR LF. ""
//   means the statement did not run, the header line alone no rows. The
//   readers are the store layer's (store/AccountServices.h); the forms on
//   THeaderIndexList here are the same routines.
// - Field list: name "=" percent-encoded value items joined by "&", the
//   form in which callers hand column values to the writing operations.
//   Only names of the column dictionary (the CREATE TABLE statements of the
//   groupware tables) reach a statement; a value reaches it only as a
//   literal of its column's kind (FormatSQLValue).
// - Query options "name=value;..." (order, limit, position) and the caller
//   condition of the listing operations: both pass the condition check
//   against the column dictionary, and without a dictionary every caller
//   condition is refused.
// - Interval text "from[-to];utc;zone;days" of the date-range operations,
//   and the test whether an item lies in an interval.
// - New record ids (12 lower-case hexadecimal digits) and the one-character
//   digit converters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/SQLText.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountServices.h"

namespace corvane {

struct TGWPaging;
struct TvTimeZone;

// One column of a result header: its name lower-cased and its position.
struct THeaderIndex {
    std::string Name;
    std::int32_t Index = 0;
};
using THeaderIndexList = std::vector<THeaderIndex>;

// The header of Text's first line (ParseResultColumnNames).
void ParseResultColumns(std::string_view text, THeaderIndexList& header);
// ParseResultColumns, then RemoveFirstLine(Text, true); true when Header
// holds a name.
bool ReadResultHeader(std::string& text, THeaderIndexList& header);
// The named field (ASCII case ignored) of Row, percent-decoded; '' for a
// column the header does not name.
std::string GetResultField(std::string_view row, std::string_view columnName,
                           const THeaderIndexList& header);
// True for the empty text and for a header line alone.
bool IsEmptyResult(std::string_view text);

// The column dictionary: the CREATE TABLE statements of the groupware
// tables, set when the statement tables are loaded (empty until then).
void SetGWTableDefinitions(std::vector<std::string> createTableStatements);
std::vector<std::string> GWTableDefinitions();
// The kind of column Name in the first definition that has it; ftUnknown
// when none has it.
TDBFieldType GetColumnType(std::string_view name);
// Every column name of the dictionary, in definition order.
std::vector<std::string> GWColumnNames();
// Whether Name is a column of the dictionary (ASCII case ignored).
bool IsGWColumn(std::string_view name);

// Condition from a caller of the groupware interface: true when it is
// empty, or when it reads as the condition grammar of IsSafeSQLCondition
// with dictionary columns only. A refused condition is emptied; without a
// dictionary every non-empty condition is refused.
bool CheckGWCallerCondition(std::string& condition);
// A caller's sort order: a comma list of dictionary columns, each with an
// optional ASC or DESC. A refused order is emptied.
bool CheckGWOrderList(std::string& order);

// Reads a field list into List (emptied first with Reset): items without
// "=" or with an empty name are skipped; the value is the text between the
// first and the second "=", trimmed and percent-decoded. A name with "_"
// is skipped unless AllowUnderscore (those columns are the program's own),
// and so is a name that is not a plain column name (letters, digits, "_").
// The kind is ftString with AllAsString, else the dictionary's, and a name
// the dictionary lacks is skipped. A number column's value that reads as a
// negative 32-bit number is rewritten in plain decimal.
void ParseFieldList(std::string_view text, TDBParamList& list, bool reset, bool allowUnderscore,
                    bool allAsString);

// Field list Text without any item named Name: every item is read, and its
// name, trimmed and percent-decoded, is compared without regard to case.
// Empty items are dropped; every kept item is followed by "&". Removed,
// when given, tells whether any item went.
std::string RemoveFieldListItems(std::string_view text, std::string_view name,
                                 bool* removed = nullptr);
// The value of the first entry named Name (ASCII case ignored); ''.
std::string GetFieldListValue(const TDBParamList& list, std::string_view name);
// name=literal for every entry, joined by ",".
std::string BuildUpdateSetList(const TDBParamList& list);
// "(names) VALUES (literals)".
std::string BuildInsertValues(const TDBParamList& list);
// An insert (KeyValue empty or ForceInsert) or an update of Table from the
// caller's Fields and the program's own Extra columns. An insert with a
// KeyName and no KeyValue makes a new id (handed back in KeyValue) and
// adds it as KeyName. An update whose lists give no column is ''; else
// "Update Table Set ... Where KeyName = 'KeyValue'" + Suffix.
std::string BuildInsertOrUpdateSQL(std::string_view fields, std::string& keyValue,
                                   std::string_view table, std::string_view keyName,
                                   std::string_view extra, bool forceInsert,
                                   std::string_view suffix);

// The identity of a written item's session entry: its group, the session's
// owner and, for a folder session, the folder.
struct TGWStampEntry {
    std::string GroupID;
    std::string OwnerID;
    std::string FolderID;
    bool IsFolderSession = false;
};
// The store's standard columns of a written item. Insert: the field list
// KeyPrefix GRP_ID, KeyPrefix OWN_ID, ColumnPrefix _EditCounter=0,
// _Created and _Modified = Stamp, and for a folder session ColumnPrefix
// Folder (percent-encoded), cut to 255 characters. Update: the SQL
// assignments of _EditCounter+1, _Modified and for a folder session the
// folder as a string literal.
std::string BuildRecordStamps(const TGWStampEntry& entry, std::string_view keyPrefix,
                              std::int64_t stamp, bool insert, std::string_view columnPrefix);
// SQL with Extra + "," inserted after its " Set " when it is an update;
// otherwise SQL unchanged.
std::string MergeUpdateSet(std::string_view sql, std::string_view extra);
// ItemID becomes its text before the first ";" (trimmed); true when that
// is empty.
bool IsNewItemID(std::string& itemID);
// ", " + each caller field the statement does not select already. Fields
// must be a comma list of dictionary columns: anything else is refused ('',
// and *Refused set when given).
std::string AdaptSelectFields(std::string_view fields, std::string_view statement,
                              bool* refused = nullptr);
// A new record id, 12 lower-case hexadecimal digits: the Unix second (8)
// and a counter within it (4). Unique within the installation, across the
// threads and the processes that share its groupware folder; more ids than
// the counter holds in one second move on to the next seconds.
std::string NewUniqueID();

// '' for an empty condition; "And " + Condition when Bare, else "And (" +
// Condition + ")".
std::string AndCondition(std::string_view condition, bool bare);
// Condition (already checked by CheckGWCallerCondition) joined with
// AndCondition; Paging reset; then the options read into both.
void PrepareQueryOptions(std::string& condition, std::string_view options, TGWPaging& paging);
// Reads "name=value" items separated by ";" (names without regard to
// case; an empty name ends the list): order (checked by CheckGWOrderList,
// appended as " Order By " + value when accepted), limit, position.
void ParseQueryOptions(std::string_view options, std::string& condition, TGWPaging& paging);

// Reads an interval text into Julian days and minutes (-1: no time);
// ZoneText (when given) gets the percent-decoded VTIMEZONE text of field 2
// for the caller's time-zone reader.
void ParseInterval(std::string_view text, std::int32_t& fromDay, std::int32_t& toDay,
                   std::int32_t& fromTime, std::int32_t& toTime, std::string* zoneText = nullptr);
// Whether an item from StartDay/StartTime to EndDay/EndTime lies in the
// interval.
bool IsInInterval(std::int32_t fromDay, std::int32_t toDay, std::int32_t fromTime,
                  std::int32_t toTime, std::int32_t startDay, std::int32_t endDay,
                  std::int32_t startTime, std::int32_t endTime);
// The same for an item of TimeFormat: with interval times and a Zone that
// has an id, a floating item's times (EVENTTIMEFORMATFLOATING) are read in
// that zone, the requester's.
bool IsInInterval(std::int32_t fromDay, std::int32_t toDay, std::int32_t fromTime,
                  std::int32_t toTime, std::int32_t startDay, std::int32_t endDay,
                  std::int32_t startTime, std::int32_t endTime, std::string_view timeFormat,
                  TvTimeZone* zone);
// The date of Day (0 for day 0 or an invalid day) plus Minutes when >= 0.
TDateTime JulianDayMinutesToDateTime(std::int32_t day, std::int32_t minutes);
void DateTimeToJulianDayMinutes(TDateTime value, std::int32_t& day, std::int32_t& minutes);
// Day and Minutes moved from UTC to the server's local time.
void UTCToServerTime(std::int32_t& day, std::int32_t& minutes);
bool IsValidMinutes(std::int32_t minutes);
// The time of day of Minutes; 0 below 0 or when it cannot be encoded.
TDateTime MinutesToTime(std::int32_t minutes);

// Below 10 the decimal text, else the letter of code Value + 55.
std::string DigitToChar(std::int32_t value);
// An upper-case letter gives its code - 55; otherwise the text as a
// decimal number (0 when none).
std::int32_t CharToDigit(std::string_view text);

}  // namespace corvane
