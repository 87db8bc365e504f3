// Whom a TLS client trusts, and the client handshake that holds the server
// to it. Every client of the library that may carry credentials (the HTTP
// client, the BEEP client) connects through here.
//
// By default the server's chain must verify against the system's trust
// store (OpenSSL's default locations: the files named by SSL_CERT_FILE and
// SSL_CERT_DIR when set, else the distribution's bundle) and its
// certificate must be issued for the host connected to. A private server
// is trusted by naming its authority (CAFile, CAPath) or its own
// certificate (ServerCertificate: that exact certificate, by its SHA-256
// fingerprint). Verification is off only when a caller says so.
//
// A failed handshake is reported with a message that names the server and
// says what went wrong: no TLS answer before the deadline (an http port),
// a plain-text answer, or why the certificate is not trusted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/tls/OpenSSLBinding.h"
#include "net/tls/SSLUseUnit.h"

namespace corvane {

class TCustomWinSocket;

// The longest a client handshake takes unless the caller says otherwise.
constexpr std::int32_t kClientHandshakeLimitMs = 15000;

struct TTLSServerTrust {
    // Off, any certificate is accepted, and whoever sits between the client
    // and the server can read and change what passes.
    bool VerifyServer = true;
    // Authorities that take the place of the system's trust store: a PEM
    // file and/or a folder of hashed PEM files.
    std::string CAFile;
    std::string CAPath;
    // A PEM file with the one server certificate to trust: the server must
    // present exactly this certificate; chain and host name are then not
    // asked for. Takes precedence over CAFile and CAPath.
    std::string ServerCertificate;
    // The deadline of the whole handshake, in milliseconds.
    std::int32_t HandshakeLimitMs = kClientHandshakeLimitMs;

    // A text that differs whenever the contexts two settings need differ.
    std::string ContextKey() const;
};

// A client context that holds the server to Trust. False, Context nullptr
// and Error (when given) saying why, when the libraries cannot be used or
// a named file holds no usable certificate.
bool CreateTrustingClientContext(const TTLSServerTrust& trust, SSL_CTX*& context,
                                 std::string* error = nullptr, TSSLMethod method = smSSLv23_method);

// The client handshake on Socket (connected to Host; Peer is the
// "host:port" text for messages) with a context from
// CreateTrustingClientContext, within Trust.HandshakeLimitMs; then, for a
// trusted server certificate, the comparison with it. Greater than 0 on
// success; otherwise 0 with Error (when given) naming Peer and the reason.
// The session stays on the socket either way (the caller closes it).
std::int32_t ConnectTrustedSSL(TCustomWinSocket& socket, SSL_CTX* context, std::string_view host,
                               std::string_view peer, const TTLSServerTrust& trust,
                               std::string* error = nullptr);

}  // namespace corvane
