// URLs of the server's own web interface, built from the settings.
//
// The host is the primary domain setting; the ports are the web interface's
// HTTP and HTTPS ports, left out of a URL when they are the defaults 80 and
// 443.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// "http://" + host (+ ":" + HTTP port unless 80), or with Secure "https://"
// + host (+ ":" + HTTPS port unless 443), followed by Path unchanged.
std::string GetServerURL(std::string_view path, bool secure);

// The scheme and authority of URL: the text before the first '/' that
// follows "://"; the whole URL when it holds no "://" or no '/' after it.
std::string GetUrlRoot(std::string_view url);

// Rebuilds the SyncML URL setting in place: an empty one becomes
// GetServerURL("/syncml/", false); otherwise its scheme, host and path are
// kept, the port written in it is replaced by the configured port of that
// scheme, and every path item is followed by '/' except a final
// "index.html". The result is cut at 255 characters. Called once when the
// settings are loaded.
void NormalizeSyncMLUrl();

}  // namespace corvane
