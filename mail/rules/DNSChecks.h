// The DNS tests that the rules, the content filters, the anti-spam checks
// and the SMTP session ask about senders and clients: whether DNS block
// lists list an IP address, the reverse-DNS name of an address, whether a
// sender's domain is known to DNS, and any lookup written out as text.
//
// A block-list file (rbl.dat of the configuration folder for the content
// filters and the SMTP session) has one zone entry per line, comments
// removed: an optional "1:" (an allow-list zone) or "0:" (a block-list
// zone, the same as no prefix), the zone name, optionally ",1" (ask for a
// TXT record first) and optionally ";" and a reason text, e.g.
//
//     1:list.dnswl.example
//     zen.example,1;Listed by Zen
//
// Every lookup goes to the server's DNS settings through the shared answer
// cache. Every routine may be called from any thread; none raises, and a
// failed or timed-out lookup gives the routine's "nothing found" answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// True when IP is not listed. With Zones not empty only that one zone
// entry is asked (no "1:"/"0:" prefix); otherwise every entry of
// ListFile in order, until one zone answers for the IP: a block-list zone
// makes the result false, an allow-list zone true, and either ends the
// search. A zone lists the IP when its A (or, with ",1", its TXT, else its
// A) lookup of the reversed address (IPv4 parts reversed, IPv6 by nibbles)
// under the zone gives an answer; with AnswerPattern not empty only when
// the first answer (the TXT text or the dotted address) matches that PCRE
// pattern. On a listing, Reason becomes the zone's reason text (its TXT
// answer, else its ";" text), else the zone entry. Not listed: an empty
// IP or a text that is no IP address, a missing list file, no answer.
bool CheckDNSBlockLists(std::string_view ip, std::string_view listFile, std::string& reason,
                        std::string_view zones = {}, std::string_view answerPattern = {});

// The reverse-DNS name of IP in Name (at most 255 characters): IP itself
// for 127.0.0.1 and the private ranges 10/8, 172.16/12 and 192.168/16 (no
// lookup), else the host name of the last PTR answer ('' when there is
// none or the lookup failed). False only when the DNS answered with an
// error other than a server failure (the name does not exist); Name is ''
// for an empty IP.
bool GetReverseDNSName(std::string_view ip, std::string& name);
// GetReverseDNSName without the name.
bool HasReverseDNSName(std::string_view ip);

// False only when the DNS answers the MX question for the domain of
// Address with an error other than a server failure (the domain does not
// exist); true for an address without a domain and when no server answers.
bool CheckDomainMX(std::string_view address);

// Every answer of the QType lookup of Name as one line ended by CR LF, in
// answer order: A and AAAA the address, CNAME, PTR and TXT the name or text,
// MX "exchange preference", SRV "priority weight port target", NAPTR
// "order preference flags services regexp replacement"; other types give no
// line. QType 12 (PTR) takes Name as an IP address and asks its reverse
// name. '' for an empty Name, a failed lookup or an error answer. Line
// breaks inside an answer's text become blanks, so every answer stays one
// line. Without the server's DNS settings the first name server of the
// system's resolver configuration is asked.
std::string DnsLookupAsText(std::string_view name, std::int32_t qtype);

// Installs GetReverseDNSName as the delivery code's reverse-DNS seam
// (ReverseDNSNameHook, mail/queue/DeliverySeams.h): a name is found when
// the routine answers true with a name.
void InstallDNSCheckHooks();

}  // namespace corvane
