// SIP message text and the record of one message under processing.
//
// A SIP message is kept as one text: the start line, the header lines, an
// empty line and the body, with CR LF line ends. The routines here find,
// add, remove and replace header lines by name, split comma-separated
// values, read and remove ';' parameters, take URIs out of header values or
// build them, rewrite the start line and the Contact header and find or
// compute the branch of the topmost Via.
//
// Header names are passed as written in a message, colon and blank
// included ("Via: "), and compared without the colon and the blanks and
// without regard to case. Every header routine reads a message through one
// parser (SIPHeaderFields): the start line (up to the first LF) is no
// header line; lines end at LF, with or without a CR in front; the header
// block ends at the first empty line (the whole text when there is none);
// a line starting with a blank or tab continues the header above it (its
// value is read as one line); blanks may stand between a name and its
// colon; and a compact name ("v", "f", "i", "l" ...) is the same header as
// its full name. The body is opaque: a body line that looks like a header
// is never found, changed or removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket/SocketsUnit.h"

namespace corvane {

// The fixed lengths of the record's short texts.
inline constexpr std::size_t kSIPText31 = 31;
inline constexpr std::size_t kSIPText63 = 63;
inline constexpr std::size_t kSIPText127 = 127;
inline constexpr std::size_t kSIPText255 = 255;

// One SIP message under processing, with what the transport and the start
// line told about it. Short texts hold at most the stated number of
// characters (SetSIPText cuts them).
struct TSIPInfo {
    std::string Msg;                     // the whole message text
    std::string RemoteAddress;           // [63] the peer's address text
    std::uint16_t RemotePort = 0;        // the peer's port
    TCustomWinSocket* Socket = nullptr;  // the socket the message came on
    bool IsResponse = false;             // the first word holds a '/'
    std::int32_t StatusCode = 0;         // a response's status code
    std::string FirstWord;               // [255] the method, or "SIP/2.0"
    std::string RequestHost;             // [255] host part of RequestUser
    std::string RequestUser;             // [255] user@host of the request-URI
    std::string Transport;               // [127] "UDP", "TCP" or "TLS"
    std::string Scheme;                  // [127] "sip:"
    std::string RequestScheme;           // [127] the request-URI's scheme with ':'
    std::vector<std::string> Targets;    // [255] each: chosen destinations
    bool ToGateway = false;              // leaves through an outbound gateway
    std::string GatewayName;             // [127] that gateway's contact address
    void* Gateway = nullptr;             // that gateway object
    std::string DestAddress;             // [63] where the message was last sent
    std::uint16_t DestPort = 0;          // the port it was last sent to
    std::string RequestURI;              // a request's request-URI as it came
};

// Stores the first Capacity characters of Value in Field.
void SetSIPText(std::string& field, std::string_view value, std::size_t capacity);

// The value(s) of header Name. FirstOnly: the first line's value, or with
// SplitCommas the first comma-separated item. Otherwise every line's
// value in message order, each followed by CR LF.
std::string GetSIPHeader(std::string_view msg, std::string_view name, bool firstOnly,
                         bool splitCommas);
// Every comma-separated item of header Name in message order, trimmed, the
// empty ones dropped; only double quotes protect a comma. True when there
// is at least one.
bool GetSIPHeaderValues(std::string_view msg, std::string_view name,
                        std::vector<std::string>& items);
// Inserts the line Name + trimmed Value + CR LF: AtTop in front of the
// first line of that header (else right after the start line), otherwise
// at the end of the header block (behind a line end of its own when the
// text ends without one). Always true.
bool AddSIPHeader(std::string& msg, std::string_view name, std::string_view value, bool atTop);
// FirstOnly and SplitCommas: drops the first comma-separated item, writing
// the others back one per line at the end of the header block (false).
// Otherwise removes the first line of the header (FirstOnly) or all of
// them; true when a line went.
bool RemoveSIPHeader(std::string& msg, std::string_view name, bool firstOnly, bool splitCommas);
// RemoveSIPHeader(FirstOnly = Top), then, for a non-empty Value,
// AddSIPHeader(AtTop = Top); the result of the last step done.
bool SetSIPHeader(std::string& msg, std::string_view name, std::string_view value, bool top,
                  bool splitCommas);
// Replaces the header by Value, keeping the ';' parameters of its first
// line (the tag of From or To).
bool SetSIPHeaderKeepParams(std::string& msg, std::string_view name, std::string_view value);

// Replaces the start line by the trimmed Line. Always true.
bool SetSIPFirstLine(std::string& msg, std::string_view line);
// Writes URI into the request line (keeping the old URI's parameters with
// KeepParams when the new one has none); Info's RequestUser becomes its
// user@host. The URI written.
std::string SetSIPRequestURI(std::string& msg, std::string_view uri, bool keepParams,
                             TSIPInfo* info);

// The value of parameter Name in Text (';'-separated, whole names, quotes
// removed); '' when absent.
std::string GetSIPParam(std::string_view text, std::string_view name);
// Removes "Name=" (case-sensitive) through the next ';' (or the end).
void RemoveSIPParam(std::string& s, std::string_view name);

// The URI inside '<' '>' (or S itself); StripScheme removes the scheme and,
// unless KeepPort, everything from the next ':'.
std::string ExtractSIPURI(std::string_view s, bool stripScheme, bool keepPort);
// "sip:" in front when S has no ':'; with Angle inside '<' '>' unless it
// has a '<' already.
std::string MakeSIPURI(std::string_view s, bool angle);

// The branch of the top Via, or one computed from the message text
// ("z9hG4bK" and a decimal sum of its MD5 bytes).
std::string GetSIPBranch(std::string_view msg);
// Replaces every Contact line by one with Value, or, for an empty Value,
// with '<' + the To (response) or From (request) address + '>'. Nothing
// when the message has no Contact.
void RewriteSIPContact(TSIPInfo* info, std::string_view value);
// RequestHost := RequestUser after its first '@'.
void UpdateRequestHost(TSIPInfo* info);
// The current time as decimal seconds since 1970-01-01 UTC.
std::string GetUnixTimeText();

// One header of a message: its first line starts at Start (its name, as
// written and trimmed, is Name), its value behind the colon at ValueStart;
// End lies behind the line end of its last line (folded lines included),
// or at the end of the text.
struct TSIPHeaderField {
    std::size_t Start = 0;
    std::size_t ValueStart = 0;
    std::size_t End = 0;
    std::string_view Name;
};
// Every header of Msg's header block, in order; with Name only those of
// that header (a compact name counting as its full one).
std::vector<TSIPHeaderField> SIPHeaderFields(std::string_view msg);
std::vector<TSIPHeaderField> SIPHeaderFields(std::string_view msg, std::string_view name);
// A field's value, folded lines joined by one blank, trimmed.
std::string SIPHeaderFieldValue(std::string_view msg, const TSIPHeaderField& field);
// How many header lines of Name Msg has.
std::size_t SIPHeaderCount(std::string_view msg, std::string_view name);
// Whether two header names ("From: ", "f", "from :") name one header.
bool SameSIPHeaderName(std::string_view a, std::string_view b) noexcept;

// Text with every run of blanks reduced to one blank.
std::string SIPSingleBlanks(std::string_view text);

// The length of the header block of Msg: up to the first empty line (the
// line end in front of it included), or all of Msg when it has none.
std::size_t SIPHeaderBlockLength(std::string_view msg) noexcept;
// Where the body of Msg starts: behind the empty line, or at the end of a
// text without one.
std::size_t SIPBodyOffset(std::string_view msg) noexcept;
// The same, but npos while the text has no empty line (a header block not
// yet complete).
std::size_t SIPHeaderEnd(std::string_view msg) noexcept;

}  // namespace corvane
