// IMAP search keys: the criteria of SEARCH (and of the search that SORT and
// THREAD run first) parsed once into a tree, then tested against every
// message of a folder's message store.
//
// The grammar: keys joined by blanks hold together (AND); "(" keys ")" is a
// group; OR takes the next two keys, NOT the next one; CHARSET name sets the
// charset of the string arguments read after it (in groups and operands too,
// never outside the group that names it). Key words are compared without
// regard to ASCII case. Strings are atoms, quoted strings (with '\'
// escapes) or literals ("{n}" followed by a line end and n bytes, as the
// session leaves them in the command line).
//
// Texts compare as plain substrings after ASCII lower-casing (other bytes,
// UTF-8 ones too, are compared as they are); header values are decoded
// from their encoded words into UTF-8 first. Dates compare as whole days in
// local time. KEYWORD and UNKEYWORD never match (the folder keeps no
// keywords); an unknown key matches nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/MessageSets.h"

namespace corvane {

class TMessageStoreObject;
class TMessageStoreItem;

enum TSearchKeyKind : std::uint8_t {
    skAll,          // ALL, CHARSET and an empty key list
    skNever,        // KEYWORD, UNKEYWORD and unknown keys
    skAnd,          // a group or the whole criteria: every operand holds
    skOr,           // one of the two operands holds
    skNot,          // the one operand does not hold
    skSequence,     // a sequence set
    skUID,          // UID set
    skFlag,         // ANSWERED ... SEEN: Flag is set
    skNoFlag,       // UNANSWERED ... UNSEEN: Flag is not set
    skNew,          // \Recent and not \Seen
    skOld,          // not \Recent
    skHeaderValue,  // BCC, CC, FROM, SUBJECT, TO and HEADER: the decoded field
    skBody,         // the body text
    skText,         // the raw header text or the body text
    skBefore,       // arrival day < Day
    skOn,           // arrival day = Day
    skSince,        // arrival day >= Day
    skSentBefore,   // the Date header's day < Day
    skSentOn,       // the Date header's day = Day
    skSentSince,    // the Date header's day >= Day
    skLarger,       // size > Number
    skSmaller,      // size < Number
};

// One node of the parsed criteria.
struct TSearchKey {
    TSearchKeyKind Kind = skAll;
    std::vector<TSearchKey> Operands;  // skAnd: all; skOr: two; skNot: one
    std::string Field;                 // skHeaderValue: lower-cased name and ": "
    std::string Needle;                // lower-cased, in UTF-8
    TMessageSet Set;                   // skSequence, skUID
    std::uint32_t Flag = 0;            // skFlag, skNoFlag
    std::int64_t Number = 0;           // skLarger, skSmaller
    std::int32_t Day = 0;              // date keys: days since 1970-01-01
    bool ValidDate = false;            // false: the date key matches nothing
};

// The day number (days since 1970-01-01) of a search date: "5-Jan-2009" or
// "5-1-2009" (day, month as a number or an English abbreviation - an
// unknown name counts as January - and year, joined by '-'; double quotes
// are ignored). False when the three do not form a valid date.
bool ParseSearchDate(std::string_view text, std::int32_t& day);

// The day number of a Date header value ("Tue, 3 Feb 2009 10:00:00 +0100",
// the weekday optional): day, month abbreviation and year; two-digit years
// are 19xx from 50 on and 20xx below. Time and zone are ignored. False when
// no valid date is there.
bool ParseSentDate(std::string_view dateField, std::int32_t& day);

// The header lines of a message file as the keys read them: none when File
// is '' or gone (a message expunged meanwhile). False, Error set, when the
// file is there but cannot be read.
bool ReadSearchHeaderLines(const std::string& file, std::vector<std::string>& lines,
                           std::string& error);
// Whether File can be read, as ReadSearchHeaderLines judges it: false when
// it is '' or gone, and false with Error set when it is there but cannot be
// read.
bool SearchFileReadable(const std::string& file, std::string& error);

// The local day (days since 1970-01-01) of the Unix time Seconds.
std::int32_t LocalDayOfUnixTime(std::int64_t seconds);

// What one message offers to the keys. The header and texts are read from
// File on the first key that needs them, once per message.
struct TSearchMessage {
    std::int32_t SeqNo = 0;
    std::uint32_t UID = 0;
    std::uint32_t Flags = 0;
    std::int64_t ArrivalTime = 0;  // Unix seconds
    std::int64_t Size = 0;
    std::string File;               // '' or a missing file: empty header and texts
    std::int32_t MessageCount = 0;  // the folder's count, the last sequence number
};

class TSearchCriteria {
  public:
    // Parses Criteria (the text after the tag and the command word). False,
    // Error set, for a key without its argument, an unbalanced group, or
    // nesting deeper than 64 levels; unknown keys parse (and never match).
    bool Parse(std::string_view criteria, std::string& error);
    const TSearchKey& Root() const noexcept { return root_; }
    // Whether the last Parse failed on a CHARSET that names a charset the
    // server cannot convert (CanConvertCharset).
    bool BadCharset() const noexcept { return badCharset_; }

    // Whether Message matches. False with Error set when its file exists
    // but cannot be read (the message is then counted as no match, and the
    // caller must not report a result as complete).
    bool Matches(const TSearchMessage& message, std::string& error) const;

  private:
    TSearchKey root_;  // all messages until Parse
    bool badCharset_ = false;
};

// Tests every message of Store (in sequence order, inside the store's lock)
// and gives the matching sequence numbers, or the UIDs when not
// BySequence. False, Result empty and Error set, when a message could not
// be read or the walk failed: the caller answers NO, never a partial list.
bool SearchFolder(TMessageStoreObject& store, const TSearchCriteria& criteria, bool bySequence,
                  std::vector<std::uint32_t>& result, std::string& error);

// The numbers as the protocol lists them: each preceded by one blank.
std::string FormatNumberList(const std::vector<std::uint32_t>& numbers);
// "* SEARCH" with the numbers and CR LF ("* SEARCH 2 5 9"; "* SEARCH" alone
// when none matched).
std::string FormatSearchLine(const std::vector<std::uint32_t>& numbers);

}  // namespace corvane
