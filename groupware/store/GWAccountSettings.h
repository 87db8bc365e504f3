// The mail settings of an account as groupware clients show and change
// them: forwarding, the autoresponder and its message, the account's rule
// file, the password and the personal white and black lists, as one small
// XML document ("settings").
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Save false: Document becomes the settings of Address's account (an empty
// Address gives the empty "settings" element). Save true: the elements of
// Document that are present are applied to the account. A new password
// needs the current one beside it ("oldpassword") and the password policy;
// rule lines may not write outside the account or set header directives.
// A refused document changes nothing. False for an address without
// account, a refused or unreadable document, or a failed save.
bool LoadSaveAccountSettings(std::string_view address, std::string& document, bool save);

}  // namespace corvane
