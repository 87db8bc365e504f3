/*
 * Turns request URLs into file paths confined to a document root or alias folder, and picks the
 * default document or script handler for a path. Both the alias and the root route cut the query,
 * decode once and then let NormalizeURLPath resolve the dot segments as plain text. MapRequestFile
 * adds a check of the real path, since text alone cannot show where a symbolic link leads. Site
 * lists are read under WebSettingsLock; the alias and default document lookups copy what they need
 * and release it before going on.
 */
#include "web/WebRequestMapping.h"

#include <sys/stat.h>

#include <array>
#include <mutex>
#include <vector>

#include "core/ServerPaths.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

// The size is written by hand. Fewer names than 16 would leave empty entries at the end, and
// IsWebDAVMethod would then accept an empty method.
constexpr std::array<std::string_view, 16> kWebDAVMethods = {
    "PROPFIND", "PROPPATCH", "LOCK", "UNLOCK", "MKCOL",  "DELETE", "COPY",       "MOVE",
    "OPTIONS",  "PUT",       "GET",  "SEARCH", "REPORT", "ACL",    "MKCALENDAR", "MKTICKET",
};
// Kept in small letters with the dot, because they are compared with an extension that was
// lower-cased first.
constexpr std::array<std::string_view, 3> kExecutableExtensions = {".exe", ".com", ".cgi"};

// The caller appends a relative script directly, so the folder has to end with '/'.
std::string HtmlFolder() {
    std::string folder = WebFolder();
    if (folder.empty()) folder = InstallFolder() + "html/";
    return folder;
}

// Any failure of stat counts as "does not exist", a denied permission included. Links are
// followed, and isFolder is written only when the result is true.
bool PathExists(const std::string& path, bool* isFolder = nullptr) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    if (isFolder) *isFolder = S_ISDIR(st.st_mode);
    return true;
}

// A and B joined by exactly one '/'.
std::string JoinOneSlash(std::string_view a, std::string_view b) {
    while (!a.empty() && a.back() == '/') a.remove_suffix(1);
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    return std::string(a) + "/" + std::string(b);
}

// The alias of Site that URL starts with, with the folder it maps into
// (ending with '/') and the rest of the URL after it, decoded and
// normalised (relative, without its query). Clamp as NormalizeURLPath
// has it; Bad is set when the rest is refused.
struct TAliasMatch {
    std::string Folder;
    std::string Rest;
    // When this is set, Folder and Rest were not filled in.
    bool Bad = false;
};

// True with match.Bad set means that an alias took the URL but its rest was refused. Callers have
// to check Bad before using the folder and must not try the document root instead.
bool MatchAlias(std::int32_t site, std::int32_t rootSite, std::string_view url, bool clamp,
                bool keepPlus, TAliasMatch& match) {
    std::string alias, path;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        const TWebHost* s = WebSiteAt(site);
        if (s == nullptr) return false;
        bool found = false;
        for (const TWebDirectory& d : s->DIRECTORIES) {
            // An empty ALIAS would be a prefix of every URL, so it is skipped. The first match in
            // list order wins, not the longest.
            if (d.ALIAS.empty() || url.substr(0, d.ALIAS.size()) != d.ALIAS) continue;
            alias = d.ALIAS;
            path = NormalizePathSeparators(d.PATH);
            found = true;
            break;
        }
        if (!found) return false;
    }
    // The query goes before decoding, so that an escaped '?' stays part of
    // the path.
    std::string_view rest = url.substr(alias.size());
    rest = rest.substr(0, rest.find('?'));
    const std::string decoded = URLDecode(rest, keepPlus);
    std::string normal;
    // The test runs on decoded text, so "%00" and "%5c" are caught as well. The '/' put in front
    // makes normal start with '/', which the substr(1) below relies on. Without clamp,
    // "/s/../sidex/f.txt" leaves "/../sidex/f.txt", whose first step has nothing to remove, and
    // the match becomes Bad.
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos ||
        !NormalizeURLPath("/" + decoded, clamp, normal)) {
        match.Bad = true;
        return true;
    }
    match.Rest = normal.substr(1);
    std::string base;
    if (IsAbsolutePath(path)) {
        base = path;
    } else {
        std::string root;
        GetSiteRoot(site, rootSite, url, root);
        // The administrator's own ".." steps in PATH are resolved within the
        // root plus PATH.
        base = JoinOneSlash(root, path);
    }
    std::string folder;
    // With clamp set this cannot fail, so the result is not looked at. The added '/' makes the
    // folder end with one; a doubled '/' is dropped as an empty segment.
    NormalizeURLPath(base + "/", true, folder);
    match.Folder = folder;
    return true;
}

}  // namespace

// Works like a stack: names are pushed and ".." pops the last one. "/sub/./b/../a.txt" pushes sub
// and b, pops b, pushes a.txt and gives "/sub/a.txt". Nothing is decoded here, so callers decode
// first. The parts point into path until the end, so out must not be the string that path views.
// On a false result out is left untouched.
bool NormalizeURLPath(std::string_view path, bool clamp, std::string& out) {
    std::vector<std::string_view> parts;
    bool trailing = !path.empty() && path.back() == '/';
    std::size_t start = 0;
    // The "<=" also visits the empty segment after a final '/'; start then becomes size + 1 and
    // the loop ends. An empty path makes one round.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        const bool last = end == path.size();
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            else if (!clamp)
                return false;
            // A last ".." names a folder, so "/a/b/.." becomes "/a/".
            if (last) trailing = true;
        } else if (part == ".") {
            if (last) trailing = true;
        } else if (!part.empty()) {
            parts.push_back(part);
        }
        start = end + 1;
    }
    out.clear();
    if (!path.empty() && path.front() == '/') out = "/";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    // With no parts left the result is "/" or empty already; adding a slash would give "//" or
    // turn a relative path into an absolute one.
    if (trailing && !parts.empty()) out += '/';
    return true;
}

bool MapAliasFolder(std::int32_t site, std::int32_t rootSite, std::string_view url,
                    std::string& folder) {
    TAliasMatch match;
    // Clamping drops ".." steps that would climb, so only a NUL or a backslash makes the match Bad
    // here. The result is still true then, with an empty folder, which tells a refused rest from a
    // URL without an alias.
    if (!MatchAlias(site, rootSite, url, true, false, match)) return false;
    folder = match.Bad ? std::string() : match.Folder + FolderOf(match.Rest);
    return true;
}

void GetDefaultDocument(std::int32_t site, std::string_view path, bool noDirList,
                        std::string& doc) {
    doc.clear();
    const std::string folder = FolderOf(path);
    std::vector<std::string> docs;
    bool dirList = false;
    {
        std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
        if (const TWebHost* s = WebSiteAt(site)) {
            // The names are copied so that the file checks below run without the lock. An unknown
            // site leaves the list empty and dirList false, which ends in "index.html".
            for (const TWebDefault& d : s->DEFAULTS) docs.push_back(d.DOC);
            dirList = s->DIRLIST;
        }
    }
    for (const std::string& d : docs) {
        if (!d.empty() && FileExists(folder + d)) {
            doc = d;
            return;
        }
    }
    if (!noDirList && dirList)
        doc = std::string(kDirListMarker);
    else
        doc = "index.html";
}

bool ResolveScriptHandler(std::int32_t site, std::string& scriptPath, std::string& ext,
                          std::int32_t& specialIndex, std::string& title, TAppType& kind,
                          std::int32_t& timeout, std::string& module) {
    specialIndex = -1;
    timeout = 0;
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    const TWebHost* s = WebSiteAt(site);
    // A title bypasses the extension, NOSCRIPTS and EXECUTABLES. If no handler carries the title,
    // module and kind keep what the caller passed in, though the result is true.
    if (!title.empty()) {
        if (s != nullptr) {
            for (std::size_t i = 0; i < s->SPECIAL.size(); ++i) {
                const TWebSpecial& special = s->SPECIAL[i];
                if (special.MODULE != title) continue;
                if (!special.SCRIPT.empty()) {
                    scriptPath = IsAbsolutePath(special.SCRIPT) ? special.SCRIPT
                                                                : HtmlFolder() + special.SCRIPT;
                    specialIndex = static_cast<std::int32_t>(i);
                }
                // The first special folder with this title ends the search, even when its SCRIPT
                // is empty.
                break;
            }
            for (const TWebFilter& f : s->EXTENSIONS) {
                if (f.TITLE != title) continue;
                module = f.MODULE;
                kind = f.HandlerKind;
                break;
            }
        }
        // Time-outs belong to the settings as a whole and not to a site, so they are looked up
        // even for an unknown site.
        for (const TWebTimeout& t : WebSettings().ModuleTimeouts) {
            if (t.TITLE != title) continue;
            timeout = t.TIMEOUT;
            break;
        }
        return true;
    }
    if (s == nullptr) return false;
    bool found = false;
    if (!s->NOSCRIPTS) {
        module.clear();
        ext = LowerCase(ext);
        for (const TWebFilter& f : s->EXTENSIONS) {
            if (f.EXT != ext) continue;
            module = f.MODULE.empty() ? scriptPath : f.MODULE;
            kind = f.HandlerKind;
            found = true;
            break;
        }
    }
    // Not tied to NOSCRIPTS: with that set and EXECUTABLES on, "/r/x.CGI" still runs as a CGI
    // program. An extension handler found above takes precedence.
    if (!found && s->EXECUTABLES) {
        ext = LowerCase(ext);
        for (std::string_view e : kExecutableExtensions) {
            if (ext != e) continue;
            module = scriptPath;
            kind = apCGI;
            found = true;
            break;
        }
    }
    return found;
}

void ResolveScriptFilePath(std::string& path) {
    if (PathExists(path)) return;
    std::string candidate = FolderOf(path);
    // FolderOf leaves the final '/', which has to go before the name can be tested as a file. The
    // guard is needed because pop_back on an empty string is undefined.
    if (!candidate.empty()) candidate.pop_back();
    bool isFolder = false;
    if (PathExists(candidate, &isFolder) && !isFolder) path = candidate;
}

bool IsWebDAVMethod(std::string_view method) {
    for (std::string_view m : kWebDAVMethods)
        if (m == method) return true;
    return false;
}

bool StartsWithBracket(std::string_view s) {
    return !s.empty() && s.front() == '[';
}

// Use target only when the result is wmrMapped; after wmrForbidden, File still holds the joined
// path that leads outside.
TWebMapResult MapRequestFile(std::int32_t site, std::int32_t rootSite, std::string_view url,
                             TWebTarget& target) {
    target = TWebTarget();
    if (url.empty() || url.front() != '/') return wmrBadPath;
    TAliasMatch match;
    if (MatchAlias(site, rootSite, url, false, false, match)) {
        if (match.Bad) return wmrBadPath;
        target.Alias = true;
        target.Root = match.Folder;
        // The alias itself is not part of URLPath: with "/s/" mapped to "side", "/s/x.txt" gives
        // "/x.txt".
        target.URLPath = "/" + match.Rest;
        target.File = match.Folder + match.Rest;
    } else {
        const std::string_view path = url.substr(0, url.find('?'));
        const std::string decoded = URLDecode(path, true);
        if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos ||
            !NormalizeURLPath(decoded, false, target.URLPath))
            return wmrBadPath;
        GetSiteRoot(site, rootSite, url, target.Root);
        target.Root = SetTrailingSlash(target.Root);
        // Root was just made to end with '/', and URLPath starts with one, so dropping the latter
        // joins them with a single slash.
        target.File = target.Root + target.URLPath.substr(1);
    }
    // The text is confined; links on the way may still lead out.
    if (!IsRealPathInside(target.Root, target.File, false)) return wmrForbidden;
    return wmrMapped;
}

}  // namespace corvane
