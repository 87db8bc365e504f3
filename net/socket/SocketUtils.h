// Free routines around the socket object: a wakeable event built from a
// socket pair, poll waits on descriptors, whole-buffer and length-prefixed
// transfers, a file sender, host and port texts, reversed names for DNS
// lists, and the matching of addresses against masks, ranges and prefixes.
//
// The address matching is the rule behind every IP access list of the
// server (relay lists, trusted networks, access lists, pattern groups).
// Every routine reports by result; none raises.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket/SocketsUnit.h"
#include "platform/rtl/TObject.h"
#include "platform/rtl/Thread.h"

namespace corvane {

// ---------------------------------------------------------------------------
// Event on a socket pair

// Makes two UDP sockets on 127.0.0.1 (ports chosen by the system), each
// connected to the other. False when a step fails; both descriptors are
// then closed and -1.
bool CreateLoopbackSocketPair(std::int32_t& readHandle, std::int32_t& writeHandle);

// An event whose read side is an ordinary descriptor, so it can be polled
// together with network descriptors (WaitForSockets). SetEvent may be
// called from any thread; WaitFor and ResetEvent belong to the owner. When
// the pair could not be made the event never signals and WaitFor reports
// wrError.
class TSocketEvent : public TObject {
  public:
    TSocketEvent();
    ~TSocketEvent() override;
    TSocketEvent(const TSocketEvent&) = delete;
    TSocketEvent& operator=(const TSocketEvent&) = delete;

    // Sends one byte (1) on WriteHandle.
    void SetEvent();
    // Drains every pending byte from ReadHandle; a failed receive closes it.
    void ResetEvent();
    // wrSignaled when ReadHandle is readable within TimeoutMs (negative: no
    // limit), wrTimeout, or wrError. Waiting does not consume the signal.
    TWaitResult WaitFor(std::int32_t timeoutMs);

    std::atomic<std::int32_t> WriteHandle{-1};
    std::atomic<std::int32_t> ReadHandle{-1};
};

// ---------------------------------------------------------------------------
// Poll waits: greater than 0 ready, 0 time-out, negative error; a negative
// time-out waits without limit.

std::int32_t WaitForReadable(std::int32_t handle, std::int32_t timeoutMs);
std::int32_t WaitForWritable(std::int32_t handle, std::int32_t timeoutMs);
// Input on any of Handles; the count of ready descriptors.
std::int32_t WaitForSockets(const std::vector<std::int32_t>& handles, std::int32_t timeoutMs);

// ---------------------------------------------------------------------------
// Transfers. Integers travel as their four bytes in little-endian order; a
// text is its 32-bit length followed by its bytes.

// The wait of ReceiveExact for each piece of data.
constexpr std::int32_t kReceiveExactWaitMs = 100000;

// Sends Count bytes, each SendBuf taking the rest or ChunkSize bytes when
// ChunkSize is not 0 and that many remain. False as soon as a SendBuf sends
// nothing; true, having stopped, when the socket is not Connected before a
// send.
bool SendBufAll(TCustomWinSocket& socket, const void* buf, std::uint32_t count,
                std::uint32_t chunkSize = 0);
// Reads exactly Count bytes, waiting up to WaitMs for each piece. False when
// the socket is not Connected, the wait runs out or the connection ends;
// the socket is then closed (except when it already was not Connected).
bool ReceiveExact(void* buf, std::uint32_t count, TCustomWinSocket& socket,
                  std::int32_t waitMs = kReceiveExactWaitMs);
bool ReceiveInt32(std::int32_t& value, TCustomWinSocket& socket);
// Reads a length and that many bytes. A negative length is refused (the
// socket is closed); the text grows only as its bytes arrive, so a length
// the peer does not back with data costs no memory.
bool ReceiveString(std::string& s, TCustomWinSocket& socket);
bool SendInt32(std::int32_t value, TCustomWinSocket& socket);
bool SendString(std::string_view s, TCustomWinSocket& socket);

// Appends what one read of Socket brings within WaitMs to Pending; false
// when nothing came (the wait ran out, the peer closed, or an error).
bool ReceiveAppend(TCustomWinSocket& socket, std::string& pending, std::int32_t waitMs);
// The milliseconds left until Deadline, at most MaxMs; 0 once it passed.
std::int32_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline, std::int32_t maxMs);
// Ends the sending side of a connection whose peer may still be sending
// what nobody reads: the sending direction is shut, and what comes
// meanwhile is read away (at most MaxBytes, each wait WaitMs), so that the
// answer already sent is not lost to a reset. The descriptor stays open.
void ShutdownAndDrain(TCustomWinSocket& socket, std::size_t maxBytes, std::int32_t waitMs);

// Sends a file from Offset: first Header (HeaderLength bytes, when given;
// its failure does not stop the transfer), then the file in pieces of
// 65,535 bytes, deflated (zlib format) when Compress, at most MaxBytes
// payload bytes when MaxBytes is above 0 (compressed bytes when Compress).
// SentBytes, when given, gets the header and payload bytes sent. False when
// the file cannot be opened or read, or a send fails.
bool SendFile(std::string_view fileName, TCustomWinSocket& socket, std::int64_t* sentBytes,
              bool compress, std::int32_t headerLength, const void* header, std::int64_t maxBytes,
              std::int64_t offset);

// ---------------------------------------------------------------------------
// Command lines of the line-based protocols (SMTP, POP3)

enum class TReadLineResult : std::uint8_t {
    Line,        // Line holds the next line, trimmed
    SingleByte,  // with DenyTelnet: a read brought one byte and no line end
    TooLong,     // a line grew beyond MaxLength: discarded, its rest skipped
    TimedOut,    // the whole line did not come within TimeoutMs
    Closed,      // the peer closed the connection or a read failed
    Stopped,     // Stopped() became true or the socket is no longer Connected
};

// Reads the next command line of Socket into Line. Input holds the bytes
// received and not yet taken as lines (pipelined commands wait there);
// Skipping, while set, drops bytes up to the next line end (the rest of a
// discarded line); both carry from one call to the next. Reads take at
// most 255 bytes, every one waits for the rest of TimeoutMs, and the whole
// line must come within TimeoutMs. Counted gets the size of every read.
// A line ends at LF; spaces and control characters are trimmed from both
// ends (so CR LF and LF both end it). With DenyTelnet a read that brings a
// single byte and no line end is taken out of Input and given as Line.
// Nothing is closed or logged here. DroppedStart, when given, gets the
// first bytes (at most kDroppedLineStart) of a line dropped as too long, so
// the caller can still tell whose command it was.
inline constexpr std::size_t kDroppedLineStart = 1024;
TReadLineResult ReadCommandLine(TCustomWinSocket& socket, std::string& input, bool& skipping,
                                std::int32_t timeoutMs, std::size_t maxLength, bool denyTelnet,
                                const std::function<bool()>& stopped,
                                const std::function<void(std::int32_t bytes)>& counted,
                                std::string& line, std::string* droppedStart = nullptr);

// ---------------------------------------------------------------------------
// Host and port texts

// Host := the text before the first ':'; when Port is given, the number
// after it (0 when missing, not a number or beyond 65,535). No brackets.
void SplitHostPort(std::string_view hostPort, std::uint16_t* port, std::string& host);
// Reads "host", "host:port", "a.b.c.d[:port]" or "[v6][:port]": a bracketed
// literal goes to Address, a text that IsHostName to Host, anything else to
// Address; Port is the number after the first ':' that follows (0 when
// empty, not a number or beyond 65,535), DefaultPort without one. An
// unbracketed IPv6 literal is cut at its first ':'. Always true.
bool ParseHostPort(std::string_view hostPort, std::uint16_t defaultPort, std::string& address,
                   std::uint16_t& port, std::string& host);
// True when the first or last character is an ASCII letter and S is not an
// IPv6 address.
bool IsHostName(std::string_view s);

// ---------------------------------------------------------------------------
// Reversed names for DNS list queries

// The dot-separated parts in reverse order; empty parts stay in place.
std::string ReverseDottedName(std::string_view name);
// The reversed nibbles of an IPv6 address, else ReverseDottedName.
std::string ReverseIPAddress(std::string_view ip);

// ---------------------------------------------------------------------------
// Addresses and masks

// True for an IPv6 address, or a text of at least 6 characters of digits,
// '*', '-', '.' and '/' that starts and ends with a digit or '*'.
bool IsIPAddressOrMask(std::string_view s);
// Matches IP against Mask. An empty IP matches nothing; an IPv4-mapped IPv6
// address (::ffff:a.b.c.d) is matched as its IPv4 address.
// - Mask without '*', '-' and '/': the same address (IPv6 compared as
//   addresses, anything else as exact text).
// - Mask with '/': Network/Bits, the network part of the first Bits bits
//   (10.0.0.5/24 is 10.0.0.0 to 10.0.0.255; /0 is every address of the
//   family). An IPv6 network takes IPv6 addresses only, an IPv4 network
//   IPv4 addresses only; Bits that are not a number match nothing.
// - Otherwise four dotted parts against an IPv4 address (four parts of at
//   most 255, or one to three such parts, the missing ones empty): '*'
//   takes any whole part (an empty one too), "a-b" a number in that range,
//   other parts must equal as texts. An IPv6 address never matches these.
bool MatchIPMask(std::string_view ip, std::string_view mask);
// IP (an IPv4 address, or one mapped into IPv6) in the network of the first
// PrefixBits bits of Network (one to four dotted parts, missing ones 0):
// 32 bits or more is the one address, 0 or fewer every address. False when
// IP or Network is no IPv4 text.
bool IsIPInSubnet(std::string_view ip, std::string_view network, std::int32_t prefixBits);
// The 32-bit value of a dotted IPv4 text; missing or non-numeric parts are 0.
std::uint32_t IPToCardinal(std::string_view ip);

}  // namespace corvane
