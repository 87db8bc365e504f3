/*
 * Reads the shared settings record afresh on each call, caching nothing.
 */
#include "core/AccessGate.h"

#include "core/MailServerRecord.h"

namespace corvane {

bool StorageCheckEnabled() {
    const TMailServer& s = MailServer();
    // Any nonzero value counts as on.
    return s.Config.DialOnDemandRouter != 0 || s.Config.C_System_Conn_Type != 0;
}

}  // namespace corvane
