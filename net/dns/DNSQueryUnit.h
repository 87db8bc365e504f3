// The server's own DNS stub resolver, TDnsQuery: it builds DNS messages
// itself, sends them over UDP, falls back to TCP when an answer is
// truncated, walks the configured servers and parses the answer section
// into typed arrays. Mail delivery, the anti-spam checks, SIP, instant
// messaging and the administration checks resolve names through it, almost
// always in its caching form TDNSQueryCache (net/dns/DNSQueryCache.h).
//
// Every multi-byte number on the wire is big-endian. The decoders take the
// whole message and a position in it, check every read against the end of
// the message and return the position after what they read, or -1 when the
// bytes do not form what was asked for. Nothing here raises to its callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket/SocketsUnit.h"
#include "platform/os/IPAddressText.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/TObject.h"

namespace corvane {

struct TDNSQueryProperties;

// Record types the client names and handles.
constexpr std::int32_t dnsTypeA = 1;
constexpr std::int32_t dnsTypeNS = 2;
constexpr std::int32_t dnsTypeCNAME = 5;
constexpr std::int32_t dnsTypeSOA = 6;
constexpr std::int32_t dnsTypePTR = 12;
constexpr std::int32_t dnsTypeMX = 15;
constexpr std::int32_t dnsTypeTXT = 16;
constexpr std::int32_t dnsTypeAAAA = 28;
constexpr std::int32_t dnsTypeSRV = 33;
constexpr std::int32_t dnsTypeNAPTR = 35;
constexpr std::int32_t dnsTypeALL = 255;
constexpr std::int32_t dnsClassIN = 1;

// Response codes the client acts on.
constexpr std::int32_t dnsRCodeNoError = 0;
constexpr std::int32_t dnsRCodeServerFailure = 2;
constexpr std::int32_t dnsRCodeNameError = 3;
constexpr std::int32_t dnsRCodeRefused = 5;

// How many answers of each kind one response keeps in the typed arrays.
constexpr std::int32_t kDnsMaxAddresses = 51;
constexpr std::int32_t kDnsMaxMX = 51;
constexpr std::int32_t kDnsMaxIPv6Addresses = 51;
constexpr std::int32_t kDnsMaxHostnames = 11;
// The longest name or text kept from a message.
constexpr std::int32_t kDnsMaxNameLength = 255;
// The most pointers one name may follow (a name has at most 127 labels),
// and all names of one response together.
constexpr std::int32_t kDnsMaxPointerHopsPerName = 127;
constexpr std::int32_t kDnsMaxPointerHopsPerMessage = 8192;

// The 12-byte message header: six 16-bit fields, in this order, as host
// numbers (they travel big-endian).
struct TDnsRequestHeader {
    std::uint16_t ID = 0;
    std::uint16_t Flags = 0;
    std::uint16_t QDCount = 0;
    std::uint16_t ANCount = 0;
    std::uint16_t NSCount = 0;
    std::uint16_t ARCount = 0;
};
constexpr std::uint16_t kDnsFlagQR = 0x8000;
constexpr std::uint16_t kDnsFlagAA = 0x0400;
constexpr std::uint16_t kDnsFlagTC = 0x0200;
constexpr std::uint16_t kDnsFlagRD = 0x0100;
constexpr std::uint16_t kDnsFlagRA = 0x0080;

// The fixed part of a resource record as DecodeDnsRecordHeader reads it.
struct TDnsRecordHeader {
    std::string Name;
    std::uint16_t RType = 0;
    std::uint16_t RClass = 0;
    std::uint32_t TTL = 0;
    std::uint16_t DataLength = 0;
    // Where the record's data starts in the message.
    std::int32_t DataPos = 0;
};

// The three ways DecodeDnsName reads bytes.
enum TDnsNameMode : std::uint8_t {
    // Length-prefixed labels up to a zero byte, joined with '.', with
    // compression pointers.
    dnmDomainName,
    // One character-string: a length byte and that many characters.
    dnmSingleString,
    // The character-strings up to the end of the record's data, joined
    // without separators (TXT).
    dnmJoinedStrings,
};

// "A", "NS", "CNAME", "SOA", "PTR", "MX", "TXT", "AAAA", "SRV", "NAPTR" or
// "ALL" for those types; '' for any other number.
std::string DnsTypeName(std::int32_t qtype);

// The name as labels: a length byte and the characters of each
// dot-separated part, then a zero byte. Empty parts are left out, so a
// trailing dot changes nothing and '' or '.' give the root name (one zero
// byte); a part longer than 63 characters keeps its first 63.
std::string EncodeDnsName(std::string_view name);
// True when Name can be asked for: no empty part except a trailing dot, no
// part longer than 63 characters, at most 255 bytes in wire form.
bool IsValidDnsQueryName(std::string_view name);

// Reads a name or text at Pos of Msg in the given mode into Name and
// returns the position after it, -1 when the bytes are not valid:
// - domain name: a byte with the two top bits set is a pointer (14-bit
//   offset from the start of the message) that must point before the labels
//   it continues, so no pointer chain can loop; reading then ends 2 bytes
//   after the first pointer. A length byte of 64 to 191, or a label or
//   pointer past the end, is invalid. The text stops growing before a label
//   that would make it longer than 255 characters, but the whole name is
//   still walked. A name that takes more than kDnsMaxPointerHopsPerName
//   pointers is invalid, and so is every name of a response once its
//   names together have taken kDnsMaxPointerHopsPerMessage.
// - single string: never a pointer; the length byte and its characters
//   must fit in the message.
// - joined strings: every character-string from Pos to End (the end of the
//   record's data), at most 255 characters kept; each must fit before End.
std::int32_t DecodeDnsName(std::string_view msg, std::int32_t pos, std::string& name,
                           TDnsNameMode mode = dnmDomainName, std::int32_t end = -1);
// A question: name, type and class.
std::int32_t DecodeDnsQuestion(std::string_view msg, std::int32_t pos, std::string& name,
                               std::uint16_t& qtype, std::uint16_t& qclass);
// A record's owner name, type, class, TTL and data length; the data must lie
// inside the message. Returns the position of the data (Header.DataPos).
std::int32_t DecodeDnsRecordHeader(std::string_view msg, std::int32_t pos,
                                   TDnsRecordHeader& header);
// The data of an MX record at Pos: preference and exchange name.
std::int32_t DecodeDnsMXRecord(std::string_view msg, std::int32_t pos, std::uint16_t& preference,
                               std::string& exchange);
// The one domain name at Pos (NS, CNAME, PTR, the SOA's primary server).
std::int32_t DecodeDnsNameRecord(std::string_view msg, std::int32_t pos, std::string& name);
// The text of a TXT record whose DataLength bytes of data start at Pos.
std::int32_t DecodeDnsTXTRecord(std::string_view msg, std::int32_t pos, std::int32_t dataLength,
                                std::string& text);
// The TXT records of the answer section of the DNS message Msg, in answer
// order, each with all its character-strings joined without separators
// and kept whole (a record holds at most 65,535 bytes), at most MaxRecords
// of them. Records of other types (a CNAME before the TXT records) are
// skipped. None for a message that is not a well-formed answer.
std::vector<std::string> DecodeDnsTXTAnswers(std::string_view msg, std::int32_t maxRecords);
// The data of an SRV record: priority, weight, port and target name.
std::int32_t DecodeDnsSRVRecord(std::string_view msg, std::int32_t pos, std::uint16_t& priority,
                                std::uint16_t& weight, std::uint16_t& port, std::string& target);
// The data of a NAPTR record: order, preference, the flags, services and
// regexp character-strings and the replacement name.
std::int32_t DecodeDnsNAPTRRecord(std::string_view msg, std::int32_t pos, std::uint16_t& order,
                                  std::uint16_t& preference, std::string& flags,
                                  std::string& services, std::string& regexp,
                                  std::string& replacement);
// The header of Msg; false when it is shorter than 12 bytes.
bool DecodeDnsHeader(std::string_view msg, TDnsRequestHeader& header);

// The process-wide query log: the hook gets each lookup's line and answers
// a Boolean. DnsLog hands Text to it and returns its answer, false when none
// is set. The settings load installs it (core/NetSettings) while DNS
// logging is on.
using TDnsLogProc = bool (*)(const char* text);
using TDnsLogHook = THook<bool(const char* text)>;
TDnsLogHook& DnsLogHook();
bool DnsLog(std::string_view text);
// The line logged for a lookup of Name and QType that took Milliseconds:
// a marker of Milliseconds / 1000 (rounded) asterisks padded with blanks to
// three characters, then " %s(%s), %u ms" of the name, the type's name and
// the milliseconds.
std::string FormatDnsLogLine(std::string_view name, std::int32_t qtype, std::uint32_t milliseconds);

// One or a few lookups by one thread; each lookup overwrites every result
// of the one before. Not shared between threads.
class TDnsQuery : public TObject {
  public:
    TDnsQuery();
    ~TDnsQuery() override;
    TDnsQuery(const TDnsQuery&) = delete;
    TDnsQuery& operator=(const TDnsQuery&) = delete;

    // Sends the built query on the open socket and reads and parses the
    // answer. Over UDP, datagrams from another address or port, and answers
    // that do not carry the query's ID and question, are dropped and the
    // wait goes on; the whole wait is bounded by TimeOut. Over TCP the
    // query goes with one 2-byte length prefix and the answer is read to
    // its announced length. False on time-out, a foreign answer over TCP,
    // or a malformed answer.
    virtual bool ExchangeQuery();
    // One complete lookup of Name and QType: a fresh random ID, the servers
    // walked in turn (see Properties), TCP when the UDP answer was
    // truncated, and the log line. True when a server answered; a name
    // error (rcode 3) is true with no answers. False when every server
    // failed: no server, no socket, no answer in time, rcode 2 or 5, an A
    // answer without records, a malformed answer, or a name that cannot be
    // asked for.
    virtual bool Lookup(std::string_view name, std::int32_t qtype);
    virtual bool LookupMX(std::string_view name);
    virtual bool LookupA(std::string_view name);
    virtual bool LookupAAAA(std::string_view name);
    // The PTR lookup of an address: with MakeReverseName the reversed
    // nibbles + ".ip6.arpa" for an IPv6 address, else the reversed dotted
    // parts + ".in-addr.arpa"; without it Address is asked as it is.
    virtual bool LookupPTR(std::string_view address, bool makeReverseName);
    virtual bool LookupTXT(std::string_view name);
    // The 12-byte header; flags = Opcode x 2048 + RecursionDesired x 256,
    // so opcode 16 sets the QR bit.
    virtual std::string BuildHeader(std::uint16_t id, std::int32_t opcode, bool recursionDesired,
                                    std::uint16_t qdCount, std::uint16_t anCount,
                                    std::uint16_t nsCount, std::uint16_t arCount);
    // The name as labels, then the type and class.
    virtual std::string BuildQuestion(std::string_view name, std::int32_t qtype,
                                      std::int32_t qclass);
    // Owner name as labels, type, class, TTL, data length and data (at most
    // 65,535 bytes of it).
    virtual std::string BuildResourceRecord(std::string_view name, std::int32_t rtype,
                                            std::int32_t rclass, std::uint32_t ttl,
                                            std::string_view data);

    // Takes Response as the answer and parses it: the QR bit must be set;
    // with CheckQuery the ID and the question (when the answer has one)
    // must be those of the current query. Fills the header values, the
    // question and the answer arrays; false (with the arrays empty) when
    // the answer does not match or is malformed. The cache and the hosts
    // table parse their stored answers through here without CheckQuery.
    bool ParseResponse(std::string_view response, bool checkQuery);

    // Readers of the typed arrays and of the answers; outside the stored
    // count they give 0, '' or 16 zero bytes.
    std::int32_t GetMXPreference(std::int32_t index) const;
    std::string GetMXExchange(std::int32_t index) const;
    // The 4 address bytes as received (network order in memory).
    std::uint32_t GetAddress(std::int32_t index) const;
    // The dotted text of GetAddress; '' outside the stored count.
    std::string GetAddressText(std::int32_t index) const;
    void GetIPv6Address(std::int32_t index, TIPv6Bytes& addr) const;
    TIPv6Bytes GetIPv6Address(std::int32_t index) const;
    std::string GetHostname(std::int32_t index) const;
    std::string GetAnswerName(std::int32_t index) const;
    std::int32_t GetAnswerType(std::int32_t index) const;
    std::int32_t GetAnswerClass(std::int32_t index) const;
    std::uint32_t GetAnswerTTL(std::int32_t index) const;
    // The index into the typed array of the answer's kind, or -1 when the
    // answer was not stored there.
    std::int32_t GetAnswerTag(std::int32_t index) const;

    // Published properties.
    std::int32_t TimeOut = 3;     // seconds to wait for an answer
    std::int32_t RetryCount = 1;  // sends per server
    std::uint16_t Port = 53;
    std::string Server;  // address or name, at most 255 characters used
    TSocketType SocketType = stUDP;

    // The socket of the current exchange; it exists only during one server
    // attempt.
    std::unique_ptr<TCustomWinSocket> Socket;
    std::uint16_t QueryID = 0;
    std::string Query;
    std::string Response;
    // The parsed header of the last answer.
    std::uint16_t ResponseID = 0;
    std::int32_t RCode = 0;
    std::int32_t Opcode = 0;
    bool AA = false;
    bool TC = false;
    bool RA = false;
    std::int32_t QDCount = 0;
    std::int32_t AnswerCount = 0;  // ANCOUNT, 0 when truncated
    std::int32_t NSCount = 0;
    std::int32_t ARCount = 0;
    // The question of the last answer.
    std::string QuestionName;
    std::int32_t QuestionType = 0;
    std::int32_t QuestionClass = 0;
    // Stored answers of each typed array.
    std::int32_t MXCount = 0;
    std::int32_t ACount = 0;
    std::int32_t HostnameCount = 0;
    std::int32_t AAAACount = 0;

    // The shared properties (servers, time-out, retries, cache) or nullptr.
    TDNSQueryProperties* Properties = nullptr;

  protected:
    // The uncached lookup, for the cached form to fall back on.
    bool QueryServers();

  private:
    bool WalkServers();
    bool TryServer(const std::string& serverText);
    bool ReceiveUdpAnswer(std::int32_t timeoutMs);
    bool ReceiveTcpAnswer(std::int32_t timeoutMs);
    void ClearAnswers();
    // Clears the answer, its header values, its question and the arrays.
    void ResetResults();

    // What was asked, to match answers against.
    std::string askedName_;
    std::int32_t askedType_ = 0;
    // Where the UDP query went, to match the sender of answers against.
    TSocketAddress target_{};
    // The last parsed answer had TC set.
    bool truncated_ = false;

    std::vector<std::string> answerNames_;
    std::vector<std::int32_t> answerTypes_;
    std::vector<std::int32_t> answerClasses_;
    std::vector<std::uint32_t> answerTTLs_;
    std::vector<std::int32_t> answerTags_;
    std::vector<std::int32_t> mxPreferences_;
    std::vector<std::string> mxExchanges_;
    std::vector<std::uint32_t> addresses_;
    std::vector<TIPv6Bytes> ipv6Addresses_;
    std::vector<std::string> hostnames_;

    friend class TDNSQueryCache;
};

}  // namespace corvane
