#include "web/DirectoryListing.h"

#include <cstdint>
#include <mutex>

#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "core/WebSettings.h"
#include "net/http/DownloadURL.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/rtl/FindFiles.h"
#include "platform/text/StringUnit.h"
#include "store/AuthUnit.h"
#include "web/WebAccess.h"

namespace corvane {

std::string DirectoryEntryList(std::string_view folder) {
    std::string list;
    TSearchRec rec;
    for (std::int32_t rc = FindFirst(std::string(folder) + "*", faAnyFile, rec); rc == 0;
         rc = FindNext(rec)) {
        if (rec.Name.empty() || rec.Name.front() == '.') continue;
        list += (rec.Attr & faDirectory) != 0 ? "d," : "f,";
        list += rec.Name + "," + std::to_string(rec.Time) + "," + std::to_string(rec.Size) + ";";
    }
    FindClose(rec);
    return list;
}

namespace {

std::string ListingHost() {
    std::string host;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        host = WebSettings().DEFAULTHOST;
    }
    return host.empty() ? GetServerHostName() : host;
}

}  // namespace

std::string GetServerBaseURL(bool isSSL, std::string_view userInfo) {
    const TMailServer& m = MailServer();
    const std::uint16_t port = isSSL ? m.Config.C_System_Services_Control_SSLPort
                                     : m.Config.C_System_Services_Control_Port;
    return std::string(isSSL ? "https://" : "http://") + std::string(userInfo) + ListingHost() +
           ":" + std::to_string(port);
}

std::string BuildDirectoryListing(std::string& header, std::string_view /*spare*/,
                                  std::string_view folder, std::string_view dirURL,
                                  std::string_view extraQuery, std::string_view serverHost,
                                  bool isSSL) {
    const std::string entries = DirectoryEntryList(folder);
    const std::string extra = extraQuery.empty() ? std::string() : "&" + std::string(extraQuery);
    const std::string_view dirName = dirURL.empty() ? dirURL : dirURL.substr(0, dirURL.size() - 1);
    const std::string query = "/dir/?lang=en&dir_name=" + URLEncode(dirName) +
                              "&server_host=" + URLEncode(serverHost) +
                              "&dir_content=" + URLEncode(entries) + extra;

    std::string userInfo;
    std::string user, password;
    if (DecodeBasicCredentials(GetHeaderValue(header, "Authorization: "), user, password) &&
        (isSSL || IsLoopbackHost(ListingHost()))) {
        userInfo = URLEncode(user) + ":" + URLEncode(password) + "@";
    }
    std::string result = DownloadURLToString(GetServerBaseURL(isSSL, userInfo) + query, true, {},
                                             {}, 0, {}, nullptr, false);
    bool chunked = false;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        chunked = WebSettings().ChunkedEncoding;
    }
    if (chunked) {
        const std::size_t at = result.find("Transfer-Encoding: ");
        if (at != std::string::npos) {
            const std::size_t lf = result.find('\n', at);
            result.erase(at, lf == std::string::npos ? std::string::npos : lf - at + 1);
        }
    }
    return result;
}

}  // namespace corvane
