// The rewrite and redirect rules of a site (its REDIRECT list), applied to
// a request before its URL is mapped to a file.
//
// A plain rule (REGEX off) redirects when the URL, or the host and URL,
// starts with its pattern or matches it as a wildcard mask; the first
// matching plain rule ends the list. A regular-expression rule matches its
// pattern against the URL or a request variable and can rewrite the URL,
// redirect, forbid and chain; its TO is the target, blanks and a flag word
// such as [R=301,L]. Only the rules' own patterns are ever compiled: the
// client's text is only a subject, and every match runs within the
// matcher's step and depth limits. Each site's patterns are compiled once
// and kept until its rule list changes.
//
// A rewritten URL is still the client's path: the caller maps it with the
// same checks as any request URL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The flags of a regular-expression rule.
struct TRewriteFlags {
    bool Redirect = false;
    bool Last = false;
    bool Forbidden = false;
    bool Chain = false;
    bool Variable = false;
    std::int32_t Status = 0;  // of "r=NNN"; 0 when none or not a number
    std::string VariableName;
    std::string Normalised;  // the flag word as the tests see it: ",r=301,l,"
};

// The flags of the TO text of a regular-expression rule: its second word
// (words separated by runs of blanks), lower-cased, without its first and
// last characters and between commas. An empty flag word means last.
TRewriteFlags ParseRewriteFlags(std::string_view to);

// What the rules may look at besides the URL and the head.
struct TRewriteRequest {
    std::string HostPort;       // the host asked for, with its port when given
    std::string RemoteAddress;  // the client's address
    bool IsSSL = false;
};

// The value of the request variable Name (compared exactly):
// "http_user_agent", "http_referer" (header values), "http_host" (HostPort
// up to its ':'), "the_request" (the first line), "remote_ip",
// "http_method" (the text before the first blank); '' for any other.
std::string GetRewriteVariable(std::string_view name, std::string_view requestHead,
                               const TRewriteRequest& request);

// Applies the rules of Site (an index out of range has none). Forbidden
// and RedirectURL are reset first; URL (path and query) and RequestHead
// (request line and header lines) are rewritten in place; RedirectURL is
// the redirect target, followed by a line feed and the status when the rule
// gave one. True when any rule matched.
bool ApplyRewriteRules(std::int32_t site, const TRewriteRequest& request, std::string& requestHead,
                       std::string& url, std::string& redirectURL, bool& forbidden);

}  // namespace corvane
