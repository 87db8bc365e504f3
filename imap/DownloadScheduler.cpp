#include "imap/DownloadScheduler.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "crypto/hash/StringDigests.h"
#include "imap/IMAPClientThread.h"
#include "imap/IMAPServerThread.h"
#include "imap/POP3ClientThread.h"
#include "imap/POP3Service.h"
#include "mail/remote/AccountMigration.h"
#include "net/service/ServiceTable.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

std::mutex gThreadsMutex;
std::vector<std::unique_ptr<TDownloadClientThread>> gThreads;

// Joins the threads that have ended.
void ReapFinished() {
    std::vector<std::unique_ptr<TDownloadClientThread>> done;
    {
        std::lock_guard<std::mutex> g(gThreadsMutex);
        auto split = std::stable_partition(gThreads.begin(), gThreads.end(),
                                           [](const auto& t) { return !t->Finished(); });
        for (auto it = split; it != gThreads.end(); ++it) done.push_back(std::move(*it));
        gThreads.erase(split, gThreads.end());
    }
    // Their destructors join them, outside the lock.
}

std::int32_t FreeSlots() {
    const TMailServer& s = MailServer();
    std::int32_t pop3 = s.Config.C_System_Services_POP3_MaxOutConn;
    std::int32_t imap = s.C_System_Services_IMAP_MaxOutConn;
    if (pop3 <= 0) pop3 = 5;
    if (imap <= 0) imap = 5;
    return pop3 + imap - RunningDownloadThreads();
}

// Clears the running flag of Account when it is still in List, and sends
// the problem notice for Outcome.
void EndAccountRun(TRemoteAccountList& list, bool formList, TRemoteAccount* account,
                   std::uint8_t outcome) {
    TGlobalLockGuard standardLock(tlStandard);
    // The service object may be gone (process stop) with its list.
    if (formList && (POP3Form() == nullptr || &POP3Form()->RemoteAccounts() != &list)) return;
    for (const auto& entry : list) {
        if (entry.get() != account) continue;
        entry->Running = false;
        SendRemoteAccountProblemNotice(outcome, *entry);
        return;
    }
}

}  // namespace

std::int32_t RunningDownloadThreads() {
    std::lock_guard<std::mutex> g(gThreadsMutex);
    return static_cast<std::int32_t>(std::count_if(gThreads.begin(), gThreads.end(),
                                                   [](const auto& t) { return !t->Finished(); }));
}

void StopDownloadThreads() {
    std::vector<std::unique_ptr<TDownloadClientThread>> all;
    {
        std::lock_guard<std::mutex> g(gThreadsMutex);
        all.swap(gThreads);
    }
    for (auto& t : all) t->StopThread();
}

namespace {

std::mutex gInProgressMutex;
std::set<std::string> gInProgress;  // work folders of running migrations

// The next migration job, when migration is pending: false when there is
// none (the pending flag is then cleared and the phase falls back to
// mcMigrate). Skipped is set for a record that is not to be run now.
bool TakeMigrationJob(TRemoteConfig& config, TMigrateConnection& phase, bool firstPass,
                      bool& skipped) {
    TMigrationJobState& state = MigrationJobState();
    skipped = false;
    if (!state.Pending) return false;
    phase = state.Phase;
    const bool wantCreated = phase == mcFinish || phase == mcMigrateMessages;
    TMigrateRecord rec{};
    const bool found = GetNextMigrationRecord(rec, wantCreated ? msCreated : msNew);
    state.Pending = found;
    if (!found) {
        if (phase == mcFinish) {
            // The queue goes once its last sessions have ended: until then
            // the phase stays, and the pass after each end looks again.
            bool running = false;
            {
                std::lock_guard<std::mutex> g(gInProgressMutex);
                running = !gInProgress.empty();
            }
            if (running) {
                state.Pending = true;
                return false;
            }
            if (AllMigrationsFinished()) RemoveFile(MigrationQueueFile());
        }
        if (phase == mcMigrateMessages && firstPass)
            WriteMigrationLog(GetThreadNumber(), "No migration records found.");
        state.Phase = mcMigrate;
        return false;
    }
    const TMailServer& s = MailServer();
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    config.Server = s.C_System_Tools_Migration_Server.view();
    config.UserName = rec.Name.view();
    config.Password = rec.Password.view();
    config.UseIMAP = rec.IMAP;
    config.LeaveOnServer = 1;
    config.TLSMode = s.MigrationSSL;
    const std::string local(rec.LocalAddress.view());
    config.AccountDomain =
        local.substr(local.find('@') == std::string::npos ? local.size() : local.find('@') + 1);
    std::string folder;
    if (phase == mcMigrate) {
        // The work folder lies below the mail folder, so the confined-path
        // checks of the delivery hold and the final move stays on one file
        // system.
        std::string root = s.C_System_Storage_Dir_MailPath.str();
        if (!root.empty() && root.back() != '/') root += '/';
        folder = root + "_migration/" +
                 GetMD5Digest(rec.Name.str() + rec.Name.str() + rec.IPAddress.str() + local, true) +
                 "/";
        config.DataFile = folder + "migrateuidl.dat";
        config.ParseHeaders = !s.C_System_Tools_Migration_NoXEnvelopeTo;
        config.NoNames = 1;
        config.NoReceived = s.C_System_Tools_Migration_NoReceived;
    } else {
        TUserSetting account;
        if (!FindAccount(local, account)) {
            skipped = true;
            if (phase == mcFinish) {
                rec.Status = msFinished;
                UpdateMigrationQueue(2, rec);
            }
            WriteMigrationLog(GetThreadNumber(),
                              "Local account '" + local + "' not found, cannot migrate");
            return true;
        }
        GetAccountMailboxPath(account.Variant.User.MailboxPath.view(), false, "", folder);
        config.DataFile = folder + "migrateuidl.dat";
    }
    config.TargetFolder = folder;
    std::lock_guard<std::mutex> g(gInProgressMutex);
    if (gInProgress.contains(folder)) {
        skipped = true;
        return true;
    }
    gInProgress.insert(folder);
    return true;
}

void EndMigrationJob(const std::string& folder) {
    std::lock_guard<std::mutex> g(gInProgressMutex);
    gInProgress.erase(folder);
}

}  // namespace

TMigrationJobState& MigrationJobState() {
    static TMigrationJobState state;
    return state;
}

void ApplyMigrationMessage(std::int32_t wParam) {
    TMigrationJobState& state = MigrationJobState();
    if (wParam == 2 || wParam == 3) {
        state.Phase = wParam == 2 ? mcFinish : mcMigrateMessages;
        MigrationQueueState().Cursor = 0;
    }
    if (wParam >= 1 && wParam <= 3) state.Pending = true;
}

void RunDownloadPass(TRemoteAccountList& list) {
    try {
        ReapFinished();
        const std::int32_t slots = FreeSlots();
        for (std::int32_t pass = 0; pass < slots; ++pass) {
            const bool online = MailServer().Config.C_System_Conn_Type == 0 || POP3ServiceOnline();
            TRemoteAccount* account = nullptr;
            TRemoteConfig config{};
            TMigrateConnection phase = mcNone;
            bool migration = false;
            {
                TGlobalLockGuard standardLock(tlStandard);
                bool skipped = false;
                migration = TakeMigrationJob(config, phase, pass == 0, skipped);
                if (skipped) continue;
                if (!migration) {
                    phase = mcNone;
                    if (!PickNextRemoteAccount(list, account, online)) return;
                    account->RunNow = false;
                    account->LastRun = Now();
                    account->Running = true;
                    config = account->Config;
                }
            }
            std::uint16_t defaultPort = 0;
            if (config.UseIMAP)
                defaultPort = config.TLSMode == rsDirect ? 993 : 143;
            else
                defaultPort = config.TLSMode == rsDirect ? 995 : 110;
            std::string address, host;
            std::uint16_t port = defaultPort;
            ParseHostPort(config.Server.view(), defaultPort, address, port, host);
            const std::string user = config.UserName.str();
            if (phase == mcMigrate)
                WriteMigrationLog(GetThreadNumber(), "Migrating '" + user + "'...");
            else if (phase == mcMigrateMessages)
                WriteMigrationLog(GetThreadNumber(), "Migrating messages for '" + user + "'...");
            else if (phase == mcFinish)
                WriteMigrationLog(GetThreadNumber(), "Finishing '" + user + "' migration...");
            std::unique_ptr<TDownloadClientThread> thread;
            if (config.UseIMAP)
                thread = std::make_unique<TIMAPClientThread>(host, nullptr, phase, config.TLSMode,
                                                             config, port, address);
            else
                thread = std::make_unique<TPOP3ClientThread>(host, nullptr, phase, config.TLSMode,
                                                             config, port, address);
            const bool formList = POP3Form() != nullptr && &POP3Form()->RemoteAccounts() == &list;
            const std::string folder = migration ? config.TargetFolder.str() : std::string();
            thread->OnEnd = [&list, formList, account, migration,
                             folder](TDownloadClientThread& t) {
                if (migration)
                    EndMigrationJob(folder);
                else
                    EndAccountRun(list, formList, account, t.Outcome());
                PostServiceMessage(stPOP3, kPOP3DownloadMessage, 0, 0);
            };
            TDownloadClientThread* started = thread.get();
            {
                std::lock_guard<std::mutex> g(gThreadsMutex);
                gThreads.push_back(std::move(thread));
            }
            if (!started->Start()) {
                {
                    std::lock_guard<std::mutex> g(gThreadsMutex);
                    std::erase_if(gThreads, [&](const auto& t) { return t.get() == started; });
                }
                if (migration) {
                    EndMigrationJob(folder);
                } else {
                    TGlobalLockGuard standardLock(tlStandard);
                    account->Running = false;
                }
            }
        }
    } catch (...) {
        // The next tick or message runs a new pass.
    }
}

void RunDownloadScheduler() {
    TPOP3Form* form = POP3Form();
    if (form != nullptr) RunDownloadPass(form->RemoteAccounts());
}

bool TestMigrationLogin(const TRemoteConfig& config, std::string_view host,
                        std::string_view address, std::uint16_t port) {
    std::unique_ptr<TDownloadClientThread> thread;
    if (config.UseIMAP)
        thread = std::make_unique<TIMAPClientThread>(
            std::string(host), nullptr, mcAuth, config.TLSMode, config, port, std::string(address));
    else
        thread = std::make_unique<TPOP3ClientThread>(
            std::string(host), nullptr, mcAuth, config.TLSMode, config, port, std::string(address));
    if (!thread->Start()) return false;
    thread->WaitFor();
    return thread->AuthResult() == 1;
}

void InstallDownloadScheduler() {
    POP3ServiceSeams().RunDownloadScheduler.Set(&RunDownloadScheduler);
    MigrationLoginTestHook().Set(&TestMigrationLogin);
    MigrationPendingHook().Set([] { MigrationJobState().Pending = true; });
    IMAPMigrationLoginHook().Set([](std::string_view login, std::string_view secret,
                                    std::string_view localAddress, TUserSetting& account,
                                    bool& migrationPending) {
        bool active = false, queued = false;
        TMigrateRecord rec{};
        const bool ok =
            CheckMigrationLogin(active, rec, queued, account, login, secret, localAddress, true);
        // The user works in the information account until the own one is
        // migrated (not after a password take-over).
        migrationPending = ok && !MailServer().C_System_Tools_Migration_PasswordsOnly;
        return ok;
    });
}

}  // namespace corvane
