// The web server's settings as the configuration code sees them: the site
// records with their lists of script handlers, alias folders, rewrite
// rules, special folders and error pages, and the global list of handler
// time-outs, in one process-wide record.
//
// The web server's routines (web/) load and save these records as
// webserver.dat; the configuration upgrade adds entries to the first site.
// Texts are kept as std::string; the file reader cuts each to the width its
// field has on disk (255 characters unless noted).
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
// Which expiration headers a site sends.
enum TWebExpireMode : std::uint8_t { wemNone, wemImmediate, wemAfter };
// What an access rule does when it matches.
enum TWebAccessMode : std::uint8_t { wimDeny, wimGrant };
// The connection line of a response head.
enum TWebConnection : std::uint8_t { wcKeepAlive, wcClose, wcKeepAliveHeader, wcCloseNone };

// A script handler.
struct TWebFilter {
    std::string EXT;     // the extension with its dot, lower case
    std::string MODULE;  // the handler: program, library, or FastCGI socket and start script
    std::string TITLE;   // the handler title
    TAppType HandlerKind = apISAPI;
};
// A default document.
struct TWebDefault {
    std::string DOC;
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
// A MIME type by extension.
struct TWebMime {
    std::string EXT;   // with its dot
    std::string MIME;  // the type
    bool COMPRESS = false;
};
// An extra response header line: name, ':', a blank and value, no line end.
struct TWebHeader {
    std::string HeaderLine;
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
// An access rule.
struct TWebAccess {
    std::string URI;  // URL mask
    std::string IP;   // address mask
    bool IPNOT = false;
    std::string NAME;  // user name, or a group or account reference in square brackets
    std::string PASS;
    bool AUTHUSERS = false;
    bool AUTHDOMAINADMIN = false;
    bool AUTHADMIN = false;
    TWebAccessMode MODE = wimDeny;
};
// The expiration headers of a site.
struct TWebExpiration {
    TWebExpireMode EXPIRATIONMODE = wemNone;
    std::int32_t EXPIRATIONMINS = 0;
};
// The time-out of the handlers of one title.
struct TWebTimeout {
    std::string TITLE;
    std::int32_t TIMEOUT = 0;  // milliseconds
};

// A site (virtual host).
struct TWebHost {
    bool USEGLOBAL = false;  // the site uses the default site's settings
    bool DISABLED = false;
    std::string NAME;  // host name, optionally ':' and a port
    std::string DESC;
    std::string IP;    // ';'-list of local addresses that select the site
    std::string PATH;  // document root; relative: below the installation; empty: the html folder
    bool NOKEEPOPENHTTP = false;
    bool LOGGING = false;         // write the access log
    bool LOGGINGDEBUG = false;    // append the request head to each log line
    std::string LOGGINGPATH;      // log file or log folder
    std::int32_t DELETELOGS = 0;  // days after which log files go; 0 keeps them
    bool NOSCRIPTS = false;
    bool NOREAD = false;
    bool WRITE = false;
    bool NOWEBDAV = false;
    bool NOPOST = false;
    bool EXECUTABLES = false;  // run ".exe", ".com" and ".cgi" files as CGI programs
    bool DIRLIST = false;      // list folders without a default document
    std::int32_t MAXCONNECTIONS = 0;
    TWebExpiration Expiration;
    std::vector<TWebFilter> EXTENSIONS;
    std::vector<TWebDefault> DEFAULTS;
    std::vector<TWebDirectory> DIRECTORIES;
    std::vector<TWebMime> MIME;
    std::vector<TWebHeader> HEADERS;
    std::vector<TWebRewrite> REDIRECT;
    std::vector<TWebSpecial> SPECIAL;
    std::vector<TWebError> ERRORS;
    std::vector<TWebAccess> ACCESS;
    std::string SiteHost;        // host part of NAME, may hold wildcards
    std::uint16_t SitePort = 0;  // port part of NAME; 0 = any port
};

struct TWebSettings {
    std::uint32_t ISAPI_RESTART = 0;
    std::uint32_t ISAPI_RESTART500 = 0;
    std::string ISAPI_RESTART500DATA;
    std::string DEFAULTHOST;  // host name of the server's own address
    bool HTTP10 = false;
    bool ChunkedEncoding = false;  // stored inverted as NOCHUNKEDENCODING
    std::string LOGFORMAT;         // access-log field names separated by blanks
    std::int32_t COMPRESSTHRESHOLD = 0;
    std::vector<TWebTimeout> ModuleTimeouts;
    bool SKIPSETTINGSUPDATE = false;        // no upgrade steps on loading
    std::vector<TWebFilter> GlobalFilters;  // every site's script handlers, in the order added
    std::vector<TWebHost> Sites;            // index 0 is the default site
};

// The process-wide web settings; hold WebSettingsLock() while reading or
// changing them.
TWebSettings& WebSettings();
std::recursive_mutex& WebSettingsLock();

}  // namespace corvane
