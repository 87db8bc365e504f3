#include "imap/DownloadScheduler.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "imap/POP3ClientThread.h"
#include "imap/POP3Service.h"
#include "net/service/ServiceTable.h"
#include "net/socket/SocketUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/SysDateTime.h"

namespace corvane {

namespace {

std::mutex gThreadsMutex;
std::vector<std::unique_ptr<TPOP3ClientThread>> gThreads;

// Joins the threads that have ended.
void ReapFinished() {
    std::vector<std::unique_ptr<TPOP3ClientThread>> done;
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
    std::vector<std::unique_ptr<TPOP3ClientThread>> all;
    {
        std::lock_guard<std::mutex> g(gThreadsMutex);
        all.swap(gThreads);
    }
    for (auto& t : all) t->StopThread();
}

void RunDownloadPass(TRemoteAccountList& list) {
    try {
        ReapFinished();
        const std::int32_t slots = FreeSlots();
        for (std::int32_t pass = 0; pass < slots; ++pass) {
            const bool online = MailServer().Config.C_System_Conn_Type == 0 || POP3ServiceOnline();
            TRemoteAccount* account = nullptr;
            TRemoteConfig config{};
            {
                TGlobalLockGuard standardLock(tlStandard);
                if (!PickNextRemoteAccount(list, account, online)) return;
                account->RunNow = false;
                account->LastRun = Now();
                account->Running = true;
                config = account->Config;
            }
            if (config.UseIMAP) {
                // No IMAP download client in this build: the account waits.
                WriteLog(GetThreadNumber(), ltPOP3, "SYSTEM",
                         "Client session IMAP remote account '" + config.Name.str() +
                             "' not downloaded: no IMAP download client",
                         1);
                TGlobalLockGuard standardLock(tlStandard);
                account->Running = false;
                continue;
            }
            const std::uint16_t defaultPort = config.TLSMode == rsDirect ? 995 : 110;
            std::string address, host;
            std::uint16_t port = defaultPort;
            ParseHostPort(config.Server.view(), defaultPort, address, port, host);
            auto thread = std::make_unique<TPOP3ClientThread>(host, nullptr, mcNone, config.TLSMode,
                                                              config, port, address);
            const bool formList = POP3Form() != nullptr && &POP3Form()->RemoteAccounts() == &list;
            thread->OnEnd = [&list, formList, account](TPOP3ClientThread& t) {
                EndAccountRun(list, formList, account, t.Outcome());
                PostServiceMessage(stPOP3, kPOP3DownloadMessage, 0, 0);
            };
            TPOP3ClientThread* started = thread.get();
            {
                std::lock_guard<std::mutex> g(gThreadsMutex);
                gThreads.push_back(std::move(thread));
            }
            if (!started->Start()) {
                {
                    std::lock_guard<std::mutex> g(gThreadsMutex);
                    std::erase_if(gThreads, [&](const auto& t) { return t.get() == started; });
                }
                TGlobalLockGuard standardLock(tlStandard);
                account->Running = false;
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

void InstallDownloadScheduler() {
    POP3ServiceSeams().RunDownloadScheduler.Set(&RunDownloadScheduler);
}

}  // namespace corvane
