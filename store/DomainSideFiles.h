// Per-domain settings kept in small text files beside the domain records:
//   config/<domain>/bind.dat  the domain's bound address, or a ';'-list of
//                             addresses (first line only); mirrored by the
//                             flag byte of the domain's table entry;
//   config/limits.dat         lines domain=maximum number of accounts;
//   config/diskquot.dat       lines domain=disk quota in kB;
//   domain.dat                in an account's folder: the domains the
//                             account may use, one per line, "*" for all.
// In limits.dat and diskquot.dat a line "*=value" applies to every domain,
// and the first line that applies wins. Missing files mean "not set".
// (config/bind.dat with the outgoing bind settings is another file.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"
#include "store/DomainUnit.h"

namespace corvane {

struct TUserSetting;

// Stores the bound address of the domain at Index: unless SkipFile, a
// non-empty IP becomes the only line of its bind.dat (nothing is written
// when the domain folder does not exist) and an empty IP deletes the file;
// in SQL storage the Domains row's D_IP is set too. The entry's flag
// becomes 1 for a non-empty IP, 0 for an empty one, whether or not the file
// could be written.
void SetDomainBindIP(std::int32_t index, std::string_view ip, bool skipFile);

// The first ';'-item of the bound address of Domain (found with NoDefault);
// '' when it has none or is not a domain of the table.
void GetDomainBoundIP(std::string_view domain, std::string& ip);

// The first domain, in table order, whose bound addresses share an item
// with the ';'-list IP; true and its index, or false and -1.
bool FindDomainByBoundIP(std::string_view ip, std::int32_t& index);

// The value of the first line of FileName (comments stripped, lower-cased)
// that begins with Key + "=" (Key lower-cased) or with "*="; the rest of
// that line after its first '='. '' when there is none or no file.
void ReadKeyValueFile(std::string_view fileName, std::string_view key, std::string& value);
// That value as a number; 0 when empty or not a number.
std::int32_t ReadKeyValueNumber(std::string_view fileName, std::string_view key);

// The domain's account limit: D_AccountNumber of its record when not 0,
// else its value in limits.dat; 0 = no limit.
std::int32_t GetDomainAccountLimit(std::string_view domain);

// Whether the domain is below its disk quota: Config's D_DiskQuota (the
// domain's own record when Config is null, the primary domain's for a name
// not in the list), or when that is 0 its value in diskquot.dat; quota 0
// means no limit (true). Otherwise the bytes of the mail folder + Domain +
// "/" and everything below it, in kB (div 1,024), must be less than the
// quota. Used, when given, receives the low 32 bits of that byte total
// (0 when there is no quota).
bool CheckDomainDiskQuota(std::string_view domain, const TDomainConfig* config,
                          std::uint32_t* used = nullptr);

// Whether an account may use Domain: when Folder holds a domain.dat, only
// the domains it lists (or every domain, for a line "*"); otherwise only
// its own domain (compared without regard to case).
bool IsDomainAllowedInFolder(std::string_view folder, std::string_view domain,
                             std::string_view ownDomain);

// The folder of an account (with a trailing '/'), given the account and
// its address; installed by the mailbox-path code. While unset, accounts
// have no domain.dat.
using TAccountFolderHook =
    THook<std::string(const TUserSetting& setting, std::string_view address)>;
TAccountFolderHook& AccountFolderHook();

// IsDomainAllowedInFolder for the folder of the account Setting of
// OwnDomain.
bool IsDomainAllowedForAccount(const TUserSetting& setting, std::string_view domain,
                               std::string_view ownDomain);

// The SQL routine that sets D_IP of the domain's Domains row; installed by
// the database routine table, called inside the database-access gate.
using TDomainIPDatabaseHook = THook<bool(std::string_view domain, std::string_view ip)>;
TDomainIPDatabaseHook& DomainIPDatabaseHook();

}  // namespace corvane
