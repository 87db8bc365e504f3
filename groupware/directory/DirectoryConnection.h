// A bound connection to a directory server for the synchronisation with
// remote directories and the account entries of the local directory.
//
// The server text is read as the contact mirror reads its host
// (ParseLDAPContactServer: host, host:port, [IPv6]:port, optionally after
// "ldap://" or "ldaps://"), and the password is guarded the same way:
// "ldaps://" is TLS from the start; a host on this machine's loopback
// interface is bound in clear (nothing leaves the machine); any other host
// is asked for StartTLS first, and when it does not offer it the bind runs
// without TLS only for a host written with an explicit "ldap://" scheme,
// with a warning in the log, or without a password. The password is never
// logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/ldap/LDAPBinding.h"

namespace corvane {

// One connection, unbound and closed when the object goes away.
class TDirectoryConnection {
  public:
    TDirectoryConnection() = default;
    ~TDirectoryConnection() { Close(); }
    TDirectoryConnection(const TDirectoryConnection&) = delete;
    TDirectoryConnection& operator=(const TDirectoryConnection&) = delete;

    // Loads the client library, connects to Server with protocol version 3
    // and binds with simple authentication as BindDN with Password (see
    // above). False, with nothing left open, when the library is missing,
    // the server text names no host, no connection may carry the password
    // or the bind is refused.
    bool Open(std::string_view server, std::string_view bindDN, std::string_view password);
    void Close();

    LDAP* Handle() const { return ld_; }

    // Deletes the entry DN; the server's result code.
    std::int32_t Delete(std::string_view dn);

  private:
    LDAP* ld_ = nullptr;
};

}  // namespace corvane
