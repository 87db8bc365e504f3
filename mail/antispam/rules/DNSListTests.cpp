// The DNS list tests: see DNSListTests.h.
#include "mail/antispam/rules/DNSListTests.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "mail/antispam/rules/RuleEvaluation.h"
#include "mail/antispam/rules/RuleSet.h"
#include "net/dns/DNSQueryCache.h"
#include "net/dns/DNSQueryUnit.h"
#include "net/pcre/PCREBinding.h"
#include "net/socket/SocketUtils.h"
#include "platform/mime/Addresses.h"
#include "platform/os/IPAddressText.h"
#include "platform/rtl/Classes.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/HostNames.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// True for an IPv4 or IPv6 literal; the parsed bytes are thrown away, as only the verdict matters.
bool IsAddressText(std::string_view s) {
    std::uint32_t v4;
    TIPv6Bytes v6;
    return ParseIPv4Address(s, v4) || ParseIPv6Address(s, v6);
}

// The host of a URL line without user information and port; '' when the
// URL has none (a mailto: link).
std::string URLHost(std::string_view url) {
    std::string host = GetUrlHost(url);
    // A bracketed IPv6 host is handled before the port is cut, because its own colons would
    // otherwise be taken for the port separator: "[2001:db8::1]:80" gives "2001:db8::1". Without
    // the closing bracket the host counts as missing.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string::npos ? std::string() : host.substr(1, close - 1);
    }
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    return host;
}

// One lookup of Name by Kind; the answers as text, at most the bound.
bool LookUp(TDnsQuery& query, const std::string& name, TDNSListQuery kind,
            std::vector<std::string>& answers) {
    // Cleared first, so a failed lookup never leaves answers of an earlier one behind.
    answers.clear();
    const bool text = kind == dlqText;
    const bool ok = text ? query.LookupTXT(name) : query.LookupA(name);
    if (!ok || query.RCode != dnsRCodeNoError || query.AnswerCount <= 0) return false;
    if (text) {
        answers =
            DecodeDnsTXTAnswers(query.Response, static_cast<std::int32_t>(kDNSListMaxAnswers));
    } else {
        // The loop is bounded by the count of address records, not by AnswerCount, which can
        // include records of other types such as CNAME.
        const std::int32_t n = std::min<std::int32_t>(query.ACount, kDNSListMaxAnswers);
        for (std::int32_t i = 0; i < n; ++i) answers.push_back(query.GetAddressText(i));
    }
    // A response that passed the checks above but gave no usable record still counts as not
    // listed.
    return !answers.empty();
}

std::string LastDottedPart(std::string_view s) {
    const std::size_t dot = s.find_last_of('.');
    return std::string(dot == std::string_view::npos ? s : s.substr(dot + 1));
}

}  // namespace

std::string GetEvalArgument(std::string_view argumentText, std::size_t index) {
    std::string part = Trim(GetField(argumentText, static_cast<std::int32_t>(index), ','));
    // One quote anywhere makes the first and last characters go, so 'zen' in quotes becomes zen. A
    // lone quote gives an empty argument.
    if (part.find('\'') != std::string::npos)
        part = part.size() >= 2 ? part.substr(1, part.size() - 2) : std::string();
    return part;
}

bool IsDNSListTest(std::string_view f) {
    return f == "check_rbl" || f == "check_rbl_txt" || f == "check_rbl_envfrom" ||
           f == "check_rbl_sub" || f == "check_spamcop_uri_rbl" || f == "check_uridnsbl" ||
           f == "check_uridnsbl_sub";
}

bool MatchDNSListAnswer(std::string_view subtest, std::string_view answer) {
    if (subtest.empty()) return true;
    if (subtest.find_first_not_of("0123456789+-") == std::string_view::npos) {
        const long long mask = std::strtoll(std::string(subtest).c_str(), nullptr, 10);
        const std::string last = LastDottedPart(answer);
        char* end = nullptr;
        const long long value = std::strtoll(last.c_str(), &end, 10);
        // The last part has to be a number to its end, so a text answer such as "listed" never
        // matches a mask.
        if (last.empty() || end == nullptr || *end != '\0') return false;
        return (mask & value) != 0;
    }
    return RegExMatch(std::string(subtest).c_str(), std::string(answer).c_str(), 0);
}

// Builds the query name from the sender domain, the client address or the message's URLs, looks it
// up below the zone and judges the answers by the subtest. Answers are also kept in DNSResults
// under setName for the "_sub" tests. False covers not listed, nothing to look up and a thrown
// error alike.
bool CheckDNSList(TSAMessageRecord& record, TDNSListQuery kind, std::string_view setName,
                  std::string_view zoneText, std::string_view subtest, bool overURIs,
                  bool resolveHost) {
    try {
        const std::string zone = Trim(zoneText);
        TDnsQuery query;
        query.Properties = DnsQueryProperties();
        std::vector<std::string> answers;
        bool answered = false;
        if (!overURIs) {
            std::string name;
            if (kind == dlqSenderDomain) {
                const std::string bare = ExtractAddress(record.Params.EnvelopeSender, true);
                const std::size_t at = bare.find('@');
                if (at == std::string::npos || at + 1 >= bare.size()) return false;
                name = bare.substr(at + 1) + "." + zone;
            } else {
                // Unmapped first, so that an IPv4 client seen through an IPv6 socket is looked up
                // as IPv4.
                const std::string ip = UnmapIPv4Address(Trim(record.ClientIP));
                if (ip.empty() || !IsAddressText(ip)) return false;
                name = ReverseIPAddress(ip) + "." + zone;
            }
            answered = LookUp(query, name, kind == dlqText ? dlqText : dlqAddress, answers);
        } else {
            TStringList urls;
            urls.SetText(record.URIs);
            // The walk ends at the first URL that gets any answer; the subtest is not consulted
            // until after the loop.
            for (int i = 0; i < urls.Count() && !answered; ++i) {
                std::string host = URLHost(urls[i]);
                if (host.empty()) continue;
                // A host that does not both begin and end with a letter is handled as an address,
                // such as 192.0.2.7.
                if (!IsAsciiLetter(host.front()) || !IsAsciiLetter(host.back())) {
                    host = ReverseIPAddress(host);
                } else if (resolveHost) {
                    std::vector<std::string> addresses;
                    // Only the first address is used. When the host does not resolve, its name
                    // stays as it is and is looked up below the zone.
                    if (LookUp(query, host, dlqAddress, addresses))
                        host = ReverseIPAddress(addresses.front());
                } else {
                    host = GetMainDomain(host);
                }
                if (host.empty()) continue;
                answered = LookUp(query, host + "." + zone, kind == dlqText ? dlqText : dlqAddress,
                                  answers);
            }
        }
        if (!answered) return false;
        bool result = subtest.empty();
        for (const std::string& answer : answers) {
            // Stored before the subtest is judged, so answers remain available to later "_sub"
            // tests even when this test does not match. An empty set name stores nothing.
            if (!setName.empty()) {
                TSARBLResult entry;
                entry.SetName = setName;
                entry.Answer = answer;
                record.DNSResults.push_back(entry);
            }
            result = MatchDNSListAnswer(subtest, answer);
        }
        return result;
    } catch (const std::exception&) {
        // Any failure counts as not listed, so a DNS problem adds no match.
        return false;
    }
}

bool CheckDNSListTest(TSAMessageRecord& record, std::string_view function,
                      std::string_view arguments) {
    if (!IsDNSListTest(function) || !record.RuleSet) return false;
    const TSARuleSettings& settings = record.RuleSet->Settings;
    const bool uriTest = function == "check_spamcop_uri_rbl" || function == "check_uridnsbl" ||
                         function == "check_uridnsbl_sub";
    // URI tests and client or sender tests have separate switches; the "_sub" tests follow the
    // switch of their own group.
    if (uriTest ? !settings.UseSURBL : !settings.UseRBL) return false;
    // The URI tests need a client address too, although they do not look it up.
    if (Trim(record.ClientIP).empty()) return false;
    const std::string a0 = GetEvalArgument(arguments, 0);
    const std::string a1 = GetEvalArgument(arguments, 1);
    const std::string a2 = GetEvalArgument(arguments, 2);
    if (function == "check_rbl") return CheckDNSList(record, dlqAddress, a0, a1, a2, false, false);
    if (function == "check_rbl_txt") return CheckDNSList(record, dlqText, a0, a1, a2, false, false);
    if (function == "check_rbl_envfrom")
        return CheckDNSList(record, dlqSenderDomain, a0, a1, a2, false, false);
    if (function == "check_rbl_sub" || function == "check_uridnsbl_sub") {
        // These tests send no query. They read what an earlier test stored under the same set
        // name, so that test has to run first; the first entry with the name decides.
        for (const TSARBLResult& r : record.DNSResults)
            if (r.SetName.view() == a0) return MatchDNSListAnswer(a1, r.Answer.view());
        return false;
    }
    if (Trim(record.URIs).empty()) return false;
    // Here argument 0 is the zone and argument 1 the subtest, and no set name is passed, so
    // nothing is stored.
    if (function == "check_spamcop_uri_rbl")
        return CheckDNSList(record, dlqAddress, "", a0, a1, true, false);
    // check_uridnsbl: the definition named by argument 0, or the rule under test.
    const std::int32_t index = a0.empty() ? record.CurrentRule : record.RuleSet->FindRule(a0);
    // Covers both a name that FindRule did not find and a current rule outside the set.
    if (index < 0 || index >= record.RuleSet->Count()) return false;
    const TSAFilter& rule = record.RuleSet->Rules[static_cast<std::size_t>(index)];
    // ListSpec holds zone, record type and subtest, separated by spaces. The last character of the
    // zone is cut off, which takes away a closing dot: "bl.example. A 2" gives zone "bl.example",
    // an address query and subtest "2".
    std::string zone = Trim(GetFieldCollapsed(rule.ListSpec.view(), 0, ' '));
    if (!zone.empty()) zone.pop_back();
    const TDNSListQuery kind =
        UpperCase(Trim(GetFieldCollapsed(rule.ListSpec.view(), 1, ' '))) == "TXT" ? dlqText
                                                                                  : dlqAddress;
    const std::string subtest = Trim(GetFieldCollapsed(rule.ListSpec.view(), 2, ' '));
    switch (rule.URIBLType) {
        case sauUridnsbl:
            // This type looks up the address the URL's host resolves to, the two below its main
            // domain. The set name is argument 0, so a rule that tests its own definition with an
            // empty argument stores no answers.
            return CheckDNSList(record, kind, a0, zone, subtest, true, true);
        case sauUrirhsbl:
        case sauUrirhssub:
            return CheckDNSList(record, kind, a0, zone, subtest, true, false);
        default:
            return false;
    }
}

}  // namespace corvane
