#include "mail/rules/DNSChecks.h"

#include <vector>

#include "mail/queue/DeliverySeams.h"
#include "mail/rules/PatternGroups.h"
#include "net/dns/DNSQueryCache.h"
#include "net/pcre/PCREBinding.h"
#include "net/socket/SocketUtils.h"
#include "platform/mime/Addresses.h"
#include "platform/os/IPAddressText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxShortText = 255;

// A query object on the server's DNS settings and their answer cache.
class TSharedCacheQuery : public TDNSQueryCache {
  public:
    TSharedCacheQuery() : TDNSQueryCache(nullptr, false) { Properties = DnsQueryProperties(); }
};

bool IsIPText(std::string_view s) {
    std::uint32_t v4;
    TIPv6Bytes v6;
    return ParseIPv4Address(s, v4) || ParseIPv6Address(s, v6);
}

// Whether one zone entry ("zone[,1][;reason]") lists the address
// whose reversed form is Reversed; true when it does not. On a listing
// ZoneReason gets the zone's reason text (its first TXT answer when one
// was asked for and came, else the text after ';').
bool CheckBlockListZone(const std::string& reversed, std::string_view entry,
                        std::string_view answerPattern, std::string& zoneReason) {
    std::string reason;
    if (const std::size_t semi = entry.find(';'); semi != std::string_view::npos) {
        reason = Trim(entry.substr(semi + 1));
        entry = entry.substr(0, semi);
    }
    bool useTXT = false;
    if (const std::size_t comma = entry.find(','); comma != std::string_view::npos) {
        useTXT = TrimView(entry.substr(comma + 1)) == "1";
        entry = entry.substr(0, comma);
    }
    const std::string zone = Trim(entry);
    if (zone.empty()) return true;
    const std::string name = reversed + "." + zone;

    TSharedCacheQuery query;
    bool listed = false;
    std::string first;
    bool askA = true;
    if (useTXT) {
        const bool answered = query.LookupTXT(name);
        if (answered && query.RCode == dnsRCodeNoError) {
            const std::vector<std::string> texts = DecodeDnsTXTAnswers(query.Response, 1);
            if (!texts.empty()) {
                listed = true;
                first = texts.front();
                reason = Trim(std::string_view(first).substr(0, kMaxShortText));
            }
        }
        // A zone that publishes only addresses answers the TXT question
        // with nothing; "no such name" needs no second question.
        askA = !listed && !(answered && query.RCode == dnsRCodeNameError);
    }
    if (askA && !listed && query.LookupA(name) && query.RCode == dnsRCodeNoError &&
        query.ACount > 0) {
        listed = true;
        first = query.GetAddressText(0);
    }
    if (!listed) return true;
    if (!answerPattern.empty() && !RegExMatch(std::string(answerPattern).c_str(), first.c_str(), 0))
        return true;
    zoneReason = reason;
    return false;
}

// Appends the answer section of Response to Out, written out by record
// type.
void AppendAnswersAsText(const std::string& response, std::string& out) {
    const std::string_view msg(response);
    TDnsRequestHeader header;
    if (!DecodeDnsHeader(msg, header)) return;
    std::int32_t pos = 12;
    for (std::int32_t q = 0; q < header.QDCount && pos >= 0; ++q) {
        std::string name;
        std::uint16_t qtype = 0, qclass = 0;
        pos = DecodeDnsQuestion(msg, pos, name, qtype, qclass);
    }
    if (pos < 0) return;
    const std::vector<std::string> texts = DecodeDnsTXTAnswers(msg, header.ANCount);
    std::size_t textIndex = 0;
    for (std::int32_t i = 0; i < header.ANCount; ++i) {
        TDnsRecordHeader rr;
        if (DecodeDnsRecordHeader(msg, pos, rr) < 0) break;
        const std::int32_t data = rr.DataPos;
        const std::int32_t end = rr.DataPos + rr.DataLength;
        std::string line;
        bool have = false;
        switch (rr.RType) {
            case dnsTypeA:
                if (rr.DataLength == 4) {
                    line = std::to_string(std::uint8_t(msg[data])) + "." +
                           std::to_string(std::uint8_t(msg[data + 1])) + "." +
                           std::to_string(std::uint8_t(msg[data + 2])) + "." +
                           std::to_string(std::uint8_t(msg[data + 3]));
                    have = true;
                }
                break;
            case dnsTypeCNAME:
            case dnsTypePTR: {
                const std::int32_t p = DecodeDnsNameRecord(msg, data, line);
                have = p >= 0 && p <= end;
                break;
            }
            case dnsTypeTXT:
                if (textIndex < texts.size()) {
                    line = texts[textIndex++];
                    have = true;
                }
                break;
            case dnsTypeMX: {
                std::uint16_t preference = 0;
                std::string exchange;
                const std::int32_t p = DecodeDnsMXRecord(msg, data, preference, exchange);
                if (p >= 0 && p <= end) {
                    line = exchange + " " + std::to_string(preference);
                    have = true;
                }
                break;
            }
            case dnsTypeAAAA:
                if (rr.DataLength == 16) {
                    TIPv6Bytes a;
                    for (std::size_t b = 0; b < a.size(); ++b)
                        a[b] = static_cast<std::uint8_t>(msg[data + std::int32_t(b)]);
                    line = IPv6ToText(a);
                    have = true;
                }
                break;
            case dnsTypeSRV: {
                std::uint16_t priority = 0, weight = 0, port = 0;
                std::string target;
                const std::int32_t p =
                    DecodeDnsSRVRecord(msg, data, priority, weight, port, target);
                if (p >= 0 && p <= end) {
                    line = std::to_string(priority) + " " + std::to_string(weight) + " " +
                           std::to_string(port) + " " + target;
                    have = true;
                }
                break;
            }
            case dnsTypeNAPTR: {
                std::uint16_t order = 0, preference = 0;
                std::string flags, services, regexp, replacement;
                const std::int32_t p = DecodeDnsNAPTRRecord(msg, data, order, preference, flags,
                                                            services, regexp, replacement);
                if (p >= 0 && p <= end) {
                    line = std::to_string(order) + " " + std::to_string(preference) + " " + flags +
                           " " + services + " " + regexp + " " + replacement;
                    have = true;
                }
                break;
            }
            default:
                break;
        }
        if (have) out += OneLine(std::move(line)) + "\r\n";
        pos = end;
    }
}

}  // namespace

bool CheckDNSBlockLists(std::string_view ip, std::string_view listFile, std::string& reason,
                        std::string_view zones, std::string_view answerPattern) {
    try {
        const std::string address = UnmapIPv4Address(TrimView(ip));
        // Only addresses are asked for: any other text would put a name of
        // the caller's choosing in front of the zone.
        if (address.empty() || !IsIPText(address)) return true;
        const std::string reversed = ReverseIPAddress(address);
        std::string zoneReason;
        if (!zones.empty()) {
            if (CheckBlockListZone(reversed, zones, answerPattern, zoneReason)) return true;
            reason = zoneReason.empty() ? Trim(zones) : zoneReason;
            reason.resize(std::min(reason.size(), kMaxShortText));
            return false;
        }
        if (listFile.empty()) return true;
        const std::shared_ptr<const TPatternItem> file = LoadPatternFile(listFile);
        for (const std::string& entry : file->Lines) {
            std::string_view line = std::string_view(entry).substr(0, kMaxShortText);
            if (line.empty()) continue;
            bool allow = false;
            if (line.size() >= 2 && line[1] == ':') {
                allow = line[0] == '1';
                line.remove_prefix(2);
            }
            if (CheckBlockListZone(reversed, line, answerPattern, zoneReason)) continue;
            if (allow) return true;
            reason = zoneReason.empty() ? Trim(line) : zoneReason;
            reason.resize(std::min(reason.size(), kMaxShortText));
            return false;
        }
    } catch (...) {
        // A failure lists nobody.
    }
    return true;
}

bool GetReverseDNSName(std::string_view ip, std::string& name) {
    name.clear();
    try {
        const std::string address = UnmapIPv4Address(TrimView(ip));
        if (address.empty()) return true;
        if (address == "127.0.0.1" || MatchIPMask(address, "192.168.*.*") ||
            MatchIPMask(address, "10.*.*.*") || MatchIPMask(address, "172.16-31.*.*")) {
            name = address.substr(0, kMaxShortText);
            return true;
        }
        TSharedCacheQuery query;
        if (!query.LookupPTR(address, true)) return true;
        if (query.RCode != dnsRCodeNoError && query.RCode != dnsRCodeServerFailure) return false;
        for (std::int32_t i = 0; i < query.AnswerCount; ++i) {
            if (query.GetAnswerType(i) != dnsTypePTR) continue;
            const std::int32_t tag = query.GetAnswerTag(i);
            if (tag >= 0) name = query.GetHostname(tag).substr(0, kMaxShortText);
        }
    } catch (...) {
        // What was found stands.
    }
    return true;
}

bool HasReverseDNSName(std::string_view ip) {
    std::string name;
    return GetReverseDNSName(ip, name);
}

bool CheckDomainMX(std::string_view address) {
    try {
        const std::string domain = GetAddressDomain(address);
        if (domain.empty()) return true;
        TSharedCacheQuery query;
        if (query.LookupMX(domain) && query.RCode != dnsRCodeNoError &&
            query.RCode != dnsRCodeServerFailure)
            return false;
    } catch (...) {
        // No answer proves nothing.
    }
    return true;
}

std::string DnsLookupAsText(std::string_view name, std::int32_t qtype) {
    std::string out;
    if (name.empty()) return out;
    try {
        TSharedCacheQuery query;
        if (query.Properties == nullptr) {
            const std::string servers = GetSystemDNSServers();
            query.Server = Trim(std::string_view(servers).substr(0, servers.find(';')));
        }
        const std::string asked(name.substr(0, kMaxShortText));
        const bool ok =
            qtype == dnsTypePTR ? query.LookupPTR(asked, true) : query.Lookup(asked, qtype);
        if (ok && query.RCode == dnsRCodeNoError) AppendAnswersAsText(query.Response, out);
    } catch (...) {
        // The text built so far stands.
    }
    return out;
}

void InstallDNSCheckHooks() {
    ReverseDNSNameHook().Set([](std::string_view ip, std::string& name) {
        return GetReverseDNSName(ip, name) && !name.empty();
    });
}

}  // namespace corvane
