// The groupware link as the IMAP folder model sees it.
//
// In groupware mode an IMAP session shows the user's groupware folders
// (events, tasks, notes, journal, contacts, files) as IMAP folders. The
// session's link to the groupware store is built in the groupware layer,
// above this one; the folder model reaches the few link operations it
// needs itself through the hooks below, which the groupware layer's
// installer sets. Everything else the link does (subscribing, deleting,
// renaming, folder types, importing, exporting, copying, item summaries,
// the change stamp of the selected folder) the IMAP service calls on the
// link directly; no operation has a second way in.
//
// The link travels through these hooks as a TGWLinkHandle: the groupware
// layer's link class derives from it, so this layer never sees its type.
// Every operation takes the session's handle; the session owns it.
//
// Until the hooks are set, no name is a groupware folder, no groupware
// folder is listed, and every question about one answers false with its
// out-values untouched. Tests install mail/testing/FakeGWFolderLink.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Hook.h"
#include "platform/rtl/TObject.h"

namespace corvane {

struct TIMAPConnection;
struct TMailboxInfo;

// The session's link to the groupware store as this layer holds it: the
// groupware layer's link class (TIMAPGWLink) derives from it and is the
// only one that looks inside.
class TGWLinkHandle : public TObject {};

// One groupware item listed in a groupware folder seen through IMAP.
struct TGWFolderItem {
    std::string ID;  // the item's identifier
    std::string Title;
    std::uint32_t EditCounter = 0;  // grows with every change of the item
    std::uint32_t Complete = 0;     // a task's completion; 0 in other folders
    std::uint32_t Size = 0;         // a file item's size; 0 for other items
};
using TGWFolderItemArray = std::vector<TGWFolderItem>;

// Whether a folder name matches the pattern of a LIST or LSUB command; an
// empty matcher matches every name.
using TListNameMatcher = std::function<bool(std::string_view name)>;

struct TGWFolderSeams {
    // Resolves Name (an IMAP name) as a groupware folder of the link and
    // fills Info: the general part's kind and names, the specific part's
    // owner mailbox, share root and folder directory (made to exist for
    // item folders), the groupware flag and type letter, SpamMapping false.
    // AcceptMail: a folder of the mail type counts too (the folder
    // resolution passes whether container folders are allowed). True when
    // it is a groupware folder.
    THook<bool(TGWLinkHandle& link, TIMAPConnection& session, std::string_view name,
               TMailboxInfo& info, bool acceptMail)>
        GetGWMailboxInfo;
    // Appends the groupware folders whose names match (mail folders left
    // out) to Names, in modified UTF-7 with '\' between levels, and their
    // attribute texts to Attributes: "\HasChildren \NoSelect" for the roots
    // of other owners' folders, '' for the others. False when the list
    // cannot be read.
    THook<bool(TGWLinkHandle& link, const TListNameMatcher& matches,
               std::vector<std::string>& names, std::vector<std::string>& attributes)>
        ListGWFolders;
    // The items of the groupware folder Info, and its change stamp (a
    // CRC-32 of the store's last-modified answer, compared only for
    // equality; 0 when the store gave none). False when the list cannot be
    // read: the caller keeps what it had.
    THook<bool(TGWLinkHandle& link, const TMailboxInfo& info, TGWFolderItemArray& items,
               std::uint32_t& stamp)>
        GetGWFolderItems;
    // Deletes the item ID from the groupware folder Info (CLOSE's expunge
    // of a message marked \Deleted). False when the store kept it.
    THook<bool(TGWLinkHandle& link, std::string_view id, const TMailboxInfo& info)>
        DeleteGWFolderItem;
    // The access list of the groupware folder Info: the identifiers, and
    // for each its IMAP rights letters ("8" at the end when they come from a
    // parent folder). False when it cannot be read.
    THook<bool(TGWLinkHandle& link, const TMailboxInfo& info, std::vector<std::string>& identifiers,
               std::vector<std::string>& rights)>
        GetGWFolderRightList;
    // The session user's own rights on the groupware folder Info (on the
    // whole group for the name "*") as IMAP rights letters. False when they
    // cannot be read.
    THook<bool(TGWLinkHandle& link, const TMailboxInfo& info, std::string& rights)>
        GetGWGroupAccessRights;
    // Grants (Remove false) Identifier the IMAP rights letters Rights on
    // Folder, replacing what it had, or removes its entry (Remove true).
    // Folder is the folder's IMAP name, or a single backslash for the
    // user's whole group (what an ACL change on an own folder tells the
    // groupware). True when the store took the change.
    THook<bool(TGWLinkHandle& link, std::string_view folder, std::string_view identifier,
               std::string_view rights, bool remove)>
        SetGWFolderRight;
};

// The process-wide seams, set by the groupware layer's installer.
TGWFolderSeams& GWFolderSeams();

// The groupware's rights notice: tells Identifier that Owner changed its
// rights on the folder Folder (its name as a client sees it) to the
// groupware rights mask Rights, naming each right granted. The groupware
// layer's installer sets it to its SendRightsNotification, which it calls
// only while its CalendarACLNotifications setting is on (the setting is
// the groupware's). Unset: no notice is sent (false).
using TSendACLNotificationHook = THook<bool(std::string_view owner, std::string_view identifier,
                                            std::string_view folder, std::uint32_t rights)>;
TSendACLNotificationHook& SendACLNotificationHook();

// Removes every seam and the rights notice (tests).
void ResetGWFolderSeams();

}  // namespace corvane
