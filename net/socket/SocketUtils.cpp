/*
 * Socket helpers: poll waits, an event made of two UDP sockets, transfer loops that continue after
 * partial sends and reads, command-line reading, and parsing and matching of hosts, ports and IP
 * masks. The string and integer transfers rest on SendBufAll and ReceiveExact and agree on one
 * format, a 32-bit length with its low byte first and then the bytes. ReceiveExact closes the
 * socket when it times out or a read fails, because a stream cut inside a value has no known place
 * to go on from. ReadCommandLine keeps surplus bytes in a buffer owned by the caller, so one
 * buffer has to stay with one connection. The address functions hold no state and work on text,
 * 16-byte IPv6 values or IPv4 values of 32 bits.
 */
#include "net/socket/SocketUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/codec/Zlibex.h"
#include "platform/os/IPAddressText.h"
#include "platform/text/AsciiChars.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Gives more than 0 when something is reported, 0 on a time-out and less than 0 on an error. Any
// negative time-out becomes -1, which poll takes as waiting without end. poll also reports errors
// and hang-ups it was not asked for, so a positive result does not promise that the next read or
// write succeeds.
int PollOne(int handle, short events, std::int32_t timeoutMs) {
    pollfd p{handle, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Splits at '.' keeping empty parts; the parts view S.
std::vector<std::string_view> SplitDots(std::string_view s) {
    // One part more than there are dots: "10..1" gives "10", "" and "1", and an empty text gives
    // one empty part. The views are valid only as long as the text behind them.
    std::vector<std::string_view> parts;
    parts.reserve(4);
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// The port of a text, 0 when it is not a number or out of range.
std::uint16_t PortNumber(std::string_view text) {
    // The range is checked on the 32-bit value before it is narrowed; cast directly, 65537 would
    // turn into port 1.
    const std::int32_t n = StrToNum(text);
    return (n < 0 || n > 65535) ? 0 : static_cast<std::uint16_t>(n);
}

bool IsDigitOrStar(char c) {
    return (c >= '0' && c <= '9') || c == '*';
}

}  // namespace

// ---------------------------------------------------------------------------
// Event on a socket pair

bool CreateLoopbackSocketPair(std::int32_t& readHandle, std::int32_t& writeHandle) {
    // Both sockets are UDP on loopback, each connected to the other. A connected datagram socket
    // has a fixed peer, so a plain send works and datagrams from other senders are not delivered
    // to it.
    readHandle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    writeHandle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool ok = readHandle >= 0 && writeHandle >= 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; connectTo learns the number through getsockname.
    a.sin_port = 0;
    auto connectTo = [](int from, int to) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getsockname(to, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
        int rc;
        do {
            rc = ::connect(from, reinterpret_cast<sockaddr*>(&peer), len);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    };
    // Both binds have to come before the connects, because a socket has no port to connect to
    // until it is bound. The chain stops at the first step that fails.
    ok = ok && ::bind(readHandle, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         ::bind(writeHandle, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         connectTo(writeHandle, readHandle) && connectTo(readHandle, writeHandle);
    // On failure whatever was opened is closed and both results are -1, so the caller has nothing
    // to release.
    if (!ok) {
        if (readHandle >= 0) ::close(readHandle);
        if (writeHandle >= 0) ::close(writeHandle);
        readHandle = -1;
        writeHandle = -1;
    }
    return ok;
}

// The result needs no check: after a failure both handles are -1, and then SetEvent and ResetEvent
// do nothing and WaitFor gives wrError.
TSocketEvent::TSocketEvent() {
    std::int32_t r = -1, w = -1;
    CreateLoopbackSocketPair(r, w);
    ReadHandle = r;
    WriteHandle = w;
}

TSocketEvent::~TSocketEvent() {
    // exchange takes the number out in one step, so the handle that ResetEvent also closes on
    // failure cannot be closed a second time.
    const std::int32_t r = ReadHandle.exchange(-1);
    if (r >= 0) ::close(r);
    const std::int32_t w = WriteHandle.exchange(-1);
    if (w >= 0) ::close(w);
}

// Each call queues one more datagram of one byte. The event counts as set as long as at least one
// is queued, so setting it twice is harmless.
void TSocketEvent::SetEvent() {
    if (ReadHandle == -1) return;
    const char one = 1;
    ssize_t n;
    do {
        n = ::send(WriteHandle, &one, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
}

void TSocketEvent::ResetEvent() {
    // SetEvent may have been called several times, so datagrams are taken off until a poll with
    // time-out 0 finds none. If a read fails, the handle is closed and set to -1, and from then on
    // WaitFor reports wrError.
    while (ReadHandle != -1 && PollOne(ReadHandle, POLLIN, 0) > 0) {
        char buf[4];
        ssize_t n;
        do {
            n = ::recv(ReadHandle, buf, sizeof buf, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const std::int32_t r = ReadHandle.exchange(-1);
            if (r >= 0) ::close(r);
            return;
        }
    }
}

// Only polls and does not take the byte, so the event stays signaled for later and for other
// waiters until ResetEvent.
TWaitResult TSocketEvent::WaitFor(std::int32_t timeoutMs) {
    // Loaded once, so that the check and the poll use the same number even if ResetEvent puts -1
    // there in between.
    const std::int32_t r = ReadHandle;
    if (r == -1) return wrError;
    pollfd p{r, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return wrTimeout;
    // poll may return for an error condition alone; without POLLIN no byte has arrived and the
    // event is not set.
    if (rc < 0 || (p.revents & POLLIN) == 0) return wrError;
    return wrSignaled;
}

// ---------------------------------------------------------------------------
// Poll waits

std::int32_t WaitForReadable(std::int32_t handle, std::int32_t timeoutMs) {
    return PollOne(handle, POLLIN, timeoutMs);
}

std::int32_t WaitForWritable(std::int32_t handle, std::int32_t timeoutMs) {
    return PollOne(handle, POLLOUT, timeoutMs);
}

// Gives the number of ready descriptors and not which ones, so the caller has to look for them.
// poll skips negative entries, and with an empty list this is just a sleep for the time-out.
std::int32_t WaitForSockets(const std::vector<std::int32_t>& handles, std::int32_t timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(handles.size());
    for (std::int32_t h : handles) fds.push_back(pollfd{h, POLLIN, 0});
    int rc;
    do {
        rc = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// ---------------------------------------------------------------------------
// Transfers

bool SendBufAll(TCustomWinSocket& socket, const void* buf, std::uint32_t count,
                std::uint32_t chunkSize) {
    // Offers the remainder again after each partial send. A chunkSize of 0 sets no cap; with count
    // 100 and chunkSize 40, full sends go out as 40, 40 and 20.
    const char* p = static_cast<const char*>(buf);
    std::uint32_t sent = 0;
    while (sent < count) {
        if (!socket.Connected) return true;
        std::uint32_t n = count - sent;
        if (chunkSize != 0 && n >= chunkSize) n = chunkSize;
        // SendBuf takes a signed length, and a larger value would turn negative in the cast.
        if (n > static_cast<std::uint32_t>(INT_MAX)) n = INT_MAX;
        const std::int32_t r = socket.SendBuf(p + sent, static_cast<std::int32_t>(n));
        // 0 is treated as a failure too, since a send that makes no progress would keep the loop
        // running forever.
        if (r <= 0) return false;
        sent += static_cast<std::uint32_t>(r);
    }
    return true;
}

// Makes a single read of up to 16384 bytes and leaves pending as it was when that brings nothing.
// False stands for a time-out, a closed peer and an error alike.
bool ReceiveAppend(TCustomWinSocket& socket, std::string& pending, std::int32_t waitMs) {
    char buf[16384];
    bool timedOut = false;
    const std::int32_t n = socket.ReceiveBufWait(buf, sizeof buf, waitMs, timedOut);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Lies between 0 and maxMs, given a maxMs that is not negative: a deadline 5 s away with maxMs
// 1000 gives 1000. Parts of a millisecond are cut off. The smaller value is picked in 64 bits, so
// a distant deadline cannot overflow the 32-bit result.
std::int32_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline, std::int32_t maxMs) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return 0;
    return static_cast<std::int32_t>(std::min<long long>(left, maxMs));
}

// Ends only the sending side, so the peer learns that no more will come while its own data can
// still be read. Closing a TCP socket with unread input makes the system send a reset, which can
// cost the peer data it has not read yet; that is why the input is read off and thrown away.
void ShutdownAndDrain(TCustomWinSocket& socket, std::size_t maxBytes, std::int32_t waitMs) {
    ::shutdown(socket.Handle, SHUT_WR);
    char buf[8192];
    std::size_t drained = 0;
    bool timedOut = false;
    // The limit is tested before each read, so the last one may pass it: with maxBytes 10000 and
    // two full reads the total is 16384. waitMs applies to each read separately.
    while (drained < maxBytes) {
        const std::int32_t n = socket.ReceiveBufWait(buf, sizeof buf, waitMs, timedOut);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

// Fills the whole buffer or returns false, in which case part of it may have been written. waitMs
// is the wait for each read, not for the whole; a count of 0 succeeds without touching the socket.
bool ReceiveExact(void* buf, std::uint32_t count, TCustomWinSocket& socket, std::int32_t waitMs) {
    char* p = static_cast<char*>(buf);
    std::uint32_t got = 0;
    while (got < count) {
        if (!socket.Connected) return false;
        std::uint32_t n = count - got;
        if (n > static_cast<std::uint32_t>(INT_MAX)) n = INT_MAX;
        bool timedOut = false;
        const std::int32_t r =
            socket.ReceiveBufWait(p + got, static_cast<std::int32_t>(n), waitMs, timedOut);
        // Part of the value may have been consumed by now. The socket is closed so that no later
        // read takes the rest of it for the start of something new.
        if (timedOut) {
            socket.Close();
            return false;
        }
        if (r <= 0) {
            socket.Close();
            return false;
        }
        got += static_cast<std::uint32_t>(r);
    }
    return true;
}

bool ReceiveInt32(std::int32_t& value, TCustomWinSocket& socket) {
    unsigned char b[4];
    if (!ReceiveExact(b, 4, socket)) return false;
    // Puts the number together by hand, low byte first, so the byte order of the host plays no
    // part: 2C 01 00 00 is 44 + 256 = 300. The bytes are made unsigned 32-bit values first,
    // because shifting a promoted int by 24 could run into its sign bit.
    value = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
    return true;
}

// Reads the length, then that many bytes. The text is empty whenever false is returned, and a
// length of 0 is a valid empty text.
bool ReceiveString(std::string& s, TCustomWinSocket& socket) {
    s.clear();
    std::int32_t len = 0;
    if (!ReceiveInt32(len, socket)) return false;
    // A negative length leaves no way to tell where the next value begins, so the connection is
    // given up.
    if (len < 0) {
        socket.Close();
        return false;
    }
    // The string grows as data arrives and not by the announced length at once, so a huge length
    // with nothing behind it costs one piece of memory. A text of 150000 bytes is read as 65536,
    // 65536 and 18928.
    constexpr std::uint32_t kPiece = 65536;
    std::uint32_t left = static_cast<std::uint32_t>(len);
    while (left > 0) {
        const std::uint32_t n = std::min(left, kPiece);
        const std::size_t at = s.size();
        s.resize(at + n);
        if (!ReceiveExact(s.data() + at, n, socket)) {
            s.clear();
            return false;
        }
        left -= n;
    }
    return true;
}

bool SendInt32(std::int32_t value, TCustomWinSocket& socket) {
    // Shifted as unsigned, so negative numbers travel in two's complement: -2 goes out as FE FF FF
    // FF.
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    return SendBufAll(socket, b, 4);
}

bool SendString(std::string_view s, TCustomWinSocket& socket) {
    // The length travels as a signed 32-bit number; a longer text is refused before anything is
    // sent.
    if (s.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    // A short text goes out with its length in one send: two small sends
    // in a row would wait on the peer's delayed acknowledgement.
    constexpr std::size_t kCoalesce = 65536;
    if (s.size() <= kCoalesce) {
        std::string frame;
        frame.reserve(4 + s.size());
        // The same four bytes that SendInt32 writes, so the receiver cannot tell which of the two
        // ways was used.
        const std::uint32_t n = static_cast<std::uint32_t>(s.size());
        frame += static_cast<char>(n & 0xFF);
        frame += static_cast<char>((n >> 8) & 0xFF);
        frame += static_cast<char>((n >> 16) & 0xFF);
        frame += static_cast<char>((n >> 24) & 0xFF);
        frame.append(s);
        return SendBufAll(socket, frame.data(), static_cast<std::uint32_t>(frame.size()));
    }
    // A long text is not copied into a frame; its length goes out first and the bytes follow
    // straight from the caller's memory.
    if (!SendInt32(static_cast<std::int32_t>(s.size()), socket)) return false;
    return SendBufAll(socket, s.data(), static_cast<std::uint32_t>(s.size()));
}

// Sends the header, then the file from offset to its end or until maxBytes is reached; 0 or less
// means no limit. maxBytes applies to the file's bytes as they go out, after compression. The
// header is never compressed and counts in sentBytes but not towards maxBytes.
bool SendFile(std::string_view fileName, TCustomWinSocket& socket, std::int64_t* sentBytes,
              bool compress, std::int32_t headerLength, const void* header, std::int64_t maxBytes,
              std::int64_t offset) {
    // Cleared before anything can fail, and later raised after each piece, so it also tells how
    // far a broken transfer came.
    if (sentBytes != nullptr) *sentBytes = 0;
    // open needs a terminated string, which a string_view does not promise.
    const std::string name(fileName);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool result = true;
    // Only notes the failure, so that the function still runs on to the close at its end.
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) result = false;
    constexpr std::int64_t kChunk = 65535;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::unique_ptr<TZStreamCompressor> compressor;
    if (compress) compressor = std::make_unique<TZStreamCompressor>(zcDefault);

    if (result && header != nullptr && headerLength > 0) {
        SendBufAll(socket, header, static_cast<std::uint32_t>(headerLength));
        if (sentBytes != nullptr) *sentBytes += headerLength;
    }
    std::int64_t sent = 0;
    while (result) {
        std::int64_t chunk = kChunk;
        if (maxBytes > 0) {
            // Compressed output can pass the limit within one piece.
            if (sent >= maxBytes) break;
            // Trims the last piece: a limit of 100000 without compression is read as 65535 and
            // then 34465.
            chunk = std::min(chunk, maxBytes - sent);
        }
        ssize_t got;
        do {
            got = ::read(fd, buffer.get(), static_cast<std::size_t>(chunk));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            result = false;
            break;
        }
        if (compressor) {
            // At the end of the file the compressor may still hold data, which Finish brings out
            // and the code below sends. The loop ends in the round in which the end of the file
            // yields no more output.
            if (got == 0) {
                compressor->Finish();
            } else {
                compressor->Compress(buffer.get(), static_cast<std::int32_t>(got), false);
            }
            const std::uint32_t out = compressor->Count;
            if (out > 0) {
                if (!SendBufAll(socket, compressor->Output, out)) {
                    result = false;
                    break;
                }
                sent += out;
                if (sentBytes != nullptr) *sentBytes += out;
            }
            // Count and Output have to cover only the next piece in the next round; otherwise
            // bytes already sent would go out again.
            compressor->ClearOutput();
            if (got == 0 && out == 0) break;
        } else {
            if (got == 0) break;
            if (!SendBufAll(socket, buffer.get(), static_cast<std::uint32_t>(got))) {
                result = false;
                break;
            }
            sent += got;
            if (sentBytes != nullptr) *sentBytes += got;
        }
    }
    ::close(fd);
    return result;
}

// ---------------------------------------------------------------------------
// Command lines

TReadLineResult ReadCommandLine(TCustomWinSocket& socket, std::string& input, bool& skipping,
                                std::int32_t timeoutMs, std::size_t maxLength, bool denyTelnet,
                                const std::function<bool()>& stopped,
                                const std::function<void(std::int32_t bytes)>& counted,
                                std::string& line, std::string* droppedStart) {
    // input holds bytes received but not yet handed out, and skipping tells that the rest of a
    // dropped line is still to come. Both must be passed in again unchanged on the next call for
    // the same connection.
    line.clear();
    // One deadline covers the whole call, so a peer that sends a byte now and then does not extend
    // it. The steady clock keeps changes of the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    constexpr std::int32_t kChunk = 255;
    char chunk[kChunk];
    while (!stopped() && socket.Connected) {
        std::int32_t got = -1;
        bool appended = false;
        // The buffer is searched before the socket is read, since one read may bring several
        // lines: of "A\r\nB\r\n" this call returns A, and the next returns B without waiting.
        std::size_t lf = input.find('\n');
        if (lf == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            bool timedOut = left <= 0;
            if (!timedOut)
                got = socket.ReceiveBufWait(
                    chunk, kChunk, static_cast<std::int32_t>(std::min<long long>(left, timeoutMs)),
                    timedOut);
            if (timedOut) return TReadLineResult::TimedOut;
            if (got <= 0) return TReadLineResult::Closed;
            // Counts the raw bytes, including those of a line that is being skipped.
            if (counted) counted(got);
            std::string_view data(chunk, static_cast<std::size_t>(got));
            // After TooLong the rest of that line still comes in. It is thrown away up to its line
            // feed, and what follows starts the next line: of "xx\nNOOP\n" only "NOOP\n" is kept.
            if (skipping) {
                const std::size_t end = data.find('\n');
                if (end == std::string_view::npos) continue;
                skipping = false;
                data.remove_prefix(end + 1);
            }
            input.append(data);
            // False when the line feed of a skipped line was the last byte received, so that
            // nothing is taken back out of the buffer below.
            appended = !data.empty();
            lf = input.find('\n');
        }
        if (lf != std::string::npos) {
            // The line end goes through Trim with the rest. A blank line is reported as a line
            // with empty text and is not passed over.
            line = Trim(std::string_view(input).substr(0, lf + 1));
            input.erase(0, lf + 1);
            return TReadLineResult::Line;
        }
        // A single byte without a line feed is how a client looks that sends each key as it is
        // typed. The byte is handed over in line and removed from the buffer, so it is not seen
        // twice.
        if (denyTelnet && got == 1) {
            line.assign(1, chunk[0]);
            if (appended) input.pop_back();
            return TReadLineResult::SingleByte;
        }
        // Tested after the search for a line feed, so the limit applies to unfinished lines; a
        // complete one is returned even if the buffer holds more than maxLength.
        if (input.size() > maxLength) {
            // Bounded memory: the line is dropped and its rest skipped.
            if (droppedStart) droppedStart->assign(input, 0, kDroppedLineStart);
            input.clear();
            input.shrink_to_fit();
            skipping = true;
            return TReadLineResult::TooLong;
        }
    }
    return TReadLineResult::Stopped;
}

// ---------------------------------------------------------------------------
// Host and port texts

void SplitHostPort(std::string_view hostPort, std::uint16_t* port, std::string& host) {
    // The first colon divides: "mail:25" gives "mail" and 25. Without one, substr runs to the end,
    // the whole text is the host and the port is 0. A caller that does not want the port passes
    // null.
    const std::size_t colon = hostPort.find(':');
    host.assign(hostPort.substr(0, colon));
    if (port != nullptr) {
        *port = colon == std::string_view::npos ? 0 : PortNumber(hostPort.substr(colon + 1));
    }
}

bool ParseHostPort(std::string_view hostPort, std::uint16_t defaultPort, std::string& address,
                   std::uint16_t& port, std::string& host) {
    std::string s = Trim(hostPort);
    address.clear();
    host.clear();
    port = defaultPort;
    const std::size_t open = s.find('[');
    const std::size_t close = s.find(']');
    if (open != std::string::npos && close != std::string::npos) {
        address = close > open ? Trim(std::string_view(s).substr(open + 1, close - open - 1)) : "";
        // Removes the bracketed part, so that the colons of an IPv6 address are not taken for the
        // one before the port.
        s.erase(0, close + 1);
    } else {
        const std::string part = s.substr(0, s.find(':'));
        if (IsHostName(part))
            host = part;
        else
            address = part;
    }
    const std::size_t colon = s.find(':');
    if (colon != std::string::npos) {
        // The port is the text between the first colon and a second one, so "mail:25:x" gives 25.
        // Once there is a colon the default no longer applies, and an unusable text gives 0.
        const std::size_t next = s.find(':', colon + 1);
        port = PortNumber(std::string_view(s).substr(
            colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1));
    }
    return true;
}

bool IsHostName(std::string_view s) {
    if (s.empty()) return false;
    // Dotted IPv4 addresses have digits at both ends, so a letter at either end marks a name. An
    // IPv6 address such as fe80::a would pass that test as well and is ruled out separately.
    return (IsAsciiLetter(s.front()) || IsAsciiLetter(s.back())) && !IsIPv6Address(s);
}

// ---------------------------------------------------------------------------
// Reversed names

std::string ReverseDottedName(std::string_view name) {
    // "a.b.c" becomes "c.b.a". Empty parts keep their place, so "a." becomes ".a".
    const std::vector<std::string_view> parts = SplitDots(name);
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it != parts.rbegin()) out += '.';
        out += *it;
    }
    return out;
}

std::string ReverseIPAddress(std::string_view ip) {
    return IsIPv6Address(ip) ? IPv6ToReverseNibbles(ip) : ReverseDottedName(ip);
}

// ---------------------------------------------------------------------------
// Addresses and masks

bool IsIPAddressOrMask(std::string_view s) {
    if (IsIPv6Address(s)) return true;
    if (s.size() < 6) return false;
    if (!IsDigitOrStar(s.front()) || !IsDigitOrStar(s.back())) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '/';
    });
}

std::uint32_t IPToCardinal(std::string_view ip) {
    const std::vector<std::string_view> parts = SplitDots(ip);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t part = i < static_cast<int>(parts.size())
                                       ? static_cast<std::uint32_t>(StrToNum(parts[i]))
                                       : 0u;
        v += part << (8 * (3 - i));
    }
    return v;
}

namespace {

// A network text of a prefix mask: one to four dotted parts of one to three
// digits, each at most 255, missing parts 0 ("10.1/16" is 10.1.0.0).
bool ParseIPv4Network(std::string_view text, std::uint32_t& value) {
    const std::vector<std::string_view> parts = SplitDots(text);
    if (parts.empty() || parts.size() > 4) return false;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t n = 0;
        if (i < parts.size()) {
            const std::string_view p = parts[i];
            // Three digits at most keep the number at 999 or below, so it cannot overflow before
            // the test against 255.
            if (p.empty() || p.size() > 3) return false;
            for (char c : p) {
                if (c < '0' || c > '9') return false;
                n = n * 10 + static_cast<std::uint32_t>(c - '0');
            }
            if (n > 255) return false;
        }
        v = (v << 8) | n;
    }
    // Written only on success; the caller's value is untouched when the text is refused.
    value = v;
    return true;
}

// The prefix length after the '/' of a mask: one to three digits, else -1.
std::int32_t ParsePrefixBits(std::string_view text) {
    // Checks the digits and not the width of an address, so up to 999 can come back; IsIPInSubnet
    // treats 32 and above as the full address.
    if (text.empty() || text.size() > 3) return -1;
    std::int32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

bool IsIPInSubnet(std::string_view ip, std::string_view network, std::int32_t prefixBits) {
    std::uint32_t v = 0, n = 0;
    // The address must be a valid one, while the network may be shortened to its leading parts.
    if (!ParseIPv4Address(UnmapIPv4Address(ip), v) || !ParseIPv4Network(network, n)) return false;
    if (prefixBits <= 0) return true;
    if (prefixBits >= 32) return v == n;
    const std::uint32_t mask = ~std::uint32_t(0) << (32 - prefixBits);
    return (v & mask) == (n & mask);
}

// The characters of the mask pick the method: without '*', '-' and '/' it is a single address,
// with a '/' a prefix, and otherwise a pattern compared part by part. An address or mask that
// cannot be parsed is no match.
bool MatchIPMask(std::string_view ip, std::string_view mask) {
    // An IPv4-mapped IPv6 address is the IPv4 address it carries.
    const std::string addr = UnmapIPv4Address(ip);
    if (addr.empty()) return false;
    if (mask.find_first_of("*-/") == std::string_view::npos) {
        TIPv6Bytes a, m;
        // IPv6 is compared by its bytes, so different spellings such as ::1 and 0:0:0:0:0:0:0:1
        // are equal. If either side is not IPv6, the texts are compared, with a mapped mask
        // reduced to its IPv4 form.
        if (ParseIPv6Address(addr, a) && ParseIPv6Address(mask, m)) return a == m;
        return addr == UnmapIPv4Address(mask);
    }
    const std::size_t slash = mask.find('/');
    if (slash != std::string_view::npos) {
        const std::int32_t bits = ParsePrefixBits(mask.substr(slash + 1));
        if (bits < 0) return false;
        const std::string_view network = mask.substr(0, slash);
        // An IPv6 network is matched against the address as it came, so a
        // mapped address still falls into ::ffff:0:0/96.
        if (IsIPv6Address(network)) return IsIPv6Address(ip) && IPv6InPrefix(ip, network, bits);
        return IsIPInSubnet(addr, network, bits);
    }
    // Wildcards and ranges are IPv4 forms: only an IPv4 address matches, or
    // a shortened one of one to three parts whose missing parts are empty,
    // so that 192.168.1 lies in 192.168.1.* (only a '*' takes an empty part).
    std::uint32_t value = 0;
    // The call serves as a check of the form; the number it produces is not used further.
    if (!ParseIPv4Network(addr, value)) return false;
    const std::vector<std::string_view> maskParts = SplitDots(mask);
    std::vector<std::string_view> ipParts = SplitDots(addr);
    // Fills up with empty views so that four parts can be indexed. Nothing is cut off, since the
    // check above allows four at most.
    ipParts.resize(4);
    std::string built;
    built.reserve(mask.size());
    for (int i = 0; i < 4; ++i) {
        const std::string_view m =
            i < static_cast<int>(maskParts.size()) ? maskParts[i] : std::string_view();
        const std::string_view a = ipParts[i];
        if (m == "*") {
            built += '*';
        } else if (const std::size_t dash = m.find('-'); dash != std::string_view::npos) {
            const std::int32_t low = StrToNum(m.substr(0, dash));
            const std::int32_t high = StrToNum(m.substr(dash + 1));
            const std::int32_t part = StrToNum(a);
            // Both ends of the range belong to it. An empty part is refused, so a shortened
            // address does not fall into a range that begins at 0.
            if (!a.empty() && low <= part && part <= high) built += m;
        } else {
            // A plain part is later compared as text, so "1" and "01" are different.
            built += a;
        }
        if (i < 3) built += '.';
    }
    // The built text has exactly three dots, so a mask with fewer or more than four parts never
    // matches here.
    return built == mask;
}

}  // namespace corvane
