#include "store/DomainRename.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountServices.h"
#include "store/AccountUnit.h"
#include "store/DomainSideFiles.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"
#include "store/RemoteAccounts.h"
#include "store/SenderTables.h"
#include "store/internal/AccountStoreCalls.h"

namespace corvane {
namespace {

using accountstore::Storage;
using accountstore::TStorage;

// The failed steps of one operation: the first is logged as it happens,
// the number of the others at the end.
class TStepLog {
  public:
    explicit TStepLog(std::string operation) : operation_(std::move(operation)) {}

    // Runs one step; false or an exception counts as a failure with Text.
    template <class Fn>
    void Run(const std::string& text, Fn fn) {
        bool ok = false;
        std::string why;
        try {
            ok = fn();
        } catch (const std::exception& e) {
            why = std::string(": ") + e.what();
        } catch (...) {
            why = ": exception";
        }
        if (!ok) Fail(text + why);
    }

    void Fail(const std::string& text) {
        if (failures_++ == 0) WriteLog(0, ltError, "SYSTEM", operation_ + ": " + text, 1);
    }

    // Whether every step succeeded; logs how many more failed.
    bool Finish() const {
        if (failures_ > 1)
            WriteLog(0, ltError, "SYSTEM",
                     operation_ + ": " + std::to_string(failures_ - 1) + " more step(s) failed", 1);
        return failures_ == 0;
    }

  private:
    std::string operation_;
    int failures_ = 0;
};

// An SQL step of the domain store: nothing outside SQL storage or while no
// routine is installed; otherwise the routine's result inside the gate
// (false when the database layer cannot be started).
template <class Hook, class... Args>
bool CallDomainSQL(const Hook& hook, Args&&... args) {
    if (Storage() != TStorage::SQL || !hook.IsSet()) return true;
    if (!EnsureDatabaseLoaded(false)) return false;
    TDBAccessGuard gate;
    return hook.CallOr(false, std::forward<Args>(args)...);
}

std::string MailRoot() {
    return SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str());
}

// Moves Folder + OldName to Folder + NewName; nothing to do when there is
// no such folder. A folder of the new name in the way is a failure.
bool MoveDomainFolder(const std::string& folder, std::string_view oldName, std::string_view newName,
                      bool mailFolder) {
    const std::string from = folder + std::string(oldName);
    const std::string to = folder + std::string(newName);
    if (!FolderExists(from)) return true;
    std::error_code ec;
    if (std::filesystem::exists(to, ec)) return false;
    return mailFolder ? MoveMailItem(from, to) : MoveFile(from, to);
}

// The records of Domain, read whole before any is saved again.
std::vector<TUserSetting> ReadAccounts(std::string_view domain, bool& ok) {
    std::vector<TUserSetting> out;
    TUserInfo info;
    ok = FindFirstAccount(domain, info);
    if (ok)
        while (!FindNextAccount(info)) out.push_back(info.Setting);
    FindCloseAccount(info);
    return out;
}

}  // namespace

TDomainStorageServices& DomainStorageServices() {
    static TDomainStorageServices services;
    return services;
}

bool RenameGroupwareDomain(std::string_view oldName, std::string_view newName) {
    if (!GroupwareEnabled() || !AccountStoreServices().GroupwareCall.IsSet()) return true;
    TGroupwareSession session;
    if (!session.Active()) return false;
    session.Call("RenameDomain", session.Id(), oldName, newName);
    return true;
}

bool RenameDomainStorage(std::string_view oldNameIn, std::string_view newNameIn) {
    const std::string oldName = LowerCase(oldNameIn);
    const std::string newName = LowerCase(newNameIn);
    if (oldName.size() > 255 || newName.size() > 255) return false;
    if (!IsSafeFolderName(newName) || !IsValidDomainName(newName)) return false;
    if (IsLocalDomain(newName, true)) return false;
    // Only a domain of the list is renamed: a name not found must never
    // fall back to the primary domain.
    const std::int32_t index = GetDomainIndex(oldName, true);
    if (index < 0 || GetDomainName(index) != oldName || !IsSafeFolderName(oldName)) return false;

    TStepLog steps("Rename of domain " + oldName + " to " + newName);
    TDomainStorageServices& storage = DomainStorageServices();

    RenameInGroupLists("*@" + oldName, "*@" + newName);
    steps.Run("SQL tables not renamed",
              [&] { return CallDomainSQL(storage.RenameDomainSQL, oldName, newName); });
    steps.Run("domain list entry not renamed",
              [&] { return RenameDomainInTable(index, newName, false); });
    steps.Run("configuration folder left at " + ConfigFolder() + oldName,
              [&] { return MoveDomainFolder(ConfigFolder(), oldName, newName, false); });
    steps.Run("mail folder left at " + MailRoot() + oldName,
              [&] { return MoveDomainFolder(MailRoot(), oldName, newName, true); });
    steps.Run("accounts not read", [&] {
        bool ok = false;
        for (TUserSetting& setting : ReadAccounts(newName, ok)) {
            const TUserSetting before = setting;
            // ChangeAccountDomain answers false both for "nothing to
            // change" and for a failed save; a changed record tells them
            // apart.
            if (!ChangeAccountDomain(setting, oldName, newName) &&
                std::memcmp(&before, &setting, sizeof setting) != 0)
                steps.Fail("account " + setting.Aliases.str() + " keeps paths in " + oldName);
        }
        return ok;
    });
    steps.Run("remote accounts keep domain " + oldName,
              [&] { return RenameRemoteAccountsDomain(oldName, newName); });
    steps.Run("groupware domain not renamed",
              [&] { return RenameGroupwareDomain(oldName, newName); });
    steps.Run("sender database not renamed", [&] {
        if (!storage.RenameSenderDomain.IsSet() || !EnsureDatabaseLoaded(false)) return true;
        TDBAccessGuard gate;
        return storage.RenameSenderDomain.CallOr(false, SenderDatabaseConnection(), oldName,
                                                 newName);
    });
    return steps.Finish();
}

bool DeleteDomainData(std::int32_t index, std::string_view who) {
    if (index < 0 || index >= GetDomainCount()) return false;
    const std::string name = GetDomainName(index);
    if (name.empty() || !IsSafeFolderName(name)) return false;

    TStepLog steps("Deletion of domain " + name);
    // The remote accounts go first: when remote.cfg cannot be written,
    // nothing of the domain is gone yet (its folder and accounts stay and
    // the delete can be tried again), rather than a listed domain without
    // its configuration.
    steps.Run("remote accounts of the domain left in remote.cfg",
              [&] { return DeleteDomainRemoteAccounts(name); });
    if (!steps.Finish()) return false;
    RemoveFromGroupLists("*@" + name);
    LogObjectChange(who, "deleted", name);
    steps.Run("SQL rows not deleted",
              [&] { return CallDomainSQL(DomainStorageServices().DeleteDomainSQL, name); });
    steps.Run("configuration folder " + ConfigFolder() + name + " not removed whole", [&] {
        const std::string folder = ConfigFolder() + name;
        return !FolderExists(folder) || DeleteFolder(folder, "", true);
    });
    if (MailServer().C_AS_General_Enable) {
        steps.Run("senders not removed", [&] {
            DomainStorageServices().DeleteSenderDomain.CallIfSet(name);
            return true;
        });
    }
    return steps.Finish();
}

bool MakePrimaryDomain(std::int32_t index) {
    if (index == 0) return true;
    if (index < 0 || index >= GetDomainCount()) return false;
    const std::string name0 = GetDomainName(0);
    const std::string nameI = GetDomainName(index);
    if (name0.empty() || nameI.empty()) return false;
    const std::string bind0 = GetDomainBindIP(0);
    const std::string bindI = GetDomainBindIP(index);

    TStepLog steps("Making " + nameI + " the primary domain");
    steps.Run("domain list entries not swapped", [&] {
        const bool first = RenameDomainInTable(0, nameI, false);
        const bool second = RenameDomainInTable(index, name0, true);
        return first && second;
    });
    // Each bind.dat is in its domain's folder; the entries' flags follow.
    SetDomainBindIP(0, bindI, false);
    SetDomainBindIP(index, bind0, false);
    steps.Run("SQL domain order not changed", [&] {
        return CallDomainSQL(DomainStorageServices().SetDomainOrderSQL, nameI, name0);
    });
    return steps.Finish();
}

}  // namespace corvane
