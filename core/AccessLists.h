// Address lists: whether a client address is named by an administrator's
// list, may use a service, or may log in to an account.
//
// A list is a ';'-separated text (a settings field) and, optionally, a list
// file of such lists, one per line. Items, tested in the order written
// until one matches (empty items are skipped):
// - an IP address or mask (IsIPAddressOrMask) matches by MatchIPMask:
//   prefixes, wildcards and ranges, IPv4 and IPv6;
// - a group reference "[name]" matches when the address is in that pattern
//   group of groups.dat (through the installed pattern-group matcher);
// - anything else is a host or domain name. With domain IP shielding on
//   (C_Mail_Security_Protection_DomainIPShield) an item "x@domain" stands
//   for its domain, and a local domain matches when domainshield.dat lists
//   the address for it; then the name is resolved to its first IPv4
//   address, which matches when it is the address.
//
// domainshield.dat (configuration folder): lines domain=ip item;ip item.
// iplogin.dat (configuration folder): lines account=list. Keys are compared
// without regard to letter case; comments are removed.
#pragma once

#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// Whether Domain is a local domain of the server; installed by the domain
// store (InstallDomainStoreHooks). Without it no domain is local, so the
// domain-shield test never matches.
using TLocalDomainHook = THook<bool(std::string_view domain)>;
TLocalDomainHook& LocalDomainHook();

// True when an item of List matches Address; otherwise, when FileName is
// given and can be read, each non-empty line of that file is matched as a
// list of its own until one matches. An empty Address matches nothing.
// Lists and lines are read whole, whatever their length.
bool MatchAddressList(std::string_view address, std::string_view list,
                      std::string_view fileName = {});

// Whether Address may use Service: the service's list of the settings in
// its mode (allow list: the address must be listed; deny list: it must not
// be). stNone uses CustomList as an allow list; services without a list
// admit every address.
bool CheckServiceAccess(std::string_view address, TServiceType service,
                        std::string_view customList = {});

// True when domainshield.dat has a line for Domain and one of its items
// matches Address by MatchIPMask; false otherwise (no file, no line).
bool CheckDomainShield(std::string_view domain, std::string_view address);

// True unless iplogin.dat has a line for Account; with one (the first
// decides), whether Address is in its list (CheckServiceAccess with
// stNone).
bool CheckIPLoginRestriction(std::string_view account, std::string_view address);

}  // namespace corvane
