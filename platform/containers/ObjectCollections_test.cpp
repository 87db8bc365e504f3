#include "platform/containers/ObjectCollections.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace corvane {
namespace {

struct Tracked : TObject {
    explicit Tracked(int* deaths) : deaths_(deaths) {}
    ~Tracked() override { ++*deaths_; }
    int* deaths_;
};

// A cache entry that records its own destruction by time stamp.
struct Entry : TExpireObject {
    Entry(std::int32_t stamp, std::set<std::int32_t>* gone) : gone_(gone) { TimeStamp = stamp; }
    ~Entry() override { gone_->insert(TimeStamp); }
    std::set<std::int32_t>* gone_;
};

// An expiring collection whose clock the test sets.
struct TestCache : TExpireHashObjectCollection {
    std::int32_t now = 0;
    std::int32_t UnixNow() const override { return now; }
};

TEST(ObjectCollectionTest, OnlyClearDestroysTheObjects) {
    int deaths = 0;
    auto* a = new Tracked(&deaths);
    auto* b = new Tracked(&deaths);
    auto* c = new Tracked(&deaths);
    {
        TObjectCollection list;
        EXPECT_EQ(list.Add(a), 0);
        EXPECT_EQ(list.Add(b), 1);
        list.Insert(0, c);
        EXPECT_EQ(list.IndexOf(a), 1);
        list.Remove(c);
        list.Delete(0);
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(list.Count(), 1);
        EXPECT_EQ(list.GetItem(0), b);
        list.SetItem(0, a);  // b is not destroyed
        EXPECT_EQ(deaths, 0);
        list.Add(c);
    }
    EXPECT_EQ(deaths, 0);  // destroying the list leaves them alive
    TObjectCollection list;
    list.Add(a);
    list.Add(b);
    list.Add(c);
    list.Clear();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ObjectCollectionTest, IndexErrors) {
    TObjectCollection list;
    TObject x, y;
    list.Add(&x);
    EXPECT_THROW(list.GetItem(1), EListError);
    EXPECT_THROW(list.GetItem(-1), EListError);
    EXPECT_THROW(list.SetItem(1, &y), EListError);
    EXPECT_THROW(list.Delete(1), EListError);
    EXPECT_THROW(list.Remove(&y), EListError);  // absent: index -1
    EXPECT_THROW(list.Insert(2, &y), EListError);
    EXPECT_EQ(list.IndexOf(&y), -1);
    EXPECT_EQ(list.Count(), 1);
}

TEST(HashObjectCollectionTest, KeysIgnoreCaseAndOwnershipStaysWithTheCaller) {
    int deaths = 0;
    auto* first = new Tracked(&deaths);
    auto* second = new Tracked(&deaths);
    {
        THashObjectCollection c;
        EXPECT_TRUE(c.Add("MixedCase", first));
        EXPECT_EQ(c.Get("mixedcase"), first);
        EXPECT_EQ(c.Get("MIXEDCASE"), first);
        EXPECT_FALSE(c.Add("MIXEDcase", second));  // replaces, first stays alive
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(c.Count(), 1);
        EXPECT_EQ(c.Remove("mixedCASE"), second);
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(c.Remove("mixedcase"), nullptr);
        c.Add("a", first);
        c.Add("b", second);
    }
    EXPECT_EQ(deaths, 0);  // destroying the collection destroys none
    THashObjectCollection c;
    c.Add("a", first);
    c.Add("b", second);
    c.ClearAndFree();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(c.Count(), 0);
}

TEST(HashObjectCollectionTest, CursorBeforeFirstAndOnEmpty) {
    THashObjectCollection c;
    EXPECT_EQ(c.Next(), nullptr);
    EXPECT_EQ(c.Current(), nullptr);
    EXPECT_EQ(c.CurrentKey(), "");
    EXPECT_NO_THROW(c.DeleteCurrent());
    EXPECT_EQ(c.First(), nullptr);
    EXPECT_EQ(c.Next(), nullptr);
}

TEST(HashObjectCollectionTest, DeleteCurrentWhileWalkingVisitsEveryEntryOnce) {
    THashObjectCollection c;
    std::map<std::string, TObject> objects;
    for (int i = 0; i < 25; ++i)
        c.Add("Key" + std::to_string(i), &objects["Key" + std::to_string(i)]);
    std::multiset<std::string> seen;
    int n = 0;
    for (TObject* obj = c.First(); obj; obj = c.Next()) {
        const std::string key = c.CurrentKey();
        EXPECT_EQ(c.Current(), obj);
        EXPECT_EQ(&objects[key], obj);
        seen.insert(key);
        if (n++ % 3 == 0) c.DeleteCurrent();
    }
    EXPECT_EQ(seen.size(), 25u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 25u);
    EXPECT_EQ(c.Count(), 25 - 9);
    EXPECT_EQ(c.CurrentKey(), "");  // past the end
}

TEST(HashObjectCollectionTest, WhatInvalidatesTheCursor) {
    struct Case {
        const char* name;
        void (*change)(THashObjectCollection&, TObject*);
        bool invalidates;
    } const cases[] = {
        {"add new key", [](THashObjectCollection& c, TObject* o) { c.Add("z", o); }, true},
        {"add existing key", [](THashObjectCollection& c, TObject* o) { c.Add("A", o); }, false},
        {"remove", [](THashObjectCollection& c, TObject*) { c.Remove("b"); }, true},
        {"clear", [](THashObjectCollection& c, TObject*) { c.Clear(); }, true},
        {"delete current", [](THashObjectCollection& c, TObject*) { c.DeleteCurrent(); }, false},
    };
    for (const auto& cs : cases) {
        THashObjectCollection c;
        TObject a, b, z;
        c.Add("a", &a);
        c.Add("b", &b);
        c.First();
        cs.change(c, &z);
        if (cs.invalidates) {
            EXPECT_THROW(c.Next(), Exception) << cs.name;
            EXPECT_THROW(c.Current(), Exception) << cs.name;
            EXPECT_THROW(c.CurrentKey(), Exception) << cs.name;
            EXPECT_THROW(c.DeleteCurrent(), Exception) << cs.name;
            EXPECT_NO_THROW(c.First()) << cs.name;
        } else {
            EXPECT_NO_THROW(c.Next()) << cs.name;
        }
    }
}

TEST(ExpireCollectionTest, CountLimitEvictsTheOldestStamp) {
    std::set<std::int32_t> gone;
    TestCache cache;
    cache.now = 1000;
    cache.MaxCount = 3;
    cache.Add("a", new Entry(100, &gone));
    cache.Add("b", new Entry(50, &gone));
    cache.Add("c", new Entry(70, &gone));
    EXPECT_TRUE(gone.empty());
    EXPECT_TRUE(cache.Add("d", new Entry(200, &gone)));
    EXPECT_EQ(gone, (std::set<std::int32_t>{50}));
    EXPECT_EQ(cache.Count(), 3);
    EXPECT_EQ(cache.Get("b"), nullptr);
    // At the limit, adding a key that is already there evicts too.
    auto* replacement = new Entry(300, &gone);
    auto* old = static_cast<Entry*>(cache.Get("d"));
    EXPECT_FALSE(cache.Add("d", replacement));
    EXPECT_EQ(gone, (std::set<std::int32_t>{50, 70}));
    EXPECT_EQ(cache.Count(), 2);
    delete old;  // the replaced object stays the caller's
    cache.ClearAndFree();
}

TEST(ExpireCollectionTest, AnEntryAddedAgainIsNeverDestroyedByItsOwnAdd) {
    // A caller that refreshes a cached object and adds it again must get it
    // stored alive, also when the expiry would pick it.
    struct Case {
        const char* name;
        std::int32_t maxCount, maxAge, now;  // the clock when the entry comes back
    } const cases[] = {
        {"oldest at the count limit", 2, 0, 1000},
        {"expired by age", 0, 10, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::int32_t> gone;
        TestCache cache;
        cache.now = 505;
        cache.MaxCount = c.maxCount;
        cache.MaxAge = c.maxAge;
        auto* stale = new Entry(500, &gone);
        cache.Add("stale", stale);
        cache.Add("fresh", new Entry(999, &gone));
        cache.now = c.now;
        cache.Add("STALE", stale);
        EXPECT_TRUE(gone.empty());
        EXPECT_EQ(cache.Get("stale"), stale);
        EXPECT_EQ(stale->TimeStamp, 500);  // still a live object
        cache.ClearAndFree();
        EXPECT_EQ(gone, (std::set<std::int32_t>{500, 999}));
    }
}

TEST(ExpireCollectionTest, AgeLimitKeepsEntriesOfExactlyMaxAge) {
    std::set<std::int32_t> gone;
    TestCache cache;
    cache.now = 1000;
    cache.MaxAge = 15;
    cache.Add("exact", new Entry(985, &gone));
    cache.Add("young", new Entry(999, &gone));
    cache.Add("older", new Entry(984, &gone));
    EXPECT_TRUE(gone.empty());  // Add expires before it inserts
    cache.ExpireEntries();
    EXPECT_EQ(gone, (std::set<std::int32_t>{984}));
    EXPECT_EQ(cache.Count(), 2);
    EXPECT_NE(cache.Get("EXACT"), nullptr);
    cache.ClearAndFree();
}

TEST(ExpireCollectionTest, NoLimitsNeverExpire) {
    std::set<std::int32_t> gone;
    TestCache cache;
    cache.now = 1000000;
    for (int i = 0; i < 20; ++i) cache.Add("k" + std::to_string(i), new Entry(i + 1, &gone));
    EXPECT_TRUE(gone.empty());
    EXPECT_EQ(cache.Count(), 20);
    cache.ClearAndFree();
    EXPECT_EQ(gone.size(), 20u);
}

TEST(ExpireCollectionTest, BothLimitsTogether) {
    std::set<std::int32_t> gone;
    TestCache cache;
    cache.now = 1000;
    cache.MaxAge = 100;
    cache.MaxCount = 2;
    cache.Add("a", new Entry(950, &gone));
    cache.Add("b", new Entry(960, &gone));
    cache.now = 1055;  // a is now 105 s old
    cache.Add("c", new Entry(1050, &gone));
    // a expired by age; then b and c... the count before inserting c was 1.
    EXPECT_EQ(gone, (std::set<std::int32_t>{950}));
    EXPECT_EQ(cache.Count(), 2);
    cache.ClearAndFree();
}

// Random adds, in-place refreshes (a cache hit raising TimeStamp), removals
// by the caller and clock steps, against a model that walks every entry for
// the expired ones and the oldest, as a plain reading of the limits gives.
TEST(ExpireCollectionTest, AgreesWithAWalkingModelUnderRefreshesAndRemovals) {
    for (const auto& limits : {std::pair{0, 40}, std::pair{25, 0}, std::pair{25, 40}}) {
        std::set<std::int32_t> gone;
        TestCache cache;
        cache.MaxCount = limits.first;
        cache.MaxAge = limits.second;
        cache.now = 1000;
        std::map<std::string, std::int32_t> model;  // key -> stamp
        std::uint32_t rnd = 12345;
        auto next = [&rnd](std::uint32_t n) {
            rnd = rnd * 1103515245u + 12345u;
            return (rnd >> 8) % n;
        };
        for (int step = 0; step < 4000; ++step) {
            // The clock moves on every step, so no two stamps are equal and
            // the oldest is unambiguous.
            cache.now += 1 + static_cast<std::int32_t>(next(3));
            const std::string key = "k" + std::to_string(next(60));
            const std::uint32_t op = next(10);
            auto* stored = static_cast<Entry*>(cache.Get(key));
            ASSERT_EQ(stored != nullptr, model.count(key) == 1) << step;
            if (op < 2 && stored) {  // a hit refreshes the stamp in place
                stored->TimeStamp = cache.now;
                model[key] = cache.now;
            } else if (op < 3 && stored) {  // the caller drops an entry
                cache.Remove(key);
                model.erase(key);
                delete stored;
            } else if (!stored) {
                if (cache.MaxAge > 0)
                    for (auto it = model.begin(); it != model.end();)
                        it =
                            it->second < cache.now - cache.MaxAge ? model.erase(it) : std::next(it);
                if (cache.MaxCount > 0 &&
                    static_cast<std::int32_t>(model.size()) >= cache.MaxCount) {
                    auto oldest = model.begin();
                    for (auto it = model.begin(); it != model.end(); ++it)
                        if (it->second < oldest->second) oldest = it;
                    model.erase(oldest);
                }
                cache.Add(key, new Entry(cache.now, &gone));
                model[key] = cache.now;
            }
            ASSERT_EQ(cache.Count(), static_cast<std::int32_t>(model.size())) << step;
        }
        for (const auto& [key, stamp] : model) EXPECT_NE(cache.Get(key), nullptr) << key;
        cache.ClearAndFree();
    }
}

}  // namespace
}  // namespace corvane
