// The socket object of the server: one operating-system descriptor (TCP or
// UDP over IPv4 or IPv6, or a Unix-domain stream socket) with an optional
// TLS session, a byte-rate limit per direction, a time-out applied to the
// descriptor and a lock of its own.
//
// There is no event loop: each connection is driven by one thread calling
// the blocking operations below. Everything reports by result (0, -1, an
// empty text or false, with the error number in LastError); only Connect
// and Listen raise ESocketError. Listening sockets and connection threads
// are in net/socket/ServerSocket.h, the free routines around the object in
// net/socket/SocketUtils.h.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/OSLayer.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Hook.h"
#include "platform/rtl/TObject.h"

namespace corvane {

enum TSocketType : std::uint8_t { stTCP = 0, stUDP = 1 };

// The socket address buffer of 28 bytes: an IPv4 address (16 bytes used) or
// an IPv6 one (28 bytes).
union TSocketAddress {
    sockaddr Any;
    sockaddr_in V4;
    sockaddr_in6 V6;
    std::uint8_t Bytes[28];
};
static_assert(sizeof(TSocketAddress) == 28);

// A failed Connect or Listen: "Socket error: %s (%d), on API '%s'" with the
// system's text of the error number, the number and the operation ("open"
// or "listen").
class ESocketError : public Exception {
  public:
    ESocketError(std::int32_t errorCode, std::string_view api);
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

  private:
    std::int32_t errorCode_;
};

// The system's text for an error number ("Connection refused").
std::string SysErrorMessage(std::int32_t errorCode);

// ---------------------------------------------------------------------------
// Process-wide values

// The time-out every new socket starts with, in milliseconds; 60,000 until
// the settings are loaded.
std::int32_t DefaultSocketTimeout() noexcept;
void SetDefaultSocketTimeout(std::int32_t milliseconds) noexcept;
// Whether Open prefers IPv6 for host names and IPv6 literals; false until
// the settings are loaded.
bool IPv6Enabled() noexcept;
void SetIPv6Enabled(bool value) noexcept;
// The socket time-out in milliseconds for a session time-out setting in
// seconds: Seconds x 1000, or 300,000 for 0.
std::int32_t SocketTimeoutFromSetting(std::uint16_t seconds) noexcept;

// Starts the socket interface of the process (counted; the first start makes
// the process ignore SIGPIPE, so writing to a connection the peer closed
// fails instead of ending the process). Every socket object starts it once
// on its own as well.
void StartSocketLayer();
// The matching release of one StartSocketLayer.
void StopSocketLayer();
// The number of starts not yet released.
std::int32_t SocketLayerStarts() noexcept;
// The current errno when Failed, else 0.
std::int32_t GetSocketErrorCode(bool failed) noexcept;

// The lookup of the first IPv4 address of a host name (network byte order,
// 0 when none) that ResolveIPv4Host uses when not asked for the system
// resolver only; the DNS client installs it (InitDnsQueryCacheUnit). Empty:
// the system resolver alone is in charge. It must not throw.
using TIPv4HostLookup = std::uint32_t (*)(std::string_view host);
using TIPv4HostLookupHook = THook<std::uint32_t(std::string_view host)>;
TIPv4HostLookupHook& IPv4HostLookupHook();
// The first IPv4 address of Host in network byte order into Addr; 0 when
// nothing is found. Uses the installed lookup unless SystemOnly, else the
// system resolver.
void ResolveIPv4Host(std::string_view host, bool systemOnly, std::uint32_t& addr);

// Builds the address of Host, Address and Port into Addr and returns its
// length (16 for IPv4, 28 for IPv6).
// IPv4: a non-empty Host is resolved (Ok := an address was found); else a
// non-empty Address, or any Address when ForConnect, is read as a dotted
// number ('' gives 255.255.255.255); else the wildcard address. IPv6: Host
// is not used; Address (when not empty, or when ForConnect) is read as a
// numeric IPv6 literal (Ok := it was one), else the wildcard with Ok false.
std::int32_t BuildSocketAddress(std::string_view host, std::string_view address, std::uint16_t port,
                                bool& ok, TSocketAddress& addr, bool ipv6, bool forConnect);

// ---------------------------------------------------------------------------
// TLS seam

// A TLS session of the TLS layer; nullptr for a plain socket.
using TSSLHandle = void*;

// The session operations the TLS layer installs (StartTLS in
// net/tls/SSLUseUnit). Until it does, no session can be made: AcceptSSL and
// ConnectSSL answer 0 and the socket stays plain.
struct TSocketTLSOps {
    // A new session from Context bound to the descriptor; nullptr when none
    // can be made.
    THook<TSSLHandle(void* context, std::int32_t handle)> NewSession;
    // The server and client handshakes; greater than 0 on success.
    THook<std::int32_t(TSSLHandle session)> Accept;
    THook<std::int32_t(TSSLHandle session)> Connect;
    // One read or write; the bytes moved, 0 or less on failure or end.
    THook<std::int32_t(TSSLHandle session, void* buf, std::int32_t count)> Read;
    THook<std::int32_t(TSSLHandle session, const void* buf, std::int32_t count)> Write;
    // Decrypted bytes waiting to be read.
    THook<std::int32_t(TSSLHandle session)> Pending;
    // TLS shutdown, then the session is freed.
    THook<void(TSSLHandle session)> Free;
    // The client handshake towards Host: the name is sent to the server
    // (SNI) and, when the session verifies its peer, the certificate must
    // be issued for it. Not set: ConnectSSL uses Connect.
    THook<std::int32_t(TSSLHandle session, const char* host)> ConnectToHost;

    // Removes every operation: no TLS.
    void Reset() {
        NewSession.Reset();
        Accept.Reset();
        Connect.Reset();
        Read.Reset();
        Write.Reset();
        Pending.Reset();
        Free.Reset();
        ConnectToHost.Reset();
    }
};
// The process's operations, empty at first.
TSocketTLSOps& SocketTLSOps() noexcept;

// ---------------------------------------------------------------------------
// TCustomWinSocket

class TCustomWinSocket : public TObject {
  public:
    // Handle -1: an object without a descriptor. Any other value adopts that
    // descriptor (Connected) and applies the socket options to it at once.
    explicit TCustomWinSocket(std::int32_t handle = -1);
    // The same for a descriptor of the socket type Type: a datagram
    // socket's descriptor gets none of the stream options.
    TCustomWinSocket(std::int32_t handle, TSocketType type);
    // Disconnects a held descriptor.
    ~TCustomWinSocket() override;
    TCustomWinSocket(const TCustomWinSocket&) = delete;
    TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

    // Disconnect(Handle).
    void Close();
    // Under the lock: frees the TLS session; when Handle is the object's own
    // descriptor, also shuts down the sending direction (TCP), closes it and
    // leaves the object without a descriptor.
    virtual void Disconnect(std::int32_t handle);
    // Shuts down both directions of the held descriptor without closing it,
    // so a thread blocked reading or writing on it returns; the descriptor
    // stays the object's until Close.
    void Interrupt();

    // Opens a client connection to Host (a name) or Address (a literal) and
    // Port; 0 on success, else the error number (-1 when already Connected
    // or no descriptor could be made). Never raises.
    std::int32_t Open(std::string_view host, std::string_view address, std::uint16_t port);
    // Open of a host, host:port, IPv4[:port] or [IPv6][:port] text.
    std::int32_t OpenHostPort(std::string_view hostPort, std::uint16_t defaultPort);
    // Open, raising ESocketError (API "open") on failure.
    void Connect(std::string_view host, std::string_view address, std::uint16_t port);
    // Hook for a connection being made; empty here.
    virtual void ConnectDone() {}

    // Binds and listens (TCP or Unix) or binds (UDP); 0 on success, else the
    // error number, -1 when already Connected. A negative BackLog listens
    // with the largest backlog.
    std::int32_t BindAndListen(std::string_view host, std::string_view address,
                               std::int32_t backLog, std::uint16_t port);
    // BindAndListen, raising ESocketError (API "listen") on failure.
    void Listen(std::string_view host, std::string_view address, std::int32_t backLog,
                std::uint16_t port);
    // One accepted descriptor of ListenHandle, or -1 (interruptions and
    // would-block results are retried).
    virtual std::int32_t Accept(std::int32_t listenHandle);

    // The bytes sent, 0 on any error; one send call (TLS write, datagram to
    // PeerAddress for UDP), waiting first for the send rate limit.
    std::int32_t SendBuf(const void* buf, std::int32_t count);
    std::int32_t SendText(std::string_view text) {
        return SendBuf(text.data(), static_cast<std::int32_t>(text.size()));
    }
    // Builds the target into PeerAddress, then SendBuf; 0 when the target
    // could not be built.
    std::int32_t SendBufTo(const void* buf, std::int32_t count, std::string_view host,
                           std::string_view address, std::uint16_t port);
    // The bytes read, 0 at end of stream or on any error; one receive call
    // (for UDP the sender is kept in PeerAddress, so a SendBuf answers it).
    std::int32_t ReceiveBuf(void* buf, std::int32_t count);
    // Waits up to WaitMs for data and reads what is there (one receive
    // call); TimedOut is set, and 0 returned, when nothing came in time. A
    // blocking TCP socket without TLS waits inside the receive call itself
    // (its receive timeout set to WaitMs), so a reply already on its way
    // costs no separate wait.
    std::int32_t ReceiveBufWait(void* buf, std::int32_t count, std::int32_t waitMs, bool& timedOut);
    // Waits up to Timeout for data, then reads what is waiting. False when
    // nothing came in time; true with an empty Text when the peer closed.
    virtual bool ReceiveText(std::string& text);
    // True when data can be read within TimeoutMs; decrypted TLS data
    // waiting counts at once.
    bool WaitForData(std::int32_t timeoutMs);
    // The poll result for input on the descriptor, ignoring TLS.
    std::int32_t IsReadable(std::int32_t timeoutMs);

    // TLS handshakes on the held descriptor with a session made from
    // Context; greater than 0 on success, 0 when no session can be made. A
    // session whose handshake failed stays attached until FreeSSL. The
    // client handshake names PeerHostName to the server when Open was given
    // a host name, and a verifying Context then also checks that the
    // certificate was issued for it.
    std::int32_t AcceptSSL(void* context);
    std::int32_t ConnectSSL(void* context);
    // Shuts down and frees the TLS session, if any.
    void FreeSSL();

    // Sets the rate of both directions (bytes per second, 0 = unlimited).
    void SetBandwidthLimit(std::int32_t limit);
    // Makes the object a Unix-domain socket at Path. A path longer than the
    // 107 characters the address holds makes Open and BindAndListen fail
    // with ENAMETOOLONG.
    void SetUnixSocketPath(std::string_view path);

    // Local address text ('' without a descriptor or on failure), local port
    // (-1 then), and the machine's host name while a descriptor is held.
    std::string GetLocalAddress();
    std::int32_t GetLocalPort();
    std::string GetLocalHost();
    // The peer's address text and port ('' and 0 unless Connected); for UDP
    // the sender of the last datagram or the target of the next one.
    std::string GetRemoteAddress();
    std::int32_t GetRemotePort();
    // Always '': no reverse lookup is made.
    std::string GetRemoteHost() { return {}; }
    // The text of PeerAddress.
    std::string GetAddressText();

    void Lock() { SocketLock.lock(); }
    void Unlock() { SocketLock.unlock(); }

    // Applies blocking mode and time-outs (TCP and Unix only) and address
    // reuse to a descriptor.
    void ApplySocketOptions(std::int32_t handle);

    // Fields. Handle and Connected may be read by other threads.
    std::atomic<std::int32_t> Handle{-1};
    TSocketAddress PeerAddress{};
    TSocketType SocketType = stTCP;
    std::atomic<bool> Connected{false};
    std::recursive_mutex SocketLock;
    TObject* ListenerOwner = nullptr;
    // A free slot for the protocol: the session record of the connection
    // (the session registry reads it); not owned.
    void* Data = nullptr;
    std::string Address;
    std::uint16_t Port = 0;
    // The host name the last Open was given ('' when it was given only an
    // address); the name a client TLS handshake checks.
    std::string PeerHostName;
    bool IPv6 = false;
    TSSLHandle SSL = nullptr;
    TBandWidthInfo SendBandwidth{};
    TBandWidthInfo ReceiveBandwidth{};
    std::int32_t Timeout;
    std::int32_t LastError = 0;
    bool Blocking = true;
    bool IsUnixSocket = false;
    std::string UnixPath;
    sockaddr_un UnixAddress{};
    std::int32_t UnixAddressLength = 0;

  protected:
    // A new descriptor of the object's family and type with the options
    // applied; -1 on failure.
    std::int32_t CreateHandle();
    // The IPv6 preference of Open and BindAndListen.
    void ResolveAddress(std::string& host, std::string& address);
    // The address length for the current family.
    socklen_t PeerAddressLength() const noexcept {
        return IPv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }

  private:
    // Whether a receive may wait in the call itself for up to TimeoutMs.
    bool CanWaitInReceive(std::int32_t timeoutMs) const noexcept;
    // Gives the descriptor a receive timeout of TimeoutMs unless it has it.
    void UseReceiveTimeout(std::int32_t timeoutMs);

    // Why SetUnixSocketPath refused its path (0 when it took it).
    std::int32_t unixPathError_ = 0;
    // The receive timeout last given to the descriptor recvTimeoutHandle_.
    std::int32_t recvTimeoutHandle_ = -1;
    std::int32_t recvTimeoutMs_ = -1;
};

// A client socket whose ConnectDone marks it Connected.
class TClientWinSocket : public TCustomWinSocket {
  public:
    using TCustomWinSocket::TCustomWinSocket;
    void ConnectDone() override { Connected = true; }
};

}  // namespace corvane
