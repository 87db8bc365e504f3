/*
 * Builds DNS queries, exchanges them with servers over UDP or TCP, and decodes replies into lists
 * read by index. A lookup clears the old results, stores the query with its ID, name and type, and
 * walks the servers until one gives an acceptable answer; a truncated UDP answer makes it walk
 * them again over TCP. Each received reply is checked against the stored query before its records
 * are kept. The decoders take a position in the whole message and return the next one, or -1 on
 * bad input, so calls can be chained. While a reply is parsed, its names share one per-thread
 * budget of pointer hops.
 */
#include "net/dns/DNSQueryUnit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#include "net/dns/DNSQueryCache.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/SecureRandom.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// Reads two bytes in network order, so 0x01 0x2C gives 300. There is no bounds check here: callers
// must first prove that pos + 2 lies within the message. The casts to uint8_t keep bytes from 0x80
// up from being sign-extended where char is signed.
std::uint16_t Get16(std::string_view msg, std::int32_t pos) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(msg[pos]) << 8) |
                                      static_cast<std::uint8_t>(msg[pos + 1]));
}

// The upper half is widened before the shift, because a uint16_t would be promoted to int and a
// large value shifted by 16 could overflow it.
std::uint32_t Get32(std::string_view msg, std::int32_t pos) {
    return (static_cast<std::uint32_t>(Get16(msg, pos)) << 16) | Get16(msg, pos + 2);
}

// Writes only the low 16 bits, high byte first; higher bits of v are dropped without notice.
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

// Returns the size as a signed 32-bit number so that it compares directly with positions, which
// use -1 for failure.
std::int32_t MessageSize(std::string_view msg) {
    // Messages travel with 16-bit lengths; anything longer is cut to what a
    // 32-bit position can address.
    return msg.size() > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX
                                                            : static_cast<std::int32_t>(msg.size());
}

namespace {

// The pointer hops left to the message being parsed on this thread; null
// outside a parse (then only the limit per name applies).
thread_local std::int32_t* tPointerBudget = nullptr;

// Gives the thread a budget of pointer hops for one message.
class PointerBudgetScope {
  public:
    // Keeps the previous pointer so that a nested scope hands the outer budget back when it ends,
    // also when an exception unwinds it. The scope holds only a pointer, so the budget variable
    // must be declared before it and outlive it.
    explicit PointerBudgetScope(std::int32_t& budget) : saved_(tPointerBudget) {
        tPointerBudget = &budget;
    }
    ~PointerBudgetScope() { tPointerBudget = saved_; }
    PointerBudgetScope(const PointerBudgetScope&) = delete;
    PointerBudgetScope& operator=(const PointerBudgetScope&) = delete;

  private:
    std::int32_t* saved_;
};

}  // namespace

// Decodes a possibly compressed name into dotted text and returns the position just after the name
// where it was entered, not where a pointer led. The root name, a single zero byte, gives empty
// text and pos + 1. After a -1 the text may hold the labels read so far, so it must not be used.
std::int32_t DecodeDomainName(std::string_view msg, std::int32_t pos, std::string& name) {
    name.clear();
    std::int32_t hops = 0;
    const std::int32_t size = MessageSize(msg);
    if (pos < 0 || pos >= size) return -1;
    std::int32_t cur = pos;
    // The start of the labels being read. A pointer must point before it,
    // so every jump goes strictly backwards and no chain of pointers can
    // come round again.
    std::int32_t segmentStart = pos;
    // Stays -1 until the first pointer or the closing zero is met; the first value set is kept,
    // since later jumps no longer say anything about where the caller's next field starts.
    std::int32_t endPos = -1;
    bool full = false;
    bool first = true;
    for (;;) {
        // Also catches a name whose last label ends exactly at the end of the message, with no
        // closing zero byte.
        if (cur >= size) return -1;
        const std::uint8_t len = static_cast<std::uint8_t>(msg[cur]);
        if (len == 0) {
            if (endPos < 0) endPos = cur + 1;
            break;
        }
        // Two set top bits mark a two-byte pointer whose other 14 bits are an offset from the
        // start of the message: 0xC0 0x0C gives 12, the first byte after the header.
        if ((len & 0xC0) == 0xC0) {
            if (cur + 1 >= size) return -1;
            const std::int32_t target =
                ((len & 0x3F) << 8) | static_cast<std::uint8_t>(msg[cur + 1]);
            // A name entered at 30 may jump to 12, but from there only to a position below 12, so
            // the walk must come to an end.
            if (target >= segmentStart) return -1;
            // Each hop goes backwards, but a message of long chains would
            // still cost a hop per byte for every name that enters them.
            if (++hops > kDnsMaxPointerHopsPerName) return -1;
            // The budget is shared by all names of the message, so a budget of N allows N hops in
            // total and the next one fails the name that makes it.
            if (tPointerBudget != nullptr && --*tPointerBudget < 0) return -1;
            if (endPos < 0) endPos = cur + 2;
            // With the text full and the end known there is nothing more to
            // learn from the rest of the chain.
            if (full) break;
            cur = segmentStart = target;
            continue;
        }
        // 0x40 and 0x80 are label types that were never put to use.
        if ((len & 0xC0) != 0) return -1;
        if (cur + 1 + len > size) return -1;
        // Once the text is full no later label is added, not even a short one that would fit, so
        // the text is a run of leading labels without gaps. The walk still goes on until the end
        // position is known.
        if (!full) {
            // A dot is counted for each label but the first, so the limit applies to the text as
            // it will read.
            const std::size_t add = len + (first ? 0u : 1u);
            if (name.size() + add > static_cast<std::size_t>(kDnsMaxNameLength)) {
                full = true;
                if (endPos >= 0) break;
            } else {
                if (!first) name += '.';
                name.append(msg.substr(static_cast<std::size_t>(cur) + 1, len));
                first = false;
            }
        }
        cur += 1 + len;
    }
    return endPos;
}

// Reads one string with a length byte in front. A length of 0 is valid and gives empty text; a
// length that runs past the message gives -1 and leaves the text empty.
std::int32_t DecodeSingleString(std::string_view msg, std::int32_t pos, std::string& text) {
    text.clear();
    const std::int32_t size = MessageSize(msg);
    if (pos < 0 || pos >= size) return -1;
    const std::uint8_t len = static_cast<std::uint8_t>(msg[pos]);
    if (pos + 1 + len > size) return -1;
    text.assign(msg.substr(static_cast<std::size_t>(pos) + 1, len));
    return pos + 1 + len;
}

// Joins the length-prefixed strings between pos and end without separators: the bytes 3 "abc" 2
// "de" give "abcde". An empty range succeeds with empty text. The strings must fill the range
// exactly, and a string that crosses end gives -1.
std::int32_t DecodeJoinedStrings(std::string_view msg, std::int32_t pos, std::int32_t end,
                                 std::string& text) {
    text.clear();
    const std::int32_t size = MessageSize(msg);
    if (pos < 0 || end < pos || end > size) return -1;
    while (pos < end) {
        const std::uint8_t len = static_cast<std::uint8_t>(msg[pos]);
        if (pos + 1 + len > end) return -1;
        // The text is cut at kDnsMaxNameLength, but the walk continues over the rest so that the
        // remaining lengths are still checked. No more than room is ever appended, so the
        // subtraction cannot go below zero.
        const std::size_t room = static_cast<std::size_t>(kDnsMaxNameLength) - text.size();
        text.append(
            msg.substr(static_cast<std::size_t>(pos) + 1, std::min<std::size_t>(len, room)));
        pos += 1 + len;
    }
    return end;
}

// The name without one trailing dot, as answers carry it.
std::string_view WithoutTrailingDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

// Compares family, port and address, and no other field, so differences elsewhere in the
// structures do not matter. Families other than IPv4 and IPv6 never compare equal.
bool SameSocketAddress(const TSocketAddress& a, const TSocketAddress& b) {
    if (a.Any.sa_family != b.Any.sa_family) return false;
    if (a.Any.sa_family == AF_INET)
        return a.V4.sin_port == b.V4.sin_port && a.V4.sin_addr.s_addr == b.V4.sin_addr.s_addr;
    if (a.Any.sa_family == AF_INET6)
        return a.V6.sin6_port == b.V6.sin6_port &&
               std::memcmp(&a.V6.sin6_addr, &b.V6.sin6_addr, sizeof a.V6.sin6_addr) == 0;
    return false;
}

std::int32_t MillisecondsLeft(Clock::time_point deadline) {
    // The cast truncates, so less than one whole millisecond counts as no time left.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(left);
}

// Reads exactly Count bytes, waiting at most WaitMs in all.
bool ReadExact(TCustomWinSocket& socket, char* buf, std::int32_t count, std::int32_t waitMs) {
    // One deadline covers all the reads, so a peer that sends a byte at a time cannot restart the
    // wait with each of them.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::int32_t got = 0;
    while (got < count) {
        if (!socket.WaitForData(MillisecondsLeft(deadline))) return false;
        const std::int32_t n = socket.ReceiveBuf(buf + got, count - got);
        // Covers both an error and a connection closed before count bytes have come; the part
        // already read is of no use to the callers.
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names, types and decoders

std::string DnsTypeName(std::int32_t qtype) {
    switch (qtype) {
        case dnsTypeA:
            return "A";
        case dnsTypeNS:
            return "NS";
        case dnsTypeCNAME:
            return "CNAME";
        case dnsTypeSOA:
            return "SOA";
        case dnsTypePTR:
            return "PTR";
        case dnsTypeMX:
            return "MX";
        case dnsTypeTXT:
            return "TXT";
        case dnsTypeAAAA:
            return "AAAA";
        case dnsTypeSRV:
            return "SRV";
        case dnsTypeNAPTR:
            return "NAPTR";
        case dnsTypeALL:
            return "ALL";
        default:
            // A type without a name here is logged with empty parentheses, as in "example.org()".
            return {};
    }
}

// Turns dotted text into length-prefixed labels with a closing zero: "example.org" becomes 7
// "example" 3 "org" 0, 13 bytes. Empty labels are skipped, so a trailing dot changes nothing and
// empty text gives the root name. The total length is not limited here; Lookup tests its names
// with IsValidDnsQueryName first.
std::string EncodeDnsName(std::string_view name) {
    std::string out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        std::string_view label = name.substr(start, dot - start);
        if (!label.empty()) {
            // A label length has only six bits, as the top two mark a pointer, so a longer label
            // is cut to 63 bytes.
            if (label.size() > 63) label = label.substr(0, 63);
            out += static_cast<char>(label.size());
            out.append(label);
        }
        start = dot + 1;
    }
    out += '\0';
    return out;
}

// Rejects the names that EncodeDnsName would silently change, such as "a..b" or one with a label
// over 63 bytes, since the query would then ask for another name. Empty text and "." both stand
// for the root and are accepted.
bool IsValidDnsQueryName(std::string_view name) {
    name = WithoutTrailingDot(name);
    if (name.empty()) return true;
    // Starts at 1 for the closing zero byte; each label then adds its length and its length byte,
    // so "example.org" counts 1 + 8 + 4 = 13 of the 255 allowed.
    std::size_t wire = 1;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        const std::size_t len = dot - start;
        if (len == 0 || len > 63) return false;
        wire += len + 1;
        start = dot + 1;
    }
    return wire <= 255;
}

// The end argument matters only for joined strings; the other modes find their end from the
// message itself.
std::int32_t DecodeDnsName(std::string_view msg, std::int32_t pos, std::string& name,
                           TDnsNameMode mode, std::int32_t end) {
    switch (mode) {
        case dnmSingleString:
            return DecodeSingleString(msg, pos, name);
        case dnmJoinedStrings:
            return DecodeJoinedStrings(msg, pos, end, name);
        case dnmDomainName:
        default:
            return DecodeDomainName(msg, pos, name);
    }
}

bool DecodeDnsHeader(std::string_view msg, TDnsRequestHeader& header) {
    // A shorter message leaves the caller's header untouched. The 12 bytes are the six 16-bit
    // fields read below.
    if (msg.size() < 12) return false;
    header.ID = Get16(msg, 0);
    header.Flags = Get16(msg, 2);
    header.QDCount = Get16(msg, 4);
    header.ANCount = Get16(msg, 6);
    header.NSCount = Get16(msg, 8);
    header.ARCount = Get16(msg, 10);
    return true;
}

// Returns the position after the type and class that follow the name. On failure these two keep
// the caller's values, though the name may already have been changed.
std::int32_t DecodeDnsQuestion(std::string_view msg, std::int32_t pos, std::string& name,
                               std::uint16_t& qtype, std::uint16_t& qclass) {
    const std::int32_t p = DecodeDomainName(msg, pos, name);
    if (p < 0 || p + 4 > MessageSize(msg)) return -1;
    qtype = Get16(msg, p);
    qclass = Get16(msg, p + 2);
    return p + 4;
}

// Ten fixed bytes follow the name: type, class, a four-byte TTL and the data length. On success
// the data is known to lie within the message, so callers may read DataLength bytes from DataPos
// without another check. On failure the header may be partly filled.
std::int32_t DecodeDnsRecordHeader(std::string_view msg, std::int32_t pos,
                                   TDnsRecordHeader& header) {
    const std::int32_t p = DecodeDomainName(msg, pos, header.Name);
    const std::int32_t size = MessageSize(msg);
    if (p < 0 || p + 10 > size) return -1;
    header.RType = Get16(msg, p);
    header.RClass = Get16(msg, p + 2);
    header.TTL = Get32(msg, p + 4);
    header.DataLength = Get16(msg, p + 8);
    header.DataPos = p + 10;
    if (header.DataPos + header.DataLength > size) return -1;
    return header.DataPos;
}

// The exchange is decoded against the whole message because it may point back to earlier names.
// The record's own length is therefore not checked here: the caller has to compare the returned
// position with the end of the data, as ParseResponse does.
std::int32_t DecodeDnsMXRecord(std::string_view msg, std::int32_t pos, std::uint16_t& preference,
                               std::string& exchange) {
    exchange.clear();
    if (pos < 0 || pos + 2 > MessageSize(msg)) return -1;
    preference = Get16(msg, pos);
    return DecodeDomainName(msg, pos + 2, exchange);
}

std::int32_t DecodeDnsNameRecord(std::string_view msg, std::int32_t pos, std::string& name) {
    return DecodeDomainName(msg, pos, name);
}

std::int32_t DecodeDnsTXTRecord(std::string_view msg, std::int32_t pos, std::int32_t dataLength,
                                std::string& text) {
    // Tests the sum before it is formed, since pos + dataLength could overflow a 32-bit position.
    if (dataLength < 0 || pos < 0 || pos > INT32_MAX - dataLength) {
        text.clear();
        return -1;
    }
    return DecodeJoinedStrings(msg, pos, pos + dataLength, text);
}

// Returns the joined text of each TXT answer, up to maxRecords, without the length limit of
// DecodeJoinedStrings. A malformed question or record gives an empty list, even if earlier records
// were good. Records after the last one wanted are not looked at. Neither the ID nor the question
// is compared with a query, which is left to the caller.
std::vector<std::string> DecodeDnsTXTAnswers(std::string_view msg, std::int32_t maxRecords) {
    std::vector<std::string> texts;
    std::int32_t pointerBudget = kDnsMaxPointerHopsPerMessage;
    const PointerBudgetScope budgetScope(pointerBudget);
    TDnsRequestHeader h;
    if (!DecodeDnsHeader(msg, h) || (h.Flags & kDnsFlagQR) == 0) return texts;
    std::int32_t pos = 12;
    for (std::int32_t q = 0; q < h.QDCount; ++q) {
        std::string name;
        std::uint16_t qtype = 0, qclass = 0;
        pos = DecodeDnsQuestion(msg, pos, name, qtype, qclass);
        if (pos < 0) return {};
    }
    for (std::int32_t i = 0; i < h.ANCount && std::int32_t(texts.size()) < maxRecords; ++i) {
        TDnsRecordHeader rr;
        if (DecodeDnsRecordHeader(msg, pos, rr) < 0) return {};
        // Moved past the data before the type is tested, so that the continue below still steps
        // over records of other types.
        pos = rr.DataPos + rr.DataLength;
        if (rr.RType != dnsTypeTXT) continue;
        std::string text;
        for (std::int32_t p = rr.DataPos; p < pos;) {
            const std::int32_t len = static_cast<std::uint8_t>(msg[std::size_t(p)]);
            if (p + 1 + len > pos) return {};
            text.append(msg.substr(std::size_t(p) + 1, std::size_t(len)));
            p += 1 + len;
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// Priority, weight and port take six bytes and the target name follows. As with MX, the returned
// position may lie past the record's data if the caller does not check it.
std::int32_t DecodeDnsSRVRecord(std::string_view msg, std::int32_t pos, std::uint16_t& priority,
                                std::uint16_t& weight, std::uint16_t& port, std::string& target) {
    target.clear();
    if (pos < 0 || pos + 6 > MessageSize(msg)) return -1;
    priority = Get16(msg, pos);
    weight = Get16(msg, pos + 2);
    port = Get16(msg, pos + 4);
    return DecodeDomainName(msg, pos + 6, target);
}

// After two 16-bit numbers come three length-prefixed strings and a name, each starting where the
// one before ended. The first failure passes -1 through the remaining steps, so the fields after
// it stay empty while those before it keep their text.
std::int32_t DecodeDnsNAPTRRecord(std::string_view msg, std::int32_t pos, std::uint16_t& order,
                                  std::uint16_t& preference, std::string& flags,
                                  std::string& services, std::string& regexp,
                                  std::string& replacement) {
    flags.clear();
    services.clear();
    regexp.clear();
    replacement.clear();
    if (pos < 0 || pos + 4 > MessageSize(msg)) return -1;
    order = Get16(msg, pos);
    preference = Get16(msg, pos + 2);
    std::int32_t p = DecodeSingleString(msg, pos + 4, flags);
    if (p >= 0) p = DecodeSingleString(msg, p, services);
    if (p >= 0) p = DecodeSingleString(msg, p, regexp);
    if (p >= 0) p = DecodeDomainName(msg, p, replacement);
    return p;
}

// ---------------------------------------------------------------------------
// The query log

TDnsLogHook& DnsLogHook() {
    // Created on first use and deliberately never deleted, so the hook can still be used by
    // destructors that run at program exit.
    static TDnsLogHook* const hook = new TDnsLogHook;
    return *hook;
}

bool DnsLog(std::string_view text) {
    if (!DnsLogHook().IsSet()) return false;
    // The hook takes a C string, and a string_view need not end in a zero byte, so the text is
    // copied. The test above spares this copy when no hook is set.
    const std::string line(text);
    return DnsLogHook().CallOr(false, line.c_str());
}

std::string FormatDnsLogLine(std::string_view name, std::int32_t qtype,
                             std::uint32_t milliseconds) {
    // Round half to even, as the marker has always been counted.
    const auto stars = static_cast<std::size_t>(std::nearbyint(milliseconds / 1000.0));
    // 2500 ms gives 2 stars and 3500 ms gives 4. The marker is padded with spaces to at least
    // three characters so that the names of quick lookups line up, and the cap of 1000 bounds the
    // line for very large times.
    std::string marker(std::min<std::size_t>(stars, 1000), '*');
    if (marker.size() < 3) marker.resize(3, ' ');
    return marker + " " + std::string(name) + "(" + DnsTypeName(qtype) + "), " +
           std::to_string(milliseconds) + " ms";
}

// ---------------------------------------------------------------------------
// TDnsQuery

TDnsQuery::TDnsQuery() = default;
TDnsQuery::~TDnsQuery() = default;

std::string TDnsQuery::BuildHeader(std::uint16_t id, std::int32_t opcode, bool recursionDesired,
                                   std::uint16_t qdCount, std::uint16_t anCount,
                                   std::uint16_t nsCount, std::uint16_t arCount) {
    // Multiplying by 2048 puts the opcode at bit 11, and 256 is the recursion-desired bit: opcode
    // 0 with recursion gives 0x0100. The mask drops whatever does not fit in 16 bits.
    const std::uint32_t flags =
        (static_cast<std::uint32_t>(opcode) * 2048u + (recursionDesired ? 256u : 0u)) & 0xFFFFu;
    std::string out;
    out.reserve(12);
    Put16(out, id);
    Put16(out, flags);
    Put16(out, qdCount);
    Put16(out, anCount);
    Put16(out, nsCount);
    Put16(out, arCount);
    return out;
}

std::string TDnsQuery::BuildQuestion(std::string_view name, std::int32_t qtype,
                                     std::int32_t qclass) {
    std::string out = EncodeDnsName(name);
    Put16(out, static_cast<std::uint32_t>(qtype) & 0xFFFFu);
    Put16(out, static_cast<std::uint32_t>(qclass) & 0xFFFFu);
    return out;
}

std::string TDnsQuery::BuildResourceRecord(std::string_view name, std::int32_t rtype,
                                           std::int32_t rclass, std::uint32_t ttl,
                                           std::string_view data) {
    // The length field has 16 bits, so the data is cut first to make the written length agree with
    // the bytes that follow it.
    if (data.size() > 0xFFFF) data = data.substr(0, 0xFFFF);
    std::string out = EncodeDnsName(name);
    Put16(out, static_cast<std::uint32_t>(rtype) & 0xFFFFu);
    Put16(out, static_cast<std::uint32_t>(rclass) & 0xFFFFu);
    Put32(out, ttl);
    Put16(out, static_cast<std::uint32_t>(data.size()));
    out.append(data);
    return out;
}

// Lists and counts must be cleared together: the getters test an index against the count and then
// read the list without a further check.
void TDnsQuery::ClearAnswers() {
    answerNames_.clear();
    answerTypes_.clear();
    answerClasses_.clear();
    answerTTLs_.clear();
    answerTags_.clear();
    mxPreferences_.clear();
    mxExchanges_.clear();
    addresses_.clear();
    ipv6Addresses_.clear();
    hostnames_.clear();
    MXCount = ACount = HostnameCount = AAAACount = 0;
}

// Clears what a reply sets and leaves the query side alone. QueryID, askedName_ and askedType_
// must survive, because ParseResponse calls this before it compares the reply with them.
void TDnsQuery::ResetResults() {
    Response.clear();
    ClearAnswers();
    truncated_ = false;
    ResponseID = 0;
    RCode = Opcode = 0;
    AA = TC = RA = false;
    QDCount = AnswerCount = NSCount = ARCount = 0;
    QuestionName.clear();
    QuestionType = QuestionClass = 0;
}

// Fills the result fields from one message and returns false if it is malformed, is not a response
// or, with checkQuery, does not belong to the last query. A true result only means that the
// message was readable; RCode may still report an error, which TryServer judges.
bool TDnsQuery::ParseResponse(std::string_view response, bool checkQuery) {
    std::string copy(response);  // Response may be what the view looks at
    ResetResults();
    Response = std::move(copy);

    // A view into Response, so Response must not be changed again until parsing is done.
    const std::string_view msg(Response);
    std::int32_t pointerBudget = kDnsMaxPointerHopsPerMessage;
    const PointerBudgetScope budgetScope(pointerBudget);
    TDnsRequestHeader h;
    if (!DecodeDnsHeader(msg, h)) return false;
    if ((h.Flags & kDnsFlagQR) == 0) return false;
    if (checkQuery && h.ID != QueryID) return false;
    ResponseID = h.ID;
    RCode = h.Flags & 0x000F;
    Opcode = (h.Flags >> 11) & 0x000F;
    AA = (h.Flags & kDnsFlagAA) != 0;
    TC = (h.Flags & kDnsFlagTC) != 0;
    RA = (h.Flags & kDnsFlagRA) != 0;
    QDCount = h.QDCount;
    AnswerCount = h.ANCount;
    NSCount = h.NSCount;
    ARCount = h.ARCount;

    // Drops the records gathered so far, so that a bad record late in the message leaves no
    // half-filled lists. Header fields and the question stay readable.
    auto fail = [this] {
        ClearAnswers();
        AnswerCount = 0;
        return false;
    };

    std::int32_t pos = 12;
    for (std::int32_t q = 0; q < QDCount; ++q) {
        std::string name;
        std::uint16_t qtype = 0, qclass = 0;
        pos = DecodeDnsQuestion(msg, pos, name, qtype, qclass);
        if (pos < 0) return fail();
        // Only the first question is kept; the others are decoded just to find where the answers
        // begin.
        if (q == 0) {
            QuestionName = std::move(name);
            QuestionType = qtype;
            QuestionClass = qclass;
        }
    }
    if (checkQuery && QDCount > 0 &&
        !(SameText(QuestionName, WithoutTrailingDot(askedName_)) && QuestionType == askedType_ &&
          QuestionClass == dnsClassIN))
        return fail();

    // The records of a truncated reply are ignored as incomplete. It still counts as success, with
    // truncated_ set, so that QueryServers can ask again over TCP.
    if (TC) {
        AnswerCount = 0;
        truncated_ = true;
        return true;
    }

    // Every record takes at least 11 bytes, so a count the message cannot
    // hold is found out before much is reserved.
    const std::size_t fit = (msg.size() - static_cast<std::size_t>(pos)) / 11;
    // With 70 bytes left the lists reserve room for at most 6 records, even if the header claims
    // 65535.
    const std::size_t expect = std::min<std::size_t>(static_cast<std::size_t>(AnswerCount), fit);
    answerNames_.reserve(expect);
    answerTypes_.reserve(expect);
    answerClasses_.reserve(expect);
    answerTTLs_.reserve(expect);
    answerTags_.reserve(expect);

    for (std::int32_t i = 0; i < AnswerCount; ++i) {
        TDnsRecordHeader rr;
        if (DecodeDnsRecordHeader(msg, pos, rr) < 0) return fail();
        const std::int32_t dataEnd = rr.DataPos + rr.DataLength;
        // These lists run in parallel and each record adds one entry to each of them, the tag
        // last. Any path through the loop must either push a tag or leave through fail().
        answerNames_.push_back(rr.Name);
        answerTypes_.push_back(rr.RType);
        answerClasses_.push_back(rr.RClass);
        answerTTLs_.push_back(rr.TTL);
        // The tag is the record's index in the list that holds its data, or -1 if that list was
        // full. Answers of types CNAME, A, A get the tags 0, 0, 1, because the two types are
        // counted apart.
        std::int32_t tag = -1;
        switch (rr.RType) {
            case dnsTypeA:
                if (rr.DataLength != 4) return fail();
                if (ACount < kDnsMaxAddresses) {
                    std::uint32_t a;
                    // Copied byte for byte, so the value stays in network order as in_addr
                    // expects; memcpy also copes with data at an unaligned position.
                    std::memcpy(&a, msg.data() + rr.DataPos, 4);
                    addresses_.push_back(a);
                    tag = ACount++;
                }
                break;
            case dnsTypeMX:
                // Beyond the limit a record is still listed by name and type, but its data is
                // neither decoded nor checked.
                if (MXCount < kDnsMaxMX) {
                    std::uint16_t pref = 0;
                    std::string exchange;
                    const std::int32_t p = DecodeDnsMXRecord(msg, rr.DataPos, pref, exchange);
                    // The name decoder knows only the end of the message, so a name that runs on
                    // into the next record has to be caught here.
                    if (p < 0 || p > dataEnd) return fail();
                    mxPreferences_.push_back(pref);
                    mxExchanges_.push_back(std::move(exchange));
                    tag = MXCount++;
                }
                break;
            case dnsTypeAAAA:
                if (rr.DataLength != 16) return fail();
                if (AAAACount < kDnsMaxIPv6Addresses) {
                    TIPv6Bytes a;
                    std::memcpy(a.data(), msg.data() + rr.DataPos, 16);
                    ipv6Addresses_.push_back(a);
                    tag = AAAACount++;
                }
                break;
            case dnsTypeTXT:
                if (HostnameCount < kDnsMaxHostnames) {
                    std::string text;
                    if (DecodeDnsTXTRecord(msg, rr.DataPos, rr.DataLength, text) < 0) return fail();
                    hostnames_.push_back(std::move(text));
                    tag = HostnameCount++;
                }
                break;
            default:
                if (HostnameCount < kDnsMaxHostnames) {
                    std::string name;
                    const std::int32_t p = DecodeDnsNameRecord(msg, rr.DataPos, name);
                    const bool nameTyped = rr.RType == dnsTypeNS || rr.RType == dnsTypeCNAME ||
                                           rr.RType == dnsTypePTR || rr.RType == dnsTypeSOA;
                    // A position before dataEnd is accepted, as an SOA record has more fields
                    // after its first name; only that name is kept.
                    if (p < 0 || p > dataEnd) {
                        // Only records whose data is a name must hold one;
                        // for the others the name is a by-product.
                        if (nameTyped) return fail();
                        name.clear();
                    }
                    hostnames_.push_back(std::move(name));
                    tag = HostnameCount++;
                }
                break;
        }
        answerTags_.push_back(tag);
        // The next record starts where the length field says, whatever part of the data was
        // decoded.
        pos = dataEnd;
    }
    return true;
}

// Like the other getters by index, it answers an index out of range with a zero or empty value
// instead of failing.
std::int32_t TDnsQuery::GetMXPreference(std::int32_t index) const {
    return index >= 0 && index < MXCount ? mxPreferences_[index] : 0;
}
std::string TDnsQuery::GetMXExchange(std::int32_t index) const {
    return index >= 0 && index < MXCount ? mxExchanges_[index] : std::string();
}
// The address is in network byte order. Since 0 also stands for an index out of range, callers
// should test the index against ACount.
std::uint32_t TDnsQuery::GetAddress(std::int32_t index) const {
    return index >= 0 && index < ACount ? addresses_[index] : 0;
}
std::string TDnsQuery::GetAddressText(std::int32_t index) const {
    if (index < 0 || index >= ACount) return {};
    in_addr a;
    a.s_addr = addresses_[index];
    char buf[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr) return {};
    return buf;
}
void TDnsQuery::GetIPv6Address(std::int32_t index, TIPv6Bytes& addr) const {
    if (index >= 0 && index < AAAACount)
        addr = ipv6Addresses_[index];
    else
        addr.fill(0);
}
TIPv6Bytes TDnsQuery::GetIPv6Address(std::int32_t index) const {
    TIPv6Bytes a;
    GetIPv6Address(index, a);
    return a;
}
std::string TDnsQuery::GetHostname(std::int32_t index) const {
    return index >= 0 && index < HostnameCount ? hostnames_[index] : std::string();
}

namespace {
// Checks against the list itself rather than AnswerCount, so it holds for any of the parallel
// lists, whatever the public count has been set to.
template <typename T>
T AnswerAt(const std::vector<T>& v, std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < v.size() ? v[index] : T{};
}
}  // namespace

std::string TDnsQuery::GetAnswerName(std::int32_t index) const {
    return AnswerAt(answerNames_, index);
}
std::int32_t TDnsQuery::GetAnswerType(std::int32_t index) const {
    return AnswerAt(answerTypes_, index);
}
std::int32_t TDnsQuery::GetAnswerClass(std::int32_t index) const {
    return AnswerAt(answerClasses_, index);
}
std::uint32_t TDnsQuery::GetAnswerTTL(std::int32_t index) const {
    return AnswerAt(answerTTLs_, index);
}
std::int32_t TDnsQuery::GetAnswerTag(std::int32_t index) const {
    return AnswerAt(answerTags_, index);
}

// ---------------------------------------------------------------------------
// Lookups

bool TDnsQuery::Lookup(std::string_view name, std::int32_t qtype) {
    ResetResults();
    const std::string asked(name.substr(0, kDnsMaxNameLength));
    const bool logging = DnsLogHook().IsSet();
    const Clock::time_point start = Clock::now();

    bool ok = false;
    // A name or type that cannot be sent unchanged fails here without any network traffic, but is
    // still logged below.
    if (IsValidDnsQueryName(asked) && qtype >= 0 && qtype <= 0xFFFF) {
        try {
            QueryID = static_cast<std::uint16_t>(SecureRandomBelow(65535));
            Query =
                BuildHeader(QueryID, 0, true, 1, 0, 0, 0) + BuildQuestion(asked, qtype, dnsClassIN);
            // Must be set before the servers are asked, because replies are matched against these
            // values and QueryID.
            askedName_ = asked;
            askedType_ = qtype;
            ok = QueryServers();
        } catch (...) {
            // Callers get false rather than an exception, and the log line is still written.
            ok = false;
        }
    }
    if (logging) {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        const auto ms = static_cast<std::uint32_t>(std::nearbyint(us / 1000.0));
        DnsLog(FormatDnsLogLine(asked, qtype, ms));
    }
    return ok;
}

bool TDnsQuery::LookupMX(std::string_view name) {
    return Lookup(name, dnsTypeMX);
}
bool TDnsQuery::LookupA(std::string_view name) {
    return Lookup(name, dnsTypeA);
}
bool TDnsQuery::LookupAAAA(std::string_view name) {
    return Lookup(name, dnsTypeAAAA);
}
bool TDnsQuery::LookupTXT(std::string_view name) {
    return Lookup(name, dnsTypeTXT);
}

// With makeReverseName false the text is taken as a finished reverse name. Otherwise anything that
// is not an IPv6 address is treated as dotted IPv4 text and placed under in-addr.arpa.
bool TDnsQuery::LookupPTR(std::string_view address, bool makeReverseName) {
    if (!makeReverseName) return Lookup(address, dnsTypePTR);
    const std::string reverse = IsIPv6Address(address)
                                    ? IPv6ToReverseNibbles(address) + ".ip6.arpa"
                                    : ReverseDottedName(address) + ".in-addr.arpa";
    return Lookup(reverse, dnsTypePTR);
}

// The TCP round sends the same query with the same ID and goes through the servers afresh. If it
// fails the whole lookup fails, as the truncated reply held no usable records.
bool TDnsQuery::QueryServers() {
    truncated_ = false;
    bool ok = WalkServers();
    if (ok && truncated_ && SocketType == stUDP) {
        SocketType = stTCP;
        try {
            ok = WalkServers();
        } catch (...) {
            // The exception is caught here so that SocketType goes back to UDP in every case;
            // otherwise later lookups would stay on TCP.
            ok = false;
        }
        SocketType = stUDP;
    }
    return ok;
}

bool TDnsQuery::WalkServers() {
    std::array<std::string, kDnsMaxServers> servers;
    std::int32_t count = 0;
    if (TDNSQueryProperties* p = Properties) {
        // The settings are copied under the lock and used after it is released, so that slow
        // network exchanges do not hold up other users of the properties.
        EnterDnsLock();
        // The clamp keeps the index within the fixed array whatever count the properties report.
        count = std::clamp(p->ServerCount, 0, kDnsMaxServers);
        for (std::int32_t i = 0; i < count; ++i) servers[i] = p->Servers[i];
        if (count > 0) {
            TimeOut = p->TimeOut;
            RetryCount = p->RetryCount;
        }
        LeaveDnsLock();
    }
    // Without properties, or with an empty list, the object's own Server, TimeOut and RetryCount
    // apply.
    if (count == 0) return TryServer(Server);

    TDNSQueryProperties* p = Properties;
    std::int32_t first = p->CurrentServer.load();
    // The remembered index may be out of date if the list has become shorter: 3 with two servers
    // falls back to 0.
    if (first < 0 || first >= count) first = 0;
    if (TryServer(servers[first])) {
        p->CurrentServer.store(first);
        return true;
    }
    // The remaining servers follow in list order, so with three servers and first at 1 the order
    // is 1, 0, 2. The one that answers is stored, and the next lookup starts with it.
    for (std::int32_t i = 0; i < count; ++i) {
        if (i == first) continue;
        if (TryServer(servers[i])) {
            p->CurrentServer.store(i);
            return true;
        }
    }
    return false;
}

bool TDnsQuery::TryServer(const std::string& serverText) {
    bool ok = false;
    try {
        const std::string server = Trim(std::string_view(serverText).substr(0, kDnsMaxNameLength));
        if (server.empty()) return false;
        std::string address, host;
        std::uint16_t port = Port;
        in6_addr plain6{};
        if (::inet_pton(AF_INET6, server.c_str(), &plain6) == 1) {
            // A bare IPv6 address, as resolv.conf writes it ("::1"): its
            // colons are no port separator.
            address = server;
        } else {
            ParseHostPort(server, Port, address, port, host);
        }
        if (!host.empty()) {
            // The servers themselves are found by the system resolver only,
            // never through this client.
            std::uint32_t a = 0;
            ResolveIPv4Host(host, true, a);
            if (a == 0) return false;
            in_addr in;
            in.s_addr = a;
            char buf[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &in, buf, sizeof buf) == nullptr) return false;
            address = buf;
        }
        if (address.empty()) return false;

        // Widened to 64 bits before multiplying: 3000000 seconds would overflow 32 bits and is cut
        // to INT32_MAX milliseconds, while a negative timeout becomes 0.
        const std::int64_t ms =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(TimeOut) * 1000, 0, INT32_MAX);
        auto socket = std::make_unique<TClientWinSocket>();
        socket->SocketType = SocketType;
        socket->Timeout = static_cast<std::int32_t>(ms);
        socket->IPv6 = IsIPv6Address(address);
        Socket = std::move(socket);
        if (Socket->Open("", address, port) == 0) {
            {
                std::lock_guard<std::recursive_mutex> g(Socket->SocketLock);
                // Kept apart because receiving puts the sender's address into PeerAddress; this
                // copy is what later replies are compared with and queries are sent to.
                target_ = Socket->PeerAddress;
            }
            // RetryCount is the total number of attempts, not the number of extra ones, and at
            // least one is always made.
            const std::int32_t tries = RetryCount < 1 ? 1 : RetryCount;
            for (std::int32_t i = 0; i < tries && !ok; ++i) ok = ExchangeQuery();
        }
    } catch (...) {
        ok = false;
    }
    Socket.reset();
    if (!ok) return false;
    // These two codes say that this server could not or would not answer, so the next one is
    // tried. Other codes, such as one for a name that does not exist, count as an answer and end
    // the walk.
    if (RCode == dnsRCodeServerFailure || RCode == dnsRCodeRefused) return false;
    // Has to come before the test for empty answers: a truncated reply has AnswerCount 0, so an A
    // lookup would otherwise be given up here and never reach the TCP round.
    if (truncated_) return true;
    if (askedType_ == dnsTypeA && RCode == dnsRCodeNoError && AnswerCount == 0) return false;
    return true;
}

bool TDnsQuery::ExchangeQuery() {
    if (!Socket || Socket->Handle == -1 || Query.empty()) return false;
    const std::int32_t waitMs = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(TimeOut) * 1000, 0, INT32_MAX));
    if (SocketType == stUDP) {
        {
            std::lock_guard<std::recursive_mutex> g(Socket->SocketLock);
            // An earlier receive may have left another sender's address here, so the target is put
            // back before each send.
            Socket->PeerAddress = target_;
        }
        const auto size = static_cast<std::int32_t>(Query.size());
        if (Socket->SendBuf(Query.data(), size) != size) return false;
        return ReceiveUdpAnswer(waitMs);
    }
    std::string framed;
    framed.reserve(Query.size() + 2);
    // Over TCP each message is preceded by its length in two bytes: a 29-byte query is sent as
    // 0x00 0x1D and then the query, in one buffer.
    Put16(framed, static_cast<std::uint32_t>(Query.size()));
    framed += Query;
    if (!SendBufAll(*Socket, framed.data(), static_cast<std::uint32_t>(framed.size())))
        return false;
    return ReceiveTcpAnswer(waitMs);
}

bool TDnsQuery::ReceiveUdpAnswer(std::int32_t timeoutMs) {
    // The deadline covers the whole wait, so unrelated datagrams do not extend it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string buf(65535, '\0');
    for (;;) {
        if (!Socket->WaitForData(MillisecondsLeft(deadline))) return false;
        const std::int32_t n =
            Socket->ReceiveBuf(buf.data(), static_cast<std::int32_t>(buf.size()));
        TSocketAddress from;
        {
            std::lock_guard<std::recursive_mutex> g(Socket->SocketLock);
            // The sender has to be read before PeerAddress is set back to the target, and both
            // happen under one lock so that no other user of the lock comes between them.
            from = Socket->PeerAddress;
            Socket->PeerAddress = target_;
        }
        if (n > 0 && SameSocketAddress(from, target_)) {
            // Anything that is not the answer to this query (another ID,
            // another question, no QR bit) may be forged or late: it is
            // dropped and the wait goes on.
            const std::string_view answer(buf.data(), static_cast<std::size_t>(n));
            TDnsRequestHeader h;
            // The ID and question are tested before ParseResponse is called, because that call
            // clears the results and its false return would end the wait instead of skipping the
            // datagram.
            if (DecodeDnsHeader(answer, h) && (h.Flags & kDnsFlagQR) != 0 && h.ID == QueryID) {
                std::string name;
                std::uint16_t qtype = 0, qclass = 0;
                const bool matches =
                    h.QDCount == 0 || (DecodeDnsQuestion(answer, 12, name, qtype, qclass) >= 0 &&
                                       SameText(name, WithoutTrailingDot(askedName_)) &&
                                       qtype == askedType_ && qclass == dnsClassIN);
                if (matches) return ParseResponse(answer, true);
            }
        }
        // Ends the loop even if more datagrams are already queued, which a wait of zero
        // milliseconds might still report as data.
        if (MillisecondsLeft(deadline) <= 0) return false;
    }
}

// Reads the two-byte length and then exactly that many bytes; each of the two reads may take the
// full timeoutMs. Unlike over UDP, a reply that does not match the query is not skipped: it fails
// the attempt.
bool TDnsQuery::ReceiveTcpAnswer(std::int32_t timeoutMs) {
    char len[2];
    if (!ReadExact(*Socket, len, 2, timeoutMs)) return false;
    const std::uint16_t n = Get16(std::string_view(len, 2), 0);
    if (n == 0) return false;
    std::string body(n, '\0');
    if (!ReadExact(*Socket, body.data(), n, timeoutMs)) return false;
    return ParseResponse(body, true);
}

}  // namespace corvane
