#include "mail/imap/MessageSets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr std::int32_t kMax = 2147483647;

std::string Describe(const TMessageSet& set) {
    std::string s;
    for (const TMessageSetItem& i : set) {
        if (!s.empty()) s += ',';
        s += std::to_string(i.Kind) + ":" + std::to_string(i.Low) + ":" + std::to_string(i.High);
    }
    return s;
}

TEST(MessageSetTest, ParsesItemsInTextOrder) {
    struct Case {
        const char* Text;
        TMessageSet Items;
    };
    const Case cases[] = {
        {"1:5,7", {{mstInterval, 1, 5}, {mstItem, 7, 0}}},
        {"7:3", {{mstInterval, 3, 7}}},
        {"5:*", {{mstIntervalInfinite, 5, -1}}},
        {"*:5", {{mstIntervalInfinite, 5, -1}}},
        {"*", {{mstItem, -1, 0}}},
        {"*:*", {{mstItem, -1, 0}}},  // the last message, not every one
        {"1,,2", {{mstItem, 1, 0}}},  // the empty number ends the set
        {"2,x,3", {{mstItem, 2, 0}}},
        {"4,1*,5", {{mstItem, 4, 0}}},  // '*' mixed with digits is no number
        {"0", {}},
        {"", {}},
        {"0:5", {}},
        {"*:0", {}},  // would run from 0 to the end
        {"5:", {}},
        {"3:3", {{mstInterval, 3, 3}}},
        {"1:4294967295", {{mstInterval, 1, kMax}}},
        {"99999999999999999999", {{mstItem, kMax, 0}}},
        {"2:4,9:*,11", {{mstInterval, 2, 4}, {mstIntervalInfinite, 9, -1}, {mstItem, 11, 0}}},
    };
    for (const Case& c : cases) {
        TMessageSet set = {{mstItem, 42, 0}};  // replaced, not appended to
        ParseMessageSet(c.Text, set);
        EXPECT_EQ(Describe(set), Describe(c.Items)) << '"' << c.Text << '"';
    }
}

// The sequence numbers of Messages (UIDs in sequence order) that Text
// matches.
std::vector<std::int32_t> Matching(const char* text, bool bySequence,
                                   const std::vector<std::int32_t>& uids) {
    TMessageSet set;
    ParseMessageSet(text, set);
    std::vector<std::int32_t> hits;
    const auto last = static_cast<std::int32_t>(uids.size());
    for (std::int32_t seq = 1; seq <= last; ++seq) {
        bool matched = false;
        const bool hit = MessageInSet(set, seq, uids[seq - 1], matched, bySequence, last);
        EXPECT_EQ(hit, matched) << text << " at " << seq;
        if (hit) hits.push_back(seq);
    }
    // The binary search over the UIDs finds the same messages.
    EXPECT_EQ(MessagesInSet(set, bySequence, last, [&](std::int32_t n) { return uids[n - 1]; }),
              hits)
        << text << (bySequence ? " by sequence" : " by UID");
    return hits;
}

TEST(MessageSetTest, MatchesBySequenceOrUIDWithStarAsTheLastMessage) {
    const std::vector<std::int32_t> ten = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const std::vector<std::int32_t> three = {2, 4, 6};  // the last UID is below 8
    struct Case {
        const char* Text;
        bool BySequence;
        const std::vector<std::int32_t>* UIDs;
        std::vector<std::int32_t> Hits;
    };
    const Case cases[] = {
        {"1:5,7", true, &ten, {1, 2, 3, 4, 5, 7}},
        {"7:3", true, &ten, {3, 4, 5, 6, 7}},
        {"8:*", true, &ten, {8, 9, 10}},
        {"*", true, &ten, {10}},
        {"*:*", true, &ten, {10}},
        {"15:17", false, &ten, {5, 6, 7}},
        {"18:*", false, &ten, {8, 9, 10}},
        {"*", false, &ten, {10}},     // '*' is the last by sequence in UID sets too
        {"8:*", false, &three, {3}},  // no UID reaches 8: still the last message
        {"1:5", false, &three, {1, 2}},
        {"5", false, &three, {}},
        {"1,,2", true, &ten, {1}},
        {"0", true, &ten, {}},
        {"", true, &ten, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Matching(c.Text, c.BySequence, *c.UIDs), c.Hits)
            << c.Text << (c.BySequence ? " by sequence" : " by UID");
}

TEST(MessageSetTest, TheSearchedSetMatchesWhatEachMessageMatches) {
    // UIDs with gaps, a folder of one, and UIDs past 2147483647 (negative
    // as compared): every set finds what asking each message finds, in
    // sequence order and each message once.
    std::vector<std::int32_t> gaps;
    for (std::int32_t uid = 3; gaps.size() < 200; uid += 1 + uid % 7) gaps.push_back(uid);
    const std::vector<std::int32_t> one = {5};
    const std::vector<std::int32_t> high = {7, 2147483000, -2147483000, -5};
    const char* sets[] = {"1:*",
                          "*",
                          "3",
                          "4",
                          "9:40,30:50,45",
                          "40:9,*,1",
                          "500:*",
                          "1000",
                          "2:3,2:3,3",
                          "7:7",
                          "2147483000:*",
                          "1:2147483647",
                          "*:900,10",
                          "5,4,3,2,1",
                          "600:700",
                          "3:4,8:12,100:*"};
    const std::vector<std::int32_t>* lists[] = {&gaps, &one, &high};
    for (const auto* uids : lists)
        for (const char* text : sets)
            for (const bool bySequence : {false, true}) Matching(text, bySequence, *uids);
}

TEST(MessageSetTest, MatchedIsNeverSetBack) {
    TMessageSet set;
    ParseMessageSet("2", set);
    bool matched = false;
    EXPECT_FALSE(MessageInSet(set, 1, 1, matched, true, 3));
    EXPECT_FALSE(matched);
    EXPECT_TRUE(MessageInSet(set, 2, 2, matched, true, 3));
    EXPECT_FALSE(MessageInSet(set, 3, 3, matched, true, 3));
    EXPECT_TRUE(matched);
}

}  // namespace
}  // namespace corvane
