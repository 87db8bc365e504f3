#include "sip/SIPTargets.h"

#include <cctype>
#include <vector>

#include "core/AccessGate.h"
#include "mail/rules/DNSChecks.h"
#include "net/dns/DNSQueryUnit.h"
#include "net/pcre/PCREBinding.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCalls.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The bare address of the part of a member line before its first ';'.
std::string MemberAddress(std::string_view member) {
    return ExtractAddress(member.substr(0, member.find(';')), true);
}

// One ENUM query: the request-URI rewritten from the NAPTR records of Name.
bool QueryENUM(TSIPInfo& info, const std::string& name, const std::string& number) {
    const std::string target = ApplyENUMAnswer(DnsLookupAsText(name, dnsTypeNAPTR), number);
    if (target.empty()) return false;
    std::uint32_t flags = 0;
    ApplySIPTarget(info, target + "%=", "", flags);
    return true;
}

}  // namespace

void AddSIPTarget(TSIPInfo& info, std::string_view target) {
    if (IsBracketed(target)) {
        std::vector<std::string> members;
        ScanGroupMembers(StripBrackets(target), &members, "", false, true, nullptr, 0, "", false);
        for (const std::string& member : members) {
            const std::string address = MemberAddress(member);
            if (!address.empty()) info.Targets.push_back((info.Scheme + address).substr(0, 255));
        }
        return;
    }
    // A scheme ends at a ':' in front of any '@' ("sip:", "tel:"); the
    // ':' of "user@host:port" is a port.
    const std::size_t colon = target.find(':');
    if (!target.empty() && (colon == std::string_view::npos || target.find('@') < colon))
        info.Targets.push_back((info.Scheme + std::string(target)).substr(0, 255));
    else
        info.Targets.emplace_back(target.substr(0, 255));
}

void AddSIPTargetsForCall(TSIPInfo& info, std::string_view targetText) {
    std::vector<std::string> members;
    ScanMemberText(targetText, &members, "", false);
    std::vector<std::string> addresses;
    addresses.reserve(members.size());
    for (const std::string& member : members) addresses.push_back(MemberAddress(member));
    if (addresses.size() > 1) {
        const std::string callID = Trim(GetSIPHeader(info.Msg, "Call-ID: ", true, false));
        TGlobalLockGuard lock(tlStandard);
        if (TSIPCall* call = SIPCallList().FindCall(callID)) {
            if (!call->Targets.empty() && call->Status == scsAnswered) {
                // After the answer the call keeps the device that answered.
                AddSIPTarget(info, call->Targets.front().URI);
                return;
            }
            if (call->Targets.empty()) {
                const TDateTime now = SIPCallList().Clock();
                for (const std::string& address : addresses) {
                    TSIPCallTarget fork;
                    fork.URI = address.substr(0, 255);
                    fork.Time = now;
                    call->Targets.push_back(std::move(fork));
                }
            }
        }
    }
    for (const std::string& address : addresses) AddSIPTarget(info, address);
    if (addresses.empty()) AddSIPTarget(info, "");
}

std::string ApplySIPTarget(TSIPInfo& info, std::string_view target, std::string_view pattern,
                           std::uint32_t& flags) {
    flags = 0;
    std::string result(target);
    const bool hadAt = result.find('@') != std::string::npos;
    const bool rewrite = RemoveMarker(result, "%=");
    if (!pattern.empty() && result.find('$') != std::string::npos)
        result = RegExReplace(pattern, info.RequestUser, result, 0);
    if (hadAt) {
        const std::size_t first = result.find('@');
        const std::size_t last = result.rfind('@');
        if (first != last) result.erase(first, last - first);
    }
    if (rewrite) {
        flags |= kSIPTargetRewroteURI;
        SetSIPRequestURI(info.Msg, info.Scheme + result, true, &info);
        UpdateRequestHost(&info);
    }
    return result;
}

bool MatchesPattern(std::string_view s, std::string_view pattern) {
    return RegExMatch(std::string(pattern).c_str(), std::string(s).c_str(), 0);
}

bool RemoveMarker(std::string& s, std::string_view marker) {
    const std::size_t at = s.find(marker);
    if (marker.empty() || at == std::string::npos) return false;
    s.erase(at, marker.size());
    return true;
}

std::string SIPENUMName(std::string_view number, std::string_view suffix) {
    std::string digits(number);
    if (digits.starts_with("00"))
        digits = digits.substr(2);
    else if (digits.starts_with("+"))
        digits = digits.substr(1);
    else
        return "";
    if (digits.size() <= 2) return "";
    std::string name;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        // Only digits make a name: anything else would steer the query.
        if (!std::isdigit(static_cast<unsigned char>(*it))) return "";
        name += *it;
        name += '.';
    }
    return name + std::string(suffix);
}

std::string ApplyENUMAnswer(std::string_view answer, std::string_view number) {
    const std::string lower = LowerCase(answer);
    const std::size_t hit = lower.find(" e2u+sip ");
    if (hit == std::string::npos) return "";
    const std::size_t begin = lower.rfind('\n', hit);
    const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
    const std::size_t stop = answer.find('\n', hit);
    const std::string line = SIPSingleBlanks(
        Trim(answer.substr(start, stop == std::string::npos ? stop : stop - start)));
    const std::string regexp(WordAt(line, 4));
    if (regexp.size() < 2) return "";
    const char delimiter = regexp.front();
    const std::string rest = regexp.substr(1);
    const std::size_t second = rest.find(delimiter);
    if (second == std::string::npos) return "";
    const std::string pattern = rest.substr(0, second);
    const std::size_t third = rest.find(delimiter, second + 1);
    std::string replacement = rest.substr(
        second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    if (pattern.empty() || !MatchesPattern(number, pattern)) return "";
    if (replacement.find('\\') != std::string::npos) {
        for (char& c : replacement)
            if (c == '\\') c = '$';
        replacement = RegExReplace(pattern, number, replacement, 0);
    }
    return ExtractSIPURI(replacement, true, false);
}

bool LookupENUM(TSIPInfo& info) {
    const std::string& user = info.RequestUser;
    const std::size_t at = user.find('@');
    if (at == std::string::npos || user.size() <= 3) return false;
    std::string number = user.substr(0, at);
    if (number.starts_with("00"))
        number = "+" + number.substr(2);
    else if (!number.starts_with("+"))
        return false;
    const std::string first = SIPENUMName(number, kSIPENUMSuffix1);
    if (first.empty()) return false;
    if (QueryENUM(info, first, number)) return true;
    return QueryENUM(info, SIPENUMName(number, kSIPENUMSuffix2), number);
}

}  // namespace corvane
