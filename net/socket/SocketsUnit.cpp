/*
 * Wraps BSD socket calls for TCP, UDP and Unix-domain sockets in one class, with process-wide
 * defaults and TLS reached through a table of hooks. Open and BindAndListen resolve the target,
 * create the descriptor, record the address in PeerAddress and set Connected; on failure they
 * close the descriptor again and leave the error number in LastError. Transfers go through the TLS
 * hooks while SSL is set and through the plain system calls otherwise, and they report failure as
 * 0 bytes. SocketLock guards PeerAddress, the release of the TLS session and the closing of
 * Handle, but blocking calls run outside it so that another thread can call Interrupt or
 * Disconnect. Socket options, timeouts included, are applied when a descriptor is created or
 * adopted, so settings such as SocketType and Blocking have to be in place before that.
 */
#include "net/socket/SocketsUnit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "net/socket/SocketUtils.h"
#include "platform/os/IPAddressText.h"

namespace corvane {

namespace {

// Milliseconds. A socket copies this into Timeout when it is constructed, so a later change leaves
// existing sockets as they are.
std::atomic<std::int32_t> gDefaultSocketTimeout{60000};
// Consulted by ResolveAddress; while false, a socket's IPv6 member keeps whatever value it already
// has.
std::atomic<bool> gIPv6Enabled{false};

// Allocated once and never deleted, so the mutex still exists if other static objects use the
// layer while the process shuts down.
std::mutex& LayerMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Read and changed only under LayerMutex.
std::int32_t gLayerStarts = 0;

// Changes the signal's disposition for the whole process: writing to a connection the peer has
// closed then fails with EPIPE instead of ending the process.
void IgnoreSigPipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

// Reached from both constructors and from StartSocketLayer, so a socket made without starting the
// layer is covered too. Later calls do nothing, even if the program has since installed its own
// SIGPIPE handler.
void IgnoreSigPipeOnce() {
    static std::once_flag once;
    std::call_once(once, IgnoreSigPipe);
}

std::string DottedIPv4(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr) return {};
    return buf;
}

// The address text of a socket address of family 2 or 10; '' otherwise.
std::string AddressText(const TSocketAddress& a) {
    // The family field lies at the same place in each member of the address, so reading it through
    // Any is valid before the kind is known.
    if (a.Any.sa_family == AF_INET6) return SockAddrToIPText(&a);
    if (a.Any.sa_family == AF_INET) return DottedIPv4(a.V4.sin_addr);
    return {};
}

// In host byte order. A family other than the two IP ones, such as a Unix-domain address, gives 0.
std::int32_t AddressPort(const TSocketAddress& a) {
    if (a.Any.sa_family == AF_INET6) return ntohs(a.V6.sin6_port);
    if (a.Any.sa_family == AF_INET) return ntohs(a.V4.sin_port);
    return 0;
}

// Waits for a connect that a signal interrupted to finish; its error number.
std::int32_t FinishInterruptedConnect(std::int32_t handle, std::int32_t timeoutMs) {
    // An interrupted connect carries on in the kernel, and calling connect again would not report
    // its outcome plainly. The descriptor becomes writable once the attempt has ended, whether it
    // succeeded or failed.
    pollfd p{handle, POLLOUT, 0};
    int rc;
    do {
        // A timeout of 0 or less waits without limit. Each further signal restarts the wait with
        // the full time.
        rc = ::poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return ETIMEDOUT;
    if (rc < 0) return errno;
    // Writability does not tell success from failure; SO_ERROR holds the result of the attempt, 0
    // meaning connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors and process-wide values

std::string SysErrorMessage(std::int32_t errorCode) {
    char buf[256] = {};
    // This form of strerror_r returns the text's address, which may be a constant string and not
    // buf, so the result must be read through the returned pointer.
    const char* text = ::strerror_r(errorCode, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string();
}

namespace {
// Code 111 on Linux with API "open" gives: Socket error: Connection refused (111), on API 'open'.
std::string SocketErrorText(std::int32_t code, std::string_view api) {
    const std::string sys = SysErrorMessage(code);
    std::string msg = "Socket error: " + sys + " (" + std::to_string(code) + "), on API '";
    msg.append(api);
    msg += "'";
    return msg;
}
}  // namespace

ESocketError::ESocketError(std::int32_t errorCode, std::string_view api)
    : Exception(SocketErrorText(errorCode, api)), errorCode_(errorCode) {}

std::int32_t DefaultSocketTimeout() noexcept {
    return gDefaultSocketTimeout;
}
void SetDefaultSocketTimeout(std::int32_t milliseconds) noexcept {
    // A negative value is stored as 0, which as a socket option means no time limit at all, not an
    // immediate return.
    gDefaultSocketTimeout = milliseconds < 0 ? 0 : milliseconds;
}
bool IPv6Enabled() noexcept {
    return gIPv6Enabled;
}
void SetIPv6Enabled(bool value) noexcept {
    gIPv6Enabled = value;
}

// Turns seconds into milliseconds, with 0 standing for 300 seconds: 0 gives 300000 and 45 gives
// 45000. The largest input, 65535, gives 65535000, which fits in 32 bits.
std::int32_t SocketTimeoutFromSetting(std::uint16_t seconds) noexcept {
    return (seconds == 0 ? 300 : static_cast<std::int32_t>(seconds)) * 1000;
}

void StartSocketLayer() {
    std::lock_guard<std::mutex> g(LayerMutex());
    // Only the step from 0 to 1 does any work, and after a full stop and restart the once flag
    // makes that a no-op as well.
    if (gLayerStarts++ == 0) IgnoreSigPipeOnce();
}

void StopSocketLayer() {
    std::lock_guard<std::mutex> g(LayerMutex());
    // Surplus stops leave the count at 0 instead of driving it negative, which would make a later
    // start miss its first-start test. SIGPIPE stays ignored after the last stop.
    if (gLayerStarts > 0) --gLayerStarts;
}

std::int32_t SocketLayerStarts() noexcept {
    std::lock_guard<std::mutex> g(LayerMutex());
    return gLayerStarts;
}

// Has to be called directly after the failing call, since any system call in between may overwrite
// errno.
std::int32_t GetSocketErrorCode(bool failed) noexcept {
    return failed ? errno : 0;
}

TIPv4HostLookupHook& IPv4HostLookupHook() {
    static TIPv4HostLookupHook* const hook = new TIPv4HostLookupHook;
    return *hook;
}

// Gives the address in network byte order, with 0 meaning not resolved. BuildSocketAddress relies
// on that 0 to clear its ok flag.
void ResolveIPv4Host(std::string_view host, bool systemOnly, std::uint32_t& addr) {
    addr = 0;
    if (host.empty()) return;
    if (!systemOnly) {
        const TIPv4HostLookupHook& lookup = IPv4HostLookupHook();
        // An installed hook replaces the system resolver: its answer is final, and a 0 from it
        // does not fall through to getaddrinfo. Passing systemOnly skips the hook, so a hook can
        // itself call this function without recursing.
        if (lookup.IsSet()) {
            addr = lookup.CallOr(0u, host);
            return;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // A string_view need not end in a NUL, which getaddrinfo requires.
    const std::string name(host);
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
        // The first IPv4 entry wins. Copying it out avoids reading the generic address through a
        // pointer of another type.
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in a;
            std::memcpy(&a, p->ai_addr, sizeof a);
            addr = a.sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(res);
}

// Fills addr for a connect or a bind and returns the length to pass with it. For IPv4, host takes
// precedence over address, and ok turns false only when host does not resolve. For IPv6, host is
// not looked at: ResolveAddress must already have turned it into address text.
std::int32_t BuildSocketAddress(std::string_view host, std::string_view address, std::uint16_t port,
                                bool& ok, TSocketAddress& addr, bool ipv6, bool forConnect) {
    // Clears the whole storage, so fields not set below are zero; the IPv6 wildcard address
    // further down depends on this.
    std::memset(&addr, 0, sizeof addr);
    if (!ipv6) {
        ok = true;
        addr.V4.sin_family = AF_INET;
        if (!host.empty()) {
            std::uint32_t a = 0;
            ResolveIPv4Host(host, false, a);
            addr.V4.sin_addr.s_addr = a;
            ok = a != 0;
        } else if (!address.empty() || forConnect) {
            const std::string text(address);
            addr.V4.sin_addr.s_addr = text.empty() ? INADDR_NONE : ::inet_addr(text.c_str());
        } else {
            // Neither host nor address, and not connecting: bind to every local IPv4 interface.
            addr.V4.sin_addr.s_addr = htonl(INADDR_ANY);
        }
        addr.V4.sin_port = htons(port);
        return static_cast<std::int32_t>(sizeof(sockaddr_in));
    }
    // Stays false unless an address text is parsed. A wildcard bind therefore also returns false
    // here, and BindAndListen tells the two apart by checking whether any text was given.
    ok = false;
    if (!address.empty() || forConnect) {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        // AI_NUMERICHOST accepts literal addresses only, so this call never waits on a DNS query.
        hints.ai_flags = AI_NUMERICHOST | (forConnect ? 0 : AI_PASSIVE);
        addrinfo* res = nullptr;
        const std::string text(address);
        // Passing the port as service text makes getaddrinfo fill it in, already in network byte
        // order.
        const std::string portText = std::to_string(port);
        if (::getaddrinfo(text.c_str(), portText.c_str(), &hints, &res) == 0 && res != nullptr) {
            if (res->ai_addr != nullptr && res->ai_addrlen <= sizeof addr) {
                std::memcpy(&addr, res->ai_addr, res->ai_addrlen);
                ok = true;
            }
            ::freeaddrinfo(res);
        }
        if (ok) return static_cast<std::int32_t>(sizeof(sockaddr_in6));
    }
    // The address bytes are still zero, which is the IPv6 wildcard, so only family and port are
    // needed.
    addr.V6.sin6_family = AF_INET6;
    addr.V6.sin6_port = htons(port);
    return static_cast<std::int32_t>(sizeof(sockaddr_in6));
}

// The transfer and handshake methods reach TLS solely through this table, so the class itself
// calls no TLS library. The table is never deleted and outlives sockets destroyed at process exit.
TSocketTLSOps& SocketTLSOps() noexcept {
    static TSocketTLSOps* const ops = new TSocketTLSOps;
    return *ops;
}

// ---------------------------------------------------------------------------
// TCustomWinSocket: life

TCustomWinSocket::TCustomWinSocket(std::int32_t handle) : Timeout(DefaultSocketTimeout()) {
    IgnoreSigPipeOnce();
    if (handle != -1) {
        Handle = handle;
        Connected = true;
        ApplySocketOptions(handle);
    }
}

TCustomWinSocket::TCustomWinSocket(std::int32_t handle, TSocketType type)
    : Timeout(DefaultSocketTimeout()) {
    IgnoreSigPipeOnce();
    // Must come before ApplySocketOptions, which sets options for stTCP only.
    SocketType = type;
    if (handle != -1) {
        Handle = handle;
        Connected = true;
        ApplySocketOptions(handle);
    }
}

TCustomWinSocket::~TCustomWinSocket() {
    // The qualified call picks this class's own Disconnect, since parts added by a derived class
    // are already gone when this destructor runs.
    if (Connected && Handle != -1)
        TCustomWinSocket::Disconnect(Handle);
    else
        FreeSSL();
}

void TCustomWinSocket::Close() {
    Disconnect(Handle);
}

// Closes the descriptor only if handle is still the one this object owns. Callers read Handle
// before the lock is taken, so if another thread closes it first, the comparison fails and the
// number, which the system may have reused, is not closed twice. The TLS session is freed in
// either case.
void TCustomWinSocket::Disconnect(std::int32_t handle) {
    std::lock_guard<std::recursive_mutex> g(SocketLock);
    // Runs before the descriptor is closed, because the session was created on that descriptor.
    // FreeSSL takes SocketLock again, which works because the mutex is recursive.
    FreeSSL();
    const std::int32_t own = Handle;
    if (handle != -1 && handle == own) {
        if (SocketType == stTCP) ::shutdown(own, SHUT_WR);
        ::close(own);
        Handle = -1;
        Connected = false;
    }
}

// Wakes a thread blocked on the socket without closing it. The descriptor number stays reserved,
// so that thread cannot end up working on an unrelated file; Disconnect must still follow to
// release it.
void TCustomWinSocket::Interrupt() {
    std::lock_guard<std::recursive_mutex> g(SocketLock);
    if (Handle != -1) ::shutdown(Handle, SHUT_RDWR);
}

// Returns the descriptor without storing it; the caller assigns Handle. The Unix-domain setting
// takes precedence over IPv6.
std::int32_t TCustomWinSocket::CreateHandle() {
    const int family = IsUnixSocket ? AF_UNIX : (IPv6 ? AF_INET6 : AF_INET);
    const int type = SocketType == stUDP ? SOCK_DGRAM : SOCK_STREAM;
    // Setting close-on-exec in the same call leaves no moment in which a child process started by
    // another thread could inherit the descriptor.
    const int h = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (h < 0) return -1;
    ApplySocketOptions(h);
    return h;
}

void TCustomWinSocket::ApplySocketOptions(std::int32_t handle) {
    // Unix-domain stream sockets come through here as well, since they also carry stTCP. A
    // datagram socket gets none of these options, so it stays blocking whatever Blocking says.
    if (SocketType == stTCP) {
        if (!Blocking) {
            int on = 1;
            ::ioctl(handle, FIONBIO, &on);
        }
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A
        // zero value turns the time limit off.
        const std::int32_t t = Timeout < 0 ? 0 : Timeout;
        timeval tv{};
        tv.tv_sec = t / 1000;
        tv.tv_usec = (t % 1000) * 1000;
        ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Remembers which receive timeout the descriptor has, so that UseReceiveTimeout can skip a
        // system call when nothing changes.
        recvTimeoutHandle_ = handle;
        recvTimeoutMs_ = t;
        // A listener comes back on its port while connections of its last
        // run linger in TIME_WAIT.
        int one = 1;
        ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    // Never on a datagram socket: there it lets two sockets share a port
    // (the kernel may even give a DNS query's socket the port of a local
    // server that set it too), and each then gets the other's datagrams.
}

// Chooses the address family before the descriptor is created, because a socket's family cannot
// change afterwards. A literal address decides by its form; a host name prefers IPv6 and otherwise
// stays in host for the IPv4 lookup.
void TCustomWinSocket::ResolveAddress(std::string& host, std::string& address) {
    if (!IPv6Enabled()) return;
    if (!address.empty()) {
        IPv6 = IsIPv6Address(address);
    } else if (!host.empty()) {
        const std::string v6 = ResolveHostIPv6(host);
        if (!v6.empty()) {
            address = v6;
            // The IPv6 branch of BuildSocketAddress reads address only, so the name has served its
            // purpose; Open keeps its own copy for the retry.
            host.clear();
            IPv6 = true;
        } else {
            IPv6 = false;
        }
    }
}

// ---------------------------------------------------------------------------
// TCustomWinSocket: connecting and listening

std::int32_t TCustomWinSocket::Open(std::string_view hostArg, std::string_view addressArg,
                                    std::uint16_t port) {
    // An open socket must be closed first; this early return leaves LastError as it was.
    if (Connected) return -1;
    FreeSSL();
    std::string host(hostArg);
    std::string address(addressArg);
    const std::string hostCopy = host;
    // Kept for ConnectSSL, which hands the name to the TLS hook. It is empty when only an address
    // was given.
    PeerHostName = IsUnixSocket ? std::string() : hostCopy;
    std::int32_t err = 0;

    // Blocking connect with a send time-out ends with EINPROGRESS when the
    // time runs out; for a non-blocking socket it means "under way".
    auto connectTo = [this](std::int32_t h, const sockaddr* a, socklen_t len) -> std::int32_t {
        if (::connect(h, a, len) == 0) return 0;
        std::int32_t e = errno;
        if (e == EINTR) e = FinishInterruptedConnect(h, Timeout);
        // Returning 0 for a non-blocking socket means Open marks it Connected while the connection
        // may still be in progress.
        if (e == EINPROGRESS) e = Blocking ? ETIMEDOUT : 0;
        return e;
    };

    if (IsUnixSocket) {
        // A length of 0 is how SetUnixSocketPath marks a path it rejected, with the reason in
        // unixPathError_.
        if (UnixAddressLength <= 0) {
            LastError = unixPathError_;
            return LastError;
        }
        const std::int32_t h = CreateHandle();
        if (h == -1) return -1;
        // Stored before connecting so that Interrupt or Disconnect from another thread can reach a
        // connect that is still waiting.
        Handle = h;
        err = connectTo(h, reinterpret_cast<const sockaddr*>(&UnixAddress),
                        static_cast<socklen_t>(UnixAddressLength));
    } else {
        ResolveAddress(host, address);
        std::int32_t h = CreateHandle();
        if (h == -1) return -1;
        Handle = h;
        // Address and Port are the optional local end; either one alone is enough to ask for the
        // bind.
        if (!Address.empty() || Port != 0) {
            bool ok = true;
            TSocketAddress local;
            const std::int32_t len = BuildSocketAddress({}, Address, Port, ok, local, IPv6, false);
            // A local address that cannot be bound is not fatal: the
            // connect goes ahead from wherever the system chooses.
            (void)::bind(h, &local.Any, static_cast<socklen_t>(len));
        }
        // Runs at most twice: once with the family ResolveAddress chose and, if that was IPv6 and
        // failed for a host name, once more over IPv4. A literal IPv6 address gets no second try.
        for (int attempt = 0;; ++attempt) {
            bool ok = true;
            TSocketAddress target;
            const std::int32_t len =
                BuildSocketAddress(host, address, port, ok, target, IPv6, true);
            {
                // Recorded before the attempt, so GetAddressText can name the target even when
                // connecting fails, and SendBuf has its destination for datagrams.
                std::lock_guard<std::recursive_mutex> g(SocketLock);
                PeerAddress = target;
            }
            // The descriptor is missing if another thread disconnected during the lookup or if the
            // retry could not create one.
            if (Handle == -1) {
                err = EBADF;
            } else if (!ok) {
                // A name that did not resolve has no target: connecting to
                // the unset address would reach this machine instead.
                err = EHOSTUNREACH;
            } else if (SocketType == stTCP) {
                err = connectTo(Handle, &target.Any, static_cast<socklen_t>(len));
            } else {
                // A datagram socket is not connected in the kernel; Open only notes the target
                // that SendBuf will use.
                err = 0;
            }
            if (err != 0 && IPv6 && !hostCopy.empty() && attempt == 0) {
                // The IPv6 descriptor cannot carry IPv4, so it is closed and replaced. The
                // original name is restored because ResolveAddress cleared host.
                TCustomWinSocket::Disconnect(Handle);
                IPv6 = false;
                address.clear();
                host = hostCopy;
                h = CreateHandle();
                Handle = h;
                continue;
            }
            break;
        }
    }
    // EAGAIN is no connection: a Unix-domain listener whose backlog is
    // full answers a connect with it (after the send time-out when
    // blocking), and nothing is under way afterwards.
    LastError = err;
    if (err != 0) {
        // Closing on failure leaves Handle at -1, so the same object can be opened again.
        Disconnect(Handle);
    } else {
        Connected = Handle != -1;
    }
    return LastError;
}

std::int32_t TCustomWinSocket::OpenHostPort(std::string_view hostPort, std::uint16_t defaultPort) {
    std::string address, host;
    std::uint16_t port = defaultPort;
    ParseHostPort(hostPort, defaultPort, address, port, host);
    return Open(host, address, port);
}

void TCustomWinSocket::Connect(std::string_view host, std::string_view address,
                               std::uint16_t port) {
    const std::int32_t rc = Open(host, address, port);
    // Any non-zero result throws, including the -1 that Open returns for a socket already open.
    if (rc != 0) throw ESocketError(rc, "open");
}

std::int32_t TCustomWinSocket::BindAndListen(std::string_view hostArg, std::string_view addressArg,
                                             std::int32_t backLog, std::uint16_t port) {
    if (Connected) return -1;
    FreeSSL();
    // A negative backlog asks for the longest queue; the kernel cuts the number down to its own
    // limit.
    if (backLog < 0) backLog = INT_MAX;
    std::int32_t err = 0;
    if (IsUnixSocket) {
        if (UnixAddressLength <= 0) {
            LastError = unixPathError_;
            return LastError;
        }
        // Only a stale socket is removed; any other file at the path stays
        // and the bind fails on it.
        struct stat st {};
        // lstat looks at the path itself, so a symbolic link that leads to a socket is not removed
        // either.
        if (::lstat(UnixPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(UnixPath.c_str());
        const std::int32_t h = CreateHandle();
        if (h == -1) return -1;
        Handle = h;
        if (::bind(h, reinterpret_cast<const sockaddr*>(&UnixAddress),
                   static_cast<socklen_t>(UnixAddressLength)) != 0 ||
            ::listen(h, backLog) != 0)
            err = errno;
    } else {
        std::string host(hostArg);
        std::string address(addressArg);
        ResolveAddress(host, address);
        const std::int32_t h = CreateHandle();
        if (h == -1) return -1;
        Handle = h;
        if (IPv6) {
            // Restricts the listener to IPv6, which lets a separate IPv4 listener use the same
            // port. It has to be set before bind.
            int one = 1;
            ::setsockopt(h, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        }
        bool ok = true;
        TSocketAddress local;
        const std::int32_t len = BuildSocketAddress(host, address, port, ok, local, IPv6, false);
        {
            std::lock_guard<std::recursive_mutex> g(SocketLock);
            // For a listener PeerAddress holds the requested local address. With port 0 the system
            // picks the real port, which GetLocalPort reads from the descriptor.
            PeerAddress = local;
        }
        // In IPv6 mode ok is also false for a wildcard bind, where both texts are empty; that case
        // must go on to bind.
        if (!ok && (!host.empty() || !address.empty())) {
            // An address that cannot be read must not widen to every local
            // address.
            err = EADDRNOTAVAIL;
        } else if (::bind(h, &local.Any, static_cast<socklen_t>(len)) != 0) {
            err = errno;
        } else if (SocketType == stTCP && ::listen(h, backLog) != 0) {
            err = errno;
        }
    }
    LastError = err;
    if (err != 0) {
        Disconnect(Handle);
    } else {
        Connected = Handle != -1;
    }
    return LastError;
}

void TCustomWinSocket::Listen(std::string_view host, std::string_view address, std::int32_t backLog,
                              std::uint16_t port) {
    const std::int32_t rc = BindAndListen(host, address, backLog, port);
    if (rc != 0) throw ESocketError(rc, "listen");
}

// Blocks until a connection arrives and returns its descriptor, which the caller then owns.
// Timeouts are absorbed here, so -1 means a real error, such as the listener having been shut down
// through Interrupt.
std::int32_t TCustomWinSocket::Accept(std::int32_t listenHandle) {
    for (;;) {
        TSocketAddress a;
        // Set anew on each round because accept4 overwrites it with the length of the address it
        // returns.
        socklen_t len = PeerAddressLength();
        const int h = ::accept4(listenHandle, &a.Any, &len, SOCK_CLOEXEC);
        if (h >= 0) {
            // The services answer a command with several small writes (the
            // untagged lines, then the tagged one); holding back all but the
            // first until the peer acknowledges it (Nagle) meets the peer's
            // delayed acknowledgement and costs tens of milliseconds per
            // command. Not a TCP descriptor: the call fails and changes
            // nothing.
            const int one = 1;
            ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return h;
        }
        // Saved at once, before another call can change errno.
        const int e = errno;
        if (e == EINTR || e == ERESTART) continue;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            // A non-blocking listener, or the receive time-out: wait for the
            // next connection instead of spinning.
            WaitForReadable(listenHandle, 1000);
            continue;
        }
        return -1;
    }
}

// ---------------------------------------------------------------------------
// TCustomWinSocket: transfers

std::int32_t TCustomWinSocket::SendBuf(const void* buf, std::int32_t count) {
    if (count <= 0 || buf == nullptr) return 0;
    if (SendBandwidth.Rate != 0) ThrottleBandwidth(count, SendBandwidth);
    const std::int32_t h = Handle;
    ssize_t n;
    if (SSL != nullptr) {
        n = SocketTLSOps().Write.CallOr(-1, SSL, buf, count);
    } else if (SocketType == stUDP) {
        TSocketAddress target;
        {
            std::lock_guard<std::recursive_mutex> g(SocketLock);
            // Copied under the lock because ReceiveBuf may replace the peer from another thread;
            // the send itself runs unlocked so that a slow one does not hold up Disconnect.
            target = PeerAddress;
        }
        do {
            n = ::sendto(h, buf, static_cast<std::size_t>(count), MSG_NOSIGNAL, &target.Any,
                         PeerAddressLength());
        } while (n < 0 && errno == EINTR);
    } else {
        do {
            n = ::send(h, buf, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
    }
    return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

// Changes the stored peer for good: later SendBuf calls on a datagram socket go to the same target
// until another one is set or a datagram arrives.
std::int32_t TCustomWinSocket::SendBufTo(const void* buf, std::int32_t count, std::string_view host,
                                         std::string_view address, std::uint16_t port) {
    bool ok = true;
    TSocketAddress target;
    BuildSocketAddress(host, address, port, ok, target, IPv6, true);
    if (!ok) return 0;
    {
        std::lock_guard<std::recursive_mutex> g(SocketLock);
        PeerAddress = target;
    }
    return SendBuf(buf, count);
}

// Returns 0 for end of connection, error and timeout alike; callers that must recognise a timeout
// use ReceiveBufWait.
std::int32_t TCustomWinSocket::ReceiveBuf(void* buf, std::int32_t count) {
    if (count < 0 || (buf == nullptr && count > 0)) return 0;
    if (ReceiveBandwidth.Rate != 0) ThrottleBandwidth(count, ReceiveBandwidth);
    const std::int32_t h = Handle;
    char dummy;
    // A read of 0 bytes is allowed with a null buffer, so the system call is given a valid address
    // to point at.
    void* target = count > 0 ? buf : &dummy;
    ssize_t n;
    if (SSL != nullptr) {
        n = SocketTLSOps().Read.CallOr(-1, SSL, target, count);
    } else if (SocketType == stUDP) {
        TSocketAddress from{};
        socklen_t len = sizeof from;
        do {
            // recvfrom overwrites the length, so each retry needs the full size again.
            len = sizeof from;
            n = ::recvfrom(h, target, static_cast<std::size_t>(count), 0, &from.Any, &len);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) {
            std::lock_guard<std::recursive_mutex> g(SocketLock);
            // The sender becomes the peer, so a following SendBuf answers whoever sent this
            // datagram.
            PeerAddress = from;
        }
    } else {
        // A receive that waited with another timeout leaves the descriptor's
        // own (Timeout) to be put back first.
        if (Blocking) UseReceiveTimeout(Timeout < 0 ? 0 : Timeout);
        do {
            n = ::recv(h, target, static_cast<std::size_t>(count), 0);
        } while (n < 0 && errno == EINTR);
    }
    return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

// Tells whether a single recv can do the waiting itself. A timeout of 0 is excluded because the
// socket option would take it as forever, and a bandwidth limit because the direct reads bypass
// the throttling in ReceiveBuf.
bool TCustomWinSocket::CanWaitInReceive(std::int32_t timeoutMs) const noexcept {
    return SSL == nullptr && SocketType == stTCP && Blocking && timeoutMs > 0 &&
           ReceiveBandwidth.Rate == 0;
}

void TCustomWinSocket::UseReceiveTimeout(std::int32_t timeoutMs) {
    const std::int32_t h = Handle;
    // Both values have to match: the same timeout on a new descriptor still needs setting.
    if (recvTimeoutHandle_ == h && recvTimeoutMs_ == timeoutMs) return;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    if (::setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) {
        // Recorded only on success, so a failed change is tried again on the next call.
        recvTimeoutHandle_ = h;
        recvTimeoutMs_ = timeoutMs;
    }
}

// Receives with a time limit for this call alone. A result of 0 with timedOut false means end of
// connection or an error. Where possible the receive call does the waiting, which saves a separate
// poll.
std::int32_t TCustomWinSocket::ReceiveBufWait(void* buf, std::int32_t count, std::int32_t waitMs,
                                              bool& timedOut) {
    timedOut = false;
    if (count <= 0 || buf == nullptr || !CanWaitInReceive(waitMs)) {
        if (!WaitForData(waitMs)) {
            timedOut = true;
            return 0;
        }
        return ReceiveBuf(buf, count);
    }
    // The descriptor keeps this timeout afterwards; ReceiveBuf puts Timeout back before its own
    // blocking read.
    UseReceiveTimeout(waitMs);
    ssize_t n;
    do {
        n = ::recv(Handle, buf, static_cast<std::size_t>(count), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        timedOut = true;
        return 0;
    }
    return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

// Returns false when nothing arrived in time. True with an empty text means the connection ended
// or failed, so callers have to look at both.
bool TCustomWinSocket::ReceiveText(std::string& text) {
    text.clear();
    if (SSL == nullptr && SocketType == stTCP && ReceiveBandwidth.Rate == 0) {
        // Plain TCP: read first (a blocking socket waits in the receive call
        // itself), poll only when a non-blocking read finds nothing, then
        // take everything that is waiting (as FIONREAD would count it).
        constexpr std::size_t kPiece = 65536;
        // One buffer per thread, reused by later calls, which keeps 64 KiB off the stack and
        // avoids an allocation for each read.
        thread_local std::unique_ptr<char[]> piece(new char[kPiece]);
        const bool waitInReceive = CanWaitInReceive(Timeout);
        if (waitInReceive) UseReceiveTimeout(Timeout);
        bool waited = false;
        for (;;) {
            // Only the first read may wait. Once some text is in hand, further reads take what is
            // there and return at once.
            const int flags = waitInReceive && text.empty() ? 0 : MSG_DONTWAIT;
            ssize_t n;
            do {
                n = ::recv(Handle, piece.get(), kPiece, flags);
            } while (n < 0 && errno == EINTR);
            if (n > 0) {
                text.append(piece.get(), static_cast<std::size_t>(n));
                // A piece that is not full has emptied the queue. With 70000 bytes waiting, the
                // first read takes 65536 and the second 4464, and the loop ends without a third
                // call.
                if (static_cast<std::size_t>(n) < kPiece) return true;
                continue;  // a full piece: more may be waiting
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;  // end or error
            if (!text.empty()) return true;   // all that was waiting
            if (waitInReceive) return false;  // the receive timeout ran out
            // A non-blocking socket polls once at most; if the time runs out there, the result is
            // false.
            if (waited || !WaitForData(Timeout)) return waited;
            waited = true;
        }
    }
    // TLS, datagram and bandwidth-limited sockets come this way, so that the read goes through
    // ReceiveBuf.
    if (!WaitForData(Timeout)) return false;
    int waiting = 0;
    if (::ioctl(Handle, FIONREAD, &waiting) != 0) return false;
    if (SSL != nullptr) {
        // Decrypted bytes already taken off the descriptor count too, or
        // they would read as the end of the connection.
        const std::int32_t pending = SocketTLSOps().Pending.CallOr(0, SSL);
        if (pending > waiting) waiting = pending;
    }
    if (waiting < 0) waiting = 0;
    // For TLS the count may be of encrypted bytes, which differs from the amount of text, so the
    // string is sized first and cut to what was really read.
    text.resize(static_cast<std::size_t>(waiting));
    const std::int32_t got = ReceiveBuf(text.data(), waiting);
    text.resize(static_cast<std::size_t>(got));
    return true;
}

bool TCustomWinSocket::WaitForData(std::int32_t timeoutMs) {
    if (SSL != nullptr) {
        // Bytes the TLS session has already decrypted no longer make the descriptor readable;
        // polling alone could wait while data is at hand.
        if (SocketTLSOps().Pending.CallOr(0, SSL) > 0) return true;
    }
    return WaitForReadable(Handle, timeoutMs) > 0;
}

// Looks at the descriptor alone, unlike WaitForData, which also counts bytes held by the TLS
// session.
std::int32_t TCustomWinSocket::IsReadable(std::int32_t timeoutMs) {
    return WaitForReadable(Handle, timeoutMs);
}

// ---------------------------------------------------------------------------
// TCustomWinSocket: TLS

std::int32_t TCustomWinSocket::AcceptSSL(void* context) {
    const TSocketTLSOps& ops = SocketTLSOps();
    if (!ops.NewSession.IsSet() || Handle == -1) return 0;
    FreeSSL();
    TSSLHandle s = ops.NewSession.CallOr(nullptr, context, Handle);
    if (s == nullptr) return 0;
    // Stored before the handshake and kept if that fails, so later transfers still go to the TLS
    // hooks and do not fall back to plain text. FreeSSL or Disconnect removes it.
    SSL = s;
    return ops.Accept.CallOr(0, s);
}

std::int32_t TCustomWinSocket::ConnectSSL(void* context) {
    const TSocketTLSOps& ops = SocketTLSOps();
    if (!ops.NewSession.IsSet() || Handle == -1) return 0;
    FreeSSL();
    TSSLHandle s = ops.NewSession.CallOr(nullptr, context, Handle);
    if (s == nullptr) return 0;
    SSL = s;
    // The host name comes from Open; a connection made by address alone uses the plain Connect
    // hook.
    if (ops.ConnectToHost.IsSet() && !PeerHostName.empty())
        return ops.ConnectToHost.CallOr(0, s, PeerHostName.c_str());
    return ops.Connect.CallOr(0, s);
}

void TCustomWinSocket::FreeSSL() {
    std::lock_guard<std::recursive_mutex> g(SocketLock);
    if (SSL == nullptr) return;
    SocketTLSOps().Free.CallIfSet(SSL);
    // Clearing the pointer makes repeated calls harmless and sends later transfers down the plain
    // path.
    SSL = nullptr;
}

// ---------------------------------------------------------------------------
// TCustomWinSocket: settings and queries

void TCustomWinSocket::SetBandwidthLimit(std::int32_t limit) {
    // Zero or less means unlimited. The rate applies to each direction separately, and a non-zero
    // one also takes ReceiveText and ReceiveBufWait off their direct reads.
    const std::uint32_t rate = limit < 0 ? 0u : static_cast<std::uint32_t>(limit);
    SendBandwidth.Rate = rate;
    ReceiveBandwidth.Rate = rate;
}

// Switches the object to Unix-domain use. A path that cannot be used is not reported here; Open
// and BindAndListen return the stored error.
void TCustomWinSocket::SetUnixSocketPath(std::string_view path) {
    UnixPath.assign(path);
    IsUnixSocket = true;
    std::memset(&UnixAddress, 0, sizeof UnixAddress);
    UnixAddress.sun_family = AF_UNIX;
    // The path needs room for its closing NUL, so one that exactly fills sun_path is already too
    // long.
    if (path.size() >= sizeof UnixAddress.sun_path) {
        UnixAddressLength = 0;
        unixPathError_ = ENAMETOOLONG;
    } else if (path.find('\0') != std::string_view::npos) {
        // A NUL would cut the path short (or make it an abstract name).
        UnixAddressLength = 0;
        unixPathError_ = EINVAL;
    } else {
        std::memcpy(UnixAddress.sun_path, path.data(), path.size());
        // The 3 covers the two-byte family field and the closing NUL: "/tmp/s" has 6 characters
        // and gives 9.
        UnixAddressLength = static_cast<std::int32_t>(path.size()) + 3;
        unixPathError_ = 0;
    }
}

// Asks the kernel, so it also reports the address the system chose. Failures, exceptions included,
// give an empty text, as does a Unix-domain socket.
std::string TCustomWinSocket::GetLocalAddress() {
    try {
        std::lock_guard<std::recursive_mutex> g(SocketLock);
        if (Handle == -1) return {};
        TSocketAddress a{};
        socklen_t len = sizeof a;
        if (::getsockname(Handle, &a.Any, &len) != 0) return {};
        return AddressText(a);
    } catch (...) {
        return {};
    }
}

// Returns -1 without a descriptor or on failure, and 0 for a socket that is not an IP one.
std::int32_t TCustomWinSocket::GetLocalPort() {
    try {
        std::lock_guard<std::recursive_mutex> g(SocketLock);
        if (Handle == -1) return -1;
        TSocketAddress a{};
        socklen_t len = sizeof a;
        if (::getsockname(Handle, &a.Any, &len) != 0) return -1;
        return AddressPort(a);
    } catch (...) {
        return -1;
    }
}

std::string TCustomWinSocket::GetLocalHost() {
    try {
        std::lock_guard<std::recursive_mutex> g(SocketLock);
        if (Handle == -1) return {};
        char name[256] = {};
        // Passing one byte less keeps the last zero in place, since a cut-off name may come
        // without a terminator.
        if (::gethostname(name, sizeof name - 1) != 0) return {};
        return name;
    } catch (...) {
        return {};
    }
}

std::string TCustomWinSocket::GetRemoteAddress() {
    try {
        std::lock_guard<std::recursive_mutex> g(SocketLock);
        if (!Connected) return {};
        // A datagram socket has no peer in the kernel, so the stored one is used: the last target
        // or the last sender.
        if (SocketType == stUDP) return AddressText(PeerAddress);
        TSocketAddress a{};
        socklen_t len = sizeof a;
        if (Handle == -1 || ::getpeername(Handle, &a.Any, &len) != 0) return {};
        return AddressText(a);
    } catch (...) {
        return {};
    }
}

// Reports failure as 0, where GetLocalPort uses -1.
std::int32_t TCustomWinSocket::GetRemotePort() {
    try {
        std::lock_guard<std::recursive_mutex> g(SocketLock);
        if (!Connected) return 0;
        if (SocketType == stUDP) return AddressPort(PeerAddress);
        TSocketAddress a{};
        socklen_t len = sizeof a;
        if (Handle == -1 || ::getpeername(Handle, &a.Any, &len) != 0) return 0;
        return AddressPort(a);
    } catch (...) {
        return 0;
    }
}

// Gives the stored address without requiring a connection: the target of the last Open, a
// listener's local address or a datagram's sender. Any family other than IPv6 is read as IPv4.
std::string TCustomWinSocket::GetAddressText() {
    try {
        std::lock_guard<std::recursive_mutex> g(SocketLock);
        if (PeerAddress.Any.sa_family == AF_INET6) return SockAddrToIPText(&PeerAddress);
        return DottedIPv4(PeerAddress.V4.sin_addr);
    } catch (...) {
        return {};
    }
}

}  // namespace corvane
