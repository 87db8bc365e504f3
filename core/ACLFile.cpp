#include "core/ACLFile.h"

#include <optional>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

std::string WithoutTrailingSlash(std::string_view key) {
    if (!key.empty() && key.back() == '/') key.remove_suffix(1);
    return std::string(key);
}

// Whether Key is OldKey or lies below it, ignoring letter case.
bool IsAtOrBelow(std::string_view key, std::string_view oldKey) {
    if (key.size() < oldKey.size() || !SameText(key.substr(0, oldKey.size()), oldKey)) return false;
    return key.size() == oldKey.size() || key[oldKey.size()] == '/';
}

struct TFolderItem {
    std::string Key;   // decoded
    std::string Text;  // the item as written, without its ','
    bool Moved = false;
};

std::string RenameLine(std::string_view line, std::string_view oldKey, std::string_view newKey,
                       bool& changed) {
    std::string work(line);
    for (char& c : work)
        if (c == ';') c = ',';
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = work.find(',', start);
        parts.push_back(work.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::vector<TFolderItem> items;
    bool moved = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        TFolderItem item;
        const std::size_t eq = parts[i].find('=');
        item.Key = URLDecode(Trim(parts[i].substr(0, eq)));
        item.Text = parts[i];
        if (IsAtOrBelow(item.Key, oldKey)) {
            std::string key = std::string(newKey) + item.Key.substr(oldKey.size());
            if (key.rfind("./", 0) == 0) key.erase(0, 2);
            item.Key = key;
            item.Text = URLEncode(key) + (eq == std::string::npos ? "" : parts[i].substr(eq));
            item.Moved = moved = true;
        }
        items.push_back(std::move(item));
    }
    if (!moved) return std::string(line);
    changed = true;
    std::string out = parts[0];
    for (const TFolderItem& item : items) {
        if (!item.Moved) {
            bool replaced = false;
            for (const TFolderItem& other : items)
                if (other.Moved && SameText(other.Key, item.Key)) replaced = true;
            if (replaced) continue;
        }
        out += "," + item.Text;
    }
    return out;
}

}  // namespace

std::string RenameACLFolderKeys(std::string_view text, std::string_view oldKey,
                                std::string_view newKey, bool& changed) {
    changed = false;
    const std::string from = WithoutTrailingSlash(oldKey);
    const std::string to = WithoutTrailingSlash(newKey);
    if (from.empty() || SameText(from, to)) return std::string(text);
    TStringList lines;
    lines.SetText(text);
    std::string out;
    for (int i = 0; i < lines.Count(); ++i) {
        if (Trim(lines[i]).empty()) continue;
        out += RenameLine(lines[i], from, to, changed) + "\r\n";
    }
    return changed ? out : std::string(text);
}

bool RenameACLFolderTree(std::string_view aclFile, std::string_view oldKey,
                         std::string_view newKey) {
    TGlobalLockGuard lock(tlFile);
    if (!FileExists(aclFile)) return true;
    // The account store and the IMAP service rewrite the file from
    // different processes.
    std::optional<TInterProcessLock> fileLock;
    if (!LockFileForWriting(std::string(aclFile), fileLock)) return false;
    bool changed = false;
    const std::string text =
        RenameACLFolderKeys(LoadFileToString(aclFile), oldKey, newKey, changed);
    return !changed || ReplaceFileAtomic(aclFile, text);
}

}  // namespace corvane
