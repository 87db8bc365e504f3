// The rosters of the IM accounts: roster.dat in the account's IM folder
// (one contact a line, seven ';'-separated URL-encoded fields: JID, name,
// groups (each followed by ";;"), ask, subscription bits, kind, extra
// XML) and the shared roster of a domain (config/<domain>/roster.dat),
// whose "[group]" lines stand for the members of a group account and
// whose items every account of the domain sees with subscription both.
//
// An update reads, changes and replaces roster.dat under a lock of its
// own for that roster, so that two updates of one roster never lose one
// another; the file is replaced whole (a reader sees the old roster or the
// new one), and only changes that were stored are pushed to the owner's
// sessions.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Subscription bits of a roster item.
enum : std::int32_t { rsTo = 1, rsFrom = 2, rsRemove = 4 };

struct TRosterItem {
    std::string JID;     // bare JID; "[name]" for a group in a shared roster
    std::string Name;    // display name
    std::string Groups;  // each group followed by ";;"
    std::string Ask;     // "subscribe", "unsubscribe" or ''
    std::string Extra;   // further child XML of the item, kept as it is
    std::int32_t Subscription = 0;
    bool Remove = false;  // in a change: remove the item (never stored)
    std::string Kind;     // "conference" or ''
    // Ask reads "subscribe" only because the item has no subscription and
    // the file holds no ask: callers see the request, but it is no request
    // the owner sent, and the line is written back without it.
    bool AskImplied = false;
};
using TRoster = std::vector<TRosterItem>;

struct TXMPPNode;

// The parts every roster change reads of an <item> element: its JID (bare
// when it names a user), name, groups, type, and subscription "remove".
TRosterItem RosterItemFromNode(const TXMPPNode& item);

// The lock of the files of one user's IM folder (by a hash of the folder),
// held across a read, change and replacement of roster.dat, privacy.dat
// or private.dat. Taken with neither tlStandard nor tlFile held; tlFile is
// taken inside it.
std::mutex& IMFolderLock(std::string_view folder);

// The folder of the shared roster of the domain of JID (config folder +
// domain + '/'); '' for a domain that is no safe folder name.
std::string GetDomainRosterFolder(std::string_view jid);

// "remove", "both", "from", "to" or "none" for Bits (in that order of
// precedence); FromFlag and ToFlag receive bits 2 and 1.
std::string GetSubscriptionName(std::int32_t bits, bool& fromFlag, bool& toFlag);

// One roster.dat line (without the line feed); an implied ask is written
// as the empty field it was read from.
std::string RosterLine(const TRosterItem& item);

// Reads Folder + "roster.dat" into Roster (emptied first unless Shared;
// with Shared the items are appended, bracketed lines expand into the
// group's user accounts and every item reads with subscription 3). A
// non-empty JIDFilter keeps only that JID (with Exclude: all others); a
// non-empty GroupFilter only items sharing a group with it. The first of
// two lines with one JID wins; Ask reads "subscribe" for subscription 0
// (marked AskImplied when the file held none) and '' for subscription 3. A missing file is an empty
// roster; one that exists but cannot be read sets *ErrorFlag. True when an item was added.
bool LoadRoster(std::string_view folder, TRoster& roster, std::string_view jidFilter,
                std::string_view groupFilter, bool shared, bool exclude, bool* errorFlag);

// Applies Changes to Owner's roster in Folder and pushes the changed
// items to the sessions of PushTo (Owner when empty). Merge: empty names
// and groups and the subscription bits come from the stored item too;
// KeepAsk: the stored Ask stays; KeepOwnSubscription: the change's bits
// and Ask are taken as given (otherwise the stored bits stay). A removed
// item's contact is told (UnsubscribeContact). Changes receives the
// merged values. True when roster.dat was written; nothing is pushed
// otherwise.
bool UpdateRoster(std::string_view owner, std::string_view folder, TRoster& changes, bool merge,
                  bool keepAsk, std::string_view pushTo, bool keepOwnSubscription);

// Owner removed Contact: Contact is sent "unsubscribe" and "unsubscribed",
// and a local contact's item for Owner loses its from bit. Always true.
bool UnsubscribeContact(std::string_view owner, std::string_view contact);

// The bare JIDs of the contacts in Folder + "roster.dat" whose bits meet
// Mask (1: the owner receives their presence, 2: they receive the
// owner's), then, when JID is not empty, those of its domain's shared
// roster (groups expanded). Not de-duplicated. True when a file opened.
bool GetRosterContacts(std::string_view folder, std::vector<std::string>& list, std::int32_t mask,
                       std::string_view jid);

}  // namespace corvane
