/*
 * Keeps the single process-wide settings record, building it on first request from zero bytes and
 * the settings table's compiled-in defaults.
 */
#include "core/MailServerRecord.h"

#include <cstring>

#include "core/SettingsFieldTable.h"

namespace corvane {

TMailServer::TMailServer() noexcept {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

TMailServer& MailServer() {
    static TMailServer record = [] {
        TMailServer r;
        ApplySettingsTableDefaults(r, false);
        return r;
    }();
    return record;
}

}  // namespace corvane
