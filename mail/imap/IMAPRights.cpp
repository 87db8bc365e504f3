/*
 * Converts access rights between letters, a bit mask and the decimal number of the groupware
 * store. Two constant tables drive it, one pairing letters with bits, the other IMAP bits with
 * groupware bits, and nothing is kept between calls. Towards the groupware, letters are
 * normalised, turned into a mask, mapped and printed; the way back reads the number, maps it,
 * writes letters and normalises those last.
 */
#include "mail/imap/IMAPRights.h"

#include <array>
#include <charconv>
#include <limits>

#include "store/AccountServices.h"

namespace corvane {

namespace {

struct TRightLetter {
    char Letter;
    std::uint32_t Bit;
};

// RightsMaskToLetters walks this table from top to bottom, so moving a row changes the text it
// writes.
constexpr std::array<TRightLetter, 14> kRightLetters{{
    {'l', kRightLookup},
    {'r', kRightRead},
    {'s', kRightKeepSeen},
    {'w', kRightWrite},
    {'i', kRightInsert},
    {'p', kRightPost},
    {'k', kRightCreate},
    {'t', kRightDeleteMessages},
    {'e', kRightExpunge},
    {'x', kRightDeleteMailbox},
    {'a', kRightAdminister},
    {'c', kRightLegacyCreate},
    {'d', kRightLegacyDelete},
    {'9', kRightAutomatic},
}};

// One groupware bit: the IMAP right that sets it, and the IMAP rights it
// gives back.
struct TGroupwareRight {
    std::uint32_t From;
    std::uint32_t Groupware;
    std::uint32_t Back;
};

// The two directions are not exact inverses. The letters lrs set only 0x20 and 0x40 and come back
// as lr, while i alone sets 0x2 and comes back as ip.
constexpr std::array<TGroupwareRight, 8> kGroupwareRights{{
    {kRightInsert, 0x2, kRightInsert | kRightPost},
    {kRightAdminister, 0x4, kRightAdminister},
    {kRightDeleteMessages, 0x8, kRightDeleteMessages | kRightExpunge},
    {kRightWrite, 0x10, kRightWrite | kRightKeepSeen},
    {kRightLookup, 0x20, kRightLookup},
    {kRightRead, 0x40, kRightRead},
    {kRightCreate, 0x80, kRightCreate},
    {kRightDeleteMailbox, 0x100, kRightDeleteMailbox},
}};

// Set in every groupware rights mask (a plain number is a default value).
constexpr std::uint32_t kGroupwareMaskMarker = 0x80000000u;

bool Has(const std::string& s, char c) {
    return s.find(c) != std::string::npos;
}

void KeepLegacyLetter(std::string& s, char legacy, char first, char second) {
    if (!Has(s, legacy) && Has(s, first) && Has(s, second)) s += legacy;
    if (!Has(s, legacy)) return;
    if (!Has(s, first)) s += first;
    if (!Has(s, second)) s += second;
}

// Value as a 32-bit mask, read as a signed or unsigned decimal number.
bool ReadRightsNumber(std::string_view value, std::uint32_t& number) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    std::int64_t n = 0;
    // The number must fill the whole trimmed text: from_chars stops at the first character it
    // cannot use, so "3x" leaves end short and is refused.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return false;
    // Both writings of one mask pass: -2147483552 and 2147483744 become 0x80000060 in the cast
    // below. 4294967296 needs a 33rd bit and is refused.
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::uint32_t>::max())
        return false;
    number = static_cast<std::uint32_t>(n);
    return true;
}

}  // namespace

std::uint32_t RightsLettersToMask(std::string_view letters) {
    if (letters == kNoRightsText) return 0;
    std::uint32_t mask = 0;
    for (const char c : letters)
        for (const TRightLetter& r : kRightLetters)
            if (r.Letter == c) mask |= r.Bit;
    return mask;
}

std::string RightsMaskToLetters(std::uint32_t mask, bool inherited) {
    std::string letters;
    for (const TRightLetter& r : kRightLetters)
        if (mask & r.Bit) letters += r.Letter;
    if (inherited) letters += kInheritedRightsMarker;
    return letters;
}

std::string NormalizeRightsLetters(std::string_view letters) {
    std::string s(letters);
    KeepLegacyLetter(s, 'd', 'e', 't');
    KeepLegacyLetter(s, 'c', 'k', 'x');
    return s;
}

bool AllCharsIn(std::string_view letters, std::string_view s) {
    for (const char c : s)
        if (letters.find(c) == std::string_view::npos) return false;
    return true;
}

std::uint32_t IMAPRightsToGWMask(std::uint32_t mask) {
    // Starting from the marker keeps an empty mask apart from the plain number 0, which
    // ConvertACLRights reads as a default that grants lr.
    std::uint32_t gw = kGroupwareMaskMarker;
    for (const TGroupwareRight& g : kGroupwareRights)
        if (mask & g.From) gw |= g.Groupware;
    return gw;
}

std::uint32_t GWMaskToIMAPRights(std::uint32_t gwMask) {
    std::uint32_t mask = 0;
    for (const TGroupwareRight& g : kGroupwareRights)
        if (gwMask & g.Groupware) mask |= g.Back;
    return mask;
}

std::string ConvertACLRights(std::string_view value, bool fromIMAP, bool inherited) {
    if (fromIMAP) {
        // Only t carries deletion of messages to the groupware, so a lone d would be lost without
        // normalising first; "rd" becomes "rdet" and sets 0x8.
        const std::uint32_t gw =
            IMAPRightsToGWMask(RightsLettersToMask(NormalizeRightsLetters(value)));
        return std::to_string(static_cast<std::int32_t>(gw));
    }
    std::uint32_t number = 0;
    // A reply that is no number (an empty answer of a failed call) must not
    // read as the default rights of the value 0.
    if (!ReadRightsNumber(value, number)) return {};
    const std::uint32_t mask = GWMaskToIMAPRights(FriendRightsToMask(number));
    // The marker is already in the text when legacy letters are appended, so 8 need not come last:
    // value 2, inherited, gives "lrswipktexa8dc".
    return NormalizeRightsLetters(RightsMaskToLetters(mask, inherited));
}

std::string IMAPRightsToGWNumber(std::string_view letters) {
    return ConvertACLRights(letters, true, false);
}

}  // namespace corvane
