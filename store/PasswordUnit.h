// Account passwords: how they are coded in storage, how the administration
// interface shows them, the policy new passwords must meet and the
// generator of passwords for new accounts.
//
// users.cfg (and the SQL user table) hold a user's password either plain or
// coded: "~#1" followed by the Base64 text of the password enciphered with
// Blowfish (mode cmCTS, keyed through TCipher::InitKey from the password
// cipher key, no initial vector). Memory always holds the plain form. The
// coding is reversible because challenge-response log-ins need the plain
// password.
//
// The password cipher key is a setting of the installation: the first line
// of config/passwordkey.dat, or the built-in default when that file is
// missing or its first line is empty. Every process that reads the same
// account files must use the same key; a changed key makes every coded
// password unreadable, so it is set before the first account is created.
// The key is read on first use and again whenever the configuration folder
// changes (or ReloadPasswordCipherKey is called).
//
// All coding runs under the global lock tlStandard around the one shared
// cipher object.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/DataModel.h"

namespace corvane {

struct TUserSetting;

// The key in force when config/passwordkey.dat does not set one.
inline constexpr std::string_view kDefaultPasswordCipherKey =
    "qpw&*~!+=zmxnbvcqe81907563108ne=+RTYUOPWEZXR+~)6120-{!N>''Q";
static_assert(kDefaultPasswordCipherKey.size() == 59);

// The file that sets the key: configuration folder + "passwordkey.dat".
std::string PasswordCipherKeyFileName();
// The key in force for the current configuration folder.
std::string PasswordCipherKey();
// Reads the key file again and re-keys the cipher at its next use.
void ReloadPasswordCipherKey();

// The longest password whose coded form fits the record's 127 characters
// (3 + 4 x ceil(n / 3) <= 127). Longer passwords are refused when they are
// set, since a cut coded text no longer decodes to the password.
constexpr std::size_t kMaxAccountPasswordLength = 93;
// Whether Password is short enough to be stored.
bool IsPasswordLengthAllowed(std::string_view password) noexcept;

// Whether a stored text has the coded form: more than 2 characters, the
// first two "~#".
bool IsCodedPassword(std::string_view stored) noexcept;

// Encode: with C_Accounts_Policies_Pass_Encrypt on, Password becomes its
// coded form; off, it stays plain. A password longer than
// kMaxAccountPasswordLength is left as it is and the result is false.
// Decode: a coded text becomes the plain password (Base64 read from its 4th
// character, characters outside the alphabet skipped, cut to 127
// characters); any other text stays as it is. False only for a refused
// encode; an error inside the cipher leaves Password as it was.
bool CryptAccountPassword(std::string& password, bool encode);
bool CryptAccountPassword(VeryShortString& password, bool encode);

// The coded form of Password under Key, whatever the coding switch says
// (no length check): "~#1" + Base64 of the enciphered bytes, cut to 127
// characters. For storage conversion and tests.
std::string EncodePasswordWithKey(std::string_view password, std::string_view key);
// The plain password of a coded text under Key; a text that is not coded
// comes back unchanged.
std::string DecodePasswordWithKey(std::string_view stored, std::string_view key);

// The value of the administration variable U_Password: empty for an
// account that is not a user; "*" when C_Accounts_Policies_Pass_DenyExport
// is on, or for a server or domain administrator unless
// C_Accounts_Policies_Pass_AllowAdminPass is on; the password otherwise.
void GetDisplayPassword(const TUserSetting& setting, std::string& password);

// The password policy (callers apply it while C_Accounts_Policies_Pass_Enable
// is on): with C_Accounts_Policies_Pass_UserAlias on, a password equal to
// the mailbox name (cut at '@') or to an alias, ignoring case, fails; with
// a minimum length L above 0 the password needs L characters and at least
// the configured numbers of digits, other characters and letters.
bool CheckPasswordPolicy(std::string_view password, std::string_view mailbox,
                         std::string_view alias);

// A new password drawn from the secure random source that follows the
// length and character-class settings: MinLength letters (0 means 8, at
// most 63) with the configured numbers of digits and of the characters
// ~!@#$%&*-_:?. placed at random positions, all lower case.
void GeneratePassword(std::string& password);

}  // namespace corvane
