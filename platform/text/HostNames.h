// Host names in URLs and the registrable main domain of a host, as the
// anti-spam URL checks and the server's own URL handling need them.
//
// Texts are taken as the configuration stores them, at most 255 characters;
// a longer text is read as its first 255.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The host of a URL: the text after the first "//" up to the next '/', with
// any "user:password@" removed; a ":port" stays. '' when url holds no "//".
std::string GetUrlHost(std::string_view url);

// The registrable main domain of a host name or URL, lower-cased: the last
// two labels, or the last three under a known second-level suffix (co.uk,
// com.au, ...). Scheme, path, user and port are dropped and the name is
// cleaned with CleanHostName first. A host with fewer labels comes back
// whole ("localhost" stays "localhost").
std::string GetMainDomain(std::string_view host);

// Makes host a plain dotted name: every character other than a letter,
// digit, '-' or '.' becomes '.', a '-' after the last '.' becomes '.', and
// runs of dots become one dot.
void CleanHostName(std::string& host);

// Whether Name uses only letters, digits, '-', '.', '[' and ']' among the
// characters below 127 (characters from 127 up are accepted), holds no ".."
// and is not ".". An empty name passes.
bool IsValidDomainName(std::string_view name);

}  // namespace corvane
