#include "core/ServerURLs.h"

#include "core/MailServerRecord.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The base URL for a scheme and host with the configured port of that
// scheme.
std::string BaseURL(bool secure, std::string_view host) {
    const TMailServer& settings = MailServer();
    std::string base = secure ? "https://" : "http://";
    base += host;
    const std::uint16_t port = secure ? settings.Config.C_System_Services_Control_SSLPort
                                      : settings.Config.C_System_Services_Control_Port;
    if (port != (secure ? 443 : 80)) base += ':' + std::to_string(port);
    return base;
}

}  // namespace

std::string GetServerURL(std::string_view path, bool secure) {
    return BaseURL(secure, MailServer().C_Mail_SMTP_General_HostName.str()) + std::string(path);
}

std::string GetUrlRoot(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t slash = url.find('/', scheme + 3);
    if (slash == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, slash));
}

void NormalizeSyncMLUrl() {
    TMailServer& settings = MailServer();
    const std::string url = settings.C_SyncML_URL.str();
    if (url.empty()) {
        settings.C_SyncML_URL = GetServerURL("/syncml/", false);
        return;
    }
    TStringArray items;
    SplitStringEx(url, '/', items, false);
    const auto item = [&](std::size_t i) { return i < items.size() ? items[i] : std::string(); };

    std::string host;
    std::size_t pathStart;
    bool secure = false;
    if (url.find("://") == std::string::npos) {
        host = item(0);
        pathStart = 1;
    } else {
        host = item(2);
        pathStart = 3;
        secure = url.rfind("https://", 0) == 0;
    }
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);

    std::string path;
    for (std::size_t i = pathStart; i < items.size(); ++i) path += items[i] + '/';

    std::string result = BaseURL(secure, host);
    if (!path.empty()) {
        if (LowerCase(items.back()) == "index.html") path.pop_back();
        result += '/' + path;
    }
    settings.C_SyncML_URL = result;  // cut at 255 characters by the field
}

}  // namespace corvane
