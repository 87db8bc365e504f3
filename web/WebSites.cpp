#include "web/WebSites.h"

#include "core/ServerPaths.h"
#include "platform/text/StringUnit.h"
#include "web/WebServerSettings.h"

namespace corvane {

namespace {

struct TDefaultMime {
    std::string_view Ext;
    std::string_view Mime;
    bool Compress;
};

constexpr TDefaultMime kDefaultMimeTypes[] = {
    {".html", "text/html", false},
    {".shtml", "text/html", false},
    {".htm", "text/html", false},
    {".txt", "text/plain", false},
    {".gif", "image/gif", false},
    {".jpg", "image/jpeg", false},
    {".js", "application/x-javascript", true},
    {".css", "text/css", false},
    {".wml", "text/vnd.wap.wml", false},
    {".wmls", "text/vnd.wap.wmlscript", false},
    {".wbmp", "image/vnd.wap.wbmp", false},
    {".xml", "text/xml", false},
    {".tpl", "text/plain", false},
};

}  // namespace

TWebHost* WebSiteAt(std::int32_t site) {
    std::vector<TWebHost>& sites = WebSettings().Sites;
    if (site < 0 || static_cast<std::size_t>(site) >= sites.size()) return nullptr;
    return &sites[static_cast<std::size_t>(site)];
}

std::int32_t FindWebSite(std::string_view host, std::uint16_t port, std::string_view localIP) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    const std::vector<TWebHost>& sites = WebSettings().Sites;
    std::string h(host);
    const std::size_t colon = h.find(':');
    if (colon != std::string::npos) h = Trim(h.substr(0, colon));
    // Host names are compared without regard to case, masks included.
    h = LowerCase(h);
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const TWebHost& site = sites[i];
        if (!MatchWildcard(h, LowerCase(site.SiteHost))) continue;
        if (site.SitePort != 0 && port != 0 && site.SitePort != port) continue;
        return static_cast<std::int32_t>(i);
    }
    if (!localIP.empty()) {
        for (std::size_t i = 0; i < sites.size(); ++i)
            if (!sites[i].IP.empty() && ListsIntersect(sites[i].IP, localIP, ';'))
                return static_cast<std::int32_t>(i);
    }
    return 0;
}

void MakeInstallPath(std::string_view path, std::string& result) {
    if (!path.empty() && (path.front() == '/' || path.front() == '\\'))
        result = std::string(path);
    else
        result = InstallFolder() + std::string(path);
}

void GetSiteRoot(std::int32_t site, std::int32_t rootSite, std::string_view url, std::string& root,
                 std::string_view /*localAddress*/) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    root.clear();
    if (const TWebHost* s = WebSiteAt(site)) {
        const std::string lowerURL = LowerCase(url);
        for (const TWebSpecial& special : s->SPECIAL) {
            if (special.TITLE.empty() || lowerURL.rfind(special.TITLE, 0) == 0) {
                root = special.MODULE;
                break;
            }
        }
    }
    if (!root.empty()) return;
    if (const TWebHost* r = WebSiteAt(rootSite)) {
        root = r->PATH;
        if (!root.empty() && root.back() != '/') root += '/';
    }
    if (root.empty()) {
        root = WebFolder();
        if (root.empty()) root = InstallFolder() + "html/";
    } else
        MakeInstallPath(std::string(root), root);
}

std::int32_t FindSiteMime(std::int32_t site, std::string_view ext) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    const TWebHost* s = WebSiteAt(site);
    if (s == nullptr) return -1;
    const std::string lower = LowerCase(ext);
    for (std::size_t i = 0; i < s->MIME.size(); ++i)
        if (s->MIME[i].EXT == lower) return static_cast<std::int32_t>(i);
    return -1;
}

void AddSiteMime(std::int32_t site, std::string_view ext, std::string_view mime, bool compress) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    TWebHost* s = WebSiteAt(site);
    if (s == nullptr) return;
    const std::int32_t index = FindSiteMime(site, ext);
    TWebMime& entry =
        index >= 0 ? s->MIME[static_cast<std::size_t>(index)] : s->MIME.emplace_back();
    entry.EXT = LowerCase(ext);
    entry.MIME = LowerCase(mime);
    entry.COMPRESS = compress;
}

void AddSiteRewrite(std::int32_t site, std::string_view what, std::string_view to, bool regex) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    if (TWebHost* s = WebSiteAt(site))
        s->REDIRECT.push_back({std::string(what), std::string(to), regex});
}

void AddSiteDefaultDocument(std::int32_t site, std::string_view doc) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    if (TWebHost* s = WebSiteAt(site)) s->DEFAULTS.push_back({std::string(doc)});
}

void AddSiteFilter(std::int32_t site, std::string_view ext, std::string_view module, TAppType kind,
                   std::string_view title) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    TWebHost* s = WebSiteAt(site);
    if (s == nullptr) return;
    // The module is a path, a socket or a command: letter case counts on
    // this system, so it stays as written.
    TWebFilter filter{LowerCase(ext), std::string(module), std::string(title), kind};
    s->EXTENSIONS.push_back(filter);
    WebSettings().GlobalFilters.push_back(std::move(filter));
}

void AddSiteHandler(std::int32_t site, std::string_view ext, std::string_view module,
                    std::string_view title) {
    std::string copy(module);
    const TAppType kind = HandlerTextToKind(copy);
    AddSiteFilter(site, ext, copy, kind, title);
}

void AddDefaultMimeTypes(std::int32_t site) {
    for (const TDefaultMime& m : kDefaultMimeTypes) AddSiteMime(site, m.Ext, m.Mime, m.Compress);
}

void AddDefaultScriptHandlers() {
    AddSiteFilter(0, ".html", kDefaultPHPHandler, apFastCGI, "");
    AddSiteFilter(0, ".wml", kDefaultPHPHandler, apFastCGI, "");
}

void AddDefaultDocuments() {
    AddSiteDefaultDocument(0, "index.html");
    AddSiteDefaultDocument(0, "index.wml");
    AddSiteDefaultDocument(0, "index.php");
}

void AddDefaultRedirect() {
    AddSiteRewrite(0, "^/$", "/webmail/ [R]", true);
}

std::vector<std::string> ISAPIHandlerModules() {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    std::vector<std::string> modules;
    for (const TWebFilter& f : WebSettings().GlobalFilters)
        if (f.HandlerKind == apISAPI || f.HandlerKind == apFastISAPI) modules.push_back(f.MODULE);
    return modules;
}

std::int32_t LoadISAPIHandlers(TISAPIModules& modules) {
    std::int32_t loaded = 0;
    for (const std::string& module : ISAPIHandlerModules())
        if (LoadISAPIModule(module, modules)) ++loaded;
    return loaded;
}

}  // namespace corvane
