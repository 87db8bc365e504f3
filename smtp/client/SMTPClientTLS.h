// TLS of the SMTP delivery client: the two client contexts it uses and the
// check of a destination's TLS identity after STARTTLS.
//
// Opportunistic TLS (an MX host that offers STARTTLS) uses a context that
// accepts any certificate: the session is encrypted and the check below
// reports whether the chain verified. A relay server and a destination on
// the secure-destination list (secure.dat of the configuration folder) get
// the verifying context instead: the server's chain must verify against
// ca.pem and the folder _certs/ of the configuration folder (the system's
// trust store when neither exists) and its certificate must be issued for
// the host name connected to; a handshake that fails there fails the
// delivery rather than falling back to plain text.
//
// The contexts are made on first use and shared by every delivery thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/tls/OpenSSLBinding.h"

namespace corvane {

enum class TSMTPClientTLSKind : std::uint8_t { Opportunistic, Verifying };

// The client context of Kind, made (and for Verifying the secure-destination
// list loaded) on first use; nullptr when TLS cannot be used.
SSL_CTX* SMTPClientTLSContext(TSMTPClientTLSKind kind);
// Frees both contexts, so the next use makes them again from the files
// (service stop, tests).
void ResetSMTPClientTLSContexts();

// Whether Host (a name or an address, any case) is on the secure-destination
// list.
bool IsSecureDestination(std::string_view host);

// The outcome of the destination check.
struct TTLSDestinationCheck {
    bool Verified = false;             // the session's chain (and list row) verified
    bool IsSecureDestination = false;  // the destination is on the list
    bool MayProceed = false;           // the delivery may go on
    std::int32_t Code = 0;             // the verification code (6: no session)
};

// Checks the session of a connection to Host after a handshake whose result
// was Handshake (0 when there was none; Session nullptr then). MustVerify:
// the destination must be verified even when it is not on the list (a
// relay that took STARTTLS).
TTLSDestinationCheck CheckTLSDestination(std::string_view host, SSL* session,
                                         std::int32_t handshake, bool mustVerify);

// The TLS library's text for a verification code.
std::string VerificationCodeText(std::int32_t code);

}  // namespace corvane
