/*
 * Keeps and reads the small text files beside the domain records and answers from them which
 * address, limit, quota or allowed domains apply. Line files are loaded whole and scanned by
 * ForEachLine, which stops at the first line its callback accepts, so the order of lines decides.
 * Limits and quotas come from the domain's record first and from a file only when the record gives
 * 0. A change of the bound address goes to the file, then to the database, then to the flag of the
 * in-memory entry. The two hooks start unset, and callers supply the answer for that case.
 */
#include "store/DomainSideFiles.h"

#include <unistd.h>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"

namespace corvane {
namespace {

// Calls Fn with each line of Text (LF or CR LF ends; a last line without a
// break counts) until it returns true.
template <class Fn>
bool ForEachLine(std::string_view text, Fn fn) {
    // For "a\r\nb" the callback gets "a" and then "b". A break at the very end adds no empty last
    // line, but an empty line in between is passed on. Empty text never reaches the callback and
    // gives false.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (fn(line)) return true;
        start = end + 1;
    }
    return false;
}

bool IsReadableFile(const std::string& fileName) {
    // access() also succeeds for a directory, so a folder of that name has to be ruled out
    // separately.
    return ::access(fileName.c_str(), R_OK) == 0 && !FolderExists(fileName);
}

}  // namespace

void SetDomainBindIP(std::int32_t index, std::string_view ip, bool skipFile) {
    const std::string name = GetDomainName(index);
    // The name becomes part of a path, so a name that is refused here skips only the file; the
    // database and flag steps still follow.
    if (!skipFile && IsSafeFolderName(name)) {
        const std::string folder = ConfigFolder() + name + "/";
        const std::string path = folder + "bind.dat";
        if (ip.empty())
            RemoveFile(path);
        else if (FolderExists(folder))
            ReplaceFileAtomic(path, std::string(ip) + "\r\n");
    }
    if (MailServer().Config.C_System_Storage_Accounts_StorageMode == dbDB &&
        DatabaseLayerLoaded() && DomainIPDatabaseHook().IsSet() && !name.empty()) {
        try {
            // The gate is held until the end of the try block, so it is released again before the
            // flag is set, also after an exception.
            TDBAccessGuard gate;
            DomainIPDatabaseHook().CallOr(false, name, ip);
        } catch (...) {
            // The file and the flag still say what was asked for.
        }
    }
    // Readers go by this flag: while it is 0, GetDomainBindIP returns '' even if a bind.dat
    // exists.
    SetDomainEntryFlag(index, ip.empty() ? 0 : 1);
}

void GetDomainBoundIP(std::string_view domain, std::string& ip) {
    ip.clear();
    // With true an unknown name gives a negative index. With false it would give the primary
    // domain, whose address would then be reported for a foreign name.
    const std::int32_t index = GetDomainIndex(domain, true);
    if (index < 0) return;
    ip = Trim(GetFirstListItem(GetDomainBindIP(index)));
}

bool FindDomainByBoundIP(std::string_view ip, std::int32_t& index) {
    index = -1;
    const std::int32_t count = GetDomainCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string bound = GetDomainBindIP(i);
        // A domain without an address is skipped before matching, so it cannot be found through an
        // empty list.
        if (!bound.empty() && MatchItemLists(bound, ip, false)) {
            index = i;
            return true;
        }
    }
    return false;
}

void ReadKeyValueFile(std::string_view fileName, std::string_view key, std::string& value) {
    value.clear();
    const std::string text = LoadFileToString(fileName);
    const std::string prefix = LowerCase(key) + "=";
    ForEachLine(text, [&](std::string_view raw) {
        // The whole line is lower-cased, so the value comes back in lower case too. Blanks around
        // '=' are not removed, and "example.com = 9" therefore does not match the key example.com.
        const std::string line = LowerCase(StripComment(raw));
        if (line.compare(0, prefix.size(), prefix) != 0 && line.compare(0, 2, "*=") != 0)
            return false;
        // Cutting after the first '=' keeps later ones: "example.com=a=b" gives "a=b".
        value = line.substr(line.find('=') + 1);
        return true;
    });
}

std::int32_t ReadKeyValueNumber(std::string_view fileName, std::string_view key) {
    std::string value;
    ReadKeyValueFile(fileName, key, value);
    value = Trim(value);
    return value.empty() ? 0 : StrToNum(value);
}

std::int32_t GetDomainAccountLimit(std::string_view domain) {
    TDomainConfig config;
    // A record that cannot be loaded is treated like one with 0, and the file decides.
    if (LoadDomainConfig(domain, config) && config.D_AccountNumber != 0)
        return config.D_AccountNumber;
    return ReadKeyValueNumber(ConfigFolder() + "limits.dat", domain);
}

bool CheckDomainDiskQuota(std::string_view domain, const TDomainConfig* config,
                          std::uint32_t* used) {
    if (used) *used = 0;
    std::uint32_t quota = 0;
    if (config) {
        quota = config->D_DiskQuota;
    } else {
        TDomainConfig own;
        if (GetDomainConfigByIndex(own, GetDomainIndex(domain, false))) quota = own.D_DiskQuota;
    }
    if (quota == 0) {
        const std::int32_t fromFile = ReadKeyValueNumber(ConfigFolder() + "diskquot.dat", domain);
        // A negative number counts as no quota; cast directly, -1 would become 4,294,967,295 kB.
        quota = fromFile > 0 ? static_cast<std::uint32_t>(fromFile) : 0;
    }
    if (quota == 0) return true;
    // A name that cannot be a folder has no folder to measure.
    if (!IsSafeFolderName(domain)) return false;
    std::int64_t size = 0;
    std::int64_t count = 0;
    GetFolderTotals(MailServer().C_System_Storage_Dir_MailPath.str() + std::string(domain) + "/",
                    size, count, false);
    // Only the reported figure is cut to 32 bits: 5 GiB is reported as 1 GiB, while the comparison
    // below uses the full size.
    if (used) *used = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) & 0xFFFFFFFFu);
    // The division rounds down. With a quota of 100, a total of 102,399 bytes counts as 99 kB and
    // passes, and 102,400 bytes gives 100 and fails.
    return size / 1024 < static_cast<std::int64_t>(quota);
}

bool IsDomainAllowedInFolder(std::string_view folder, std::string_view domain,
                             std::string_view ownDomain) {
    // This answer holds only while there is no readable domain.dat. Once one is read it decides
    // alone, so an empty file refuses even the account's own domain.
    bool allowed = SameText(domain, ownDomain);
    if (folder.empty()) return allowed;
    const std::string fileName = SetTrailingSlash(folder, true) + "domain.dat";
    if (!IsReadableFile(fileName)) return allowed;
    const std::string wanted = LowerCase(domain);
    const std::string text = LoadFileToString(fileName);
    return ForEachLine(text, [&](std::string_view raw) {
        const std::string line = LowerCase(Trim(StripComment(raw)));
        return line == wanted || line == "*";
    });
}

TAccountFolderHook& AccountFolderHook() {
    // Created on first use, so installing code can call this at any time, static initialization
    // included.
    static TAccountFolderHook hook;
    return hook;
}

bool IsDomainAllowedForAccount(const TUserSetting& setting, std::string_view domain,
                               std::string_view ownDomain) {
    std::string folder;
    try {
        const std::string address = MainAlias(setting) + "@" + std::string(ownDomain);
        folder = AccountFolderHook().CallOr(std::string(), setting, address);
    } catch (...) {
        // With no folder, the check below allows only the account's own domain.
        folder.clear();
    }
    return IsDomainAllowedInFolder(folder, domain, ownDomain);
}

TDomainIPDatabaseHook& DomainIPDatabaseHook() {
    static TDomainIPDatabaseHook hook;
    return hook;
}

}  // namespace corvane
