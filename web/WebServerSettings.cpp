/*
 * Moves the web server's settings between their XML file and the global settings object. A load
 * compares the file's time with the stored stamp, clears the old settings, parses options and
 * hosts, fills in defaults when no host was found, compiles the log format and runs the upgrade
 * steps, which may save the file again. The reading and writing functions mirror each other and
 * must agree on element names and on how zero, empty and missing values are told apart. Loading,
 * parsing, building and clearing hold one recursive lock, so they can call each other. Pool
 * options, compiled log format and stamp are kept apart from the settings object, and clearing the
 * settings leaves them alone.
 */
#include "web/WebServerSettings.h"

#include <memory>

#include "config/ConfigUpgrade.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "net/socket/SocketUtils.h"
#include "net/xml/XMLUnit.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

// The width in bytes to which a text value is cut unless the caller names another.
constexpr std::size_t kShort = 255;

// The prefix of a handler's MODULE text that names its kind.
struct THandlerPrefix {
    TAppType Kind;
    std::string_view Prefix;
};
// Read in both directions, from kind to text when saving and from text to kind when loading. The
// prefixes must be in lower case, because SplitHandlerPrefix lower-cases what it cuts off before
// the comparison.
constexpr THandlerPrefix kHandlerPrefixes[] = {
    {apISAPI, "(isapi)"},         {apCGI, "(cgi)"}, {apFastCGI, "(fastcgi)"}, {apSSI, "(ssi)"},
    {apFastISAPI, "(fastisapi)"},
};

// The upgrade steps of the web settings, in the order they run.
constexpr std::int32_t kUpgradeOrder[] = {0, 1, 2, 3, 4, 5, 9, 6, 7, 8, 10};

void LogWebSettings(std::string_view text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", "Web settings: " + std::string(text), 1);
}

std::string Cut(std::string text, std::size_t width = kShort) {
    if (text.size() > width) text.resize(width);
    return text;
}

// Text without the blanks and tabs at its ends: the white space around a
// header line's name and value. Other characters (control characters
// included) belong to them and are kept.
std::string TrimHeaderPart(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The name is appended directly, so the folder text has to end with its separator.
std::string DefaultFile() {
    return ConfigFolder() + "webserver.dat";
}

// ---------------------------------------------------------------------------
// Reading values

bool TextToBool(std::string_view text) {
    // Any other text, such as "yes", "on" or "2", counts as false.
    return text == "1" || SameText(text, "true");
}

std::string ReadText(const TXMLObject& node, std::string_view name, std::size_t width = kShort) {
    return Cut(node.GetChildValue(name), width);
}

bool ReadBool(const TXMLObject& node, std::string_view name) {
    return TextToBool(node.GetChildValue(name));
}

std::int32_t ReadInt(const TXMLObject& node, std::string_view name) {
    return StrToNum(node.GetChildValue(name));
}

// The number of Name, or Current when the element is missing.
std::int32_t ReadIntOr(const TXMLObject& node, std::string_view name, std::int32_t current) {
    // The test is for the element, not for its text. An element that is present but empty is read
    // as a number, so a saved 0 does not fall back to Current.
    return node.FindChild(name) != nullptr ? ReadInt(node, name) : current;
}

std::uint32_t ReadUnsignedOr(const TXMLObject& node, std::string_view name, std::uint32_t current) {
    if (node.FindChild(name) == nullptr) return current;
    return static_cast<std::uint32_t>(StrToNum(node.GetChildValue(name), true));
}

// ---------------------------------------------------------------------------
// Writing values

void AddText(TXMLObject& node, std::string_view name, std::string_view value) {
    node.AddChild(name, value);
}

void AddBool(TXMLObject& node, std::string_view name, bool value) {
    // Writes the digits that TextToBool reads; a false value gets an element too.
    node.AddChild(name, value ? "1" : "0");
}

// The 64-bit parameter takes both the signed and the unsigned 32-bit settings without changing
// their value.
void AddNumber(TXMLObject& node, std::string_view name, std::int64_t value) {
    node.AddChild(name, IntToStr(value));
}

// An empty element stands for 0.
void AddNumberOrEmpty(TXMLObject& node, std::string_view name, std::int64_t value) {
    node.AddChild(name, value == 0 ? std::string() : IntToStr(value));
}

// ---------------------------------------------------------------------------
// Options

void ParseOptions(const TXMLObject& options, TWebSettings& web, TWebPoolOptions& pool) {
    // The web options fall back to fixed defaults, while the pool options below fall back to the
    // value they have now. As clearing the settings does not touch the pool, a pool element absent
    // from the file leaves the earlier value in force.
    web.ISAPI_RESTART = ReadUnsignedOr(options, "ISAPI_RESTART", 20000);
    web.ISAPI_RESTART500 = ReadUnsignedOr(options, "ISAPI_RESTART500", 0);
    web.ISAPI_RESTART500DATA = options.GetChildValue("ISAPI_RESTART500DATA");

    pool.FCGI_INITSERVERS = ReadIntOr(options, "FCGI_INITSERVERS", pool.FCGI_INITSERVERS);
    pool.FCGI_TIMEOUT = ReadIntOr(options, "FCGI_TIMEOUT", pool.FCGI_TIMEOUT);
    pool.FCGI_MAXSERVERS = ReadIntOr(options, "FCGI_MAXSERVERS", pool.FCGI_MAXSERVERS);
    pool.FCGI_MAXROUNDS = ReadIntOr(options, "FCGI_MAXROUNDS", pool.FCGI_MAXROUNDS);
    pool.FCGI_RESTART500 = ReadIntOr(options, "FCGI_RESTART500", pool.FCGI_RESTART500);
    // The three options tested by FindChild follow the same rule as ReadIntOr: a missing element
    // keeps the current value, an empty one replaces it.
    if (options.FindChild("FCGI_BINDIP") != nullptr)
        pool.FCGI_BINDIP = ReadText(options, "FCGI_BINDIP", 63);
    if (options.FindChild("FCGI_CHECKRUNNING") != nullptr)
        pool.FCGI_CHECKRUNNING = ReadBool(options, "FCGI_CHECKRUNNING");
    if (options.FindChild("FCGI_ENVIRONMENT") != nullptr)
        pool.FCGI_ENVIRONMENT = options.GetChildValue("FCGI_ENVIRONMENT");
    pool.FISAPI_NUMSERVERS = ReadIntOr(options, "FISAPI_NUMSERVERS", pool.FISAPI_NUMSERVERS);
    pool.FISAPI_INITSOCKS = ReadIntOr(options, "FISAPI_INITSOCKS", pool.FISAPI_INITSOCKS);
    pool.FISAPI_MAXROUNDS = ReadIntOr(options, "FISAPI_MAXROUNDS", pool.FISAPI_MAXROUNDS);
    pool.FISAPI_TIMEOUT = ReadIntOr(options, "FISAPI_TIMEOUT", pool.FISAPI_TIMEOUT);

    // Emptied before the container is looked for, so a file without MODULES_TIMEOUT ends with no
    // timeouts instead of those of the previous parse.
    web.ModuleTimeouts.clear();
    if (const TXMLObject* modules = options.FindChild("MODULES_TIMEOUT")) {
        for (const auto& child : modules->Children) {
            if (child->Name != "MODULE") continue;
            web.ModuleTimeouts.push_back({Cut(child->GetAttribute("TITLE", xetXML)),
                                          StrToNum(child->GetAttribute("TIMEOUT", xetXML))});
        }
    }
    web.HTTP10 = ReadBool(options, "HTTP10");
    // The file stores the opposite of the field, so chunked encoding stays on when the element is
    // missing. BuildOptions inverts it back.
    web.ChunkedEncoding = !ReadBool(options, "NOCHUNKEDENCODING");
    web.COMPRESSTHRESHOLD = ReadIntOr(options, "COMPRESSTHRESHOLD", 200);
    web.LOGFORMAT = ReadText(options, "LOGFORMAT");
    web.DEFAULTHOST = ReadText(options, "DEFAULTHOST");
    web.SKIPSETTINGSUPDATE = ReadBool(options, "SKIPSETTINGSUPDATE");
}

// The counterpart of ParseOptions: an option added to one needs the same element name and the same
// handling of zero in the other.
void BuildOptions(TXMLObject& options, const TWebSettings& web, const TWebPoolOptions& pool) {
    AddNumberOrEmpty(options, "ISAPI_RESTART", web.ISAPI_RESTART);
    AddNumberOrEmpty(options, "ISAPI_RESTART500", web.ISAPI_RESTART500);
    AddText(options, "ISAPI_RESTART500DATA", web.ISAPI_RESTART500DATA);
    AddNumber(options, "FCGI_INITSERVERS", pool.FCGI_INITSERVERS);
    AddNumber(options, "FCGI_TIMEOUT", pool.FCGI_TIMEOUT);
    AddNumber(options, "FCGI_MAXSERVERS", pool.FCGI_MAXSERVERS);
    AddNumber(options, "FCGI_MAXROUNDS", pool.FCGI_MAXROUNDS);
    AddNumber(options, "FCGI_RESTART500", pool.FCGI_RESTART500);
    AddText(options, "FCGI_BINDIP", pool.FCGI_BINDIP);
    AddBool(options, "FCGI_CHECKRUNNING", pool.FCGI_CHECKRUNNING);
    AddText(options, "FCGI_ENVIRONMENT", pool.FCGI_ENVIRONMENT);
    AddNumber(options, "FISAPI_NUMSERVERS", pool.FISAPI_NUMSERVERS);
    AddNumber(options, "FISAPI_INITSOCKS", pool.FISAPI_INITSOCKS);
    AddNumber(options, "FISAPI_MAXROUNDS", pool.FISAPI_MAXROUNDS);
    AddNumber(options, "FISAPI_TIMEOUT", pool.FISAPI_TIMEOUT);
    // No container is written for an empty list; ParseOptions clears its list first, so that reads
    // back as empty.
    if (!web.ModuleTimeouts.empty()) {
        TXMLObject* modules = options.AddChild("MODULES_TIMEOUT");
        for (const TWebTimeout& t : web.ModuleTimeouts) {
            TXMLObject* module = modules->AddChild("MODULE");
            // Read back with entity decoding only, so written the same way.
            module->AddAttribute("TITLE", t.TITLE, xetXML);
            module->AddAttribute("TIMEOUT", IntToStr(t.TIMEOUT), xetXML);
        }
    }
    AddBool(options, "HTTP10", web.HTTP10);
    AddBool(options, "NOCHUNKEDENCODING", !web.ChunkedEncoding);
    // A threshold of 0 is written as an empty element and reads back as 0. Leaving the element out
    // would bring back the default of 200.
    AddNumberOrEmpty(options, "COMPRESSTHRESHOLD", web.COMPRESSTHRESHOLD);
    AddText(options, "LOGFORMAT", web.LOGFORMAT);
    AddText(options, "DEFAULTHOST", web.DEFAULTHOST);
    AddBool(options, "SKIPSETTINGSUPDATE", web.SKIPSETTINGSUPDATE);
}

// ---------------------------------------------------------------------------
// Sites

// Replaces List by one entry per child of the container Name of Host
// (whatever the child's name), each filled by Read; nothing happens without
// the container.
template <class T, class ReadItem>
void ReadList(const TXMLObject& host, std::string_view name, std::vector<T>& list, ReadItem read) {
    const TXMLObject* container = host.FindChild(name);
    if (container == nullptr) return;
    // Clearing waits until the container is known to exist. This lets a list filled beforehand,
    // such as the default MIME types, survive a file that does not mention it.
    list.clear();
    list.reserve(container->Children.size());
    for (const auto& item : container->Children) {
        // Value-initialised for each child, so fields that a reader does not set keep the type's
        // defaults and nothing carries over from the entry before.
        T entry{};
        read(*item, entry);
        list.push_back(std::move(entry));
    }
}

// Writes the container Name with one ITEM per entry of List; an empty list
// only with WriteEmpty (for a list whose missing container reads as a
// built-in table rather than as empty).
template <class T, class WriteItem>
void WriteList(TXMLObject& host, std::string_view name, const std::vector<T>& list, WriteItem write,
               bool writeEmpty = false) {
    if (list.empty() && !writeEmpty) return;
    TXMLObject* container = host.AddChild(name);
    // The children are named ITEM by convention; ReadList takes them in order under any name.
    for (const T& entry : list) write(*container->AddChild("ITEM"), entry);
}

// Expects the kinds to be numbered from 0 up to Last without gaps. Both -1 and Last + 1 come back
// as kind 0, so a bad number in the file cannot produce a value outside the enumeration.
template <class E>
E ReadEnum(const TXMLObject& node, std::string_view name, E last) {
    const std::int32_t value = ReadInt(node, name);
    // A number beyond the kinds reads as the first.
    return value >= 0 && value <= static_cast<std::int32_t>(last) ? static_cast<E>(value)
                                                                  : static_cast<E>(0);
}

// Appends one site and fills it from a HOST element. The order matters: defaults and older forms
// are stored first, and a newer container found later replaces them.
void ParseHost(const TXMLObject& host, TWebSettings& web) {
    web.Sites.emplace_back();
    const std::int32_t index = static_cast<std::int32_t>(web.Sites.size()) - 1;
    // The helper is given just an index, so the site must already be in the list. Running before
    // the MIME container is read makes the built-in table the fallback for a file without one.
    AddDefaultMimeTypes(index);
    // The reference points into the vector, so nothing may add or remove a site until this
    // function is done.
    TWebHost& site = web.Sites.back();

    site.USEGLOBAL = ReadBool(host, "USEGLOBAL");
    site.DISABLED = ReadBool(host, "DISABLED");
    site.NAME = ReadText(host, "NAME");
    site.DESC = ReadText(host, "DESC");
    site.IP = ReadText(host, "IP");
    site.PATH = ReadText(host, "PATH");
    site.NOKEEPOPENHTTP = ReadBool(host, "NOKEEPOPENHTTP");
    site.LOGGING = ReadBool(host, "LOGGING");
    site.LOGGINGDEBUG = ReadBool(host, "LOGGINGDEBUG");
    site.LOGGINGPATH = ReadText(host, "LOGGINGPATH");
    site.DELETELOGS = ReadInt(host, "DELETELOGS");
    site.NOSCRIPTS = ReadBool(host, "NOSCRIPTS");
    site.NOREAD = ReadBool(host, "NOREAD");
    site.WRITE = ReadBool(host, "WRITE");
    site.NOWEBDAV = ReadBool(host, "NOWEBDAV");
    site.NOPOST = ReadBool(host, "NOPOST");
    site.EXECUTABLES = ReadBool(host, "EXECUTABLES");
    site.DIRLIST = ReadBool(host, "DIRLIST");
    site.MAXCONNECTIONS = ReadInt(host, "MAXCONNECTIONS");

    std::string address;
    std::string hostPart;
    std::uint16_t port = 0;
    // SiteHost and SitePort are derived from NAME here and are not saved. Code that changes NAME
    // elsewhere has to derive them again or reload.
    ParseHostPort(Trim(site.NAME), 0, address, port, hostPart);
    site.SiteHost = Cut(hostPart.empty() ? address : hostPart);
    site.SitePort = port;

    // Older files keep the authentication switches on the site.
    const bool authAdmin = ReadBool(host, "AUTHADMIN");
    const bool authDomainAdmin = ReadBool(host, "AUTHDOMAINADMIN");
    const bool authUsers = ReadBool(host, "AUTHUSERS");
    // The switches become a single granting entry. With all three off no entry is made, and an
    // ACCESS or USERS container further down replaces this one.
    if (authAdmin || authDomainAdmin || authUsers) {
        TWebAccess access;
        access.AUTHADMIN = authAdmin;
        access.AUTHDOMAINADMIN = authDomainAdmin;
        access.AUTHUSERS = authUsers;
        access.MODE = wimGrant;
        site.ACCESS.assign(1, access);
    }

    site.Expiration.EXPIRATIONMODE = ReadEnum(host, "EXPIRATIONMODE", wemAfter);
    site.Expiration.EXPIRATIONMINS = ReadInt(host, "EXPIRATIONMINS");

    // Handlers go through AddSiteHandler instead of ReadList. The MODULE text is passed with its
    // kind prefix, such as "(cgi)", which counts towards the 255 bytes.
    if (const TXMLObject* extensions = host.FindChild("EXTENSIONS")) {
        for (const auto& item : extensions->Children)
            AddSiteHandler(index, ReadText(*item, "EXT"), ReadText(*item, "MODULE"),
                           ReadText(*item, "TITLE"));
    }
    TWebHost& s = site;

    ReadList(host, "SPECIAL", s.SPECIAL, [](const TXMLObject& item, TWebSpecial& e) {
        std::string title = NormalizePathSeparators(LowerCase(ReadText(item, "TITLE")));
        // Drops one leading separator of either style. Where paths use '/', "/App/Start" is kept
        // as "app/start", and BuildHost puts the slash back when writing.
        if (!title.empty() && (title.front() == '/' || title.front() == '\\')) title.erase(0, 1);
        e.TITLE = title;
        e.MODULE = ReadText(item, "MODULE");
        e.SCRIPT = ReadText(item, "SCRIPT");
    });
    ReadList(host, "DEFAULTS", s.DEFAULTS,
             [](const TXMLObject& item, TWebDefault& e) { e.DOC = ReadText(item, "DOC"); });
    ReadList(host, "MIME", s.MIME, [](const TXMLObject& item, TWebMime& e) {
        e.EXT = ReadText(item, "EXT");
        e.MIME = ReadText(item, "MIME");
        e.COMPRESS = ReadBool(item, "COMPRESS");
    });
    ReadList(host, "DIRECTORIES", s.DIRECTORIES, [](const TXMLObject& item, TWebDirectory& e) {
        // Cut a second time because normalising can change the length of the already shortened
        // alias.
        e.ALIAS = Cut(NormalizePathPattern(ReadText(item, "ALIAS"), true));
        e.PATH = ReadText(item, "PATH");
    });
    ReadList(host, "HEADERS", s.HEADERS, [](const TXMLObject& item, TWebHeader& e) {
        // Both parts are read whole and the limit is applied to the joined line. A name "X-Test "
        // with the value " a" becomes "X-Test: a".
        e.HeaderLine = Cut(TrimHeaderPart(item.GetChildValue("HEADER")) + ": " +
                           TrimHeaderPart(item.GetChildValue("VAL")));
    });
    ReadList(host, "REDIRECT", s.REDIRECT, [](const TXMLObject& item, TWebRewrite& e) {
        e.WHAT = ReadText(item, "WHAT");
        e.TO = ReadText(item, "TO");
        e.REGEX = ReadBool(item, "REGEX");
    });
    ReadList(host, "ERRORS", s.ERRORS, [](const TXMLObject& item, TWebError& e) {
        e.ERROR = ReadText(item, "ERROR");
        // The pattern and SPECIAL have narrower limits than the other texts, 127 and 63 bytes, and
        // anything longer is cut without a message.
        e.REGEX = ReadText(item, "REGEX", 127);
        e.SPECIAL = ReadText(item, "SPECIAL", 63);
        e.TYPE = ReadEnum(item, "TYPE", wesURL);
        e.VAL = ReadText(item, "VAL");
    });
    ReadList(host, "ACCESS", s.ACCESS, [](const TXMLObject& item, TWebAccess& e) {
        const std::string mode = item.GetChildValue("MODE");
        // An entry without a mode is a grant. ReadEnum alone would turn the empty text into kind
        // 0.
        e.MODE = mode.empty() ? wimGrant : ReadEnum(item, "MODE", wimGrant);
        e.IP = ReadText(item, "IP");
        e.IPNOT = ReadBool(item, "IPNOT");
        e.URI = ReadText(item, "URI");
        e.NAME = ReadText(item, "NAME");
        e.PASS = ReadText(item, "PASS");
        e.AUTHUSERS = ReadBool(item, "AUTHUSERS");
        e.AUTHDOMAINADMIN = ReadBool(item, "AUTHDOMAINADMIN");
        e.AUTHADMIN = ReadBool(item, "AUTHADMIN");
    });
    // Another form of the access list, holding names and passwords alone. It fills the same ACCESS
    // list and is read last, so when a host has both containers the entries from USERS replace
    // those from ACCESS.
    ReadList(host, "USERS", s.ACCESS, [](const TXMLObject& item, TWebAccess& e) {
        e.NAME = ReadText(item, "NAME");
        e.PASS = ReadText(item, "PASS");
        e.MODE = wimGrant;
    });
}

// Writes the current form alone: the site's AUTH switches and its USERS list, once read, come out
// as ACCESS items. The derived SiteHost and SitePort are left out.
void BuildHost(TXMLObject& host, const TWebHost& site) {
    AddBool(host, "USEGLOBAL", site.USEGLOBAL);
    AddBool(host, "DISABLED", site.DISABLED);
    AddText(host, "NAME", site.NAME);
    AddText(host, "DESC", site.DESC);
    AddText(host, "IP", site.IP);
    AddText(host, "PATH", site.PATH);
    AddBool(host, "NOKEEPOPENHTTP", site.NOKEEPOPENHTTP);
    AddBool(host, "LOGGING", site.LOGGING);
    AddBool(host, "LOGGINGDEBUG", site.LOGGINGDEBUG);
    AddText(host, "LOGGINGPATH", site.LOGGINGPATH);
    AddNumberOrEmpty(host, "DELETELOGS", site.DELETELOGS);
    AddBool(host, "NOSCRIPTS", site.NOSCRIPTS);
    AddBool(host, "NOREAD", site.NOREAD);
    AddBool(host, "WRITE", site.WRITE);
    AddBool(host, "NOWEBDAV", site.NOWEBDAV);
    AddBool(host, "NOPOST", site.NOPOST);
    AddBool(host, "EXECUTABLES", site.EXECUTABLES);
    AddBool(host, "DIRLIST", site.DIRLIST);
    AddNumberOrEmpty(host, "MAXCONNECTIONS", site.MAXCONNECTIONS);
    AddNumber(host, "EXPIRATIONMODE", site.Expiration.EXPIRATIONMODE);
    AddNumberOrEmpty(host, "EXPIRATIONMINS", site.Expiration.EXPIRATIONMINS);

    WriteList(host, "EXTENSIONS", site.EXTENSIONS, [](TXMLObject& item, const TWebFilter& e) {
        AddText(item, "TITLE", e.TITLE);
        AddText(item, "EXT", e.EXT);
        // Joins kind and module into one text again, for example "(fastcgi)/usr/bin/php"; the kind
        // has no element of its own.
        AddText(item, "MODULE", HandlerKindToText(e.MODULE, e.HandlerKind));
    });
    WriteList(host, "SPECIAL", site.SPECIAL, [](TXMLObject& item, const TWebSpecial& e) {
        // Undoes the reader's changes to the title, apart from the lower case: backslashes become
        // '/' and the leading slash returns.
        AddText(item, "TITLE", "/" + StrReplace(e.TITLE, "\\", "/", ReplaceAll));
        AddText(item, "MODULE", e.MODULE);
        AddText(item, "SCRIPT", e.SCRIPT);
    });
    WriteList(host, "DEFAULTS", site.DEFAULTS,
              [](TXMLObject& item, const TWebDefault& e) { AddText(item, "DOC", e.DOC); });
    // Without its container the MIME list reads as the built-in table: an
    // emptied one is written as an empty container.
    WriteList(
        host, "MIME", site.MIME,
        [](TXMLObject& item, const TWebMime& e) {
            AddText(item, "EXT", e.EXT);
            AddText(item, "MIME", e.MIME);
            AddBool(item, "COMPRESS", e.COMPRESS);
        },
        true);
    WriteList(host, "DIRECTORIES", site.DIRECTORIES, [](TXMLObject& item, const TWebDirectory& e) {
        AddText(item, "ALIAS", e.ALIAS);
        AddText(item, "PATH", e.PATH);
    });
    WriteList(host, "HEADERS", site.HEADERS, [](TXMLObject& item, const TWebHeader& e) {
        const std::size_t colon = e.HeaderLine.find(':');
        const std::string_view line = e.HeaderLine;
        // Trimmed as the reader trims, so that control characters (written
        // as character references) come back whole.
        AddText(item, "HEADER", TrimHeaderPart(line.substr(0, colon)));
        AddText(item, "VAL",
                colon == std::string_view::npos ? std::string()
                                                : TrimHeaderPart(line.substr(colon + 1)));
    });
    WriteList(host, "REDIRECT", site.REDIRECT, [](TXMLObject& item, const TWebRewrite& e) {
        AddText(item, "WHAT", e.WHAT);
        AddText(item, "TO", e.TO);
        AddBool(item, "REGEX", e.REGEX);
    });
    WriteList(host, "ERRORS", site.ERRORS, [](TXMLObject& item, const TWebError& e) {
        AddText(item, "ERROR", e.ERROR);
        AddText(item, "SPECIAL", e.SPECIAL);
        AddText(item, "REGEX", e.REGEX);
        AddNumber(item, "TYPE", e.TYPE);
        AddText(item, "VAL", e.VAL);
    });
    WriteList(host, "ACCESS", site.ACCESS, [](TXMLObject& item, const TWebAccess& e) {
        AddText(item, "URI", e.URI);
        AddText(item, "NAME", e.NAME);
        AddText(item, "PASS", e.PASS);
        AddText(item, "IP", e.IP);
        AddBool(item, "IPNOT", e.IPNOT);
        AddBool(item, "AUTHADMIN", e.AUTHADMIN);
        AddBool(item, "AUTHDOMAINADMIN", e.AUTHDOMAINADMIN);
        AddBool(item, "AUTHUSERS", e.AUTHUSERS);
        // Written as a digit even when it is 0. An empty element would be read back as wimGrant.
        AddNumber(item, "MODE", e.MODE);
    });
}

// What this module keeps besides the settings object. The stamp is the modification time of the
// file last loaded, and starts at -1 before the first load.
struct TWebModuleState {
    std::string CompiledLogFormat;
    std::int32_t Stamp = -1;
    TWebPoolOptions Pool;
};

// Created on first use and deliberately not freed, so it remains usable while other static objects
// are destroyed at exit.
TWebModuleState& State() {
    static TWebModuleState* const state = new TWebModuleState;
    return *state;
}

}  // namespace

// Hands out a reference without taking the lock; the callers in this unit hold the settings lock
// while they use it.
TWebPoolOptions& WebPoolOptions() {
    return State().Pool;
}

// A field's position in this list is the number that stands for it in the compiled format: c-ip is
// 0, cs-method 4 and sc-status 7. Reordering the names changes what a compiled format selects, so
// new ones belong at the end.
const std::vector<std::string>& WebLogFieldNames() {
    static const std::vector<std::string>* const names = new std::vector<std::string>{
        "c-ip",       "cs-username", "date",  "time",        "cs-method",      "cs-uri-stem",
        "cs-version", "sc-status",   "bytes", "cs(Referer)", "cs(User-Agent)",
    };
    return *names;
}

// Returns a copy made under the lock, so the caller's text is not affected by a reload that
// replaces the format.
std::string CompiledLogFormat() {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    return State().CompiledLogFormat;
}

// LoadWebSettings skips its work while this equals the file's time. Storing a different value
// makes the next call load the file again.
std::int32_t& WebSettingsStamp() {
    return State().Stamp;
}

// Compares with case and returns the first position, or -1 for an unknown name.
std::int32_t IndexOfLogField(const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<std::int32_t>(i);
    return -1;
}

// Turns a list of field names into numbered placeholders: "c-ip foo cs-method" becomes "%0:s
// %4:s". Unknown names are dropped, a repeated name is repeated, and a list without a known name
// gives an empty text.
std::string CompileLogFormat(std::string_view fieldList, const std::vector<std::string>& names) {
    TStringArray items;
    SplitToArray(fieldList, ' ', items, true);
    std::string format;
    for (const std::string& item : items) {
        const std::int32_t index = IndexOfLogField(names, item);
        if (index < 0) continue;
        format += "%" + IntToStr(index) + ":s ";
    }
    // Each placeholder was added with a blank after it, and the last blank is taken off here. The
    // test is needed because pop_back on an empty string is undefined.
    if (!format.empty()) format.pop_back();
    return format;
}

// Cuts a leading "(...)" off the module: "(FastCGI)/usr/bin/php" leaves "/usr/bin/php" and the
// prefix "(fastcgi)". Any bracketed start is cut, whether or not it names a kind. On false, both
// strings are unchanged.
bool SplitHandlerPrefix(std::string& module, std::string& prefix) {
    if (module.empty() || module.front() != '(') return false;
    const std::size_t close = module.find(')');
    if (close == std::string::npos) return false;
    prefix = LowerCase(std::string_view(module).substr(0, close + 1));
    module.erase(0, close + 1);
    return true;
}

std::string HandlerKindToText(std::string_view module, TAppType kind) {
    std::string_view prefix;
    // A kind that is not in the table leaves the prefix empty, so its module is written bare.
    for (const THandlerPrefix& p : kHandlerPrefixes)
        if (p.Kind == kind) prefix = p.Prefix;
    // A shared library needs no prefix to be taken for an ISAPI handler.
    if (kind == apISAPI && LowerCase(module).find(".so") != std::string::npos) prefix = {};
    return std::string(prefix) + std::string(module);
}

// The inverse of HandlerKindToText; it also removes the prefix from the caller's text. "/lib/a.so"
// is ISAPI by its name, "/bin/a" is CGI, and "(fastcgi)/lib/a.so" is FastCGI because a known
// prefix overrides the guess. An unknown prefix is removed and the guess stands.
TAppType HandlerTextToKind(std::string& module) {
    if (module.empty()) return apISAPI;
    TAppType kind = LowerCase(module).find(".so") != std::string::npos ? apISAPI : apCGI;
    std::string prefix;
    if (SplitHandlerPrefix(module, prefix)) {
        for (const THandlerPrefix& p : kHandlerPrefixes)
            if (prefix == p.Prefix) kind = p.Kind;
    }
    return kind;
}

// With keepRecord the lists are emptied and the plain fields, such as name and path, stay; without
// it the site returns to its initial state.
void ClearWebSite(TWebHost& site, bool keepRecord) {
    if (!keepRecord) {
        site = TWebHost();
        return;
    }
    site.EXTENSIONS.clear();
    site.DEFAULTS.clear();
    site.DIRECTORIES.clear();
    site.MIME.clear();
    site.HEADERS.clear();
    site.REDIRECT.clear();
    site.SPECIAL.clear();
    site.ERRORS.clear();
    site.ACCESS.clear();
}

// Removes the sites, the global handlers and the restart text in either mode. With keepRecord the
// other options, such as the log format and module timeouts, keep their values.
void ClearWebSettings(bool keepRecord) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    TWebSettings& web = WebSettings();
    for (TWebHost& site : web.Sites) ClearWebSite(site, false);
    web.GlobalFilters.clear();
    web.Sites.clear();
    web.ISAPI_RESTART500DATA.clear();
    if (!keepRecord) web = TWebSettings();
}

// Adds the hosts it finds to those already there, so a caller who wants to replace the settings
// clears them first. Without a WEB element it returns false and changes nothing; a WEB element
// without hosts still counts as success.
bool ParseWebSettings(std::string_view text) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    TXMLObject document;
    document.ParseXML(text);
    const TXMLObject* root = document.FindChild("WEB");
    if (root == nullptr) return false;
    TWebSettings& web = WebSettings();
    // A file without OPTIONS leaves the options as they were, which is why LoadWebSettings sets
    // its restart defaults before parsing.
    if (const TXMLObject* options = root->FindChild("OPTIONS"))
        ParseOptions(*options, web, WebPoolOptions());
    for (const auto& child : root->Children)
        if (child->Name == "HOST") ParseHost(*child, web);
    return true;
}

std::string BuildWebSettingsXML() {
    // Held for the whole build, so the text shows the settings at one moment and not halfway
    // through a reload.
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    const TWebSettings& web = WebSettings();
    TXMLObject root("WEB");
    BuildOptions(*root.AddChild("OPTIONS"), web, WebPoolOptions());
    for (const TWebHost& site : web.Sites) BuildHost(*root.AddChild("HOST"), site);
    return root.GetXML(true, false);
}

// An empty path means the default file. A failed write is logged here, so callers need to handle
// just the result.
bool SaveWebSettings(std::string_view path) {
    const std::string file = path.empty() ? DefaultFile() : std::string(path);
    // The file holds the access rules' passwords: readable by the service's
    // user only, and replaced whole for the processes that read it.
    if (ReplaceSecretFileAtomic(file, BuildWebSettingsXML(), true)) return true;
    LogWebSettings(file + " could not be written");
    return false;
}

// Keeps the lock from the first check to the last assignment, so code that takes it sees the old
// settings or the finished new ones. With saveUpgrades off, the upgrades still apply in memory but
// are not written to the file.
void LoadWebSettings(std::string_view path, bool saveUpgrades) {
    std::lock_guard<std::recursive_mutex> lock(WebSettingsLock());
    std::string file(path);
    // Conversion of the older format belongs to the default path; a caller who names a file gets
    // that file alone.
    if (file.empty()) {
        file = DefaultFile();
        const std::string legacy = ConfigFolder() + "webserver.cfg";
        // Once the new file exists it wins, so a leftover webserver.cfg cannot overwrite later
        // changes.
        if (FileExists(legacy) && !FileExists(file)) {
            if (ReadLegacyWebSettings(legacy)) {
                // The older file goes aside only once its settings are
                // safely in the new one.
                if (!SaveWebSettings(file))
                    LogWebSettings(legacy + " stays in place: its settings could not be saved");
                else if (!MoveFile(legacy, legacy + ".old"))
                    LogWebSettings(legacy + " could not be renamed to " + legacy + ".old");
            } else {
                // The older file stays where it is, and no webserver.dat is
                // written in its place, so that it is converted once its
                // reader can.
                LogWebSettings(legacy + " was not converted; " + file + " is not written");
                saveUpgrades = false;
            }
        }
    }

    // Taken before the file is read: if someone writes the file during the load, its later time
    // differs from this stamp and the next call loads it again.
    std::int32_t stamp = GetFileModTime(file);
    if (stamp == WebSettingsStamp()) return;

    // Needed because ParseWebSettings adds hosts; without it each reload would append the sites
    // once more.
    ClearWebSettings(false);
    TWebSettings& web = WebSettings();
    web.ISAPI_RESTART = 20000;
    web.ISAPI_RESTART500 = 0;
    // A missing file is parsed as empty text, which has no WEB element. The result is not needed,
    // since the check for sites below covers that case as well as a file without hosts.
    ParseWebSettings(FileExists(file) ? LoadFileToString(file) : std::string());

    // The site has to exist before the defaults are added, as the MIME helper addresses it by
    // index 0. Handlers, documents and the redirect are supplied in this branch alone; a host read
    // from a file gets just the default MIME types.
    if (web.Sites.empty()) {
        web.Sites.emplace_back();
        AddDefaultMimeTypes(0);
        AddDefaultScriptHandlers();
        AddDefaultDocuments();
        AddDefaultRedirect();
    }
    if (web.LOGFORMAT.empty()) web.LOGFORMAT = std::string(kStandardLogFormat);
    // Compiled after the default is filled in, so an empty LOGFORMAT yields the standard fields
    // and not an empty format.
    State().CompiledLogFormat = CompileLogFormat(web.LOGFORMAT, WebLogFieldNames());

    if (!web.SKIPSETTINGSUPDATE) {
        bool changed = false;
        // Follows the order of the table and not the numbers: step 9 runs between 5 and 6. One
        // flag is passed to all the steps, so a single change is enough to cause the save.
        for (std::int32_t step : kUpgradeOrder) UpgradeWebHostSettings(step, changed);
        if (changed) {
            // The steps change the sites' handler lists only; the global list
            // follows them as the next load of the saved file would give it.
            web.GlobalFilters.clear();
            for (const TWebHost& site : web.Sites)
                web.GlobalFilters.insert(web.GlobalFilters.end(), site.EXTENSIONS.begin(),
                                         site.EXTENSIONS.end());
        }
        // Saving gives the file a new time, so the stamp is read again; otherwise the next call
        // would reload what was just written. If the save fails, the earlier stamp stays and the
        // upgraded settings remain in memory.
        if (changed && saveUpgrades && SaveWebSettings(file)) stamp = GetFileModTime(file);
    }
    // Stored last, when the settings, the compiled format and the handler lists belong together.
    WebSettingsStamp() = stamp;
}

}  // namespace corvane
