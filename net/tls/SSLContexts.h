// The process-wide table of TLS server contexts by local address, local
// port and service name, with one default context; the TLS methods and the
// certificate folders the services build their contexts with; and two
// small address routines of the relay checks (a host's IPv4 address, and
// whether a host or address belongs to this machine).
//
// The table is filled at service start (LoadSSLContexts from the
// certificate list file, AddSSLContext from the service bindings) and read
// by every TLS connection (GetSSLContextForAddress); the table owns its
// contexts and frees them in FreeSSLContexts at service stop. Sessions made
// from a context keep it alive until they end.
//
// Certificate list file: one context per line "address=certificate;verify;
// ca" (verify and ca may be left out; a line without '=' is ignored; every
// field is trimmed). The address may be empty (any address). A relative
// certificate or ca name is taken below the certificate base folder. A
// verify other than 0 requires client certificates, verified against ca (a
// CA folder when it names one, else a CA file) or, when ca is empty,
// against the base folder's CA file and CA folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/tls/SSLUseUnit.h"

namespace corvane {

// One context of the table; empty texts and port 0 match anything.
struct TSSLContextEntry {
    std::string Address;      // at most 64 characters
    std::string ServiceName;  // "SMTPSSL", "POP3SSL", "IMAPSSL", "IMSSL", "SIPSSL", ...
    SSL_CTX* Context = nullptr;
    std::uint16_t Port = 0;
};

// ---------------------------------------------------------------------------
// Methods and folders (process-wide)

// The method of the services' listener contexts; smSSLv23_method at first.
TSSLMethod DefaultListenerMethod() noexcept;
void SetDefaultListenerMethod(TSSLMethod method) noexcept;
// The method of the services' client contexts; smSSLv3_method at first.
TSSLMethod DefaultClientMethod() noexcept;
void SetDefaultClientMethod(TSSLMethod method) noexcept;
// The folder relative certificate names are taken below; empty means the
// running program's folder.
std::string CertificateBaseFolder();
void SetCertificateBaseFolder(std::string_view folder);
// The default CA file and CA folder names below the base folder ("ca.pem"
// and "_certs/" once the settings are loaded; empty before).
std::string CAFileName();
void SetCAFileName(std::string_view name);
std::string CAFolderName();
void SetCAFolderName(std::string_view name);

// Whether Value is the ordinal of one of the known methods.
bool IsKnownSSLMethod(std::int32_t value) noexcept;

// ---------------------------------------------------------------------------
// The table

// Builds the default context from CertificateFile (no client verification;
// also handed back in DefaultContext), then one entry per usable line of
// ListFile (an empty name reads no list). False, reading no list, when the
// default context cannot be built. A missing list file leaves the default
// context alone. Lines whose certificate cannot be used are skipped (the
// context creator has logged why).
bool LoadSSLContexts(TSSLMethod method, std::string_view certificateFile, SSL_CTX*& defaultContext,
                     std::string_view listFile);

// Builds one server context and, when that succeeded, appends an entry for
// it (Address and ServiceName cut to 64 characters); true when added.
bool AddSSLContext(TSSLMethod method, std::string_view address, std::uint16_t port,
                   std::string_view certificateFile, std::string_view serviceName, bool verifyCA,
                   std::string_view caFile, std::string_view caPath);

// The context of the first entry, in the order added, whose service name,
// address and port each are empty (0) or equal to the given ones (exact,
// case-sensitive); else the default context; nullptr when there is none.
SSL_CTX* GetSSLContextForAddress(std::string_view address, std::uint16_t port,
                                 std::string_view serviceName);

// The default context (nullptr when none) and a copy of the entries.
SSL_CTX* DefaultSSLContext();
std::vector<TSSLContextEntry> SSLContextEntries();

// Frees the default context and every entry's context; the table is empty
// afterwards.
void FreeSSLContexts();

// ---------------------------------------------------------------------------
// Addresses

// The first IPv4 address of Host in dotted form through the installed DNS
// lookup of the socket layer; '' when there is none.
std::string ResolveHostName(std::string_view host);

// True when HostOrAddress (a host name is resolved first) is one of the
// machine's own addresses (GetLocalIPAddresses); false for ''.
bool IsLocalServerAddress(std::string_view hostOrAddress);
// The same against the given address list ("ip;ip;").
bool IsLocalServerAddressIn(std::string_view hostOrAddress, std::string_view localAddresses);

}  // namespace corvane
