// The address routines that need the domain list: splitting an address
// into mailbox and domain with the primary domain as the default, and
// deciding whether addresses are local.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Splits the bare address (ExtractAddress) at its first '@': Mailbox the
// part before it as written, Domain the part after it in lower case. An
// address without '@' is all mailbox, and Domain becomes the primary
// domain, or stays unchanged with NoDefaultDomain.
void SplitAddress(std::string_view address, std::string& mailbox, std::string& domain,
                  bool noDefaultDomain);

// Whether the address's domain, or the primary domain when it has none, is
// a local domain.
bool IsLocalAddress(std::string_view address);

// Checks items 1 to Count of the ';'-list List (Count 0 means 1 for a list
// that is not empty). With Any: true at the first local item. Without: false
// at the first item that is not local, true when all checked items are.
bool AreAddressesLocal(std::string_view list, std::int32_t count, bool any);

}  // namespace corvane
