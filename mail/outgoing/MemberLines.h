// Member lines of mailing lists, list servers and groups: "address;rights;
// fields", where rights is a decimal bit set (1 receive, 2 post, 4 digest)
// that falls back to the list's default rights when empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Rights becomes the second ';'-field of Line; Line becomes its first field
// trimmed, reduced to the bare address (no angle brackets) when Bare.
void SplitMemberLine(std::string& line, std::string& rights, bool bare);
// The rights of a member: the number in RightsText (0 when it is no
// number) when RightsText is not empty after trimming; else Default when
// not 0; else 3 (receive and post).
std::int32_t GetMemberRights(std::string_view rightsText, std::int32_t defaultRights);
// Whether GetMemberRights(RightsText, Default) has a bit of Mask.
bool HasMemberRight(std::string_view rightsText, std::int32_t mask, std::int32_t defaultRights);
// The rights as a member line writes them: the decimal number, or '' when
// they equal Default (a Default of 0 counting as 3).
std::string RightsToText(std::int32_t rights, std::int32_t defaultRights);

}  // namespace corvane
