#include "mail/outgoing/MemberLines.h"

#include "platform/mime/Addresses.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

void SplitMemberLine(std::string& line, std::string& rights, bool bare) {
    rights = GetField(line, 1, ';');
    std::string address = Trim(GetField(line, 0, ';'));
    if (bare) address = ExtractAddress(address, true);
    line = address;
}

std::int32_t GetMemberRights(std::string_view rightsText, std::int32_t defaultRights) {
    const std::string text = Trim(rightsText);
    if (!text.empty()) return StrToNum(text);
    return defaultRights != 0 ? defaultRights : 3;
}

bool HasMemberRight(std::string_view rightsText, std::int32_t mask, std::int32_t defaultRights) {
    return (GetMemberRights(rightsText, defaultRights) & mask) != 0;
}

std::string RightsToText(std::int32_t rights, std::int32_t defaultRights) {
    const std::int32_t effective = defaultRights == 0 ? 3 : defaultRights;
    return rights == effective ? std::string() : std::to_string(rights);
}

}  // namespace corvane
