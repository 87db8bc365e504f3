/*
 * Builds and edits the text of response heads from a site's settings, which are read under
 * WebSettingsLock. ApplyErrorPage copies the matching error page out of the settings, then works
 * on that copy to put a file name in the body, a redirect in the head or another status text in
 * the first line. For a file page it takes the type from GetContentTypeHead and writes it into the
 * head. GetExpirationHeaders copies its setting in the same way, and the dates come from the two
 * HTTPDate functions.
 */
#include "web/WebResponseHeads.h"

#include <mutex>

#include "net/pcre/PCREBinding.h"
#include "platform/mime/HttpTemplates.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "store/AccountStorage.h"
#include "web/WebRequestMapping.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

// Serves both to find the line and to write it; the search is case-sensitive.
constexpr std::string_view kContentTypeName = "Content-Type: ";

// Head with its Content-Type line set to Type.
void SetContentTypeLine(std::string& head, std::string_view type) {
    const std::string line = std::string(kContentTypeName) + std::string(type) + "\r\n";
    const std::size_t at = head.find(kContentTypeName);
    if (at != std::string::npos) {
        // The old line is replaced up to and including its line feed, as the new one brings its
        // own "\r\n". Without a line feed the line is the last one, and the rest of the head goes.
        const std::size_t lf = head.find('\n', at);
        head.replace(at, lf == std::string::npos ? std::string::npos : lf + 1 - at, line);
        return;
    }
    // The line goes in after the first line feed, which keeps the status line first. A head
    // without a line feed is a bare status line and has to be ended before the new line.
    const std::size_t lf = head.find('\n');
    if (lf == std::string::npos)
        head += "\r\n" + line;
    else
        head.insert(lf + 1, line);
}

// The file of an error page: Target as a path of the site (a leading '/'
// or none alike) below the document root, with its ".." steps resolved;
// '' when it holds a NUL or a backslash or its real path leaves the root.
std::string ErrorPageFile(std::int32_t site, std::int32_t rootSite, std::string_view url,
                          std::string_view target) {
    if (target.empty() || target.find('\0') != std::string_view::npos ||
        target.find('\\') != std::string_view::npos)
        return {};
    // The added slash makes relative targets absolute for NormalizeURLPath.
    // "errors/../../secret.txt" becomes "/secret.txt", so it names a file directly below the root.
    std::string rooted = "/";
    rooted += target;
    std::string normal;
    NormalizeURLPath(rooted, true, normal);
    std::string root;
    GetSiteRoot(site, rootSite, url, root);
    root = SetTrailingSlash(root);
    // The root already ends with a slash, so the one that starts the normalised path is dropped.
    const std::string file = root + normal.substr(1);
    // Resolving ".." in the text does not reveal symbolic links; this check compares real paths
    // and refuses a link that leads out of the root.
    return IsRealPathInside(root, file, true) ? file : std::string();
}

}  // namespace

std::string HTTPDateNow() {
    return GetRFC822DateNow(false, true);
}

std::string HTTPDateInMinutes(std::int32_t minutes) {
    // TDateTime counts days, and a day has 1440 minutes: 60 minutes add 60 / 1440.0, about 0.0417.
    // The divisor must stay a floating-point number, since integer division would turn anything
    // below a day into 0. The bias moves the time to GMT, which the zone text below relies on.
    const TDateTime when = Now() + GetTimeZoneBiasDays(0) + minutes / 1440.0;
    TSystemTime st{};
    DateTimeToSystemTime(st, when);
    return FormatRFC822Date(st, false, "GMT");
}

void ApplyErrorPage(std::int32_t site, std::int32_t rootSite, std::string& head, std::string& body,
                    std::string_view url, std::string_view version, std::string_view statusCode) {
    if (!body.empty()) return;
    TWebError page;
    {
        // The lock covers only the search. The page is copied, so the expansion and the file
        // checks below run without the lock and do not depend on the list staying unchanged.
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        const TWebHost* s = WebSiteAt(site);
        if (s == nullptr) return;
        const std::string subject(url);
        bool found = false;
        for (const TWebError& e : s->ERRORS) {
            // Entries are tried in list order and the first that fits wins, so a specific REGEX
            // has to stand before a general one for the same status.
            if (e.ERROR != statusCode) continue;
            if (!e.REGEX.empty() && !RegExMatch(e.REGEX.c_str(), subject.c_str(), 0)) continue;
            page = e;
            found = true;
            break;
        }
        if (!found) return;
    }
    std::string target = page.VAL;
    // Without a REGEX there are no groups, and a '$' in the target stays as written.
    if (target.find('$') != std::string::npos && !page.REGEX.empty())
        target = RegExReplace(page.REGEX, url, target, 0);
    switch (page.TYPE) {
        case wesFile: {
            // A page that cannot be used leaves the response whole: its
            // status text is not changed either.
            const std::string file = ErrorPageFile(site, rootSite, url, target);
            if (file.empty()) return;
            // Body now carries the file's name, not its content.
            body = file;
            std::string type;
            GetContentTypeHead(site, FileExtensionOf(file), {}, type, nullptr, true);
            SetContentTypeLine(head, type);
            break;
        }
        case wesURL:
            // The target becomes one header value: a line break in it would
            // start a header line of the client's choosing.
            if (target.find_first_of("\r\n", 0) != std::string::npos ||
                target.find('\0') != std::string::npos)
                return;
            head = FillTemplate(kHTTPDocumentMoved, {version, HTTPDateNow(), target});
            body.clear();
            break;
        case wesDefault:
            break;
    }
    // Also reached for wesDefault, so such a page can change the status text alone. With "200 OK",
    // "HTTP/1.1 404 Not Found\r\n" has its blank at 8 and its line feed at 23; the 15 characters
    // from 9 on are replaced, giving "HTTP/1.1 200 OK\r\n".
    if (!page.SPECIAL.empty()) {
        const std::size_t blank = head.find(' ');
        if (blank == std::string::npos) return;
        const std::size_t lf = head.find('\n', blank);
        if (lf == std::string::npos) return;
        head.replace(blank + 1, lf - blank, page.SPECIAL + "\r\n");
    }
}

void GetContentTypeHead(std::int32_t site, std::string_view ext, std::string_view defaultType,
                        std::string& result, bool* compress, bool typeOnly) {
    result.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        // The index holds only while the list is unchanged, so search and access share one lock.
        const std::int32_t index = FindSiteMime(site, ext);
        if (index >= 0) {
            const TWebMime& mime = WebSiteAt(site)->MIME[static_cast<std::size_t>(index)];
            result = mime.MIME;
            // Written only when an entry is found; otherwise the caller's value stays, so callers
            // must set it beforehand.
            if (compress != nullptr) *compress = mime.COMPRESS;
        }
    }
    // An entry with an empty MIME text falls back in the same way as a missing entry.
    if (result.empty())
        result = defaultType.empty() ? std::string("application/octet-stream")
                                     : std::string(defaultType);
    if (!typeOnly) result = std::string(kHTTPSuccessHead) + result + "\r\n";
}

void GetExpirationHeaders(std::int32_t site, std::string& lines) {
    // Cleared first, so that an unknown site and wemNone both give no lines.
    lines.clear();
    TWebExpiration expiration;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        const TWebHost* s = WebSiteAt(site);
        if (s == nullptr) return;
        expiration = s->Expiration;
    }
    switch (expiration.EXPIRATIONMODE) {
        case wemNone:
            break;
        case wemImmediate:
            // An expiry date in the past, a modification time of now and the no-cache lines
            // together keep caches from reusing the response.
            lines = "Expires: Mon, 26 Jul 1997 05:00:00 GMT\r\nLast-Modified: " + HTTPDateNow() +
                    "\r\nCache-Control: no-cache, must-revalidate\r\n"
                    "Cache-Control: post-check=0, pre-check=0\r\nPragma: no-cache\r\n";
            break;
        case wemAfter:
            lines = "Expires: " + HTTPDateInMinutes(expiration.EXPIRATIONMINS) + "\r\n";
            break;
    }
}

void GetConnectionHeader(TWebConnection kind, std::string& line) {
    switch (kind) {
        case wcClose:
            line = "Connection: close\r\n";
            break;
        case wcKeepAliveHeader:
            line = "Connection: keep-alive\r\n";
            break;
        case wcKeepAlive:
        case wcCloseNone:
            // The caller's old text must go, as no line is sent for these kinds.
            line.clear();
            break;
    }
}

}  // namespace corvane
