// The sites of the web server: adding entries to a site's lists, the
// built-in defaults of a site and of a fresh installation, choosing the
// site for a request, a site's document root and MIME lookup, and loading
// the ISAPI handlers the settings name.
//
// Sites are given by their index in WebSettings().Sites; an index out of
// range is ignored (adders do nothing, lookups answer "not found"). The
// caller holds WebSettingsLock() while the records may change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/WebSettings.h"

namespace corvane {

// The FastCGI handler text of the default script handlers: the socket,
// then the script that starts the server.
inline constexpr std::string_view kDefaultPHPHandler = "var/phpsocket;scripts/phpd.sh";

// The record of Site; nullptr when the index is out of range. Valid while
// the caller holds WebSettingsLock() and the site list does not change.
TWebHost* WebSiteAt(std::int32_t site);

// The index of the site that serves a request for Host (a ':' and what
// follows are dropped) arriving on Port at the local address LocalIP: the
// first site whose host mask matches (ignoring letter case; '*' and '?' are
// wildcards) unless its port and Port are both set and differ; else the
// first site whose address list shares an item with LocalIP (both
// ';'-lists); else 0. A disabled site can be chosen.
std::int32_t FindWebSite(std::string_view host, std::uint16_t port, std::string_view localIP);

// The document root for URL on Site: the folder of the first special
// folder of Site whose title is empty or starts the lower-cased URL, else
// RootSite's PATH with a trailing '/', made absolute below the installation
// folder (MakeInstallPath), or the html folder when that PATH is empty.
// LocalAddress is not used.
void GetSiteRoot(std::int32_t site, std::int32_t rootSite, std::string_view url, std::string& root,
                 std::string_view localAddress = {});
// Path when it starts with '/' or '\', else the installation folder + Path.
void MakeInstallPath(std::string_view path, std::string& result);

// The index of Ext (lower-cased, compared exactly) in Site's MIME list;
// -1 when none.
std::int32_t FindSiteMime(std::int32_t site, std::string_view ext);
// Sets the MIME type of Ext on Site, both lower-cased: the entry of Ext
// when there is one, else a new one.
void AddSiteMime(std::int32_t site, std::string_view ext, std::string_view mime, bool compress);
// Appends a rewrite rule; duplicates are not tested.
void AddSiteRewrite(std::int32_t site, std::string_view what, std::string_view to, bool regex);
// Appends a default document; duplicates are not tested.
void AddSiteDefaultDocument(std::int32_t site, std::string_view doc);
// Appends a script handler (extension and module lower-cased) to Site and a
// copy of it to GlobalFilters.
void AddSiteFilter(std::int32_t site, std::string_view ext, std::string_view module, TAppType kind,
                   std::string_view title);
// AddSiteFilter with the kind HandlerTextToKind reads from Module, whose
// kind prefix is dropped.
void AddSiteHandler(std::int32_t site, std::string_view ext, std::string_view module,
                    std::string_view title);

// Adds the thirteen built-in MIME types to Site.
void AddDefaultMimeTypes(std::int32_t site);
// The defaults of site 0 for a fresh installation: the FastCGI handlers of
// ".html" and ".wml", the default documents "index.html", "index.wml" and
// "index.php", and the rule that sends "/" to the web client.
void AddDefaultScriptHandlers();
void AddDefaultDocuments();
void AddDefaultRedirect();

// The module list of the ISAPI host; defined by the host.
class TISAPIModules;
// The modules of the ISAPI and fast-ISAPI handlers of GlobalFilters, in
// order (one per handler, repeats kept).
std::vector<std::string> ISAPIHandlerModules();
// Calls the ISAPI host's module loader for each of ISAPIHandlerModules();
// the number it loaded.
std::int32_t LoadISAPIHandlers(TISAPIModules& modules);
// The ISAPI host's module loader (web/ISAPIHost.h): the module of a
// handler's library text, loaded into Modules when new; null when it
// cannot be loaded.
class TISAPIModule;
TISAPIModule* LoadISAPIModule(std::string_view module, TISAPIModules& modules);

}  // namespace corvane
