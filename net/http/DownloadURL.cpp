#include "net/http/DownloadURL.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "crypto/auth/DigestMD5.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/codec/Base64.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Ends a request early; caught at the end of DownloadURL.
struct TRequestFailed {};

// Numbers the calls, so that result files of one second get distinct names.
std::atomic<std::uint32_t> gCallCounter{0};

// The longest chunk-size or trailer line; a longer one is no HTTP.
constexpr std::size_t kMaxChunkLine = 4096;
// The most body bytes skipped to keep a connection after a redirect or a
// challenge; a longer body closes the connection instead.
constexpr std::int64_t kMaxSkippedBody = 1 << 20;

// A URL taken apart: scheme, host part (host[:port], without credentials),
// request target, and the credentials before the host.
struct TURLParts {
    bool HTTPS = false;
    std::string HostPart;
    std::string Target;
    std::string User;
    std::string Password;
};

std::string DecodeIfEscaped(const std::string& s) {
    // '+' is a plain character in the user and host parts of a URL.
    return s.find('%') == std::string::npos ? s : URLDecode(s, true);
}

TURLParts SplitURL(std::string_view url) {
    TURLParts p;
    p.HTTPS = LowerCase(url).find("https://") != std::string::npos;
    std::string rest(url);
    const std::size_t scheme = rest.find("//");
    if (scheme != std::string::npos) rest.erase(0, scheme + 2);
    if (rest.find('/') == std::string::npos) rest += '/';
    const std::size_t slash = rest.find('/');
    p.Target = rest.substr(slash);
    p.HostPart = rest.substr(0, slash);
    const std::size_t at = p.HostPart.rfind('@');
    if (at != std::string::npos) {
        const std::string cred = p.HostPart.substr(0, at);
        p.HostPart.erase(0, at + 1);
        const std::size_t colon = cred.find(':');
        p.User = Trim(cred.substr(0, colon));
        if (colon != std::string::npos) p.Password = Trim(cred.substr(colon + 1));
        p.User = DecodeIfEscaped(p.User);
        p.Password = DecodeIfEscaped(p.Password);
    }
    p.HostPart = DecodeIfEscaped(p.HostPart);
    return p;
}

// Host, address and port of a host part with the scheme's default port.
struct TEndpoint {
    std::string Host;
    std::string Address;
    std::uint16_t Port = 0;
    // The host name, or the address (bracketed when it is IPv6).
    std::string HostText() const {
        if (!Host.empty()) return Host;
        if (Address.find(':') != std::string::npos) return "[" + Address + "]";
        return Address;
    }
};

TEndpoint ParseEndpoint(std::string_view hostPart, bool https) {
    TEndpoint e;
    ParseHostPort(hostPart, https ? 443 : 80, e.Address, e.Port, e.Host);
    return e;
}

// Scheme, host and port of a URL, as compared for follow-ups.
std::string OriginOf(std::string_view url) {
    const TURLParts p = SplitURL(url);
    const TEndpoint e = ParseEndpoint(p.HostPart, p.HTTPS);
    return std::string(p.HTTPS ? "https://" : "http://") + LowerCase(e.HostText()) + ":" +
           std::to_string(e.Port);
}

// Header lines without those whose name is one of Names (with ':').
std::string DropHeaderLines(std::string_view headers,
                            std::initializer_list<std::string_view> names) {
    std::string out;
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t lf = headers.find('\n', pos);
        lf = lf == std::string_view::npos ? headers.size() : lf + 1;
        const std::string_view line = headers.substr(pos, lf - pos);
        bool drop = false;
        for (std::string_view n : names) drop = drop || StartsText(line, n);
        if (!drop) out.append(line);
        pos = lf;
    }
    return out;
}

// Every value of FieldName (with ": ") at a line start of Header, in order.
std::vector<std::string> AllHeaderValues(std::string_view header, std::string_view fieldName) {
    std::vector<std::string> values;
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t lf = header.find('\n', pos);
        if (lf == std::string_view::npos) break;
        const std::string_view line = header.substr(pos, lf - pos);
        if (StartsText(line, fieldName)) values.push_back(Trim(line.substr(fieldName.size())));
        pos = lf + 1;
    }
    return values;
}

// A length of decimal digits only, else -1.
std::int64_t ParseLength(const std::string& s) {
    if (s.empty() || s.size() > 18) return -1;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A chunk-size line: cut at ';', trimmed, hexadecimal, other characters
// counting as the digit 0. Saturates instead of overflowing.
std::uint64_t ParseChunkSize(std::string_view line) {
    const std::string s = Trim(line.substr(0, line.find(';')));
    std::uint64_t v = 0;
    for (char c : s) {
        int d = 0;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (v > (UINT64_MAX >> 4)) return UINT64_MAX;
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    return v;
}

// Where body bytes go: the result text, a file, or nowhere (a body skipped
// to keep the connection).
struct TBodySink {
    std::string* Text = nullptr;
    int Fd = -1;
    std::int64_t Count = 0;
    bool WriteFailed = false;
    bool Deliver(const char* data, std::size_t size) {
        Count += static_cast<std::int64_t>(size);
        if (Text != nullptr) Text->append(data, size);
        if (Fd >= 0 && !WriteAllToFd(Fd, data, size)) WriteFailed = true;
        return !WriteFailed;
    }
};

// Reads a body after its header block. Pending holds the bytes that came
// with the header; ContentLength is -1 when unknown; Limit, when not -1,
// stops the read (false) once more bytes than that arrived. True when the
// body is complete: a known length reached, the zero-size chunk seen, or
// (neither chunked nor of known length) the connection's end.
bool ReadBody(TCustomWinSocket& socket, std::string pending, bool chunked,
              std::int64_t contentLength, TBodySink& sink, std::int32_t waitMs,
              std::int64_t limit = -1) {
    std::size_t pos = 0;
    auto more = [&]() -> bool {
        if (!socket.Connected) return false;
        std::string d = HTTPReadHeaders(socket, 1, nullptr, waitMs);
        if (d.empty()) return false;
        pending = std::move(d);
        pos = 0;
        return true;
    };
    auto lengthReached = [&] { return contentLength >= 0 && sink.Count >= contentLength; };
    auto overLimit = [&] { return limit >= 0 && sink.Count > limit; };

    if (!chunked) {
        for (;;) {
            std::size_t n = pending.size() - pos;
            if (contentLength >= 0)
                n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n),
                                                                    contentLength - sink.Count));
            if (n > 0 && !sink.Deliver(pending.data() + pos, n)) return false;
            pos += n;
            if (lengthReached()) return true;
            if (overLimit()) return false;
            if (!more()) return contentLength < 0;
        }
    }

    enum { sSize, sData, sDataCR, sDataLF, sTrailer, sDone } state = sSize;
    std::uint64_t left = 0;
    std::string line;
    for (;;) {
        while (pos < pending.size() && state != sDone) {
            if (state == sSize || state == sTrailer) {
                const std::size_t lf = pending.find('\n', pos);
                const std::size_t end = lf == std::string::npos ? pending.size() : lf;
                line.append(pending, pos, end - pos);
                pos = lf == std::string::npos ? pending.size() : lf + 1;
                if (line.size() > kMaxChunkLine) return false;
                if (lf == std::string::npos) break;
                if (state == sSize) {
                    left = ParseChunkSize(line);
                    state = left == 0 ? sTrailer : sData;
                } else if (Trim(line).empty()) {
                    state = sDone;
                }
                line.clear();
            } else if (state == sData) {
                std::uint64_t n = std::min<std::uint64_t>(left, pending.size() - pos);
                if (contentLength >= 0)
                    n = std::min<std::uint64_t>(
                        n, static_cast<std::uint64_t>(contentLength - sink.Count));
                if (n > 0 && !sink.Deliver(pending.data() + pos, static_cast<std::size_t>(n)))
                    return false;
                pos += static_cast<std::size_t>(n);
                left -= n;
                if (lengthReached()) return true;
                if (overLimit()) return false;
                if (left == 0) state = sDataCR;
            } else {
                // The CR LF after the data; a bare LF is taken too.
                const char c = pending[pos];
                if (state == sDataCR && c == '\r') {
                    ++pos;
                    state = sDataLF;
                } else if (c == '\n') {
                    ++pos;
                    state = sSize;
                } else {
                    return false;
                }
            }
        }
        if (state == sDone) return true;
        if (!more()) return state == sTrailer;
    }
}

std::string HexCounter(std::uint32_t counter) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", counter);
    return std::string(buf).substr(0, 4);
}

// Creates a new result file in Folder exclusively (mode 0600): the name is
// the local time as yyyymmddhhnnss, four hex digits of the call counter and
// ".tmp". -1 when no file could be made.
int CreateResultFile(const std::string& folder, std::uint32_t counter, std::string& name) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        name = folder + FormatDateTime("yyyymmddhhnnss", Now()) + HexCounter(counter) + ".tmp";
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
        counter = ++gCallCounter;
    }
    name.clear();
    return -1;
}

// Info's TLS context for the trust settings of Opt, made anew when the kept
// one was made for others; false (Info.LastError set) when it cannot be.
bool MakeClientContext(TDownloadURLInfo& info, const TDownloadURLOptions& opt) {
    const std::string key = opt.Trust.ContextKey();
    if (info.SSLContext != nullptr && info.SSLContextKey == key) return true;
    FreeSSLContext(info.SSLContext);
    info.SSLContextKey = key;
    return CreateTrustingClientContext(opt.Trust, info.SSLContext, &info.LastError);
}

// Opens Info's socket to Endpoint, with the TLS handshake when TLS: 0, or
// heConnectFailed or heTLSFailed (the socket closed and Info.LastError
// saying why).
std::int32_t OpenConnection(TDownloadURLInfo& info, const TEndpoint& e, bool tls,
                            const TDownloadURLOptions& opt) {
    TCustomWinSocket& s = *info.Socket;
    s.Close();
    info.ConnectedHost = LowerCase(e.HostText());
    info.ConnectedPort = e.Port;
    info.ConnectedTLS = tls;
    const std::string peer = e.HostText() + ":" + std::to_string(e.Port);
    if (s.Open(e.Host, e.Address, e.Port) != 0 || !s.Connected) {
        info.LastError = "Cannot connect to " + peer;
        return heConnectFailed;
    }
    if (tls && (!MakeClientContext(info, opt) ||
                ConnectTrustedSSL(s, info.SSLContext, e.Host.empty() ? e.Address : e.Host, peer,
                                  opt.Trust, &info.LastError) <= 0)) {
        s.Close();
        return heTLSFailed;
    }
    return 0;
}

// Whether every CR of Text is followed by LF, every LF follows a CR and
// Text holds no NUL; with AllowBareLF a LF alone ends a line as well (a
// response line may end so).
bool HasCleanLines(std::string_view text, bool allowBareLF = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') return false;
        if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
        if (c == '\n' && !allowBareLF && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

// The qop list of a challenge answered with "auth" alone (the only one this
// client computes); the text unchanged when it offers no other.
std::string AnswerQopAuth(const std::string& challenge) {
    const std::string lower = LowerCase(challenge);
    const std::size_t at = lower.find("qop=\"");
    if (at == std::string::npos) return challenge;
    const std::size_t start = at + 5;
    const std::size_t end = challenge.find('"', start);
    if (end == std::string::npos) return challenge;
    return challenge.substr(0, start) + "auth" + challenge.substr(end);
}

}  // namespace

TDownloadURLInfo::~TDownloadURLInfo() {
    CloseDownloadURLInfo(*this);
}

std::string DownloadTempFolder() {
    static std::mutex lock;
    static std::string folder;
    std::lock_guard<std::mutex> g(lock);
    struct stat st {};
    if (!folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid())
        return folder;
    std::string tmpl = "/tmp/corvane-http-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return folder = std::string();
    return folder = tmpl + "/";
}

std::string HTTPReadHeaders(TCustomWinSocket& socket, std::int32_t mode, std::int32_t* errorCode,
                            std::int32_t waitMs, std::size_t maxBytes) {
    std::string text;
    char buf[kHTTPReadSize];
    auto fail = [&](std::int32_t code) {
        if (errorCode != nullptr) *errorCode = code;
        socket.Close();
    };
    while (socket.Connected) {
        if (!socket.WaitForData(waitMs)) {
            fail(heReadTimeout);
            break;
        }
        const std::int32_t n = socket.ReceiveBuf(buf, kHTTPReadSize);
        if (n <= 0) {
            fail(hePeerClosed);
            break;
        }
        const std::size_t from = text.size() >= 3 ? text.size() - 3 : 0;
        text.append(buf, static_cast<std::size_t>(n));
        if (mode != 0) break;
        if (text.find("\r\n\r\n", from) != std::string::npos) break;
        if (text.size() > maxBytes) {
            fail(heHeaderTooLarge);
            break;
        }
    }
    return text;
}

std::string HTTPResolveLocation(std::string_view basePath, std::string_view location) {
    std::string base(basePath.substr(0, basePath.find('?')));
    const std::size_t slash = base.rfind('/');
    base = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    std::string path(location);
    std::string query;
    const std::size_t q = path.find('?');
    if (q != std::string::npos) {
        query = path.substr(q + 1);
        path.erase(q);
    }
    if (path.empty() || path[0] != '/') path = base + path;
    if (path.find("../") != std::string::npos || path.find("..\\") != std::string::npos)
        path = RemoveDotDotSegments(path);
    if (!query.empty()) path += "?" + query;
    return path;
}

void CloseDownloadURLInfo(TDownloadURLInfo& info) {
    try {
        if (info.Socket) {
            if (info.Socket->Connected) info.Socket->Close();
            info.Socket.reset();
        }
        FreeSSLContext(info.SSLContext);
    } catch (...) {
    }
    info.SSLContext = nullptr;
}

std::string DownloadURL(std::string_view url, bool includeHeaders, std::string_view request,
                        std::string_view extraHeaders, std::int32_t depth, std::string_view proxy,
                        TDownloadURLInfo* info, bool inMemory, std::int32_t* errorCode,
                        const TDownloadURLOptions* options) {
    const TDownloadURLOptions defaults;
    const TDownloadURLOptions& opt = options != nullptr ? *options : defaults;
    ++depth;
    const std::uint32_t counter = ++gCallCounter;
    TDownloadURLInfo own;
    TDownloadURLInfo& inf = info != nullptr ? *info : own;
    std::string extra(extraHeaders);
    std::string result;
    std::string newURL;
    bool succeeded = false;
    std::string fileName;

    inf.LastError.clear();
    try {
        // A line break in the URL (or in a redirect's Location) would end
        // the request line early and let the text add header lines.
        if (url.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            throw TRequestFailed{};
        // The URL's own parts, and where the connection goes.
        const TURLParts parts = SplitURL(url);
        const TEndpoint origin = ParseEndpoint(parts.HostPart, parts.HTTPS);
        const bool viaProxy = !proxy.empty();
        const bool tls = !viaProxy && parts.HTTPS;
        std::string user, password;
        if (!viaProxy) {
            user = parts.User;
            password = parts.Password;
        }
        inf.RequestPath = viaProxy ? std::string(url) : parts.Target;
        const TEndpoint peer = viaProxy ? ParseEndpoint(proxy, false) : origin;

        if (!inf.Socket) inf.Socket = std::make_unique<TClientWinSocket>();
        TCustomWinSocket& sock = *inf.Socket;
        if (sock.Connected && (inf.ConnectedHost != LowerCase(peer.HostText()) ||
                               inf.ConnectedPort != peer.Port || inf.ConnectedTLS != tls))
            sock.Close();
        const bool reused = sock.Connected;
        if (!reused) {
            const std::int32_t failed = OpenConnection(inf, peer, tls, opt);
            if (failed != 0) {
                if (errorCode != nullptr) *errorCode = failed;
                throw TRequestFailed{};
            }
        }

        // The request.
        const std::string hostHeader = viaProxy ? parts.HostPart : origin.HostText();
        const std::size_t firstLF = request.find('\n');
        const std::string method =
            request.empty() ? std::string("GET") : Trim(request.substr(0, firstLF));
        if (info != nullptr && !inf.Cookies.empty()) {
            const std::string line = "Cookie: " + inf.Cookies + "\r\n";
            if (extra.find(line) == std::string::npos) extra += line;
        }
        if (!user.empty())
            extra += "Authorization: Basic " + Base64Encode(user + ":" + password) + "\r\n";
        // Every header line ends in CR LF and holds no other CR, LF or NUL:
        // a value taken from an earlier response cannot add a line.
        if (!HasCleanLines(extra)) {
            inf.LastError = "A request header line holds a line break or a NUL";
            throw TRequestFailed{};
        }
        std::string text = method + " " + inf.RequestPath + " HTTP/1.1\r\nHost: " + hostHeader +
                           "\r\n" + extra + "\r\n";
        if (firstLF != std::string_view::npos) text.append(request.substr(firstLF + 1));

        // The exchange, once more on a fresh connection when a kept one
        // turns out to be closed.
        SendBufAll(sock, text.data(), static_cast<std::uint32_t>(text.size()));
        std::string response = HTTPReadHeaders(sock, 0, errorCode, opt.ReadWaitMs);
        if (response.empty() && !sock.Connected && reused) {
            const std::int32_t failed = OpenConnection(inf, peer, tls, opt);
            if (failed != 0) {
                if (errorCode != nullptr) *errorCode = failed;
                throw TRequestFailed{};
            }
            SendBufAll(sock, text.data(), static_cast<std::uint32_t>(text.size()));
            response = HTTPReadHeaders(sock, 0, errorCode, opt.ReadWaitMs);
        }

        const std::size_t headerEnd = response.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
            sock.Close();
            throw TRequestFailed{};
        }
        const std::string header = response.substr(0, headerEnd + 4);
        // A NUL or a CR inside a line would travel on in a cookie or a
        // Digest answer: such a response is refused whole.
        if (!HasCleanLines(header, true)) {
            sock.Close();
            inf.LastError = "The response header holds a NUL or a bare CR";
            if (errorCode != nullptr) *errorCode = heBadHeader;
            throw TRequestFailed{};
        }
        std::string firstPiece = response.substr(headerEnd + 4);
        response.clear();
        const std::string statusLine = LowerCase(Trim(header.substr(0, header.find('\n'))));
        const std::int32_t status = StrToNum(GetFieldCollapsed(statusLine, 1, ' '));
        inf.StatusCode = status;

        // Cookies.
        inf.Cookies = GetHeaderValue(header, "Set-Cookie: ");
        if (!inf.Cookies.empty()) {
            inf.Cookies.clear();
            for (const std::string& v : AllHeaderValues(header, "Set-Cookie: "))
                inf.Cookies += v + "; ";
            extra += "Cookie: " + inf.Cookies + "\r\n";
        }

        const bool chunked = GetHeaderValue(header, "Transfer-Encoding: ") == "chunked";
        std::int64_t contentLength = ParseLength(GetHeaderValue(header, "Content-Length: "));
        // Answers to HEAD, and 204 and 304 answers, never carry a body.
        if (method == "HEAD" || status == 204 || status == 304) contentLength = 0;

        if (status >= 200 && status <= 299) {
            TBodySink sink;
            int fd = -1;
            if (inMemory) {
                sink.Text = &result;
            } else {
                std::string folder = opt.TempFolder.empty()
                                         ? DownloadTempFolder()
                                         : SetTrailingSlash(opt.TempFolder, true);
                if (!folder.empty() && !opt.TempFolder.empty()) ForceDirectories(folder);
                if (!folder.empty()) fd = CreateResultFile(folder, counter, fileName);
                sink.Fd = fd;
            }
            inf.Succeeded = inMemory || fd >= 0;
            if (!inf.Succeeded) {
                // No file to deliver into: the body is not read.
                sock.Close();
            } else {
                if (includeHeaders) {
                    if (inMemory)
                        result = header;
                    else if (!WriteAllToFd(fd, header.data(), header.size()))
                        sink.WriteFailed = true;
                }
                const bool complete =
                    !sink.WriteFailed && ReadBody(sock, std::move(firstPiece), chunked,
                                                  contentLength, sink, opt.ReadWaitMs);
                if (!complete) sock.Close();
                if (fd >= 0 && ::close(fd) != 0) sink.WriteFailed = true;
                succeeded = complete && !sink.WriteFailed;
            }
        } else {
            // A body of a redirect or a challenge is skipped, so that the
            // kept connection starts at the next response.
            if (!chunked && contentLength < 0) {
                sock.Close();
            } else if (contentLength != 0 || chunked) {
                TBodySink skip;
                if (!ReadBody(sock, std::move(firstPiece), chunked, contentLength, skip,
                              opt.ReadWaitMs, kMaxSkippedBody))
                    sock.Close();
            }
            if (statusLine.find(" 301") != std::string::npos ||
                statusLine.find(" 302") != std::string::npos) {
                const std::string location = GetHeaderValue(header, "Location: ");
                if (location.find("://") != std::string::npos) {
                    newURL = location;
                } else if (!location.empty()) {
                    const std::string path = HTTPResolveLocation(parts.Target, location);
                    newURL = std::string(parts.HTTPS ? "https://" : "http://") + origin.HostText() +
                             ":" + std::to_string(origin.Port) + "/" +
                             (path.empty() || path[0] != '/' ? path : path.substr(1));
                }
            } else if (status == 401) {
                const std::string challenge = GetHeaderValue(header, "WWW-Authenticate: ");
                if (GetFieldCollapsed(challenge, 0, ' ') == "Digest" && !user.empty() &&
                    !password.empty()) {
                    const std::size_t old = extra.find("Authorization: ");
                    if (old != std::string::npos) {
                        const std::size_t lf = extra.find('\n', old);
                        extra.erase(old,
                                    lf == std::string::npos ? std::string::npos : lf - old + 1);
                    }
                    std::string params = AnswerQopAuth(challenge) + ",method=" + method +
                                         ",uri=\"" + inf.RequestPath + "\"";
                    if (GetDigestParam("algorithm", challenge).empty()) params += ",algorithm=MD5";
                    if (!GetDigestParam("qop", challenge).empty())
                        params += ",cnonce=\"" + BytesToHex(SecureRandomBytes(8), false) +
                                  "\",nc=00000001";
                    extra += "Authorization: " + BuildDigestAuthorization(params, user, password) +
                             "\r\n";
                    newURL = std::string(parts.HTTPS ? "https://" : "http://") + origin.HostText() +
                             ":" + std::to_string(origin.Port) + parts.Target;
                }
            }
        }
        if (GetHeaderValue(header, "Connection: ") == "close") sock.Close();
    } catch (...) {
    }

    if (!succeeded) {
        result.clear();
        if (!fileName.empty()) ::unlink(fileName.c_str());
    } else if (!inMemory) {
        result = fileName;
    }

    if (!newURL.empty() && depth <= kHTTPMaxFollowUps) {
        if (OriginOf(newURL) != OriginOf(url)) {
            // Credentials and cookies belong to the first server only.
            extra = DropHeaderLines(extra, {"Authorization:", "Cookie:"});
            inf.Cookies.clear();
        }
        result = DownloadURL(newURL, includeHeaders, request, extra, depth, proxy, &inf, inMemory,
                             errorCode, options);
    }
    if (info == nullptr) CloseDownloadURLInfo(own);
    return result;
}

std::string DownloadURLToString(std::string_view url, bool includeHeaders, std::string_view request,
                                std::string_view extraHeaders, std::int32_t depth,
                                std::string_view proxy, TDownloadURLInfo* info, bool inMemory,
                                const TDownloadURLOptions* options) {
    std::string result = DownloadURL(url, includeHeaders, request, extraHeaders, depth, proxy, info,
                                     inMemory, nullptr, options);
    if (!inMemory && !result.empty()) result = LoadFileToString(result, true);
    return result;
}

}  // namespace corvane
