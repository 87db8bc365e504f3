#include "web/driver/WebDriver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>

#include "net/pcre/PCREBinding.h"
#include "net/socket/CommandUnit.h"
#include "net/socket/ServerSocket.h"
#include "net/socket/SocketUtils.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/HttpTemplates.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"
#include "web/CGIEnvironment.h"
#include "web/CGIRunner.h"
#include "web/DirectoryListing.h"
#include "web/FastCGIClient.h"
#include "web/ISAPIHost.h"
#include "web/WebAccess.h"
#include "web/WebAccessLog.h"
#include "web/WebRequestMapping.h"
#include "web/WebResponseHeads.h"
#include "web/WebRewrite.h"
#include "web/WebServerSettings.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

struct TStatus {
    std::int32_t Code;
    std::string_view Text;
};
constexpr TStatus kStatusTexts[] = {
    {200, "OK"},
    {301, "Moved Permanently"},
    {302, "Document Moved"},
    {303, "See Other"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {411, "Length Required"},
    {413, "Request Entity Too Large"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

std::string StatusText(std::int32_t code) {
    for (const TStatus& s : kStatusTexts)
        if (s.Code == code) return std::string(s.Text);
    return "Error";
}

// The parsed request line and the header fields the loop needs.
struct TParsedRequest {
    std::string Method, Target, Version;
    std::string Host;
    bool WantsClose = false;
    bool WantsKeepAlive = false;
    bool HasBody = false;
    std::uint64_t ContentLength = 0;
    // A Transfer-Encoding line: the body's length is not known, and with
    // Chunked its last coding is chunked.
    bool TransferCoded = false;
    bool Chunked = false;
};

bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A Host value as a URI authority gives it without user information: a
// registered name or IPv4 address (unreserved, escapes and sub-delimiters)
// or a bracketed IPv6 literal, and an optional ':' with a port of digits.
bool IsValidHostValue(std::string_view value) {
    std::string_view host = value, port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        for (char c : host.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        port = rest.empty() ? rest : rest.substr(1);
        host = host.substr(0, close + 1);
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) &&
                std::string_view("-._~%!$&'()*+,;=").find(c) == std::string_view::npos)
                return false;
    }
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return port.size() <= 5;
}

// Reads Head into Request; the status to answer when it is malformed, else
// 0.
std::int32_t ParseRequestHead(std::string_view head, TParsedRequest& request) {
    if (head.find('\0') != std::string_view::npos) return 400;
    const std::size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string_view::npos) return 400;
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t b1 = line.find(' ');
    const std::size_t b2 = b1 == std::string_view::npos ? b1 : line.find(' ', b1 + 1);
    if (b1 == std::string_view::npos || b2 == std::string_view::npos ||
        line.find(' ', b2 + 1) != std::string_view::npos)
        return 400;
    request.Method = std::string(line.substr(0, b1));
    request.Target = std::string(line.substr(b1 + 1, b2 - b1 - 1));
    request.Version = std::string(line.substr(b2 + 1));
    if (request.Method.empty() || request.Target.empty()) return 400;
    for (char c : request.Method)
        if (!IsTokenChar(c)) return 400;
    for (char c : request.Target)
        if (static_cast<unsigned char>(c) <= 32 || c == 127) return 400;
    if (request.Version.rfind("HTTP/", 0) != 0) return 400;
    if (request.Version != "HTTP/1.1" && request.Version != "HTTP/1.0") return 505;

    bool haveLength = false, haveHost = false;
    std::size_t start = lineEnd + 2;
    while (start < head.size()) {
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos || end == start) break;
        const std::string_view field = head.substr(start, end - start);
        start = end + 2;
        // Folded lines and stray line feeds or CRs are refused: a value is
        // one line.
        if (field.front() == ' ' || field.front() == '\t' ||
            field.find_first_of("\r\n") != std::string_view::npos)
            return 400;
        const std::size_t colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos) return 400;
        for (char c : field.substr(0, colon))
            if (!IsTokenChar(c)) return 400;
        const std::string name = LowerCase(field.substr(0, colon));
        const std::string value = Trim(field.substr(colon + 1));
        if (name == "host") {
            // One Host line, with a value that can be a host: another line
            // or a value with blanks would let the site and the scripts
            // each take a different host.
            if (haveHost || !IsValidHostValue(value)) return 400;
            haveHost = true;
            request.Host = value;
        } else if (name == "connection") {
            const std::string lower = LowerCase(value);
            std::size_t from = 0;
            while (from <= lower.size()) {
                std::size_t comma = lower.find(',', from);
                if (comma == std::string::npos) comma = lower.size();
                const std::string token = Trim(std::string_view(lower).substr(from, comma - from));
                if (token == "close") request.WantsClose = true;
                if (token == "keep-alive") request.WantsKeepAlive = true;
                from = comma + 1;
            }
        } else if (name == "content-length") {
            std::uint64_t length = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), length);
            if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size())
                return 400;
            if (haveLength && length != request.ContentLength) return 400;
            haveLength = true;
            request.ContentLength = length;
        } else if (name == "transfer-encoding") {
            request.TransferCoded = true;
            const std::string lower = LowerCase(value);
            const std::size_t comma = lower.rfind(',');
            const std::string_view last = comma == std::string::npos
                                              ? std::string_view(lower)
                                              : std::string_view(lower).substr(comma + 1);
            request.Chunked = Trim(last) == "chunked";
        }
    }
    // HTTP/1.1 names the host of every request.
    if (request.Version == "HTTP/1.1" && !haveHost) return 400;
    request.HasBody = request.ContentLength > 0;
    return 0;
}

// Where the head at the start of Text ends (after its empty line), npos
// when it has not ended yet. A line ends at LF, with or without a CR
// before it, as clients that end lines with a bare LF send them.
std::size_t HeadEnd(std::string_view text) {
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
         lf = text.find('\n', lf + 1)) {
        if (lf + 1 < text.size() && text[lf + 1] == '\n') return lf + 2;
        if (lf + 2 < text.size() && text[lf + 1] == '\r' && text[lf + 2] == '\n') return lf + 3;
    }
    return std::string_view::npos;
}

// Head with every line ended by CR LF: a CR before an LF is the line end's,
// any other CR stays in its line (and is refused there).
std::string WithCRLFLines(std::string_view head) {
    std::string out;
    out.reserve(head.size() + 64);
    std::size_t start = 0;
    for (std::size_t lf = head.find('\n'); lf != std::string_view::npos;
         lf = head.find('\n', start)) {
        std::string_view line = head.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.append(line);
        out += "\r\n";
        start = lf + 1;
    }
    out.append(head.substr(start));
    return out;
}

// The version of our status lines: HTTP/1.0 when the settings ask for it.
std::string ResponseVersion() {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    return WebSettings().HTTP10 ? "HTTP/1.0" : "HTTP/1.1";
}

std::string DefaultErrorBody(std::int32_t code) {
    const std::string status = std::to_string(code) + " " + StatusText(code);
    return "<html><head><title>" + status + "</title></head><body><h1>" + status +
           "</h1></body></html>";
}

// The site's extra header lines; a line holding a control character
// other than a tab (a line break above all) is no header line and is left
// out.
std::string SiteHeaderLines(std::int32_t site) {
    std::string lines;
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    if (const TWebHost* s = WebSiteAt(site))
        for (const TWebHeader& h : s->HEADERS) {
            bool clean = !h.HeaderLine.empty();
            for (char c : h.HeaderLine)
                clean = clean && c != 127 && (static_cast<unsigned char>(c) >= 32 || c == '\t');
            if (clean) lines += h.HeaderLine + "\r\n";
        }
    return lines;
}

// The status code of a head's status line, 0 when it has none.
std::int32_t HeadStatus(std::string_view head) {
    const std::size_t blank = head.find(' ');
    if (blank == std::string_view::npos || blank + 4 > head.size()) return 0;
    std::int32_t code = 0;
    const auto r = std::from_chars(head.data() + blank + 1, head.data() + blank + 4, code);
    return r.ec == std::errc() && r.ptr == head.data() + blank + 4 ? code : 0;
}

// Finishes Answer's head: Head holds the status line and header lines
// (each with CR LF); the length, the connection line and the empty line
// follow. A 204 or 304 answer has no body at all (a client would take one
// for the answer to its next request), and no length line.
void FinishHead(TWebAnswer& answer, std::int64_t length, bool http10) {
    std::string connection;
    GetConnectionHeader(answer.Close ? wcClose : (http10 ? wcKeepAliveHeader : wcKeepAlive),
                        connection);
    const std::int32_t status = HeadStatus(answer.Head);
    if (status == 204 || status == 304) {
        answer.Body.clear();
        answer.File.clear();
        answer.FileSize = 0;
        answer.Head += connection + "\r\n";
        return;
    }
    answer.Head += "Content-Length: " + std::to_string(length) + "\r\n" + connection + "\r\n";
}

// The file of a file error page as the body: false when it cannot be
// opened as a regular file.
bool UseBodyFile(TWebAnswer& answer, const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::access(file.c_str(), R_OK) != 0) return false;
    answer.File = file;
    answer.FileSize = static_cast<std::int64_t>(st.st_size);
    return true;
}

// An error answer with the site's error pages applied.
void ErrorAnswer(TWebAnswer& answer, std::int32_t code, std::int32_t site, std::int32_t rootSite,
                 const TParsedRequest& request, bool withSite, std::string_view extraLines = {}) {
    const std::string version = ResponseVersion();
    std::string head = version + " " + std::to_string(code) + " " + StatusText(code) +
                       "\r\nServer: Corvane/10.0.3\r\nDate: " + HTTPDateNow() +
                       "\r\nContent-Type: text/html\r\n" + std::string(extraLines);
    std::string body;
    const std::string plainHead = head;
    if (withSite)
        ApplyErrorPage(site, rootSite, head, body, request.Target, version, std::to_string(code));
    answer.File.clear();
    answer.Body.clear();
    const std::size_t split = head.find("\r\n\r\n");
    if (split != std::string::npos) {
        // A redirect page: its head and its HTML.
        answer.Body = head.substr(split + 4);
        head.resize(split + 2);
    } else if (body.empty()) {
        answer.Body = DefaultErrorBody(code);
    } else if (!UseBodyFile(answer, body)) {
        // The page's file is missing: the error is told as it is, never
        // with the status or the type the page would have set.
        head = plainHead;
        answer.Body = DefaultErrorBody(code);
    }
    answer.Head = head;
    const bool http10 = request.Version == "HTTP/1.0";
    FinishHead(
        answer,
        answer.File.empty() ? static_cast<std::int64_t>(answer.Body.size()) : answer.FileSize,
        http10);
}

// A redirect to Location with Status (302 unless another 3xx is given).
void RedirectAnswer(TWebAnswer& answer, const TParsedRequest& request, std::string_view location,
                    std::int32_t status = 302) {
    const std::string version = ResponseVersion();
    std::string page = FillTemplate(kHTTPDocumentMoved, {version, HTTPDateNow(), location});
    if (status != 302) {
        const std::size_t lineEnd = page.find("\r\n");
        page.replace(0, lineEnd, version + " " + std::to_string(status) + " " + StatusText(status));
    }
    const std::size_t split = page.find("\r\n\r\n");
    answer.Head = page.substr(0, split + 2);
    answer.Body = page.substr(split + 4);
    FinishHead(answer, static_cast<std::int64_t>(answer.Body.size()),
               request.Version == "HTTP/1.0");
}

// The listing of Folder, requested as URLPath, from the server's own
// listing page: its status line and head (but its length and connection
// lines, which are this connection's) and its body; 502 when the page
// gave no answer.
void ListingAnswer(TWebAnswer& answer, const TWebRequest& in, std::string_view requestHead,
                   const TParsedRequest& request, std::int32_t site, std::int32_t rootSite,
                   const std::string& folder, const std::string& urlPath, bool http10) {
    std::string header(requestHead);
    const std::string page =
        BuildDirectoryListing(header, {}, folder, urlPath, {}, request.Host, in.IsSSL);
    const std::size_t split = page.find("\r\n\r\n");
    const std::size_t blank = page.find(' ');
    if (split == std::string::npos || page.rfind("HTTP/", 0) != 0 || blank > page.find("\r\n"))
        return ErrorAnswer(answer, 502, site, rootSite, request, true);
    std::string head;
    std::size_t start = 0;
    while (start < split + 2) {
        const std::size_t end = page.find("\r\n", start);
        const std::string_view line(page.data() + start, end - start);
        const std::string name = LowerCase(line.substr(0, line.find(':')));
        if (start == 0)  // the status line, in this connection's version
            head = ResponseVersion() + page.substr(blank, end - blank) + "\r\n";
        else if (name != "content-length" && name != "transfer-encoding" && name != "connection" &&
                 name != "keep-alive")
            head += std::string(line) + "\r\n";
        start = end + 2;
    }
    answer.File.clear();
    answer.Head = head;
    answer.Body = page.substr(split + 4);
    FinishHead(answer, static_cast<std::int64_t>(answer.Body.size()), http10);
}

// A redirect of a folder named without its trailing '/'.
void FolderRedirect(TWebAnswer& answer, const TParsedRequest& request) {
    const std::size_t q = request.Target.find('?');
    std::string location = request.Target.substr(0, q) + "/";
    if (q != std::string::npos) location += request.Target.substr(q);
    RedirectAnswer(answer, request, location);
}

// The redirect of a rewrite rule: the target, and after a line feed the
// status the rule asked for. A target that cannot be a header value is an
// error of the rules.
void RuleRedirect(TWebAnswer& answer, const TParsedRequest& request, std::string_view redirect,
                  std::int32_t site, std::int32_t rootSite) {
    const std::size_t lf = redirect.find('\n');
    const std::string_view location = redirect.substr(0, lf);
    std::int32_t status = 302;
    if (lf != std::string_view::npos) {
        const std::string_view digits = redirect.substr(lf + 1);
        std::int32_t given = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), given);
        if (r.ec == std::errc() && given >= 300 && given <= 399 && given != 304 && given != 305)
            status = given;
    }
    for (char c : location)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return ErrorAnswer(answer, 500, site, rootSite, request, true);
    RedirectAnswer(answer, request, location, status);
}

// The request target as the rules see it: escapes of letters, digits and
// "-._~" decoded (they mean the same either way) and the path's dot and
// empty segments resolved, so that "/%73ecret" or "//a/../secret" meet a
// rule for "/secret"; other escapes stay for the mapping to decode once.
// A path that climbs above the root stays as it is (the mapping refuses
// it).
std::string RuleTarget(std::string_view target) {
    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() &&
            std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            const std::int32_t hi = HexDigitValue(path[i + 1]), lo = HexDigitValue(path[i + 2]);
            const char c = static_cast<char>(hi * 16 + lo);
            if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~')) {
                decoded += c;
                i += 2;
                continue;
            }
        }
        decoded += path[i];
    }
    std::string normal;
    if (!NormalizeURLPath(decoded, false, normal)) return std::string(target);
    if (q != std::string_view::npos) normal += target.substr(q);
    return normal;
}

// When File does not exist, the script it names with more path after it:
// the nearest of its parent paths below Root that is a regular file
// becomes File, and what followed it (from its '/') PathInfo. File stays
// as it is when none is, or when a folder comes first.
void SplitScriptPath(const std::string& root, std::string& file, std::string& pathInfo) {
    pathInfo.clear();
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) return;
    for (std::size_t cut = file.rfind('/'); cut != std::string::npos && cut >= root.size();
         cut = cut == 0 ? std::string::npos : file.rfind('/', cut - 1)) {
        const std::string candidate = file.substr(0, cut);
        if (::stat(candidate.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return;
        }
        if (!S_ISREG(st.st_mode) || !IsRealPathInside(root, candidate, false)) return;
        pathInfo = file.substr(cut);
        file = candidate;
        return;
    }
}

// The challenge of a site that asks for credentials: its name as the realm.
std::string BasicChallenge(std::int32_t site) {
    std::string realm;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        if (const TWebHost* s = WebSiteAt(site)) realm = s->NAME;
    }
    std::string clean;
    for (char c : realm)
        if (static_cast<unsigned char>(c) >= 32 && c != '"' && c != '\\' && c != 127) clean += c;
    if (clean.empty()) clean = "Corvane";
    return "WWW-Authenticate: Basic realm=\"" + clean + "\"\r\n";
}

// A file descriptor holding Body, read from its start; -1 when it cannot
// be made.
int BodyDescriptor(std::string_view body) {
    const int fd = ::memfd_create("request-body", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < body.size()) {
        const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Passes what a script wrote to its standard error to the log, never to
// the client.
void LogScriptErrors(std::string_view handler, std::string_view text) {
    if (text.empty()) return;
    std::string clean;
    for (char c : text.substr(0, 4096))
        clean += (static_cast<unsigned char>(c) < 32 && c != '\t') ? ' ' : c;
    CallLoggingProc("Script error output of " + std::string(handler) + ": " + Trim(clean));
}

// Logs why a handler's answer failed.
void LogScriptFailure(std::string_view handler, std::string_view reason) {
    CallLoggingProc("Script handler " + std::string(handler) + " failed: " + std::string(reason));
}

// The answer made from a script's output (CGI program or FastCGI server);
// 502 with the reason in the log when it is no answer.
void ScriptAnswer(TWebAnswer& answer, std::string_view output, std::string_view handler,
                  std::int32_t site, std::int32_t rootSite, const TParsedRequest& request) {
    TCGIAnswer cgi;
    std::string reason;
    if (!ParseCGIAnswer(output, WebHandlerOptions().MaxHeadBytes, cgi, &reason)) {
        LogScriptFailure(handler, "its answer is refused: " + reason);
        return ErrorAnswer(answer, 502, site, rootSite, request, true);
    }
    answer.Head = ResponseVersion() + " " + std::to_string(cgi.Status) + " " + cgi.StatusText +
                  "\r\nServer: " + std::string(kWebServerSoftware) + "\r\nDate: " + HTTPDateNow() +
                  "\r\n" + cgi.HeaderLines + SiteHeaderLines(site);
    answer.Body = std::move(cgi.Body);
    FinishHead(answer, static_cast<std::int64_t>(answer.Body.size()),
               request.Version == "HTTP/1.0");
}

struct THandlerCall {
    std::int32_t Site, RootSite;
    const TWebRequest* In;
    const TParsedRequest* Request;
    std::string RequestHead;  // after the rewrite rules
    std::string ScriptPath, Module, Title, Root;
    std::int32_t SpecialIndex, Timeout;
    TAppType Kind;
    // The URL path after the script's own, when there is one.
    const TCGIPathInfo* PathInfo = nullptr;
};

void RunCGIHandler(const THandlerCall& call, const std::string& env, TWebAnswer& answer) {
    const TWebHandlerOptions& o = WebHandlerOptions();
    std::vector<std::string> argv{call.Module};
    if (call.Module != call.ScriptPath) argv.push_back(call.ScriptPath);
    const TCGIRun run = RunCGIProgram(
        argv, env, call.In->Body, call.Timeout > 0 ? call.Timeout : o.TimeoutMs, o.MaxOutputBytes);
    LogScriptErrors(call.Module, run.ErrorText);
    switch (run.Outcome) {
        case crExited:
            return ScriptAnswer(answer, run.Output, call.Module, call.Site, call.RootSite,
                                *call.Request);
        case crTimedOut:
            LogScriptFailure(call.Module, "its time ran out");
            return ErrorAnswer(answer, 504, call.Site, call.RootSite, *call.Request, true);
        case crTooLarge:
            LogScriptFailure(call.Module, "its output passed the cap");
            return ErrorAnswer(answer, 502, call.Site, call.RootSite, *call.Request, true);
        case crNotStarted:
            LogScriptFailure(call.Module, "it could not be started");
            return ErrorAnswer(answer, 502, call.Site, call.RootSite, *call.Request, true);
    }
}

void RunFastCGIHandler(const THandlerCall& call, const std::string& env, TWebAnswer& answer) {
    const TWebHandlerOptions& o = WebHandlerOptions();
    TFastCGIClient client(call.Timeout > 0 ? call.Timeout : o.TimeoutMs);
    const std::string request = call.RequestHead + call.In->Body;
    if (!client.Execute(call.Module, call.Timeout, request, env)) {
        client.CountError();
        LogScriptFailure(call.Module, "no connection to its server, or the request was not sent");
        return ErrorAnswer(answer, 502, call.Site, call.RootSite, *call.Request, true);
    }
    std::string output;
    char buf[16384];
    std::size_t count = 0;
    bool tooLarge = false;
    while (client.ReadOutput(buf, sizeof buf, count)) {
        output.append(buf, count);
        if (output.size() > o.MaxOutputBytes) {
            tooLarge = true;
            break;
        }
    }
    LogScriptErrors(call.Module, client.ErrorText());
    if (tooLarge || client.Result() != frEnd) {
        client.CountError();
        std::string reason = "its server broke the FastCGI protocol: " + client.ProtocolError();
        if (tooLarge)
            reason = "its output passed the cap";
        else if (client.Result() == frTimeout)
            reason = "its time ran out";
        else if (client.Result() == frClosed)
            reason = "its server closed the connection before the end of the answer";
        LogScriptFailure(call.Module, reason);
        return ErrorAnswer(answer, client.Result() == frTimeout ? 504 : 502, call.Site,
                           call.RootSite, *call.Request, true);
    }
    ScriptAnswer(answer, output, call.Module, call.Site, call.RootSite, *call.Request);
}

void RunExtensionHandler(const THandlerCall& call, const std::string& env, TWebAnswer& answer) {
    TISAPIModule* module = LoadISAPIModule(call.Module, ISAPIModules());
    if (module == nullptr || module->HttpExtensionProc == nullptr)
        return ErrorAnswer(answer, 500, call.Site, call.RootSite, *call.Request, true);
    const std::string block = ISAPIEnvironmentBlock(env);
    const TParsedRequest& request = *call.Request;
    TISAPIConnection connection;
    connection.Environment = &block;
    connection.ClientSocket = call.In->Socket;
    connection.HTTPVersion = request.Version;
    connection.DocumentRoot = call.Root;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        connection.Chunked = request.Version == "HTTP/1.1" && WebSettings().ChunkedEncoding;
    }
    const int bodyFd = call.In->Body.empty() ? -1 : BodyDescriptor(call.In->Body);
    connection.BodyFd = bodyFd;
    const std::string method = request.Method;
    const std::string query = CGIEnvironmentValue(env, "QUERY_STRING");
    const std::string contentType = CGIEnvironmentValue(env, "CONTENT_TYPE");
    TEXTENSION_CONTROL_BLOCK ecb{};
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = 0x00050000;
    ecb.ConnID = &connection;
    ecb.lpszMethod = method.c_str();
    ecb.lpszQueryString = query.c_str();
    ecb.lpszPathInfo = "";
    ecb.lpszPathTranslated = call.ScriptPath.c_str();
    ecb.cbTotalBytes = static_cast<uint32_t>(call.In->Body.size());
    ecb.cbAvailable = 0;
    ecb.lpbData = nullptr;
    ecb.lpszContentType = contentType.c_str();
    ecb.GetServerVariable = &ISAPIGetServerVariable;
    ecb.WriteClient = &ISAPIWriteClient;
    ecb.ReadClient = &ISAPIReadClient;
    ecb.ServerSupportFunction = &ISAPIServerSupportFunction;
    const uint32_t status = module->HttpExtensionProc(&ecb);
    if (bodyFd >= 0) ::close(bodyFd);
    if (!connection.ResponseStarted) {
        return ErrorAnswer(answer, status == HSE_STATUS_ERROR ? 500 : 502, call.Site, call.RootSite,
                           request, true);
    }
    // The extension wrote its answer itself; a chunked body gets its end.
    std::int64_t sent = connection.BytesSent;
    if (connection.Chunked && call.In->Socket != nullptr) {
        static constexpr std::string_view kEnd = "\r\n0\r\n\r\n";
        if (SendBufAll(*call.In->Socket, kEnd.data(), static_cast<std::uint32_t>(kEnd.size())))
            sent += static_cast<std::int64_t>(kEnd.size());
    }
    answer.Streamed = true;
    answer.Sent = sent;
    answer.Head = connection.SentHead.empty() ? "HTTP/1.1 200 OK\r\n\r\n" : connection.SentHead;
    // Without a length the end of the body is the end of the connection.
    answer.Close = true;
}

void RunScriptHandler(THandlerCall& call, TWebAnswer& answer) {
    const TParsedRequest& request = *call.Request;
    const TWebRequest& in = *call.In;
    if (in.Socket == nullptr)
        return ErrorAnswer(answer, 501, call.Site, call.RootSite, request, true);
    bool writable = false;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        if (const TWebHost* s = WebSiteAt(call.Site)) writable = s->WRITE;
    }
    // Uploaded files never run.
    if (writable && !WebHandlerOptions().ScriptsOnWritableSites)
        return ErrorAnswer(answer, 403, call.Site, call.RootSite, request, true);
    if (call.Kind == apSSI)
        return ErrorAnswer(answer, 501, call.Site, call.RootSite, request, true);
    struct stat st {};
    if (call.SpecialIndex == -1 &&
        (::stat(call.ScriptPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
        return ErrorAnswer(answer, 404, call.Site, call.RootSite, request, true);
    std::string env;
    // The head the handler sees: the request line and header lines as
    // received after the rewrite rules.
    const std::size_t q = request.Target.find('?');
    std::string suffix;
    if (!BuildCGIEnvironment(call.Site, request.Method, {}, call.RequestHead, call.ScriptPath,
                             in.ClientAddress, *in.Socket, call.SpecialIndex, env, call.Kind,
                             request.Target, suffix, call.PathInfo))
        return ErrorAnswer(answer, 400, call.Site, call.RootSite, request, true);
    (void)q;
    // What script servers need beyond the CGI block: the script's file, and
    // the mark that the request came through the server.
    AddCGIVariable(env, "SCRIPT_FILENAME", call.ScriptPath);
    AddCGIVariable(env, "DOCUMENT_ROOT", call.Root);
    AddCGIVariable(env, "REDIRECT_STATUS", "200");
    switch (call.Kind) {
        case apCGI:
            return RunCGIHandler(call, env, answer);
        case apFastCGI:
            return RunFastCGIHandler(call, env, answer);
        case apISAPI:
        case apFastISAPI:
            return RunExtensionHandler(call, env, answer);
        case apSSI:
            break;
    }
    ErrorAnswer(answer, 501, call.Site, call.RootSite, request, true);
}

}  // namespace

void AnswerWebRequest(const TWebRequest& in, TWebAnswer& answer) {
    answer = TWebAnswer();
    TParsedRequest request;
    const std::int32_t bad = ParseRequestHead(in.Head, request);
    if (bad != 0) {
        answer.Close = true;
        ErrorAnswer(answer, bad, 0, 0, request, false);
        return;
    }
    const bool http10 = request.Version == "HTTP/1.0";
    answer.Close = request.WantsClose || (http10 && !request.WantsKeepAlive);

    // The site, and the site whose lists apply.
    const std::int32_t site = FindWebSite(request.Host, in.LocalPort, in.LocalAddress);
    std::int32_t listSite = site;
    bool noRead = false, disabled = false;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        if (const TWebHost* s = WebSiteAt(site)) {
            if (s->USEGLOBAL) listSite = 0;
            if (s->NOKEEPOPENHTTP) answer.Close = true;
            disabled = s->DISABLED;
        }
        if (const TWebHost* s = WebSiteAt(listSite)) noRead = s->NOREAD;
    }
    answer.Site = listSite;
    // No body is read without its length: a chunked one asks the client
    // for a length, another coding is not known here.
    if (request.TransferCoded) {
        answer.Close = true;
        return ErrorAnswer(answer, request.Chunked ? 411 : 501, listSite, site, request, true);
    }
    if (disabled) return ErrorAnswer(answer, 404, listSite, site, request, true);
    if (request.Method != "GET" && request.Method != "HEAD" && request.Method != "POST")
        return ErrorAnswer(answer, 405, listSite, site, request, true, "Allow: GET, HEAD\r\n");
    if (noRead) return ErrorAnswer(answer, 403, listSite, site, request, true);

    // The rewrite and redirect rules. What they make of the URL is mapped
    // below with every check the client's own URL gets.
    std::string requestHead = in.Head, redirect;
    bool forbidden = false;
    const TRewriteRequest rewrite{request.Host, in.ClientAddress, in.IsSSL};
    request.Target = RuleTarget(request.Target);
    ApplyRewriteRules(listSite, rewrite, requestHead, request.Target, redirect, forbidden);
    if (forbidden) return ErrorAnswer(answer, 403, listSite, site, request, true);
    if (!redirect.empty()) return RuleRedirect(answer, request, redirect, listSite, site);

    // The file, and the access rules on its decoded path.
    TWebTarget target;
    const TWebMapResult mapped = MapRequestFile(listSite, site, request.Target, target);
    const std::string path = request.Target.substr(0, request.Target.find('?'));
    std::string uri;
    if (!NormalizeURLPath(URLDecode(path, true), false, uri)) uri = path;
    const TWebAccessResult access =
        CheckWebAccess(listSite, requestHead, uri, in.ClientAddress, in.LocalAddress);
    if (access.AuthRequired)
        return ErrorAnswer(answer, 401, listSite, site, request, true, BasicChallenge(listSite));
    if (access.Forbidden) return ErrorAnswer(answer, 403, listSite, site, request, true);
    switch (mapped) {
        case wmrMapped:
            break;
        case wmrBadPath:
            return ErrorAnswer(answer, 400, listSite, site, request, true);
        case wmrForbidden:
            return ErrorAnswer(answer, 403, listSite, site, request, true);
    }
    std::string file = target.File;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (target.URLPath.empty() || target.URLPath.back() != '/')
            return FolderRedirect(answer, request);
        std::string doc;
        GetDefaultDocument(listSite, SetTrailingSlash(file), false, doc);
        if (doc == kDirListMarker)
            return ListingAnswer(answer, in, requestHead, request, listSite, site,
                                 SetTrailingSlash(file), target.URLPath, http10);
        file = SetTrailingSlash(file) + doc;
        // A default document is the administrator's text: it is held to
        // the root like the URL.
        if (doc.find('/') != std::string::npos || doc.find('\\') != std::string::npos ||
            !IsRealPathInside(target.Root, file, false))
            return ErrorAnswer(answer, 403, listSite, site, request, true);
    }

    // The handler: none is built in, so a file that a handler would run is
    // never sent as it is. A script named before more path runs with that
    // path as its path info.
    std::string scriptPath = file, pathInfo;
    SplitScriptPath(target.Root, scriptPath, pathInfo);
    std::string ext = FileExtensionOf(scriptPath), title, module;
    std::int32_t specialIndex = -1, timeout = 0;
    TAppType kind = apCGI;
    if (ResolveScriptHandler(listSite, scriptPath, ext, specialIndex, title, kind, timeout,
                             module)) {
        THandlerCall call{listSite, site,  &in,         &request,     requestHead, scriptPath,
                          module,   title, target.Root, specialIndex, timeout,     kind};
        TCGIPathInfo split;
        if (!pathInfo.empty() && specialIndex == -1) {
            // The script's URL path is the request's without the path
            // info; one that does not end with it cannot be split.
            if (uri.size() <= pathInfo.size() ||
                uri.compare(uri.size() - pathInfo.size(), pathInfo.size(), pathInfo) != 0)
                return ErrorAnswer(answer, 404, listSite, site, request, true);
            split.ScriptName = uri.substr(0, uri.size() - pathInfo.size());
            split.PathInfo = pathInfo;
            std::string root;
            GetSiteRoot(listSite, site, request.Target, root, in.LocalAddress);
            split.PathTranslated = SetTrailingSlash(root) + pathInfo.substr(1);
            call.PathInfo = &split;
        }
        return RunScriptHandler(call, answer);
    }
    if (request.Method == "POST")
        return ErrorAnswer(answer, 405, listSite, site, request, true, "Allow: GET, HEAD\r\n");

    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), R_OK) != 0)
        return ErrorAnswer(answer, 404, listSite, site, request, true);

    // The head of the file.
    const std::string version = ResponseVersion();
    std::string head;
    GetContentTypeHead(listSite, FileExtensionOf(file), {}, head, nullptr, false);
    head = FillTemplate(head, {version, HTTPDateNow()});
    std::string expiration;
    GetExpirationHeaders(listSite, expiration);
    answer.Head = head + expiration + SiteHeaderLines(listSite);
    answer.File = file;
    answer.FileSize = static_cast<std::int64_t>(st.st_size);
    FinishHead(answer, answer.FileSize, http10);
}

// ---------------------------------------------------------------------------
// The loop

class TWebDriver::TConnection : public TThreadServerSocket {
  public:
    explicit TConnection(TWebDriver* owner) : owner_(owner) {}

    void ClientExecute() override {
        TServerClientWinSocket& s = *ClientSocket();
        const TWebDriverOptions& o = owner_->options_;
        TWebRequest request;
        request.ClientAddress = s.GetRemoteAddress();
        request.LocalAddress = s.GetLocalAddress();
        request.LocalPort = static_cast<std::uint16_t>(std::max(0, s.GetLocalPort()));
        request.IsSSL = owner_->listener_.Context() != nullptr;
        if (owner_->listener_.Context() != nullptr &&
            AcceptSSLWithin(s, owner_->listener_.Context(), o.RequestWaitMs) <= 0)
            return;
        std::string pending;
        for (std::int32_t served = 0; !Terminated() && s.Connected; ++served) {
            // The next request's first byte: the idle wait on a kept
            // connection, the read wait on a new one.
            if (pending.empty() && !ReadMore(s, pending, served == 0 ? o.ReadWaitMs : o.IdleWaitMs))
                return;
            const Clock::time_point deadline =
                Clock::now() + std::chrono::milliseconds(o.RequestWaitMs);
            std::int32_t failure = 0;
            if (!ReadHead(s, pending, request.Head, deadline, failure)) {
                if (failure != 0) SendError(s, request, failure);
                return;
            }
            // A body beyond the cap is refused before anything is read of it.
            TParsedRequest parsed;
            const std::uint64_t bodyLength =
                ParseRequestHead(request.Head, parsed) == 0 ? parsed.ContentLength : 0;
            if (bodyLength > o.MaxBodyBytes) {
                SendError(s, request, 413);
                return;
            }
            request.Body.clear();
            request.Socket = &s;
            bool bodyRead = true;
            if (bodyLength > 0) {
                bodyRead = ReadBody(s, pending, bodyLength, deadline, request.Body);
                if (!bodyRead) {
                    SendError(s, request, 408);
                    return;
                }
            }
            TWebAnswer answer;
            AnswerWebRequest(request, answer);
            if (served + 1 >= o.MaxRequestsPerConnection && !answer.Close) {
                answer.Close = true;
                answer.Head = StrReplace(answer.Head, "\r\n\r\n", "\r\nConnection: close\r\n\r\n",
                                         ReplaceAll);
            }
            const bool headOnly = request.Head.rfind("HEAD ", 0) == 0;
            const std::int64_t sent = answer.Streamed ? answer.Sent : Send(s, answer, headOnly);
            LogWebRequest(answer.Site, answer.Head, request.Head, sent, request.ClientAddress,
                          sent >= 0 && s.Connected);
            if (sent < 0 || answer.Close) {
                CloseAfter(s);
                return;
            }
        }
    }

  private:
    std::int32_t WaitLeft(Clock::time_point deadline) const {
        return MillisecondsLeft(deadline, owner_->options_.ReadWaitMs);
    }

    bool ReadMore(TCustomWinSocket& s, std::string& pending, std::int32_t waitMs) {
        return ReceiveAppend(s, pending, waitMs) && !Terminated();
    }

    // Reads until Pending holds a whole head, within the cap and before the
    // deadline; Failure is the status to answer when it does not (0: the
    // client went away).
    bool ReadHead(TCustomWinSocket& s, std::string& pending, std::string& head,
                  Clock::time_point deadline, std::int32_t& failure) {
        const std::size_t cap = owner_->options_.MaxHeadBytes;
        for (;;) {
            // Empty lines before a request line are allowed.
            for (;;) {
                if (pending.rfind("\r\n", 0) == 0)
                    pending.erase(0, 2);
                else if (pending.rfind('\n', 0) == 0)
                    pending.erase(0, 1);
                else
                    break;
            }
            const std::size_t end = HeadEnd(pending);
            if (end != std::string::npos) {
                if (end > cap) {
                    failure = 431;
                    return false;
                }
                head = WithCRLFLines(std::string_view(pending).substr(0, end));
                pending.erase(0, end);
                return true;
            }
            if (pending.size() > cap) {
                failure = 431;
                return false;
            }
            const std::int32_t wait = WaitLeft(deadline);
            if (wait <= 0) {
                failure = pending.empty() ? 0 : 408;
                return false;
            }
            if (!ReadMore(s, pending, wait)) {
                failure = pending.empty() || !s.Connected ? 0 : 408;
                return false;
            }
        }
    }

    bool ReadBody(TCustomWinSocket& s, std::string& pending, std::uint64_t length,
                  Clock::time_point deadline, std::string& body) {
        while (pending.size() < length) {
            const std::int32_t wait = WaitLeft(deadline);
            if (wait <= 0) return false;
            if (!ReadMore(s, pending, wait)) return false;
        }
        body = pending.substr(0, length);
        pending.erase(0, length);
        return true;
    }

    void SendError(TCustomWinSocket& s, const TWebRequest& request, std::int32_t code) {
        TParsedRequest parsed;
        TWebAnswer answer;
        answer.Close = true;
        ErrorAnswer(answer, code, 0, 0, parsed, false);
        const std::int64_t sent = Send(s, answer, false);
        // A request cut short has no request line worth logging in full.
        LogWebRequest(0, answer.Head, request.Head.empty() ? std::string_view() : request.Head,
                      sent, request.ClientAddress, sent >= 0 && s.Connected);
        CloseAfter(s);
    }

    // Sends the answer; the bytes sent, -1 when the connection failed.
    static std::int64_t Send(TCustomWinSocket& s, const TWebAnswer& answer, bool headOnly) {
        if (headOnly || answer.File.empty()) {
            std::string out = answer.Head;
            if (!headOnly) out += answer.Body;
            if (!SendBufAll(s, out.data(), static_cast<std::uint32_t>(out.size()))) return -1;
            return static_cast<std::int64_t>(out.size());
        }
        // The head, then the file, never more of it than the head's length
        // says; a file that shrank meanwhile leaves the client short, so the
        // connection is closed.
        std::int64_t sent = 0;
        const bool ok =
            SendFile(answer.File, s, &sent, false, static_cast<std::int32_t>(answer.Head.size()),
                     answer.Head.data(), answer.FileSize, 0);
        const auto expected = static_cast<std::int64_t>(answer.Head.size()) + answer.FileSize;
        return ok && sent == expected ? sent : -1;
    }

    // Ends the connection once the answer is out, without losing it to a
    // reset while the client still sends.
    static void CloseAfter(TCustomWinSocket& s) {
        if (!s.Connected) return;
        ShutdownAndDrain(s, 256 * 1024, 100);
        s.Close();
    }

    TWebDriver* owner_;
};

TWebDriver::TWebDriver(TWebDriverOptions options) : options_(std::move(options)) {}

TWebDriver::~TWebDriver() {
    Close();
}

bool TWebDriver::Open(std::string* error) {
    Close();
    LoadPCRE();
    TThreadListenerOptions listener;
    listener.Address = options_.Address;
    listener.Port = options_.Port;
    listener.CertificateFile = options_.CertificateFile;
    listener.BackLog = 512;
    listener.MaxConnections = options_.MaxConnections;
    listener.ThreadCacheSize = 64;
    if (!listener_.Open(
            listener, [this] { return new TConnection(this); }, error))
        return false;
    // Clients may show a certificate; the CERT_* variables tell scripts
    // whether one came and whether it verified.
    if (SSL_CTX* context = listener_.Context();
        context != nullptr && options_.RequestClientCertificate && LoadSSLLibraries()) {
        const TOpenSSLEntryPoints& ssl = SSLEntryPoints();
        if (!options_.CAFile.empty() && FileExists(options_.CAFile))
            ssl.SSL_CTX_load_verify_locations(context, options_.CAFile.c_str(), nullptr);
        ssl.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    }
    if (options_.Housekeeping) {
        {
            std::lock_guard<std::mutex> lock(stopLock_);
            stopping_ = false;
        }
        housekeeping_ = std::thread([this] { Housekeeping(); });
    }
    return true;
}

void TWebDriver::Close() {
    if (housekeeping_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(stopLock_);
            stopping_ = true;
        }
        stopSignal_.notify_all();
        housekeeping_.join();
    }
    listener_.Close();
}

TWebHandlerOptions& WebHandlerOptions() {
    static TWebHandlerOptions options;
    return options;
}

std::uint16_t TWebDriver::Port() const {
    return listener_.Port();
}

void TWebDriver::Housekeeping() {
    double lastDay = -1;
    std::unique_lock<std::mutex> lock(stopLock_);
    while (!stopping_) {
        lock.unlock();
        const double today = std::floor(Now());
        if (today != lastDay) {
            PurgeWebLogs();
            lastDay = today;
        }
        LoadWebSettings({}, false);
        lock.lock();
        stopSignal_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
    }
}

// ---------------------------------------------------------------------------
// Options

std::string WebDriverUsage() {
    return "Usage: corvane-webd [--installdir=DIR] [--listen=ADDRESS:PORT]\n"
           "Serves the files of an installation's web sites (config/webserver.dat) over\n"
           "http for tests and demonstrations; it is not the product's web server.\n"
           "  --installdir=DIR       the installation (default: the program's folder)\n"
           "  --listen=ADDRESS:PORT  where http listens (default 127.0.0.1:8080; port 0\n"
           "                         takes a free port; an IPv6 address goes in brackets)\n"
           "  --listen-tls=ADDRESS:PORT\n"
           "                         where https listens when config/cert.pem exists\n"
           "                         (default 127.0.0.1:8443)\n"
           "  --help                 this text\n"
           "It runs in the foreground until SIGTERM or SIGINT.\n";
}

bool ParseWebDriverArgs(const std::vector<std::string>& args, TWebDriverCommand& command,
                        std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        if (name == "--help" || name == "-h") {
            command.Help = true;
            continue;
        }
        const std::size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (name == "--installdir" || name == "--listen" || name == "--listen-tls") {
            if (i + 1 >= args.size()) {
                error = "The option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (name == "--installdir") {
            if (value.empty()) {
                error = "The option --installdir needs a folder";
                return false;
            }
            command.InstallFolder = value;
        } else if (name == "--listen" || name == "--listen-tls") {
            const std::size_t colon = value.find_last_of(':');
            std::string address = colon == std::string::npos ? "" : value.substr(0, colon);
            const std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
            if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
                address = address.substr(1, address.size() - 2);
            std::uint32_t number = 0;
            const auto r = std::from_chars(port.data(), port.data() + port.size(), number);
            if (address.empty() || port.empty() || r.ec != std::errc() ||
                r.ptr != port.data() + port.size() || number > 65535) {
                error = "The value of " + name + " is no ADDRESS:PORT: " + value;
                return false;
            }
            if (name == "--listen") {
                command.Options.Address = address;
                command.Options.Port = static_cast<std::uint16_t>(number);
            } else {
                command.TLSAddress = address;
                command.TLSPort = static_cast<std::uint16_t>(number);
            }
        } else {
            error = "Unknown option: " + args[i];
            return false;
        }
    }
    return true;
}

}  // namespace corvane
