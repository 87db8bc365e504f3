// IMAP message sets: the sequence sets and UID sets of FETCH, STORE, COPY
// and SEARCH ("1:5,7", "7:3", "5:*", "*"), parsed once per command and
// then asked for every message of the selected folder.
//
// '*' always stands for the last message by sequence number, in UID sets
// too: with ten messages, "8:*" matches the tenth message even when its
// UID is below 8.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace corvane {

enum TMessageSetType : std::uint8_t {
    mstInterval,          // Low..High, both given
    mstItem,              // the one number Low (-1: the last message)
    mstIntervalInfinite,  // from Low to the last message; High is -1
};

struct TMessageSetItem {
    TMessageSetType Kind = mstItem;
    std::int32_t Low = 0;
    std::int32_t High = 0;  // -1 for '*'; 0 for an mstItem
};

// The items in the order of the text.
using TMessageSet = std::vector<TMessageSetItem>;

// Replaces Set by the items of Text, a sequence set or a UID set: numbers
// and '*' joined by ':' into ranges and by ',' into a list. A range's ends
// are put in order ("7:3" is 3..7); a range with '*' at either end runs
// from its number to the last message; "*:*" is the last message. A
// number that is 0, empty or not a number (at either end of a range) ends
// the set, which keeps the items read before it ("1,,2" is 1; "0", "" and
// "*:0" are empty). Numbers above
// 2147483647 count as 2147483647.
void ParseMessageSet(std::string_view text, TMessageSet& set);

// Whether the message SeqNo with UID matches an item of Set; the items are
// tried in order. The value compared is SeqNo when BySequence, else UID;
// LastSeqNo (the number of messages in the folder) is the message that '*'
// stands for. When an item matches, Matched becomes true; it is never set
// back to false, so a caller learns whether any message matched. An empty
// set matches nothing.
bool MessageInSet(const TMessageSet& set, std::int32_t seqNo, std::int32_t uid, bool& matched,
                  bool bySequence, std::int32_t lastSeqNo);

// The sequence numbers, ascending and each once, of the messages among
// Count that MessageInSet matches (LastSeqNo being Count); UIDAt(n) is the
// UID of message n, rising with n as in every folder. Only the messages an
// item can name are looked at (by binary search over the UIDs), so a short
// set costs no walk over a large folder.
std::vector<std::int32_t> MessagesInSet(const TMessageSet& set, bool bySequence, std::int32_t count,
                                        const std::function<std::int32_t(std::int32_t)>& uidAt);

}  // namespace corvane
