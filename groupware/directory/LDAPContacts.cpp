#include "groupware/directory/LDAPContacts.h"

namespace corvane {

bool SyncContactsToLDAP(TGWSessionObject*, std::int32_t, std::string_view, std::uint8_t) {
    return false;
}

}  // namespace corvane
