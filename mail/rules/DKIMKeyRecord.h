// The DNS public-key record that publishes the signing key of a domain.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The record "v=DKIM1; k=rsa; n=<bits>; p=<public key>" of the RSA private
// key PrivateKey (PEM text, or its bare base64 body): n is the key's bit
// figure as the key reader sets it, p the base64 of its public half without
// line breaks. '' when the key cannot be read.
std::string BuildDKIMKeyRecord(std::string_view privateKey);

}  // namespace corvane
