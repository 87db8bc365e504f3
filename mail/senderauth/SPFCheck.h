// Sender Policy Framework checks (RFC 7208): whether the connecting client
// may send mail for the envelope sender's domain (or, for the null sender,
// for its HELO name), judged by the domain's "v=spf1" TXT record with its
// macros, mechanisms, include and redirect.
//
// Evaluation is that of RFC 7208: terms from left to right, the first
// mechanism that matches gives the result; redirect= applies only when no
// mechanism matched; a, mx carry IPv4 and IPv6 prefix lengths and look up
// AAAA records for an IPv6 client; the record must begin with "v=spf1";
// two such records, a syntax error, more than kSPFMaxDnsTerms terms that
// query DNS or more than kSPFMaxVoidLookups lookups that find nothing
// make the check a permanent error. A TXT record is read whole, its
// character-strings joined.
//
// Every call has its own DNS query object (the server's DNS settings, no
// answer cache) and state, so sessions may check at once from many
// threads; nothing is logged and nothing raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The result of a check, in this order. spfUnknown stands for a
// permanent error (no domain to check, a broken or ambiguous record, a
// limit exceeded), spfError for a temporary one (DNS failed).
enum TSPFResult : std::uint8_t {
    spfUnknown,
    spfNone,
    spfError,
    spfFail,
    spfPass,
    spfNeutral,
    spfSoftFail,
};

// The limits of one check.
inline constexpr std::int32_t kSPFMaxDnsTerms = 10;    // include, a, mx, ptr, exists, redirect
inline constexpr std::int32_t kSPFMaxVoidLookups = 2;  // term lookups that find nothing
inline constexpr std::int32_t kSPFMaxNames = 10;       // MX hosts and PTR names per term
inline constexpr std::int32_t kSPFMaxNesting = 20;     // include and redirect depth
inline constexpr std::int32_t kSPFMaxSeconds = 20;     // then the check is a temporary error

// The check of client address IP (IPv4 dotted or IPv6 text; an IPv4-mapped
// IPv6 address counts as IPv4) for the bare envelope Sender (empty for
// the null sender, which checks "postmaster@" + HeloDomain). spfUnknown
// when there is no domain to check or IP is no address.
TSPFResult CheckSPF(std::string_view ip, std::string_view sender, std::string_view heloDomain);

// The name of a result as RFC 7208 writes it ("pass", "permerror", ...).
std::string_view SPFResultName(TSPFResult result);

// Expands the macros of Text (RFC 7208 section 7) for a check of IP and
// Sender (the null sender as in CheckSPF) whose current domain is Domain.
// False for a macro that is not well-formed. The %{p} macro asks DNS.
bool ExpandSPFMacros(std::string_view text, std::string_view ip, std::string_view sender,
                     std::string_view heloDomain, std::string_view domain, std::string& expanded);

}  // namespace corvane
