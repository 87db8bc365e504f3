/*
 * Takes a folder name from the wire to a directory in steps that build on each other. A name is
 * checked as the client sent it, mapped to its storage name, then joined under a root directory.
 * The check has to come before the mapping, because the storage name "~spam" would itself fail it.
 * The join tests the levels again and adds what names alone cannot show: where symbolic links
 * lead. No state is kept here; the spam settings are fetched anew on each use.
 */
#include "mail/imap/FolderNames.h"

#include <cstddef>
#include <memory>

#include "core/MailServerRecord.h"
#include "mail/antispam/SpamSettings.h"
#include "platform/os/ConfinedFiles.h"
#include "platform/os/WholeFile.h"
#include "platform/text/SameText.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"

namespace corvane {

namespace {

constexpr std::string_view kInbox = "inbox";

// Takes decoded UTF-16 units, so it also finds the C1 range: "&AIU-" is plain ASCII on the wire
// but decodes to 0x85.
bool IsControl(char16_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// Whether Name, which begins with '~', names another account's tree:
// Prefix, then a first level holding '@'.
bool IsOtherUserName(std::string_view name, std::string_view prefix) {
    // An empty prefix would match every name, so it matches none.
    if (prefix.empty() || name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = name.substr(prefix.size());
    // Without a '/' the whole rest is the owner. "~work/x@y" gives the owner "work", and the '@'
    // further down does not count.
    const std::string_view owner = rest.substr(0, rest.find(kIMAPSeparator));
    return owner.find('@') != std::string_view::npos;
}

// Whether every level of Path (split at '/') is a name a directory may
// have below its parent: not empty, "." or "..", without NUL or control
// characters.
bool AreFolderLevels(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(kIMAPSeparator, start);
        const std::string_view level = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!IsConfinedName(level)) return false;
        // The cast matters where char is signed: a byte of 128 or above would be negative there
        // and count as a control character.
        for (const char c : level)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

void MapIMAPFolderName(std::string& name, bool spamMapping, char separator, bool upperInbox) {
    const std::string_view word = upperInbox ? "INBOX" : "inbox";
    if (SameText(name, kInbox)) {
        name = word;
    } else if (name.size() > kInbox.size() && StartsText(name, kInbox) &&
               (name[kInbox.size()] == '*' || name[kInbox.size()] == separator)) {
        // Both inbox words have five letters, so the rest of the name keeps its place.
        name.replace(0, kInbox.size(), word);
    }
    if (spamMapping) {
        const std::shared_ptr<const TSpamSettings> spam = SpamSettings();
        // An empty setting is ruled out first, or an empty name would equal it and turn into
        // "~spam". The whole name is compared, so "Spam/Old" stays as it is.
        if (!spam->SpamIMAPFolderUTF7.empty() && SameText(name, spam->SpamIMAPFolderUTF7))
            name = kSpamFolderName;
    }
}

bool HasIMAPSpamFolder(const TUserSetting& account) {
    if (!MailServer().C_AS_General_Enable) return false;
    const std::shared_ptr<const TSpamSettings> spam = SpamSettings();
    if (!spam->SpamUseIMAP || spam->SpamIMAPFolderUTF7.empty()) return false;
    if (account.Kind != aaUser) return false;
    // The User part of Variant is read only after Kind has been found to be aaUser.
    switch (account.Variant.User.SpamFolder) {
        case sfmDefault:
            return spam->UseSpamFolder;
        case sfmFolder:
            return true;
        default:
            return false;
    }
}

void NormalizeIMAPFolderName(std::string& folderName, bool diskForm, char separator) {
    std::string result;
    result.reserve(folderName.size());
    std::size_t start = 0;
    // Runs one step past the last character so that the final level is appended by the same code
    // as the others.
    for (std::size_t i = 0; i <= folderName.size(); ++i) {
        const bool end = i == folderName.size();
        if (!end && folderName[i] != '/' && folderName[i] != '\\' && folderName[i] != separator)
            continue;
        // Two separators in a row leave i equal to start, which drops the empty level: "//Spam//"
        // gives "Spam".
        if (i > start) {
            if (!result.empty()) result += separator;
            result.append(folderName, start, i - start);
        }
        start = i + 1;
    }
    // Mapped only now that the separators are uniform: in "INBOX\Work" the inbox would not be
    // recognised before '\' has become Separator.
    MapIMAPFolderName(result, false, separator, !diskForm);
    folderName = std::move(result);
}

bool IsValidIMAPFolderName(std::string_view name, std::string_view sharedPrefix) {
    if (name.empty() || !IsValidIMAPUTF7(name) || !AreFolderLevels(name)) return false;
    // Decoding relies on the validity test above, and catches what a test of the raw bytes cannot:
    // "&AAk-" holds a tab.
    for (const char16_t unit : DecodeIMAPUTF7ToUTF16(name))
        if (IsControl(unit)) return false;
    if (name.front() == '~')
        return IsOtherUserName(name, kOtherUserPrefix) || IsOtherUserName(name, sharedPrefix);
    return true;
}

bool HasReservedFolderLevel(std::string_view name) {
    static constexpr std::string_view kSuffixes[] = {".dat", ".lock", ".imap", ".tmp", ".cpy"};
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find(kIMAPSeparator, start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view level = name.substr(start, end - start);
        for (const std::string_view suffix : kSuffixes)
            if (level.size() >= suffix.size() &&
                SameText(level.substr(level.size() - suffix.size()), suffix))
                return true;
        start = end + 1;
    }
    return false;
}

bool JoinIMAPFolderPath(std::string_view root, std::string_view folder, std::string& path) {
    // Cleared first so that every refusal leaves Path empty. Root and Folder must therefore not be
    // views into Path.
    path.clear();
    if (root.empty()) return false;
    // Removes one slash only: "inbox//" still ends with an empty level and is refused, while "/"
    // alone comes to stand for Root.
    if (!folder.empty() && folder.back() == kIMAPSeparator) folder.remove_suffix(1);
    if (!folder.empty() && !AreFolderLevels(folder)) return false;
    const std::string base = SetTrailingSlash(root);
    std::string joined = folder.empty() ? base : base + std::string(folder) + '/';
    // The level test sees names only; a link inside Root that leads elsewhere passes it and is
    // stopped here, before Path is set.
    if (!IsRealPathInside(base, joined, !folder.empty())) return false;
    path = std::move(joined);
    return true;
}

}  // namespace corvane
