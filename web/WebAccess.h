// The access rules of a site (its ACCESS list) and HTTP Basic
// authentication against the server's accounts.
//
// The rules are tried in order; the first that matches decides: a grant
// rule lets the request pass, a deny rule asks for credentials when a rule
// with credentials was looked at, else forbids it. A request that matches
// no rule while credential rules applied to it is asked for credentials
// too, so that a list of grant rules alone protects what it names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/WebSettings.h"

namespace corvane {

// User and password of an "Authorization: Basic" value: the decoded text
// before its first ':' (trimmed and lower-cased) and after it (trimmed,
// further colons kept). False, with both empty, for another scheme or no
// value.
bool DecodeBasicCredentials(std::string_view authorization, std::string& user,
                            std::string& password);

// The login check of a rule: User and Password against the accounts
// (plain password; LocalAddress the address the client reached). With
// IsGroup the account's address ("main alias@domain") must be a member of
// Group or Group must be that address in brackets. Then, by the rule's
// flags: AUTHUSERS any account, else AUTHDOMAINADMIN a domain
// administrator, else AUTHADMIN an administrator, else (a NAME rule) any.
// False for an empty User.
bool CheckWebLogin(const TWebAccess& rule, std::string_view user, std::string_view password,
                   std::string_view localAddress, bool isGroup, std::string_view group);

// The outcome of CheckWebAccess.
struct TWebAccessResult {
    bool AuthRequired = false;
    bool Forbidden = false;
    bool Matched = false;          // a rule decided
    bool CredentialsUsed = false;  // a rule with credentials was looked at
};

// Evaluates Site's access rules for URI (the request's decoded path) from
// RemoteAddress (reaching LocalAddress) with the request head Header. An
// empty list or an index out of range decides nothing. When no rule
// matched but CredentialsUsed, AuthRequired is set.
TWebAccessResult CheckWebAccess(std::int32_t site, std::string_view header, std::string_view uri,
                                std::string_view remoteAddress, std::string_view localAddress);

}  // namespace corvane
