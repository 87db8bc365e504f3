// TLS of the SMTP delivery client: the two client contexts it uses and the
// check of a destination's TLS identity after STARTTLS.
//
// Opportunistic TLS (an MX host or a relay that offers STARTTLS) uses a
// context that accepts any certificate but checks the chain against ca.pem
// and the folder _certs/ of the configuration folder (the system's trust
// store when neither exists): the session is encrypted, and the check
// below reports whether the chain verified and the certificate was issued
// for the host connected to. Relay credentials go only over a session that
// verified. A destination on the secure-destination list (secure.dat of
// the configuration folder) gets the verifying context instead, whose
// handshake fails on such a certificate; that fails the delivery rather
// than falling back to plain text.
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
// was Handshake (0 when there was none; Session nullptr then). Verified
// needs the chain to verify and, for a host off the list, the certificate
// to be issued for Host (Code X509_V_ERR_HOSTNAME_MISMATCH otherwise).
// MustVerify: the destination must be verified even when it is not on the
// list.
TTLSDestinationCheck CheckTLSDestination(std::string_view host, SSL* session,
                                         std::int32_t handshake, bool mustVerify);

// The TLS library's text for a verification code.
std::string VerificationCodeText(std::int32_t code);

}  // namespace corvane
