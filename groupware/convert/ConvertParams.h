// What every conversion between store rows and item texts shares: the
// parameter string and its tokens, the target format a format name
// selects, item identity (UID, X-SERVER-UID, ";SETUID", ";MATCHUID"), the
// stored value codes and date encodings with their versit counterparts,
// the X- properties the conversions map to columns themselves, and the
// completion of ActiveSync updates that arrive without their body.
//
// Parameter string: the first field (up to the first ';') names the
// format, optionally "=" and a number; then tokens, each beginning with
// ';' (";FILTER=abc;SETUID"). Only the first kMaxConvertParams characters
// count. Token names are found without regard to case, values keep theirs
// and run to the next ';' or the end. A token the conversions do not know
// is simply never looked for: it is no error.
//
// The code tables compare with the process's current code letters
// (GWConstant), never the compiled-in defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "groupware/convert/VersitXML.h"
#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitTypes.h"
#include "groupware/versit/VersitUnit.h"
#include "groupware/versit/VersitValues.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

inline constexpr size_t kMaxConvertParams = 255;

// The tokens of the parameter string (with their ';', and '=' for those
// with a value).
inline constexpr std::string_view kParamFilter = ";FILTER=";
inline constexpr std::string_view kParamVersion = ";VERSION=";
inline constexpr std::string_view kParamEmbedAtt = ";EMBEDATT";
inline constexpr std::string_view kParamVerify = ";VERIFY";
inline constexpr std::string_view kParamSetUID = ";SETUID";
inline constexpr std::string_view kParamMatchUID = ";MATCHUID";
inline constexpr std::string_view kParamParams = ";PARAMS=";
inline constexpr std::string_view kParamRcrID = ";RCRID=";
inline constexpr std::string_view kParamNotif = ";NOTIF=";
inline constexpr std::string_view kParamExpand = ";EXPAND";

// The text dispatcher under the name the item conversions use.
inline std::string ConvertVersit(std::string_view text, std::string_view format) {
    return ConvertVersitText(text, format);
}

// The target format of a parameter string. Version := 0, then the whole
// number after "=" in the first field (0 when it is none: "eas=12.1").
// The first field, lower-cased, is tried in this order: "eas", "xml",
// "ldif", "text/plain", "sif", any name holding "s4j",
// "application/vnd.omads-file+xml", "application/*"; anything else is
// vctVersit. Only an empty parameter string with Data given lets the data
// decide: a root element ApplicationData is vctEAS, another root vctSIF,
// no XML vctVersit (a "<![CDATA[" opener is removed from Data).
VersitConvertType GetConvertFormat(std::string_view params, int32_t& version,
                                   std::string* data = nullptr);

// The 1-based position of Token (with its ';') in the upper-cased first
// kMaxConvertParams characters of Params; 0 when absent.
int32_t FindConvertParam(std::string_view params, std::string_view token);
bool HasConvertParam(std::string_view params, std::string_view token);
// The value of the token Name (";FILTER="): from after its '=' to the next
// ';' or the end; '' when absent.
std::string GetConvertParam(std::string_view params, std::string_view name);
bool HasVerifyParam(std::string_view params);

// The version selection of an export: a ";VERSION=" value becomes the
// object's Version, and a version below the object's current (8-bit) one
// switches it to the 7-bit form. ";FILTER=" becomes its property filter.
void ApplyExportParams(std::string_view params, TXVersitParser& object);

// The six X- properties that travel as columns: X-SERVER-UID,
// X-OUTLOOK-TYPE, X-OUTLOOK-COMPANIES, X-OUTLOOK-BUSY-STATUS,
// X-OUTLOOK-APPOINTMENT-COLOR, X-WAB-GENDER (exact case).
inline constexpr std::string_view kXServerUID = "X-SERVER-UID";
bool IsMappedXProperty(std::string_view name);

// X-SERVER-UID := the object's current UID (appended to XProperties, or
// replacing an entry of that name), then ObjectUID := StoredUID.
void SetServerUID(std::string& objectUID, std::string_view storedUID,
                  TVersitAttributeList& xProperties);
// The identity of an exported row: UID := RowID; with a stored UID that
// one is the UID and the row id goes to X-SERVER-UID.
void SetExportIdentity(std::string& objectUID, std::string_view rowID, std::string_view storedUID,
                       TVersitAttributeList& xProperties);

// The identity rules of a save that builds a new column list (Query, a
// field list "name=value&..."). ";SETUID" appends ColumnPrefix + "UID" =
// UID. ";MATCHUID" with an empty ItemID looks for an item of entry
// SessionID whose UID column is UID (GETUIDITEM with TablePrefix,
// ColumnPrefix and the escaped UID, as the condition of the event or
// contact listing under the session's rights) and sets ItemID to the
// first one's TablePrefix + "_ID". TablePrefix/ColumnPrefix: "EVN"/"Evn"
// for events, notes and files, "ITM"/"Itm" for contacts.
void ApplyItemIdentity(bool isEvent, std::string_view tablePrefix, std::string_view columnPrefix,
                       std::string_view sessionID, std::string_view uid, std::string_view params,
                       std::string& itemID, std::string& query);

// One test of the duplicate lookup (";VERIFY"): Column "=" Value as a
// literal of the column's kind in the store's dialect (escaped, never
// pasted); "1=0" for a name that is not a column of the store.
std::string VerifyColumnTest(std::string_view column, std::string_view value);

// Share type letter and class: EVENTPUBLIC, EVENTPRIVATE,
// EVENTCONFIDENTIAL; any other letter is public.
TVersitClass ShareTypeToClass(std::string_view letter);
std::string ClassToShareType(TVersitClass classification);
// Status letter and TVersitStatus; an unknown letter is vsNone, and vsNone
// writes EVENTSTATUSNONE. An out-of-range value writes ''.
TVersitStatus StatusFromCode(std::string_view letter);
std::string StatusToCode(TVersitStatus status);
// Time-format letter: EVENTTIMEFORMATFLOATING tfFloating,
// EVENTTIMEFORMATTZ tfTZ, anything else tfUTC (and back: tfUTC writes
// EVENTTIMEFORMATLOCAL).
TvTimeFormat TimeFormatFromCode(std::string_view letter);
std::string TimeFormatToCode(TvTimeFormat format);

// A date column (Julian day) and a time column (minutes after midnight,
// -1 for none) as one versit date-time: the date plus Minutes/1440, or the
// negated date (an all-day value) for negative minutes; 0 for day 0.
TDateTime JulianToDateTime(int32_t julianDay, int32_t minutes);
// The inverse: the Julian day of |Value| and the minutes of its time of
// day (seconds dropped), -1 for a negative (all-day) value; 0 and 0 for 0.
void DateTimeToJulian(TDateTime value, int32_t& julianDay, int32_t& minutes);
// Creation, change and reminder stamps: Unix seconds without zone shift;
// 0 is unset both ways.
TDateTime StoredTimeToDateTime(int64_t seconds);
int64_t DateTimeToStoredTime(TDateTime value);

// The stored-item text an ActiveSync completion compares with: the stored
// item converted with Params as ActiveSync XML; '' until the item
// conversions can give it, which leaves the incoming item as it came.
std::string ExportStoredSyncItem(std::string_view sessionID, std::string_view itemID,
                                 std::string_view params, bool isEvent);
// Completes an incoming ActiveSync update: when ItemID (cut at its first
// ';') is not empty, Data holds an ApplicationData element and that lacks
// its Body (an event) or its Body or Picture (a contact), the stored
// item's values are added (MergeStoredSyncItem).
void CompleteSyncItem(std::string_view sessionID, std::string_view itemID, std::string_view params,
                      bool isEvent, std::string& data);
// The merge of CompleteSyncItem: Stored is the stored item's ActiveSync
// XML. A missing Body (CompressedRTF counts as a body) is taken from the
// stored item's Body, a contact's missing Picture from its Picture. Data
// is re-serialised only when something was added; false otherwise.
bool MergeStoredSyncItem(std::string& data, std::string_view stored, bool isEvent);

}  // namespace corvane
