// IP address texts and the host's network settings: socket addresses to
// numeric text and IPv6 texts to bytes, the reverse (ip6.arpa) nibble form,
// IPv6 prefix tests, the IPv6 address of a host name, and the DNS servers
// and local addresses read from the Linux configuration files.
//
// The socket layer, the DNS client, the address-mask matching and the
// settings load use these. Nothing here raises: failures give '' or false.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include "platform/rtl/Hook.h"

namespace corvane {

// An IPv6 address: 16 bytes in network order.
using TIPv6Bytes = std::array<std::uint8_t, 16>;

// Always true here (IPv6 is part of the platform); records that the check
// was made.
bool IsIPv6Supported() noexcept;

// The numeric host text of a C socket address of family 2 (IPv4, dotted) or
// 10 (IPv6, the C library's compressed lower-case form); '' for any other
// family, a null pointer or when the conversion fails. Only as many bytes
// as the family's address record holds are read.
std::string SockAddrToIPText(const void* sockAddr);

// The text of the 16-byte IPv6 address Addr.
std::string IPv6ToText(const TIPv6Bytes& addr);

// Fills Addr from an IPv6 text: "::" is widened to the missing zero groups,
// each of the first eight ':'-fields is read as hexadecimal ('' and
// non-hexadecimal characters count as 0, only the low 16 bits are kept).
// An embedded dotted IPv4 tail is not supported.
void IPv6TextToBytes(std::string_view text, TIPv6Bytes& addr);

// True when Host holds at least two ':' (the first ':' is not the last);
// a host:port text with one ':' is not an IPv6 address.
bool IsIPv6Address(std::string_view host) noexcept;

// The 32 nibbles of the address from last to first, each one lower-case
// hexadecimal digit, separated by '.'; '' for ''.
std::string IPv6ToReverseNibbles(std::string_view text);

// True when IP lies in the network of the first PrefixLen bits of Network
// (its host bits are cleared first: 2001:db8::5/64 is 2001:db8::/64). Both
// must be IPv6 addresses (ParseIPv6Address); PrefixLen 128 or more matches
// the equal address only, 0 or less every IPv6 address.
bool IPv6InPrefix(std::string_view ip, std::string_view network, std::int32_t prefixLen);

// Reads a dotted IPv4 address: exactly four parts of one to three decimal
// digits, each at most 255. False for anything else ('', "1.2.3",
// "1.2.3.300", " 1.2.3.4").
bool ParseIPv4Address(std::string_view text, std::uint32_t& value);

// Reads a numeric IPv6 address (the C library's rules, an embedded dotted
// IPv4 tail included) into Addr; false for anything else.
bool ParseIPv6Address(std::string_view text, TIPv6Bytes& addr);

// The dotted IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d,
// in any spelling); every other text comes back unchanged.
std::string UnmapIPv4Address(std::string_view ip);

// The process-wide DNS server list ("a;b;"), set by the settings load; ''
// until then.
std::string DNSServerList();
void SetDNSServerList(std::string_view servers);

// The lookup of the first IPv6 address of HostName, asked of Server ('' when
// there is none) that ResolveHostIPv6 uses; the DNS client installs its
// AAAA query (InitDnsQueryCacheUnit). Empty: the system resolver. It must
// not throw.
using TIPv6HostLookup = std::string (*)(std::string_view hostName, std::string_view server);
using TIPv6HostLookupHook = THook<std::string(std::string_view hostName, std::string_view server)>;
TIPv6HostLookupHook& IPv6HostLookupHook();

// The first IPv6 address of HostName as text: '' when DNSServerList is
// empty (no query is made); otherwise the installed lookup, asked of the
// list's first server, or the system resolver when none is installed.
std::string ResolveHostIPv6(std::string_view hostName);

// The "nameserver" values of /etc/resolv.conf (the word is sought anywhere
// in a line), each followed by ';'; '' when there are none.
std::string GetSystemDNSServers();
std::string GetSystemDNSServersFrom(std::string_view resolvConf);

// The "address" values of /etc/network/interfaces (lines starting with '#'
// skipped), each followed by ';'; '' when there are none.
std::string GetLocalIPAddresses();
std::string GetLocalIPAddressesFrom(std::string_view interfacesFile);

// The Windows network-information library does not exist here: reports
// "Cannot load library: iphlpapi.dll" through the logging hook and returns
// false.
bool LoadIpHlpApi();

}  // namespace corvane
