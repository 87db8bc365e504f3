/*
 * Reads the text form of the site settings into the global WebSettings. ParseSiteConfig splits the
 * text into blocks separated by empty lines; ApplySectionLine takes the lines of list sections,
 * and the others go to ApplyKey as single settings. A [virtual-host] line of the main text carries
 * another site's text in Base64, which is passed back to ParseSiteConfig as non-main and can open
 * no further hosts. Sites are addressed by index because the list can grow, and move its elements,
 * during parsing.
 */
#include "web/LegacySiteFile.h"

#include <fstream>
#include <string>

#include "platform/codec/Base64.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "web/WebServerSettings.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

// Section lines are cut to this many characters before they are compared.
constexpr std::size_t kSectionWidth = 255;

// Trims the characters up to and including the blank at both ends.
std::string TrimControls(std::string_view s) {
    // The casts below matter: where char is signed, bytes from 128 up would be negative and be
    // trimmed as if they were blanks.
    std::size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
    return std::string(s.substr(a, b - a));
}

// Empty text stays empty, so that a missing path does not turn into "/".
std::string WithTrailingSlash(std::string text) {
    if (!text.empty() && text.back() != '/') text += '/';
    return text;
}

// Returns an index, not a reference, as adding a site can move the others. A new site is still
// unnamed; the caller sets NAME.
std::int32_t FindOrAddSite(std::string_view name) {
    TWebSettings& web = WebSettings();
    for (std::size_t i = 0; i < web.Sites.size(); ++i)
        if (SameText(web.Sites[i].NAME, name)) return static_cast<std::int32_t>(i);
    web.Sites.emplace_back();
    return static_cast<std::int32_t>(web.Sites.size() - 1);
}

struct TDataLine {
    std::string Line;  // the whole trimmed line
    std::string Key;   // lower case
    std::string Value;
};

// The value ends at a second '=': "a=b=c" gives key "a" and value "b". A line without '=' is all
// key with an empty value. Sections that need the text uncut use Line.
TDataLine SplitDataLine(const std::string& line) {
    TDataLine d{line, {}, {}};
    const std::size_t eq = line.find('=');
    d.Key = LowerCase(Trim(std::string_view(line).substr(0, eq)));
    if (eq != std::string::npos) {
        const std::string_view rest = std::string_view(line).substr(eq + 1);
        d.Value = Trim(rest.substr(0, rest.find('=')));
    }
    return d;
}

// Keys that match nothing are ignored. A switch is on only for exactly "1"; "true" or an empty
// value turns it off.
void ApplyKey(std::int32_t index, const TDataLine& d, bool isMain) {
    TWebSettings& web = WebSettings();
    TWebHost& site = web.Sites[static_cast<std::size_t>(index)];
    const bool on = d.Value == "1";
    const std::string& k = d.Key;
    if (k == "nokeepopenhttp") site.NOKEEPOPENHTTP = on;
    if (k == "noscripts") site.NOSCRIPTS = on;
    if (k == "noread") site.NOREAD = on;
    if (k == "write") site.WRITE = on;
    if (k == "nopost") site.NOPOST = on;
    if (k == "executables") site.EXECUTABLES = on;
    if (k == "dirlist") site.DIRLIST = on;
    if (k == "defaulthost") web.DEFAULTHOST = d.Value;
    if (k == "maxconnections") site.MAXCONNECTIONS = StrToNum(d.Value);
    if (k == "logging") site.LOGGING = on;
    if (k == "loggingpath") site.LOGGINGPATH = d.Value;
    if (k == "ip") site.IP = d.Value;
    if (k == "expiremode") {
        // The range is checked before the cast, so an unknown number becomes wemNone and not an
        // invalid enumerator.
        const std::int32_t mode = StrToNum(d.Value);
        site.Expiration.EXPIRATIONMODE =
            mode >= wemNone && mode <= wemAfter ? static_cast<TWebExpireMode>(mode) : wemNone;
    }
    if (k == "expiremins") site.Expiration.EXPIRATIONMINS = StrToNum(d.Value);
    if (k == "useglobal") site.USEGLOBAL = on;
    if (k == "description") site.DESC = d.Value;
    // The settings below belong to the whole server or to site 0, so the text of a virtual host
    // cannot change them.
    if (!isMain) return;
    if (k == "http10") web.HTTP10 = on;
    if (k == "restart_isapi") web.ISAPI_RESTART = static_cast<std::uint32_t>(StrToNum(d.Value));
    if (k == "defaultpath") web.Sites[0].PATH = d.Value;
}

// Handles one data line of the section Section; false when Section is not
// one of the list sections (the line's keys are then tested).
bool ApplySectionLine(std::int32_t index, const std::string& section, const TDataLine& d,
                      bool isMain, bool& authUsers) {
    // Looks the site up on every use; a reference kept across a [virtual-host] line could dangle
    // when Sites grows.
    auto site = [&]() -> TWebHost& { return WebSettings().Sites[static_cast<std::size_t>(index)]; };
    if (section == "[alias]") {
        if (d.Value.empty()) return true;
        std::string alias = d.Key;
        // "/img=/srv/pics" is stored as "img/" and "/srv/pics/". The alias comes from the key and
        // is therefore in lower case.
        if (!alias.empty() && alias.front() == '/') alias.erase(0, 1);
        site().DIRECTORIES.push_back({WithTrailingSlash(alias), WithTrailingSlash(d.Value)});
    } else if (section == "[default]") {
        AddSiteDefaultDocument(index, d.Key);
    } else if (section == "[ip-restriction]") {
        TWebAccess rule;
        rule.IP = d.Key;
        // Only the number 1 grants access; other values deny it.
        rule.MODE = StrToNum(d.Value) == 1 ? wimGrant : wimDeny;
        site().ACCESS.push_back(rule);
    } else if (section == "[mime]") {
        AddSiteMime(index, d.Key, d.Value, false);
    } else if (section == "[redirect]") {
        AddSiteRewrite(index, d.Key, d.Value, false);
    } else if (section == "[headers]") {
        // Kept as the whole line, since a header such as "Cache-Control: max-age=60" has an '=' of
        // its own and its case should survive.
        site().HEADERS.push_back({d.Line});
    } else if (section == "[filter]") {
        // The part before '|' is the module, the rest its title. Without a bar the whole value is
        // the module and the title is empty.
        const std::size_t bar = d.Value.find('|');
        const std::string module = Trim(std::string_view(d.Value).substr(0, bar));
        const std::string title = bar == std::string::npos
                                      ? std::string()
                                      : Trim(std::string_view(d.Value).substr(bar + 1));
        AddSiteHandler(index, d.Key, module, title);
    } else if (section == "[auth-users]") {
        TWebAccess rule;
        rule.NAME = d.Key;
        rule.PASS = d.Value;
        rule.MODE = wimGrant;
        site().ACCESS.push_back(rule);
        // Tells ParseSiteConfig to add the closing rule after the last line, behind all users
        // named.
        authUsers = true;
    } else if (section == "[errors]") {
        const std::size_t semi = d.Value.find(';');
        TWebError error;
        error.ERROR = d.Key;
        // "404=2;/missing.html" gives type 2 and VAL "/missing.html". A type outside the
        // enumeration becomes wesDefault, and VAL stays unset without a ';'.
        const std::int32_t type = StrToNum(std::string_view(d.Value).substr(0, semi));
        error.TYPE =
            type >= wesDefault && type <= wesURL ? static_cast<TWebErrorSource>(type) : wesDefault;
        if (semi != std::string::npos) error.VAL = d.Value.substr(semi + 1);
        site().ERRORS.push_back(error);
    } else if (section == "[virtual-host]") {
        // Skipped but reported as handled, so the line is not tested as a key. This limits the
        // recursion to one level.
        if (!isMain) return true;
        const std::size_t bar = d.Value.find('|');
        const std::string path = d.Value.substr(0, bar);
        const std::string text =
            bar == std::string::npos ? std::string() : Base64Decode(d.Value.substr(bar + 1));
        ParseSiteConfig(d.Key, path, text, false);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void ParseSiteConfig(std::string_view siteName, std::string_view sitePath, std::string_view text,
                     bool isMain) {
    std::string name(siteName);
    std::string special;
    const std::size_t slash = name.find('/');
    if (slash != std::string::npos) {
        special = name.substr(slash + 1);
        name = Trim(std::string_view(name).substr(0, slash));
    }
    const std::int32_t index = FindOrAddSite(name);
    TWebHost& site = WebSettings().Sites[static_cast<std::size_t>(index)];
    site.NAME = name;
    // A name such as "host/dir" adds the entry "dir" to the site "host". The site's own path stays
    // unchanged and the text is not read.
    if (slash != std::string::npos) {
        site.SPECIAL.push_back({special, std::string(sitePath), {}});
        return;
    }
    site.PATH = std::string(sitePath);
    // A site other than the first that has no text of its own uses the global settings. A
    // "useglobal" key in the text can still change this later.
    site.USEGLOBAL = text.empty() && index != 0;
    // Done before the text is read, so that its [mime] lines are applied on top of the defaults.
    AddDefaultMimeTypes(index);

    std::string section;
    bool blockOpen = false;
    bool authUsers = false;
    std::size_t start = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
         start = lf + 1, lf = text.find('\n', start)) {
        // The first trim also takes the CR of a CR LF ending; the last one removes blanks left in
        // front of a stripped comment.
        const std::string line = Trim(StripComment(TrimControls(text.substr(start, lf - start))));
        if (line.empty()) {
            blockOpen = false;
            continue;
        }
        // Only the first line of a block can name a section. After "[mime]", its lines and an
        // empty line, a block starting with "write=1" clears the section and sets a site key. A
        // '[' further down in a block is ordinary data.
        if (!blockOpen) {
            blockOpen = true;
            if (line.front() == '[') {
                section = LowerCase(line.substr(0, kSectionWidth));
                continue;
            }
            section.clear();
        }
        if (line.front() == ';') continue;
        const TDataLine d = SplitDataLine(line);
        if (!ApplySectionLine(index, section, d, isMain, authUsers)) ApplyKey(index, d, isMain);
    }
    // The users named are let in; everybody else is asked for credentials.
    if (authUsers) WebSettings().Sites[static_cast<std::size_t>(index)].ACCESS.push_back({});
}

void LoadSiteConfigFile(std::string_view fileName) {
    // Clears the old settings before parsing, so a caller who wants to keep them on failure must
    // check the file first.
    ClearWebSettings(false);
    ParseSiteConfig({}, {}, LoadFileToString(fileName), true);
    const TWebHost& site0 = WebSettings().Sites[0];
    // If handlers exist but none is for ".php", the last one's module is registered for that
    // ending as well. With no handlers at all nothing is added.
    if (site0.EXTENSIONS.empty()) return;
    for (const TWebFilter& f : site0.EXTENSIONS)
        if (f.EXT == ".php") return;
    const TWebFilter& last = site0.EXTENSIONS.back();
    AddSiteHandler(0, ".php", HandlerKindToText(last.MODULE, last.HandlerKind), "");
}

bool ReadLegacyWebSettings(std::string_view fileName) {
    // An unreadable file stays where it is, to be converted once it can be
    // read, rather than be replaced by empty settings.
    if (!std::ifstream(std::string(fileName), std::ios::binary)) return false;
    LoadSiteConfigFile(fileName);
    return true;
}

}  // namespace corvane
