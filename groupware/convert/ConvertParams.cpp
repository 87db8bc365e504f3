/*
 * Reads parameter strings and translates stored codes, dates and identities to and from the values
 * that item conversions use. Token lookups rest on FindConvertParam, whose 0 means absent, and
 * both it and the format choice see the string only through Window. The code translations ask
 * GWConstant on each call and keep nothing, so a change of letters takes effect at once. For
 * ActiveSync updates, CompleteSyncItem decides whether the stored item is needed,
 * ExportStoredSyncItem gets its text, and MergeStoredSyncItem checks each element again before it
 * rewrites the incoming text.
 */
#include "groupware/convert/ConvertParams.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "groupware/convert/ContactVersit.h"
#include "groupware/convert/EventVersit.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWStoreLookups.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

// The result is a view into the caller's characters, not a copy, so it is valid only as long as
// they are.
std::string_view Window(std::string_view params) {
    return params.substr(0, std::min(params.size(), kMaxConvertParams));
}

// The code names of TVersitStatus, at its ordinals.
constexpr std::array<std::string_view, 12> kStatusCodes = {
    "EVENTSTATUSNONE",      "EVENTSTATUSTENTATIVE",   "EVENTSTATUSCONFIRMED",
    "EVENTSTATUSCANCELLED", "EVENTSTATUSNEEDSACTION", "EVENTSTATUSCOMPLETED",
    "EVENTSTATUSINPROCESS", "EVENTSTATUSDRAFT",       "EVENTSTATUSFINAL",
    "EVENTSTATUSCCEPTED",   "EVENTSTATUSDECLINED",    "EVENTSTATUSDELEGATED",
};
// Indexed by TVersitClass, so the order must follow that enum's ordinals. ClassToShareType also
// takes its range check from the size.
constexpr std::array<std::string_view, 3> kClassCodes = {"EVENTPUBLIC", "EVENTPRIVATE",
                                                         "EVENTCONFIDENTIAL"};

constexpr std::array<std::string_view, 6> kMappedXProperties = {
    "X-SERVER-UID",
    "X-OUTLOOK-TYPE",
    "X-OUTLOOK-COMPANIES",
    "X-OUTLOOK-BUSY-STATUS",
    "X-OUTLOOK-APPOINTMENT-COLOR",
    "X-WAB-GENDER",
};

// Whether Letter is the current letter of the code Name (an unset code
// matches nothing).
bool IsCode(std::string_view letter, std::string_view name) {
    // Without this an empty letter would equal a code that is unset, and a blank column would read
    // as that code's value.
    if (letter.empty()) return false;
    const std::string code = GWConstant(name);
    return !code.empty() && code == letter;
}

// Cuts at the last colon: "AirSync:ApplicationData" gives "ApplicationData", and a name without a
// colon comes back whole.
std::string_view LocalName(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first element named Name (with or without prefix) of Node's subtree,
// Node itself first.
TXMLObject* FindElement(TXMLObject& node, std::string_view name) {
    if (LocalName(node.Name) == name) return &node;
    // Depth first: a match deep inside an early child wins over a shallower one in a later
    // sibling. The pointer returned belongs to the tree and dies with it.
    for (const auto& child : node.Children)
        if (TXMLObject* found = FindElement(*child, name)) return found;
    return nullptr;
}

}  // namespace

VersitConvertType GetConvertFormat(std::string_view params, int32_t& version, std::string* data) {
    version = 0;
    const std::string_view window = Window(params);
    // Without a ';' find gives npos and substr takes the whole window. For " Eas = 4 ;FILTER=X"
    // the word is "eas = 4", which the next step splits into "eas" and 4.
    std::string word = LowerCase(Trim(window.substr(0, window.find(';'))));
    if (const size_t eq = word.find('='); eq != std::string::npos) {
        int32_t number = 0;
        // A failed parse leaves the 0 set above, so "12.1" yields 0 and not 12.
        if (TryStrToNum(Trim(std::string_view(word).substr(eq + 1)), number)) version = number;
        word = Trim(std::string_view(word).substr(0, eq));
    }
    if (word == "eas") return vctEAS;
    if (word == "xml") return vctXML;
    if (word == "ldif") return vctLDIF;
    if (word == "text/plain") return vctTextPlain;
    if (word == "sif" || word.find("s4j") != std::string::npos ||
        word == "application/vnd.omads-file+xml" || word == "application/*")
        return vctSIF;
    // Tests the whole string and not the word: ";SETUID" has an empty first field as well, but
    // must not let the data decide.
    if (params.empty() && data) {
        std::string root;
        GetXMLRootName(*data, root);
        if (root.empty()) return vctVersit;
        return LocalName(root) == "ApplicationData" ? vctEAS : vctSIF;
    }
    return vctVersit;
}

int32_t FindConvertParam(std::string_view params, std::string_view token) {
    if (params.empty() || token.empty()) return 0;
    // Both sides are upper-cased, so "a;verify" finds ";VERIFY" at index 1 and returns 2.
    // GetConvertParam applies the position to the original text, which relies on upper-casing
    // keeping each character's place.
    const size_t at = UpperCase(Window(params)).find(UpperCase(token));
    return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

bool HasConvertParam(std::string_view params, std::string_view token) {
    return FindConvertParam(params, token) > 0;
}

std::string GetConvertParam(std::string_view params, std::string_view name) {
    const int32_t at = FindConvertParam(params, name);
    if (at == 0) return {};
    const std::string_view window = Window(params);
    // For "vcard;filter=abc" the position is 6, so the value starts at 5 + 8 = 13. The whole token
    // was found inside the window, so this start never lies beyond its end.
    const std::string_view rest = window.substr(at - 1 + name.size());
    return std::string(rest.substr(0, rest.find(';')));
}

bool HasVerifyParam(std::string_view params) {
    return HasConvertParam(params, kParamVerify);
}

void ApplyExportParams(std::string_view params, TXVersitParser& object) {
    object.PropertyFilter = GetConvertParam(params, kParamFilter);
    const std::string version = Trim(GetConvertParam(params, kParamVersion));
    // Without a version the object keeps its Version and Format; the filter above is set in either
    // case, to '' when absent.
    if (version.empty()) return;
    object.Version = version;
    // CompareVersions is false when the requested version is the lower one: 2.1 against a current
    // 3.0 selects the 7-bit form, 3.0 itself does not. An object without a current version keeps
    // its format.
    if (!object.CurrentVersion().empty() &&
        !CompareVersions(version, object.CurrentVersion(), false))
        object.Format = vf7bit;
}

bool IsMappedXProperty(std::string_view name) {
    for (const std::string_view mapped : kMappedXProperties)
        if (name == mapped) return true;
    return false;
}

void SetServerUID(std::string& objectUID, std::string_view storedUID,
                  TVersitAttributeList& xProperties) {
    // The current UID must go into the list before the last line overwrites it, or the row id
    // would be lost. Only the first entry of that name is replaced.
    bool replaced = false;
    for (TVersitAttribute& entry : xProperties)
        if (entry.Name == kXServerUID) {
            entry.Value = objectUID;
            replaced = true;
            break;
        }
    if (!replaced) AppendAttribute(xProperties, kXServerUID, objectUID, {}, {});
    objectUID = std::string(storedUID);
}

void SetExportIdentity(std::string& objectUID, std::string_view rowID, std::string_view storedUID,
                       TVersitAttributeList& xProperties) {
    // Written before storedUID is read, so storedUID must not be a view of objectUID. Row "42"
    // with stored "abc" ends as UID "abc" and X-SERVER-UID "42".
    objectUID = std::string(rowID);
    if (!storedUID.empty()) SetServerUID(objectUID, storedUID, xProperties);
}

void ApplyItemIdentity(bool isEvent, std::string_view tablePrefix, std::string_view columnPrefix,
                       std::string_view sessionID, std::string_view uid, std::string_view params,
                       std::string& itemID, std::string& query) {
    // Applies whether or not the item id is known, and even to an empty uid. The value is
    // URL-encoded because a '&' or '=' in it would otherwise break up the field list.
    if (HasConvertParam(params, kParamSetUID)) {
        query += std::string(columnPrefix) + "UID=";
        AppendURLEncoded(query, uid);
        query += "&";
    }
    // An id the caller already has is never replaced by a lookup.
    if (!itemID.empty() || uid.empty() || !HasConvertParam(params, kParamMatchUID)) return;
    const std::string condition =
        FormatGWStatement("GETUIDITEM", {tablePrefix, columnPrefix, EscapeGWText(uid)});
    if (condition.empty()) return;
    std::string rows = QueryFolderItems(sessionID, condition, {},
                                        isEvent ? "EVENTLIST" : "CONTACTITEMS", {}, false, isEvent);
    std::vector<std::string> columns;
    // The header comes first, since its column names are what GetResultField needs to find the id.
    // Each early return here leaves itemID empty, which tells the caller that nothing matched.
    if (!ReadResultHeader(rows, columns)) return;
    const std::vector<std::string> found = SplitResultRows(rows);
    if (found.empty()) return;
    itemID = Trim(GetResultField(found.front(), std::string(tablePrefix) + "_ID", columns));
}

std::string VerifyColumnTest(std::string_view column, std::string_view value) {
    const TDBFieldType kind = GetColumnType(column);
    if (kind == ftUnknown) return "1=0";
    std::string literal = FormatSQLValue(value, kind, GWDBDetails());
    // A value that gives no literal gets a test that is never true, instead of a comparison with
    // nothing after the "=".
    if (literal.empty()) return "1=0";
    return std::string(column) + "=" + literal;
}

TVersitClass ShareTypeToClass(std::string_view letter) {
    if (IsCode(letter, kClassCodes[vcPrivate])) return vcPrivate;
    if (IsCode(letter, kClassCodes[vcConfidential])) return vcConfidential;
    return vcPublic;
}

std::string ClassToShareType(TVersitClass classification) {
    // Guards the array index against a value cast from outside the enum.
    if (classification >= kClassCodes.size()) return {};
    return GWConstant(kClassCodes[classification]);
}

TVersitStatus StatusFromCode(std::string_view letter) {
    // Starts at 1 because ordinal 0 is vsNone, the fallback anyway. If two codes share a letter,
    // the lower ordinal wins.
    for (size_t i = 1; i < kStatusCodes.size(); ++i)
        if (IsCode(letter, kStatusCodes[i])) return static_cast<TVersitStatus>(i);
    return vsNone;
}

std::string StatusToCode(TVersitStatus status) {
    if (status >= kStatusCodes.size()) return {};
    return GWConstant(kStatusCodes[status]);
}

TvTimeFormat TimeFormatFromCode(std::string_view letter) {
    if (IsCode(letter, "EVENTTIMEFORMATFLOATING")) return tfFloating;
    if (IsCode(letter, "EVENTTIMEFORMATTZ")) return tfTZ;
    return tfUTC;
}

std::string TimeFormatToCode(TvTimeFormat format) {
    if (format == tfFloating) return GWConstant("EVENTTIMEFORMATFLOATING");
    if (format == tfTZ) return GWConstant("EVENTTIMEFORMATTZ");
    return GWConstant("EVENTTIMEFORMATLOCAL");
}

TDateTime JulianToDateTime(int32_t julianDay, int32_t minutes) {
    // Any negative count is passed on as -1, then the sign is put on the date: a day of value
    // 40000 becomes -40000, which marks it as all-day.
    if (minutes < 0) return -JulianDayMinutesToDateTime(julianDay, -1);
    return JulianDayMinutesToDateTime(julianDay, minutes);
}

void DateTimeToJulian(TDateTime value, int32_t& julianDay, int32_t& minutes) {
    // The sign only marks an all-day value, so day and time are taken from the magnitude; floor on
    // a negative value with a fraction would give the wrong day.
    const TDateTime magnitude = std::fabs(value);
    const double day = std::floor(magnitude);
    julianDay = DateToJulianDay(day);
    if (value < 0) {
        minutes = -1;
        return;
    }
    // Whole seconds first, so that 10:00 stored as 0.41666... is not read
    // as 09:59.
    const auto seconds = static_cast<int64_t>(std::llround((magnitude - day) * 86400.0));
    // For 10:00 the seconds are 36000 and the result 600. A time within half a second of midnight
    // rounds to 86400, which would be minute 1440, so it is held at 1439, the last minute of the
    // day.
    minutes = static_cast<int32_t>(std::min<int64_t>(seconds / 60, 1439));
}

TDateTime StoredTimeToDateTime(int64_t seconds) {
    return UnixTimeToDateTime(static_cast<int32_t>(seconds));
}

int64_t DateTimeToStoredTime(TDateTime value) {
    return DateTimeToUnixTime(value);
}

std::string ExportStoredSyncItem(std::string_view sessionID, std::string_view itemID,
                                 std::string_view params, bool isEvent) {
    // Params must select ActiveSync XML for the result to be of use: MergeStoredSyncItem turns
    // down a text without an ApplicationData element.
    if (isEvent) return EventToVersit(sessionID, itemID, params);
    return ContactToVersit(sessionID, itemID, params, nullptr);
}

void CompleteSyncItem(std::string_view sessionID, std::string_view itemID, std::string_view params,
                      bool isEvent, std::string& data) {
    // "12;3" asks for item 12; ";12" leaves nothing, and the update stays as it came.
    const std::string id = Trim(itemID.substr(0, itemID.find(';')));
    if (id.empty()) return;
    TXMLObject document;
    if (!ParseItemXML(data, document)) return;
    const TXMLObject* item = FindElement(document, "ApplicationData");
    if (!item) return;
    const bool hasBody = item->FindChild("Body") || item->FindChild("CompressedRTF");
    const bool hasPicture = item->FindChild("Picture") != nullptr;
    // An event is complete with a body, a contact needs the picture too. Leaving here spares the
    // export of the stored item.
    if (hasBody && (isEvent || hasPicture)) return;
    const std::string stored = ExportStoredSyncItem(sessionID, id, params, isEvent);
    if (stored.empty()) return;
    MergeStoredSyncItem(data, stored, isEvent);
}

// Data is assigned only at the very end, so each return of false leaves it exactly as it was
// passed in.
bool MergeStoredSyncItem(std::string& data, std::string_view stored, bool isEvent) {
    TXMLObject document;
    if (!ParseItemXML(data, document)) return false;
    TXMLObject* item = FindElement(document, "ApplicationData");
    if (!item) return false;
    TXMLObject storedDocument;
    if (!ParseItemXML(stored, storedDocument)) return false;
    const TXMLObject* storedItem = FindElement(storedDocument, "ApplicationData");
    if (!storedItem) return false;
    bool changed = false;
    // Adds a copy of the stored element, so the two trees share no node and each can be destroyed
    // on its own.
    const auto take = [&](std::string_view name) {
        const TXMLObject* value = storedItem->FindChild(name);
        if (!value) return;
        item->AddChildObject(TXMLObject::CreateCopy(*value));
        changed = true;
    };
    if (!item->FindChild("Body") && !item->FindChild("CompressedRTF")) take("Body");
    if (!isEvent && !item->FindChild("Picture")) take("Picture");
    if (!changed) return false;
    std::string text;
    // The parsed document is only a holder for the top-level elements, so the text is put together
    // from its children. An item inside an outer element, such as Sync, thus keeps its
    // surroundings.
    for (const auto& child : document.Children) text += child->GetXML(true);
    data = text;
    return true;
}

}  // namespace corvane
