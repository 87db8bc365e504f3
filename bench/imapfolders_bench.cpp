// Latency of the folder listing on a large tree: LIST "" "*" over 1,000
// own folders (ten levels of ten below ten top folders) and 100 folders
// another account opened to the user, the same LIST with a pattern of many
// wildcards that matches none of them, and LSUB "" "*" with all of them
// subscribed. One small line client drives our IMAP session thread
// (TIMAPServerThread behind a loopback listener, IMAP log off) and, as the
// anchor in the same run, a private dovecot on loopback
// (testsupport/DovecotInstance.h) holding the same 1,100 folder names
// (its 100 shared ones as plain folders below "shared/", since the private
// instance runs without its ACL plugin), made and subscribed over IMAP.
// Each listing runs once before it is measured, so both servers start
// warm. The anchor is skipped when dovecot is missing or does not come up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "imap/IMAPFolderCommands.h"
#include "imap/IMAPMailboxCommands.h"
#include "imap/testing/IMAPTestSite.h"
#include "mail/imap/SharedMailboxes.h"
#include "net/testing/SessionTestSupport.h"
#include "store/AccountUnit.h"
#include "testsupport/DovecotInstance.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

constexpr const char* kPassword = "Secret1";
constexpr const char* kOwner = "ann@example.com";

// One logged-in connection that sends tagged commands and reads to their
// tagged line, counting the untagged lines (every read bounded).
class Client : public testing::LoopbackLineClient {
  public:
    bool Open(std::uint16_t port, const std::string& user) {
        if (!Connect(port) || ReadLine(30000).rfind("* OK", 0) != 0) return false;
        return Command("LOGIN " + user + " " + kPassword);
    }
    // True when the command's tagged line says OK; Untagged the lines
    // before it.
    bool Command(const std::string& command, std::size_t* untagged = nullptr) {
        const std::string tag = "t" + std::to_string(++tag_);
        if (!Send(tag + " " + command + "\r\n")) return false;
        std::size_t lines = 0;
        for (;;) {
            const std::string line = ReadLine(120000);
            if (line.empty()) return false;
            if (line.rfind(tag + " ", 0) == 0) {
                if (untagged) *untagged = lines;
                return line.rfind(tag + " OK", 0) == 0;
            }
            ++lines;
        }
    }

  private:
    int tag_ = 0;
};

// The 1,000 own folder names: ten top folders A<i>, each with nine B<j>
// below it, each of those with ten C<k>: 10 x (1 + 9 x (1 + 10)).
std::vector<std::string> OwnFolders() {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        std::string a = "A";
        a += std::to_string(i);
        names.push_back(a);
        for (int j = 0; j < 9; ++j) {
            const std::string b = a + "/B" + std::to_string(j);
            names.push_back(b);
            for (int k = 0; k < 10; ++k) names.push_back(b + "/C" + std::to_string(k));
        }
    }
    return names;
}

// The 100 folders the other account opens: S<i> for i below 100.
std::vector<std::string> SharedFolders() {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        std::string name = "S";
        name += std::to_string(i);
        names.push_back(std::move(name));
    }
    return names;
}

// ---------------------------------------------------------------------------
// Our server: joe's 1,000 folders and ann's 100 folders opened to him.

testing::IMAPTestSite& Corvane() {
    static testing::IMAPTestSite& site = []() -> testing::IMAPTestSite& {
        // The handler table outlives the site, which clears it at exit.
        IMAPCommandHandlers();
        static testing::IMAPTestSite s;
        s.Policy("AUTH=PLAIN LOGIN\r\nAllowPlainTextAuth=1\r\n");
        MailServer().C_System_Log_Services_IMAP = ltNo;
        MailServer().C_GW_General_Disable = 0;
        // The installation's default: subfolder lists are trusted for 30
        // minutes (0 would rewrite every subdirs.dat on every walk).
        MailServer().C_Accounts_Global_Accounts_DirectoryCacheExpire = 1800;
        SetSharedFolderNames("~", "Archive");
        InstallIMAPMailboxCommands();
        InstallIMAPFolderCommands();

        std::vector<TUserSetting> accounts;
        for (const char* address : {"joe@example.com", "pop@example.com", "old@example.com"}) {
            TUserSetting one;
            FindAccount(address, one);
            accounts.push_back(one);
        }
        TUserSetting ann = testing::MakeUser("ann", "ann", kPassword);
        ann.Variant.User.MailboxPath = "example.com/ann/";
        ann.Variant.User.Protocols = atIMAPPOP3;
        accounts.push_back(ann);
        testing::WriteAccounts("example.com", accounts);

        TUserSetting joe;
        FindAccount(testing::kIMAPJoe, joe);
        const std::string joeRoot = AccountFolderPath(joe, "inbox") + "../";
        const std::string annRoot = AccountFolderPath(ann, "inbox") + "../";
        std::string subscribed = "INBOX\n";
        for (const std::string& name : OwnFolders()) {
            std::filesystem::create_directories(joeRoot + name);
            subscribed += name + "\n";
        }
        std::filesystem::create_directories(joeRoot + "inbox");
        std::filesystem::create_directories(annRoot + "inbox");
        std::string acl;
        for (const std::string& name : SharedFolders()) {
            std::filesystem::create_directories(annRoot + name);
            acl += "joe@example.com," + name + "=lr\r\n";
            subscribed += "~ann@example.com/" + name + "\n";
        }
        testing::WriteRaw(annRoot + "acl.dat", acl);
        testing::WriteRaw(joeRoot + "sharingimapusers.dat", std::string(kOwner) + "\r\n");
        testing::WriteRaw(joeRoot + "subscribed.dat", subscribed);
        return s;
    }();
    return site;
}

// ---------------------------------------------------------------------------
// The anchor: one dovecot user with the same 1,100 names, all subscribed.

testing::DovecotInstance& Dovecot() {
    static testing::DovecotInstance instance;
    return instance;
}

const char kAnchorUser[] = "joe@example.com";

bool AnchorTree() {
    static const bool made = [] {
        if (!Dovecot().Ready()) {
            std::fprintf(stderr, "dovecot: %s\n", Dovecot().Error().c_str());
            return false;
        }
        Dovecot().AddUser(kAnchorUser, kPassword);
        Client c;
        if (!c.Open(Dovecot().IMAPPort(), kAnchorUser)) return false;
        std::vector<std::string> names = OwnFolders();
        for (const std::string& name : SharedFolders()) names.push_back("shared/ann/" + name);
        bool ok = true;
        // Its Maildirs separate levels by '.'.
        for (std::string& name : names)
            for (char& ch : name)
                if (ch == '/') ch = '.';
        for (const std::string& name : names)
            ok = ok && c.Command("CREATE \"" + name + "\"") &&
                 c.Command("SUBSCRIBE \"" + name + "\"");
        c.Command("LOGOUT");
        return ok;
    }();
    return made;
}

bool OpenFor(benchmark::State& state, bool anchor, Client& c) {
    bool ok;
    if (anchor) {
        if (!AnchorTree()) {
            state.SkipWithError("dovecot set-up failed");
            return false;
        }
        ok = c.Open(Dovecot().IMAPPort(), kAnchorUser);
    } else {
        ok = c.Open(Corvane().Port(), testing::kIMAPJoe);
    }
    if (!ok) state.SkipWithError("log-in failed");
    return ok;
}

void RunListing(benchmark::State& state, bool anchor, const std::string& command) {
    Client c;
    if (!OpenFor(state, anchor, c)) return;
    std::size_t lines = 0;
    if (!c.Command(command, &lines)) {
        state.SkipWithError("the first listing failed");
        return;
    }
    for (auto _ : state)
        if (!c.Command(command, &lines)) {
            state.SkipWithError("listing failed");
            break;
        }
    state.counters["entries"] = static_cast<double>(lines);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
    c.Command("LOGOUT");
}

void BM_CorvaneList(benchmark::State& s) {
    RunListing(s, false, "LIST \"\" \"*\"");
}
void BM_AnchorDovecotList(benchmark::State& s) {
    RunListing(s, true, "LIST \"\" \"*\"");
}
// A pattern that makes a backtracking matcher try its wildcards again and
// again on every name that does not match.
constexpr const char* kManyWildcards = "LIST \"\" \"*a*a*a*a*a*a*a*ax\"";
void BM_CorvaneListManyWildcards(benchmark::State& s) {
    RunListing(s, false, kManyWildcards);
}
void BM_AnchorDovecotListManyWildcards(benchmark::State& s) {
    RunListing(s, true, kManyWildcards);
}
void BM_CorvaneLsub(benchmark::State& s) {
    RunListing(s, false, "LSUB \"\" \"*\"");
}
void BM_AnchorDovecotLsub(benchmark::State& s) {
    RunListing(s, true, "LSUB \"\" \"*\"");
}

BENCHMARK(BM_CorvaneList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorDovecotList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorvaneListManyWildcards)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorDovecotListManyWildcards)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorvaneLsub)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorDovecotLsub)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
