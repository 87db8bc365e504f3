// IMAP FETCH and UID FETCH on the selected folder: the fetch items of the
// command, and for every message of the set one untagged FETCH response
// with its flags, UID, arrival date, size, envelope, body structure,
// header fields and body sections.
//
// Body sections are literals sent straight from the message file in
// blocks of 64 KB: the whole message, its header or text, a MIME part's
// content, MIME header, or (for a message/rfc822 part) the embedded
// message's header and text, each cut by a partial range <origin.count>.
// A literal's length is taken from the file as it is open; should the file
// give fewer bytes than announced (cut short under the session), the
// literal is padded with blanks to the length announced, so the client
// never loses its place in the stream. A message file renamed by a flag
// change is found again by its key; a message whose file is gone gets the
// items that need no file, the command answers NO [EXPUNGEISSUED], and the
// mailbox-change check that follows reports the message as expunged.
//
// Fetching a body section (not a PEEK, nor RFC822.HEADER) of an unseen
// message sets \Seen when the session may store flags and the folder was
// not opened read-only; the changes are saved once, under the folder's
// lock, and announced by "* n FETCH (FLAGS (...))" lines after the
// responses. Small responses are collected up to 2,048 characters before
// they are sent. In a groupware folder each item's message is written by
// the session's groupware link when an item needs it (a typed item's into
// an anonymous in-memory file, a file item's into a temporary file of the
// service's private temporary folder), served like a message file and
// closed or removed once the item's response is built; its BODYSTRUCTURE
// and RFC822.SIZE are those of the message written. A session without
// such a link gets what the message store holds (flags, UID, arrival
// date), and the items that need the message add nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/MessageSets.h"

namespace corvane {

class TIMAPServerThread;

// One parsed fetch item.
struct TParameter {
    // For HEADER.FIELDS: the field names, upper-cased, with one blank
    // before the first, between names and after the last (" FROM TO ").
    std::string FieldList;
    // The name written in front of a literal ("BODY[]", "RFC822",
    // "RFC822.TEXT", "RFC822.HEADER" or the client's own BODY[...] token
    // without ".PEEK"), with "<" origin ">" for a partial fetch.
    std::string ItemName;
    // The part number of BODY[section] ("1.2"); '' for the whole message.
    std::string Section;
    bool WantFlags = false;
    bool WantInternalDate = false;
    bool WantUID = false;
    bool WantBody = false;           // BODY or BODYSTRUCTURE
    bool WantBodyStructure = false;  // BODYSTRUCTURE
    bool WantSize = false;
    bool WantEnvelope = false;
    bool Peek = false;        // leaves \Seen alone
    bool WantWhole = false;   // BODY[], RFC822
    bool WantText = false;    // TEXT, RFC822.TEXT
    bool WantPart = false;    // BODY[1.2]
    bool WantMime = false;    // BODY[1.MIME]
    bool WantHeader = false;  // HEADER, RFC822.HEADER
    bool Partial = false;     // a <origin.count> range was given
    bool WantHeaderFields = false;
    bool FieldsNot = false;  // HEADER.FIELDS.NOT
    std::int32_t Origin = 0;
    std::int32_t Count = 0;
};
using TFetchItems = std::vector<TParameter>;

// The fetch items of a FETCH command line ("tag FETCH set items"): the
// line from its fourth word on, without the parentheses around it.
std::string FetchItemsText(std::string_view line);

// The items of ItemsText in the client's order. FAST, ALL and FULL are one
// item each; an unknown token is an item that asks for nothing. UID sets
// WantUID only in SequenceMode (UID FETCH sends the UID first anyway);
// ReadOnly (EXAMINE) makes every item a PEEK.
TFetchItems ParseFetchItems(std::string_view itemsText, bool sequenceMode, bool readOnly);

// Whether any item sends a body section or header fields, which may set
// \Seen and read the message file.
bool FetchItemsReadSections(const TFetchItems& items);

// The bytes of a body section: where it starts in its file and how many.
struct TSectionBytes {
    std::int64_t First = 0;
    std::int64_t Length = 0;
};
// Item's range <origin.count>, when it has one with both numbers not
// negative, applied to Bytes: an origin at or past the end gives no bytes.
TSectionBytes ApplyPartialRange(const TParameter& item, TSectionBytes bytes);

// The HEADER.FIELDS (or HEADER.FIELDS.NOT) lines of HeaderText that Item
// chooses, in header order with their continuation lines, each ending in
// CR LF, and the empty line that closes them.
std::string SelectHeaderFields(const TParameter& item, std::string_view headerText);

// Answers the FETCH in Session's Conn.Line over the messages of Set
// (sequence numbers, or UIDs without SequenceMode): sends every untagged
// response itself and fills the tagged reply.
void FetchMessages(TIMAPServerThread& session, const TMessageSet& set, bool sequenceMode);

// Fills the FETCH slot of IMAPCommandHandlers() (UID FETCH included).
void InstallIMAPFetchCommand();

}  // namespace corvane
