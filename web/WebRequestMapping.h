// From a request URL to a file and a script handler: the alias folders of a
// site, the default document of a folder (or the marker that asks for a
// listing), the handler chosen by special folder, by extension or because
// the file is a program, the split of a script path followed by extra path
// text, and the test for WebDAV methods.
//
// A URL's path is decoded once; parent-folder steps never lead above the
// folder the path is mapped into. MapRequestFile, which the request loop
// uses, goes further: a path with a NUL or a backslash, or whose ".." steps
// climb above its folder, is refused, and the joined path, with symbolic
// links resolved, must lie inside the document root or the alias folder.
//
// Sites are given by their index in WebSettings().Sites; an index out of
// range has no lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/WebSettings.h"

namespace corvane {

// The document name GetDefaultDocument gives for a folder that is to be
// answered with a listing.
inline constexpr std::string_view kDirListMarker = "-#!dir_list!#-";

// Maps URL through the first alias of Site (its ALIAS starts URL, letter
// case counting) into Folder: the alias's PATH (absolute, or below the
// document root of RootSite) joined with exactly one '/' to the decoded
// rest of URL without its query, up to and including the rest's last '/'.
// ".." steps of the rest are resolved and never lead above the alias's
// folder; Folder becomes '' when the rest holds a NUL or a backslash. False
// when no alias matches (Folder unchanged).
bool MapAliasFolder(std::int32_t site, std::int32_t rootSite, std::string_view url,
                    std::string& folder);

// The default document of the folder of Path on Site: the first of the
// site's DEFAULTS that exists there; else, unless NoDirList, the listing
// marker when the site has DIRLIST; else "index.html".
void GetDefaultDocument(std::int32_t site, std::string_view path, bool noDirList, std::string& doc);

// Chooses the script handler. With a Title (a handler title that a special
// folder chose) the result is true: the first special folder of Site whose
// MODULE is Title gives ScriptPath (its SCRIPT below the html folder unless
// absolute; SpecialIndex its index) when its SCRIPT is not empty, the first
// handler titled Title gives Module and Kind, and the first handler
// time-out titled Title gives Timeout. Without one: unless NOSCRIPTS, the
// handler of the lower-cased Ext gives Module (ScriptPath itself when its
// MODULE is empty) and Kind; failing that, with EXECUTABLES a ".exe",
// ".com" or ".cgi" file runs as a CGI program (Module ScriptPath). True
// when a handler was found. SpecialIndex starts as -1, Timeout as 0.
bool ResolveScriptHandler(std::int32_t site, std::string& scriptPath, std::string& ext,
                          std::int32_t& specialIndex, std::string& title, TAppType& kind,
                          std::int32_t& timeout, std::string& module);

// When Path does not exist but its folder part (without the final '/') is
// an existing file, Path becomes that file: a script followed by extra path
// text names the script. One level only.
void ResolveScriptFilePath(std::string& path);

// True for the sixteen WebDAV methods, written in capitals exactly.
bool IsWebDAVMethod(std::string_view method);

// True when S starts with '['.
bool StartsWithBracket(std::string_view s);

// Path with its "." and empty segments dropped and each ".." removed with
// the segment before it; a trailing '/' (or a last "." or ".." segment)
// keeps the result ending with '/'. The result starts with '/' when Path
// does. A ".." with nothing left to remove is dropped when Clamp is set;
// otherwise the result is false.
bool NormalizeURLPath(std::string_view path, bool clamp, std::string& out);

// Where a request path leads on a site.
struct TWebTarget {
    std::string File;     // the full path of the file or folder named
    std::string Root;     // the folder it must stay in, ending with '/'
    std::string URLPath;  // the decoded, normalised path of the URL
    bool Alias = false;   // mapped through an alias folder
};
enum TWebMapResult : std::uint8_t {
    wmrMapped,     // Target is filled and inside its root
    wmrBadPath,    // a NUL, a backslash, a path that does not start with '/', or climbing ".."
    wmrForbidden,  // the real path (links followed) lies outside the root
};
// Maps URL (a request target with its query) on Site, whose document root
// is RootSite's: through the first matching alias, else below the document
// root (GetSiteRoot). Decodes the path once ('+' stays a '+' outside
// aliases), refuses what TWebMapResult names and checks the real path.
TWebMapResult MapRequestFile(std::int32_t site, std::int32_t rootSite, std::string_view url,
                             TWebTarget& target);

}  // namespace corvane
