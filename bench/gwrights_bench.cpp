// Folder rights and attachments of the groupware store, each beside its
// anchor in the same run:
// - the folder list of a user who sees 20 shared owners of 50 folders
//   each (rights rows for the user, a group the user is in and "anyone"),
//   filtered by rights, against the plain folder-list select of the same
//   20 groups without any filter;
// - adding and reading back a 50 MB attachment (time and the growth of the
//   peak resident memory), against a plain copy of a 50 MB file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchGroupwareStore.h"
#include "bench/BenchPeakMemory.h"
#include "core/MailServerRecord.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWAttachments.h"
#include "groupware/store/GWFolders.h"
#include "groupware/store/GWSessionFolders.h"
#include "platform/os/FileFolderUtils.h"
#include "store/AccountUnit.h"
#include "store/CacheUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "testsupport/TestFiles.h"

namespace {

using namespace corvane;

// The benchmark labels spell out 20 owners, 50 folders and 50 MB as plain text, so a change to
// these constants needs the labels changed with them.
constexpr int kOwners = 20;
constexpr int kFolders = 50;
// 50 x 1,048,576 = 52,428,800 bytes. The peak_growth_MB counters divide by the same 1 << 20, so
// size and growth are in one unit.
constexpr std::size_t kAttachmentBytes = 50u << 20;

// The session is filled by hand and handed straight to the folder and attachment calls; it is not
// entered in the session table. The groups vector keeps the bare group ids, so that the anchor
// reads the same groups as the session does.
struct RightsSite {
    testing::TestInstallation inst;
    TGWSessionObject session;
    std::vector<std::string> groups;
    bool ok = false;

    RightsSite() {
        TMailServer& s = MailServer();
        s.C_GW_General_Disable = 0;
        s.C_Accounts_Global_Accounts_AccountCache = 128;
        testing::AddDomainWithConfig(inst, "bench.test", testing::MakeDomainConfig());
        TUserSetting user = testing::MakeUser("user", "user", "Bench-pass1");
        user.Variant.User.MailboxPath = "bench.test/user/";
        TUserSetting staff = testing::MakeAccount(aaGroup, "staff");
        staff.Variant.List.ListFile = "lists/staff.txt";
        testing::WriteAccounts("bench.test", {user, staff});
        std::filesystem::create_directories(inst.Root() + "lists");
        testing::WriteRaw(inst.Root() + "lists/staff.txt", "user@bench.test\r\n");
        // Comes after the cache size, the domain, the accounts and the list file are in place.
        InitAccountCache();

        ok = bench::MakeGroupwareStore(inst.Root());

        session.Email = "user@bench.test";
        session.OwnerID = "owner-user";
        session.GroupSessions.emplace_back();
        session.GroupSessions[0].GroupType = gtAll;
        // One transaction holds all the inserts, as SQLite would otherwise commit them one by one.
        // Here and below the call stands before "&& ok", so it runs even after an earlier failure,
        // and a single failure keeps ok false to the end.
        ok = GWExecSQL("BEGIN") && ok;
        for (int o = 0; o < kOwners; ++o) {
            const std::string group = "grp" + std::to_string(o);
            groups.push_back(group);
            for (int f = 0; f < kFolders; ++f) {
                // Builds a tree two levels deep, the levels parted by a backslash in the id: f = 5
                // gives "F5", and f = 7 gives "F5\F7", as 7 / 5 * 5 is 5. That makes 10 top
                // folders with 4 subfolders each per owner.
                const std::string id =
                    (f % 5 == 0 ? std::string() : "F" + std::to_string(f / 5 * 5) + "\\") + "F" +
                    std::to_string(f);
                // FDR_PARENT stays empty for the subfolders too; the nesting is in the id alone.
                // The rights rows escape the id in the same way, so that FRTFDR_ID matches FDR_ID.
                ok = GWExecSQL(
                         "INSERT INTO Folders (FDR_ID, FDRGRP_ID, FDR_PARENT, FdrType, "
                         "Fdr_Default) VALUES ('" +
                         EscapeGWText(id) + "', '" + group + "', '', 'E', 0)") &&
                     ok;
                // The first three reach the user: by "anyone", by the group and by name. The last
                // one is somebody else, whose rows the filter has to pass over.
                const char* grantees[] = {"anyone", "[staff@bench.test]", "user@bench.test",
                                          "other@bench.test"};
                // Leaves out a changing part of the grantees: f = 0 gets rows for staff and the
                // user, f = 1 for anyone, staff and the other address, f = 2 for anyone, the user
                // and the other address. Over 50 folders that is 133 rows per owner. Only the
                // user's own row (g = 2) carries the value 3, the others 0.
                for (int g = 0; g < 4; ++g)
                    if ((f + g) % 3 != 0)
                        ok = GWExecSQL(
                                 "INSERT INTO FolderRights (FRTGRP_ID, FRTFDR_ID, FrtEmail, "
                                 "FrtRight) VALUES ('" +
                                 group + "', '" + EscapeGWText(id) + "', '" + grantees[g] + "', " +
                                 std::to_string(g == 2 ? 3 : 0) + ")") &&
                             ok;
            }
            // One entry per owner, behind the gtAll entry at index 0, so the session ends up with
            // 21 entries. GroupID has to equal the FDRGRP_ID written above.
            TGroupSession entry;
            entry.GroupType = gtDefault;
            entry.GroupID = group;
            entry.VirtualFolderID = "~owner" + std::to_string(o) + "@bench.test";
            session.GroupSessions.push_back(entry);
        }
        ok = GWExecSQL("COMMIT") && ok;
    }
};

RightsSite& Site() {
    return bench::BenchSiteOnce<RightsSite>();
}

void BM_SharedFolderListFiltered(benchmark::State& state) {
    // Fetched ahead of the loop, so that making the store is not in the measured time. The same
    // holds for the other benchmarks.
    RightsSite& site = Site();
    if (!site.ok) {
        state.SkipWithError("the groupware store could not be made");
        return;
    }
    // Keeps the size of the last reply. A changed "bytes" counter shows that the rows changed, so
    // that times of two runs are no longer for the same work.
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string rows = GetSharedFolderRows(site.session, "");
        bytes = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel("20 owners x 50 folders, rights of user, group, anyone");
}
BENCHMARK(BM_SharedFolderListFiltered)->Unit(benchmark::kMillisecond);

// The anchor: the same 20 folder lists read without rights.
void BM_FolderListSelectAnchor(benchmark::State& state) {
    RightsSite& site = Site();
    if (!site.ok) {
        state.SkipWithError("the groupware store could not be made");
        return;
    }
    for (auto _ : state) {
        // Summed over the groups and passed to DoNotOptimize, so that the compiler cannot drop the
        // selects' results.
        std::size_t bytes = 0;
        for (const std::string& group : site.groups)
            bytes += GWSelectToText(FormatGWStatement("FOLDERLIST", {group, ""})).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel("anchor: plain FOLDERLIST select of the 20 groups");
}
BENCHMARK(BM_FolderListSelectAnchor)->Unit(benchmark::kMillisecond);

using bench::ResetPeakMemory;
using bench::StatusBytes;

void BM_Attachment50MB(benchmark::State& state) {
    RightsSite& site = Site();
    // Takes the current settings and changes one field, so the rest stay as they were. The old
    // value is not put back afterwards.
    TGWConfig config = GWConfig();
    config.CalendarAttachmentsMailboxPath = false;
    SetGWConfig(config);
    // Made before the loop, so these 50 MB are already part of the base and do not count as
    // growth.
    const std::string content(kAttachmentBytes, 'a');
    double growth = 0;
    for (auto _ : state) {
        // The order matters: reset the peak, note the present resident size, then do the work.
        // Without the reset, the peak of an earlier iteration or benchmark would count as growth
        // of this one.
        ResetPeakMemory();
        const double base = StatusBytes("VmRSS");
        const std::string name =
            GWAddAttachment(site.session, 0, "grp0", "big", content, "AttName=big.bin");
        const std::string back = ReadGWAttachmentFile(site.session, 0, "grp0", "big", name);
        // Compares the lengths only, not the bytes. SkipWithError does not leave the loop by
        // itself, hence the break.
        if (back.size() != content.size()) {
            state.SkipWithError("the attachment did not come back whole");
            break;
        }
        // Read while the text read back is still alive, so that copy is part of the peak. The
        // largest growth of the iterations is kept.
        growth = std::max(growth, StatusBytes("VmHWM") - base);
    }
    state.counters["peak_growth_MB"] = growth / (1 << 20);
    // Counted twice because the content is written once and read once: 104,857,600 bytes per
    // iteration, against 52,428,800 in the copy anchor.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kAttachmentBytes));
    state.SetLabel("add and get of 50 MB");
}
BENCHMARK(BM_Attachment50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: a plain copy of a 50 MB file.
void BM_FileCopy50MBAnchor(benchmark::State& state) {
    RightsSite& site = Site();
    const std::string source = site.inst.Root() + "copy-source.bin";
    const std::string target = site.inst.Root() + "copy-target.bin";
    // The temporary string is gone before the loop starts; the copy works from the file, with no
    // content held by the benchmark.
    testing::WriteRaw(source, std::string(kAttachmentBytes, 'a'));
    double growth = 0;
    for (auto _ : state) {
        ResetPeakMemory();
        const double base = StatusBytes("VmRSS");
        // Both paths stay the same through the loop, so from the second iteration on the target
        // exists already.
        if (!CopyFileSafe(source, target, false, false, false)) {
            state.SkipWithError("the copy failed");
            break;
        }
        growth = std::max(growth, StatusBytes("VmHWM") - base);
    }
    state.counters["peak_growth_MB"] = growth / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
    state.SetLabel("anchor: plain copy of a 50 MB file");
}
// Wall-clock time, as in the attachment case, because waiting for the disk does not show in CPU
// time.
BENCHMARK(BM_FileCopy50MBAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
