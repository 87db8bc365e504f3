// The small message forms that the servers' SASL exchanges share: a fresh
// CRAM-MD5 challenge, and the split of the decoded CRAM-MD5 and PLAIN
// answers into their user name and secret.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// A challenge no other exchange gets, in the form CRAM-MD5 clients expect:
// "<" + 64 random bits from the secure source in decimal + "." + the Unix
// time + "@" + Host + ">".
std::string NewCRAMMD5Challenge(std::string_view host);

// The decoded CRAM-MD5 answer "user digest": the text before the first
// blank is the user name, the rest, trimmed, the digest. Without a blank
// the whole answer is the digest and Login is ''.
void SplitCRAMMD5Answer(std::string_view decoded, std::string& login, std::string& digest);

// The decoded PLAIN answer "authzid NUL authcid NUL password": Login
// receives authcid and Password the text after the second NUL. False (both
// '') when the answer has fewer than two NULs.
bool SplitPlainAnswer(std::string_view decoded, std::string& login, std::string& password);

}  // namespace corvane
