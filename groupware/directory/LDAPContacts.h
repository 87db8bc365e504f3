// The mirror of the groupware contacts in the configured groupware LDAP
// directory: each contact of a user as one entry below the user's entry.
//
// The user's entry (the owner entry) is "cn=<owner>," + CalendarLDAPBase,
// an inetOrgPerson with cn and sn the owner's name; each contact is the
// inetOrgPerson "cn=<FN>[+mail=<first address>],<owner entry>" with its
// item id as uid and the attributes of its vCard as LDIF gives them. Every
// value placed in a DN is escaped as RFC 4514 asks and the item id in the
// search filter as RFC 4515 asks. A change is written as a delete of the
// item's entry (found by uid) and an add of the whole entry; the first
// change for a user whose entry is missing creates it and exports all of
// the user's contacts.
//
// Each call opens its own connection (the OpenLDAP client library is
// loaded at run time; without it every call fails softly), binds, works and
// unbinds. The bind password never travels in the clear unless the
// administrator asks for it: an "ldaps://" host is TLS from the start; any
// other host is asked for StartTLS first, and when the directory does not
// offer it the simple bind runs without TLS only for a host written with an
// explicit "ldap://" scheme (with a warning in the log); otherwise the call
// fails with a line in the log. The password is never logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class TGWSessionObject;

// The kind of change of a mirrored item.
enum TLDAPSyncType : std::uint8_t { lstAdd = 0, lstModify = 1, lstDelete = 2 };

// Writes the change of one contact item to the directory: Session's entry
// at EntryIndex (its owner names the owner entry, its entry id asks the
// store for the contacts), the item's id (at most 255 characters) and the
// kind of change (TLDAPSyncType; lstModify is handled as lstAdd). True when
// the directory work succeeded; false when mirroring is off
// (CalendarLDAPActive), the kind is none of the three, the library, the
// server, the bind or a directory operation failed, or the item has no
// vCard or no formatted name.
bool SyncContactsToLDAP(TGWSessionObject* session, std::int32_t entryIndex, std::string_view itemID,
                        std::uint8_t flag);

// Where CalendarLDAPHost points: a host, host:port, [IPv6]:port or an IPv4
// address, optionally after "ldap://" or "ldaps://" and before a path.
struct TLDAPContactServer {
    std::string Host;  // an IPv6 address in brackets
    std::uint16_t Port = 389;
    bool UseSSL = false;           // ldaps:// (port 636 by default)
    bool PlainConfigured = false;  // an explicit ldap:// scheme
};
TLDAPContactServer ParseLDAPContactServer(std::string_view setting);

// "cn=" + the escaped owner name of Session's entry at EntryIndex + "," +
// Base (without the comma for an empty Base); '' when there is no such
// entry. The owner name is the entry's group title, else its group id.
std::string BuildOwnerDN(const TGWSessionObject& session, std::int32_t entryIndex,
                         std::string_view base);

}  // namespace corvane
