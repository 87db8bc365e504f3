// The process-wide values of the SMTP service that every session reads:
// the service's statistics record, the default TLS server context, the
// multi-line greeting text of policy.txt, and the routines that raise the
// shared traffic counters.
//
// The service's main object fills these when it starts (its TLS set-up,
// LoadGreetingText) and clears them when it stops; a test sets them
// directly. Every routine may be called from any session thread: the
// counters are raised with atomic additions, so no count is lost when many
// sessions add at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/pipe/PipeUnit.h"
#include "net/tls/SSLUseUnit.h"

namespace corvane {

// The service's statistics record (8-byte aligned, so its counters can be
// raised atomically).
TStatistics& SMTPStatistics();

// Adds Bytes to the bytes received (ServerIn) or sent (ServerOut) by the
// server side of the service.
void AddSMTPServerIn(std::int64_t bytes);
void AddSMTPServerOut(std::int64_t bytes);
// One more server-side connection (ServerConns).
void CountSMTPServerConnection();
// Counts one message accepted by a session (MessageIn).
void CountSMTPMessageIn();

// The service's default TLS server context; nullptr while TLS is off or
// could not be set up (then STARTTLS is refused and not announced). The
// service owns the context; setting it does not free the one before.
SSL_CTX* SMTPServerSSLContext();
void SetSMTPServerSSLContext(SSL_CTX* context);

// The greeting's extra lines, already formed as reply lines ("220-text" CR
// LF ..., "220 text" CR LF for the last); '' for the one-line greeting.
std::string SMTPGreetingText();
void SetSMTPGreetingText(std::string_view text);

// Builds the greeting's extra lines from policy.txt of the configuration
// folder: each line trimmed and sent as "220" + "-" (or " " on the last
// line) + the line + CR LF. A missing or empty file gives ''. Never raises.
void LoadGreetingText();

}  // namespace corvane
