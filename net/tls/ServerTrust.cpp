/*
 * Builds client contexts and connections that follow a TTLSServerTrust, and turns failures into
 * messages a user can act on. Trust by authorities is set up in the context, so the library
 * enforces it during the handshake. Trust in one named certificate is enforced only after the
 * handshake, by comparing fingerprints in ConnectTrustedSSL, so a context made for it has to be
 * used through that function. Both functions draw their reasons from the library's error queue,
 * which is emptied at set points so that old errors are not reported as new ones.
 */
#include "net/tls/ServerTrust.h"

#include "net/socket/SocketsUnit.h"
#include "net/tls/SSLCertificates.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

const TOpenSSLEntryPoints& T() {
    return SSLEntryPoints();
}

void SetError(std::string* error, std::string text) {
    // Callers that do not want a message pass null.
    if (error != nullptr) *error = std::move(text);
}

// The reason of the library's latest error ('' when it keeps none), and
// the queue emptied.
std::string LibraryReason() {
    std::string reason;
    // The queue hands out its oldest error first, so overwriting the text on each turn leaves the
    // newest one.
    for (unsigned long code = T().ERR_get_error(); code != 0; code = T().ERR_get_error()) {
        char text[256] = {};
        T().ERR_error_string_n(code, text, sizeof text);
        reason = text;
    }
    // "error:0A00010B:SSL routines::wrong version number": the part after
    // the last ':'.
    const std::size_t colon = reason.rfind(':');
    // For the example above this gives "wrong version number"; a text without a colon is returned
    // whole.
    return colon == std::string::npos ? reason : reason.substr(colon + 1);
}

// The SHA-256 fingerprint of the first certificate in File; '' when it
// holds none.
std::string FileFingerprint(const std::string& file) {
    X509* certificate = ReadCertificate(file, false);
    if (certificate == nullptr) return {};
    std::string fingerprint = CertificateSHA256(certificate);
    T().X509_free(certificate);
    return fingerprint;
}

}  // namespace

// Names the settings that shape a context, so equal keys mean the same kind of context. The line
// breaks keep neighbours apart: file "ab" with no folder differs from file "a" with folder "b".
// The handshake limit is left out because it acts only when connecting.
std::string TTLSServerTrust::ContextKey() const {
    if (!VerifyServer) return "none";
    if (!ServerCertificate.empty()) return "pinned\n" + ServerCertificate;
    return "chain\n" + CAFile + "\n" + CAPath;
}

bool CreateTrustingClientContext(const TTLSServerTrust& trust, SSL_CTX*& context,
                                 std::string* error, TSSLMethod method) {
    // Cleared first, so each failing return leaves the caller with null.
    context = nullptr;
    // An unreadable certificate file is reported here, before any connection, and even when
    // VerifyServer is off.
    if (!trust.ServerCertificate.empty() && FileFingerprint(trust.ServerCertificate).empty()) {
        SetError(error, "No certificate can be read from " + trust.ServerCertificate);
        return false;
    }
    // Checked ahead of the library so that the message can name the file. It is skipped for a
    // named server certificate, which makes the authorities irrelevant.
    if (trust.VerifyServer && trust.ServerCertificate.empty() && !trust.CAFile.empty() &&
        !FileExists(trust.CAFile)) {
        SetError(error, "The authority file " + trust.CAFile + " cannot be read");
        return false;
    }
    SSL_CTX* ctx = nullptr;
    if (!CreateSSLClientContext(method, ctx) || ctx == nullptr) {
        SetError(error, "TLS cannot be used (the OpenSSL libraries did not load)");
        return false;
    }
    // A pinned certificate is compared after the handshake; the chain of a
    // private server's own certificate would not verify.
    if (trust.VerifyServer && trust.ServerCertificate.empty()) {
        bool loaded = false;
        if (trust.CAFile.empty() && trust.CAPath.empty()) {
            loaded = T().SSL_CTX_set_default_verify_paths(ctx) == 1;
        } else {
            // The library takes null as "not given", whereas an empty string would be treated as a
            // path.
            loaded = T().SSL_CTX_load_verify_locations(
                         ctx, trust.CAFile.empty() ? nullptr : trust.CAFile.c_str(),
                         trust.CAPath.empty() ? nullptr : trust.CAPath.c_str()) == 1;
        }
        if (!loaded) {
            // Read before the context is freed, so that later library calls cannot disturb the
            // queue.
            const std::string reason = LibraryReason();
            FreeSSLContext(ctx);
            SetError(error, "The trusted authorities cannot be loaded" +
                                (reason.empty() ? std::string() : ": " + reason));
            return false;
        }
        // Makes a failed chain check end the handshake. Without it the client would only record
        // the result and carry on.
        T().SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    // Leftovers from loading would otherwise turn up as the reason of a later failed handshake.
    T().ERR_clear_error();
    // From here on the caller owns the context and has to free it.
    context = ctx;
    return true;
}

std::int32_t ConnectTrustedSSL(TCustomWinSocket& socket, SSL_CTX* context, std::string_view host,
                               std::string_view peer, const TTLSServerTrust& trust,
                               std::string* error) {
    // Used only in messages; the certificate is checked against the host, whatever the peer is
    // called.
    const std::string who(peer.empty() ? host : peer);
    bool timedOut = false;
    // Zero or a negative limit selects the default.
    const std::int32_t limit =
        trust.HandshakeLimitMs > 0 ? trust.HandshakeLimitMs : kClientHandshakeLimitMs;
    const std::int32_t r = ConnectSSLToHost(socket, context, host, limit, &timedOut);
    // Fetched after the attempt, because the handshake creates the session and a failed one can
    // leave it on the socket.
    SSL* session = static_cast<SSL*>(socket.SSL);
    if (r <= 0) {
        const std::string reason = LibraryReason();
        const long verified = session != nullptr && T().SSL_get_verify_result != nullptr
                                  ? T().SSL_get_verify_result(session)
                                  : X509_V_OK;
        // The most specific cause is tried first: time-out, then certificate, then a peer that
        // does not speak TLS. The limit is rounded up to whole seconds, so 1500 ms gives (1500 +
        // 999) / 1000 = 2 s.
        if (timedOut) {
            SetError(error, "No TLS answer from " + who + " within " +
                                std::to_string((limit + 999) / 1000) + " s (is it an http port?)");
        } else if (verified != X509_V_OK) {
            SetError(error, "The certificate of " + who +
                                " is not trusted: " + T().X509_verify_cert_error_string(verified));
        } else if (reason.find("wrong version number") != std::string::npos ||
                   reason.find("packet length too long") != std::string::npos ||
                   reason.find("http request") != std::string::npos) {
            SetError(error, who + " answered without TLS (is it an http port?)");
        } else {
            SetError(error, "The TLS handshake with " + who + " failed" +
                                (reason.empty() ? std::string(": the connection was closed")
                                                : ": " + reason));
        }
        return 0;
    }
    if (trust.VerifyServer && !trust.ServerCertificate.empty()) {
        // This call returns a reference of its own, which is released below once the fingerprint
        // has been taken.
        X509* presented = session != nullptr ? T().SSL_get1_peer_certificate(session) : nullptr;
        const std::string got = CertificateSHA256(presented);
        if (presented != nullptr) T().X509_free(presented);
        // Read again for each connection, so a replaced certificate file takes effect without a
        // new context.
        const std::string want = FileFingerprint(trust.ServerCertificate);
        // The tests for empty text matter: if neither certificate could be read, two empty
        // fingerprints would compare as equal and the server would be accepted.
        if (got.empty() || want.empty() || got != want) {
            SetError(error, "The certificate of " + who + " is not the one trusted (" +
                                trust.ServerCertificate + "); it has the SHA-256 fingerprint " +
                                (got.empty() ? std::string("(none)") : got));
            // The handshake itself has succeeded at this point and the session stays on the
            // socket, so the caller must treat 0 as a refusal and close it.
            return 0;
        }
    }
    return r;
}

}  // namespace corvane
