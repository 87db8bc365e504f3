// The log-in check of the server. Every service (SMTP, POP3, IMAP, instant
// messaging, SIP, groupware, the web client) and the API's user-hash check
// call AuthenticateAccount with a log-in name, a response (a password or a
// digest) and the method. It finds the candidate accounts (the account
// cache first, then the domains' users.cfg or the SQL tables), checks the
// response with the method's computation, applies the failed-log-in policy
// (LoginPolicy.h) and records activity. What the account may do afterwards
// is asked through AccountAccess.h.
//
// Digests and passwords are compared in constant time, and no password or
// response is ever logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"
#include "store/AccountRecord.h"

namespace corvane {

// The log-in method (one byte).
enum TAuthenticationType : std::uint8_t {
    gmPASS,
    gmMD5,
    gmCRAMMD5,
    gmNTLM,
    gmDIGESTMD5,
    gmSHA1,
    gmOTP,
    gmSYNCMLMD5,
    gmSCRAMSHA1,
    gmSCRAMSHA256
};

// "PLAIN", "MD5", "CRAM-MD5", "DIGEST-MD5", "SHA1", "SYNCML-MD5",
// "SCRAM-SHA-1" and "SCRAM-SHA-256" in any letter case; any other name
// (such as "LOGIN") is gmPASS.
TAuthenticationType StrToAuthenticationType(std::string_view name);

// Whether Response answers Challenge for the method, given the account's
// plain Password. SyncMLUser is the user name of the SyncML credential
// (mailbox@cluster master domain). PLAIN compares the texts; MD5 (APOP)
// and SHA1 the lower-case hex digest of Challenge + Password; CRAM-MD5 the
// hex HMAC-MD5 of Challenge under Password; NTLM, DIGEST-MD5 and OTP use
// their exchange checks (OTP's Challenge: the seed, a blank and the
// sequence number; SCRAM's the client's and the server's first messages as
// ScramChallenge joins them, Response the client's final message). Every comparison takes constant
// time.
bool CheckLoginResponse(TAuthenticationType method, std::string_view response,
                        std::string_view challenge, std::string_view password,
                        std::string_view syncMLUser);

// The log-in check. Login is the log-in name ('|' first: a super-user
// log-in, when enabled); Response and Challenge as for CheckLoginResponse.
// On success Setting receives the account (password decoded, DomainIndex
// set) and Domain its domain. LocalAddress is the server address the
// client reached ('' when unknown); ClientAddress the client's, for the
// maintenance log. NoDelay suppresses the 3-second wait after a failed
// top-level log-in; RequireAddress makes the log-in need a full address;
// TopLevel is true for outside callers. LockedOut, when given, becomes true
// when this failure brought the account to its failed-log-in limit.
// False on any failure; never raises.
bool AuthenticateAccount(TAuthenticationType method, std::string_view login,
                         std::string_view response, std::string_view challenge,
                         TUserSetting& setting, std::string& domain, std::string_view localAddress,
                         bool noDelay, bool requireAddress, bool topLevel,
                         bool* lockedOut = nullptr, std::string_view clientAddress = {});

// The check of an amNT or amAD account's plain password: each '|'-item of
// AuthModeValue is tried in order. amNT asks the operating system, which
// on this platform always answers no. amAD binds to the directory (item:
// server;bind name; defaults localhost:389 and main alias@Domain). An
// empty password fails.
bool AuthenticateExternal(const TUserSetting& setting, std::string_view domain,
                          std::string_view password);

// The directory server of an amAD item's first field: a scheme prefix is
// removed ("ldaps://" selects TLS and port 636), then a host with an
// optional port (an IPv6 address in square brackets) is read over the
// defaults Host, Port and UseTLS.
void ParseDirectoryServer(std::string_view server, std::string& host, std::uint16_t& port,
                          bool& useTLS);

// Whether Host names this machine's loopback interface ("localhost",
// 127.0.0.0/8, ::1).
bool IsLoopbackHost(std::string_view host);

// The directory bind of amAD: a simple bind of BindName with Password on
// Host:Port, over TLS from the start when UseTLS, else with StartTLS
// unless the host is the loopback interface; true when the bind
// succeeded. While unset: the OpenLDAP client library (false when it
// cannot be loaded). Tests install their own.
using TDirectoryBindHook = THook<bool(std::string_view host, std::uint16_t port, bool useTLS,
                                      std::string_view bindName, std::string_view password)>;
TDirectoryBindHook& DirectoryBindHook();

// The SQL routines of the log-in search, installed by the database routine
// table and called inside the database-access gate. While FindLoginAccount
// is unset SQL storage finds no account.
struct TLoginDatabase {
    // The candidate rows of Login (a query handle), nullptr when none.
    THook<void*(std::string_view login, bool anyDomain)> FindLoginAccount;
    // The next row's log-in columns into Setting, its domain and U_ID;
    // false at the end.
    THook<bool(void* set, bool anyDomain, TUserSetting& setting, std::string& domain,
               std::int32_t& rowId)>
        ReadLoginColumns;
    // Loads row RowId entirely into Setting when Success; always releases
    // the set.
    THook<bool(void* set, bool success, std::int32_t rowId, TUserSetting& setting,
               std::string& domain)>
        LoadAccountByID;
};
TLoginDatabase& LoginDatabase();

}  // namespace corvane
