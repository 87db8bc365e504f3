// The environment a script handler (CGI program, FastCGI server, ISAPI
// extension) gets for one request: the CGI/1.1 variables built from the
// request head, the connection and the chosen script, with the header
// lines as HTTP_* variables and, over TLS, the certificate variables.
//
// The block is a sequence of entries, each a name, '=', the value and one
// NUL, in the order they were added; a variable with an empty value is left
// out.
//
// Header lines reach scripts only in a safe form: a line whose name is not
// made of token characters is dropped, "Proxy" is never passed on (a script
// would take HTTP_PROXY for its outgoing proxy), two names that give the
// same variable ("X-Foo" and "X_Foo") give it once, from the first, and a
// head with a NUL, or a CR or LF inside a value, is refused as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/WebSettings.h"

namespace corvane {

class TCustomWinSocket;

// The server's name in SERVER_SOFTWARE and the Server lines of handlers.
inline constexpr std::string_view kWebServerSoftware = "Corvane/10.0.3";

// A request path split into the script's own path and the path after it
// (RFC 3875 4.1.5, 4.1.6, 4.1.13): /cgi-bin/env.cgi/extra/path runs
// /cgi-bin/env.cgi with the path info /extra/path, both decoded.
struct TCGIPathInfo {
    std::string ScriptName;      // the script's own URL path
    std::string PathInfo;        // the rest of the URL path, from its '/'
    std::string PathTranslated;  // the rest mapped to the document root ('' for none)
};

// Builds Env for the request whose request line and header lines are Header
// (each line ended by LF or CR LF, up to the empty line). Socket is the
// client connection (its local address and port; its TLS session for HTTPS
// and the CERT_* variables). SpecialIndex is the index of the site's
// special folder that chose the handler, -1 for none; Kind the handler's
// kind (ALL_HTTP for the ISAPI kinds only). Spare is not used. With
// PathInfo (and no special folder) SCRIPT_NAME is its ScriptName, and
// PATH_INFO and PATH_TRANSLATED name the path after the script. False,
// with Env empty, when the head holds a NUL or a header value holds a CR
// or a stray LF: the request is to be refused with 400.
bool BuildCGIEnvironment(std::int32_t site, std::string_view method, std::string_view spare,
                         std::string_view header, std::string_view pathTranslated,
                         std::string_view remoteAddress, TCustomWinSocket& socket,
                         std::int32_t specialIndex, std::string& env, TAppType kind,
                         std::string_view requestURI, std::string_view scriptSuffix,
                         const TCGIPathInfo* pathInfo = nullptr);

// Whether Header may become an environment: no NUL anywhere, and no CR
// within a line other than the one that ends it.
bool IsSafeCGIHead(std::string_view header);

// Adds Name=Value and a NUL to Env unless Value is empty.
void AddCGIVariable(std::string& env, std::string_view name, std::string_view value);

// The HTTP_* variables of Header's lines (and ALL_HTTP for the ISAPI
// kinds), added to Env.
void AddHTTPVariables(std::string_view header, TAppType kind, std::string& env);

// CERT_SERVER_SUBJECT, CERT_SERVER_ISSUER, CERT_SUBJECT, CERT_ISSUER and
// CERT_FLAGS of the TLS session Session (bit 0: the client sent a
// certificate; bit 1: it did not verify). Nothing without a session or
// without the TLS libraries.
void AddCertificateVariables(void* session, std::string& env);

// The entries of an environment block as name and value (the name trimmed,
// the value as written); the scan ends at the end or at an empty entry.
std::vector<std::pair<std::string, std::string>> CGIEnvironmentEntries(std::string_view env);
// The value of Name in the block ('' when it has none).
std::string CGIEnvironmentValue(std::string_view env, std::string_view name);

}  // namespace corvane
