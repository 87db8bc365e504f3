/*
 * Builds OpenSSL contexts from PEM files and runs the handshakes, reads and writes of the sessions
 * made from them, through function pointers loaded at run time. Context creation passes through
 * StartTLS, which also hands the Seam functions to the socket layer, so plain socket calls end up
 * in SSLHandshake and SSLTransfer. The cipher list, the required-verification rows and the started
 * flag sit in one mutex-guarded state object; the handshake limit is a separate atomic. Peer
 * checks come in two stages: OpenSSL verifies the chain during the handshake, and
 * CheckRequiredVerification afterwards compares the certificate with the configured rows.
 */
#include "net/tls/SSLUseUnit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "net/socket/SocketUtils.h"
#include "net/socket/SocketsUnit.h"
#include "net/tls/SSLCertificates.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// Lock guards the three other fields. It is not recursive, so code that holds it must not call
// SSLCipherList, TLSInitialised, RequiredVerifications or StartTLS, which take it themselves.
struct TUnitState {
    std::mutex Lock;
    std::string CipherList;
    std::vector<TRequiredVerification> RequiredVerifications;
    bool Initialised = false;
};

// A function-local static is built on first use, and C++ makes that thread-safe, so callers in
// other translation units need not care about initialisation order.
TUnitState& Unit() {
    static TUnitState state;
    return state;
}

// Kept outside TUnitState so that a handshake reads its limit without taking the unit lock.
std::atomic<std::int32_t> gHandshakeLimitMs{kDefaultSSLHandshakeLimitMs};

const TOpenSSLEntryPoints& T() {
    return SSLEntryPoints();
}

void LogInitError(std::string_view what) {
    CallLoggingProc(std::string("SSL initialization Error: ") + std::string(what));
}

// " for <file>", and why it could not be read when it could not: the
// operator needs to know which file to mend.
std::string CertificateFileNote(const std::string& file) {
    std::string note = " for " + file;
    if (::access(file.c_str(), R_OK) != 0) {
        // errno is copied before the strings are built, since the allocations in between may
        // change it.
        const int err = errno;
        note += err == ENOENT ? " (no such file)" : " (" + std::string(std::strerror(err)) + ")";
    }
    return note;
}

// A key is never asked for interactively: an encrypted key fails to load.
int NoPassword(char*, int, int, void*) {
    return 0;
}

bool FolderExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The version-flexible methods stand for every protocol choice that a
// current library can still speak; SSL 2.0 has none.
const SSL_METHOD* MethodOf(TSSLMethod method, bool server) {
    // A null result covers SSL 2.0, enum values outside the known range and a library without the
    // entry point; the creators treat all three as failure.
    if (method == smSSLv2_method) return nullptr;
    if (method != smSSLv23_method && method != smSSLv3_method && method != smTLSv1_method)
        return nullptr;
    auto fn = server ? T().TLS_server_method : T().TLS_client_method;
    return fn != nullptr ? fn() : nullptr;
}

// Session cache off, no resumption tickets, TLS 1.2 at least, no password
// prompts.
void ApplyContextDefaults(SSL_CTX* ctx) {
    T().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, nullptr);
    // Both this count and SSL_OP_NO_TICKET below are needed: the option stops TLS 1.2 tickets, but
    // under TLS 1.3 it merely changes their kind, and only a count of zero stops the server
    // sending them.
    T().SSL_CTX_set_num_tickets(ctx, 0);
    T().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    SSLSetContextOptions(ctx, SSL_OP_NO_TICKET);
    T().SSL_CTX_set_default_passwd_cb(ctx, &NoPassword);
}

// Loads the key and chain of File into Ctx; 0 when all is well, else the
// step that failed (1 key, 2 chain, 3 key check).
int LoadKeyAndChain(SSL_CTX* ctx, const std::string& file) {
    // The same PEM file is read twice, once for the key and once for the chain. The check comes
    // last because it compares the two. CreateSSLServerContext uses the returned number as an
    // index into its step messages, so the numbers and that table must change together.
    if (T().SSL_CTX_use_PrivateKey_file(ctx, file.c_str(), SSL_FILETYPE_PEM) < 1) return 1;
    if (T().SSL_CTX_use_certificate_chain_file(ctx, file.c_str()) < 1) return 2;
    if (T().SSL_CTX_check_private_key(ctx) < 1) return 3;
    return 0;
}

void LoadVerifyLocations(SSL_CTX* ctx, const std::string& caFile, const std::string& caPath) {
    // A CA file that does not exist is passed as null, so that a usable folder still counts;
    // OpenSSL accepts either argument as null but not both, hence the early return.
    const char* file = FileExists(caFile) ? caFile.c_str() : nullptr;
    const char* path = caPath.empty() ? nullptr : caPath.c_str();
    if (file == nullptr && path == nullptr) return;
    T().SSL_CTX_load_verify_locations(ctx, file, path);
}

// Adds the subject name of every certificate in Pem to Names, leaving out
// names already there.
void AddSubjectNames(const std::string& pem, STACK_OF(X509_NAME) * names) {
    if (pem.empty()) return;
    BIO* stream = nullptr;
    for (;;) {
        // Stream starts as null and is handed back in on each round, so successive calls walk
        // through the certificates in Pem; a null certificate ends the walk.
        X509* cert = ReadCertificate(pem, true, &stream);
        if (cert == nullptr) break;
        X509_NAME* name = T().X509_get_subject_name(cert);
        // A certificate without a subject name counts as known, which skips both the comparison
        // and the copy.
        bool known = name == nullptr;
        const int count = T().OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(names));
        for (int i = 0; i < count && !known; ++i) {
            auto* other = static_cast<X509_NAME*>(
                T().OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(names), i));
            known = T().X509_NAME_cmp(other, name) == 0;
        }
        if (!known) {
            // The name belongs to the certificate, which is freed at the end of this round, so the
            // list needs a copy of its own. A push that fails does not take the copy over, and it
            // is freed here.
            X509_NAME* copy = T().X509_NAME_dup(name);
            if (copy != nullptr &&
                T().OPENSSL_sk_push(reinterpret_cast<OPENSSL_STACK*>(names), copy) <= 0)
                T().X509_NAME_free(copy);
        }
        T().X509_free(cert);
    }
    CloseCertificateStream(stream);
}

// ---------------------------------------------------------------------------
// The socket layer's seam

TSSLHandle SeamNewSession(void* context, std::int32_t handle) {
    // SSLNew answers null for a null context or libraries not loaded, which makes this operation
    // harmless when it is called before StartTLS.
    SSL* s = SSLNew(static_cast<SSL_CTX*>(context));
    if (s == nullptr) return nullptr;
    // The library writes whole records; holding back a small one until the
    // peer acknowledges the last (Nagle) only meets the peer's delayed
    // acknowledgement, which costs every handshake and many replies tens of
    // milliseconds. Not a TCP descriptor: the call fails and changes nothing.
    const int one = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // SSL_set_fd is tested by itself because SessionOpsLoaded does not look at it. OpenSSL does
    // not take over the descriptor, so freeing the session leaves the socket open for its owner to
    // close.
    if (T().SSL_set_fd == nullptr || T().SSL_set_fd(s, handle) != 1) {
        T().SSL_free(s);
        return nullptr;
    }
    return s;
}

std::int32_t SeamAccept(TSSLHandle s) {
    return SSLAccept(static_cast<SSL*>(s));
}
std::int32_t SeamConnect(TSSLHandle s) {
    return SSLConnect(static_cast<SSL*>(s));
}
// Declared ahead because ConnectSessionToHost needs it before its definition.
bool SessionOpsLoaded();

// Names Host to the server (SNI, not for an address literal) and, when the
// session verifies its peer, has the library check that the certificate
// was issued for Host; then the client handshake within LimitMs.
std::int32_t ConnectSessionToHost(SSL* s, const std::string& name, std::int32_t limitMs,
                                  bool* timedOut) {
    if (s == nullptr || !SessionOpsLoaded()) return 0;
    // Without a name there is nothing to announce or compare, so the handshake runs with chain
    // verification alone, as far as the context asks for it.
    if (name.empty()) return SSLHandshake(s, true, limitMs, timedOut);
    in6_addr a6{};
    in_addr a4{};
    const bool literal = ::inet_pton(AF_INET, name.c_str(), &a4) == 1 ||
                         ::inet_pton(AF_INET6, name.c_str(), &a6) == 1;
    // The server name must be set before the handshake, because it travels in the client's first
    // message. The TLS extension allows DNS names only, which is why literals are left out.
    if (!literal)
        T().SSL_ctrl(s, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(name.c_str()));
    // The library takes an address literal as an address to find among the
    // certificate's IP addresses.
    if ((T().SSL_get_verify_mode(s) & SSL_VERIFY_PEER) != 0 &&
        T().SSL_set1_host(s, name.c_str()) != 1)
        return 0;
    return SSLHandshake(s, true, limitMs, timedOut);
}

std::int32_t SeamConnectToHost(TSSLHandle handle, const char* host) {
    // A null host becomes an empty name and thus a handshake without a name check. The limit of 0
    // selects SSLHandshakeLimit.
    return ConnectSessionToHost(static_cast<SSL*>(handle),
                                host != nullptr ? std::string(host) : std::string(), 0, nullptr);
}
std::int32_t SeamRead(TSSLHandle s, void* buf, std::int32_t count) {
    return SSLRead(static_cast<SSL*>(s), buf, count);
}
std::int32_t SeamWrite(TSSLHandle s, const void* buf, std::int32_t count) {
    return SSLWrite(static_cast<SSL*>(s), buf, count);
}
std::int32_t SeamPending(TSSLHandle s) {
    if (s == nullptr || T().SSL_pending == nullptr) return 0;
    return T().SSL_pending(static_cast<SSL*>(s));
}
void SeamFree(TSSLHandle s) {
    SSLFree(static_cast<SSL*>(s));
}

// Whether the operations installed are this unit's.
bool SocketSeamInstalled() {
    using TNewSession = TSSLHandle (*)(void*, std::int32_t);
    // Comparing one operation is enough because InstallSocketTLSOps sets them as a group.
    // FinalizeSSLUseUnit relies on this to leave operations installed by someone else in place.
    return SocketTLSOps().NewSession.Target<TNewSession>() == &SeamNewSession;
}

// Runs Op until it succeeds or fails for another reason than a signal that
// interrupted the blocking descriptor; its last result.
template <class Op>
int RetryInterrupted(SSL* session, Op op) {
    for (int attempt = 0;; ++attempt) {
        // SSL_get_error also looks at the thread's error queue and errno, so leftovers from an
        // earlier call would be taken for this one's failure. Zeroing errno likewise keeps an old
        // EINTR from causing a retry.
        T().ERR_clear_error();
        errno = 0;
        const int r = op();
        if (r > 0) return r;
        const int err = T().SSL_get_error(session, r);
        // A receive time-out also shows up as WANT_READ, but with EAGAIN in errno, so it is
        // returned at once and not retried.
        const bool interrupted =
            (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) && errno == EINTR;
        // At most 101 calls are made: attempts 0 to 99 may be followed by another, attempt 100
        // returns whatever it got.
        if (!interrupted || attempt >= 100) return r;
    }
}

// Guards the session functions against calling through null pointers, since the seam can be
// installed before the libraries are loaded.
bool SessionOpsLoaded() {
    // The table is filled as a whole; one late entry stands for all.
    return T().SSL_free != nullptr && T().SSL_get_error != nullptr &&
           T().ERR_clear_error != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit state

void SetSSLCipherList(std::string_view cipherList) {
    std::lock_guard<std::mutex> g(Unit().Lock);
    // Contexts that already exist keep their ciphers; the list is read when CreateSSLServerContext
    // runs.
    Unit().CipherList = std::string(cipherList);
}

std::string SSLCipherList() {
    std::lock_guard<std::mutex> g(Unit().Lock);
    return Unit().CipherList;
}

// Takes no lock, and must not: StartTLS calls it while holding the unit lock, so locking here
// would deadlock.
void InstallSocketTLSOps() {
    TSocketTLSOps& ops = SocketTLSOps();
    ops.NewSession.Set(&SeamNewSession);
    ops.Accept.Set(&SeamAccept);
    ops.Connect.Set(&SeamConnect);
    ops.Read.Set(&SeamRead);
    ops.Write.Set(&SeamWrite);
    ops.Pending.Set(&SeamPending);
    ops.Free.Set(&SeamFree);
    ops.ConnectToHost.Set(&SeamConnectToHost);
}

bool TLSInitialised() noexcept {
    std::lock_guard<std::mutex> g(Unit().Lock);
    return Unit().Initialised;
}

bool StartTLS() {
    // Loading runs before the lock is taken and on each call, so a process whose libraries are
    // missing gets false without touching the unit state.
    if (!LoadSSLLibraries()) return false;
    std::lock_guard<std::mutex> g(Unit().Lock);
    if (!Unit().Initialised) {
        T().OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr);
        InstallSocketTLSOps();
        // Set last, so that whoever sees the flag true also finds the library initialised and the
        // operations installed.
        Unit().Initialised = true;
    }
    return true;
}

void FinalizeSSLUseUnit() {
    std::lock_guard<std::mutex> g(Unit().Lock);
    if (SocketSeamInstalled()) SocketTLSOps().Reset();
    // Clearing the flag makes the next StartTLS initialise and install the operations again, which
    // is what lets tests start and finish the unit repeatedly.
    Unit().Initialised = false;
    Unit().CipherList.clear();
    Unit().RequiredVerifications.clear();
}

// ---------------------------------------------------------------------------
// Contexts

bool CreateSSLServerContext(TSSLMethod method, std::string_view certificateFile, SSL_CTX*& context,
                            bool verifyCA, std::string_view caFile, std::string_view caPath) {
    // Cleared first and assigned only on the success path, so a caller never sees a
    // half-configured context.
    context = nullptr;
    try {
        if (!StartTLS()) return false;
        const SSL_METHOD* m = MethodOf(method, true);
        if (m == nullptr) {
            LogInitError("SSLvx_method not loaded");
            return false;
        }
        SSL_CTX* ctx = T().SSL_CTX_new(m);
        if (ctx == nullptr) {
            LogInitError("SSL_CTX_new failed");
            return false;
        }
        ApplyContextDefaults(ctx);
        SSLSetContextOptions(ctx, SSL_OP_NO_SSLv2);
        const std::string ciphers = SSLCipherList();
        // This call governs TLS 1.2 and below; OpenSSL keeps the TLS 1.3 suites in a separate
        // setting, which stays at the library's default.
        if (!ciphers.empty()) T().SSL_CTX_set_cipher_list(ctx, ciphers.c_str());
        // Indexed by the result of LoadKeyAndChain; entry 0 is a filler for success. For a missing
        // a.pem the key step fails with 1, and the log line ends "SSL_CTX_use_RSAPrivateKey_file
        // failed for a.pem (no such file)".
        static const char* const kSteps[] = {"", "SSL_CTX_use_RSAPrivateKey_file failed",
                                             "SSL_CTX_use_certificate_chain_file failed",
                                             "SSL_CTX_check_private_key failed"};
        const std::string file(certificateFile);
        const int failed = LoadKeyAndChain(ctx, file);
        if (failed != 0) {
            LogInitError(kSteps[failed] + CertificateFileNote(file));
            T().SSL_CTX_free(ctx);
            return false;
        }
        if (verifyCA && (!caFile.empty() || !caPath.empty()))
            SetupCAVerification(ctx, caFile, caPath);
        // Removes what the setup steps may have left in the thread's error queue, so that it is
        // not blamed on a later session call.
        T().ERR_clear_error();
        context = ctx;
        return true;
    } catch (...) {
        return false;
    }
}

bool CreateSSLClientContext(TSSLMethod method, SSL_CTX*& context, std::string_view keyFile,
                            bool verifyCA, std::string_view caFile, std::string_view caPath) {
    context = nullptr;
    try {
        if (!StartTLS()) return false;
        const SSL_METHOD* m = MethodOf(method, false);
        if (m == nullptr) return false;
        SSL_CTX* ctx = T().SSL_CTX_new(m);
        if (ctx == nullptr) return false;
        ApplyContextDefaults(ctx);
        // The key file is optional for a client, and is needed only when the server asks for a
        // client certificate. When one is named, failing to load it fails the whole context.
        if (!keyFile.empty() && LoadKeyAndChain(ctx, std::string(keyFile)) != 0) {
            T().SSL_CTX_free(ctx);
            return false;
        }
        if (verifyCA && (!caFile.empty() || !caPath.empty()))
            SetupCAVerification(ctx, caFile, caPath);
        T().ERR_clear_error();
        context = ctx;
        return true;
    } catch (...) {
        return false;
    }
}

void FreeSSLContext(SSL_CTX*& context) {
    if (context != nullptr && T().SSL_CTX_free != nullptr) T().SSL_CTX_free(context);
    // Nulling the caller's pointer makes a second call do nothing.
    context = nullptr;
}

void SetupCAVerification(SSL_CTX* context, std::string_view caFile, std::string_view caPath) {
    if (context == nullptr || !TLSInitialised()) return;
    // The context takes over the list, so it is not freed here. The list is only a hint telling
    // clients which CAs to choose from; acceptance is decided by the verify locations and the mode
    // set below.
    T().SSL_CTX_set_client_CA_list(context, LoadClientCAList(caFile, caPath));
    LoadVerifyLocations(context, std::string(caFile), std::string(caPath));
    // The second flag matters on a server, where it refuses clients that send no certificate;
    // OpenSSL ignores it on a client.
    T().SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
}

STACK_OF(X509_NAME) * LoadClientCAList(std::string_view caFile, std::string_view caPath) {
    if (!LoadSSLLibraries()) return nullptr;
    auto* names = reinterpret_cast<STACK_OF(X509_NAME)*>(T().OPENSSL_sk_new_null());
    if (names == nullptr) return nullptr;
    const std::string folder(caPath);
    if (FolderExists(folder)) {
        const std::string base = SetTrailingSlash(folder);
        TSearchRec rec;
        if (FindFirst(base + "*", faAnyFile, rec) == 0) {
            do {
                // In a do-while loop, continue jumps to the condition, so FindNext still runs and
                // the search moves past the folder.
                if ((rec.Attr & faDirectory) != 0) continue;
                AddSubjectNames(LoadFileToString(base + rec.Name), names);
            } while (FindNext(rec) == 0);
            FindClose(rec);
        }
    }
    // The single file comes after the folder, so a CA present in both is found to be a duplicate
    // and listed once.
    AddSubjectNames(LoadFileToString(caFile), names);
    T().ERR_clear_error();
    if (T().OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(names)) <= 0) {
        // Frees only the list itself, not its elements, which is enough because this branch is
        // reached with no names in it.
        T().OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(names));
        return nullptr;
    }
    return names;
}

void LoadRequiredVerifications(SSL_CTX* context, std::string_view caFile, std::string_view caPath,
                               std::string_view listFile) {
    if (!TLSInitialised()) return;
    if (context != nullptr) {
        LoadVerifyLocations(context, std::string(caFile), std::string(caPath));
        T().ERR_clear_error();
    }
    // The new rows are built without the lock and swapped in at the end, so a concurrent check
    // sees the old set or the new one, never a mixture. A list with no usable lines leaves no
    // rows.
    std::vector<TRequiredVerification> rows;
    TStringArray lines;
    SplitToArray(Trim(LoadFileToString(listFile)), '\n', lines, false);
    for (const std::string& line : lines) {
        if (Trim(line).empty()) continue;
        TRequiredVerification row;
        // A line "Mail.Test|*CN=mail*||" gives the name "mail.test", a subject pattern, and empty
        // issuer and fingerprint. Lower-casing matters because CheckRequiredVerification
        // lower-cases the host before matching. File order is kept, and it decides which row
        // applies.
        row.Name = LowerCase(GetField(line, 0, '|'));
        row.SubjectPattern = GetField(line, 1, '|');
        row.IssuerPattern = GetField(line, 2, '|');
        row.Fingerprint = GetField(line, 3, '|');
        rows.push_back(row);
    }
    std::lock_guard<std::mutex> g(Unit().Lock);
    Unit().RequiredVerifications = std::move(rows);
}

std::vector<TRequiredVerification> RequiredVerifications() {
    std::lock_guard<std::mutex> g(Unit().Lock);
    return Unit().RequiredVerifications;
}

namespace {

// Whether the certificate was issued for Host (a name or an IP literal).
bool CertificateNamesHost(X509* cert, std::string_view host) {
    if (host.empty()) return false;
    const std::string h(host);
    in6_addr a6{};
    in_addr a4{};
    if (::inet_pton(AF_INET, h.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, h.c_str(), &a6) == 1)
        return T().X509_check_ip_asc(cert, h.c_str(), 0) == 1;
    return T().X509_check_host(cert, h.c_str(), h.size(), 0, nullptr) == 1;
}

// Empty patterns are skipped and the others must all match. A row that gives only an issuer still
// needs the certificate to name the host, as otherwise any certificate from that CA would do.
bool RowMatches(const TRequiredVerification& row, X509* cert, std::string_view name) {
    if (cert == nullptr) return false;
    if (!row.SubjectPattern.empty() &&
        !MatchCertificateName(T().X509_get_subject_name(cert), row.SubjectPattern.view()))
        return false;
    if (!row.IssuerPattern.empty() &&
        !MatchCertificateName(T().X509_get_issuer_name(cert), row.IssuerPattern.view()))
        return false;
    if (!row.Fingerprint.empty() && !SameText(CertificateFingerprint(cert), row.Fingerprint.view()))
        return false;
    // A verified chain alone says nothing about whom it was issued to.
    if (row.SubjectPattern.empty() && row.Fingerprint.empty() && !CertificateNamesHost(cert, name))
        return false;
    return true;
}

}  // namespace

bool CheckRequiredVerification(std::string_view name, SSL* session, std::int32_t mode, bool& found,
                               bool& passed, std::int32_t& verifyResult) {
    passed = true;
    found = false;
    verifyResult = 6;
    try {
        if (session != nullptr && SessionOpsLoaded())
            verifyResult = static_cast<std::int32_t>(T().SSL_get_verify_result(session));
        bool result = mode >= 1 && verifyResult == 0;
        // Works on a copy, so the unit lock is not held during the certificate calls.
        const std::vector<TRequiredVerification> rows = RequiredVerifications();
        const std::string host = LowerCase(name);
        for (const TRequiredVerification& row : rows) {
            // The first matching row decides and the loop stops there, so a row for one host must
            // stand above a wildcard row that also covers it.
            if (!MatchWildcard(host, row.Name.view())) continue;
            found = true;
            if (session != nullptr && SessionOpsLoaded()) {
                // This call returns a reference of our own, hence the free below. A peer that sent
                // no certificate gives null, which RowMatches refuses.
                X509* cert = T().SSL_get1_peer_certificate(session);
                const bool rowOK = RowMatches(row, cert, name);
                if (cert != nullptr) T().X509_free(cert);
                // Comes down to: the row matches, and either the result was already true or the
                // row has a fingerprint. With mode 1 and a non-zero verify result, a matching row
                // with a fingerprint gives true, while one with only a subject pattern gives
                // false.
                result = (rowOK && !result && !row.Fingerprint.empty()) || (result && rowOK);
            } else {
                result = false;
            }
            passed = result;
            break;
        }
        return result;
    } catch (...) {
        // If an exception arrives after a row was found, the peer counts as not passed; before
        // that, no row is known to apply, so passed stays true while the result is false.
        passed = !found;
        return false;
    }
}

bool PeerCertificateNamesHost(SSL* session, std::string_view host) {
    if (session == nullptr || !SessionOpsLoaded()) return false;
    X509* cert = T().SSL_get1_peer_certificate(session);
    if (cert == nullptr) return false;
    const bool named = CertificateNamesHost(cert, host);
    T().X509_free(cert);
    return named;
}

// ---------------------------------------------------------------------------
// Sessions

SSL* SSLNew(SSL_CTX* context) {
    try {
        if (context == nullptr || !SessionOpsLoaded() || T().SSL_new == nullptr) return nullptr;
        T().ERR_clear_error();
        return T().SSL_new(context);
    } catch (...) {
        return nullptr;
    }
}

void SetSSLHandshakeLimit(std::int32_t milliseconds) {
    // The new limit applies to handshakes that start later; a running one has already computed its
    // deadline.
    gHandshakeLimitMs.store(milliseconds > 0 ? milliseconds : kDefaultSSLHandshakeLimitMs);
}

std::int32_t SSLHandshakeLimit() {
    return gHandshakeLimitMs.load();
}

std::int32_t SSLHandshake(SSL* session, bool connect, std::int32_t limitMs, bool* timedOut) {
    if (timedOut != nullptr) *timedOut = false;
    if (session == nullptr || !SessionOpsLoaded()) return 0;
    const int fd = T().SSL_get_fd(session);
    // The early exits come before the descriptor's flags are changed, so they have nothing to
    // restore.
    if (fd < 0) return 0;
    // One deadline for the whole handshake: the descriptor's own time-out
    // bounds each read, but a peer sending a byte now and then would
    // otherwise hold the thread for as long as it likes.
    std::int32_t totalMs = limitMs > 0 ? limitMs : SSLHandshakeLimit();
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) == 0) {
        const std::int64_t socketMs = std::int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000;
        // The shorter time wins: a limit of 10000 with a 5 s receive time-out gives 5000, and a
        // time-out of 0, meaning none, leaves 10000. Comparing in 64 bits keeps a very long socket
        // time-out from overflowing before it is discarded.
        if (socketMs > 0 && socketMs < totalMs) totalMs = static_cast<std::int32_t>(socketMs);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);

    const int flags = ::fcntl(fd, F_GETFL);
    const bool wasBlocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    // A blocking descriptor could hold the thread inside the library past the deadline. In
    // non-blocking mode the library returns whenever it must wait, and the waiting is done in poll
    // with the time that is left.
    if (wasBlocking) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = 0;
    for (;;) {
        T().ERR_clear_error();
        r = connect ? T().SSL_connect(session) : T().SSL_accept(session);
        if (r > 0) break;
        const int err = T().SSL_get_error(session, r);
        // The wanted direction comes from the library, not from the side being played: a client
        // may need to read and a server to write at various points. With neither wanted the
        // handshake has failed for good, and timedOut stays false.
        short events = 0;
        if (err == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        if (events == 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Time left is cut to whole milliseconds, so less than one counts as expired. When poll
        // itself runs out, the loop gives the library one last try before ending here.
        if (left <= 0) {
            if (timedOut != nullptr) *timedOut = true;
            break;
        }
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        // An interrupted poll goes round again with the remaining time recomputed, so signals
        // cannot stretch the deadline.
        if (ready < 0 && errno != EINTR) break;
    }
    // All exits from the loop pass through here, so reads and writes afterwards block as the
    // socket's owner expects.
    if (wasBlocking) ::fcntl(fd, F_SETFL, flags);
    return r > 0 ? r : 0;
}

std::int32_t SSLAccept(SSL* session) {
    return SSLHandshake(session, false);
}

std::int32_t SSLConnect(SSL* session) {
    return SSLHandshake(session, true);
}

std::int32_t SSLTransfer(SSL* session, void* buf, std::int32_t count, bool read) {
    if (session == nullptr || buf == nullptr || count <= 0 || !SessionOpsLoaded()) return 0;
    // The retry repeats the call with the same buffer and count, which OpenSSL demands when a
    // write has to be resumed.
    const int r = RetryInterrupted(session, [&] {
        return read ? T().SSL_read(session, buf, count) : T().SSL_write(session, buf, count);
    });
    return r > 0 ? r : 0;
}

std::int32_t SSLRead(SSL* session, void* buf, std::int32_t count) {
    return SSLTransfer(session, buf, count, true);
}

std::int32_t SSLWrite(SSL* session, const void* buf, std::int32_t count) {
    // Dropping const is sound because SSLTransfer only reads from the buffer when its last
    // argument is false.
    return SSLTransfer(session, const_cast<void*>(buf), count, false);
}

bool SSLWaitForData(SSL* session, std::int32_t timeoutMs) {
    if (session == nullptr || !SessionOpsLoaded()) return false;
    // Must come before the wait: bytes the library has already decrypted no longer make the
    // descriptor readable, so waiting on it first could time out with data at hand.
    if (T().SSL_pending(session) > 0) return true;
    // A readable descriptor may hold only part of a record or a protocol message, so an SSLRead
    // after a true result can still block.
    return WaitForReadable(T().SSL_get_fd(session), timeoutMs) > 0;
}

void SSLFree(SSL* session) {
    if (session == nullptr || !SessionOpsLoaded()) return;
    // The closing alert only ends a session that was established; after a
    // failed handshake the library forbids it.
    if (T().SSL_is_init_finished(session)) T().SSL_shutdown(session);
    T().SSL_free(session);
    T().ERR_clear_error();
}

std::int32_t ConnectSSLToHost(TCustomWinSocket& socket, SSL_CTX* context, std::string_view host,
                              std::int32_t limitMs, bool* timedOut) {
    // Cleared here as well as in SSLHandshake, because several failures return before the
    // handshake is reached.
    if (timedOut != nullptr) *timedOut = false;
    if (context == nullptr || socket.Handle == -1 || !StartTLS()) return 0;
    // Releases the session of an earlier handshake first; assigning over it would lose the only
    // pointer the socket has to it.
    socket.FreeSSL();
    SSL* s = static_cast<SSL*>(SeamNewSession(context, socket.Handle));
    if (s == nullptr) return 0;
    // Stored before the handshake, so that the socket owns the session even when the handshake
    // fails, and its FreeSSL releases it.
    socket.SSL = s;
    return ConnectSessionToHost(s, std::string(host), limitMs, timedOut);
}

std::int32_t AcceptSSLWithin(TCustomWinSocket& socket, SSL_CTX* context, std::int32_t limitMs) {
    if (context == nullptr || socket.Handle == -1 || !StartTLS()) return 0;
    socket.FreeSSL();
    SSL* s = static_cast<SSL*>(SeamNewSession(context, socket.Handle));
    if (s == nullptr) return 0;
    socket.SSL = s;
    // Passes no time-out flag, so an expired limit and a refused handshake both reach the caller
    // as 0.
    return SSLHandshake(s, false, limitMs);
}

}  // namespace corvane
