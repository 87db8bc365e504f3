#include "groupware/store/GWFolderRights.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "groupware/store/GWConstants.h"
#include "groupware/store/GWFolders.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HtmlText.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The effective right of one folder while a list is filtered.
struct TRightObject {
    std::uint32_t Rights = 0x80000000u;
    bool Emitted = false;
    std::size_t RowIndex = 0;
    std::int32_t Level = 0;
};

bool IsBracketedName(std::string_view text) {
    return text.size() > 2 && text.front() == '[' && text.back() == ']';
}

}  // namespace

std::int32_t GranteeMatchLevel(std::string_view grantee, std::string_view login) {
    if (grantee.empty()) return 0;
    if (IsBracketedName(grantee)) return IsGroupMember(login, grantee, true) ? 2 : 0;
    if (SameText(grantee, login)) return 3;
    if (grantee == "anyone") return 1;
    return 0;
}

void FilterFolderRowsByRights(const TGWSessionObject& session, std::int32_t index,
                              std::string_view virtualFolderID, std::string& rows) {
    if (index < 0 || static_cast<std::size_t>(index) >= session.GroupSessions.size()) {
        rows.clear();
        return;
    }
    const TGroupSession& entry = session.GroupSessions[index];
    std::string text = rows;
    std::vector<std::string> columns;
    const std::size_t lf = text.find('\n');
    const std::string header = lf == std::string::npos ? text + "\r\n" : text.substr(0, lf + 1);
    if (!ReadResultHeader(text, columns)) {
        rows.clear();
        return;
    }
    const std::vector<std::string> data = SplitResultRows(text);

    std::string out = header;
    for (const std::string& column : columns) {
        if (column == "fdr_id")
            out += URLEncode(virtualFolderID);
        else if (column == "fdrgrp_id")
            out += URLEncode(entry.GroupID);
        else if (column == "fdrtype")
            out += URLEncode(
                GWConstant(entry.PublicGroup ? "PUBLICFOLDERCLASS" : "SHAREDFOLDERCLASS"));
        out += '&';
    }
    out += "\r\n";

    std::unordered_map<std::string, TRightObject> objects;
    objects[std::string()].Rights = entry.Rights.Mask;
    const std::string prefix = URLEncode(std::string(virtualFolderID) + "\\");
    const auto emit = [&](TRightObject& object, std::size_t row) {
        if (object.Emitted || (FriendRightsToMask(object.Rights) & 0x20u) == 0) return;
        out += prefix;
        out += data[row];
        out += "\r\n";
        object.Emitted = true;
    };

    std::string previous;
    bool havePrevious = false;
    for (std::size_t i = 0; i <= data.size(); ++i) {
        const std::string current =
            i < data.size() ? GetResultField(data[i], "fdr_id", columns) : std::string();
        if (havePrevious && (i == data.size() || current != previous))
            emit(objects[previous], objects[previous].RowIndex);
        if (i == data.size()) break;
        auto found = objects.find(current);
        if (found == objects.end()) {
            TRightObject object;
            object.RowIndex = i;
            const auto parent = objects.find(GetParentFolderID(current));
            if (parent != objects.end()) object.Rights = parent->second.Rights;
            found = objects.emplace(current, object).first;
        }
        previous = current;
        havePrevious = true;
        TRightObject& object = found->second;
        if (object.Emitted) continue;
        const std::string grantee =
            ExtractAddress(Trim(GetResultField(data[i], "frtemail", columns)), true);
        if (grantee.empty()) {
            emit(object, i);
            continue;
        }
        const std::int32_t level = GranteeMatchLevel(grantee, session.Email);
        if (level <= object.Level) continue;
        object.Rights = static_cast<std::uint32_t>(
            StrToNum64(Trim(GetResultField(data[i], "frtright", columns))));
        object.RowIndex = i;
        object.Level = level;
        if (level == 3) emit(object, i);
    }
    rows = std::move(out);
}

}  // namespace corvane
