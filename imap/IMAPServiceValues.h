// The process-wide values of the IMAP service that every IMAP session
// reads: the service's IMAP statistics record, the service's TLS server
// context, and the routines that raise the shared traffic counters.
//
// The service's main object fills these when it starts (its TLS set-up)
// and clears them when it stops; a test sets them directly. Every routine
// may be called from any session thread: the counters are raised with
// atomic additions, so no count is lost when many sessions add at once.
#pragma once

#include <cstdint>

#include "net/pipe/PipeUnit.h"
#include "net/tls/SSLUseUnit.h"

namespace corvane {

// The IMAP statistics record of the service (8-byte aligned, so its
// counters can be raised atomically).
TStatistics& IMAPStatistics();

// Adds Bytes to the bytes received (ServerIn) or sent (ServerOut) by the
// IMAP listeners' sessions.
void AddIMAPServerIn(std::int64_t bytes);
void AddIMAPServerOut(std::int64_t bytes);
// One more IMAP session (ServerConns).
void CountIMAPServerConnection();

// The service's TLS server context; nullptr while TLS is off or could not
// be set up (then STARTTLS is neither announced nor served). The service
// owns the context; setting it does not free the one before.
SSL_CTX* IMAPServerSSLContext();
void SetIMAPServerSSLContext(SSL_CTX* context);

}  // namespace corvane
