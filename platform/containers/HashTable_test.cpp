/*
 * Checks hash codes, key comparison, bucket growth, ownership and iterator validity of the hash
 * tables with Google Test. Most tests fill a small table and then read the effect through Count,
 * Capacity, ModCount or the order of an iterator walk. Ownership is measured with objects that add
 * to a counter when they die, so a key destroyed too often or not at all shows up as a wrong
 * number. Iterator tests rest on the change count: a new key, a removal, a clear or a growth
 * raises it, while replacing a value does not.
 */
#include "platform/containers/HashTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace corvane {
namespace {

// An object that counts its own destruction.
struct Tracked : TObject {
    // The counter belongs to the test and must outlive the object. The tests declare their
    // counters before the table, so keys destroyed by the table's own destructor still have a live
    // counter to add to.
    explicit Tracked(int* deaths) : deaths_(deaths) {}
    ~Tracked() override { ++*deaths_; }
    int* deaths_;
};

// An integer key that counts its own destruction.
struct TrackedKey : tInteger {
    // Reports the inherited class name "tInteger" but is a class of its own, so under the table's
    // exact-class rule it matches another TrackedKey and not a plain tInteger of the same value.
    TrackedKey(std::int32_t v, int* deaths) : tInteger(v), deaths_(deaths) {}
    ~TrackedKey() override { ++*deaths_; }
    int* deaths_;
};

// Reads the keys in walk order, which exposes bucket order and chain order. Works only on tables
// whose keys are tInteger objects, since GetIntKey raises for others.
std::vector<std::int32_t> IntKeysInOrder(tHashTable& table) {
    std::vector<std::int32_t> keys;
    tIntHashIterator it(&table);
    // The loop tests the key, not the value, because these tables often store null values. HasNext
    // would not do either: it is already false on the last entry, which would then be skipped.
    while (it.GetKey()) {
        keys.push_back(it.GetIntKey());
        it.Next();
    }
    return keys;
}

TEST(HashKeyTest, HashCodes) {
    EXPECT_EQ(tInteger(0).HashCode(), 1);
    EXPECT_EQ(tInteger(-1).HashCode(), -1);
    EXPECT_EQ(tInteger(41).HashCode(), 42);
    EXPECT_EQ(tInteger(INT32_MAX).HashCode(), INT32_MIN);  // wraps around
    EXPECT_EQ(tString("").HashCode(), 0);
    // 97 * 961 + 98 * 31 + 99 = 96354.
    EXPECT_EQ(tString("abc").HashCode(), 96354);
    EXPECT_EQ(tString("ABC").HashCode(), 64578);
    // Folding goes to upper case: the case-blind hash of "abc" equals the exact hash of "ABC", 65
    // * 961 + 66 * 31 + 67 = 64578.
    EXPECT_EQ(tStringNoCase("abc").HashCode(), 64578);
    EXPECT_EQ(tStringNoCase("aBc").HashCode(), tStringNoCase("ABC").HashCode());
    // Bytes above 127 count as unsigned and are not folded.
    EXPECT_EQ(tString("\xE4").HashCode(), 0xE4);
    EXPECT_EQ(tStringNoCase("\xE4").HashCode(), 0xE4);
    // The expected codes are the value moved by a power of ten into the 32-bit range: 1.5 * 10^9
    // here, and 3e12 / 10^4 below, as 3 * 10^9 would exceed INT32_MAX.
    EXPECT_EQ(tDouble(1.5).HashCode(), 1500000000);
    EXPECT_EQ(tDouble(3e12).HashCode(), 300000000);
    // Values outside the positive range still give a code (and do not hang).
    EXPECT_EQ(tDouble(0.0).HashCode(), tDouble(-0.0).HashCode());
    EXPECT_EQ(tDouble(-1.5).HashCode(), -1500000000);
    (void)tDouble(1.0 / 0.0).HashCode();
    (void)tDouble(5e-324).HashCode();
}

TEST(HashKeyTest, ComparisonAndClassChecks) {
    tString ab("ab"), abc("abc"), AB("AB");
    // The two shared bytes are equal, so the length difference 2 - 3 decides the sign.
    EXPECT_LT(ab.CompareTo(&abc), 0);
    EXPECT_GT(abc.CompareTo(&ab), 0);
    EXPECT_GT(ab.CompareTo(&AB), 0);
    // The rule of the object on the left applies: a tStringNoCase accepts a plain tString and
    // ignores case, while the exact comparison above found the same two texts different.
    EXPECT_EQ(tStringNoCase("ab").CompareTo(&AB), 0);
    tInteger one(1);
    tDouble onePointZero(1.0), two(2.0);
    EXPECT_EQ(one.CompareTo(&onePointZero), 0);
    EXPECT_EQ(one.CompareTo(&two), -1);
    EXPECT_EQ(two.CompareTo(&one), 1);

    try {
        ab.CompareTo(&one);
        FAIL() << "expected ECompareException";
    } catch (const ECompareException& e) {
        EXPECT_EQ(e.Message(), "tString cannot be compared with tInteger");
    }
    EXPECT_THROW(one.CompareTo(&ab), ECompareException);
    // An entry compares only with another entry. Passing the bare key raises, even though it is
    // the very key the entry holds.
    tHashEntry entry(&one, nullptr);
    EXPECT_THROW(entry.CompareTo(&one), ECompareException);

    // The table's equality test needs the exact same class.
    tStringNoCase nocase("ab");
    EXPECT_FALSE(HashKeysEqual(&ab, &nocase));
    // CompareTo gave 0 for this pair above, but table equality also asks for the same class. An
    // integer 1 and a double 1.0 can therefore live in one table as two keys.
    EXPECT_FALSE(HashKeysEqual(&one, &onePointZero));
    EXPECT_TRUE(HashKeysEqual(nullptr, nullptr));
    EXPECT_FALSE(HashKeysEqual(&one, nullptr));
    TObject plain;
    EXPECT_FALSE(HashKeysEqual(&plain, &plain));  // not comparable: never equal
}

TEST(HashTableTest, ThresholdRoundsHalfToEven) {
    struct Case {
        std::int32_t capacity;
        double loadFactor;
        std::int32_t threshold;
    } const cases[] = {
        {10, 0.75, 8}, {21, 0.75, 16}, {43, 0.75, 32}, {10, 0.25, 2},
        {6, 0.25, 2},  {14, 0.25, 4},  {1, 0.75, 1},   {1, 0.5, 0},
    };
    for (const auto& c : cases) {
        tHashTable t(c.capacity, true, nullptr, c.loadFactor);
        EXPECT_EQ(t.Threshold(), c.threshold) << c.capacity << " x " << c.loadFactor;
    }
}

// Put compares the count before the new key is linked. With threshold 8 the ninth key sees a count
// of 8 and fits; the tenth sees 9 and first grows the table from 10 to 21 buckets. That makes 10
// insertions plus 1 growth, a change count of 11. At 34 keys there were three growths, giving 37.
TEST(HashTableTest, GrowthHappensBeforeLinkingWhenCountExceedsThreshold) {
    struct Case {
        int inserts;
        std::int32_t capacity;
        std::int32_t threshold;
        std::int32_t modCount;  // one per new key plus one per growth
    } const cases[] = {
        {0, 10, 8, 0},    {9, 10, 8, 9},    {10, 21, 16, 11},
        {17, 21, 16, 18}, {18, 43, 32, 20}, {34, 87, 65, 37},
    };
    for (const auto& c : cases) {
        tHashTable t(10, true, nullptr, 0.75);
        for (int i = 0; i < c.inserts; ++i) ASSERT_TRUE(t.Put(new tInteger(i * 7), nullptr));
        EXPECT_EQ(t.Count(), c.inserts);
        EXPECT_EQ(t.Capacity(), c.capacity) << c.inserts << " keys";
        EXPECT_EQ(t.Threshold(), c.threshold) << c.inserts << " keys";
        EXPECT_EQ(t.ModCount(), c.modCount) << c.inserts << " keys";
        for (int i = 0; i < c.inserts; ++i) {
            // Growth changes the bucket of a key, so every key is looked up again to show that
            // relinking put it where the new capacity expects it.
            tInteger k(i * 7);
            EXPECT_TRUE(t.ContainsKey(&k));
        }
    }
}

TEST(HashTableTest, RehashReversesChainOrder) {
    // One bucket, threshold 1: keys 2 and 5 share bucket 0 before and after
    // growing to three buckets; the third key triggers the growth.
    tHashTable t(1, true, nullptr, 0.75);
    t.Put(new tInteger(2), nullptr);
    t.Put(new tInteger(5), nullptr);
    EXPECT_EQ(IntKeysInOrder(t), (std::vector<std::int32_t>{5, 2}));  // newest first
    // Count 2 is above threshold 1, so the table grows first. Hashes 3 and 6 both fall in bucket 0
    // of three; the old chain 5, 2 is read from its head and each entry is linked at the new head,
    // giving 2, 5. Key 0 has hash 1 and lands in bucket 1.
    t.Put(new tInteger(0), nullptr);
    EXPECT_EQ(t.Capacity(), 3);
    EXPECT_EQ(IntKeysInOrder(t), (std::vector<std::int32_t>{2, 5, 0}));
}

TEST(HashTableTest, PutOfExistingKeyReplacesValueAndDestroysPassedKey) {
    int keyDeaths = 0, valueDeaths = 0;
    {
        tHashTable t(10, true, nullptr, 0.75);
        auto* oldValue = new Tracked(&valueDeaths);
        auto* newValue = new Tracked(&valueDeaths);
        auto* stored = new TrackedKey(7, &keyDeaths);
        EXPECT_TRUE(t.Put(stored, oldValue));
        // Replacing a value must leave the change count as it is, because iterators standing on
        // the table stay usable after it.
        const auto mod = t.ModCount();
        EXPECT_FALSE(t.Put(new TrackedKey(7, &keyDeaths), newValue));
        EXPECT_EQ(keyDeaths, 1);  // the passed key, not the stored one
        EXPECT_EQ(valueDeaths, 0);
        EXPECT_EQ(t.Count(), 1);
        EXPECT_EQ(t.ModCount(), mod);
        // The probe lives on the stack and counts into its own variable, so its end does not
        // disturb keyDeaths. Get takes no ownership of it.
        int probeDeaths = 0;
        TrackedKey probe(7, &probeDeaths);  // equality needs the same exact class
        EXPECT_EQ(t.Get(&probe), newValue);
        tInteger plain(7);
        EXPECT_EQ(t.Get(&plain), nullptr);
        // The table dropped its pointer to the replaced value without destroying it, so the caller
        // has to free it.
        delete oldValue;
        t.Clear();
        EXPECT_EQ(keyDeaths, 2);
        EXPECT_EQ(valueDeaths, 1);  // Clear leaves values alive
        delete newValue;
    }
    // A table that does not own keys never destroys them.
    keyDeaths = 0;
    // Both keys are stack objects, which is allowed only because the table below is created
    // without OwnsKeys; an owning table would delete them.
    TrackedKey a(1, &keyDeaths), b(1, &keyDeaths);
    {
        tHashTable t(10, false, nullptr, 0.75);
        t.Put(&a, nullptr);
        EXPECT_FALSE(t.Put(&b, nullptr));
        // The result is the stored value, here null, and looks the same as for an absent key. The
        // count checked next is what proves the removal.
        EXPECT_EQ(t.Remove(&b, false), nullptr);
        EXPECT_EQ(t.Count(), 0);
    }
    EXPECT_EQ(keyDeaths, 0);
}

TEST(HashTableTest, RemoveDestroysKeysOnlyWhenAnEntryMatched) {
    int keyDeaths = 0, valueDeaths = 0;
    tHashTable t(10, true, nullptr, 0.75);
    auto* value = new Tracked(&valueDeaths);
    t.Put(new TrackedKey(3, &keyDeaths), value);

    // A stack key may be passed to Remove on this owning table only because it is absent: without
    // a match nothing is destroyed, even with FreeValue set.
    TrackedKey absent(4, &keyDeaths);
    const auto mod = t.ModCount();
    EXPECT_EQ(t.Remove(&absent, true), nullptr);
    EXPECT_EQ(keyDeaths, 0);
    EXPECT_EQ(t.ModCount(), mod);

    // This key will match, so it must come from the heap: Remove destroys it together with the
    // stored key.
    auto* probe = new TrackedKey(3, &keyDeaths);
    EXPECT_EQ(t.Remove(probe, false), value);
    EXPECT_EQ(keyDeaths, 2);  // the stored key and the passed one
    EXPECT_EQ(valueDeaths, 0);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.ModCount(), mod + 1);

    // FreeValue destroys the value; the result only tells that it was found.
    t.Put(new tInteger(3), value);
    // The returned pointer refers to an object that is already destroyed; comparing it with null
    // is all that may be done with it.
    EXPECT_NE(t.Remove(new tInteger(3), true), nullptr);
    EXPECT_EQ(valueDeaths, 1);
}

TEST(HashTableTest, NegativeAndExtremeKeysShareBucketsAndAreFound) {
    tHashTable t(10, true, nullptr, 0.75);
    tInteger zero(0), minusOne(-1), min(INT32_MIN);
    // Hash 1 for key 0 and hash -1 for key -1 both have magnitude 1, so they share bucket 1 and
    // only the key comparison tells them apart.
    EXPECT_EQ(t.BucketOf(zero), 1);
    EXPECT_EQ(t.BucketOf(minusOne), 1);
    EXPECT_EQ(t.BucketOf(min), 8);  // |-2^31| = 2^31, mod 10
    TObject v0, v1, v2;
    t.Put(new tInteger(0), &v0);
    t.Put(new tInteger(-1), &v1);
    t.Put(new tInteger(INT32_MIN), &v2);
    EXPECT_EQ(t.Get(&zero), &v0);
    EXPECT_EQ(t.Get(&minusOne), &v1);
    EXPECT_EQ(t.Get(&min), &v2);
}

TEST(HashTableTest, ContainsValueFindsOnlyComparableValues) {
    tHashTable t(10, true, nullptr, 0.75);
    tString text("x");
    TObject plain;
    // The values are stack objects, which works because the table owns keys but not values.
    t.Put(new tInteger(1), &text);
    t.Put(new tInteger(2), &plain);
    t.Put(new tInteger(3), nullptr);
    tString sameText("x");
    EXPECT_TRUE(t.ContainsValue(&sameText));
    EXPECT_TRUE(t.ContainsValue(nullptr));
    EXPECT_FALSE(t.ContainsValue(&plain));
}

TEST(HashTableTest, DestroyingTheTableLeavesValuesAlive) {
    int deaths = 0;
    auto* value = new Tracked(&deaths);
    {
        tStringHash h(true, 10);
        h.Put("a", value);
    }
    EXPECT_EQ(deaths, 0);
    delete value;
}

TEST(HashIteratorTest, WalksBucketsInOrderAndNewestFirstWithinABucket) {
    tHashTable t(10, true, nullptr, 0.75);
    for (int k : {3, 13, 1, 23}) t.Put(new tInteger(k), nullptr);
    // Buckets: 4 <- 3, 13, 23 (hash k+1); 2 <- 1.
    EXPECT_EQ(IntKeysInOrder(t), (std::vector<std::int32_t>{1, 23, 13, 3}));
    tHashTableIterator it(&t);
    EXPECT_TRUE(it.IsValid());
    EXPECT_TRUE(it.HasNext());
    // Three steps lead from the first of four entries to the last. There HasNext is false while
    // IsValid is still true; one more step leaves the iterator on nothing.
    for (int i = 0; i < 3; ++i) it.Next();
    EXPECT_EQ(it.Position(), 3);
    EXPECT_FALSE(it.HasNext());
    EXPECT_TRUE(it.IsValid());
    it.Next();
    EXPECT_EQ(it.GetValue(), nullptr);
    EXPECT_EQ(it.GetKey(), nullptr);
    it.Next();  // past the end stays there
    EXPECT_EQ(it.GetKey(), nullptr);
}

TEST(HashIteratorTest, EmptyTableIterator) {
    tStringHash h(false, 10);
    auto it = h.GetIterator();
    EXPECT_EQ(it->GetValue(), nullptr);
    EXPECT_FALSE(it->HasNext());
    EXPECT_FALSE(it->IsValid());
    // Reading a key on no entry yields an empty text, whereas writing a value there raises. This
    // message differs from the one for a table that changed, since nothing has changed here.
    EXPECT_EQ(it->GetStringKey(), "");
    try {
        it->SetValue(nullptr);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "The entry is not valid");
    }
}

// Runs every change against every operation, each pair on a fresh table, so one failure cannot
// affect the next. The table ignores case, which is why putting "A" counts as putting the existing
// key "a".
TEST(HashIteratorTest, ChangesBehindTheIteratorInvalidateIt) {
    struct Change {
        const char* name;
        std::function<void(tStringHash&)> apply;
        bool invalidates;
    } const changes[] = {
        {"put new key", [](tStringHash& h) { h.Put("new", nullptr); }, true},
        {"remove", [](tStringHash& h) { h.Remove("a", false); }, true},
        {"clear", [](tStringHash& h) { h.Clear(); }, true},
        {"clear freeing", [](tStringHash& h) { h.ClearEx(true); }, true},
        {"put existing key", [](tStringHash& h) { h.Put("A", nullptr); }, false},
        {"remove absent key", [](tStringHash& h) { h.Remove("zz", false); }, false},
        {"lookups",
         [](tStringHash& h) {
             (void)h.Get("a");
             (void)h.ContainsKey("b");
         },
         false},
    };
    struct Op {
        const char* name;
        std::function<void(tStrHashIterator&)> call;
    } const ops[] = {
        {"Next", [](tStrHashIterator& i) { i.Next(); }},
        {"Remove", [](tStrHashIterator& i) { i.Remove(); }},
        {"HasNext", [](tStrHashIterator& i) { (void)i.HasNext(); }},
        {"GetKey", [](tStrHashIterator& i) { (void)i.GetKey(); }},
        {"GetValue", [](tStrHashIterator& i) { (void)i.GetValue(); }},
        {"IsValid", [](tStrHashIterator& i) { (void)i.IsValid(); }},
        {"SetValue", [](tStrHashIterator& i) { i.SetValue(nullptr); }},
        {"GetStringKey", [](tStrHashIterator& i) { (void)i.GetStringKey(); }},
    };
    for (const auto& change : changes) {
        for (const auto& op : ops) {
            tStringHash h(false, 10);
            h.Put("a", nullptr);
            h.Put("b", nullptr);
            auto it = h.GetIterator();
            // The iterator took its change count when it was made, so the change has to come after
            // GetIterator to be noticed.
            change.apply(h);
            EXPECT_EQ(it->InSync(), !change.invalidates) << change.name;
            if (change.invalidates) {
                try {
                    op.call(*it);
                    ADD_FAILURE() << op.name << " after " << change.name << " did not raise";
                } catch (const Exception& e) {
                    EXPECT_EQ(e.Message(), "Iterator no longer valid")
                        << op.name << " after " << change.name;
                }
                it->First();  // restarting makes it usable again
                EXPECT_TRUE(it->InSync());
                EXPECT_NO_THROW(it->Next());
            } else {
                EXPECT_NO_THROW(op.call(*it)) << op.name << " after " << change.name;
            }
        }
    }
}

TEST(HashIteratorTest, FirstAfterClearStandsOnNothing) {
    tStringHash h(false, 10);
    h.Put("a", nullptr);
    auto it = h.GetIterator();
    h.Clear();
    EXPECT_EQ(h.Count(), 0);
    // The entry the iterator stood on is gone after Clear, so the check for changes has to come
    // before that entry is touched.
    EXPECT_THROW(it->GetValue(), Exception);
    it->First();
    EXPECT_EQ(it->GetKey(), nullptr);
    EXPECT_FALSE(it->IsValid());
}

TEST(HashIteratorTest, RemovingThroughTheIteratorVisitsEveryEntryOnce) {
    // Remove every second entry (and, separately, every entry) while walking.
    for (int every : {1, 2, 3}) {
        tStringHash h(true, 10);
        // The table stores pointers into this vector, so it must not be resized while they are in
        // use. None of them is null, which lets the loop below use GetValue as its end test.
        std::vector<TObject> values(30);
        for (int i = 0; i < 30; ++i)
            h.Put("k" + std::to_string(i), &values[static_cast<std::size_t>(i)]);
        std::multiset<std::string> seen;
        std::set<std::string> removed;
        auto it = h.GetIterator();
        int n = 0;
        while (it->GetValue()) {
            // The text is copied before the removal, because Remove destroys the key it comes
            // from.
            const std::string key = it->GetStringKey();
            seen.insert(key);
            if (n++ % every == 0) {
                it->Remove();
                removed.insert(key);
                EXPECT_EQ(it->GetValue(), nullptr);  // nothing current right after a removal
                EXPECT_TRUE(it->InSync());
            }
            // Needed after a removal too: the iterator already stands on the following entry but
            // hides it until Next clears the removed mark. Without this call the loop would see a
            // null value and stop early.
            it->Next();
        }
        // The multiset counts visits and would exceed 30 if an entry came up twice; the set built
        // from it shows that the 30 visits were to different keys.
        EXPECT_EQ(seen.size(), 30u) << every;
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 30u) << every;
        EXPECT_EQ(h.Count(), 30 - static_cast<int>(removed.size()));
        for (const auto& k : removed) EXPECT_FALSE(h.ContainsKey(k));
    }
}

TEST(HashIteratorTest, SetValueReplacesTheCurrentValue) {
    tIntegerHash h;
    TObject a, b;
    h.Put(5, &a);
    auto it = h.GetIterator();
    EXPECT_EQ(it->GetIntKey(), 5);
    it->SetValue(&b);
    EXPECT_EQ(h.Get(5), &b);
    // Writing through the iterator changes an entry in place and does not count as a change to the
    // table.
    EXPECT_TRUE(it->InSync());
}

TEST(HashIteratorTest, TypedKeyReadsCheckTheKeyClass) {
    tHashTable t(10, true, nullptr, 0.75);
    t.Put(new tInteger(1), nullptr);
    tStrHashIterator it(&t);
    try {
        (void)it.GetStringKey();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Wrong hash type. Got tInteger");
    }
    tHashTable s(10, true, nullptr, 0.75);
    s.Put(new tStringNoCase("x"), nullptr);
    tStrHashIterator ok(&s);
    EXPECT_EQ(ok.GetStringKey(), "x");  // a tStringNoCase is a tString
    // An iterator can be made over a table with keys of another class; the mismatch is noticed
    // only when the typed key is read.
    tIntHashIterator bad(&s);
    EXPECT_THROW((void)bad.GetIntKey(), Exception);
}

TEST(StringHashTest, CaseRuleOfTheKeys) {
    struct Case {
        bool caseSensitive;
        const char* probe;
        bool found;
    } const cases[] = {
        {false, "Alpha", true}, {false, "ALPHA", true}, {false, "alpha", true},
        {true, "Alpha", true},  {true, "ALPHA", false}, {true, "alpha", false},
    };
    for (const auto& c : cases) {
        tStringHash h(c.caseSensitive, 10);
        TObject v;
        h.Put("Alpha", &v);
        EXPECT_EQ(h.ContainsKey(c.probe), c.found) << c.probe;
        EXPECT_EQ(h.Get(c.probe), c.found ? &v : nullptr) << c.probe;
        EXPECT_EQ(h.Remove(c.probe, false), c.found ? &v : nullptr) << c.probe;
        EXPECT_EQ(h.Count(), c.found ? 0 : 1);
    }
}

TEST(StringHashTest, ManyKeysSurviveGrowthAndRemoval) {
    tStringHash h(false, 10);
    std::vector<TObject> values(500);
    for (int i = 0; i < 500; ++i)
        EXPECT_TRUE(h.Put("Key" + std::to_string(i), &values[static_cast<std::size_t>(i)]));
    EXPECT_EQ(h.Count(), 500);
    // Keys go in as "Key", are removed as "KEY" and looked up as "key", so each step relies on
    // case folding in both hash and comparison. The even half goes, leaving 250.
    for (int i = 0; i < 500; i += 2)
        EXPECT_EQ(h.Remove("KEY" + std::to_string(i), false), &values[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(h.Get("key" + std::to_string(i)),
                  i % 2 ? &values[static_cast<std::size_t>(i)] : nullptr);
    EXPECT_EQ(h.Count(), 250);
}

// The text lookups of a string hash find what a probe with a key object
// finds through the table, for both case rules, random keys that differ in
// case or length only, and keys of other classes sharing the table.
TEST(StringHashTest, TextLookupsAgreeWithKeyObjectProbes) {
    // The fixed seed gives the same sequence in every run, so a failure can be repeated.
    std::uint32_t rnd = 7;
    auto next = [&rnd](std::uint32_t n) {
        rnd = rnd * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken.
        return (rnd >> 8) % n;
    };
    auto randomText = [&] {
        // Lengths run from 0 to 5, so the empty text occurs too. The alphabet holds a zero byte,
        // which catches a lookup that stops at a terminator, and a byte above 127, which must not
        // be folded.
        std::string t(next(6), '\0');
        for (char& c : t) c = "aAbB\x00\xE9"[next(6)];
        return t;
    };
    for (bool caseSensitive : {true, false}) {
        // Starting with few buckets makes chains where texts and integer keys meet, so the text
        // lookup has to pass over entries that are not strings.
        tStringHash h(caseSensitive, 3);
        std::vector<TObject> values(300);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i % 7 == 0)  // a key of another class in the same chains
                h.Table().Put(new tInteger(static_cast<std::int32_t>(i)), &values[i]);
            else
                h.Put(randomText(), &values[i]);
        }
        for (int probe = 0; probe < 2000; ++probe) {
            const std::string text = randomText();
            TObject* viaObject = nullptr;
            if (caseSensitive) {
                const tString k(text);
                viaObject = h.Table().Get(&k);
            } else {
                const tStringNoCase k(text);
                viaObject = h.Table().Get(&k);
            }
            EXPECT_EQ(h.Get(text), viaObject) << caseSensitive << " " << text;
            EXPECT_EQ(h.ContainsKey(text), viaObject != nullptr);
        }
        // Putting a present key replaces the value without a new entry.
        const std::int32_t before = h.Count();
        const std::string text = randomText();
        // Has to be read before the Put, which makes the key present either way.
        const bool isNew = h.Get(text) == nullptr;
        TObject other;
        EXPECT_EQ(h.Put(text, &other), isNew);
        EXPECT_EQ(h.Get(text), &other);
        EXPECT_EQ(h.Count(), before + (isNew ? 1 : 0));
    }
}

}  // namespace
}  // namespace corvane
