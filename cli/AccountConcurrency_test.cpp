// Two mailadm processes changing the accounts of one domain at the same
// time: every command acts on the account it names, and afterwards every
// record of users.cfg is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/ServerRoutines.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MailAdmInstallation;
using testing::MailAdmRun;
using testing::RunMailAdm;

constexpr int kAccounts = 120;

std::string Name(const char* prefix, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%03d", prefix, i);
    return text;
}

// The alias lists of users.cfg in file order, with each record's u_name.
std::vector<std::pair<std::string, std::string>> StoredAccounts(const std::string& path) {
    const std::string bytes = testing::ReadRaw(path);
    EXPECT_EQ(bytes.size() % sizeof(TUserSetting), 0u);
    std::vector<std::pair<std::string, std::string>> records;
    for (std::size_t at = 0; at + sizeof(TUserSetting) <= bytes.size();
         at += sizeof(TUserSetting)) {
        TUserSetting s;
        std::memcpy(static_cast<void*>(&s), bytes.data() + at, sizeof s);
        DecodeAccountRecord(s);
        records.emplace_back(s.Aliases.str(), GetFirstListItem(s.NameComment.view()));
    }
    return records;
}

class AccountConcurrencyTest : public ::testing::Test {
  protected:
    // The domain example.com with Count accounts u000, u001, ...
    void Fill(int count = kAccounts) {
        ASSERT_EQ(Run({"create", "domain", "example.com"}).exitCode, 0);
        std::ofstream csv(inst_.File("accounts.csv"));
        for (int i = 0; i < count; ++i) csv << Name("u", i) << "@example.com,Original\n";
        csv.close();
        const MailAdmRun imported =
            Run({"-q", "import", "account", inst_.File("accounts.csv"), "u_name"});
        ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.errors;
        ASSERT_EQ(StoredAccounts(UsersCfg()).size(), static_cast<std::size_t>(count));
    }

    MailAdmRun Run(const std::vector<std::string>& words) {
        std::vector<std::string> all{"-p", inst_.Path()};
        all.insert(all.end(), words.begin(), words.end());
        return RunMailAdm(all);
    }
    std::string UsersCfg() const { return inst_.File("config/example.com/users.cfg"); }

    // Runs the two batch files at the same time; their outputs.
    std::pair<MailAdmRun, MailAdmRun> RunBoth(const std::vector<std::string>& first,
                                              const std::vector<std::string>& second) {
        const std::string a = WriteBatch("first.txt", first);
        const std::string b = WriteBatch("second.txt", second);
        MailAdmRun one, two;
        std::thread other([&] { two = Run({"file", "batch", b}); });
        one = Run({"file", "batch", a});
        other.join();
        return {one, two};
    }
    std::string WriteBatch(const std::string& name, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        testing::WriteRaw(inst_.File(name), text);
        return inst_.File(name);
    }

    MailAdmInstallation inst_{"mail.example.test"};
};

// Each line of Output, counted.
std::map<std::string, int> Lines(const std::string& output) {
    std::map<std::string, int> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        ++lines[output.substr(start, end - start)];
        start = end + 1;
    }
    return lines;
}

TEST_F(AccountConcurrencyTest, DeletesOfTwoProcessesRemoveExactlyTheAccountsTheyName) {
    // One process deletes the even accounts of the first 80, the other the
    // odd ones: every delete moves the records behind it.
    Fill();
    if (HasFatalFailure()) return;
    std::vector<std::string> evens, odds;
    for (int i = 0; i < 80; ++i)
        (i % 2 ? odds : evens).push_back("delete account " + Name("u", i) + "@example.com");
    const auto [one, two] = RunBoth(evens, odds);
    const std::map<std::string, int> said = Lines(one.output + two.output);
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(said.count("Account " + Name("u", i) + "@example.com deleted."), 1u) << i;

    // The others are left, each once (a removal may move the last records
    // into the places it frees).
    const auto stored = StoredAccounts(UsersCfg());
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kAccounts - 80));
    std::vector<std::string> left;
    for (const auto& account : stored) left.push_back(account.first);
    std::sort(left.begin(), left.end());
    for (int i = 80; i < kAccounts; ++i) EXPECT_EQ(left[i - 80], Name("u", i));
}

TEST_F(AccountConcurrencyTest, DeletesBesideModifiesAndRenamesLoseAndDoubleNothing) {
    struct Case {
        const char* what;
        // The command of the second process on account I, and the alias
        // and name the account has after it.
        std::string (*command)(int i);
        std::string (*alias)(int i);
        const char* name;
    };
    const Case cases[] = {
        {"modify",
         [](int i) { return "modify account " + Name("u", i) + "@example.com u_name Changed"; },
         [](int i) { return Name("u", i); }, "Changed"},
        {"rename",
         [](int i) {
             return "modify account " + Name("u", i) + "@example.com u_alias " + Name("r", i);
         },
         [](int i) { return Name("r", i); }, "Original"},
    };
    constexpr int kHalf = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fill(2 * kHalf);
        if (HasFatalFailure()) return;
        // The first process deletes the first half of the accounts, the
        // second changes the other half, each record of which moves with
        // every delete: a change that meets the lock held by a delete
        // waits for it and lands on the record of its account.
        std::vector<std::string> deletes, changes;
        for (int i = 0; i < kHalf; ++i)
            deletes.push_back("delete account " + Name("u", i) + "@example.com");
        for (int i = kHalf; i < 2 * kHalf; ++i) changes.push_back(c.command(i));
        const auto [one, two] = RunBoth(deletes, changes);
        EXPECT_EQ(one.exitCode, 0) << one.output;
        EXPECT_EQ(two.exitCode, 0) << two.output;
        const std::map<std::string, int> said = Lines(one.output + two.output);
        for (int i = 0; i < kHalf; ++i)
            EXPECT_EQ(said.count("Account " + Name("u", i) + "@example.com deleted."), 1u) << i;
        for (int i = kHalf; i < 2 * kHalf; ++i)
            EXPECT_EQ(said.count("Account " + Name("u", i) + "@example.com updated."), 1u) << i;

        // Each changed account is there once, in any order.
        auto stored = StoredAccounts(UsersCfg());
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(kHalf)) << two.output;
        std::sort(stored.begin(), stored.end());
        for (int i = kHalf; i < 2 * kHalf; ++i) {
            EXPECT_EQ(stored[i - kHalf].first, c.alias(i));
            EXPECT_EQ(stored[i - kHalf].second, c.name);
        }
        std::remove(UsersCfg().c_str());
        ASSERT_EQ(Run({"delete", "domain", "example.com"}).exitCode, 0);
    }
}

}  // namespace
}  // namespace corvane
