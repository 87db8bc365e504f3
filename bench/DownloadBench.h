// The local side of the download benchmarks: a domain installation with
// the POP3 user joe@bench.test, and the remote account that downloads
// into it, its messages left on the server.
#pragma once

#include <chrono>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchMail.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/RemoteAccounts.h"

namespace corvane::bench {

// Sets Inst up for downloads (no logs, no incoming queue, no statistics)
// with joe@bench.test; false when joe could not be saved.
inline bool PrepareDownloadBench(const BenchDomainInstallation& inst) {
    inst.MailSettings("mail.bench.test");
    TMailServer& s = MailServer();
    s.Config.C_System_Log_Services_POP3 = ltNo;
    s.C_System_Log_Services_IMAP = ltNo;
    s.C_Mail_SMTP_Delivery_UseIncomingQueue = 0;
    s.Config.C_Accounts_Global_Accounts_UserStat = 0;
    TUserSetting joe;
    std::memset(static_cast<void*>(&joe), 0, sizeof joe);
    joe.Kind = aaUser;
    joe.Aliases = "joe";
    joe.Variant.User.Mailbox = "joe";
    joe.Variant.User.Protocols = atPOP3;
    std::int32_t no = -1;
    return SaveAccount("bench.test", joe, no, "bench");
}

// The remote account of User that delivers to joe@bench.test and leaves
// its messages on the server, remembering them in Inst's uidl.dat.
inline TRemoteConfig DownloadBenchAccount(const BenchDomainInstallation& inst,
                                          const std::string& user, const std::string& password) {
    TRemoteConfig config;
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    config.Name = "bench";
    config.AccountDomain = "bench.test";
    config.ForwardTo = "joe@bench.test";
    config.UserName = user;
    config.Password = password;
    config.LeaveOnServer = 1;
    config.DataFile = inst.Root() + "uidl.dat";
    return config;
}

using DownloadClock = std::chrono::steady_clock;

inline double DownloadSeconds(DownloadClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Messages per minute over the timed part of every iteration.
inline void ReportMessagesPerMinute(benchmark::State& state, int messages, double seconds) {
    if (seconds > 0)
        state.counters["msgs_per_min"] = static_cast<double>(messages) * 60.0 *
                                         static_cast<double>(state.iterations()) / seconds;
}

}  // namespace corvane::bench
