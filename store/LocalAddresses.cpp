/*
 * Resolves addresses against the domain list, with domain 0 standing in for an address that names
 * none; the list check asks the single-address check item by item and stops at the first item that
 * decides.
 */
#include "store/LocalAddresses.h"

#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

void SplitAddress(std::string_view address, std::string& mailbox, std::string& domain,
                  bool noDefaultDomain) {
    const std::string bare = ExtractAddress(address, true, true);
    const std::size_t at = bare.find('@');
    if (at != std::string::npos) {
        mailbox = bare.substr(0, at);
        domain = LowerCase(std::string_view(bare).substr(at + 1));
        return;
    }
    mailbox = bare;
    if (!noDefaultDomain) domain = GetDomainName(0);
}

bool IsLocalAddress(std::string_view address) {
    std::string domain = GetAddressDomain(address);
    if (domain.empty()) domain = GetDomainName(0);
    return IsLocalDomain(domain, false);
}

bool AreAddressesLocal(std::string_view list, std::int32_t count, bool any) {
    // An empty list with count 0 skips the loop and answers !any: true for "all local", false for
    // "any local".
    if (count == 0 && !list.empty()) count = 1;
    for (std::int32_t i = 0; i < count; ++i) {
        const bool local = IsLocalAddress(GetField(list, i, ';'));
        if (any && local) return true;
        if (!any && !local) return false;
    }
    return !any;
}

}  // namespace corvane
