// The DNS lookups of the sender checks (DKIM key records, SPF records and
// the names and addresses SPF mechanisms ask for), each answered as data,
// "nothing there" or a failure. Every lookup goes to the server's DNS
// settings without the shared answer cache, so two checks never share
// answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns/DNSQueryCache.h"

namespace corvane {

enum class TDnsStatus : std::uint8_t {
    Answer,  // records of the asked type came back
    Void,    // the name does not exist, or has no records of that type
    Error,   // no server answered, or one answered with a failure
};

// One object per check and thread.
class TSenderAuthDns {
  public:
    TSenderAuthDns();
    TSenderAuthDns(const TSenderAuthDns&) = delete;
    TSenderAuthDns& operator=(const TSenderAuthDns&) = delete;

    // The TXT records of Name, each whole, at most MaxRecords of them.
    TDnsStatus TXT(std::string_view name, std::vector<std::string>& texts, std::int32_t maxRecords);
    // The A (or with IPv6 the AAAA) addresses of Name as text.
    TDnsStatus Addresses(std::string_view name, bool ipv6, std::vector<std::string>& addresses);
    // The exchange names of Name's MX records in answer order.
    TDnsStatus MX(std::string_view name, std::vector<std::string>& hosts);
    // The names of the PTR records of the address IP.
    TDnsStatus PTR(std::string_view ip, std::vector<std::string>& names);

  private:
    // The status of the lookup just made, with Found records of its type.
    TDnsStatus StatusOf(bool ok, std::int32_t found) const;

    TDNSQueryCache query_;
};

}  // namespace corvane
