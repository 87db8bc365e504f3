/*
 * Converts IP addresses between text, bytes and reversed nibbles, tests prefixes, looks up IPv6
 * hosts and reads server and interface lists from system files. IPv6 text has two readers:
 * IPv6TextToBytes fills its result whatever the text and reports no error, while ParseIPv6Address
 * rejects bad text and serves the prefix test and the unmapping. ResolveHostIPv6 works only once
 * SetDNSServerList has stored a list; the file readers return lists ending each item with ';' and
 * do not store them.
 */
#include "platform/os/IPAddressText.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

std::atomic<bool> gIPv6Checked{false};

std::mutex& DNSListMutex() {
    // Never freed, like the list below, so both stay usable while other static objects are
    // destroyed at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}
std::string& DNSList() {
    static std::string* s = new std::string;
    return *s;
}

using UInt128 = unsigned __int128;

// The first byte ends up in the highest bits, which lets a prefix be tested with a mask from the
// top.
UInt128 BytesToUInt128(const TIPv6Bytes& b) {
    UInt128 v = 0;
    for (std::uint8_t byte : b) v = (v << 8) | byte;
    return v;
}

// Splits at LF without trimming; a final LF adds no empty item.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines inside the text are kept: "a", LF, LF, "b", LF gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string SystemResolveIPv6(std::string_view hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    // Without a socket type getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string host(hostName);
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
    std::string text;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET6) {
            // The first IPv6 address wins. Its text is a copy, so the list can be freed
            // afterwards.
            text = SockAddrToIPText(p->ai_addr);
            break;
        }
    }
    ::freeaddrinfo(res);
    return text;
}

}  // namespace

bool IsIPv6Supported() noexcept {
    gIPv6Checked = true;
    return true;
}

std::string SockAddrToIPText(const void* sockAddr) {
    if (sockAddr == nullptr || !IsIPv6Supported()) return {};
    sa_family_t family;
    // On Linux the family is the record's first field; it decides how many further bytes may be
    // read from the caller's buffer.
    std::memcpy(&family, sockAddr, sizeof family);
    socklen_t len;
    if (family == AF_INET) {
        len = sizeof(sockaddr_in);
    } else if (family == AF_INET6) {
        len = sizeof(sockaddr_in6);
    } else {
        return {};
    }
    // Copied so that an unaligned caller buffer is never read as a record.
    sockaddr_in6 copy{};
    std::memcpy(&copy, sockAddr, len);
    char host[1025];
    // NI_NUMERICHOST formats the address without asking a name server.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&copy), len, host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        return {};
    return std::string(host);
}

std::string IPv6ToText(const TIPv6Bytes& addr) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, addr.data(), addr.size());
    return SockAddrToIPText(&sa);
}

void IPv6TextToBytes(std::string_view text, TIPv6Bytes& addr) {
    addr.fill(0);
    std::string s = Trim(text);
    const std::int32_t colons = CountChar(':', s);
    const std::size_t dbl = s.find("::");
    if (dbl != std::string::npos) {
        // Writes "::" out as zero groups until there are eight. "2001:db8::1" has 3 colons, so
        // five "0:" are made; one colon of the pair is erased and they go in after the other,
        // giving "2001:db8:0:0:0:0:0:1". "::1" has 2 colons and gets six, its first field staying
        // empty.
        std::string filler;
        for (std::int32_t i = colons; i < 8; ++i) filler += "0:";
        s.erase(dbl, 1);
        s.insert(dbl + 1, filler);
    }
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t v = HexToInt(GetField(s, i, ':')) & 0xFFFFu;
        // Network order: the high byte of each group comes first.
        addr[2 * i] = static_cast<std::uint8_t>(v >> 8);
        addr[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
}

bool IsIPv6Address(std::string_view host) noexcept {
    const std::size_t first = host.find(':');
    return first != std::string_view::npos && host.rfind(':') != first;
}

std::string IPv6ToReverseNibbles(std::string_view text) {
    if (text.empty()) return {};
    TIPv6Bytes b;
    IPv6TextToBytes(text, b);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // 32 digits and the 31 dots between them.
    out.reserve(63);
    // Runs from the last byte to the first with the low nibble ahead, as reverse DNS names are
    // written: a last byte of 0x1a starts the text with "a.1". No zone name is appended.
    for (int i = 15; i >= 0; --i) {
        if (!out.empty()) out += '.';
        out += kHex[b[i] & 0x0F];
        out += '.';
        out += kHex[b[i] >> 4];
    }
    return out;
}

bool IPv6InPrefix(std::string_view ip, std::string_view network, std::int32_t prefixLen) {
    TIPv6Bytes a, n;
    if (!ParseIPv6Address(ip, a) || !ParseIPv6Address(network, n)) return false;
    // Needs its own exit because the mask below would shift by 128, which is undefined for a
    // 128-bit type. Both addresses must still parse before any prefix matches.
    if (prefixLen <= 0) return true;
    const UInt128 v = BytesToUInt128(a);
    const UInt128 net = BytesToUInt128(n);
    if (prefixLen >= 128) return v == net;
    // A length of 64 sets the top 64 bits. Both sides are masked, so network may carry bits beyond
    // its prefix.
    const UInt128 mask = ~UInt128(0) << (128 - prefixLen);
    return (v & mask) == (net & mask);
}

bool ParseIPv4Address(std::string_view text, std::uint32_t& value) {
    std::uint32_t v = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        std::uint32_t n = 0;
        std::size_t digits = 0;
        // Up to four digits are read so that "1234" fails as too long; the limit also keeps n from
        // overflowing. Leading zeros are decimal, so "010" is 10.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            n = n * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || n > 255) return false;
        v = (v << 8) | n;
    }
    if (pos != text.size()) return false;
    // Written only after the whole text has passed, so a failed call leaves the caller's value
    // alone.
    value = v;
    return true;
}

bool ParseIPv6Address(std::string_view text, TIPv6Bytes& addr) {
    // Longer than any spelling of an address (45 characters with an IPv4
    // tail): not one.
    if (text.empty() || text.size() > 63) return false;
    const std::string s(text);
    in6_addr a{};
    if (::inet_pton(AF_INET6, s.c_str(), &a) != 1) return false;
    std::memcpy(addr.data(), &a, addr.size());
    return true;
}

std::string UnmapIPv4Address(std::string_view ip) {
    if (!IsIPv6Address(ip)) return std::string(ip);
    TIPv6Bytes b;
    if (!ParseIPv6Address(ip, b)) return std::string(ip);
    for (int i = 0; i < 10; ++i)
        if (b[i] != 0) return std::string(ip);
    if (b[10] != 0xFF || b[11] != 0xFF) return std::string(ip);
    return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." +
           std::to_string(b[15]);
}

std::string DNSServerList() {
    std::lock_guard<std::mutex> g(DNSListMutex());
    return DNSList();
}

void SetDNSServerList(std::string_view servers) {
    std::lock_guard<std::mutex> g(DNSListMutex());
    DNSList().assign(servers);
}

TIPv6HostLookupHook& IPv6HostLookupHook() {
    static TIPv6HostLookupHook* const hook = new TIPv6HostLookupHook;
    return *hook;
}

std::string ResolveHostIPv6(std::string_view hostName) {
    const std::string servers = DNSServerList();
    // An empty list turns the lookup off before even the hook is asked.
    if (servers.empty()) return {};
    const std::string server = GetField(servers, 0, ';');
    const std::string host(hostName.substr(0, 255));
    const TIPv6HostLookupHook& lookup = IPv6HostLookupHook();
    // The first listed server goes to the hook only; the system resolver follows its own
    // configuration.
    if (lookup.IsSet()) return lookup.CallOr(std::string(), host, server);
    return SystemResolveIPv6(host);
}

std::string GetSystemDNSServersFrom(std::string_view resolvConf) {
    const std::string text = LoadFileToString(resolvConf);
    std::string result;
    for (const std::string& line : SplitLines(text)) {
        // The search runs on a lower-cased copy, but the value is cut from the original line.
        const std::size_t at = LowerCase(line).find("nameserver");
        if (at == std::string::npos) continue;
        const std::size_t from = at + 10 + 1;
        if (from >= line.size()) continue;
        const std::string value = Trim(std::string_view(line).substr(from));
        if (!value.empty()) result += value + ";";
    }
    return result;
}

std::string GetSystemDNSServers() {
    return GetSystemDNSServersFrom("/etc/resolv.conf");
}

std::string GetLocalIPAddressesFrom(std::string_view interfacesFile) {
    const std::string text = LowerCase(LoadFileToString(interfacesFile));
    std::string result;
    for (const std::string& raw : SplitLines(text)) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // A cheap test on the first letters; the field comparison below then demands the whole
        // word, so "addresses" is dropped.
        if (line.compare(0, 7, "address") != 0) continue;
        for (char& c : line)
            if (c == '\t') c = ' ';
        if (GetFieldCollapsed(line, 0, ' ') != "address") continue;
        const std::string value = GetFieldCollapsed(line, 1, ' ');
        if (!value.empty()) result += value + ";";
    }
    return result;
}

std::string GetLocalIPAddresses() {
    return GetLocalIPAddressesFrom("/etc/network/interfaces");
}

bool LoadIpHlpApi() {
    CallLoggingProc("Cannot load library: iphlpapi.dll");
    return false;
}

}  // namespace corvane
