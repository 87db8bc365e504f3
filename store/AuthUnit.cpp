/*
 * Checks a log-in name and its answer against the stored accounts and hands back the matching
 * record with its domain. AuthenticateImpl turns the name into a TLoginSearch, which fixes how
 * names are compared, which domains are read and in how many passes. The cache is walked first,
 * then users.cfg files or SQL rows, and each source passes its candidates to CheckAccountRecord,
 * which adds to the counters in that search. Those counters decide afterwards whether a failure is
 * charged to an account. In full-address mode a failed outside call is repeated for the alias
 * target and the cluster members, one level deep. AuthenticateAccount wraps it all and turns an
 * exception into a refusal.
 */
#include "store/AuthUnit.h"
#include "store/LocalAddresses.h"

#include <algorithm>
#include <exception>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "crypto/auth/DigestMD5.h"
#include "crypto/auth/HttpDigest.h"
#include "crypto/auth/NTLM.h"
#include "crypto/auth/SKey.h"
#include "crypto/auth/Scram.h"
#include "crypto/hash/SecretCompare.h"
#include "crypto/hash/StringDigests.h"
#include "net/ldap/LDAPBinding.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/CacheUnit.h"
#include "store/ClusterUnit.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"

namespace corvane {

namespace {

// The state of one log-in search.
struct TLoginSearch {
    TAuthenticationType Method = gmPASS;
    std::string Login;
    // This view and the other three borrow the caller's text, so a search must not outlive the
    // AuthenticateImpl call that filled it.
    std::string_view Response;
    std::string_view Challenge;
    std::string Mailbox;
    std::string LookupDomain;
    std::string_view LocalAddress;
    std::string_view ClientAddress;
    // Selects the comparison in IsNameCandidate: true matches Mailbox against the alias list and
    // LookupDomain against the domain, false compares the whole Login with the mailbox name in
    // whichever domain is read.
    bool AnyDomain = false;
    bool SuperUser = false;
    // First and Last are 1-based and inclusive, while the domain table is 0-based, so domain d is
    // read as d - 1. The initial 1..0 is an empty range. Only the file search uses them.
    std::int32_t First = 1;
    std::int32_t Last = 0;
    // With 1 the range is read once; with 2 the remaining domains follow it; 0 switches off the
    // cache, file and SQL searches alike.
    std::int32_t Passes = 1;
    // Correct and Wrong move only while the log-in policy is enabled. With it off both stay 0, and
    // the failure branch in AuthenticateImpl does nothing.
    std::int32_t Correct = 0;
    std::int32_t Wrong = 0;
    TUserSetting LastWrong;
    bool AtLimit = false;

    // Forgets what earlier candidate tests counted; the next search tests
    // every candidate again.
    void ResetCounts() {
        // LastWrong can stay as it is: it is read only when Wrong is 1, and the step that raises
        // Wrong stores a new record first.
        Correct = 0;
        Wrong = 0;
        AtLimit = false;
    }
};

void LogAnyPasswordLogin(const TLoginSearch& search, const TUserSetting& record,
                         std::string_view domain) {
    std::string line = "Any-password log-in accepted, user=";
    line += MainAlias(record);
    line += "@";
    line += domain;
    line += ", service=";
    line += LogServiceName();
    // The address is left out when the caller did not give one, so a missing "IP=" part means
    // unknown, not local.
    if (!search.ClientAddress.empty()) {
        line += ", IP= ";
        line += search.ClientAddress;
    }
    WriteLog(GetThreadNumber(), ltMaintenance,
             LogServiceName().empty() ? "SYSTEM" : LogServiceName(), line, 1);
}

// Whether Record is a user whose name the log-in names.
bool IsNameCandidate(const TLoginSearch& search, const TUserSetting& record,
                     std::string_view domainName) {
    if (record.Kind != aaUser) return false;
    if (!search.AnyDomain) {
        // Mailbox names may repeat across domains, so in this mode several records can be
        // candidates for one log-in. The comparison of lengths comes first and spares most records
        // the text comparison.
        const std::string_view mailbox = record.Variant.User.Mailbox.view();
        return mailbox.size() == search.Login.size() && SameText(mailbox, search.Login);
    }
    return MatchAliasList(search.Mailbox, record.Aliases.str()) &&
           SameText(domainName, search.LookupDomain);
}

// The candidate test of one record of DomainName (table index
// DomainIndex); Record is a copy the test may change.
bool CheckAccountRecord(TLoginSearch& search, TUserSetting& record, std::string_view domainName,
                        std::int32_t domainIndex, std::string& acceptedDomain) {
    const TMailServer& s = MailServer();
    if (!IsNameCandidate(search, record, domainName)) return false;
    TUserAccount& user = record.Variant.User;

    std::string ownPassword;
    // A super-user log-in is checked by putting the server-wide password into the copied record
    // for the duration of the test. The account's own password is kept aside, because the record
    // may become the caller's result.
    if (search.SuperUser) {
        ownPassword = user.Password.str();
        user.Password = s.C_Accounts_Policies_SuperUserPassword.str();
    }
    const std::string password = user.Password.str();

    bool correct = false;
    const bool anyPassword = user.AuthMode == amAny;
    // This test comes first, so an amAny account is accepted whatever the method and the answer,
    // an empty one included.
    if (anyPassword) {
        correct = true;
    } else if (search.SuperUser && password.empty()) {
        // Without a configured super-user password the log-in is refused here, before an external
        // check could be asked.
        correct = false;
    } else if (search.Method == gmPASS && user.AuthMode != amStandard) {
        // Only a plain password can be passed on to an outside authority. Digest methods on such
        // accounts fall through to the next branch and are checked against the password in the
        // record.
        correct = AuthenticateExternal(record, domainName, search.Response);
    } else {
        std::string syncUser;
        // The SyncML digest covers the user name as well, so the name has to be rebuilt as the
        // client wrote it, with the master domain of the cluster.
        if (search.Method == gmSYNCMLMD5) {
            std::string master;
            GetClusterMasterDomain(search.LookupDomain, master);
            syncUser = search.Mailbox + "@" + master;
        }
        correct = CheckLoginResponse(search.Method, search.Response, search.Challenge, password,
                                     syncUser);
    }
    // Must run before the record is stored in LastWrong or returned; otherwise the super-user
    // password would travel on as the account's own and reach the cache.
    if (search.SuperUser) user.Password = ownPassword;

    if (s.C_Accounts_Policies_Login_Enable) {
        if (correct) {
            // The policy can turn a right answer into a refusal through failed. Correct is raised
            // even then, so that a blocked user who types the right password is not charged with
            // another failure.
            bool failed = false;
            if (ApplyLoginPolicy(record, false, failed, search.LocalAddress)) search.AtLimit = true;
            if (failed) correct = false;
            ++search.Correct;
        } else {
            search.LastWrong = record;
            ++search.Wrong;
        }
    }
    if (!correct) return false;

    // A domain bound to addresses accepts a log-in only through one of them. An unbound domain, an
    // unknown local address and full-address mode all skip the test. It comes after the counting,
    // so a right answer at the wrong address still counts as correct and charges no failure.
    if (!search.AnyDomain && !s.C_Accounts_Policies_Login_DisableDomainIPLogin &&
        GetDomainEntryFlag(domainIndex) && !search.LocalAddress.empty() &&
        !ListsIntersect(search.LocalAddress, GetDomainBindIP(domainIndex), ';'))
        return false;

    acceptedDomain = std::string(domainName);
    return true;
}

bool SearchCache(TLoginSearch& search, TUserSetting& setting, std::string& domain) {
    if (MailServer().C_Accounts_Global_Accounts_DisableCache || search.Passes <= 0) return false;
    std::string accepted;
    const bool found = WalkAccountCache(
        [&](const TUserSetting& entry, std::string_view entryDomain) {
            // Repeats the first test of CheckAccountRecord on the entry itself, so that only real
            // candidates are copied.
            if (!IsNameCandidate(search, entry, entryDomain)) return false;
            TUserSetting record = entry;
            return CheckAccountRecord(search, record, entryDomain,
                                      GetDomainIndex(entryDomain, true), accepted);
        },
        setting, domain);
    // The account and its domain are delivered by WalkAccountCache; the name collected in accepted
    // is not used.
    return found;
}

bool SearchFiles(TLoginSearch& search, TUserSetting& setting, std::string& domain) {
    std::int32_t searchedFirst = 0;
    std::int32_t searchedLast = -1;
    // Example with three domains and First = Last = 2: pass 1 reads domain 2, then the range
    // becomes 1..3 and pass 2 reads 1 and 3, skipping 2. Reading 2 again would count its
    // candidates twice and hide a single wrong answer from the policy.
    for (std::int32_t pass = 1; pass <= search.Passes; ++pass) {
        for (std::int32_t d = search.First; d <= search.Last; ++d) {
            // A domain the first pass read is not read again, so that its
            // candidates are counted once.
            if (pass > 1 && d >= searchedFirst && d <= searchedLast) continue;
            const std::string name = GetDomainName(d - 1);
            if (name.empty()) continue;
            TUserInfo info;
            if (!FindFirstAccount(name, info)) continue;
            bool found = false;
            std::string accepted;
            // False means that another record was delivered in info.Setting, so the loop ends on
            // true.
            while (!FindNextAccount(info)) {
                TUserSetting record = info.Setting;
                if (CheckAccountRecord(search, record, name, d - 1, accepted)) {
                    setting = record;
                    domain = accepted;
                    found = true;
                    break;
                }
            }
            // Reached after a match as well as at the end of the list, which is why the match
            // leaves the loop with break and not with return.
            FindCloseAccount(info);
            if (found) return true;
        }
        searchedFirst = search.First;
        searchedLast = search.Last;
        search.First = 1;
        search.Last = GetDomainCount();
    }
    return false;
}

bool SearchDatabase(TLoginSearch& search, TUserSetting& setting, std::string& domain) {
    const TLoginDatabase& db = LoginDatabase();
    // The three routines are needed together: without LoadAccountByID a set opened by
    // FindLoginAccount could not be released.
    if (search.Passes <= 0 || !db.FindLoginAccount.IsSet() || !db.ReadLoginColumns.IsSet() ||
        !db.LoadAccountByID.IsSet() || !EnsureDatabaseLoaded(false))
        return false;
    try {
        // Held until the function returns, so that finding, reading and loading happen within one
        // stay inside the gate.
        TDBAccessGuard gate;
        void* set =
            db.FindLoginAccount.CallOr(nullptr, std::string_view(search.Login), search.AnyDomain);
        // No handle means no candidates and nothing to release, so leaving here skips
        // LoadAccountByID.
        if (!set) return false;
        bool found = false;
        std::int32_t acceptedRow = 0;
        try {
            TUserSetting record;
            std::string rowDomain;
            std::int32_t rowId = 0;
            std::string accepted;
            while (db.ReadLoginColumns.CallOr(false, set, search.AnyDomain, record, rowDomain,
                                              rowId)) {
                // CheckAccountRecord may change what it gets, so it works on a copy; record goes
                // back to ReadLoginColumns for the next row.
                TUserSetting candidate = record;
                if (CheckAccountRecord(search, candidate, rowDomain,
                                       GetDomainIndex(rowDomain, true), accepted)) {
                    found = true;
                    acceptedRow = rowId;
                    domain = accepted;
                    break;
                }
            }
        } catch (...) {
            // A failure while reading must not leave the function yet: found is cleared so that
            // the call below releases the set without loading a row.
            found = false;
        }
        // Called whatever happened above: it releases the set.
        std::string loadedDomain = domain;
        const bool loaded =
            db.LoadAccountByID.CallOr(false, set, found, acceptedRow, setting, loadedDomain);
        // A match whose full row cannot be loaded is a failed log-in, since the candidate holds
        // only the log-in columns. Domain may have been set by then, so callers may use it only
        // after true.
        return found && loaded;
    } catch (...) {
        return false;
    }
}

// Marks the account active now: its active.dat, an empty file whose
// modification time is the last activity.
void TouchActiveFile(const TUserSetting& setting) {
    const std::string folder = AccountMailboxFolder(setting);
    // An account without a mailbox folder has nowhere to keep the file and is passed over
    // silently.
    if (folder.empty()) return;
    const std::string path = folder + "active.dat";
    try {
        // Both ways of failing, a false result and an exception, end in a log line. An exception
        // that got out would reach AuthenticateAccount and turn an accepted log-in into a refusal.
        if (!SaveStringToFile("", path)) WriteLog(0, ltError, "SYSTEM", "Cannot write " + path, 1);
    } catch (const std::exception&) {
        WriteLog(0, ltError, "SYSTEM", "Cannot write " + path, 1);
    }
}

bool AuthenticateImpl(TAuthenticationType method, std::string_view login, std::string_view response,
                      std::string_view challenge, TUserSetting& setting, std::string& domain,
                      std::string_view localAddress, bool noDelay, bool requireAddress,
                      bool topLevel, bool* lockedOut, std::string_view clientAddress) {
    const TMailServer& s = MailServer();
    TLoginSearch search;
    search.Method = method;
    search.Response = response;
    search.Challenge = challenge;
    search.LocalAddress = localAddress;
    search.ClientAddress = clientAddress;
    // Taken before the search, so a newly cached account is entered with the time the search began
    // and not the time it ended.
    const std::int32_t stamp = CacheClockNow();

    std::string name(login);
    // When super-user log-ins are off the '|' stays in the name and is compared like any other
    // character.
    search.SuperUser = s.C_Accounts_Policies_SuperUser && !name.empty() && name.front() == '|';
    if (search.SuperUser) name.erase(0, 1);
    // A super-user log-in forces full-address mode even when the server setting and the caller
    // leave it off.
    search.AnyDomain =
        s.Config.C_Accounts_Policies_Login_LoginSettings || requireAddress || search.SuperUser;
    name = NormalizeNameKey(name);
    if (s.Config.C_Accounts_Policies_Login_ConvertChars && name.find('@') == std::string::npos) {
        for (char c : {'%', '&', '/'}) {
            if (name.find(c) == std::string::npos) continue;
            std::replace(name.begin(), name.end(), c, '@');
            break;
        }
    }
    search.Login = name;
    const std::int32_t domainCount = GetDomainCount();
    search.First = 1;
    search.Last = domainCount;
    search.Passes = 1;

    auto fail = [&]() {
        // Retries run with topLevel false, so one outside call waits at most once here, however
        // many domains it tried.
        if (topLevel && !noDelay) LoginSleep(kFailedLoginDelayMs);
        return false;
    };

    const bool hasAt = search.Login.find('@') != std::string::npos;
    if (hasAt || search.AnyDomain) {
        SplitAddress(search.Login, search.Mailbox, search.LookupDomain, false);
        search.LookupDomain = LowerCase(search.LookupDomain);
        if (!hasAt) {
            // A bare name cannot say which of several domains it means, so full-address mode
            // refuses it; with one domain that domain is filled in.
            if (domainCount > 1) return fail();
            search.Login += '@' + GetDomainName(0);
        }
        // Cluster members other than the master refuse a direct log-in. The retry loop further
        // down calls with topLevel false and so passes this test, which is how accounts in those
        // members are reached through the master's name.
        if (topLevel) {
            std::int32_t cluster = -1;
            bool isMaster = false;
            if (FindDomainCluster(search.LookupDomain, cluster, &isMaster) && !isMaster)
                return fail();
        }
        const std::int32_t index = GetDomainIndex(search.LookupDomain, true);
        if (index < 0) {
            // An unknown domain switches the searches off, but does not return: the alias and
            // cluster retries at the end may still lead to an account.
            search.Passes = 0;
        } else {
            // Outside full-address mode the '@' is just part of the mailbox name being compared,
            // so the named domain is read first and the others after it.
            search.First = search.Last = index + 1;
            search.Passes = search.AnyDomain ? 1 : 2;
        }
    }
    // Runs after the choice by name and replaces it: the domain bound to the address the client
    // reached is read first, the rest in the second pass. Asking for the flags first avoids the
    // address lookup when no domain is bound.
    if (!search.AnyDomain && !s.C_Accounts_Policies_Login_DisableDomainIPLogin) {
        bool anyBound = false;
        for (std::int32_t i = 0; i < domainCount && !anyBound; ++i)
            anyBound = GetDomainEntryFlag(i);
        std::int32_t bound = -1;
        if (anyBound && !localAddress.empty() && FindDomainByBoundIP(localAddress, bound)) {
            search.First = search.Last = bound + 1;
            search.Passes = 2;
        }
    }

    bool found = SearchCache(search, setting, domain);
    // An account the cache answered for is in it already, just checked.
    const bool cached = found;
    if (!found && search.Passes > 0) {
        // The cache walk may have tested the accounts the search reads
        // again; count each of them once.
        search.ResetCounts();
        // With a storage mode other than these three, only the cache can find an account.
        if (s.Config.C_System_Storage_Accounts_StorageMode == dbDB)
            found = SearchDatabase(search, setting, domain);
        else if (s.Config.C_System_Storage_Accounts_StorageMode == dbStandard ||
                 s.Config.C_System_Storage_Accounts_StorageMode == dbCache)
            found = SearchFiles(search, setting, domain);
    }

    if (found) {
        // The administrator chose that this account takes any password:
        // every log-in it lets through leaves a trace.
        if (setting.Variant.User.AuthMode == amAny) LogAnyPasswordLogin(search, setting, domain);
        if (!cached && !s.C_Accounts_Global_Accounts_DisableCache)
            AccessAccountCache(LowerCase(MainAlias(setting)), domain, setting, stamp, false);
        // A directory password is never kept in the record: the directory
        // stays the only place that holds it.
        if ((setting.Variant.User.NoticeAndInactivity >> 16) > 0) TouchActiveFile(setting);
        // In blocking mode the policy has already refused such an account during the search. Here
        // it is let in, and the policy is called once more, the only call whose second argument is
        // true.
        if (search.AtLimit && !s.C_Accounts_Policies_Login_Block) {
            bool failed = false;
            ApplyLoginPolicy(setting, true, failed, localAddress);
        }
        // The record keeps the index 1-based: the first domain in the table gives 1, and a domain
        // that is not found gives 0.
        setting.DomainIndex = GetDomainIndex(domain, true) + 1;
        return true;
    }

    // A failure is charged only when exactly one account was meant. If two domains both have a
    // "joe", Wrong is 2 and neither is charged; a right but refused answer makes Correct 1 and
    // charges nobody.
    if (search.Correct == 0 && search.Wrong == 1) {
        // Passed in as true, unlike in the other two calls: this tells the policy that the log-in
        // failed.
        bool failed = true;
        if (ApplyLoginPolicy(search.LastWrong, false, failed, localAddress) && lockedOut)
            *lockedOut = true;
    }

    if (search.AnyDomain && topLevel && !search.LookupDomain.empty()) {
        const std::string prefix = search.SuperUser ? "|" : "";
        auto retry = [&](const std::string& target) {
            // The '|' was cut from the name above and has to be put back, or the repeated call
            // would check the account's own password. Passing topLevel false keeps a retry from
            // starting retries itself.
            return AuthenticateImpl(method, prefix + search.Mailbox + "@" + target, response,
                                    challenge, setting, domain, localAddress, noDelay,
                                    requireAddress, false, nullptr, clientAddress);
        };
        // An alias that leads back to the same domain is skipped, as it would only repeat the
        // search that just failed.
        const std::string target = GetAliasDomainTarget(search.LookupDomain, true);
        if (!target.empty() && LowerCase(target) != search.LookupDomain && retry(target))
            return true;
        std::int32_t cluster = -1;
        std::vector<std::int32_t> members;
        if (FindDomainCluster(search.LookupDomain, cluster) &&
            GetClusterDomainIndexes(cluster, members)) {
            for (std::int32_t index : members) {
                const std::string other = GetDomainName(index);
                // The looked-up domain is itself in the list of members and has been searched
                // already.
                if (other.empty() || LowerCase(other) == search.LookupDomain) continue;
                if (retry(other)) return true;
            }
        }
    }
    return fail();
}

// Used when no DirectoryBindHook is installed. Once LDAPInit has returned a handle, each path ends
// at ldap_unbind_s, so failures below clear ok and do not return.
bool DefaultDirectoryBind(std::string_view host, std::uint16_t port, bool useTLS,
                          std::string_view bindName, std::string_view password) {
    if (!LoadLDAPLibrary()) return false;
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    if (!api.ldap_bind_s || !api.ldap_unbind_s) return false;
    LDAP* ld = LDAPInit(host, port, useTLS);
    if (!ld) return false;
    bool ok = true;
    if (!useTLS && !IsLoopbackHost(host)) {
        // A password goes to another machine only inside TLS.
        using TStartTLS = int (*)(LDAP*, LDAPControl**, LDAPControl**);
        // Looked up at run time from the loaded library; when the library lacks the function the
        // bind is refused and no password is sent.
        auto startTLS =
            reinterpret_cast<TStartTLS>(GetProcAddress(LDAPLibraryHandle(), "ldap_start_tls_s"));
        ok = startTLS && startTLS(ld, nullptr, nullptr) == LDAP_SUCCESS;
        if (!ok)
            WriteLog(0, ltError, "SYSTEM",
                     "Directory log-in refused: no TLS to " + std::string(host), 1);
    }
    if (ok) {
        // The views need not end in a zero character, which the C interface requires, hence the
        // copies.
        const std::string dn(bindName);
        const std::string pw(password);
        ok = api.ldap_bind_s(ld, dn.c_str(), pw.c_str(), LDAP_AUTH_SIMPLE) == LDAP_SUCCESS;
    }
    api.ldap_unbind_s(ld);
    return ok;
}

}  // namespace

// There is no entry for NTLM or OTP: those names give gmPASS, so a caller that runs such an
// exchange has to pass gmNTLM or gmOTP itself. Blanks are not trimmed.
TAuthenticationType StrToAuthenticationType(std::string_view name) {
    const std::string upper = UpperCase(name);
    if (upper == "MD5") return gmMD5;
    if (upper == "CRAM-MD5") return gmCRAMMD5;
    if (upper == "DIGEST-MD5") return gmDIGESTMD5;
    if (upper == "SHA1") return gmSHA1;
    if (upper == "SYNCML-MD5") return gmSYNCMLMD5;
    if (upper == "SCRAM-SHA-1") return gmSCRAMSHA1;
    if (upper == "SCRAM-SHA-256") return gmSCRAMSHA256;
    return gmPASS;
}

bool CheckLoginResponse(TAuthenticationType method, std::string_view response,
                        std::string_view challenge, std::string_view password,
                        std::string_view syncMLUser) {
    // An account without a password is never opened by one.
    if (password.empty()) return false;
    const std::string joined = std::string(challenge) + std::string(password);
    switch (method) {
        case gmPASS:
            return SameSecret(response, password);
        case gmMD5:
            return SameSecret(response, GetMD5Digest(joined, true));
        case gmCRAMMD5:
            return SameSecret(response, CalcHMACMD5(password, challenge));
        case gmNTLM:
            return CheckNTLMResponse(response, challenge, password);
        case gmDIGESTMD5:
            return CheckDigestMD5Response(response, challenge, password);
        case gmSHA1:
            return SameSecret(response, GetSHA1Digest(joined, true));
        case gmOTP: {
            // "TeSt 99" splits into the seed "TeSt" and the count 99. Without a blank the whole
            // challenge is the seed and the count text is empty.
            const std::size_t blank = challenge.find(' ');
            const std::string_view seed = challenge.substr(0, blank);
            const std::string_view count =
                blank == std::string_view::npos ? std::string_view() : challenge.substr(blank + 1);
            return CheckOTP(response, password, seed, StrToNum(Trim(count)));
        }
        case gmSYNCMLMD5:
            return SameSecret(response, CalcSyncMLMD5Digest(syncMLUser, challenge, password, true));
        case gmSCRAMSHA1:
            return CheckScramProof(TScramHash::SHA1, response, challenge, password);
        case gmSCRAMSHA256:
            return CheckScramProof(TScramHash::SHA256, response, challenge, password);
    }
    // Reached by a method value that none of the cases names; it is refused.
    return false;
}

bool AuthenticateAccount(TAuthenticationType method, std::string_view login,
                         std::string_view response, std::string_view challenge,
                         TUserSetting& setting, std::string& domain, std::string_view localAddress,
                         bool noDelay, bool requireAddress, bool topLevel, bool* lockedOut,
                         std::string_view clientAddress) {
    // Cleared before anything can fail, so a value left from an earlier call cannot be taken for a
    // lock-out.
    if (lockedOut) *lockedOut = false;
    try {
        return AuthenticateImpl(method, login, response, challenge, setting, domain, localAddress,
                                noDelay, requireAddress, topLevel, lockedOut, clientAddress);
    } catch (...) {
        return false;
    }
}

// host, port and useTLS come in holding the defaults, and a part missing from the item leaves its
// default untouched.
void ParseDirectoryServer(std::string_view server, std::string& host, std::uint16_t& port,
                          bool& useTLS) {
    std::string rest(Trim(server));
    if (rest.find("://") != std::string::npos) rest = ParseLDAPURL(rest, port, useTLS);
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.erase(slash);
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        // Without a closing bracket the rest of the text is taken as the host and no port is read.
        if (close == std::string::npos) {
            host = rest.substr(1);
            return;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') portText = rest.substr(close + 2);
    } else {
        // Exactly one colon separates host and port. Two or more mean a bare IPv6 address, so
        // "2001:db8::5" is kept whole and the port stays as it was.
        const std::size_t colon = rest.find(':');
        if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
            host = rest.substr(0, colon);
            portText = rest.substr(colon + 1);
        } else if (!rest.empty()) {
            host = rest;
        }
    }
    if (!portText.empty()) {
        // A number outside 1 to 65535 is ignored: "dc.example.com:70000" keeps the port set
        // before, 389 or the one from the scheme.
        const std::int32_t value = StrToNum(portText, true);
        if (value > 0 && value <= 65535) port = static_cast<std::uint16_t>(value);
    }
}

// Compares the text only and looks up no names. A host that is not recognised counts as another
// machine, for which DefaultDirectoryBind insists on StartTLS.
bool IsLoopbackHost(std::string_view host) {
    const std::string h = LowerCase(host);
    return h == "localhost" || h == "::1" || h.rfind("127.", 0) == 0;
}

TDirectoryBindHook& DirectoryBindHook() {
    // Created at the first call and shared by the whole process, so an installed routine stays in
    // force until it is reset.
    static TDirectoryBindHook hook;
    return hook;
}

TLoginDatabase& LoginDatabase() {
    static TLoginDatabase db;
    return db;
}

bool AuthenticateExternal(const TUserSetting& setting, std::string_view domain,
                          std::string_view password) {
    // LDAP treats a simple bind with a name but no password as unauthenticated, and a server may
    // answer it with success. An empty password therefore has to stop here, before a directory is
    // asked.
    if (password.empty()) return false;
    const TUserAccount& user = setting.Variant.User;
    if (user.AuthMode != amNT && user.AuthMode != amAD) return false;
    const std::string value = user.AuthModeValue.str();
    std::vector<std::string> items;
    std::size_t start = 0;
    // A value without '|' still yields one item, even an empty one, so an account with no server
    // configured is tried with the defaults.
    while (true) {
        const std::size_t bar = value.find('|', start);
        items.push_back(
            value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    bool result = false;
    for (const std::string& item : items) {
        const std::size_t semi = item.find(';');
        const std::string first = item.substr(0, semi);
        const std::string second =
            semi == std::string::npos ? std::string() : item.substr(semi + 1);
        if (user.AuthMode == amNT) {
            std::string account = user.Mailbox.str();
            if (!second.empty()) account = second;
            // The operating system's answer; the NT domain has no meaning here.
            result = VerifySystemAccount(account, password);
            continue;
        }
        // Set anew for each item, so that a port or TLS choice from one server does not carry over
        // to the next.
        std::string host = "localhost";
        std::uint16_t port = 389;
        bool useTLS = false;
        std::string bindName = MainAlias(setting) + "@" + std::string(domain);
        if (!first.empty()) ParseDirectoryServer(first, host, port, useTLS);
        if (!second.empty()) bindName = second;
        const bool ok =
            DirectoryBindHook().IsSet()
                ? DirectoryBindHook().CallOr(false, std::string_view(host), port, useTLS,
                                             std::string_view(bindName), password)
                : DefaultDirectoryBind(host, port, useTLS, bindName, password);
        // The first directory that accepts ends the list. A refusal and an unreachable server look
        // the same here, and both move on to the next item.
        if (ok) return true;
    }
    return result;
}

}  // namespace corvane
