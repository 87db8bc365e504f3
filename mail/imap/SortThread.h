// IMAP SORT and THREAD over the result of a search: the numbers ordered by
// sort keys, and grouped into threads by base subject (ORDEREDSUBJECT).
//
// Texts are compared with ASCII letters folded to one case (the collation
// i;ascii-casemap), a text that begins another first ("a" before "ab"),
// numbers and dates by value; a further key orders the messages equal on
// the keys before it, and messages equal on every key keep the order of
// their sequence numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class TMessageStoreObject;
class TMessageStoreItem;

// The base subject a thread and the SUBJECT key go by: tabs and line
// ends become blanks and runs of blanks one; trailing "(fwd)" marks and
// blanks, and leading "Re:", "Fw:", "Fwd:" prefixes (any case, with blanks
// or a "[tag]" before the colon) and blanks are removed again and again;
// a leading "[tag]" too when text is left after it; a subject written as
// "[fwd: ...]" gives what is inside, reduced again.
// "Re: [list] Fwd: x (fwd)" gives "x", "[PATCH] fix" gives "fix".
std::string GetBaseSubject(std::string_view subject);

// The message of Number: by UID unless BySequence, else the item at that
// sequence number; nullptr when there is none.
TMessageStoreItem* FindMessageByNumber(TMessageStoreObject& store, std::uint32_t number,
                                       bool bySequence);

// Orders Numbers (sequence numbers, or UIDs unless BySequence) by Criteria,
// the parenthesised sort list of SORT ("(REVERSE ARRIVAL SUBJECT)"; the
// first 255 characters count): ARRIVAL, CC, DATE, FROM, SIZE, SUBJECT, TO,
// each after an optional REVERSE that applies to it alone; other words
// make all messages equal on them. Numbers without a message are left out.
// False, Result empty and Error set, when a message file is there but
// cannot be read or the sort failed.
bool SortMessages(TMessageStoreObject& store, std::string_view criteria,
                  const std::vector<std::uint32_t>& numbers, bool bySequence,
                  std::vector<std::uint32_t>& result, std::string& error);

// Whether Algorithm (any case) is a thread algorithm served: ORDEREDSUBJECT.
bool IsThreadAlgorithm(std::string_view algorithm);

// THREAD ORDEREDSUBJECT: Numbers sorted by (SUBJECT DATE), each run of
// messages with the same base subject (letter case aside) one thread, and
// the threads ordered by the date of their first message (then its
// number). Errors as SortMessages.
bool ThreadMessages(TMessageStoreObject& store, const std::vector<std::uint32_t>& numbers,
                    bool bySequence, std::vector<std::vector<std::uint32_t>>& threads,
                    std::string& error);

// "* SORT" with the numbers and CR LF ("* SORT 3 1 2").
std::string FormatSortLine(const std::vector<std::uint32_t>& numbers);
// "* THREAD" with each thread in parentheses, one blank between them, and
// CR LF ("* THREAD (1 2) (3)"). No threads give "* THREAD" alone; the
// command sends no line at all for an empty search result.
std::string FormatThreadLine(const std::vector<std::vector<std::uint32_t>>& threads);

}  // namespace corvane
