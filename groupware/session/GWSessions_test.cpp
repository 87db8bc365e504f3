#include "groupware/session/GWSessions.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/testing/CoreTestSupport.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWReminders.h"
#include "net/service/ServiceTable.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane {
namespace {

using testing::CoreInstallation;

bool IsLowerHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TEST(GroupRights, MasksAndFlags) {
    struct Case {
        std::uint32_t Value;
        bool Owner;
        std::uint32_t Mask;
        // Flags 0..9 as a string of '0'/'1'.
        const char* Flags;
    };
    const Case cases[] = {
        {0x800001FFu, true, 0x800001FFu, "1111111101"},   // owner and super user
        {0x800001FFu, false, 0x800001FEu, "0111111101"},  // bit 0 never from a mask
        {0x80000001u, false, 0x80000000u, "0000000000"},
        {0, false, 0x80000060u, "0000110000"},    // frRead
        {1, false, 0x8000007Au, "0111110000"},    // frReadWriteModifyDelete
        {2, false, 0x800001FEu, "0111111101"},    // frAdmin
        {3, false, 0x80000062u, "0100110000"},    // frReadWrite
        {4, false, 0x80000072u, "0101110000"},    // frReadWriteModify
        {5, false, 0x80000000u, "0000000000"},    // frNone
        {256, false, 0x80000060u, "0000110000"},  // low byte 0
        {0x80000004u, false, 0x80000004u, "0000000001"},
        {5, true, 0x80000001u, "1000000000"},
    };
    for (const Case& c : cases) {
        TGroupRights r;
        r.Flags[grUnused] = true;  // SetGroupRights starts from cleared rights
        SetGroupRights(r, c.Value, c.Owner);
        EXPECT_EQ(r.Mask, c.Mask) << std::hex << c.Value;
        std::string flags;
        for (bool f : r.Flags) flags += f ? '1' : '0';
        EXPECT_EQ(flags, c.Flags) << std::hex << c.Value << " owner " << c.Owner;
    }
    TGroupRights r;
    SetGroupRights(r, 2, true);
    ClearGroupRights(r);
    EXPECT_EQ(r.Mask, 0x80000000u);
    for (bool f : r.Flags) EXPECT_FALSE(f);
}

TEST(GroupSessionIds, KeysAreRandomLowerHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string key = i % 2 ? NewSessionKey() : NewChallenge();
        ASSERT_TRUE(IsLowerHex32(key)) << key;
        EXPECT_TRUE(seen.insert(key).second) << key;
    }
    EXPECT_EQ(SessionKeyOf(" abc -def-1"), "abc");
    EXPECT_EQ(SessionKeyOf("abc"), "abc");
    EXPECT_EQ(SessionKeyOf("-x"), "");
}

// A session table for one test; the installation gives the lock table.
class GroupSessionTable : public ::testing::Test {
  protected:
    void SetUp() override { CreateGWSessionTable(600, 0); }
    void TearDown() override { FreeGWSessionTable(); }

    TGWSessionRef Login(const std::string& email, const std::string& client = "client") {
        auto s = std::make_shared<TGWSessionObject>();
        s->SessionID = NewSessionKey();
        s->Email = email;
        s->ClientInfo = client;
        s->LoginTime = Now();
        EXPECT_TRUE(AddGWSessionObject(s));
        return s;
    }
    static std::string AddEntry(TGWSessionObject& s, std::string id = {}) {
        if (id.empty()) id = s.SessionID + "-" + NewSessionKey();
        TGroupSession e;
        e.EntrySessionID = id;
        s.GroupSessions.push_back(e);
        return id;
    }

    CoreInstallation inst_;
};

TEST_F(GroupSessionTable, LookupByLoginOrEntryIdFindsTheSameObject) {
    TGWSessionRef s = Login("john@example.com");
    const std::string entry = AddEntry(*s);
    s->LastAccess = 0.0;
    EXPECT_EQ(GetGWSessionObject(s->SessionID), s);
    EXPECT_GT(s->LastAccess.load(), 0.0);
    EXPECT_EQ(GetGWSessionObject(entry), s);
    EXPECT_EQ(GetGWSessionObject(s->SessionID + "-unknown"), s);
    EXPECT_EQ(GetGWSessionObject(NewSessionKey()), nullptr);
    EXPECT_EQ(GetGWSessionObject(""), nullptr);
}

TEST_F(GroupSessionTable, FindGroupSessionMatchesWholeEntryIds) {
    TGWSessionRef s = Login("john@example.com");
    const std::string first = AddEntry(*s);
    const std::string second = AddEntry(*s);
    TGWSessionRef found;
    std::int32_t index = -1;

    ASSERT_TRUE(FindGroupSession(second, found, index));
    EXPECT_EQ(found, s);
    EXPECT_EQ(index, 1);

    // The login id names an entry only when an entry has exactly that id.
    s->LastError = 0;
    EXPECT_FALSE(FindGroupSession(s->SessionID, found, index));
    EXPECT_EQ(found, s);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(s->LastError, 6);
    AddEntry(*s, s->SessionID);
    EXPECT_TRUE(FindGroupSession(s->SessionID, found, index));
    EXPECT_EQ(index, 2);

    // A closed entry.
    s->GroupSessions.erase(s->GroupSessions.begin());
    s->LastError = 0;
    EXPECT_FALSE(FindGroupSession(first, found, index));
    EXPECT_EQ(s->LastError, 6);

    // No session at all: no code anywhere.
    EXPECT_FALSE(FindGroupSession(NewSessionKey() + "-1", found, index));
    EXPECT_EQ(found, nullptr);
}

TEST_F(GroupSessionTable, RecordsKillAndNumbers) {
    TGWSessionRef a = Login("a@example.com", std::string(40, 'c'));
    TGWSessionRef b = Login(std::string(70, 'u') + "@example.com", "Outlook");
    EXPECT_EQ(b->SessionNumber, a->SessionNumber + 1);

    TSessionArray records;
    GetGWSessionRecords(false, records);
    ASSERT_EQ(records.size(), 2u);
    std::set<std::uint32_t> handles, ids;
    for (const TSession& r : records) {
        // The record is packed: its fields are read into copies.
        const std::uint32_t handle = r.Handle, id = r.Id, volume = r.Volume;
        const TDateTime start = r.Start;
        handles.insert(handle);
        ids.insert(id);
        EXPECT_EQ(r.Status, ssActive);
        EXPECT_EQ(r.Service, stCalendar);
        EXPECT_EQ(r.IsServer, 1);
        EXPECT_EQ(volume, 0u);
        const TGWSessionObject& s =
            handle == static_cast<std::uint32_t>(a->SessionNumber) ? *a : *b;
        EXPECT_EQ(start, s.LoginTime);
        EXPECT_EQ(r.IP.str(), s.ClientInfo.substr(0, 31));
        EXPECT_EQ(r.Info.str(), s.Email.substr(0, 63));
    }
    EXPECT_EQ(handles, (std::set<std::uint32_t>{static_cast<std::uint32_t>(a->SessionNumber),
                                                static_cast<std::uint32_t>(b->SessionNumber)}));
    EXPECT_EQ(ids.size(), 2u);
    GetGWSessionRecords(true, records);
    EXPECT_TRUE(records.empty());

    EXPECT_FALSE(KillGWSession(b->SessionNumber + 100));
    EXPECT_EQ(GWSessionCount(), 2);
    EXPECT_TRUE(KillGWSession(a->SessionNumber));
    EXPECT_EQ(GetGWSessionObject(a->SessionID), nullptr);
    EXPECT_EQ(GetGWSessionObject(b->SessionID), b);
    EXPECT_TRUE(RemoveGWSessionObject(b->SessionID));
    EXPECT_FALSE(RemoveGWSessionObject(b->SessionID));
    EXPECT_EQ(GWSessionCount(), 0);
}

TEST_F(GroupSessionTable, IdleSessionsExpireAndLookupsKeepThemAlive) {
    CreateGWSessionTable(60, 0);
    TGWSessionRef s = Login("john@example.com");
    std::weak_ptr<TGWSessionObject> watch = s;
    const std::string id = s->SessionID;
    s.reset();

    EXPECT_EQ(ExpireGWSessions(30), 0);
    ASSERT_NE(GetGWSessionObject(id), nullptr);
    EXPECT_EQ(ExpireGWSessions(61), 1);
    EXPECT_EQ(GetGWSessionObject(id), nullptr);
    EXPECT_TRUE(watch.expired());
}

// However a session leaves the table while a call works on it, the call
// keeps a live object, can finish its transaction on it, and the object goes
// with the call.
TEST_F(GroupSessionTable, SessionLeavingTheTableStaysAliveUnderARunningCall) {
    enum class How { Expiry, Logout, Kill, TableFreed };
    for (How how : {How::Expiry, How::Logout, How::Kill, How::TableFreed}) {
        CreateGWSessionTable(60, 0);
        std::weak_ptr<TGWSessionObject> watch;
        std::string id;
        {
            TGWSessionRef s = Login("john@example.com");
            id = s->SessionID;
            watch = s;
        }
        {
            TGWSessionCall call(id);
            ASSERT_TRUE(call);
            // Another thread removes the session meanwhile.
            std::thread remover([&] {
                switch (how) {
                    case How::Expiry:
                        EXPECT_EQ(ExpireGWSessions(3600), 1);
                        break;
                    case How::Logout:
                        EXPECT_TRUE(RemoveGWSessionObject(id));
                        break;
                    case How::Kill:
                        EXPECT_TRUE(KillGWSession(call->SessionNumber));
                        break;
                    case How::TableFreed:
                        FreeGWSessionTable();
                        break;
                }
            });
            remover.join();
            EXPECT_EQ(GetGWSessionObject(id), nullptr);
            ASSERT_FALSE(watch.expired());
            // The object is whole: its queue and fields still work.
            TGWTransaction tx(*call);
            call->Transactions.AddReminder("g", "e", "r", "o");
            call->Email = "still@example.com";
            call->Transactions.Queue.clear();
            EXPECT_TRUE(tx.End());
        }
        EXPECT_TRUE(watch.expired()) << static_cast<int>(how);
    }
}

TEST_F(GroupSessionTable, SizeLimitDropsTheLeastRecentlyUsed) {
    CreateGWSessionTable(600, 2);
    TGWSessionRef a = Login("a@example.com");
    TGWSessionRef b = Login("b@example.com");
    TGWSessionRef c = Login("c@example.com");
    EXPECT_EQ(GWSessionCount(), 2);
    EXPECT_NE(GetGWSessionObject(c->SessionID), nullptr);
}

TEST_F(GroupSessionTable, WithoutATableNothingIsFound) {
    TGWSessionRef s = Login("john@example.com");
    FreeGWSessionTable();
    EXPECT_FALSE(GWSessionTableExists());
    EXPECT_EQ(GetGWSessionObject(s->SessionID), nullptr);
    EXPECT_FALSE(AddGWSessionObject(s));
    EXPECT_FALSE(KillGWSession(s->SessionNumber));
    TSessionArray records;
    GetGWSessionRecords(false, records);
    EXPECT_TRUE(records.empty());
}

// Two calls of one session never run at the same time: the second waits
// until the first has left, so it cannot add to (or run) the first one's
// open transaction.
TEST_F(GroupSessionTable, CallsOfOneSessionRunOneAfterAnother) {
    TGWSessionRef s = Login("john@example.com");
    std::atomic<bool> secondIn{false};
    std::size_t queuedAtEnd = 0;
    std::thread second;
    {
        TGWSessionCall first(s->SessionID);
        GWBeginTransaction(*first);
        first->Transactions.AddReminder("g", "1", "", "o");
        second = std::thread([&] {
            TGWSessionCall call(s->SessionID);
            secondIn = true;
            GWBeginTransaction(*call);
            call->Transactions.AddReminder("g", "2", "", "o");
            GWEndTransaction(*call, false);
        });
        // Give the second call every chance to slip in.
        for (int i = 0; i < 50 && !secondIn; ++i) std::this_thread::yield();
        first->Transactions.AddReminder("g", "3", "", "o");
        queuedAtEnd = first->Transactions.Queue.size();
        EXPECT_FALSE(secondIn);
        GWEndTransaction(*first, false);
    }
    second.join();
    EXPECT_EQ(queuedAtEnd, 2u);
    EXPECT_TRUE(s->Transactions.Queue.empty());
    EXPECT_EQ(s->Transactions.Depth, 0);
}

TEST(GroupwareReminders, RemoveByEventOrAll) {
    CoreInstallation inst;
    auto add = [](const char* event) {
        auto r = std::make_unique<TReminderObject>();
        r->EventID = event;
        TGlobalLockGuard guard(tlStandard);
        GWReminderList().push_back(std::move(r));
    };
    for (const char* e : {"e1", "e2", "e1", "e3", "e1"}) add(e);
    RemoveReminderObjects("e1");
    {
        TGlobalLockGuard guard(tlStandard);
        ASSERT_EQ(GWReminderList().size(), 2u);
        EXPECT_EQ(GWReminderList()[0]->EventID, "e2");
        EXPECT_EQ(GWReminderList()[1]->EventID, "e3");
    }
    RemoveReminderObjects("missing");
    RemoveReminderObjects("");
    TGlobalLockGuard guard(tlStandard);
    EXPECT_TRUE(GWReminderList().empty());
}

// Only a user account whose service policy refuses the groupware is kept
// out; other addresses and account kinds are let through.
TEST(GroupwareAccess, ThePolicyOfUserAccountsDecides) {
    testing::TestInstallation inst;
    TMailServer& s = MailServer();
    s.C_GW_ProcessingMode = 0;
    testing::AddDomainWithConfig(inst, "example.com", testing::MakeDomainConfig());
    TUserSetting joe = testing::MakeUser("joe", "joe", "Secret1");
    joe.Variant.User.ServiceFlags = usfNoGroupware;
    TUserSetting ann = testing::MakeUser("ann", "ann", "Secret1");
    TUserSetting staff = testing::MakeAccount(aaGroup, "staff");
    testing::WriteAccounts("example.com", {joe, ann, staff});

    // Every account may while the service has no rule.
    EXPECT_TRUE(IsGroupwareAllowed("joe@example.com"));
    // Selected accounts only: joe's account is not selected.
    s.C_GW_ProcessingMode = 9;
    EXPECT_FALSE(IsGroupwareAllowed("joe@example.com"));
    EXPECT_FALSE(IsGroupwareAllowed("JOE@example.com"));
    EXPECT_TRUE(IsGroupwareAllowed("ann@example.com"));
    EXPECT_TRUE(IsGroupwareAllowed("staff@example.com"));
    EXPECT_TRUE(IsGroupwareAllowed("nobody@example.com"));
}

}  // namespace
}  // namespace corvane
