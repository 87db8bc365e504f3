#include "groupware/store/GWEventAccess.h"

#include <vector>

#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/store/GWFolderRights.h"
#include "groupware/store/GWSessionFolders.h"
#include "groupware/store/GWStoreLookups.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

bool IsBlankByte(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Whether Word (lower case) stands at Pos of Text as a word the scan
// refuses.
bool KeywordAt(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos + word.size() >= text.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = text[pos + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    if (!IsBlankByte(text[pos + word.size()])) return false;
    if (pos == 0) return true;
    const char before = text[pos - 1];
    return IsBlankByte(before) || before == '"' || before == '\'' || before == ')' || before == ']';
}

// The event row of Condition (the program's own) as entry Index may read
// it.
bool ReadEventWhere(TGWSessionObject& session, std::int32_t index, const std::string& condition,
                    TGWEventItem& item) {
    if (!IsValidEntryIndex(session, index)) return false;
    const std::int32_t lastError = session.LastError;
    std::string text = QueryFolderItems(session.GroupSessions[index].EntrySessionID, condition,
                                        "EVNRCR_ID", "EVENTLIST", {}, false);
    session.LastError = lastError;
    std::vector<std::string> columns;
    if (!ReadResultHeader(text, columns)) return false;
    const std::vector<std::string> rows = SplitResultRows(text);
    if (rows.empty()) return false;
    item.ID = Trim(GetResultField(rows[0], "evn_id", columns));
    item.OwnerID = Trim(GetResultField(rows[0], "evnown_id", columns));
    item.Folder = GetResultField(rows[0], "evnfolder", columns);
    item.ShareType = Trim(GetResultField(rows[0], "evnsharetype", columns));
    item.RecurrenceID = Trim(GetResultField(rows[0], "evnrcr_id", columns));
    return !item.ID.empty();
}

}  // namespace

bool ScanGWSQLText(std::string_view s) {
    bool inString = false;
    char quote = 0;
    bool doubled = false;
    std::int64_t quotes = 0;
    std::int64_t depth = 0;
    bool bracket = false;
    std::int64_t semicolons = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inString) {
            if (c != quote) continue;
            if (i + 2 < s.size() && s[i + 1] == quote && !doubled) {
                doubled = true;
            } else {
                const bool was = doubled;
                doubled = false;
                if (!was) {
                    inString = false;
                    ++quotes;
                }
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            inString = true;
            quote = c;
            doubled = false;
            ++quotes;
            continue;
        }
        if (!bracket) {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth < 0) return false;
            } else if (c == ';') {
                ++semicolons;
            }
        }
        if (c == '[' && !bracket) {
            bracket = true;
        } else if (c == ']' && bracket) {
            bracket = false;
        } else if ((c == 'u' || c == 'U') && KeywordAt(s, i, "union")) {
            return false;
        } else if ((c == 'i' || c == 'I') && KeywordAt(s, i, "into")) {
            return false;
        }
    }
    return depth == 0 && !bracket && semicolons == 0 && quotes % 2 == 0 && !inString;
}

bool CheckGWSQLCondition(std::string& condition) {
    if (!ScanGWSQLText(condition)) {
        condition.clear();
        return false;
    }
    return CheckGWCallerCondition(condition);
}

bool CheckGWFieldList(std::string& fields) {
    std::string_view list = TrimView(fields);
    if (!list.empty() && list.front() == ',') list.remove_prefix(1);
    if (TrimView(list).empty()) {
        fields.clear();
        return true;
    }
    bool refused = !ScanGWSQLText(list);
    if (!refused) AdaptSelectFields(list, {}, &refused);
    if (refused) {
        fields.clear();
        return false;
    }
    fields = std::string(list);
    return true;
}

bool ReadEntryEvent(TGWSessionObject& session, std::int32_t index, std::string_view itemID,
                    TGWEventItem& item) {
    if (itemID.empty()) return false;
    return ReadEventWhere(session, index, "EVN_ID='" + EscapeGWText(itemID) + "'", item);
}

bool ReadRecurrenceEvent(TGWSessionObject& session, std::int32_t index,
                         std::string_view recurrenceID, TGWEventItem& item) {
    if (recurrenceID.empty()) return false;
    return ReadEventWhere(session, index, "EVNRCR_ID='" + EscapeGWText(recurrenceID) + "'", item);
}

TGroupRights EventFolderRights(const TGWSessionObject& session, std::int32_t index,
                               std::string_view folder) {
    if (!IsValidEntryIndex(session, index)) return TGroupRights{};
    const TGroupSession& entry = session.GroupSessions[index];
    if (entry.Rights.Has(grOwner) || entry.GroupType == gtFolder) return entry.Rights;
    TGroupRights rights;
    if (GetFolderRights(session, index, folder, nullptr, rights)) return rights;
    return entry.Rights;
}

bool MayChangeEvent(const TGWSessionObject& session, std::int32_t index, const TGWEventItem& item) {
    if (!session.OwnerID.empty() && item.OwnerID == session.OwnerID) return true;
    return EventFolderRights(session, index, item.Folder).Has(grModify);
}

std::string EventSessionFolder(const TGWSessionObject& session, std::int32_t index,
                               const TGWEventItem& item) {
    if (!IsValidEntryIndex(session, index)) return item.Folder;
    const TGroupSession& entry = session.GroupSessions[index];
    if (entry.GroupType == gtFolder)
        return GetSessionFolderPath(session, entry.ParentIndex, entry.FolderID);
    return GetSessionFolderPath(session, index, item.Folder);
}

}  // namespace corvane
