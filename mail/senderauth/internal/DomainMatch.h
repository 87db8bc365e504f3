// Domain name relations the sender checks share.
#pragma once

#include <string_view>

namespace corvane {

// True when Domain is Parent or lies below it on a label boundary
// ("mail.example.org" below "example.org", never "badexample.org"); both
// are expected in lower case. False for an empty Parent.
inline bool IsDomainOrParent(std::string_view parent, std::string_view domain) {
    if (parent.empty() || domain.size() < parent.size()) return false;
    if (domain.size() == parent.size()) return domain == parent;
    return domain.substr(domain.size() - parent.size()) == parent &&
           domain[domain.size() - parent.size() - 1] == '.';
}

}  // namespace corvane
