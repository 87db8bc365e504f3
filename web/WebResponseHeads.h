// The head of a response before it is sent: a site's error pages (a file
// sent in place of the standard error body, a redirect, a replacement
// status text), the head of a successful response with its content type,
// the expiration and caching lines of a site, and the connection line.
//
// An error page's target may take groups of the request URL; it is used
// only as a path inside the site's document root (a file) or as one header
// value without line breaks (a redirect), so a request cannot name a file
// outside the root or add header lines through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/WebSettings.h"

namespace corvane {

// Applies the first error page of Site for StatusCode (its ERROR equal,
// its REGEX empty or matching URL) to a response being built: Head holds
// the status line and header lines, Body the body text or the name of the
// file to send. Nothing happens when Body is not empty. A file page makes
// Body the file below RootSite's document root and sets the Content-Type
// line (the second line of a head without one); a URL page makes Head the
// document-moved answer to the target with Version and empties Body. A
// SPECIAL text then replaces the status text. A target with '$' takes the
// URL's groups of REGEX. A file target that leaves the document root, or a
// URL target with a line break, leaves the response as it was, its status
// text included.
void ApplyErrorPage(std::int32_t site, std::int32_t rootSite, std::string& head, std::string& body,
                    std::string_view url, std::string_view version, std::string_view statusCode);

// The content type of Ext on Site (its MIME entry; else Default when not
// empty; else "application/octet-stream") into Result; Compress, when
// given, receives the entry's COMPRESS. Unless TypeOnly, Result is the
// success head (its "%s" for the version and the date still to fill) with
// the type and "\r\n".
void GetContentTypeHead(std::int32_t site, std::string_view ext, std::string_view defaultType,
                        std::string& result, bool* compress, bool typeOnly);

// The expiration lines of Site, each ending with "\r\n" ('' for wemNone).
void GetExpirationHeaders(std::int32_t site, std::string& lines);

// The connection line of Kind ("Connection: close\r\n" for wcClose,
// "Connection: keep-alive\r\n" for wcKeepAliveHeader, '' otherwise).
void GetConnectionHeader(TWebConnection kind, std::string& line);

// The current time as an RFC 822 date in GMT ("Sat, 19 Dec 2026 23:05:09
// GMT"), and a time Minutes from now in the same form.
std::string HTTPDateNow();
std::string HTTPDateInMinutes(std::int32_t minutes);

}  // namespace corvane
