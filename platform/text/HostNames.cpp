/*
 * Takes hosts out of URLs, normalises them and reduces them to their main domain. GetMainDomain
 * strips the parts of a URL around the host, passes the rest through CleanHostName so that single
 * dots separate the labels, and then counts dots to decide how many labels to keep. GetUrlHost and
 * IsValidDomainName work on their own and change no case.
 */
#include "platform/text/HostNames.h"

#include <array>

#include "platform/text/AsciiChars.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

constexpr std::array<std::string_view, 14> kSecondLevelSuffixes = {
    "co.uk",  "com.au", "net.au", "org.uk", "org.au", "me.uk",  "com.cn",
    "asn.au", "uk.com", "net.nz", "id.au",  "us.com", "eu.com", "co.nz",
};

}  // namespace

std::string GetUrlHost(std::string_view url) {
    url = url.substr(0, 255);
    const size_t start = url.find("//");
    if (start == std::string_view::npos) return "";
    std::string_view host = url.substr(start + 2);
    // The path goes before the search for '@', so an '@' in the path is not taken for the end of a
    // user name.
    host = host.substr(0, host.find('/'));
    const size_t at = host.find('@');
    if (at != std::string_view::npos) host.remove_prefix(at + 1);
    return std::string(host);
}

void CleanHostName(std::string& host) {
    for (char& c : host) {
        if (!IsAsciiAlnum(c) && c != '-' && c != '.') c = '.';
    }
    const size_t lastDash = host.rfind('-');
    const size_t lastDot = host.rfind('.');
    // Only the last dash is changed: example.co-uk becomes example.co.uk, and a.b-c-d becomes
    // a.b-c.d. This comes before the runs of dots are merged, as it can create one (a.-b).
    if (lastDash != std::string::npos && (lastDot == std::string::npos || lastDash > lastDot)) {
        host[lastDash] = '.';
    }
    std::string out;
    out.reserve(host.size());
    for (const char c : host) {
        if (c == '.' && !out.empty() && out.back() == '.') continue;
        out += c;
    }
    host = std::move(out);
}

std::string GetMainDomain(std::string_view hostText) {
    std::string host = LowerCase(hostText.substr(0, 255));
    if (host.size() <= 1) return host;

    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host = Trim(std::string_view(host).substr(scheme + 3));
    if (host.find('/') != std::string::npos) host = GetField(host, 0, '/');
    if (host.find('@') != std::string::npos) host = GetField(host, 1, '@');
    // The port is cut after the user part; the other way round, user:pw@host:80 would leave just
    // "user".
    if (host.find(':') != std::string::npos) host = GetField(host, 0, ':');

    while (host.size() > 1 && !IsAsciiAlnum(host.back())) host.pop_back();
    CleanHostName(host);

    std::vector<size_t> dots;
    for (size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '.') dots.push_back(i);
    }
    const size_t n = dots.size();
    size_t keep = 2;
    if (n >= 2) {
        const std::string_view lastTwo = std::string_view(host).substr(dots[n - 2] + 1);
        for (const auto suffix : kSecondLevelSuffixes) {
            if (lastTwo == suffix) {
                keep = 3;
                break;
            }
        }
    }
    if (n >= keep) return host.substr(dots[n - keep] + 1);
    return host;
}

bool IsValidDomainName(std::string_view name) {
    for (const char ch : name) {
        // Where char is signed, bytes from 128 up are negative and would fail the test below
        // without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 127) continue;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '[' || c == ']';
        if (!ok) return false;
    }
    // A single dot at the start or end of a longer name passes.
    return name.find("..") == std::string_view::npos && name != ".";
}

}  // namespace corvane
