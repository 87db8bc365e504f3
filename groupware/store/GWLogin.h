// Who may open a groupware session, and the owner rows behind a login.
//
// Three identities log in: an account of the account store (its password
// or a response to a challenge, checked by AuthenticateAccount with the
// store's failed-login policy), the groupware super user (C_GW_SuperUser
// and C_GW_SuperPass of the settings record; no account, may act for any
// owner), and the anonymous address "anyone" (or an empty address), which
// is let in without a password for a read-only session. While
// C_GW_General_Disable is set nobody logs in.
//
// An account's groupware identity is its owner row (EventOwner, one per
// address in lower case), created at its first login together with its
// first group (EventGroup) and that group's default folders. Owner rows
// are created under the standard lock and the unique index on the address,
// so simultaneous first logins of one address make one owner.
#pragma once

#include <string>
#include <string_view>

#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWFolders.h"
#include "store/AccountRecord.h"
#include "store/AuthUnit.h"

namespace corvane {

// The anonymous login address.
inline constexpr std::string_view kGWAnonymous = "anyone";
// The peer address of calls through the local pipe.
inline constexpr std::string_view kGWLocalPeer = "127.0.0.1";

// The owner id of Email (lower-cased for the lookup), trimmed; '' when it
// has none. With FollowAlias and no owner, the account's primary address
// (main alias "@" domain) is tried when it differs.
std::string GetOwnerID(std::string_view email, bool followAlias);

// Makes the owner row of Email (lower-cased) with its first group and the
// group's default folders, the folders through Writer. Under the standard
// lock the address is looked up first, and an owner that exists already
// (made by another thread or process meanwhile) is used instead: OwnerID
// gets it and no row is written. True when OwnerID names the owner (and a
// new owner's group was written).
bool CreateOwner(std::string_view email, const TGWFolderWriter& writer, std::string& ownerID);

// Makes a new group of OwnerID titled Email and its default folders; true
// when the group row was written.
bool CreateOwnerGroup(const TGWFolderWriter& writer, std::string_view ownerID,
                      std::string_view email);

// Whether Response proves the super-user password (C_GW_SuperPass) under
// Method: the password itself, the MD5 or SHA-1 of Challenge and the
// password, or the HMAC-MD5 of Challenge under the password; digests in
// lower-case hex, compared exactly. Every other method, and an empty
// password, is refused.
bool CheckGWSuperUserResponse(TAuthenticationType method, std::string_view response,
                              std::string_view challenge);

// The identity of an accepted login.
struct TGWLoginIdentity {
    std::string Email;     // the session's address ('' never: "anyone" at least)
    std::string OwnerID;   // '' for the super user and "anyone"
    TUserSetting Account;  // the account (the super user: all zero but U_Admin)
    bool GroupwareAccess = false;
    bool Anonymous = false;
    bool SuperUser = false;
};

// The checks of a login, in order: the groupware switch; "anyone" (and
// '') let in; the super user (name compared exactly) by its password; an
// account by AuthenticateAccount (PeerAddress as the client's address),
// the access check of the groupware and its owner row (created at the
// first login). A remote login (IsRemote) of an account without groupware
// access is refused; a local one records the flag. True with Identity
// filled when the login is accepted; nothing is logged for a refusal.
bool CheckGroupwareLogin(std::string_view email, std::string_view password,
                         TAuthenticationType method, std::string_view challenge, bool isRemote,
                         std::string_view peerAddress, const TGWFolderWriter& writer,
                         TGWLoginIdentity& identity);

// The address a login through Connection comes from: its name, or
// kGWLocalPeer for a local call.
std::string GWLoginPeerAddress(const TCalendarConnection* connection);
// Whether a password may not travel over Connection: a remote connection
// without TLS from another host than this one.
bool IsPlainRemoteConnection(const TCalendarConnection* connection);

// The method and challenge of a login call's argument "method|challenge":
// loginuser trims both and cuts them to 255 characters, an empty method
// being PASS; authenticate splits at the first "|" without trimming
// (without "|" all is the method), an empty method being CRAM-MD5.
void ParseLoginUserMethod(std::string_view text, TAuthenticationType& method,
                          std::string& challenge);
void ParseAuthenticateMethod(std::string_view text, TAuthenticationType& method,
                             std::string& challenge);

}  // namespace corvane
