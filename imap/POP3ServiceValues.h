// The process-wide values of the POP3 and IMAP service that every session
// reads: the two statistics records (POP3 and IMAP), the default TLS server
// context, and the POP3 lock table (one POP3 session per account).
//
// The statistics counters are raised with relaxed atomic additions laid
// over the fields of the 152-byte records, so no count is lost when many
// sessions add at once; the pipe answer copies a record out whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/pipe/PipeUnit.h"
#include "net/pipe/StatisticsCounters.h"
#include "net/tls/SSLUseUnit.h"

namespace corvane {

// The statistics records of the POP3 and the IMAP side (8-byte aligned).
TStatistics& POP3Statistics();
TStatistics& IMAPStatistics();

// One more message retrieved by a client (MessageOut, the counter of
// statistics property 12); the other counters are in
// net/pipe/StatisticsCounters.h.
void CountMessageRetrieved(TStatistics& stats);
// One more message whose download failed (MessageFailed, the counter of
// statistics property 14).
void CountDownloadFailed(TStatistics& stats);

// The service's default TLS server context; nullptr while TLS is off or
// no certificate could be loaded (then POP3S and IMAPS stay closed and
// STLS is not offered). The service owns it.
SSL_CTX* POP3ServerSSLContext();
void SetPOP3ServerSSLContext(SSL_CTX* context);

// The POP3 lock table, keyed by the account's cluster address, touched
// only under global lock tlHash. Lock: true when Address was not locked
// and now is; Unlock removes it (nothing when absent).
bool LockPOP3Maildrop(std::string_view address);
void UnlockPOP3Maildrop(std::string_view address);
// The number of locked maildrops (tests and the stop).
std::int32_t POP3LockCount();

}  // namespace corvane
