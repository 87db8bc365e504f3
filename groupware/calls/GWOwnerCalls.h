// The step of a domain's renaming for one address column of one table.
#pragma once

#include <string_view>

#include "groupware/session/GWSessions.h"

namespace corvane {

// Gives every address of Table.Column in OldDomain (the address of a
// "Name <address>" or "[address]" value too) the domain NewDomain, its
// local part kept; the updates go through the session's transaction. True
// when every update was accepted.
bool RenameDomainColumn(TGWSessionObject& session, std::string_view table, std::string_view column,
                        std::string_view oldDomain, std::string_view newDomain);

}  // namespace corvane
