// Helpers of the account store's tests: account records of each kind and
// domains with their records in a throw-away installation.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane::testing {

// A user account with the aliases, mailbox name and password given.
inline TUserSetting MakeUser(const std::string& aliases, const std::string& mailbox = "",
                             const std::string& password = "") {
    TUserSetting s;
    s.Kind = aaUser;
    s.Aliases = aliases;
    s.Variant.User.Mailbox = mailbox;
    s.Variant.User.Password = password;
    return s;
}

// An account of Kind with the aliases given and nothing else set.
inline TUserSetting MakeAccount(TAliasAttribute kind, const std::string& aliases) {
    TUserSetting s;
    s.Kind = kind;
    s.Aliases = aliases;
    return s;
}

// A domain record of Type with everything else zero.
inline TDomainConfig MakeDomainConfig(TDomainType type = dtStandard) {
    TDomainConfig c;
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    c.D_Type = type;
    return c;
}

// Adds Name to the domain list and saves Config as its record.
inline void AddDomainWithConfig(const TestInstallation& inst, const std::string& name,
                                const TDomainConfig& config) {
    inst.AddDomains({name.c_str()});
    SaveDomainConfig(config, FindDomainIndex(name, true), true, "");
}

// Writes Records as the domain's users.cfg.
inline void WriteAccounts(const std::string& domain, const std::vector<TUserSetting>& records) {
    WriteAccountFile(domain, records);
}

// The bytes of a record.
inline std::string RecordBytes(const TUserSetting& s) {
    return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

}  // namespace corvane::testing
