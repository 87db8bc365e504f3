/*
 * Runs DNS lookups on one query object and reduces each outcome to answer, void or error. A lookup
 * first empties the caller's list, then copies out the records of the asked type and hands success
 * and count to StatusOf. That method also reads the reply still held in query_, so it must run
 * before the next lookup on the same object.
 */
#include "mail/senderauth/internal/SenderAuthDns.h"

namespace corvane {

TSenderAuthDns::TSenderAuthDns() : query_(nullptr, false) {
    query_.Properties = DnsQueryProperties();
}

TDnsStatus TSenderAuthDns::StatusOf(bool ok, std::int32_t found) const {
    if (ok) {
        // A lookup can succeed and still yield nothing of the asked type, so the count decides as
        // well as the reply code.
        if (query_.RCode == dnsRCodeNameError || found == 0) return TDnsStatus::Void;
        return TDnsStatus::Answer;
    }
    // The client counts an address answer without records as a failure; an
    // answer to this very query that says "no error" is no failure here.
    if (query_.RCode == dnsRCodeNoError && !query_.Response.empty() &&
        query_.ResponseID == query_.QueryID && query_.AnswerCount == 0)
        return TDnsStatus::Void;
    return TDnsStatus::Error;
}

TDnsStatus TSenderAuthDns::TXT(std::string_view name, std::vector<std::string>& texts,
                               std::int32_t maxRecords) {
    texts.clear();
    const bool ok = query_.LookupTXT(name);
    if (ok) texts = DecodeDnsTXTAnswers(query_.Response, maxRecords);
    return StatusOf(ok, std::int32_t(texts.size()));
}

TDnsStatus TSenderAuthDns::Addresses(std::string_view name, bool ipv6,
                                     std::vector<std::string>& addresses) {
    addresses.clear();
    const bool ok = ipv6 ? query_.LookupAAAA(name) : query_.LookupA(name);
    if (ok) {
        if (ipv6) {
            for (std::int32_t i = 0; i < query_.AAAACount; ++i)
                addresses.push_back(IPv6ToText(query_.GetIPv6Address(i)));
        } else {
            for (std::int32_t i = 0; i < query_.ACount; ++i)
                addresses.push_back(query_.GetAddressText(i));
        }
    }
    return StatusOf(ok, std::int32_t(addresses.size()));
}

TDnsStatus TSenderAuthDns::MX(std::string_view name, std::vector<std::string>& hosts) {
    hosts.clear();
    const bool ok = query_.LookupMX(name);
    if (ok)
        for (std::int32_t i = 0; i < query_.MXCount; ++i) hosts.push_back(query_.GetMXExchange(i));
    return StatusOf(ok, std::int32_t(hosts.size()));
}

TDnsStatus TSenderAuthDns::PTR(std::string_view ip, std::vector<std::string>& names) {
    names.clear();
    const bool ok = query_.LookupPTR(ip, true);
    if (ok) {
        for (std::int32_t i = 0; i < query_.AnswerCount; ++i) {
            // A reverse lookup may also bring back CNAME records, as with delegated address
            // ranges. They are passed over, so names can be shorter than AnswerCount.
            if (query_.GetAnswerType(i) != dnsTypePTR) continue;
            const std::int32_t tag = query_.GetAnswerTag(i);
            if (tag >= 0) names.push_back(query_.GetHostname(tag));
        }
    }
    return StatusOf(ok, std::int32_t(names.size()));
}

}  // namespace corvane
