// The folder trees that LIST and LSUB answer with: the user's own folders,
// the public folders of sharedimap.dat and the trees that other accounts
// opened to the user, each folder with its attributes and the name the
// client sees.
//
// A listing fills two parallel lists: Names (the folder names as the client
// sees them) and Attributes (the attribute text of the same entry, such as
// "\HasChildren \NoSelect"). Either may be absent. A folder's subfolders
// (and theirs) come before the folder itself, in the order of the folder's
// subfolder list.
//
// Attributes: \HasChildren or \HasNoChildren for every entry; \NoSelect for
// a folder that is listed only because something below it is (one the user
// may not see, one not subscribed in subscribed mode, a container), for the
// roots of other accounts' trees and of public folders published with a
// container root, and for the levels above a public folder's visible name;
// \NoInferiors for the spam folder. INBOX is always listed in the own tree,
// also before its directory exists.
//
// A pattern is the LIST reference and wildcard (CompileListPattern); none
// matches every name. Names are written
// to a client only through FormatListLines, which quotes each one (or sends
// it as a literal), so no folder name on disk can break a response.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedFolders.h"

namespace corvane {

class TACLTable;
struct TIMAPConnection;
struct TUserSetting;

// Attribute words.
inline constexpr std::string_view kAttrHasChildren = "\\HasChildren";
inline constexpr std::string_view kAttrHasNoChildren = "\\HasNoChildren";
inline constexpr std::string_view kAttrNoSelect = "\\NoSelect";
inline constexpr std::string_view kAttrNoInferiors = "\\NoInferiors";

// A LIST pattern: '*' stands for any text, '%' for any text without the
// level separator '/' (neither for a CR or LF), every other byte (NUL too)
// for itself,
// case-sensitive (INBOX matches in any case because the caller maps it
// first, MapIMAPFolderName). A match costs at most the name's length times
// the pattern's: no wildcard is ever tried again from the same place.
class TListPattern {
  public:
    explicit TListPattern(std::string_view text);
    bool Matches(std::string_view name) const;

  private:
    std::string text_;
};
using TListPatternPtr = std::unique_ptr<TListPattern>;

using TNameList = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Patterns

// Where the walk of a LIST pattern starts: with a wildcard ('*' or '%'),
// the part of Pattern before the last '/' that stands before the first
// wildcard ('' when there is none); without one, Pattern less a trailing
// '/'.
std::string ListPatternBase(std::string_view pattern);
// Pattern as a TListPattern.
TListPatternPtr CompileListPattern(std::string_view pattern);

// True without a pattern; otherwise whether the whole Name (every byte of
// it) matches.
bool MatchesListPattern(std::string_view name, const TListPattern* pattern);

// ---------------------------------------------------------------------------
// Entries

// Appends ToClientFolderName(Name) to Names and the attribute text to
// Attributes: "\HasChildren" or "\HasNoChildren" when ShowChildInfo (by
// HasChildren), then a blank and Attrs when Attrs is not empty, trimmed.
void AddListEntry(TNameList* names, std::string_view name, bool showChildInfo,
                  TNameList* attributes, std::string_view attrs, bool hasChildren);
// For each ancestor of Name (cut at its last '/', then again), nearest
// first, that matches Pattern and is not listed in Names yet: an entry with
// "\HasChildren \NoSelect".
void AddNoSelectParents(TNameList* names, std::string_view name, const TListPattern* pattern,
                        TNameList* attributes);

// Whether the directory Name (the last level of a folder) is listed: the
// empty name (a tree's root) and any name not beginning with '~'; a name
// beginning with '~' only when SpamMapping is set and it is "~spam" in any
// case, which sets IsSpam. Shared is not consulted.
bool IsListableFolderName(std::string_view name, bool shared, bool spamMapping, bool& isSpam);

// ---------------------------------------------------------------------------
// Walks

// Lists the folder RelPath ('' the root) of the tree rooted at MailboxDir +
// ShareFolder and everything below it. Prefix is the IMAP name of the
// tree's root (a public folder's visible name, the shared account prefix
// and the owner's address, the archive name, or '' for the own tree); Kind
// the tree's kind. With an ACL (the owner's acl.dat by folder, which the
// walk extends with User's rights per folder key so that descendants find
// them) a folder is shown only when User holds RequiredRights on it; with
// RequiredRights but no ACL nothing is listed. SubscribedOnly shows only
// own folders with the subscription mark. ShowContainers lists containers
// above listed folders; RootNoSelect marks a public folder's root
// \NoSelect; HideRoot never shows the root itself. SpamMapping lists
// "~spam" under the spam folder's IMAP name. True when this folder counts
// as shown (also when the pattern did not match its name). Symbolic links
// are never followed, and the walk stops 128 levels down. Each level is
// opened below the one before it (never by its path from the root); a
// folder whose times, and whose subdirs.dat, stand as an earlier walk in
// this process found them is taken as it was then.
bool WalkFolderTree(std::string_view mailboxDir, std::string_view shareFolder,
                    std::string_view relPath, bool showContainers, bool rootNoSelect,
                    bool subscribedOnly, const TListPattern* pattern, TNameList* attributes,
                    TNameList* names, bool hideRoot, std::uint32_t requiredRights, TACLTable* acl,
                    std::string_view user, std::string_view prefix, TSharingType kind,
                    bool spamMapping);

// Lists the public folders that User sees and, with IncludeOtherUsers, the
// trees of the accounts in User's sharingimapusers.dat (or only the one
// whose root Reference names). Reference narrows the listing to the trees
// at, below or above it. Changed, when given, receives the client name of
// each public folder under which a name was added to Names. Account is
// User's record; without one it is looked up, and without it the other
// accounts are skipped.
void ListSharedNamespaces(std::string_view reference, std::string_view user,
                          const TListPattern* pattern, TNameList* changed, bool showContainers,
                          const TUserSetting* account, bool includeOtherUsers, bool subscribedOnly,
                          TNameList* attributes, TNameList* names, std::uint32_t requiredRights);

// Lists the folders of Owner's mailbox that User may see, under the name
// SharedAccountPrefix + Owner. The owner's mailbox directory; '' when
// Reference does not lead into this tree or the owner cannot be resolved.
std::string ListOtherUserTree(std::string_view owner, std::string_view reference,
                              std::string_view user, bool showContainers, bool subscribedOnly,
                              TNameList* attributes, TNameList* names, std::uint32_t requiredRights,
                              const TListPattern* pattern);

// ---------------------------------------------------------------------------
// LIST

// What LIST lists for Reference and Pattern (joined as they stand, INBOX
// and the spam folder's name mapped to their storage names), in this
// order: the session's own tree, the public folders and other accounts'
// trees (when the account may use the groupware, filtered by l), the
// groupware folders (in groupware mode) and the mail archive (when it is
// shown in IMAP). SubscribedOnly is the subscribed mode of the
// subscription rebuild. False, with nothing listed, when the joined
// pattern is empty (LIST answers the separator line) or does not compile,
// or the regular-expression library is missing.
bool CollectListEntries(TIMAPConnection& session, std::string_view reference,
                        std::string_view pattern, bool subscribedOnly, TNameList& names,
                        TNameList& attributes);

// The untagged lines of LIST or LSUB (CommandWord): one "* LIST (attrs) "/"
// name" line with CR LF per entry, up to the shorter list, the name
// quoted by QuoteIMAPString (escaped, or a literal when it holds CR, LF,
// NUL or 8-bit bytes).
std::string FormatListLines(std::string_view commandWord, const TNameList& names,
                            const TNameList& attributes);
// The line of an empty LIST pattern: "* LIST (\NoSelect) "/" """ and CR LF.
std::string FormatListSeparatorLine(std::string_view commandWord);

}  // namespace corvane
