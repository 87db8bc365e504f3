// The DNS public-key record that publishes the signing key of a domain,
// under the name the administration objects use for it.
#pragma once

#include <string>
#include <string_view>

#include "mail/senderauth/DKIMSignature.h"

namespace corvane {

// MakeDKIMKeyRecord (mail/senderauth/DKIMSignature.h): the record
// "v=DKIM1; k=rsa; n=<bits>; p=<public key>" of the private key, '' when
// the key cannot be read.
inline std::string BuildDKIMKeyRecord(std::string_view privateKey) {
    return MakeDKIMKeyRecord(privateKey);
}

}  // namespace corvane
