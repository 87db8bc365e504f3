/*
 * Keeps one inetOrgPerson entry per mail account in an LDAP directory in step with the account
 * store. InstallLocalDirectoryHooks registers a callback with the account services, which passes
 * each change to SyncLDAPDomain with the old and the new settings. That function takes server and
 * credentials from GetLDAPInfo, builds the DNs and the entry text, and applies the change under
 * one lock. The same lock guards the values cached from slapd.conf.
 */
#include "groupware/directory/LocalDirectory.h"

#include <mutex>

#include "core/ConfigLines.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "groupware/directory/DirectoryConnection.h"
#include "mail/messages/ListFiles.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

// One directory change at a time; the slapd.conf values are kept under the
// same lock. The lock is the directory code's own, so a slow directory
// server holds up only the next directory change, never the mail queue.
std::recursive_mutex& DirectoryLock() {
    // The mutex is recursive because SyncLDAPDomain holds it while calling GetLDAPInfo, which
    // takes it again on the same thread.
    static std::recursive_mutex lock;
    return lock;
}

struct TSlapdConfState {
    // The file age at the last read. It starts at -1 so that the first look at an existing file
    // counts as a change.
    std::int32_t Time = -1;
    TLDAPInfo Info;
};
TSlapdConfState& SlapdConf() {
    static TSlapdConfState state;
    return state;
}

// Picks three keys out of the file and ignores all other lines. A line of suffix, a tab and
// "dc=example,dc=com" in quotes gives Suffix without the quotes. Keys match in any letter case,
// and a key that occurs twice keeps its last value.
void ReadSlapdConf(const std::string& file, TLDAPInfo& info) {
    for (const std::string& raw : ReadTextLines(file)) {
        std::string line = Trim(raw);
        // Tabs become blanks first, so one search for a blank finds the end of the key.
        for (char& c : line)
            if (c == '\t') c = ' ';
        const std::size_t blank = line.find(' ');
        const std::string key = LowerCase(line.substr(0, blank));
        std::string value =
            blank == std::string::npos ? std::string() : TrimLeft(line.substr(blank + 1));
        if (!value.empty() && value.front() == '"') value.erase(0, 1);
        if (!value.empty() && value.back() == '"') value.pop_back();
        value = Trim(value);
        if (value.size() > 255) value.resize(255);
        if (key == "suffix")
            info.Suffix = value;
        else if (key == "rootdn")
            info.RootDN = value;
        else if (key == "rootpw")
            info.RootPW = value;
    }
}

std::string FirstAlias(const TUserSetting& account) {
    return GetFirstListItem(account.Aliases.view());
}

std::string AccountName(const TUserSetting& account) {
    return GetFirstListItem(account.NameComment.view());
}

void LogResult(const TUserSetting& account, bool ok) {
    const std::string alias = FirstAlias(account);
    WriteLog(GetThreadNumber(), ltLDAP, "SYSTEM",
             ok ? "Synchronization of " + alias + " suceeded."
                : "Synchronization of " + alias + " was not performed",
             2);
}

// The last argument separates the two uses of ApplyLDIFToLDAP: true adds a new entry, false
// changes an existing one.
std::int32_t AddEntry(TDirectoryConnection& conn, const std::string& dn, const std::string& text) {
    return ApplyLDIFToLDAP(conn.Handle(), dn, text, true);
}

}  // namespace

void GetLDAPInfo(TLDAPInfo& info) {
    const TMailServer& s = MailServer();
    // A configured host takes precedence, and slapd.conf is then not read at all. This path
    // returns before the lock, as it does not touch the cached state.
    if (!Trim(s.C_Accounts_Global_LDAP_Host.view()).empty()) {
        info.Host = Trim(s.C_Accounts_Global_LDAP_Host.view());
        info.Suffix = s.C_Accounts_Global_LDAP_Base.view();
        info.RootDN = s.C_Accounts_Global_LDAP_User.view();
        info.RootPW = s.C_Accounts_Global_LDAP_Pass.view();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(DirectoryLock());
    const std::string file = InstallFolder() + "ldap/slapd.conf";
    if (!FileExists(file)) {
        // Cleared values include an empty suffix, which SyncLDAPDomain takes as a sign that there
        // is no directory to write to.
        info = TLDAPInfo();
        return;
    }
    TSlapdConfState& state = SlapdConf();
    const std::int32_t time = GetFileAge(file);
    // Any difference counts, not just a newer time, so a restored older file is read again too.
    // Info is cleared first, or a key removed from the file would keep its former value.
    if (time != state.Time) {
        state.Time = time;
        state.Info = TLDAPInfo();
        ReadSlapdConf(file, state.Info);
    }
    info = state.Info;
    // The host is set on the caller's copy and is worked out on each call; the cache holds only
    // what the file gave.
    info.Host = GetServerHostName();
}

void ForgetLDAPInfo() {
    std::lock_guard<std::recursive_mutex> guard(DirectoryLock());
    // Puts the age back to -1, so the next lookup reads the file even when its time has not
    // changed.
    SlapdConf() = TSlapdConfState();
}

std::string BuildAccountDN(std::string_view aliases, std::string_view domain, std::string_view name,
                           std::string_view suffix) {
    const std::string address = GetFirstListItem(aliases) + "@" + std::string(domain);
    return "cn=" + EscapeLDAPDNValue(GetFirstListItem(name)) +
           "+mail=" + EscapeLDAPDNValue(address) + "," + std::string(suffix);
}

std::string BuildAccountEntry(const TUserSetting& account, std::string_view domain) {
    std::string surname;
    std::string givenName;
    SplitAccountName(account, surname, givenName);
    std::string cn = AccountName(account);
    // SyncLDAPDomain turns away accounts without a name, so this fallback serves other callers.
    if (cn.empty()) cn = FirstAlias(account);
    std::string out = "objectClass: inetOrgPerson\r\n";
    AppendLDIFLine(out, "cn", cn);
    AppendLDIFLine(out, "sn", surname);
    if (!givenName.empty()) AppendLDIFLine(out, "givenName", givenName);
    const std::string_view aliases = account.Aliases.view();
    std::size_t start = 0;
    // For "a;b" the first round ends at 1 and the second starts at 2 and ends at 3; start is then
    // 4, past the size, and the loop stops. An empty item also ends it, so an empty list gives no
    // mail line.
    while (start <= aliases.size()) {
        const std::size_t end = std::min(aliases.find(';', start), aliases.size());
        const std::string_view alias = aliases.substr(start, end - start);
        if (alias.empty()) break;
        AppendLDIFLine(out, "mail", std::string(alias) + "@" + std::string(domain));
        start = end + 1;
    }
    return out;
}

bool SyncLDAPDomain(const TUserSetting& oldAccount, const TUserSetting& newAccount,
                    std::string_view domain, TLDAPSyncType syncType) {
    // Both settings need a name because the cn of each DN comes from it. These calls return false
    // without a log line.
    if (newAccount.Kind != aaUser || oldAccount.Kind != newAccount.Kind ||
        AccountName(newAccount).empty() || AccountName(oldAccount).empty())
        return false;
    bool ok = false;
    {
        std::lock_guard<std::recursive_mutex> guard(DirectoryLock());
        TLDAPInfo info;
        GetLDAPInfo(info);
        const std::string oldDN = BuildAccountDN(oldAccount.Aliases.view(), domain,
                                                 oldAccount.NameComment.view(), info.Suffix);
        const std::string newDN = BuildAccountDN(newAccount.Aliases.view(), domain,
                                                 newAccount.NameComment.view(), info.Suffix);
        const std::string bypass = ConfigFolder() + "ldapbypass.dat";
        bool wanted = !info.Suffix.empty();
        // Where this file exists, only accounts whose first address is listed in it are
        // synchronized. Without the file every account is, as long as there is a suffix.
        if (wanted && FileExists(bypass))
            wanted = AddressInListFile(FirstAlias(newAccount) + "@" + std::string(domain), bypass);
        TDirectoryConnection conn;
        if (wanted && conn.Open(info.Host, info.RootDN, info.RootPW)) {
            const std::string text = BuildAccountEntry(newAccount, domain);
            // Preset to a failure, so a kind that matches no case below is not reported as
            // success.
            std::int32_t rc = LDAP_OTHER;
            switch (syncType) {
                case lstModify:
                    if (oldDN == newDN) {
                        // With an unchanged DN the entry is modified in place. If the directory
                        // does not have it yet, the change becomes an add.
                        rc = ApplyLDIFToLDAP(conn.Handle(), newDN, text, false);
                        if (rc == LDAP_NO_SUCH_OBJECT) rc = AddEntry(conn, newDN, text);
                    } else {
                        // A new name or first alias means a new DN. The add comes before the
                        // delete, so a refused add leaves the old entry in place; if the delete
                        // then fails, both exist and the result is false.
                        rc = AddEntry(conn, newDN, text);
                        if (rc == LDAP_SUCCESS) rc = conn.Delete(oldDN);
                    }
                    break;
                case lstAdd:
                    rc = AddEntry(conn, newDN, text);
                    break;
                case lstDelete:
                    // The old settings name the entry that is in the directory, so the delete goes
                    // by their DN.
                    rc = conn.Delete(oldDN);
                    break;
            }
            ok = rc == LDAP_SUCCESS;
        }
    }
    // Logged after the lock is released. A synchronization skipped for lack of a suffix or by the
    // list file gets the "not performed" line as well.
    LogResult(newAccount, ok);
    return ok;
}

void InstallLocalDirectoryHooks() {
    AccountStoreServices().SyncLDAPDomain.Set(
        [](std::string_view domain, const TUserSetting& oldSetting, const TUserSetting& newSetting,
           std::int32_t mode) {
            // The mode arrives as a plain integer and is checked before the cast to the enum. The
            // callback returns nothing, so the outcome shows only in the log.
            if (mode < lstAdd || mode > lstDelete) return;
            SyncLDAPDomain(oldSetting, newSetting, domain, static_cast<TLDAPSyncType>(mode));
        });
}

}  // namespace corvane
