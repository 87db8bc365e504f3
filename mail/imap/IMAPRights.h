// IMAP access rights: the rights letters with their bit mask, the actions
// a rights check asks about, the session's cache of its rights on one
// mailbox, and the conversions to and from the groupware store's rights.
//
// Letters (the order in which a mask is written as text):
//
//   l 0x1     the folder is listed
//   r 0x2     select, fetch, search, read
//   s 0x4     keep the \Seen flag
//   w 0x8     change flags other than \Seen and \Deleted
//   i 0x10    append and copy into the folder
//   p 0x20    (stored and converted; no action tests it)
//   k 0x40    create folders
//   t 0x80    set \Deleted, expunge
//   e 0x100   (stored; implied by d)
//   x 0x200   delete the folder
//   a 0x400   administer (change the ACL)
//   c 0x800   legacy letter: k and x
//   d 0x1000  legacy letter: e and t
//   9 0x2000  an entry made automatically for a member of a shared account
//
// "8" after the letters marks rights inherited from an ancestor folder; it
// has no bit. The text "''" stands for no rights. Other letters count as
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::uint32_t kRightLookup = 0x1;           // l
inline constexpr std::uint32_t kRightRead = 0x2;             // r
inline constexpr std::uint32_t kRightKeepSeen = 0x4;         // s
inline constexpr std::uint32_t kRightWrite = 0x8;            // w
inline constexpr std::uint32_t kRightInsert = 0x10;          // i
inline constexpr std::uint32_t kRightPost = 0x20;            // p
inline constexpr std::uint32_t kRightCreate = 0x40;          // k
inline constexpr std::uint32_t kRightDeleteMessages = 0x80;  // t
inline constexpr std::uint32_t kRightExpunge = 0x100;        // e
inline constexpr std::uint32_t kRightDeleteMailbox = 0x200;  // x
inline constexpr std::uint32_t kRightAdminister = 0x400;     // a
inline constexpr std::uint32_t kRightLegacyCreate = 0x800;   // c
inline constexpr std::uint32_t kRightLegacyDelete = 0x1000;  // d
inline constexpr std::uint32_t kRightAutomatic = 0x2000;     // 9

// The letter that marks inherited rights, and the text of no rights.
inline constexpr char kInheritedRightsMarker = '8';
inline constexpr std::string_view kNoRightsText = "''";

// What the owner of a mailbox holds on its folders, on its spam folder, and
// what everybody holds on the mail archive.
inline constexpr std::string_view kOwnerRights = "lrswipkcdexta";
inline constexpr std::string_view kSpamFolderOwnerRights = "lrswipkdeta";
inline constexpr std::string_view kArchiveRights = "lr";

// The action that a rights check asks about.
enum TRightAction : std::uint8_t {
    raNone,
    raCreate,
    raAppend,
    raSearch,
    raStore,
    raFetch,
    raExpunge,
    raCopy,
    raList,
    raRead,
    raAdminister,
    raACLStore,
    raDeleteMailbox,
};

// A session's rights on the mailbox they were computed for: the letters
// (at most 63) and one flag per letter l, r, s, w, i, p, k, t, x, a.
struct TACL {
    std::string Rights;
    bool Lookup = false;          // l
    bool Read = false;            // r
    bool KeepSeen = false;        // s
    bool Write = false;           // w
    bool Insert = false;          // i
    bool Post = false;            // p
    bool Create = false;          // k
    bool DeleteMessages = false;  // t
    bool DeleteMailbox = false;   // x
    bool Administer = false;      // a
};

// The mask of the rights letters in Letters (case-sensitive); "''" and
// unknown letters give nothing.
std::uint32_t RightsLettersToMask(std::string_view letters);

// The letters of the bits of Mask in the order above, then "8" when
// Inherited.
std::string RightsMaskToLetters(std::uint32_t mask, bool inherited);

// Letters with the legacy letters kept consistent, first d with e and t,
// then c with k and x: a legacy letter that is missing while both its
// letters are there is appended; a legacy letter that is there (or was
// just appended) appends whichever of its letters is missing. "rd" gives
// "rdet", "rket" gives "rketd" (k without x adds no c), "kx" gives "kxc".
std::string NormalizeRightsLetters(std::string_view letters);

// Whether every character of S occurs in Letters (true for an empty S).
bool AllCharsIn(std::string_view letters, std::string_view s);

// The groupware rights mask of an IMAP rights mask: bit 31 marks a mask;
// i 0x2, a 0x4, t 0x8, w 0x10, l 0x20, r 0x40, k 0x80, x 0x100; the other
// letters are dropped.
std::uint32_t IMAPRightsToGWMask(std::uint32_t mask);

// The IMAP rights mask of a groupware rights mask: 0x2 gives i and p, 0x4
// a, 0x8 t and e, 0x10 w and s, 0x20 l, 0x40 r, 0x80 k, 0x100 x.
std::uint32_t GWMaskToIMAPRights(std::uint32_t gwMask);

// FromIMAP: Value holds rights letters; the result is the groupware rights
// mask they make (after NormalizeRightsLetters), as a signed decimal
// number. Otherwise Value is a groupware rights number (decimal, signed or
// not; a plain value 0 to 4 is one of the default rights, see
// FriendRightsToMask); the result is its letters, with "8" when Inherited,
// normalised. A Value that is no number gives no rights ('').
std::string ConvertACLRights(std::string_view value, bool fromIMAP, bool inherited);

// ConvertACLRights(Letters, true, false): the groupware rights number that
// a groupware call takes.
std::string IMAPRightsToGWNumber(std::string_view letters);

}  // namespace corvane
