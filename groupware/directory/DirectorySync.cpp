/*
 * Mirrors the users and groups of a directory into the accounts of a local domain, and loads and
 * saves the list of domains to mirror as XML. A run searches once per object entry, turns the LDIF
 * text into items and creates or updates accounts from them; accounts that are gone are removed
 * after the last search. TSyncRun carries the DNs of users found by one search to later group
 * searches, so user entries must come before group entries for members to be recognised. When the
 * caller asks for LDIF text, the run only collects it and changes no account.
 */
#include "groupware/directory/DirectorySync.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/AtomicFile.h"
#include "core/ConfigLines.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "groupware/convert/LDIFContacts.h"
#include "groupware/directory/DirectoryConnection.h"
#include "groupware/versit/VersitUnit.h"
#include "net/xml/XMLUnit.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/AccountStorage.h"
#include "store/AccountTemplates.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The domain list and the file time it was last loaded at, shared by all threads; hold Lock for
// both.
struct TADState {
    std::mutex Lock;
    TADDomains Domains;
    std::int32_t LoadedTime = -1;
};
// A local static is built on the first call, so the state is ready whatever the start order of
// other static objects.
TADState& State() {
    static TADState state;
    return state;
}

std::string SyncFileName(std::string_view fileName) {
    return fileName.empty() ? ConfigFolder() + "syncad.dat" : std::string(fileName);
}

bool ReadBool(const TXMLObject& node, std::string_view name) {
    return StrToNum(Trim(node.GetChildValue(name))) == 1;
}

// One account as the synchronisation sees it.
struct TUserItem {
    // Lower case. Directory items carry the mail domain here, local items the domain of the run,
    // so the two can be compared only after one of them is converted.
    std::string Address;
    std::string FullName;
    std::string Login;
    // Local addresses found through UserDNs, not DNs; filled for directory groups only.
    std::vector<std::string> Members;
    std::string CommonName;
    std::string Aliases;  // local accounts: the stored alias list
};

// Without an '@' the whole text is the local part, whereas DomainPart then gives an empty domain.
std::string LocalPart(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return std::string(at == std::string_view::npos ? address : address.substr(0, at));
}

std::string DomainPart(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

// Whether a directory address can name an account: one '@' between a
// local part and a domain, neither empty, and no blank, control character
// or character that separates items of account fields (';', ',', brackets,
// quotes). An entry could otherwise add aliases or member lines of its own.
bool IsUsableAddress(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 >= address.size() ||
        address.find('@', at + 1) != std::string_view::npos)
        return false;
    for (const char c : address) {
        // Compared as unsigned, since where char is signed the bytes from 0x80 up would count as
        // below 0x20 and non-ASCII addresses would be refused.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F ||
            std::string_view(";,:<>[]()\"\\").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// Host "dc1" and login "ann@corp" give "dc1;ann@corp". UpdateAccount compares the stored value
// with a fresh one, so both must come from here with the same cut, or a long value would look
// changed in each run.
std::string AuthValue(const TADDomain& entry, std::string_view login) {
    std::string value = entry.Host + ";" + Trim(login);
    if (value.size() > 116) value.resize(116);
    return value;
}

// The state of one run over a domain.
struct TSyncRun {
    // A reference: the entry must outlive the run. SyncADDomain keeps its own copy for that.
    const TADDomain& Entry;
    // The directory's own domain, used for the search base and for logins made up from a name.
    std::string ADDomain;
    // The domain that directory addresses must have, in lower case; when empty, Entry.Domain takes
    // its place.
    std::string MailDomain;
    // When set, search results are appended here as text and no items are made from them.
    std::string* LDIFOut = nullptr;
    // The address of every directory user seen in this run, by its DN in
    // lower case (the first user of a DN holds it).
    std::unordered_map<std::string, std::string> UserDNs;
    // The directory users of this run may be incomplete: a search stopped
    // at the size limit, or a search of users failed. Member lines are
    // then only added.
    bool Partial = false;
};

// The accounts of the run's domain that this synchronisation manages.
std::vector<TUserItem> LocalItems(const TSyncRun& run, bool group) {
    std::vector<TUserItem> items;
    const std::string& domain = run.Entry.Domain;
    const TAliasAttribute kind = group ? aaGroup : aaUser;
    TUserInfo info;
    // FindNextAccountOfKind passes over the other kinds on their kind byte.
    if (!FindFirstAccount(domain, info)) return items;
    // A false result means that info holds a further account; the loop ends on true.
    while (!FindNextAccountOfKind(info, kind)) {
        const TUserSetting& s = info.Setting;
        // CreateAccount sets these same marks, the list flag for groups and amAD for users.
        // Accounts without them never get into the list, which is what keeps RemoveMissing away
        // from accounts made by other means.
        const bool managed = group ? (s.Kind == aaGroup && (s.Variant.List.ListFlags & mlfLDAPSync))
                                   : (s.Kind == aaUser && s.Variant.User.AuthMode == amAD);
        if (!managed) continue;
        TUserItem item;
        item.Address = LowerCase(Trim(GetFirstListItem(s.Aliases.view()) + "@" + domain));
        item.FullName = s.NameComment.view();
        item.Aliases = s.Aliases.view();
        items.push_back(std::move(item));
    }
    FindCloseAccount(info);
    return items;
}

// The present flag tells a property that is missing from one that is there but empty.
std::string CardItem(TvCard& card, std::string_view name, bool* present = nullptr) {
    PVersitItem item = nullptr;
    std::string value = card.GetValue(name, false, &item);
    if (present) *present = item != nullptr;
    return value;
}

// The entries of one search's LDIF text as directory items.
void ProcessEntries(TSyncRun& run, std::string_view ldif, const TADObjectSpec& objectSpec,
                    std::vector<TUserItem>& items) {
    const std::string wantedDomain =
        LowerCase(run.MailDomain.empty() ? run.Entry.Domain : run.MailDomain);
    const bool dnLogin = objectSpec.DNLogin || run.Entry.LDAPUserFromDN;
    std::size_t start = 0;
    for (;;) {
        // Each entry must end in an empty line; text after the last one is not read.
        const std::size_t end = ldif.find("\r\n\r\n", start);
        if (end == std::string_view::npos) break;
        // Keeps the first line break, so that the last property line is complete, and skips both.
        // For "dn: x" with two line breaks, end is 5, the text is 7 bytes long and the next entry
        // starts at 9.
        const std::string_view text = ldif.substr(start, end + 2 - start);
        start = end + 4;
        TvCard card;
        LDIFToVCard(text, &card);
        if (card.Emails.empty()) continue;
        const std::string address = LowerCase(Trim(card.Emails.front().Address));
        // Entries dropped here do not reach UserDNs either, so a user of another domain cannot
        // become a group member.
        if (!IsUsableAddress(address) || DomainPart(address) != wantedDomain) continue;
        TUserItem item;
        item.Address = address;
        item.FullName = Trim(card.FormattedName);
        bool present = false;
        item.Login = CardItem(card, "userprincipalname");
        if (Trim(item.Login).empty()) {
            item.Login = CardItem(card, "samaccountname", &present);
            if (!present || Trim(item.Login).empty())
                item.Login = card.FormattedName + "@" + run.ADDomain;
        }
        const std::string dn = Trim(CardItem(card, "dn", &present));
        if (dnLogin && present) item.Login = dn;
        item.CommonName = Trim(CardItem(card, "cn"));
        if (!objectSpec.Group) {
            run.UserDNs.emplace(LowerCase(dn), item.Address);
        } else {
            for (PVersitItem m = card.FindItem("member", nullptr, {}); m;
                 m = card.FindItem("member", m, {})) {
                // The key is trimmed and in lower case on both sides, as servers may write a DN in
                // differing case. Members not found among the users seen so far, such as nested
                // groups, are passed over.
                const auto user = run.UserDNs.find(LowerCase(Trim(m->Value)));
                if (user != run.UserDNs.end()) item.Members.push_back(user->second);
            }
        }
        items.push_back(std::move(item));
    }
}

// Entries per page of a paged search.
constexpr ber_int_t kPageSize = 500;
// The most pages one search reads.
constexpr int kMaxPages = 20000;

// Null when the loaded library does not export the name. The cast is unchecked, so T must be the
// exact type of the function; callers take it from the header's prototype with decltype.
template <typename T>
T LDAPCall(const char* name) {
    return reinterpret_cast<T>(GetProcAddress(LDAPLibraryHandle(), name));
}

// The LDIF text of a subtree search below Base, appended to LDIF: asked for
// in pages (RFC 2696) where the library has the paged-results calls, so
// that a directory limiting the entries per answer (Active Directory's
// MaxPageSize) still gives them all; a server that does not know the
// control answers in one go. The result code of the last answer.
std::int32_t PagedSearch(LDAP* ld, const std::string& base, const std::string& filter,
                         std::string& ldif) {
    const TLDAPEntryPoints& api = LDAPEntryPoints();
    // Without this call no result could be released, so no search is started.
    if (!api.ldap_msgfree) return LDAP_NOT_SUPPORTED;
    const auto createPage =
        LDAPCall<decltype(&::ldap_create_page_control)>("ldap_create_page_control");
    const auto parsePage =
        LDAPCall<decltype(&::ldap_parse_pageresponse_control)>("ldap_parse_pageresponse_control");
    const auto searchExt = LDAPCall<decltype(&::ldap_search_ext_s)>("ldap_search_ext_s");
    const auto parseResult = LDAPCall<decltype(&::ldap_parse_result)>("ldap_parse_result");
    const auto findControl = LDAPCall<decltype(&::ldap_control_find)>("ldap_control_find");
    const auto freeControl = LDAPCall<decltype(&::ldap_control_free)>("ldap_control_free");
    const auto freeControls = LDAPCall<decltype(&::ldap_controls_free)>("ldap_controls_free");
    // Paging needs all of these calls; if one is missing, a single plain search is made instead.
    if (!createPage || !parsePage || !searchExt || !parseResult || !findControl || !freeControl ||
        !freeControls || !api.ldap_memfree) {
        if (!api.ldap_search_s) return LDAP_NOT_SUPPORTED;
        LDAPMessage* result = nullptr;
        const std::int32_t rc = api.ldap_search_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE,
                                                  filter.c_str(), nullptr, 0, &result);
        // At the size limit the server still sends the entries it had found, and these are kept;
        // the caller learns of the cut from the result code.
        if (result && (rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED))
            ldif += LDIFFromLDAPResult(ld, result, 0, nullptr);
        if (result) api.ldap_msgfree(result);
        return rc;
    }
    std::string cookie;
    for (int page = 0; page < kMaxPages; ++page) {
        // An empty cookie asks for the first page, later ones continue where the server stopped.
        // The berval only borrows the bytes of cookie, which must not change until the control has
        // been built.
        berval current{static_cast<ber_len_t>(cookie.size()),
                       cookie.empty() ? nullptr : cookie.data()};
        LDAPControl* request = nullptr;
        // The 0 marks the control as not critical, which lets a server without paging ignore it
        // rather than refuse the search.
        if (createPage(ld, kPageSize, &current, 0, &request) != LDAP_SUCCESS) return LDAP_OTHER;
        LDAPControl* controls[] = {request, nullptr};
        LDAPMessage* result = nullptr;
        const std::int32_t rc = searchExt(ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                                          nullptr, 0, controls, nullptr, nullptr, 0, &result);
        freeControl(request);
        // Cleared before the answer is read: an answer without a paging control then leaves it
        // empty and ends the loop, instead of asking for the same page again.
        cookie.clear();
        if (result && (rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED)) {
            ldif += LDIFFromLDAPResult(ld, result, 0, nullptr);
            int code = 0;
            LDAPControl** returned = nullptr;
            // The last argument, 0, leaves the message alive; it is freed once below, whether or
            // not parsing succeeded.
            if (parseResult(ld, result, &code, nullptr, nullptr, nullptr, &returned, 0) ==
                    LDAP_SUCCESS &&
                returned) {
                LDAPControl* response = findControl(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
                ber_int_t estimate = 0;
                berval next{0, nullptr};
                if (response && parsePage(ld, response, &estimate, &next) == LDAP_SUCCESS &&
                    next.bv_val) {
                    // Copied by length, because a cookie is opaque binary data and may hold zero
                    // bytes.
                    cookie.assign(next.bv_val, next.bv_len);
                    api.ldap_memfree(next.bv_val);
                }
                freeControls(returned);
            }
        }
        if (result) api.ldap_msgfree(result);
        if (rc != LDAP_SUCCESS || cookie.empty()) return rc;
    }
    // The page limit was reached with a cookie still open: 20000 pages of 500 ask for at most
    // 10,000,000 entries. The caller treats this code as a failed search and drops the text
    // collected so far.
    return LDAP_OTHER;
}

// Searches the directory for one object entry. False when the library,
// both servers or the search failed.
bool SearchDirectory(TSyncRun& run, const TADObjectSpec& objectSpec, std::vector<TUserItem>& items,
                     bool& partial) {
    items.clear();
    partial = false;
    const TADDomain& e = run.Entry;
    const std::string base = ADSearchBase(e, run.ADDomain);
    if (!LoadLDAPLibrary()) return false;
    TDirectoryConnection conn;
    // The second server is tried only when opening the first one failed. A search that fails on
    // the first server is not repeated on the second.
    if (!conn.Open(e.Host, e.User, e.Pass) &&
        (Trim(e.SecHost).empty() || !conn.Open(e.SecHost, e.User, e.Pass)))
        return false;
    std::string ldif;
    const std::int32_t rc = PagedSearch(conn.Handle(), base, objectSpec.Filter, ldif);
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) return false;
    // The entries received are still applied, but the partial flag holds back removals that would
    // rest on the absence of an entry.
    if (rc == LDAP_SIZELIMIT_EXCEEDED) {
        partial = true;
        CallLoggingProc(kADSizeLimitText);
    }
    if (run.LDIFOut)
        *run.LDIFOut += ldif;
    else
        ProcessEntries(run, ldif, objectSpec, items);
    return true;
}

// False leaves the item without an account; ApplyResult then skips it, and a later run that finds
// it again makes a new attempt.
bool CreateAccount(const TSyncRun& run, const TUserItem& item, bool group) {
    const TADDomain& e = run.Entry;
    const std::string alias = LocalPart(item.Address);
    TUserSetting s;
    s.Kind = group ? aaGroup : aaUser;
    s.Aliases = alias;
    InitAccountDefaults(s);
    ApplyAccountTemplate({}, s);
    // Set again after the defaults and the template, which both receive the record, so that the
    // alias saved is the directory's local part whatever they wrote.
    s.Aliases = alias;
    if (!group) {
        TUserAccount& u = s.Variant.User;
        s.NameComment = item.FullName.substr(0, 250);
        // The common name, cut to 127 bytes, serves as mailbox name only where the domain asks for
        // it; an empty one falls back to the alias.
        std::string mailbox = e.UserNameFromCN ? item.CommonName.substr(0, 127) : std::string();
        if (mailbox.empty()) mailbox = alias;
        u.Mailbox = mailbox;
        u.MailboxPath = BuildMailboxFolder(e.Domain, alias, {});
        // Marks the account as managed: LocalItems finds it by this mode in later runs.
        u.AuthMode = amAD;
        u.AuthModeValue = AuthValue(e, item.Login);
        u.Password = "";
        if (IsMailboxPasswordInUse(mailbox, "", alias, e.Domain)) return false;
    } else {
        // Written at creation only; UpdateAccount brings the members of an existing group up to
        // date but not its name.
        s.NameComment = item.FullName + ";" + item.FullName;
        // Group "sales" of example.com gets "example.com/sales.txt". The members are written
        // afterwards by UpdateGroupMembers.
        s.Variant.List.ListFile = e.Domain + "/" + alias + ".txt";
        // Assigned rather than added, so list flags that came from the template do not remain.
        s.Variant.List.ListFlags = mlfLDAPSync;
    }
    if (!IsAliasFree(e.Domain, alias, true)) return false;
    std::int32_t recordNo = -1;
    return SaveAccount(e.Domain, s, recordNo, kADSyncAuthor);
}

// Brings a directory group's member file in line with Members. Lines for
// local accounts, other kinds, other domains, references and comments
// stay; lines of directory users who left the group, and of accounts of
// the domain that no longer exist, go (not after a partial search).
void UpdateGroupMembers(const TSyncRun& run, const std::string& localAddress, const TUserItem& item,
                        TUserSetting& group, std::int32_t recordNo) {
    TUserSetting scratch;
    const std::string file = GetGroupMemberFile(localAddress, scratch);
    if (file.empty()) return;
    std::vector<std::string> lines =
        FileExists(file) ? ReadTextLines(file) : std::vector<std::string>();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    const std::string domain = LowerCase(run.Entry.Domain);
    const std::string mailDomain = LowerCase(run.MailDomain);
    std::unordered_set<std::string> members;
    for (const std::string& m : item.Members) members.insert(LowerCase(m));
    // Addresses the file already names. Inserting into it below also keeps a member that the
    // directory lists twice from being appended twice.
    std::unordered_set<std::string> held;
    std::vector<bool> keep(lines.size(), true);
    bool changed = false;
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string address = LowerCase(Trim(GetFirstListItem(lines[i])));
        // Recorded before any line is passed over, since lines that stay must count as held or
        // their members would be appended again.
        held.insert(address);
        if (members.count(address) || run.Partial) continue;
        if (address.empty() || address[0] == '#' || address[0] == '[' ||
            address.find('@') == std::string::npos)
            continue;
        const std::string addressDomain = DomainPart(address);
        if (addressDomain != domain && addressDomain != mailDomain) continue;
        TUserSetting member;
        const bool exists = FindAccount(address, member, false);
        // Within the domain, a line goes when its account is missing or is a directory user no
        // longer among the members. Users with another login mode and accounts of other kinds
        // stay.
        if (!exists || (member.Kind == aaUser && member.Variant.User.AuthMode == amAD)) {
            keep[i] = false;
            changed = true;
        }
    }
    // With lines for ann, bob and a comment, and the directory listing ann and cy, a directory
    // user bob is dropped, ann and the comment keep their place and cy is appended.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keep[i]) text += lines[i] + "\r\n";
    for (const std::string& m : item.Members)
        if (held.insert(LowerCase(m)).second) {
            text += m + "\r\n";
            changed = true;
        }
    // An unchanged group costs neither a file write nor a record save. Empty lines cut from the
    // end do not count as a change.
    if (!changed) return;
    // The file goes first: if it cannot be replaced, the group record is not saved either.
    if (!ReplaceFileAtomic(file, text, true)) return;
    SaveAccount(run.Entry.Domain, group, recordNo, kADSyncAuthor);
}

// Updates the account S of the local address (as read just now).
void UpdateAccount(const TSyncRun& run, const std::string& localAddress, const TUserItem& item,
                   bool group, TUserSetting& s) {
    const TADDomain& e = run.Entry;
    // Acts only where the kinds agree. A directory group whose address belongs to a local user
    // changes nothing, and neither does the reverse.
    if (!group && s.Kind == aaUser) {
        const std::string value = AuthValue(e, item.Login);
        // Compares with the same 250-byte cut that is stored; without it a longer name would cause
        // a save in each run.
        if (s.NameComment.view() == item.FullName.substr(0, 250) &&
            s.Variant.User.AuthModeValue.view() == value)
            return;
        std::int32_t recordNo = FindAccountRecordNo(e.Domain, LocalPart(localAddress));
        if (recordNo < 0) return;
        s.NameComment = item.FullName.substr(0, 250);
        s.Variant.User.AuthModeValue = value;
        SaveAccount(e.Domain, s, recordNo, kADSyncAuthor, s.Aliases.view());
    } else if (group && s.Kind == aaGroup) {
        const std::int32_t recordNo = FindAccountRecordNo(e.Domain, LocalPart(localAddress));
        if (recordNo >= 0) UpdateGroupMembers(run, localAddress, item, s, recordNo);
    }
}

void ApplyResult(const TSyncRun& run, const std::vector<TUserItem>& directory, bool group) {
    const std::string& domain = run.Entry.Domain;
    for (const TUserItem& item : directory) {
        const std::string localAddress = LocalPart(item.Address) + "@" + domain;
        TUserSetting account;
        // A new account is read back after saving, so that UpdateAccount works on the stored
        // record. For a new group that call is also what fills the member file.
        if (!FindAccount(localAddress, account, false) &&
            (!CreateAccount(run, item, group) || !FindAccount(localAddress, account, false)))
            continue;
        UpdateAccount(run, localAddress, item, group, account);
    }
}

// What a run knows of one account kind across its object entries.
struct TKindState {
    // Set once an object entry of the kind has been handled. A kind without object entries stays
    // unseen, and its accounts are not removed.
    bool Seen = false;
    // A search of this kind failed or stopped at the size limit.
    bool Incomplete = false;
    // The managed accounts of the kind before the run changed any.
    std::vector<TUserItem> Local;
    // The addresses every search of the kind returned.
    std::unordered_set<std::string> Listed;
};

// Removes the managed accounts of a kind that no search of the kind
// returned.
void RemoveMissing(const TSyncRun& run, const TKindState& kind) {
    const std::string& domain = run.Entry.Domain;
    for (const TUserItem& item : kind.Local) {
        std::string address = item.Address;
        if (!run.MailDomain.empty()) address = LocalPart(address) + "@" + run.MailDomain;
        if (kind.Listed.count(address)) continue;
        // Looked up at the moment of removal rather than kept from the earlier scan; an account
        // that has gone since then is skipped.
        const std::int32_t recordNo = FindAccountRecordNo(domain, LocalPart(item.Address));
        if (recordNo >= 0) RemoveAccountRecord(domain, recordNo, kADSyncAuthor, item.Aliases);
    }
}

}  // namespace

// Returns a copy, so callers can walk the list without the lock while another thread replaces it.
TADDomains GetADDomains() {
    std::lock_guard<std::mutex> guard(State().Lock);
    return State().Domains;
}

void SetADDomains(TADDomains domains) {
    std::lock_guard<std::mutex> guard(State().Lock);
    State().Domains = std::move(domains);
}

void SetDefaultSyncObjects(std::vector<std::string>& objects) {
    // "User" stands first because groups find their members among users already read in the run.
    if (objects.empty()) objects = {"User", "Group"};
}

// True means that the list was replaced, which includes a file without a DOMAINS element, after
// which the list is empty. False means that the file time equals that of the last load.
bool LoadADSyncConfig(std::string_view fileName) {
    const std::string file = SyncFileName(fileName);
    const std::int32_t time = GetFileAge(file);
    {
        std::lock_guard<std::mutex> guard(State().Lock);
        // Compared for equality, so a file put back with an older time is loaded too. The time is
        // noted before reading: a second caller returns at once and sees the previous list until
        // this load is done.
        if (time == State().LoadedTime) return false;
        State().LoadedTime = time;
    }
    TADDomains domains;
    TXMLObject xml;
    xml.LoadFromFile(file);
    if (const TXMLObject* root = xml.FindChild("DOMAINS")) {
        for (const auto& child : root->Children) {
            if (!child || child->Name.empty()) continue;
            const TXMLObject& n = *child;
            TADDomain e;
            // FindADDomain compares with a name in lower case, so the list must hold it that way.
            e.Domain = LowerCase(Trim(n.GetChildValue("DOMAIN")));
            e.Active = ReadBool(n, "ACTIVE");
            e.Host = n.GetChildValue("HOST");
            e.User = n.GetChildValue("USER");
            e.Pass = n.GetChildValue("PASS");
            e.SecHost = n.GetChildValue("SECHOST");
            e.HostDomainActive = ReadBool(n, "HOSTDOMAINACTIVE");
            e.HostDomain = n.GetChildValue("HOSTDOMAIN");
            e.DN = n.GetChildValue("DN");
            e.Objects = SplitListItems(n.GetChildValue("OBJECTS"));
            e.UserNameFromCN = ReadBool(n, "USERNAMEFROMCN");
            e.LDAPUserFromDN = ReadBool(n, "LDAPUSERFROMDN");
            // The entry stays in the list with an empty name, so later entries keep their index.
            // SyncADDomain passes over it, and SaveADSyncConfig does not write it.
            if (!e.Domain.empty() && !IsLocalDomain(e.Domain, true)) e.Domain.clear();
            SetDefaultSyncObjects(e.Objects);
            domains.push_back(std::move(e));
        }
    }
    SetADDomains(std::move(domains));
    return true;
}

bool SaveADSyncConfig(std::string_view fileName) {
    const std::string file = SyncFileName(fileName);
    TXMLObject root("DOMAINS");
    std::int32_t written = 0;
    for (const TADDomain& e : GetADDomains()) {
        // Entries without a domain, and inactive ones without a host, are left out of the file.
        if (e.Domain.empty() || (!e.Active && Trim(e.Host).empty())) continue;
        TXMLObject* d = root.AddChild("DOMAIN");
        std::string objects;
        for (const std::string& o : e.Objects) objects += (objects.empty() ? "" : ";") + o;
        d->AddChild("DOMAIN")->SetValue(LowerCase(e.Domain));
        d->AddChild("ACTIVE")->SetValue(e.Active ? "1" : "0");
        d->AddChild("HOST")->SetValue(e.Host);
        d->AddChild("USER")->SetValue(e.User);
        d->AddChild("PASS")->SetValue(e.Pass);
        d->AddChild("SECHOST")->SetValue(e.SecHost);
        d->AddChild("HOSTDOMAINACTIVE")->SetValue(e.HostDomainActive ? "1" : "0");
        d->AddChild("HOSTDOMAIN")->SetValue(e.HostDomain);
        d->AddChild("DN")->SetValue(e.DN);
        d->AddChild("OBJECTS")->SetValue(objects);
        d->AddChild("USERNAMEFROMCN")->SetValue(e.UserNameFromCN ? "1" : "0");
        d->AddChild("LDAPUSERFROMDN")->SetValue(e.LDAPUserFromDN ? "1" : "0");
        ++written;
    }
    if (!ForceDirectories(FolderOf(file))) return false;
    // The lock is held in this variable until the function returns, and so covers both the removal
    // and the replacement of the file.
    std::optional<TInterProcessLock> lock;
    if (!LockFileForWriting(file, lock)) return false;
    // With no entry to write the file is removed; one that does not exist already counts as
    // success.
    if (written == 0) return !FileExists(file) || RemoveFile(file);
    // The text contains the bind passwords, hence the replacement call for secret files.
    return ReplaceSecretFileAtomic(file, root.GetXML(true, false, 0));
}

// Gives the index that SyncADDomain expects. It holds only as long as the list is not replaced.
// When nothing matches, entry is left at its defaults.
std::int32_t FindADDomain(std::string_view domain, TADDomain& entry) {
    entry = TADDomain();
    const std::string wanted = LowerCase(domain);
    const TADDomains domains = GetADDomains();
    for (std::size_t i = 0; i < domains.size(); ++i)
        if (domains[i].Domain == wanted) {
            entry = domains[i];
            return static_cast<std::int32_t>(i);
        }
    return -1;
}

std::string ADSearchBase(const TADDomain& entry, std::string_view directoryDomain) {
    if (!entry.DN.empty()) return entry.DN;
    std::string base = "cn=Users";
    std::size_t start = 0;
    while (start <= directoryDomain.size()) {
        // A missing dot is taken as the end of the text, so the last label is handled like the
        // others. For "corp.com" the labels end at 4 and 8, start then becomes 9 and the loop
        // stops with "cn=Users,dc=corp,dc=com".
        const std::size_t dot = std::min(directoryDomain.find('.', start), directoryDomain.size());
        base += ",dc=" + std::string(directoryDomain.substr(start, dot - start));
        start = dot + 1;
    }
    return base;
}

TADObjectSpec ParseADObjectSpec(std::string_view objectSpec) {
    TADObjectSpec out;
    // Only the first colon separates, so a filter may contain more. "User" gives
    // "(objectClass=User)", while "group:(cn=sales*)" gives a group search with the filter
    // "(cn=sales*)".
    const std::size_t colon = objectSpec.find(':');
    const std::string cls = LowerCase(Trim(objectSpec.substr(0, colon)));
    out.Group = cls == "group";
    out.DNLogin = cls == "inetorgperson";
    out.Filter = colon == std::string_view::npos ? "(objectClass=" + std::string(objectSpec) + ")"
                                                 : Trim(objectSpec.substr(colon + 1));
    return out;
}

// The result does not report success: an unknown index, an inactive entry and failed searches all
// return true.
bool SyncADDomain(std::int32_t index, std::string* ldifOut) {
    if (ldifOut) ldifOut->clear();
    const TADDomains domains = GetADDomains();
    if (index < 0 || static_cast<std::size_t>(index) >= domains.size()) return true;
    TADDomain entry = domains[static_cast<std::size_t>(index)];
    if (!entry.Active || entry.Domain.empty()) return true;
    TSyncRun run{entry, entry.Domain, {}, ldifOut, {}, false};
    if (entry.HostDomainActive) {
        // For "corp.local; Example.com" the directory domain is "corp.local" and the mail domain
        // "example.com". With no ';' the mail domain stays empty and the entry's own domain is
        // used.
        const std::string first = Trim(GetFirstListItem(entry.HostDomain));
        if (!first.empty()) run.ADDomain = first;
        const std::size_t semi = entry.HostDomain.find(';');
        run.MailDomain =
            semi == std::string::npos ? "" : LowerCase(Trim(entry.HostDomain.substr(semi + 1)));
    }
    SetDefaultSyncObjects(entry.Objects);
    // Removals wait for every object entry of their kind: an account that
    // one object entry does not return may come with another, and none
    // goes when a search of its kind failed or was cut short.
    TKindState kinds[2];
    for (const std::string& object : entry.Objects) {
        const TADObjectSpec objectSpec = ParseADObjectSpec(object);
        TKindState& kind = kinds[objectSpec.Group ? 1 : 0];
        // Read before the first search of the kind is applied, so accounts created in this run are
        // not candidates for removal.
        if (!ldifOut && !kind.Seen) kind.Local = LocalItems(run, objectSpec.Group);
        kind.Seen = true;
        std::vector<TUserItem> directory;
        bool partial = false;
        if (!SearchDirectory(run, objectSpec, directory, partial)) {
            kind.Incomplete = true;
            // Group members are found among the users of this run.
            if (!objectSpec.Group) run.Partial = true;
            continue;
        }
        if (partial) {
            kind.Incomplete = true;
            // Set for a cut group search as well, so groups handled after it only gain members.
            run.Partial = true;
        }
        if (ldifOut) continue;
        ApplyResult(run, directory, objectSpec.Group);
        // Listed whether or not the account could be created or updated: presence in the directory
        // alone decides about removal.
        for (const TUserItem& item : directory) kind.Listed.insert(item.Address);
    }
    // If one user entry returned ann and another bob, a managed cy is removed; had either search
    // failed, all three would stay. A search that succeeds without entries counts as complete, so
    // if no search of the kind returns an address, all its managed accounts are removed.
    if (!ldifOut)
        for (const TKindState& kind : kinds)
            if (kind.Seen && !kind.Incomplete) RemoveMissing(run, kind);
    return true;
}

}  // namespace corvane
