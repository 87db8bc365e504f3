// IMAP SORT and THREAD over the result of a search: the numbers ordered by
// sort keys, and grouped into threads by base subject (ORDEREDSUBJECT).
//
// Sort values are compared byte by byte after Latin-1 lower-casing (A-Z
// and 0xC0-0xDE except 0xD7 become 0x20 higher); each value is followed by
// byte 255 and the message number as text, so a value that begins another
// sorts after it ("ab" before "a") and equal values are ordered by their
// number texts ("10" before "9"). A further key orders only the messages
// whose values are exactly equal, letter case included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class TMessageStoreObject;
class TMessageStoreItem;

// The subject a thread and the SUBJECT key go by: every "(fwd)" removed
// (any case), then the prefixes "fw:", "fwd:" and "re:" as written in lower
// case, one after another until one leaves a blank in front; tabs become
// blanks, runs of blanks one blank, and the text is trimmed.
// "fwd:test" gives "test"; "Re: x" keeps its "Re:".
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

// THREAD ORDEREDSUBJECT: Numbers sorted by (SUBJECT DATE), and each run of
// messages with the same base subject (exactly, letter case included) one
// thread. Errors as SortMessages.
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
