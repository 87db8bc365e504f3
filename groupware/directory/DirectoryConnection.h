// A bound connection to a directory server, shared by the synchronisation
// with remote directories and the account entries of the local directory.
//
// A server text is a host name or address with an optional ":port" (an
// IPv6 address in square brackets), optionally behind an LDAP URL scheme:
// "ldaps://" connects with TLS (port 636), "ldap+tls://" asks for StartTLS
// on the plain port and refuses the bind when the server cannot start it,
// and "ldap://" or no scheme binds in clear. A bind that sends a password
// in clear to a host that is not this machine's loopback interface is
// logged as a warning (never with the password).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/ldap/LDAPBinding.h"

namespace corvane {

// How a server text asks to be reached.
struct TDirectoryServer {
    std::string Host;
    std::uint16_t Port = 389;
    bool UseSSL = false;    // TLS from the start (ldaps)
    bool StartTLS = false;  // StartTLS before the bind (ldap+tls)
};

// The host, port and transport of a server text; an empty host when the
// text names none.
TDirectoryServer ParseDirectoryServerText(std::string_view server);

// Whether a bind to Server with a non-empty Password would send the
// password in clear over the network: neither ldaps nor StartTLS, and the
// host is not the loopback interface.
bool IsPlainRemoteBind(const TDirectoryServer& server, std::string_view password);

// One connection, unbound and closed when the object goes away.
class TDirectoryConnection {
  public:
    TDirectoryConnection() = default;
    ~TDirectoryConnection() { Close(); }
    TDirectoryConnection(const TDirectoryConnection&) = delete;
    TDirectoryConnection& operator=(const TDirectoryConnection&) = delete;

    // Loads the client library, connects to Server with protocol version 3
    // and binds with simple authentication as BindDN with Password. False,
    // with nothing left open, when the library is missing, the server text
    // names no host, StartTLS is asked for and fails, or the bind is
    // refused.
    bool Open(std::string_view server, std::string_view bindDN, std::string_view password);
    void Close();

    LDAP* Handle() const { return ld_; }

    // Deletes the entry DN; the server's result code.
    std::int32_t Delete(std::string_view dn);

  private:
    LDAP* ld_ = nullptr;
};

}  // namespace corvane
