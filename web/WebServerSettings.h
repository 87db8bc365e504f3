// The web server's settings file, webserver.dat: loading it into the
// process-wide site records of core/WebSettings.h (with the conversion of
// the older webserver.cfg, a change check by modification time, the
// built-in defaults of a fresh installation and the upgrade steps), saving
// them, clearing them, the compiled access-log format and the text form of
// a script handler's kind.
//
// webserver.dat is an XML document with the root WEB, one OPTIONS element
// and one HOST element per site, in site order. It holds the passwords of
// the access rules, so it is written readable by the service's user only,
// and replaced whole, so that another process loading it meanwhile sees the
// old or the new file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/WebSettings.h"

namespace corvane {

// The options of the FastCGI and ISAPI handler pools that webserver.dat
// carries. They keep these values until a file sets them; a file without
// one of them leaves it as it is.
struct TWebPoolOptions {
    std::int32_t FCGI_INITSERVERS = 8;
    std::int32_t FCGI_TIMEOUT = 150000;
    std::int32_t FCGI_MAXSERVERS = 0;
    std::int32_t FCGI_MAXROUNDS = 10000;
    std::int32_t FCGI_RESTART500 = 3;
    std::string FCGI_BINDIP = "127.0.0.1";  // at most 63 characters
    bool FCGI_CHECKRUNNING = true;
    std::string FCGI_ENVIRONMENT = "PHP_FCGI_MAX_REQUESTS=20000";
    std::int32_t FISAPI_NUMSERVERS = 3;
    std::int32_t FISAPI_INITSOCKS = 10;
    std::int32_t FISAPI_MAXROUNDS = 10000;
    std::int32_t FISAPI_TIMEOUT = 900000;
};
// The process-wide pool options; guarded by WebSettingsLock() like the
// settings.
TWebPoolOptions& WebPoolOptions();

// The standard access-log field list, set when a file gives none.
inline constexpr std::string_view kStandardLogFormat =
    "c-ip cs-username date time cs-method cs-uri-stem cs-version sc-status bytes cs(Referer) "
    "cs(User-Agent)";
// The eleven access-log field names; a name's index is its argument number
// in a log line.
const std::vector<std::string>& WebLogFieldNames();
// The access-log format made from LOGFORMAT by the last load.
std::string CompiledLogFormat();
// The modification time (Unix seconds) of the file the last load read: -1
// before the first load, 0 when the file was missing. Setting it to -1
// makes the next load read the file whatever its time.
std::int32_t& WebSettingsStamp();

// Loads Path (empty: the configuration folder's webserver.dat) into
// WebSettings() when its modification time differs from the last load's.
// For the default file, a webserver.cfg of the configuration folder and no
// webserver.dat are first converted: the older file is read, renamed to
// webserver.cfg.old and the result saved as webserver.dat. A missing or
// unreadable file loads as an empty document; with no site, site 0 gets the
// built-in defaults. Unless SKIPSETTINGSUPDATE, the upgrade steps run, and
// the settings are saved when one changed something and SaveUpgrades is
// set. Holds WebSettingsLock() throughout.
void LoadWebSettings(std::string_view path = {}, bool saveUpgrades = true);
// Fills the records from the XML text of webserver.dat (they are not
// cleared first: LoadWebSettings clears them). False when the text has no
// WEB element.
bool ParseWebSettings(std::string_view text);
// Writes BuildWebSettingsXML to Path, or to the configuration folder's
// webserver.dat when Path is empty: mode 0600, replaced atomically, missing
// folders created. False (and logged with the path) when the write fails.
bool SaveWebSettings(std::string_view path = {});
// The XML text of the whole record, indented, without a declaration.
std::string BuildWebSettingsXML();

// Empties the site's nine lists; unless KeepRecord also resets every field.
void ClearWebSite(TWebHost& site, bool keepRecord);
// ClearWebSite(site, false) for every site, then empties GlobalFilters,
// Sites and ISAPI_RESTART500DATA; unless KeepRecord the whole record is
// reset (ModuleTimeouts among it).
void ClearWebSettings(bool keepRecord);

// The access-log format of FieldList (names separated by blanks): "%i:s"
// for each name found in Names at index i, separated by blanks; unknown
// names are skipped. "date time c-ip" gives "%2:s %3:s %0:s".
std::string CompileLogFormat(std::string_view fieldList, const std::vector<std::string>& names);
// The index of the first name exactly equal to Name; -1 when none.
std::int32_t IndexOfLogField(const std::vector<std::string>& names, std::string_view name);

// The MODULE text written for a handler: the kind's prefix ("(isapi)",
// "(cgi)", "(fastcgi)", "(ssi)", "(fastisapi)") and Module; an ISAPI
// handler whose module holds ".so" (in any case) gets no prefix.
std::string HandlerKindToText(std::string_view module, TAppType kind);
// The kind of a MODULE text, whose kind prefix (if any) is removed from
// Module: a known prefix gives its kind; otherwise a module holding ".so"
// is ISAPI and any other CGI; an empty module is ISAPI.
TAppType HandlerTextToKind(std::string& module);
// True when Module starts with '(' and holds a ')': Prefix becomes the
// lower-cased text up to and including the first ')', which is removed from
// Module. Otherwise both stay as they are.
bool SplitHandlerPrefix(std::string& module, std::string& prefix);

// Reads the older sectioned site file into the records (after clearing
// them; web/LegacySiteFile.h); false when it cannot be opened. The
// conversion keeps webserver.cfg in place while this answers false.
bool ReadLegacyWebSettings(std::string_view fileName);

}  // namespace corvane
