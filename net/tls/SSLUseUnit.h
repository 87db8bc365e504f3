// TLS contexts and sessions over the OpenSSL binding.
//
// A server context is built from one PEM file that holds the private key and
// the certificate chain; a client context takes an optional key file. Either
// may verify the peer's certificate against a CA file and a CA folder. The
// session operations (new, handshake, read, write, pending, free) are what
// the socket object calls through its TLS seam: the first context made
// installs them there (SocketTLSOps), so that AcceptSSL and ConnectSSL of
// any socket work from then on.
//
// Every context and session routine reports by result and never raises.
// Server-context failures are logged through the logging hook with a line
// beginning "SSL initialization Error: "; client-context failures are
// silent. Without usable libraries everything fails without a message of
// its own (the loader has logged why).
//
// Protocols: smSSLv2_method names a protocol no current library speaks, so
// it yields no context. The other methods are version-flexible TLS with TLS
// 1.2 as the lowest version: SSL 2.0 and 3.0 and TLS 1.0 and 1.1 are
// refused on both sides. The session cache is off on every context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/tls/OpenSSLBinding.h"
#include "platform/rtl/ShortString.h"

namespace corvane {

class TCustomWinSocket;

enum TSSLMethod : std::uint8_t {
    smSSLv2_method = 0,
    smSSLv23_method = 1,
    smSSLv3_method = 2,
    smTLSv1_method = 3
};

#pragma pack(push, 1)
// One row of the list of peers whose certificates must verify: a host-name
// pattern (lower-cased, wildcards allowed), patterns for the one-line
// subject and issuer names, and a certificate fingerprint (MD5 as
// upper-case hex pairs separated by ':', as CertificateFingerprint gives).
struct TRequiredVerification {
    ShortString<255> Name;
    ShortString<255> SubjectPattern;
    ShortString<255> IssuerPattern;
    ShortString<255> Fingerprint;
};
#pragma pack(pop)
static_assert(sizeof(TRequiredVerification) == 1024);

// ---------------------------------------------------------------------------
// Unit state

// The cipher list of server contexts (OpenSSL's cipher-string syntax); empty
// means the library's default. The settings load copies it.
void SetSSLCipherList(std::string_view cipherList);
std::string SSLCipherList();

// True once a context creator has loaded the libraries, started them and
// installed the session operations in the socket layer.
bool TLSInitialised() noexcept;

// Loads and starts the libraries once and installs the session operations
// in the socket layer; false when the libraries cannot be used. The context
// creators call it first.
bool StartTLS();

// Installs this unit's session operations in the socket layer
// (SocketTLSOps) without loading the libraries: each operation answers as
// a failed one (no session, 0 bytes) until a context creator has started
// them, and no session exists without a context. The network layer's hook
// installer calls it; StartTLS calls it again, for a process that made
// none.
void InstallSocketTLSOps();

// Clears the cipher list and the required-verification rows and removes the
// session operations from the socket layer (process end, and tests).
void FinalizeSSLUseUnit();

// ---------------------------------------------------------------------------
// Contexts

// A server context of Method whose key and certificate chain both come from
// CertificateFile (PEM). With VerifyCA and a CA file or CA folder, clients
// must present a certificate that verifies against them. Context is nullptr
// unless the result is true; failures are logged ("SSL initialization
// Error: <step> failed for <file>", with "(no such file)" or the reason
// when the file cannot be read). An encrypted key is never prompted for: it
// fails to load.
bool CreateSSLServerContext(TSSLMethod method, std::string_view certificateFile, SSL_CTX*& context,
                            bool verifyCA = false, std::string_view caFile = {},
                            std::string_view caPath = {});

// A client context of Method; with a non-empty KeyFile its key and chain come
// from that file (the key checked against the certificate). With VerifyCA
// and a CA file or folder the server's certificate must verify against them.
// Fails silently with Context nullptr.
bool CreateSSLClientContext(TSSLMethod method, SSL_CTX*& context, std::string_view keyFile = {},
                            bool verifyCA = false, std::string_view caFile = {},
                            std::string_view caPath = {});

// Frees a context made by one of the creators and sets it to nullptr.
// Sessions made from it keep it alive until they are freed.
void FreeSSLContext(SSL_CTX*& context);

// Peer verification on Context: the CA names the server asks for
// (LoadClientCAList), the verify locations (CAFile when that file exists,
// CAPath when not empty) and the verify mode that fails a peer without a
// valid certificate.
void SetupCAVerification(SSL_CTX* context, std::string_view caFile, std::string_view caPath);

// The subject names of every certificate in the files of the folder CAPath
// (when it is a folder) and in CAFile, without duplicates, as the list a
// server sends in its certificate request; nullptr when there are none.
// The caller owns the list (SSL_CTX_set_client_CA_list takes it over).
STACK_OF(X509_NAME) * LoadClientCAList(std::string_view caFile, std::string_view caPath);

// Sets Context's verify locations as SetupCAVerification does (without
// changing its verify mode) and replaces the required-verification rows by
// the lines of ListFile: per line the '|'-separated fields 0 to 3, each
// trimmed and cut to 255 characters, into Name (lower-cased),
// SubjectPattern, IssuerPattern and Fingerprint; blank lines are skipped.
// Does nothing before TLS has started.
void LoadRequiredVerifications(SSL_CTX* context, std::string_view caFile, std::string_view caPath,
                               std::string_view listFile);
// A copy of the required-verification rows.
std::vector<TRequiredVerification> RequiredVerifications();

// Whether the peer of Session (a connection to the host Name) is trusted:
// the result is Mode >= 1 and the chain verified (VerifyResult := the
// session's verify result, 6 without a session). Found tells whether a
// required-verification row names Name; for such a row the peer
// certificate must match each of its non-empty patterns (subject and issuer
// as wildcard patterns over the one-line names, the fingerprint exactly),
// and a row with neither a subject pattern nor a fingerprint also requires
// the certificate to be issued for Name; a matching fingerprint passes a
// certificate whose chain did not verify. Passed is false only when a row
// names Name and the peer did not pass it (or there is no session).
bool CheckRequiredVerification(std::string_view name, SSL* session, std::int32_t mode, bool& found,
                               bool& passed, std::int32_t& verifyResult);
// Whether the certificate the peer of Session presented was issued for
// Host (a name, or an address among its IP addresses); false without a
// session or a certificate.
bool PeerCertificateNamesHost(SSL* session, std::string_view host);

// ---------------------------------------------------------------------------
// Sessions. None raises; failures give 0 or nullptr.

// A new session of Context; nullptr on failure.
SSL* SSLNew(SSL_CTX* context);
// The longest a handshake may take unless configured otherwise.
constexpr std::int32_t kDefaultSSLHandshakeLimitMs = 60000;
// Sets the longest a handshake may take in all (0 or less: the default).
void SetSSLHandshakeLimit(std::int32_t milliseconds);
std::int32_t SSLHandshakeLimit();

// One server (Connect false) or client handshake on the session's
// descriptor: its positive result, or 0. The handshake as a whole has one
// deadline: the descriptor's receive time-out, at most LimitMs
// (SSLHandshakeLimit when LimitMs is 0 or less; the limit alone when the
// descriptor has none); a peer that has not finished by then fails it, and
// TimedOut (when given) says so. The descriptor keeps its blocking mode.
std::int32_t SSLHandshake(SSL* session, bool connect, std::int32_t limitMs = 0,
                          bool* timedOut = nullptr);
std::int32_t SSLAccept(SSL* session);
std::int32_t SSLConnect(SSL* session);
// One read (Read) or write of up to Count bytes: the bytes moved, or 0 when
// the peer closed, the descriptor timed out or an error occurred.
std::int32_t SSLTransfer(SSL* session, void* buf, std::int32_t count, bool read);
std::int32_t SSLRead(SSL* session, void* buf, std::int32_t count);
std::int32_t SSLWrite(SSL* session, const void* buf, std::int32_t count);
// True when decrypted data is waiting, or the descriptor becomes readable
// within TimeoutMs.
bool SSLWaitForData(SSL* session, std::int32_t timeoutMs);
// Sends the closing alert after a completed handshake, then frees the
// session.
void SSLFree(SSL* session);

// The client handshake on Socket's descriptor towards Host: like the
// socket's ConnectSSL, but the session names Host to the server (SNI) and,
// when Context verifies its peers, the server's certificate must also be
// issued for Host (a name, or an address literal against the certificate's
// IP addresses). LimitMs and TimedOut as for SSLHandshake. Greater than 0
// on success; a session whose handshake failed stays on the socket until
// FreeSSL.
std::int32_t ConnectSSLToHost(TCustomWinSocket& socket, SSL_CTX* context, std::string_view host,
                              std::int32_t limitMs = 0, bool* timedOut = nullptr);

// The server handshake on Socket's descriptor with Context, within LimitMs
// (SSLHandshakeLimit when 0 or less): like the socket's AcceptSSL with a
// deadline of the caller's. Greater than 0 on success; the session stays on
// the socket until FreeSSL.
std::int32_t AcceptSSLWithin(TCustomWinSocket& socket, SSL_CTX* context, std::int32_t limitMs);

}  // namespace corvane
