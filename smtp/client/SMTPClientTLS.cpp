#include "smtp/client/SMTPClientTLS.h"

#include <sys/stat.h>

#include <mutex>

#include "core/ServerPaths.h"
#include "net/tls/SSLUseUnit.h"
#include "net/tls/ServerTrust.h"
#include "platform/os/WholeFile.h"

namespace corvane {

namespace {

struct TClientContexts {
    std::mutex Mutex;
    SSL_CTX* Opportunistic = nullptr;
    SSL_CTX* Verifying = nullptr;
};

TClientContexts& Contexts() {
    static TClientContexts contexts;
    return contexts;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The authorities a destination's chain is checked against: ca.pem and
// _certs/ of the configuration folder, else the system's trust store.
TTLSServerTrust ClientTrust() {
    const std::string config = ConfigFolder();
    TTLSServerTrust trust;
    if (FileExists(config + "ca.pem")) trust.CAFile = config + "ca.pem";
    if (IsFolder(config + "_certs")) trust.CAPath = config + "_certs/";
    return trust;
}

}  // namespace

SSL_CTX* SMTPClientTLSContext(TSMTPClientTLSKind kind) {
    TClientContexts& c = Contexts();
    std::lock_guard<std::mutex> lock(c.Mutex);
    if (kind == TSMTPClientTLSKind::Opportunistic) {
        // The chain is checked (the session's verify result tells) but the
        // handshake goes on whatever it finds.
        if (c.Opportunistic == nullptr) {
            if (CreateTrustingClientContext(ClientTrust(), c.Opportunistic) &&
                c.Opportunistic != nullptr && SSLEntryPoints().SSL_CTX_set_verify != nullptr)
                SSLEntryPoints().SSL_CTX_set_verify(c.Opportunistic, SSL_VERIFY_NONE, nullptr);
            else if (c.Opportunistic == nullptr)
                CreateSSLClientContext(smSSLv23_method, c.Opportunistic);
        }
        return c.Opportunistic;
    }
    if (c.Verifying == nullptr) {
        const TTLSServerTrust trust = ClientTrust();
        if (CreateTrustingClientContext(trust, c.Verifying) && c.Verifying != nullptr)
            LoadRequiredVerifications(c.Verifying, trust.CAFile, trust.CAPath,
                                      ConfigFolder() + "secure.dat");
    }
    return c.Verifying;
}

void ResetSMTPClientTLSContexts() {
    TClientContexts& c = Contexts();
    std::lock_guard<std::mutex> lock(c.Mutex);
    if (c.Opportunistic != nullptr) FreeSSLContext(c.Opportunistic);
    if (c.Verifying != nullptr) FreeSSLContext(c.Verifying);
}

bool IsSecureDestination(std::string_view host) {
    // The list is loaded with the verifying context.
    SMTPClientTLSContext(TSMTPClientTLSKind::Verifying);
    bool found = false, passed = false;
    std::int32_t code = 0;
    CheckRequiredVerification(host, nullptr, 1, found, passed, code);
    return found;
}

TTLSDestinationCheck CheckTLSDestination(std::string_view host, SSL* session,
                                         std::int32_t handshake, bool mustVerify) {
    TTLSDestinationCheck check;
    bool found = false, passed = false;
    SMTPClientTLSContext(TSMTPClientTLSKind::Verifying);
    check.Verified = CheckRequiredVerification(host, handshake > 0 ? session : nullptr, 1, found,
                                               passed, check.Code) &&
                     handshake > 0;
    // A chain that verified says nothing about whom it was issued to: a
    // destination off the list must be named by its certificate (a row of
    // the list says itself what it asks for).
    if (check.Verified && !found && !PeerCertificateNamesHost(session, host)) {
        check.Verified = false;
        check.Code = X509_V_ERR_HOSTNAME_MISMATCH;
    }
    check.IsSecureDestination = found;
    check.MayProceed = check.Verified || !(found || mustVerify);
    return check;
}

std::string VerificationCodeText(std::int32_t code) {
    const TOpenSSLEntryPoints& t = SSLEntryPoints();
    if (t.X509_verify_cert_error_string == nullptr) return "verification failed";
    const char* text = t.X509_verify_cert_error_string(code);
    return text != nullptr ? std::string(text) : std::string("verification failed");
}

}  // namespace corvane
