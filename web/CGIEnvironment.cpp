/*
 * Builds the block of NAME=value entries, each ended by a NUL, that describes a web request to a
 * script, and reads such a block back. BuildCGIEnvironment clears the block, checks the head, and
 * then appends the request line's parts, the header fields and the certificate data through
 * AddCGIVariable. Entries are only ever appended, so a name added twice would appear twice, and
 * CGIEnvironmentValue would return the first.
 */
#include "web/CGIEnvironment.h"

#include <mutex>
#include <set>

#include "net/socket/SocketsUnit.h"
#include "net/tls/OpenSSLBinding.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/StringUnit.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The i-th blank-separated word of Line (0 first), '' when it has fewer.
std::string_view WordOf(std::string_view line, std::size_t index) {
    std::size_t from = 0;
    // Runs of blanks count as one separator: in "GET  /a HTTP/1.1" word 1 is "/a".
    for (std::size_t i = 0;; ++i) {
        while (from < line.size() && line[from] == ' ') ++from;
        if (from >= line.size()) return {};
        std::size_t end = line.find(' ', from);
        if (end == std::string_view::npos) end = line.size();
        if (i == index) return line.substr(from, end - from);
        from = end;
    }
}

// The one-line text of a certificate name, as X509_NAME_oneline gives it
// into a 255-byte buffer, trimmed.
std::string OneLineName(const TOpenSSLEntryPoints& ssl, X509_NAME* name) {
    if (name == nullptr) return {};
    char buf[255];
    buf[0] = '\0';
    if (ssl.X509_NAME_oneline(name, buf, sizeof buf) == nullptr) return {};
    return Trim(buf);
}

}  // namespace

void AddCGIVariable(std::string& env, std::string_view name, std::string_view value) {
    // An empty value adds no entry at all, so a script sees the variable as unset instead of
    // blank.
    if (value.empty()) return;
    env.append(name);
    env += '=';
    env.append(value);
    env += '\0';
}

// A NUL would end an entry early and let the rest of a header pass as a variable of its own. A CR
// must be followed by LF, so one as the last character fails too; a bare LF is accepted.
bool IsSafeCGIHead(std::string_view header) {
    if (header.find('\0') != std::string_view::npos) return false;
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == '\r' && (i + 1 >= header.size() || header[i + 1] != '\n')) return false;
    return true;
}

// Turns each usable header field into a variable: "Accept-Language: en" becomes
// HTTP_ACCEPT_LANGUAGE=en. The prefix keeps a client's field from taking the name of a server
// variable such as REMOTE_ADDR. An ordinary request line passes through the loop too and is
// skipped, for want of a colon or for the blank before it.
void AddHTTPVariables(std::string_view header, TAppType kind, std::string& env) {
    const bool allHTTP = kind == apISAPI || kind == apFastISAPI;
    std::string collected;
    std::set<std::string> seen;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = header.find('\n', start);
        if (lf == std::string_view::npos) break;  // text after the last LF is not read
        std::string_view line = header.substr(start, lf - start);
        start = lf + 1;
        if (line.size() < 2) break;  // the empty line that ends the head
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        const std::string_view rawName = line.substr(0, colon);
        bool token = true;
        for (char c : rawName) token = token && IsTokenChar(c);
        if (!token) continue;
        std::string name = "HTTP_";
        for (char c : rawName) name += c == '-' ? '_' : c;
        name = UpperCase(name);
        // A script would take this one for its own outgoing proxy.
        if (name == "HTTP_PROXY") continue;
        // The first field of a name wins, even when its value is empty. Names are compared after
        // conversion, so X-A and X_A count as the same.
        if (!seen.insert(name).second) continue;
        if (line.back() == '\r') line.remove_suffix(1);
        const std::string value = Trim(line.substr(colon + 1));
        AddCGIVariable(env, name, value);
        if (allHTTP) collected += name + ":" + value + "\r\n";
    }
    if (allHTTP) AddCGIVariable(env, "ALL_HTTP", collected);
}

// CERT_FLAGS is 0 without a peer certificate, 1 with one that verified and 3 with one that did
// not. Without a session or the SSL libraries no variable is added, not even CERT_FLAGS.
void AddCertificateVariables(void* session, std::string& env) {
    if (session == nullptr || !LoadSSLLibraries()) return;
    const TOpenSSLEntryPoints& ssl = SSLEntryPoints();
    SSL* s = static_cast<SSL*>(session);
    std::int32_t flags = 0;
    if (X509* own = ssl.SSL_get_certificate(s)) {
        AddCGIVariable(env, "CERT_SERVER_SUBJECT",
                       OneLineName(ssl, ssl.X509_get_subject_name(own)));
        AddCGIVariable(env, "CERT_SERVER_ISSUER", OneLineName(ssl, ssl.X509_get_issuer_name(own)));
    }
    if (X509* peer = ssl.SSL_get1_peer_certificate(s)) {
        AddCGIVariable(env, "CERT_SUBJECT", OneLineName(ssl, ssl.X509_get_subject_name(peer)));
        AddCGIVariable(env, "CERT_ISSUER", OneLineName(ssl, ssl.X509_get_issuer_name(peer)));
        flags |= 1;
        if (ssl.SSL_get_verify_result(s) != X509_V_OK) flags |= 2;
        // SSL_get1_peer_certificate hands over a reference that must be freed, while
        // SSL_get_certificate above only lends its pointer.
        ssl.X509_free(peer);
    }
    AddCGIVariable(env, "CERT_FLAGS", std::to_string(flags));
}

bool BuildCGIEnvironment(std::int32_t site, std::string_view method, std::string_view /*spare*/,
                         std::string_view header, std::string_view pathTranslated,
                         std::string_view remoteAddress, TCustomWinSocket& socket,
                         std::int32_t specialIndex, std::string& env, TAppType kind,
                         std::string_view requestURI, std::string_view scriptSuffix,
                         const TCGIPathInfo* pathInfo) {
    env.clear();
    // Checked before anything is appended, so a refusal leaves env empty.
    if (!IsSafeCGIHead(header)) return false;
    std::string_view requestLine = header.substr(0, header.find('\n'));
    if (!requestLine.empty() && requestLine.back() == '\r') requestLine.remove_suffix(1);

    AddCGIVariable(env, "SERVER_PROTOCOL", WordOf(requestLine, 2));
    AddCGIVariable(env, "GATEWAY_INTERFACE", "CGI/1.1");
    const std::int32_t port = socket.GetLocalPort();
    if (port >= 0) AddCGIVariable(env, "SERVER_PORT", std::to_string(port));
    AddCGIVariable(env, "REMOTE_ADDR", remoteAddress);
    AddCGIVariable(env, "SERVER_NAME", socket.GetLocalAddress());
    AddCGIVariable(env, "SERVER_SOFTWARE", kWebServerSoftware);

    const std::string_view uri = WordOf(requestLine, 1);
    // For /a.cgi?x=1 the script is /a.cgi and the query x=1; without a '?' the whole word is the
    // script.
    const std::size_t q = uri.find('?');
    std::string script(uri.substr(0, q));
    if (specialIndex != -1) pathInfo = nullptr;
    if (pathInfo != nullptr) script = pathInfo->ScriptName;
    if (specialIndex != -1) {
        // Cuts the script name to a slash plus the title: with a title of three characters,
        // /cgi/run.pl keeps 3 + 1 = 4 characters, /cgi. An unknown site or an index out of range
        // keeps the whole name. Only the length leaves the locked block.
        std::size_t keep = script.size();
        {
            std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
            const TWebHost* s = WebSiteAt(site);
            if (s != nullptr && specialIndex >= 0 &&
                static_cast<std::size_t>(specialIndex) < s->SPECIAL.size())
                keep = s->SPECIAL[static_cast<std::size_t>(specialIndex)].TITLE.size() + 1;
        }
        if (keep < script.size()) script.resize(keep);
    }
    if (!scriptSuffix.empty()) {
        if (script.empty() || script.back() != '/') script += '/';
        script.append(scriptSuffix);
    }
    AddCGIVariable(env, "SCRIPT_NAME", script);
    if (pathInfo != nullptr) {
        AddCGIVariable(env, "PATH_INFO", pathInfo->PathInfo);
        AddCGIVariable(env, "PATH_TRANSLATED", pathInfo->PathTranslated);
    } else {
        AddCGIVariable(env, "PATH_TRANSLATED", pathTranslated);
    }
    if (q != std::string_view::npos) AddCGIVariable(env, "QUERY_STRING", Trim(uri.substr(q + 1)));

    AddHTTPVariables(header, kind, env);

    const bool tls = socket.SSL != nullptr;
    AddCGIVariable(env, "HTTPS", tls ? "ON" : "OFF");
    if (tls) AddCertificateVariables(socket.SSL, env);

    AddCGIVariable(env, "CONTENT_TYPE", GetHeaderValue(header, "Content-Type: "));
    AddCGIVariable(env, "REQUEST_METHOD", method);
    AddCGIVariable(env, "REQUEST_URI", requestURI);
    AddCGIVariable(env, "CONTENT_LENGTH", GetHeaderValue(header, "Content-Length: "));
    return true;
}

// Splits at the first '=', so QUERY_STRING=a=b yields the value a=b. An empty entry ends the
// block, and a last entry without its NUL is still read. Names are trimmed but values are not.
std::vector<std::pair<std::string, std::string>> CGIEnvironmentEntries(std::string_view env) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t start = 0;
    while (start < env.size()) {
        std::size_t nul = env.find('\0', start);
        if (nul == std::string_view::npos) nul = env.size();
        const std::string_view entry = env.substr(start, nul - start);
        if (entry.empty()) break;
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos)
            entries.emplace_back(Trim(entry), std::string());
        else
            entries.emplace_back(Trim(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        start = nul + 1;
    }
    return entries;
}

// An absent name and an entry with an empty value both give ''.
std::string CGIEnvironmentValue(std::string_view env, std::string_view name) {
    for (auto& [n, v] : CGIEnvironmentEntries(env))
        if (n == name) return v;
    return {};
}

}  // namespace corvane
