// The web server's settings as the configuration code sees them: the site
// records with their lists of script handlers, alias folders, rewrite
// rules, special folders and error pages, and the global list of handler
// time-outs, in one process-wide record.
//
// Only the fields that code outside the web server changes are here; the
// web server's file of these settings and its request-time fields belong to
// the web server.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

// The kind of a script handler.
enum TAppType : std::uint8_t { apISAPI, apCGI, apFastCGI, apSSI, apFastISAPI };
// Where an error page comes from.
enum TWebErrorSource : std::uint8_t { wesDefault, wesFile, wesURL };

// A script handler.
struct TWebFilter {
    std::string EXT;     // the extension with its dot, lower case
    std::string MODULE;  // the handler: program, library, or FastCGI socket and start script
    std::string TITLE;   // the handler title
    TAppType HandlerKind = apISAPI;
};
// An alias folder.
struct TWebDirectory {
    std::string ALIAS;  // URL prefix
    std::string PATH;   // folder
};
// A rewrite or redirect rule.
struct TWebRewrite {
    std::string WHAT;  // pattern
    std::string TO;    // target and flags
    bool REGEX = false;
};
// A special folder.
struct TWebSpecial {
    std::string TITLE;   // URL folder, lower case, no leading '/'
    std::string MODULE;  // handler title or folder
    std::string SCRIPT;  // script file
};
// An error page.
struct TWebError {
    std::string ERROR;    // status code text such as "404"
    std::string SPECIAL;  // replacement status text, at most 63 characters
    std::string REGEX;    // URL pattern, at most 127 characters
    TWebErrorSource TYPE = wesDefault;
    std::string VAL;  // file or URL
};
// The time-out of the handlers of one title.
struct TWebTimeout {
    std::string TITLE;
    std::int32_t TIMEOUT = 0;  // milliseconds
};

// A site (virtual host).
struct TWebHost {
    std::string NAME;  // host name, optionally ':' and a port
    std::string DESC;
    std::string IP;    // ';'-list of local addresses that select the site
    std::string PATH;  // document root; empty: the html folder
    std::vector<TWebFilter> EXTENSIONS;
    std::vector<TWebDirectory> DIRECTORIES;
    std::vector<TWebRewrite> REDIRECT;
    std::vector<TWebSpecial> SPECIAL;
    std::vector<TWebError> ERRORS;
};

struct TWebSettings {
    std::vector<TWebTimeout> ModuleTimeouts;
    std::vector<TWebHost> Sites;  // index 0 is the default site
};

// The process-wide web settings; hold WebSettingsLock() while reading or
// changing them.
TWebSettings& WebSettings();
std::recursive_mutex& WebSettingsLock();

}  // namespace corvane
