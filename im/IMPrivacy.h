// Privacy lists of the IM accounts and the keyed files of an IM folder.
//
// privacy.dat and private.dat are keyed text files: a header line, then
// pairs of lines (a key, its value), every line URL-encoded and ended by
// CR LF. In privacy.dat the header names the default list, each key is a
// list name and each value the whole <list name='...'>...</list> element
// (as this server serialised it); in private.dat the keys are the
// namespaces of stored elements and the values those elements.
//
// A change reads, edits and atomically replaces the file under the lock
// of the user's IM folder (IMFolderLock), so two changes never lose one
// another and a reader sees the old file or the new one. A file never
// grows beyond kIMKeyedFileMaxBytes.
//
// Every session has its privacy state: the active list (at sign-in the
// default one), the default list's name and the rules of the active list,
// which IsPrivacyBlocked walks in document order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TXMPPNode;

// What a privacy rule is asked about.
enum TPrivacyCheck : std::uint8_t { pcAny, pcMessage, pcPresenceIn, pcPresenceOut, pcIQ };
enum TPrivacyType : std::uint8_t { ptJID, ptGroup, ptSubscription, ptAll, ptNone };
enum TPrivacyAction : std::uint8_t { paDeny, paAllow };

struct TPrivacyItem {
    TPrivacyType ItemType = ptNone;
    std::string Value;  // a JID pattern, a group name or a subscription name
    TPrivacyAction Action = paDeny;
    // The stanza kinds the rule applies to, by TPrivacyCheck; pcAny is
    // always set.
    std::array<bool, 5> Checks{};
};
using TPrivacyList = std::vector<TPrivacyItem>;

struct TPrivacy {
    std::string ActiveList;  // '' = none
    std::string DefaultList;
    TPrivacyList Items;  // the rules of the active list
};

inline constexpr std::size_t kIMKeyedFileMaxBytes = 4u << 20;

// The result of a keyed-file change.
enum class TKeyedWrite : std::uint8_t { Written, TooLarge, Failed };

// The value of Key in Folder + FileName ('' when the file or the key is
// missing); Header, when given, receives the header line. An empty Key
// reads only the header.
std::string ReadKeyedValue(std::string_view folder, std::string_view fileName, std::string_view key,
                           std::string* header);

// Stores Value under Key in Folder + FileName (an empty Value removes the
// key; the other pairs stay in order, a new pair goes last). NewHeader,
// when given, replaces the header line; otherwise the file's header stays
// (a new file starts with an empty one).
TKeyedWrite WriteKeyedValue(std::string_view folder, std::string_view fileName,
                            std::string_view key, std::string_view value,
                            const std::string* newHeader);

// The rules of one <list> element (its text) into Privacy.Items.
void ParsePrivacyList(TPrivacy& privacy, std::string_view listXML);

// Reads Folder + "privacy.dat". Requested names one list ('' for all).
// XMLOut, when given, receives (for all lists) <active/> with Privacy's
// active list and <default/> with the file's default, then the lists.
// The default list's name goes into Privacy.DefaultList (all lists only).
// With LoadItems the rules of the active list (with UseDefault, the
// default list made active first) replace Privacy.Items. False when the
// file is missing or a requested list is not in it.
bool LoadPrivacy(std::string_view folder, TPrivacy& privacy, TXMPPNode* xmlOut,
                 std::string_view requested, bool loadItems, bool useDefault);

// Sends every session of JID (Folder its IM folder) its lists, active
// name and default name in a privacy push, and refreshes each session's
// default name and the rules of its active list.
void PushPrivacyLists(std::string_view jid, std::string_view folder);

// Whether Owner's privacy rules block Check with Peer: those of Privacy
// when given, else of Owner's first session, else the default list of
// Owner's account. Two resources of one account never block each other.
bool IsPrivacyBlocked(TPrivacyCheck check, std::string_view peer, std::string_view owner,
                      const TPrivacy* privacy = nullptr);

}  // namespace corvane
