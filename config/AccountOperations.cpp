/*
 * Carries out the API's account calls: counting, listing, reading, adding, changing, deleting,
 * enumerating and logging in. A call first checks that the API is started; calls that name a
 * domain then turn it into the list's own spelling before they go to the store. Add, update and
 * single delete hold the account file lock from their first check to the write, so what was
 * checked still holds when it is saved. An enumeration lives in a handle that the caller opens,
 * reads and must close, and filtered ones need the two hooks installed here first. Records are
 * worked on as local copies, and the caller's output record is set only on success.
 */
#include "config/AccountOperations.h"

#include <memory>
#include <string>
#include <utility>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/AccountFilter.h"
#include "core/MailServerRecord.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountNameRules.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/AuthUnit.h"
#include "store/DomainUnit.h"
#include "store/PasswordUnit.h"

namespace corvane {

// The state behind an enumeration handle. Callers hold only a pointer to it, from a successful
// APIFindInitQuery until APIFindDone deletes it.
struct TAPIAccountQuery {
    TUserInfo Info;
    // Info.Setting holds a record that APIFindInitQuery read ahead and no
    // APIFindNext has handed out yet.
    bool Pending = false;
};

namespace {

// The success result of the calls that hand out one whole record.
constexpr std::int32_t kRecordSize = static_cast<std::int32_t>(sizeof(TUserSetting));

// The list's own spelling of Domain, or '' when the domain is unknown.
std::string KnownDomain(std::string_view domain) {
    // Callers take an empty name as an unknown domain and stop. The others pass this one spelling
    // on to the lock and the store, however the caller wrote it.
    const std::int32_t index = APIGetDomainIndex(domain);
    return index < 0 ? std::string() : GetDomainName(index);
}

// A mailing list with its list-server flag reaches the caller as a list
// server.
void ApplyListServerType(TUserSetting& setting) {
    // Applied only to records on their way to the caller, so the kind in the store stays as it is.
    // APIAddAccount does the opposite step when it sets the flag for a new list server.
    if (setting.Kind == aaMailingList && setting.Variant.List.ListServer)
        setting.Kind = aaListServer;
}

// Record RecordNo of Domain; false when the store has no such record (or
// one without aliases, which no account is).
bool ReadRecord(const std::string& domain, std::int32_t recordNo, TUserSetting& setting) {
    // Clears the record first, because one variable may be read into twice, as in
    // APIUpdateAccount, and nothing of the first record may remain.
    setting = TUserSetting();
    if (recordNo < 0) return false;
    if (!ReadAccountRecord(domain, setting, recordNo)) return false;
    return !setting.Aliases.empty();
}

bool PasswordPolicyOn() {
    return MailServer().Config.C_Accounts_Policies_Pass_Enable != 0;
}

// The password checks of a user whose password is set or changed.
bool PasswordAcceptable(const TUserSetting& setting) {
    const std::string password = setting.Variant.User.Password.str();
    // Applies even when the policy is off; only the rules of CheckPasswordPolicy depend on the
    // setting.
    if (!IsPrintableText(password)) return false;
    return !PasswordPolicyOn() || CheckPasswordPolicy(password, setting.Variant.User.Mailbox.view(),
                                                      setting.Aliases.view());
}

// An empty mailbox name becomes the main alias.
void DefaultMailbox(TUserSetting& setting) {
    // Has to run before the mailbox name is validated or compared with other accounts, or those
    // checks would see an empty name.
    if (setting.Variant.User.Mailbox.empty()) setting.Variant.User.Mailbox = MainAlias(setting);
}

void AddTrailingSlash(VeryShortString& path) {
    // An empty path must stay empty: it means that no folder is set, and a lone slash would turn
    // it into a root path.
    if (!path.empty()) path = SetTrailingSlash(path.view());
}

// The slot of the account store asks the routine of the filter-expression
// code; without one, no record passes.
bool AskFilterRoutine(const TUserInfo& info) {
    // The hook is looked up at each call, so a routine installed or reset later takes effect
    // without touching the store's slot.
    return AccountFilterRoutineHook().CallOr(false, info);
}

}  // namespace

// Links two stages: the store's slot calls AskFilterRoutine, which calls whatever
// AccountFilterRoutineHook holds. Neither stage replaces something already installed, so repeated
// calls change nothing.
void InstallAccountFilterHooks() {
    InstallAccountFilterRoutine();
    TAccountFilterHook& slot = AccountFilterHook();
    if (!slot.IsSet()) slot.Set(&AskFilterRoutine);
}

std::int32_t APIGetAccountCount(std::string_view domain) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string name = KnownDomain(domain);
    if (name.empty()) return E_FAILURE;
    // The count is what LoadAccountRecord returns; record 0 is loaded into scratch just to get it
    // and then dropped.
    TUserSetting scratch;
    return LoadAccountRecord(name, scratch, 0);
}

// Writes each main alias with a zero byte after it and one more zero at the end: "ann" and "bob"
// give 3 + 1 + 3 + 1 + 1 = 9 bytes. A domain without accounts gives a single zero byte and the
// result 1, not an error.
std::int32_t APIListAccounts(std::string_view domain, std::string& out) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string name = KnownDomain(domain);
    if (name.empty()) return E_FAILURE;
    std::string list;
    TUserInfo info;
    try {
        if (FindFirstAccount(name, info)) {
            // FindNextAccount answers true when there is no further record, hence the negation.
            while (!FindNextAccount(info)) {
                list += MainAlias(info.Setting);
                list += '\0';
            }
        }
    } catch (...) {
        // What was collected so far is answered.
    }
    // Reached on each path from the search, including an exception and a search that did not open.
    FindCloseAccount(info);
    list += '\0';
    // Set only here, so an error return leaves the caller's text as it was.
    out = std::move(list);
    return static_cast<std::int32_t>(out.size());
}

std::int32_t APIFindAccountRecordNo(std::string_view domain, std::string_view alias) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string name = KnownDomain(domain);
    if (name.empty()) return E_FAILURE;
    return FindAccountRecordNo(name, alias);
}

std::int32_t APILoadAccountRecord(std::string_view domain, std::int32_t recordNo,
                                  TUserSetting& out) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string name = KnownDomain(domain);
    if (name.empty()) return E_FAILURE;
    // Filled in a local record so that a failed read does not disturb the caller's.
    TUserSetting setting;
    if (!ReadRecord(name, recordNo, setting)) return E_FAILURE;
    ApplyListServerType(setting);
    out = setting;
    return kRecordSize;
}

std::int32_t APIUpdateAccount(std::string_view domain, std::int32_t recordNo,
                              const TUserSetting& changed, std::string_view expectedAliases) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string name = KnownDomain(domain);
    if (name.empty()) return E_FAILURE;

    // The checks and the write under one lock: the record checked is the
    // record written.
    const TAccountFileLock lock(name, true);
    // The checks below may fill in the mailbox and the path, which must not show in the caller's
    // constant record.
    TUserSetting setting = changed;
    TUserSetting old;
    std::int32_t number = recordNo;
    // Judges the record last read into old, so it has to be called after ReadRecord. Without
    // expected aliases the record number alone decides.
    const auto carriesExpected = [&] {
        return expectedAliases.empty() || SameText(old.Aliases.view(), expectedAliases);
    };
    // An update replaces an account that exists: a number outside the store
    // would append a record past every check of an add.
    bool found = ReadRecord(name, number, old) && carriesExpected();
    // Say the caller read "ann" as record 5 and record 2 was then deleted. Record 5 is now another
    // account or none, and the search by aliases finds "ann" as record 4. Without expected aliases
    // there is nothing to search for, and the update fails.
    if (!found && !expectedAliases.empty()) {
        // A delete made since the caller read the record moved it down in
        // users.cfg (in this process or another): the account it read is
        // found again here, under the lock that the delete held.
        number = FindAccountRecordNo(name, expectedAliases);
        // Reads again because the comparisons and the save below need the old record of this
        // number, and tests the whole alias list once more instead of relying on the search.
        found = number >= 0 && ReadRecord(name, number, old) && carriesExpected();
    }
    if (!found) return E_FAILURE;

    const bool user = setting.Kind == aaUser;
    // Asked only when the aliases change, with the old list passed along with the new one. An
    // empty list is left to the next check, which answers E_INVALID and not E_CONFLICT.
    if (user && !setting.Aliases.empty() && !SameText(setting.Aliases.view(), old.Aliases.view()) &&
        !CheckNewAliasesFree(name, old.Aliases.view(), setting.Aliases.view()))
        return E_CONFLICT;
    if (user) DefaultMailbox(setting);
    // Holds for accounts of each kind, while the mailbox, password and forwarding checks below
    // concern users alone.
    if (MainAlias(setting).empty() || !HasValidNameChars(setting.Aliases.view(), true))
        return E_INVALID;
    if (user && !HasValidNameChars(setting.Variant.User.Mailbox.view(), false)) return E_INVALID;
    if (user) {
        TUserAccount& u = setting.Variant.User;
        // Compared exactly, so a change of letter case counts as a change. When neither value
        // changes, the check for a duplicate pair is skipped and other fields can be edited
        // without it.
        const bool mailboxChanged = u.Mailbox.view() != old.Variant.User.Mailbox.view();
        const bool passwordChanged = u.Password.view() != old.Variant.User.Password.view();
        if ((mailboxChanged || passwordChanged) &&
            IsMailboxPasswordInUse(u.Mailbox.view(), u.Password.view(), old.Aliases.view(), name))
            return E_CONFLICT;
        AddTrailingSlash(u.MailboxPath);
        // An unchanged password is not judged again, so a policy made stricter later does not
        // block edits of other fields.
        if (passwordChanged && !PasswordAcceptable(setting)) return E_PASSWORD;
        if (!CheckForwardLoop(setting, name)) return E_INVALID;
    }
    // Uses number, not recordNo, since the account may have been found at another place above.
    return SaveAccount(name, setting, number, GetAPICaller(), old.Aliases.view()) ? S_OK
                                                                                  : E_FAILURE;
}

// Returns the number of the new record, not S_OK, so callers have to tell success by a result of 0
// or more.
std::int32_t APIAddAccount(std::string_view domain, const TUserSetting& added) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string name = KnownDomain(domain);
    if (name.empty()) return E_FAILURE;

    // Held until the save, so a name found free cannot be taken by another add that uses the same
    // lock.
    const TAccountFileLock lock(name, true);
    TUserSetting setting = added;
    if (!IsAliasFree(name, setting.Aliases.view(), true)) return E_CONFLICT;
    if (MainAlias(setting).empty() || !HasValidNameChars(setting.Aliases.view(), true))
        return E_INVALID;
    if (setting.Kind == aaUser) {
        // Refers into setting, so the mailbox that DefaultMailbox fills in is seen through it at
        // once.
        TUserAccount& u = setting.Variant.User;
        DefaultMailbox(setting);
        if (!HasValidNameChars(u.Mailbox.view(), false)) return E_INVALID;
        if (IsMailboxPasswordInUse(u.Mailbox.view(), u.Password.view(), setting.Aliases.view(),
                                   name))
            return E_CONFLICT;
        // A path given by the caller is kept; only an empty one is built, from the domain, the
        // aliases and the domain's folder path. The slash is added after this, so both cases get
        // it.
        if (u.MailboxPath.empty()) {
            std::string folderPath;
            GetDomainFolderPath(name, folderPath);
            u.MailboxPath = BuildMailboxFolder(name, setting.Aliases.view(), folderPath);
        }
        AddTrailingSlash(u.MailboxPath);
        // A new account has no old password to compare with, so the check is made for each user
        // and not only on a change, as in an update.
        if (!PasswordAcceptable(setting)) return E_PASSWORD;
        if (!CheckForwardLoop(setting, name)) return E_INVALID;
    }
    // Keeps kind and flag in agreement, as ApplyListServerType decides by the flag.
    if (setting.Kind == aaListServer) setting.Variant.List.ListServer = 1;
    // Goes in as -1, as there is no record yet, and is returned once SaveAccount has succeeded.
    std::int32_t number = -1;
    if (!SaveAccount(name, setting, number, GetAPICaller())) return E_FAILURE;
    return number;
}

// The number alone selects the account here, with no aliases to compare, so it must be a number
// that still belongs to the account meant.
std::int32_t APIDeleteAccount(std::string_view domain, std::int32_t recordNo) {
    if (!IsAPIStarted()) return E_CONFIG;
    const std::string name = KnownDomain(domain);
    if (name.empty()) return E_FAILURE;
    const TAccountFileLock lock(name, true);
    // Read before the removal, because the folder and the address needed for the mail are gone
    // with the record.
    TUserSetting setting;
    if (!ReadRecord(name, recordNo, setting)) return E_FAILURE;
    // The record goes first: when it cannot be removed the account keeps
    // its mail.
    if (!RemoveAccountRecord(name, recordNo, GetAPICaller(), setting.Aliases.view()))
        return E_FAILURE;
    // The mail is removed only if both the account's path and the mail root are set; with one of
    // them empty, the folder built below might not be that of a single account.
    if (setting.Kind == aaUser && !setting.Variant.User.MailboxPath.empty() &&
        !MailServer().C_System_Storage_Dir_MailPath.empty()) {
        std::string folder;
        GetAccountMailboxPath(setting.Variant.User.MailboxPath.view(), false, {}, folder);
        DeleteAccountStorage(folder, MainAlias(setting) + "@" + name);
    }
    // Answered once the record is gone; the outcome of removing the mail does not change it.
    return S_OK;
}

namespace {

// The outcome of a removal of several accounts of the domain Name: S_OK for
// each removed one, whose mail folder and groupware data then go too, and
// E_FAILURE for the others.
void FinishAccountDeletes(const std::string& name, const std::vector<bool>& removed,
                          const std::vector<TUserSetting>& records,
                          std::vector<std::int32_t>& results) {
    // Starts from failure for each entry, so the loop has to touch only the removed ones. The
    // three lists run in parallel: entry i of removed, records and results is the same account,
    // and records is read only where removed is set.
    results.assign(removed.size(), E_FAILURE);
    const bool mailRoot = !MailServer().C_System_Storage_Dir_MailPath.empty();
    for (std::size_t i = 0; i < removed.size(); ++i) {
        if (!removed[i]) continue;
        results[i] = S_OK;
        const TUserSetting& setting = records[i];
        if (setting.Kind == aaUser && !setting.Variant.User.MailboxPath.empty() && mailRoot) {
            std::string folder;
            GetAccountMailboxPath(setting.Variant.User.MailboxPath.view(), false, {}, folder);
            DeleteAccountStorage(folder, MainAlias(setting) + "@" + name);
        }
    }
}

}  // namespace

void APIDeleteAccounts(std::string_view domain, const std::vector<std::string>& aliasLists,
                       std::vector<std::int32_t>& results) {
    // One result for each alias list, in the same order, set before the first return so that an
    // unknown domain answers E_FAILURE for each.
    results.assign(aliasLists.size(), E_FAILURE);
    if (!IsAPIStarted()) {
        results.assign(aliasLists.size(), E_CONFIG);
        return;
    }
    const std::string name = KnownDomain(domain);
    if (name.empty()) return;
    std::vector<bool> removed;
    std::vector<TUserSetting> records;
    // The records come back from the store because their mailbox paths are needed after the
    // removal.
    RemoveAccountRecords(name, aliasLists, GetAPICaller(), removed, &records);
    FinishAccountDeletes(name, removed, records, results);
}

// Returns whether the removal as a whole was carried out; single accounts can still have failed,
// which only results tells. The lists aliasLists and results then match entry by entry.
bool APIDeleteMatchingAccounts(std::string_view domain, const TAliasListNarrowing& narrowing,
                               const std::function<bool(std::string_view aliases)>& matches,
                               std::string& domainName, std::vector<std::string>& aliasLists,
                               std::vector<std::int32_t>& results) {
    // Cleared before the first return, so lists left from an earlier call are not taken for an
    // answer.
    aliasLists.clear();
    results.clear();
    if (!IsAPIStarted()) return false;
    const std::string name = KnownDomain(domain);
    // Set before the test, so an unknown domain leaves an empty name and not an old one.
    domainName = name;
    if (name.empty()) return false;
    std::vector<bool> removed;
    std::vector<TUserSetting> records;
    if (!RemoveMatchingAccountRecords(name, narrowing, matches, GetAPICaller(), aliasLists, removed,
                                      &records))
        return false;
    FinishAccountDeletes(name, removed, records, results);
    return true;
}

// ---------------------------------------------------------------------------
// Enumeration

bool APIFindInitQuery(TAPIAccountQuery*& handle, std::string_view domain, std::string_view filter) {
    // Null until the query is complete, so after a failure there is nothing for the caller to read
    // or close.
    handle = nullptr;
    if (!IsAPIStarted()) return false;
    const std::string name = KnownDomain(domain);
    if (name.empty()) return false;
    // Must precede the search, since the store puts the filter question to the slot installed here
    // while it reads. Without a routine no record would pass.
    if (!filter.empty()) InstallAccountFilterHooks();
    auto query = std::make_unique<TAPIAccountQuery>();
    try {
        // The early returns have to close the search by hand; the unique_ptr frees only the query
        // object.
        if (!FindFirstAccount(name, query->Info, filter)) {
            FindCloseAccount(query->Info);
            return false;
        }
        // The store opens the enumeration without reading; the first record
        // tells whether there is an account at all.
        if (FindNextAccount(query->Info)) {
            // No account, or none that passes the filter, makes the open fail just as an unknown
            // domain does.
            FindCloseAccount(query->Info);
            return false;
        }
    } catch (...) {
        FindCloseAccount(query->Info);
        return false;
    }
    // The record read ahead belongs to the caller, and without the flag APIFindNext would skip the
    // first account.
    query->Pending = true;
    // From here on the caller owns the query and gives it back with APIFindDone.
    handle = query.release();
    return true;
}

bool APIFindInitQueryAll(TAPIAccountQuery*& handle, std::string_view domain) {
    return APIFindInitQuery(handle, domain, {});
}

bool APIFindNext(TAPIAccountQuery* handle, TUserSetting& out) {
    if (!IsAPIStarted() || !handle) return false;
    // The first call only hands out the record read at the opening; later calls read on.
    if (handle->Pending) {
        handle->Pending = false;
    } else {
        try {
            if (FindNextAccount(handle->Info)) return false;
        } catch (...) {
            return false;
        }
    }
    // The kind is changed in the copy, so the record inside the query keeps the store's form.
    out = handle->Info.Setting;
    ApplyListServerType(out);
    return true;
}

// Takes the pointer by reference and sets it to null, so a second call with the same variable does
// nothing.
void APIFindDone(TAPIAccountQuery*& handle) {
    if (!handle) return;
    FindCloseAccount(handle->Info);
    delete handle;
    handle = nullptr;
}

std::int32_t APIFindRecordNo(const TAPIAccountQuery* handle) {
    // Tells the number of the record last read. As the first one is read at the opening, it is
    // known even before the first APIFindNext.
    return handle ? handle->Info.RecordNo : -1;
}

std::string APIFindDomain(const TAPIAccountQuery* handle) {
    return handle ? handle->Info.Domain.str() : std::string();
}

TAccountFilterRoutineHook& AccountFilterRoutineHook() {
    // Made at the first call, which spares code running during start-up from depending on the
    // order of static objects; the whole process shares it.
    static TAccountFilterRoutineHook hook;
    return hook;
}

// ---------------------------------------------------------------------------
// Log-in and utilities

std::int32_t APIAuthenticateAccount(std::string_view login, std::string_view password,
                                    std::string_view clientAddress, std::int32_t& domainIndex,
                                    TUserSetting& out) {
    if (!IsAPIStarted()) return E_CONFIG;
    TUserSetting setting;
    std::string domain;
    if (!AuthenticateAccount(gmPASS, login, password, {}, setting, domain, {}, false, false, true,
                             nullptr, clientAddress))
        return E_FAILURE;
    out = setting;
    // The log-in names no domain index, so it is found from the domain that AuthenticateAccount
    // filled in.
    domainIndex = APIGetDomainIndex(domain);
    return kRecordSize;
}

std::int32_t APICheckPasswordPolicy(std::string_view password, std::string_view mailbox,
                                    std::string_view alias) {
    if (!IsAPIStarted()) return E_CONFIG;
    // Answers 1 for acceptable and 0 for refused, not S_OK. With the policy off the answer is 1
    // for whatever password is given.
    return !PasswordPolicyOn() || CheckPasswordPolicy(password, mailbox, alias) ? 1 : 0;
}

std::int32_t APIExportUserStatistics(TDateTime from, TDateTime to, std::string_view masks,
                                     std::string_view fileName, std::int32_t flag) {
    if (!IsAPIStarted()) return E_CONFIG;
    if (fileName.empty()) return E_PARAMS;
    // Without an installed export routine CallOr gives false, so the caller gets E_FAILURE.
    return UserStatisticsExportHook().CallOr(false, from, to, masks, fileName, flag) ? S_OK
                                                                                     : E_FAILURE;
}

TUserStatisticsExportHook& UserStatisticsExportHook() {
    // Shared by the whole process and made at first use, like the filter routine hook.
    static TUserStatisticsExportHook hook;
    return hook;
}

}  // namespace corvane
