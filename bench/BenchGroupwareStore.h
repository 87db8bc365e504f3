// The shipped groupware store for a bench: an SQLite file in Folder with
// calendar.xml and calendar-custom.xml of the source tree loaded and every
// table and index made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/session/GWSessions.h"
#include "store/CacheUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/BuildPaths.h"

namespace corvane::bench {

// True when every table and index could be made.
inline bool MakeGroupwareStore(const std::string& folder) {
    TGWConfig config;
    config.ConnectionString = folder + "groupware.db;;;;7;3";
    SetGWConfig(config);
    LoadCalendarConfig(folder + "no-calendar.dat");
    const std::string data = std::string(CORVANE_SOURCE_DIR) + "/groupware/database/data/";
    LoadCalendarConstants(data + "calendar.xml", data + "calendar-custom.xml");
    bool ok = true;
    for (const std::string_view list : {kGWCreateTable, kGWCreateIndex})
        for (const std::string& sql : GWStatementList(list))
            ok = GWExecSQL(ExpandTextVariable(sql)) && ok;
    return ok;
}

// The global locks, the session table and the store of MakeGroupwareStore
// in a new folder Name under the temporary folder; Folder receives its
// path with a final '/'. True when every table and index could be made.
inline bool MakeTempGroupwareStore(const char* name, std::string& folder) {
    CreateGlobalLocks(true);
    CreateGWSessionTable(3600, 0);
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    folder = path.string() + "/";
    return MakeGroupwareStore(folder);
}

// The domain bench.test in Inst with the account user@bench.test of
// Password, the groupware on and the log-in policy off.
inline void AddBenchUser(testing::TestInstallation& inst, const std::string& password) {
    TMailServer& s = MailServer();
    s.C_GW_General_Disable = 0;
    s.C_Accounts_Policies_Login_Enable = 0;
    s.C_Accounts_Global_Accounts_AccountCache = 128;
    testing::AddDomainWithConfig(inst, "bench.test", testing::MakeDomainConfig());
    TUserSetting user = testing::MakeUser("user", "user", password);
    user.Variant.User.MailboxPath = "bench.test/user/";
    testing::WriteAccounts("bench.test", {user});
    InitAccountCache();
}

// The site of a bench, made on first use: it lives to the end of the run
// (its sessions and pool with it); only its folder (Site::inst.Root()) is
// removed at exit.
template <class Site>
Site& BenchSiteOnce() {
    static Site* site = [] {
        auto* made = new Site;
        static const std::string folder = made->inst.Root();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return made;
    }();
    return *site;
}

}  // namespace corvane::bench
