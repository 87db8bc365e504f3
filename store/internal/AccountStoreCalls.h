// The storage mode of the account store and the call of its SQL routines,
// shared by the store's reading and writing code.
#pragma once

#include <utility>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"

namespace corvane::accountstore {

// C_System_Storage_Accounts_StorageMode: 0 and 1 file storage, 2 SQL, any
// other value none.
enum class TStorage { File, SQL, None };

inline TStorage Storage() {
    switch (MailServer().Config.C_System_Storage_Accounts_StorageMode) {
        case 0:
        case 1:
            return TStorage::File;
        case 2:
            return TStorage::SQL;
        default:
            return TStorage::None;
    }
}

// Calls an SQL routine of the account store inside the database gate;
// NotFound when the routine is unset, the layer cannot start or the
// routine raises.
template <class Hook, class R, class... Args>
R CallDatabase(const Hook& hook, R notFound, Args&&... args) {
    if (!hook.IsSet() || !EnsureDatabaseLoaded(false)) return notFound;
    try {
        TDBAccessGuard gate;
        return hook.CallOr(notFound, std::forward<Args>(args)...);
    } catch (...) {
        return notFound;
    }
}

}  // namespace corvane::accountstore
