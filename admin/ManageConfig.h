// The management functions of the server administration object addressed by
// text: the server certificates bound to addresses (cert.dat), the trusted
// certificate authorities (the _certs folder and the ca.pem bundle of the
// configuration folder) and the DKIM public-key record of a private key.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Runs Action on Path with the name=value items of Params (separated by '&',
// values URL-encoded). Path and Action are compared exactly:
//   "system/certificates/server certificates": "list" (answer "0" then one
//     line per entry: id, ip, cert, cn, issuer, expiration, subject, bits,
//     fingerprint as URL-encoded items each followed by '&', then CR LF),
//     "add" (ip, cert), "del" (id), "edit" (id, ip, cert);
//   "system/certificates/ca certificates": "list" (id, orgunit, org,
//     subject, expiration, country), "add" (cert), "del" (id);
//   "management/domain/dkim": "getselector" (pkey: the PEM text of an RSA
//     private key) answers the DNS record.
// Changing actions answer "1" when done and "0" when refused; any other Path
// or Action answers "0". Entry 1 of the server list is the default
// certificate, which is not stored in cert.dat and cannot be deleted or
// edited. A certificate file that is added must hold a readable certificate.
std::string ManageConfig(std::string_view path, std::string_view action, std::string_view params);

}  // namespace corvane
