/*
 * Tests the key set through its text form, its reference counting, and its promise that one of
 * several racing threads wins a key. Objects are created with new and given up through Release,
 * since the destructor is private.
 */
#include "mail/queue/DedupeObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// A std::set makes the comparison independent of the order in which the keys come out.
std::set<std::string> KeysOf(TDedupeObject& d) {
    TStringArray parts;
    SplitToArray(d.GetText(), ';', parts, false);
    return {parts.begin(), parts.end()};
}

TEST(DedupeObject, TextFormAndKeys) {
    struct Case {
        const char* text;
        std::set<std::string> keys;
    };
    // Covers empty parts, a semicolon at the end, empty text and a key repeated in another letter
    // case, where the first spelling stays.
    const Case cases[] = {
        {"a;b;;c;", {"a", "b", "c"}},
        {"", {}},
        {";;", {}},
        {"john@example.com", {"john@example.com"}},
        {"x;X;y", {"x", "y"}},
    };
    for (const Case& c : cases) {
        TDedupeObject* d = new TDedupeObject(c.text);
        const std::string text = d->GetText();
        EXPECT_EQ(KeysOf(*d), c.keys) << c.text;
        EXPECT_TRUE(text.empty() || text.back() != ';') << text;
        TDedupeObject::Release(d);
        EXPECT_EQ(d, nullptr);
    }
}

TEST(DedupeObject, CheckKeyAddsOnceAndIgnoresCase) {
    TDedupeObject* d = new TDedupeObject("seen@example.com");
    EXPECT_TRUE(d->CheckKey("seen@example.com"));
    EXPECT_TRUE(d->CheckKey("SEEN@Example.com"));
    EXPECT_FALSE(d->CheckKey("new@example.com"));
    EXPECT_TRUE(d->CheckKey("new@example.com"));
    EXPECT_EQ(KeysOf(*d), (std::set<std::string>{"seen@example.com", "new@example.com"}));
    TDedupeObject::Release(d);
}

TEST(DedupeObject, TheLastHolderFreesIt) {
    TDedupeObject* first = new TDedupeObject();
    first->AddRef();
    TDedupeObject* second = first;
    EXPECT_EQ(first->RefCount(), 2);
    TDedupeObject::Release(first);
    EXPECT_EQ(first, second);  // not the last: the reference stays
    EXPECT_EQ(second->RefCount(), 1);
    TDedupeObject::Release(second);
    EXPECT_EQ(second, nullptr);
    TDedupeObject* none = nullptr;
    TDedupeObject::Release(none);
}

TEST(DedupeObject, OneThreadWinsEachKey) {
    TDedupeObject* d = new TDedupeObject();
    constexpr int kThreads = 16;
    constexpr int kKeys = 400;
    std::vector<std::thread> threads;
    std::atomic<int> winners[kKeys] = {};
    for (int t = 0; t < kThreads; ++t) {
        // The holder is added before the thread starts, so the count cannot reach zero while a
        // thread still needs the object.
        d->AddRef();
        threads.emplace_back([&, t] {
            // Release may set its argument to nullptr, so each thread passes its own copy and
            // leaves the shared d alone.
            TDedupeObject* mine = d;
            for (int k = 0; k < kKeys; ++k) {
                // Each thread visits all 400 keys from a different start: thread 3 begins at 21
                // and its last step gives (399 + 21) % 400 = 20.
                const int key = (k + t * 7) % kKeys;
                if (!mine->CheckKey("rcpt" + std::to_string(key) + "@example.com")) ++winners[key];
            }
            TDedupeObject::Release(mine);
        });
    }
    for (std::thread& th : threads) th.join();
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(winners[k].load(), 1) << k;
    // Every thread has given up its reference, which leaves the one from the constructor.
    EXPECT_EQ(d->RefCount(), 1);
    EXPECT_EQ(KeysOf(*d).size(), static_cast<std::size_t>(kKeys));
    TDedupeObject::Release(d);
}

}  // namespace
}  // namespace corvane
