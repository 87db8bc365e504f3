// The HTTP/1.1 client of the server: one request at a time per connection,
// GET, POST, HEAD or any other method, over plain TCP or TLS, directly or
// through an HTTP proxy (the whole URL as the request target).
//
// A caller that talks to one server several times keeps a TDownloadURLInfo:
// it holds the kept connection, the TLS context and the cookie jar between
// calls. The client follows 301 and 302 answers and answers a Digest
// challenge (at most 32 follow-up requests per call), sends Basic
// credentials given in the URL, reads chunked bodies and bodies of a
// Content-Length or up to the end of the connection, and hands the body
// back as text or as a temporary file that the caller reads and deletes.
//
// Follow-ups to another scheme, host or port go over a connection of their
// own and carry neither the Authorization nor the Cookie lines of the first
// request. Header blocks are capped at 64 KiB; a response header holding a
// NUL, or a CR that does not end a line, is refused whole, so that nothing
// of it (a cookie, a Digest challenge) can add lines to a later request.
// HTTPS servers must prove who they are (net/tls/ServerTrust.h) unless the
// caller switches that off. Nothing here raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/socket/SocketsUnit.h"
#include "net/tls/OpenSSLBinding.h"
#include "net/tls/ServerTrust.h"

namespace corvane {

// The wait for each piece of a response, in milliseconds.
constexpr std::int32_t kHTTPReadWaitMs = 30000;
// The most bytes one read takes.
constexpr std::int32_t kHTTPReadSize = 2048;
// The largest header block read before the response is refused.
constexpr std::size_t kHTTPMaxHeaderBytes = 65536;
// The most requests one call makes after its first (redirects and Digest).
constexpr std::int32_t kHTTPMaxFollowUps = 32;

// Values of ErrorCode.
enum : std::int32_t {
    heReadTimeout = 1,     // no data in time while reading the header block
    heConnectFailed = 2,   // the connection could not be opened
    hePeerClosed = 3,      // the peer closed while the header block was read
    heHeaderTooLarge = 4,  // the header block passed kHTTPMaxHeaderBytes
    heTLSFailed = 5,       // the TLS handshake failed or the server is not trusted
    heBadHeader = 6,       // the response header held a NUL or a bare CR
};

// What a caller may choose beyond the request itself; every field has a
// usable default.
struct TDownloadURLOptions {
    // The folder of temporary result files. '' means a folder of the
    // process's own (mode 0700) made below /tmp/ on first use.
    std::string TempFolder;
    // The wait for each piece of the response.
    std::int32_t ReadWaitMs = kHTTPReadWaitMs;
    // Whom an HTTPS connection trusts: by default a server whose chain
    // verifies against the system's trust store, with a certificate issued
    // for the host of the URL.
    TTLSServerTrust Trust;
};

// The state a caller keeps between requests to one server.
struct TDownloadURLInfo {
    // The kept connection, made on first use.
    std::unique_ptr<TCustomWinSocket> Socket;
    // The TLS client context of the first HTTPS connection, reused after.
    SSL_CTX* SSLContext = nullptr;
    // The request target of the latest request (the whole URL through a
    // proxy).
    std::string RequestPath;
    // The cookie jar: every Set-Cookie value of the latest response, each
    // followed by "; ".
    std::string Cookies;
    // Set when a 2xx answer came and its output could be opened; never
    // cleared at the start of a call.
    bool Succeeded = false;
    // The status code of the latest response.
    std::int32_t StatusCode = 0;
    // Where the kept connection goes (host or address, port, TLS), so that
    // a request to another place does not reuse it.
    std::string ConnectedHost;
    std::uint16_t ConnectedPort = 0;
    bool ConnectedTLS = false;
    // The trust settings SSLContext was made with.
    std::string SSLContextKey;
    // Why the latest call failed, when it can tell (a connection that could
    // not be opened, a TLS failure, a refused header); '' after a success.
    std::string LastError;

    TDownloadURLInfo() = default;
    ~TDownloadURLInfo();
    TDownloadURLInfo(const TDownloadURLInfo&) = delete;
    TDownloadURLInfo& operator=(const TDownloadURLInfo&) = delete;
};
using PDownloadURLInfo = TDownloadURLInfo*;

// Fetches or posts to URL ("http://" or "https://", optionally with
// user:password@ before the host and :port after it).
//  - IncludeHeaders puts the response header block before the body.
//  - Request: '' for GET, else the method on its first line and the body
//    after its first line feed ("POST\r\n<body>"); a HEAD reads no body.
//  - ExtraHeaders: complete header lines ending in CR LF, sent after Host.
//  - Depth: 0 from every caller; follow-ups pass it on.
//  - Proxy: "host[:port]" of an HTTP proxy, or ''.
//  - Info: the caller's kept state, or nullptr for a state of the call's own.
//  - InMemory: true returns the body; false writes it to a new temporary
//    file and returns its name (the caller reads and deletes it).
//  - ErrorCode, when given, receives heReadTimeout, heConnectFailed,
//    hePeerClosed, heHeaderTooLarge, heTLSFailed or heBadHeader when such a
//    failure happens; it is never cleared. A failed TLS handshake is not
//    tried again within the call.
// The result is '' when the request did not succeed.
std::string DownloadURL(std::string_view url, bool includeHeaders, std::string_view request,
                        std::string_view extraHeaders, std::int32_t depth, std::string_view proxy,
                        TDownloadURLInfo* info, bool inMemory, std::int32_t* errorCode,
                        const TDownloadURLOptions* options = nullptr);

// DownloadURL without an error code; a file result is read whole and
// deleted, so the result is always the content.
std::string DownloadURLToString(std::string_view url, bool includeHeaders, std::string_view request,
                                std::string_view extraHeaders, std::int32_t depth,
                                std::string_view proxy, TDownloadURLInfo* info, bool inMemory,
                                const TDownloadURLOptions* options = nullptr);

// Reads from Socket while it is connected, each time waiting up to WaitMs
// for data and reading up to kHTTPReadSize bytes. Mode 0 returns once the
// text holds CR LF CR LF, mode 1 after the first read that brought data. A
// wait that runs out stores heReadTimeout, a read of 0 bytes hePeerClosed,
// and (mode 0) a text past MaxBytes without the empty line
// heHeaderTooLarge; each closes the socket and returns what was collected.
std::string HTTPReadHeaders(TCustomWinSocket& socket, std::int32_t mode, std::int32_t* errorCode,
                            std::int32_t waitMs = kHTTPReadWaitMs,
                            std::size_t maxBytes = kHTTPMaxHeaderBytes);

// The absolute path of a relative redirect Location against the request
// path BasePath: the base without its query and cut after its last '/',
// the location appended unless it starts with '/', "../" steps resolved,
// and the location's own query kept.
std::string HTTPResolveLocation(std::string_view basePath, std::string_view location);

// Closes and frees the kept socket and the TLS context; errors are
// swallowed.
void CloseDownloadURLInfo(TDownloadURLInfo& info);

// The private folder of temporary result files (mode 0700, made on first
// use below /tmp/), ending with '/'; '' when it cannot be made.
std::string DownloadTempFolder();

}  // namespace corvane
