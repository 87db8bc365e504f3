/*
 * Copies account storage domain by domain, with one loop for each direction behind a single entry
 * point that turns exceptions into a false result and a text. On the way into the database, the
 * names read from domains.cfg drive the loop: each domain gets its row first, then its settings
 * and address, then its accounts, decoded and saved one record at a time. On the way back, the
 * domain rows drive it, and a domain's accounts are gathered in memory before its file is written.
 * Most failures only turn the result false and the loop goes on.
 */
#include "store/StorageConversion.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "db/DBPool.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRows.h"
#include "store/AccountUnit.h"
#include "store/DomainRows.h"
#include "store/DomainUnit.h"
#include "store/internal/AccountFileReader.h"

namespace corvane {
namespace {

// The names of config/domains.cfg, in file order.
std::vector<std::string> FileDomainNames() {
    std::vector<std::string> names;
    const std::string bytes = LoadFileToString(ConfigFolder() + "domains.cfg");
    // The bound leaves out a tail shorter than one entry, so the copy below stays inside the bytes
    // read.
    for (std::size_t pos = 0; pos + kDomainEntrySize <= bytes.size(); pos += kDomainEntrySize) {
        DomainString entry;
        std::memcpy(&entry, bytes.data() + pos, kDomainEntrySize);
        const std::string name = LowerCase(Trim(entry.view()));
        // The first blank entry ends the list; entries after it are not looked at.
        if (name.empty()) break;
        names.push_back(name);
    }
    return names;
}

// The domain's domain.cfg as stored (unscrambled); all zeros when missing.
TDomainConfig FileDomainConfig(const std::string& domain) {
    TDomainConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    const std::string file = DomainConfigFileName(domain);
    if (file.empty()) return config;
    const std::string bytes = LoadFileToString(file);
    // A short file fills only the front of the record, and a longer one is cut to its size.
    const std::size_t n = std::min(bytes.size(), sizeof config);
    std::memcpy(static_cast<void*>(&config), bytes.data(), n);
    // Only the n bytes that were read are unscrambled; running over the rest would turn its zeros
    // into noise.
    ScrambleBuffer(&config, static_cast<std::uint32_t>(n), 0);
    return config;
}

// The first line of the domain's bind.dat; '' when it has none.
std::string FileBindIP(const std::string& domain) {
    if (!IsSafeFolderName(domain)) return {};
    const std::string text = LoadFileToString(ConfigFolder() + domain + "/bind.dat");
    const std::size_t end = text.find_first_of("\r\n");
    return Trim(text.substr(0, end));
}

bool FilesToDatabase() {
    bool result = true;
    std::vector<TDomainListRow> existing;
    if (DBGetDomainCount() > 0 && DBLoadDomainList(existing)) {
        for (auto it = existing.rbegin(); it != existing.rend(); ++it)
            if (!DBDeleteDomain(it->Name)) result = false;
    }
    // The domains are added in file order, so new row numbers follow domains.cfg.
    for (const std::string& domain : FileDomainNames()) {
        const std::string ip = FileBindIP(domain);
        const TDomainConfig config = FileDomainConfig(domain);
        if (!DBAddDomain(domain, "")) {
            LogDBError("The domain " + domain + " cannot be added to the database");
            return false;
        }
        DBSaveDomainConfig(domain, config);
        if (!ip.empty()) DBSetDomainIP(domain, ip);

        TAccountFileReader reader;
        const auto opened = reader.Open(AccountFileName(domain));
        if (opened == TAccountFileReader::orFailed) {
            LogDBError("The accounts of " + domain + " cannot be read");
            result = false;
            continue;
        }
        // No accounts file means a domain without accounts, which is not a failure.
        if (opened == TAccountFileReader::orMissing) continue;
        TUserSetting record;
        std::int32_t read = 0;
        while (reader.Next(record)) {
            ++read;
            DecodeAccountRecord(record);
            std::int32_t id = -1;
            if (!DBSaveAccount(domain, record, id)) result = false;
        }
        // Next also returns false when it stops early, so the count tells a complete read from a
        // broken one. Rows already saved stay.
        if (read != reader.RecordCount()) result = false;
    }
    return result;
}

bool DatabaseToFiles() {
    bool result = true;
    std::vector<TDomainListRow> domains;
    if (!DBLoadDomainList(domains)) return false;
    for (const TDomainListRow& row : domains) {
        TUserInfo info;
        // A domain without rows keeps whatever users.cfg it has.
        if (!DBFindFirstAccount(row.Name, info, -1, 0) || info.RecordCount == 0) {
            // The search is closed on this path too, before the next domain reuses the name info
            // for a new one.
            DBFindCloseAccount(info);
            continue;
        }
        // DBFindNextAccount returns true once the rows are used up, hence the negated loop
        // condition below.
        std::vector<TUserSetting> records;
        // A negative count cast to size_t would ask for a huge reservation; max turns it into 0.
        records.reserve(static_cast<std::size_t>(std::max(info.RecordCount, 0)));
        while (!DBFindNextAccount(info)) records.push_back(info.Setting);
        DBFindCloseAccount(info);
        // A short read would leave a users.cfg with accounts missing: the
        // old file stays instead.
        if (static_cast<std::int32_t>(records.size()) != info.RecordCount) {
            LogDBError("The accounts of " + row.Name + " could not all be read");
            result = false;
            continue;
        }
        if (!WriteAccountFile(row.Name, records)) result = false;
    }
    return result;
}

}  // namespace

bool DBConvertStorage(bool toDatabase, std::string& errorText) {
    errorText.clear();
    try {
        return toDatabase ? FilesToDatabase() : DatabaseToFiles();
    } catch (const std::exception& e) {
        // The text handed to the caller is cut to 255 characters.
        errorText = std::string(e.what()).substr(0, 255);
    } catch (...) {
        errorText = "Unknown error";
    }
    return false;
}

}  // namespace corvane
