/*
 * Exercises the session registry and the offline queue through the delivery functions, using real
 * registry entries and real files in a test installation. The first two tests only need sessions:
 * they register them in a chosen order, then check which ones a JID selects and what reaches their
 * output queues. The fixture tests add an account on disk and compare the bytes of its queue file
 * after appends, refusals and removals. The registry belongs to the whole process, so each test
 * must take out the sessions it put in, and the global locks must exist before the first one is
 * added.
 */
#include "im/IMDelivery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "im/IMConnection.h"
#include "platform/os/WholeFile.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Sessions registered in the process's registry for one test.
class RegisteredSessions {
  public:
    // The order of the calls counts as the order of sign-in. The JID and priority are set before
    // the session is indexed, since lookups go by them. The returned reference stays valid when
    // the vector grows, because the vector moves the owning pointers and not the sessions.
    TIMSessionObject& Add(const std::string& jid, std::int32_t priority) {
        auto& s = sessions_.emplace_back(std::make_unique<TIMSessionObject>());
        s->Data.JID = jid;
        s->Data.Presence.Priority = priority;
        TGlobalLockGuard lock(tlStandard);
        Sessions().AddSession(s.get());
        Sessions().IndexSession(s.get());
        return *s;
    }
    // The registry was given plain pointers, so they are removed here, before sessions_ is
    // destroyed after this body and frees the objects.
    ~RegisteredSessions() {
        TGlobalLockGuard lock(tlStandard);
        for (auto& s : sessions_) Sessions().RemoveSession(s.get());
    }

  private:
    std::vector<std::unique_ptr<TIMSessionObject>> sessions_;
};

std::vector<std::string> Found(std::string_view jid, bool all, bool highest) {
    // Starts with a null entry to prove that the list is emptied: a leftover entry would break the
    // comparison below when nothing is found.
    std::vector<TIMSessionObject*> list{nullptr};
    std::vector<std::string> jids;
    // Held until the JIDs are copied out, because the session pointers may not be used after the
    // lock is released.
    TGlobalLockGuard lock(tlStandard);
    const bool any = FindSessions(jid, list, all, highest);
    EXPECT_EQ(any, !list.empty()) << jid;
    for (const TIMSessionObject* s : list) jids.push_back(s->Data.JID);
    return jids;
}

// Resource and priority rules: B (priority 10) signed in before A
// (priority 5), so A is the account's last session.
TEST(IMDeliveryTest, FindSessionsByResourceAndPriority) {
    CreateGlobalLocks(true);
    RegisteredSessions reg;
    reg.Add("john@im.test/B", 10);
    reg.Add("john@im.test/A", 5);
    // One below the floor of -1000, so a highest-priority search passes over the account's only
    // session.
    reg.Add("low@im.test/x", -1001);
    using V = std::vector<std::string>;
    struct TCase {
        const char* JID;
        bool All, Highest;
        V Expected;
    };
    // The first two rows pick B by 10 over 5, whatever the letter case of the JID. For the unknown
    // resource C the fallback is A, the later sign-in, even though B has the higher priority; with
    // All set, the resource no longer matters.
    const TCase cases[] = {
        {"john@im.test", false, true, {"john@im.test/B"}},
        {"John@IM.test", false, true, {"john@im.test/B"}},
        {"john@im.test", false, false, {"john@im.test/B", "john@im.test/A"}},
        {"john@im.test/A", false, true, {"john@im.test/A"}},  // HighestOnly ignored
        {"john@im.test/a", false, false, {"john@im.test/A"}},
        {"john@im.test/C", false, false, {"john@im.test/A"}},  // unknown: the last session
        {"john@im.test/C", true, false, {"john@im.test/B", "john@im.test/A"}},
        {"low@im.test", false, true, {}},  // below the floor
        {"nobody@im.test", false, false, {}},
    };
    for (const TCase& c : cases) EXPECT_EQ(Found(c.JID, c.All, c.Highest), c.Expected) << c.JID;
    TGlobalLockGuard lock(tlStandard);
    // Two routes to one session: the bare JID reaches B by priority, the full JID by its resource.
    EXPECT_EQ(FirstSessionOf("john@im.test"), FirstSessionOf("john@im.test/B"));
}

TEST(IMDeliveryTest, DeliveryRewritesTheSenderAndReachesTheResources) {
    CreateGlobalLocks(true);
    RegisteredSessions reg;
    TIMSessionObject& b = reg.Add("john@im.test/B", 10);
    TIMSessionObject& a = reg.Add("john@im.test/A", 5);
    // The sender written in the stanza differs from the one passed in, so the output shows which
    // of the two is delivered.
    std::string stanza = "<message from='forged@x' to='john@im.test/A'><body>1</body></message>";
    ASSERT_TRUE(DeliverToLocalSessions("john@im.test/A", stanza, "jane@im.test/w"));
    EXPECT_EQ(a.Data.OutputQueue,
              "<message from='jane@im.test/w' to='john@im.test/A'><body>1</body></message>");
    EXPECT_TRUE(a.Data.OutputPending);
    EXPECT_EQ(b.Data.OutputQueue, "");
    // An empty sender leaves the stanza as it is, and a bare JID reaches B, which the full JID of
    // A did not.
    std::string all = "<presence/>";
    ASSERT_TRUE(DeliverToLocalSessions("john@im.test", all, ""));
    EXPECT_EQ(b.Data.OutputQueue, "<presence/>");
    std::string none = "<presence/>";
    EXPECT_FALSE(DeliverToLocalSessions("jane@im.test", none, ""));
}

class IMOfflineQueueTest : public ::testing::Test {
  protected:
    // Creates one user and one mailing list in the same domain, so a test can tell an address that
    // exists from one that owns a queue.
    void SetUp() override {
        CreateGlobalLocks(true);
        inst_.AddDomains({"im.test"});
        TUserSetting john = testing::MakeUser("john", "john", "x");
        // The queue's place follows from this path; Queue() spells out the same folder and must
        // change along with it.
        john.Variant.User.MailboxPath = "im.test/john/";
        testing::WriteAccounts("im.test", {john, testing::MakeAccount(aaMailingList, "list")});
    }
    std::string Queue() const { return inst_.Mail("im.test/john/~im/pending.dat"); }
    testing::TestInstallation inst_;
};

TEST_F(IMOfflineQueueTest, AppendsBackToBackAndOnlyForUsers) {
    std::string one = "<message><body>1</body></message>", two = "<message/>";
    // A resource and a different letter case both lead to the same account, so the two stanzas end
    // up in one file with nothing between them.
    EXPECT_TRUE(AppendPendingStanza("john@im.test/phone", one));
    EXPECT_TRUE(AppendPendingStanza("John@im.test", two));
    EXPECT_EQ(LoadFileToString(Queue()), one + two);
    std::string three = "<message/>";
    EXPECT_EQ(StorePendingStanza("list@im.test", three), TPendingResult::NoAccount);
    EXPECT_EQ(StorePendingStanza("nobody@im.test", three), TPendingResult::NoAccount);
    EXPECT_FALSE(QueueIMStanzaForUser("nobody@im.test", "john@im.test", three));
}

// A stanza for every signed-in session lands once per session in its
// account's queue; sessions without a JID and other accounts get none.
TEST_F(IMOfflineQueueTest, QueueForAllSessionsStoresOncePerSession) {
    RegisteredSessions reg;
    reg.Add("john@im.test/a", 0);
    reg.Add("john@im.test/b", 0);
    // A session that has not signed in yet: it has no account, so the expected file holds two
    // copies and not three.
    reg.Add("", 0);
    QueueStanzaForAllSessions("<message><body>all</body></message>");
    EXPECT_EQ(LoadFileToString(Queue()),
              "<message><body>all</body></message><message><body>all</body></message>");
}

// A queue that cannot take the stanza says so; what it held stays.
TEST_F(IMOfflineQueueTest, RefusesWhatItCannotStore) {
    fs::create_directories(inst_.Mail("im.test/john/~im"));
    const std::string stanza = "<message><body>x</body></message>";
    // A folder in the file's place, then a link to a device.
    fs::create_directory(Queue());
    // A directory cannot be opened as a file for writing, so this is the failure before a byte is
    // written.
    EXPECT_EQ(StorePendingStanza("john@im.test", stanza), TPendingResult::WriteFailed);
    fs::remove(Queue());
    // The Linux device /dev/full can be opened but refuses each write for lack of space, which
    // covers a failure after opening. Removing the path afterwards deletes the link and not the
    // device.
    fs::create_symlink("/dev/full", Queue());
    EXPECT_EQ(StorePendingStanza("john@im.test", stanza), TPendingResult::WriteFailed);
    fs::remove(Queue());
    // Full by count: as many stanzas as the quota allows.
    std::string full;
    // 20000 stanzas of 4 bytes are 80000 bytes, far below the 32 MiB limit, so only the count can
    // cause the refusal.
    for (std::size_t i = 0; i < kIMOfflineMaxStanzas; ++i) full += "<m/>";
    ASSERT_TRUE(SaveStringToFile(full, Queue()));
    EXPECT_EQ(StorePendingStanza("john@im.test", stanza), TPendingResult::OverQuota);
    EXPECT_EQ(LoadFileToString(Queue()), full);
    // Sent (removed) in the meantime: room again.
    fs::remove(Queue());
    // Shows that the count follows the file: once it is gone, an earlier refusal has no effect.
    EXPECT_EQ(StorePendingStanza("john@im.test", stanza), TPendingResult::Stored);
    // Full by size.
    ASSERT_TRUE(SaveStringToFile(std::string(kIMOfflineMaxBytes - 10, ' '), Queue()));
    // The stanza has 33 bytes and only 10 are left. The filler is blanks without a stanza, so the
    // count limit plays no part.
    EXPECT_EQ(StorePendingStanza("john@im.test", stanza), TPendingResult::OverQuota);
    EXPECT_EQ(fs::file_size(Queue()), kIMOfflineMaxBytes - 10);
}

// A second binding of one full JID ends the first session, which is then
// no longer found; the new one is.
TEST_F(IMOfflineQueueTest, BindingAFullJIDAgainDisplacesTheOlderSession) {
    TUserSetting account;
    ASSERT_TRUE(FindAccountOfType("john@im.test", account, aaUser));
    TIMConnection first, second;
    // Sets the link from each session back to its connection by hand, since no sign-in code has
    // run for these objects.
    first.Session.Connection = &first;
    second.Session.Connection = &second;
    {
        TGlobalLockGuard lock(tlStandard);
        // Added but not indexed: indexing under the full JID is left to BindSessionResource.
        Sessions().AddSession(&first.Session);
        Sessions().AddSession(&second.Session);
    }
    // Each binding needs its own string, because the full form is written back into it.
    std::string jid1 = "john@im.test", jid2 = "john@im.test";
    EXPECT_TRUE(BindSessionResource(first, "phone", jid1, account));
    EXPECT_EQ(jid1, "john@im.test/phone");
    EXPECT_EQ(first.UserFolder, inst_.Mail("im.test/john/~im/"));
    EXPECT_TRUE(BindSessionResource(second, "phone", jid2, account));
    {
        TGlobalLockGuard lock(tlStandard);
        EXPECT_EQ(FirstSessionOf("john@im.test/phone"), &second.Session);
        // The displaced session has lost its JID, so one entry remains for the account.
        EXPECT_EQ(first.Session.Data.JID, "");
        EXPECT_EQ(Sessions().SessionsOf("john@im.test").size(), 1u);
        // Both connections are local variables, so their sessions must leave the registry before
        // the scope ends.
        Sessions().RemoveSession(&first.Session);
        Sessions().RemoveSession(&second.Session);
    }
}

}  // namespace
}  // namespace corvane
