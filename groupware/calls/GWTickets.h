// Share tickets and click-to-call.
//
// A share ticket grants access to one folder of one group with fixed
// rights to whoever holds it: the text "group=..&folder=..&rights=..&
// expire=..&id=.." (values percent-encoded), then "&key=" and its
// signature, compressed with zlib and base64-coded. The signature is keyed
// with the name of the groupware super user and the installation's ticket
// key, a random key of its own in the groupware folder: replacing that file
// revokes every ticket handed out. A ticket always expires, 30 days after
// it was made unless it says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The lifetime of a ticket made without an expiry time.
constexpr std::int64_t kTicketDefaultLifetime = 30 * 86400;

// The ticket key file: "ticket.key" in the groupware folder.
std::string TicketKeyFile();

// The 32 bytes of the ticket key; made (mode 0600, under the file's lock)
// when the file is missing or does not hold a key. Raises when no key can
// be read or made.
std::string TicketKey();

// The signature of a ticket body, 64 lower-case hex digits: with K the
// ticket key and N the super user's name, SHA-256(H2 + Body + N + SHA-1(K))
// where H2 = SHA-1(K + SHA-1(Body + K + N)), every digest in lower-case hex.
std::string TicketSignature(std::string_view body);

}  // namespace corvane
