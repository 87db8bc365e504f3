/*
 * Keeps a process-wide list of record templates, moves it between memory and XML files, and fills
 * account, domain and remote-account records from it. The Apply calls for records go through
 * TemplateData to FindTemplate, which normally reloads the list from disk, picks one item and
 * hands back its packed text for UnpackBuffer to lay over the record. Functions ending in Locked
 * expect the caller to hold TemplatesLock, while the public ones take it themselves. Group
 * templates take another path: their file is parsed into a local document, the list stays
 * untouched, and a hook copies chosen variables into each member before the account is saved.
 */
#include "store/AccountTemplates.h"

#include <mutex>
#include <utility>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "net/xml/XMLUnit.h"
#include "platform/codec/BufferPacking.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"
#include "store/PasswordUnit.h"
#include "store/RemoteAccounts.h"

namespace corvane {
namespace {

// A function-local static is built on first use, so the lock is ready even for a caller that runs
// during static initialization. The mutex is not recursive: code that holds it must call the
// Locked functions, since LoadTemplates or GetTemplates would lock it a second time.
std::mutex& TemplatesLock() {
    static std::mutex lock;
    return lock;
}

// The reference is good only while TemplatesLock is held, because a reload clears the vector and
// appending can move its items.
TTemplateItems& TemplateList() {
    static TTemplateItems items;
    return items;
}

void LogTemplateRefusal(std::string_view text) {
    WriteLog(0, ltError, "SYSTEM", std::string(text), 1);
}

// One template element; its children are found by name.
TTemplateItem ReadTemplateItem(const TXMLObject& node) {
    TTemplateItem item;
    item.Name = node.GetChildValue("NAME");
    const std::string type = Trim(node.GetChildValue("TYPE"));
    // A type outside the known ones is kept: such a template is found by
    // name only.
    std::int32_t number = 0;
    // At most three digits reach std::stoi, so it can neither throw nor overflow. "12" is kept as
    // 12, while "abc", "-1" and "1000" all leave the number at 0.
    bool digits = !type.empty() && type.size() <= 3;
    for (char c : type)
        if (c < '0' || c > '9') digits = false;
    if (digits) number = std::stoi(type);
    // The enum is stored in eight bits, so the range check keeps a large number from wrapping into
    // a real type: 257 would otherwise turn into 1, which is ttaaGroup.
    item.Type = static_cast<TTemplateType>(number <= 255 ? number : 0);
    item.Data = node.GetChildValue("DATA");
    item.Filter = node.GetChildValue("FILTER");
    const std::string def = Trim(node.GetChildValue("DEFAULT"));
    item.Default = def == "1" || SameText(def, "true");
    return item;
}

// The first element of a parsed document; null when there is none.
const TXMLObject* FirstElement(const TXMLObject& document) {
    // Nodes of another kind or without a name are passed over on the way to the first element. The
    // pointer leads into the document and is valid no longer than it.
    for (const auto& child : document.Children)
        if (child && child->ObjectType == xtNone && !child->Name.empty()) return child.get();
    return nullptr;
}

// Appends the templates of a file; the lock is held.
bool LoadTemplateFileLocked(std::string_view fileName) {
    TXMLObject document;
    if (fileName.empty() || !document.LoadFromFile(fileName)) return false;
    const TXMLObject* list = FirstElement(document);
    if (!list) return false;
    bool any = false;
    // Items are appended as they are read and nothing is merged, so two files or two elements with
    // the same name leave two entries. FindTemplate settles which one counts.
    for (const auto& child : list->Children) {
        if (!child || child->ObjectType != xtNone || child->Name.empty()) continue;
        TemplateList().push_back(ReadTemplateItem(*child));
        any = true;
    }
    return any;
}

void LoadTemplatesLocked(std::string_view paths) {
    TemplateList().clear();
    // Only the first semicolon splits: "a;b;c" gives the main file "a" and the extra file "b;c".
    // Without one, substr takes the whole text as the main file.
    const std::size_t semicolon = paths.find(';');
    const std::string main = Trim(paths.substr(0, semicolon));
    if (semicolon != std::string_view::npos) {
        const std::string extra = Trim(paths.substr(semicolon + 1));
        if (!extra.empty()) LoadTemplateFileLocked(extra);
    }
    // Loading the main file last puts its items behind the extra ones, and since FindTemplate
    // keeps the last match, they win over equal names there. The results are ignored, so a file
    // that cannot be read just adds nothing.
    LoadTemplateFileLocked(main.empty() ? DefaultTemplateFile() : main);
}

// Whether a template subfolder is one plain folder name of the
// configuration folder.
bool IsPlainSubfolder(std::string_view folder) {
    // The folder is pasted into a path by FindTemplate, so anything that could lead elsewhere is
    // turned down. The test for ".." also refuses a harmless name such as "a..b". The character
    // set needs its explicit length of 4, because it contains a NUL that would end an ordinary
    // literal early.
    return !folder.empty() && folder != "." && folder.find("..") == std::string_view::npos &&
           folder.find_first_of(std::string_view("/\\\0:", 4)) == std::string_view::npos &&
           !IsAbsolutePath(folder);
}

// The packed data a record template names: the data itself with
// NameIsData, else the found template's; '' when there is none. Found is
// false only when Name (before a "|subfolder") names a template that is
// not there; no name asks for the default one, which may be missing.
std::string TemplateData(std::string_view name, std::string_view paths, bool nameIsData,
                         TTemplateType type, bool& found) {
    found = true;
    if (nameIsData) return std::string(name);
    TTemplateItem item;
    if (FindTemplate(name, item, paths, false, true, type)) return item.Data;
    // Only the text before the bar decides: "Big|sub" without a match gives false, while "" and
    // "|sub" ask for the default template and give true. The caller therefore gets empty data in
    // both cases and tells them apart by this flag.
    found = name.substr(0, name.find('|')).empty();
    return {};
}

}  // namespace

// Maps by name, so the numeric order of the two enums need not agree. Domains and remote accounts
// are not account kinds, and their types are never returned here.
TTemplateType TemplateTypeOfAccount(std::uint8_t kind) {
    switch (kind) {
        case aaUser:
            return ttaaUser;
        case aaMailingList:
            return ttaaMailingList;
        case aaExecutable:
            return ttaaExecutable;
        case aaNotification:
            return ttaaNotification;
        case aaStaticRoute:
            return ttaaStaticRoute;
        case aaCatalog:
            return ttaaCatalog;
        case aaListServer:
            return ttaaListServer;
        case aaGroup:
            return ttaaGroup;
        default:
            return ttaaUser;
    }
}

std::string DefaultTemplateFile() {
    return ConfigFolder() + "template.dat";
}

TTemplateItems GetTemplates() {
    std::lock_guard<std::mutex> guard(TemplatesLock());
    // The return value is copied before the guard is released, so the caller gets a list that
    // later loads do not change.
    return TemplateList();
}

void SetTemplates(TTemplateItems items) {
    std::lock_guard<std::mutex> guard(TemplatesLock());
    TemplateList() = std::move(items);
}

void LoadTemplates(std::string_view paths) {
    std::lock_guard<std::mutex> guard(TemplatesLock());
    LoadTemplatesLocked(paths);
}

bool LoadTemplateFile(std::string_view fileName) {
    std::lock_guard<std::mutex> guard(TemplatesLock());
    return LoadTemplateFileLocked(fileName);
}

bool SaveTemplates(std::string_view fileName) {
    const std::string file = fileName.empty() ? DefaultTemplateFile() : std::string(fileName);
    // Works on a copy, so the lock is not held during file access and other threads can go on
    // searching.
    const TTemplateItems items = GetTemplates();
    if (items.empty()) {
        if (FileExists(file) && !RemoveFile(file)) {
            LogTemplateRefusal("Templates: " + file + " cannot be deleted");
            return false;
        }
        return true;
    }
    TXMLObject list("TEMPLATES");
    for (const TTemplateItem& item : items) {
        TXMLObject* node = list.AddChild("TEMPLATE");
        node->AddChild("NAME", item.Name);
        // Written as a number, the form ReadTemplateItem parses; a type outside the enum survives
        // the round trip too.
        node->AddChild("TYPE", std::to_string(static_cast<int>(item.Type)));
        node->AddChild("DATA", item.Data);
        node->AddChild("FILTER", item.Filter);
        node->AddChild("DEFAULT", item.Default ? "1" : "0");
    }
    if (!ReplaceFileAtomic(file, list.GetXML(false, false), true)) {
        LogTemplateRefusal("Templates: " + file + " cannot be written");
        return false;
    }
    return true;
}

bool FindTemplate(std::string_view name, TTemplateItem& item, std::string_view paths, bool noLoad,
                  bool byType, TTemplateType type) {
    item = TTemplateItem();
    std::string wanted(name);
    std::string files(paths);
    // One lock covers both the load and the search. Otherwise another thread could replace the
    // list between the two, and the search would run over the wrong files.
    std::lock_guard<std::mutex> guard(TemplatesLock());
    if (!noLoad) {
        // The "|subfolder" part is split off only here. With explicit paths, or with NoLoad, the
        // bar stays part of the name that is compared.
        if (files.empty()) {
            files = DefaultTemplateFile();
            const std::size_t bar = wanted.rfind('|');
            if (bar != std::string::npos) {
                const std::string folder = Trim(std::string_view(wanted).substr(bar + 1));
                wanted.resize(bar);
                if (!folder.empty()) {
                    if (!IsPlainSubfolder(folder)) {
                        LogTemplateRefusal("Template " + wanted + ": subfolder " + folder +
                                           " refused");
                        return false;
                    }
                    // For "Local|sub" the paths become the default file, a semicolon and the
                    // subfolder's file, which LoadTemplatesLocked takes as main and extra.
                    files += ';' + ConfigFolder() + folder + "/template.dat";
                }
            }
        }
        LoadTemplatesLocked(files);
    }
    bool found = false;
    // Runs to the end without stopping at a match, which is what makes a later entry override an
    // earlier one.
    for (const TTemplateItem& candidate : TemplateList()) {
        if (byType && candidate.Type != type) continue;
        const bool match = wanted.empty() ? candidate.Default : SameText(wanted, candidate.Name);
        if (!match) continue;
        item = candidate;
        found = true;
    }
    return found;
}

bool ApplyAccountTemplate(std::string_view name, TUserSetting& setting, std::string_view paths,
                          bool nameIsData) {
    bool found = true;
    const std::string data =
        TemplateData(name, paths, nameIsData, TemplateTypeOfAccount(setting.Kind), found);
    if (data.empty()) return found;
    // UnpackBuffer writes over the whole struct, so what must outlive it is copied out first. The
    // image is the raw struct, hence a change to the layout of TUserSetting also changes what
    // stored DATA means.
    const std::string aliases = setting.Aliases.str();
    const std::int32_t domainIndex = setting.DomainIndex;
    if (!UnpackBuffer(data, &setting, static_cast<std::int32_t>(sizeof(TUserSetting)))) return true;
    setting.Aliases = aliases;
    setting.DomainIndex = domainIndex;
    // This is the kind that came with the image. Its mailbox, path and password belong to the
    // template's own record, and without this step the accounts filled from it would share them.
    if (setting.Kind == aaUser) {
        setting.Variant.User.Mailbox = "";
        setting.Variant.User.MailboxPath = "";
        std::string password;
        GeneratePassword(password);
        setting.Variant.User.Password = password.substr(0, 127);
    }
    return true;
}

bool ApplyDomainTemplate(std::string_view name, TDomainConfig& config, std::string_view paths,
                         bool nameIsData) {
    bool found = true;
    const std::string data = TemplateData(name, paths, nameIsData, ttaaDomain, found);
    if (!data.empty()) UnpackBuffer(data, &config, static_cast<std::int32_t>(sizeof config));
    return found;
}

bool ApplyRemoteAccountTemplate(std::string_view name, TRemoteConfig& config,
                                std::string_view paths, bool nameIsData) {
    bool found = true;
    const std::string data = TemplateData(name, paths, nameIsData, ttaaRemoteAccount, found);
    if (!data.empty()) UnpackBuffer(data, &config, static_cast<std::int32_t>(sizeof config));
    return found;
}

TTemplateVariablesHook& TemplateVariablesHook() {
    static TTemplateVariablesHook hook;
    return hook;
}

bool ApplyTemplateVariables(const TTemplateItem& item, TUserSetting& setting) {
    std::vector<std::string> names;
    SplitStringEx(item.Filter, ',', names, true);
    // Checked ahead of the hook, so a template without variables logs nothing when no hook is set.
    if (names.empty()) return true;
    if (!TemplateVariablesHook().IsSet()) {
        LogTemplateRefusal("Template " + item.Name +
                           ": account variables cannot be copied without the administration "
                           "interface");
        return true;
    }
    try {
        TemplateVariablesHook().CallIfSet(std::string_view(item.Data), names, setting);
    } catch (const std::exception& e) {
        LogTemplateRefusal("Template " + item.Name + ": " + e.what());
    }
    return true;
}

bool ApplyTemplateToGroupMembers(std::string_view group, std::string_view templateFile) {
    std::vector<std::string> members;
    ScanGroupMembers(group, &members, "", false, true, nullptr, 0, "", true);
    if (members.empty()) return false;

    const std::string file = ResolvePath(templateFile, "", false);
    TXMLObject document;
    if (file.empty() || !document.LoadFromFile(file)) {
        LogTemplateRefusal("Group template " + std::string(templateFile) + " cannot be read");
        return false;
    }
    const TXMLObject* element = FirstElement(document);
    if (!element) return false;
    const TTemplateItem item = ReadTemplateItem(*element);

    bool processed = false;
    for (const std::string& line : members) {
        const std::string address = ExtractAddress(Trim(GetFirstListItem(line)), true);
        TUserSetting setting;
        std::string domain;
        if (address.empty() || !FindAccount(address, setting, true, &domain) ||
            setting.Kind != aaUser)
            continue;
        // Taken before the hook runs, since the hook may change any field of the record and these
        // aliases are the key for finding the account again.
        const std::string aliases = setting.Aliases.str();
        ApplyTemplateVariables(item, setting);
        // Found again and written under one lock, so that the write lands on
        // the account found.
        const TAccountFileLock lock(domain, true);
        std::int32_t recordNo = FindAccountRecordNo(domain, aliases);
        // The account disappeared after FindAccount read it; the remaining members are still
        // handled.
        if (recordNo < 0) continue;
        if (SaveAccount(domain, setting, recordNo, "System/GroupTemplate", aliases))
            processed = true;
    }
    return processed;
}

}  // namespace corvane
