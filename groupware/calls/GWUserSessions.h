// Opening, changing and closing the groupware session of a login: the
// session object made for an accepted login (GWLogin.h decides who is
// accepted), the switch of a super-user session to an account, and the
// calls "loginuser", "authenticate", "authenticatechallenge",
// "userloggedon", "substituteuser", "logoutuser", "createuser", "lock" and
// "unlock" (their routines are declared in GWCallRoutines.h).
#pragma once

#include <string>
#include <string_view>

#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "store/AccountRecord.h"
#include "store/AuthUnit.h"

namespace corvane {

// The login core: checks the login (CheckGroupwareLogin, with the peer
// address of Connection and IsRemote when there is one) and adds a new
// session for it to the session table; its session id, or '' when the
// login was refused or no session could be added. ClientText is kept as
// the session's client information (255 characters).
std::string OpenGroupwareSession(std::string_view email, std::string_view password,
                                 std::string_view clientText, TAuthenticationType method,
                                 std::string_view challenge, const TCalendarConnection* connection);

// Makes Session the session of OwnerID and Email with Account: the
// administrator flag from the account (never for a read-only session), no
// open entries and no holiday selections, last error 0.
void InitSessionOwner(TGWSessionObject& session, std::string_view ownerID, std::string_view email,
                      const TUserSetting& account);

}  // namespace corvane
