#include "groupware/imap/IMAPGWLink.h"

#include <chrono>
#include <utility>

#include "core/DataModel.h"
#include "core/LogUnit.h"
#include "core/MailboxFolders.h"
#include "groupware/database/GWConstants.h"
#include "mail/imap/FolderNames.h"
#include "mail/imap/IMAPRights.h"
#include "mail/imap/SharedMailboxes.h"
#include "net/pipe/PipeObjs.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "platform/codec/CRC32.h"
#include "platform/text/IMAPUTF7.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountServices.h"
#include "store/LoginPolicy.h"

namespace corvane {

namespace {

// The header columns and data rows of a result text; false without a
// header.
bool ReadRows(std::string text, std::vector<std::string>& columns, std::vector<std::string>& rows) {
    if (!ReadResultHeader(text, columns)) return false;
    rows = SplitResultRows(text);
    return true;
}

}  // namespace

bool IsGWStoreFailure(std::string_view reply) {
    return reply.empty() || reply == "-1";
}

char GWTypeLetter(std::string_view constant) {
    const std::string value = GWConstant(constant);
    return value.empty() ? '\0' : value[0];
}

// ---------------------------------------------------------------------------
// Session

TIMAPGWLink::TIMAPGWLink(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

TIMAPGWLink::~TIMAPGWLink() {
    if (!sessionID_.empty()) Call("LogoutUser", sessionID_);
}

std::string TIMAPGWLink::Call(std::string_view function, std::string_view a1, std::string_view a2,
                              std::string_view a3, std::string_view a4) {
    std::string reply;
    if (Caller) {
        if (!Caller(reply, function, a1, a2, a3, a4)) reply.clear();
        return reply;
    }
    // One pipe connection serves the link's calls; a held connection that
    // the service closed meanwhile is replaced once.
    const TPipeTextArgs args = {std::string(function),
                                std::string(a1),
                                std::string(a2),
                                std::string(a3),
                                std::string(a4),
                                "",
                                "",
                                ""};
    const bool held = pipe_ != nullptr;
    if (PipeSendText(stCalendar, kPipeCalendarCall, reply, args, &pipe_)) return reply;
    pipe_.reset();
    if (held && PipeSendText(stCalendar, kPipeCalendarCall, reply, args, &pipe_)) return reply;
    pipe_.reset();
    reply.clear();
    return reply;
}

double TIMAPGWLink::Now() const {
    if (Clock) return Clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool TIMAPGWLink::LogGWLink(std::string_view text) {
    WriteLog(0, ltIMAP, "SYSTEM", std::string(kGWLinkLogPrefix) + std::string(text), 2);
    return true;
}

bool TIMAPGWLink::LoginGWLink() {
    if (!groupSession_.empty()) return true;
    // A refused login is not tried again for a while: every folder name a
    // session resolves would otherwise send the same wrong credentials to
    // the store (and count against the account's login policy).
    const double now = Now();
    if (lastFailedLogin_ != 0 && now - lastFailedLogin_ <= kGWSessionCheckSeconds) return false;
    const std::string session = Call("LoginUser", user_, password_);
    if (session.empty() || session == "-1") {
        lastFailedLogin_ = now;
        LogGWLink("Could not login user " + user_);
        return false;
    }
    lastFailedLogin_ = 0;
    if (!sessionID_.empty() && sessionID_ != session) Call("LogoutUser", sessionID_);
    sessionID_ = session;
    const std::string group = Call("OpenGroup", sessionID_, "*");
    if (group.empty() || group == "-1") {
        LogGWLink("Could not open default group for " + user_);
        return false;
    }
    groupSession_ = group;
    ClearGWFolderCache();
    return true;
}

bool TIMAPGWLink::CheckGWSession() {
    if (groupSession_.empty()) return false;
    const double now = Now();
    if (now - lastCheck_ <= kGWSessionCheckSeconds) return false;
    if (Call("UserLoggedOn", sessionID_) == "1") {
        lastCheck_ = now;
        return false;
    }
    groupSession_.clear();
    LogGWLink("Session Expired: " + user_);
    return LoginGWLink();
}

bool TIMAPGWLink::WithRetry(const std::function<bool()>& op) {
    if (op()) return true;
    if (!CheckGWSession()) return false;
    return op();
}

// ---------------------------------------------------------------------------
// Names and selection

std::string TIMAPGWLink::GWFolderName(std::string_view imapName) {
    if (imapName == ".") return {};
    std::string name(imapName);
    const std::string lower = LowerCase(imapName);
    const std::string first = lower.substr(0, lower.find('/'));
    bool upper = first == "inbox";
    if (!upper) {
        std::string owner, rest;
        if (SplitOtherUserName(imapName, owner, rest, '/')) {
            const std::string restFirst = LowerCase(rest.substr(0, rest.find('/')));
            upper = restFirst == "inbox";
        }
    }
    if (upper) {
        const std::size_t pos = lower.find("inbox");
        if (pos != std::string::npos)
            for (std::size_t i = pos; i < pos + 5; ++i) name[i] = UpperCaseChar(name[i]);
    }
    std::string result = DecodeIMAPUTF7(name);
    for (char& c : result)
        if (c == '/') c = '\\';
    if (result.empty()) result = ".";
    return result;
}

void TIMAPGWLink::ClearGWFolderCache() {
    folderCache_.clear();
}

void TIMAPGWLink::ForgetGWFolderInfo(std::string_view gwName) {
    const auto it = folderCache_.find(gwName);
    if (it != folderCache_.end()) folderCache_.erase(it);
}

bool TIMAPGWLink::SelectOnce(std::string_view gwName, bool acceptMail) {
    if (!LoginGWLink()) return false;
    const auto cached = folderCache_.find(gwName);
    if (cached != folderCache_.end()) {
        current_ = cached->second;
    } else {
        TGWLinkFolderInfo folder;
        if (gwName == ".") {
            // The root of the user's groupware: the whole group.
            folder.FolderSession = groupSession_;
            folder.FolderType = GWTypeLetter("EVENTCLASSEVENT");
            folder.Rights = std::string(kOwnerRights);
        } else {
            folder.FolderSession = Call("OpenFolder", groupSession_, gwName);
            if (IsGWStoreFailure(folder.FolderSession)) return false;
            std::vector<std::string> columns, rows;
            const std::string info = Call("GetFolderInfo", folder.FolderSession, "1");
            if (info == "-1" || !ReadRows(info, columns, rows) || rows.empty()) return false;
            folder.Shared =
                static_cast<std::uint8_t>(StrToNum(GetResultField(rows[0], "FdrShared", columns)));
            folder.IsDefault = GetResultField(rows[0], "Fdr_Default", columns) == "1";
            const std::string type = GetResultField(rows[0], "FdrType", columns);
            if (type.empty()) return false;
            folder.FolderType = type[0];
            folder.Rights =
                ConvertACLRights(Call("GetGroupAccessRights", folder.FolderSession), false, false);
        }
        current_ = folder;
        folderCache_[std::string(gwName)] = std::move(folder);
    }
    return acceptMail || current_.FolderType != GWTypeLetter("MAILFOLDERCLASS");
}

bool TIMAPGWLink::SelectGWFolder(std::string_view gwName, bool acceptMail) {
    return WithRetry([&] { return SelectOnce(gwName, acceptMail); });
}

bool TIMAPGWLink::IsGWFolder(std::string_view imapName, bool acceptMail) {
    return !imapName.empty() && SelectGWFolder(GWFolderName(imapName), acceptMail);
}

bool TIMAPGWLink::GetGWMailboxInfo(TIMAPConnection& session, std::string_view imapName,
                                   TMailboxInfo& info, bool acceptMail) {
    if (!SelectGWFolder(GWFolderName(imapName), acceptMail)) return false;
    TMailboxInfo out;
    const auto kind = static_cast<TSharingType>(current_.Shared <= VirtualReadOnlyFolder
                                                    ? current_.Shared
                                                    : static_cast<std::uint8_t>(UserSharing));
    out.General.Kind = kind;
    out.General.IMAPName = std::string(imapName);
    out.Specific.Kind = kind;
    out.Specific.IsGroupwareFolder = true;
    out.Specific.GroupwareType = current_.FolderType;
    out.Specific.SpamMapping = false;
    std::string relative;
    if (kind != NoSharing) {
        // Another owner's folder: its items are kept below that owner's
        // mailbox, found as the shared name resolves.
        std::string shared(imapName);
        for (char& c : shared)
            if (c == '\\') c = '/';
        TMailboxInfo owner;
        if (!MatchSharedMailboxName(shared, owner.General, false)) return false;
        relative = owner.General.FolderPath;
        owner.General.FolderPath.clear();
        owner.Account = session.Account;
        if (!ResolveIMAPFolder(owner, false, true)) return false;
        const std::string imapNameKept = out.General.IMAPName;
        out.General = owner.General;
        out.General.IMAPName = imapNameKept;
        out.General.FolderPath = relative;
        out.General.Kind = kind;
        out.Specific.OwnerAddress = owner.Specific.OwnerAddress;
        out.Specific.OwnerMailbox = owner.Specific.OwnerMailbox;
        out.Specific.ShareRoot = owner.Specific.ShareRoot;
        out.Specific.ShareFolder = owner.Specific.ShareFolder;
        out.Specific.ACLFile = owner.Specific.ACLFile;
    } else {
        relative = imapName == "." ? std::string() : std::string(imapName);
        out.General.FolderPath = relative;
        out.Account = session.Account;
        out.Specific.OwnerAddress = session.LoginAddress;
        out.Specific.OwnerMailbox = AccountMailboxFolder(session.Account);
        if (out.Specific.OwnerMailbox.empty()) return false;
        out.Specific.ShareRoot = out.Specific.OwnerMailbox;
        out.Specific.ACLFile = out.Specific.OwnerMailbox + "acl.dat";
    }
    // The item messages live in the folder's directory below the mailbox
    // root: both level separators count, and no level may climb out.
    for (char& c : relative)
        if (c == '\\') c = '/';
    if (!JoinIMAPFolderPath(out.Specific.ShareRoot, relative, out.Specific.FolderDir)) return false;
    if (current_.FolderType != GWTypeLetter("MAILFOLDERCLASS") &&
        !EnsureFolder(out.Specific.FolderDir))
        return false;
    info = std::move(out);
    return true;
}

// ---------------------------------------------------------------------------
// Listing and rights

bool TIMAPGWLink::ListOnce(const TListNameMatcher& matches, TNameList& names,
                           TNameList& attributes) {
    if (!LoginGWLink()) return false;
    const std::string reply = Call("GetFolderList", groupSession_);
    std::vector<std::string> columns, rows;
    if (IsGWStoreFailure(reply) || !ReadRows(reply, columns, rows)) return false;
    const char mail = GWTypeLetter("MAILFOLDERCLASS");
    const char shared = GWTypeLetter("SHAREDFOLDERCLASS");
    const char pub = GWTypeLetter("PUBLICFOLDERCLASS");
    for (const std::string& row : rows) {
        const std::string name = EncodeIMAPUTF7FromUTF8(GetResultField(row, "Fdr_id", columns));
        const std::string type = GetResultField(row, "fdrtype", columns);
        const char letter = type.empty() ? '\0' : type[0];
        if (letter == mail || name.empty() || (matches && !matches(name))) continue;
        const bool root = letter == shared || letter == pub;
        AddListEntry(&names, name, false, &attributes, root ? "\\HasChildren \\NoSelect" : "",
                     false);
    }
    return true;
}

bool TIMAPGWLink::ListGWFolders(const TListNameMatcher& matches, TNameList& names,
                                TNameList& attributes) {
    return WithRetry([&] { return ListOnce(matches, names, attributes); });
}

bool TIMAPGWLink::RightListOnce(const TMailboxInfo& info, std::vector<std::string>& identifiers,
                                std::vector<std::string>& rights) {
    if (!LoginGWLink()) return false;
    const std::string gwName = GWFolderName(info.General.IMAPName);
    const std::string reply = Call("GetFolderRightList", groupSession_, gwName);
    std::vector<std::string> columns, rows;
    if (reply == "-1" || !ReadRows(reply, columns, rows)) return false;
    for (const std::string& row : rows) {
        identifiers.push_back(GetResultField(row, "FrtEmail", columns));
        const bool inherited = GetResultField(row, "Frt_Folder", columns) != gwName;
        rights.push_back(
            ConvertACLRights(GetResultField(row, "FrtRight", columns), false, inherited));
    }
    return true;
}

bool TIMAPGWLink::GetGWFolderRightList(const TMailboxInfo& info,
                                       std::vector<std::string>& identifiers,
                                       std::vector<std::string>& rights) {
    return WithRetry([&] {
        std::vector<std::string> ids, letters;
        if (!RightListOnce(info, ids, letters)) return false;
        identifiers.insert(identifiers.end(), ids.begin(), ids.end());
        rights.insert(rights.end(), letters.begin(), letters.end());
        return true;
    });
}

bool TIMAPGWLink::GroupRightsOnce(const TMailboxInfo& info, std::string& rights) {
    if (!LoginGWLink()) return false;
    const std::string gwName = GWFolderName(info.General.IMAPName);
    if (gwName == "*") {
        if (groupSession_.empty()) return false;
        const std::string reply = Call("GetGroupAccessRights", groupSession_);
        if (IsGWStoreFailure(reply)) return false;
        rights = ConvertACLRights(reply, false, false);
        return true;
    }
    if (!SelectOnce(gwName, false)) return false;
    rights = current_.Rights;
    return true;
}

bool TIMAPGWLink::GetGWGroupAccessRights(const TMailboxInfo& info, std::string& rights) {
    return WithRetry([&] { return GroupRightsOnce(info, rights); });
}

bool TIMAPGWLink::SetRightByGWName(const std::string& gwName, std::string_view identifier,
                                   std::string_view rights, bool remove) {
    if (!LoginGWLink()) return false;
    const std::string reply = remove ? Call("DeleteFolderRight", groupSession_, gwName, identifier)
                                     : Call("AddFolderRight", groupSession_, gwName, identifier,
                                            IMAPRightsToGWNumber(rights));
    if (reply != "1") return false;
    // The folder's own rights may have changed with it.
    ForgetGWFolderInfo(gwName);
    return true;
}

bool TIMAPGWLink::SetGWFolderRight(const TMailboxInfo& info, std::string_view identifier,
                                   std::string_view rights, bool remove) {
    return SetRightByGWName(GWFolderName(info.General.IMAPName), identifier, rights, remove);
}

bool TIMAPGWLink::SetGWFolderRight(std::string_view imapName, std::string_view identifier,
                                   std::string_view rights, bool remove) {
    return SetRightByGWName(GWFolderName(imapName), identifier, rights, remove);
}

bool TIMAPGWLink::SetGWFolderRightWithRetry(std::string_view imapName, std::string_view identifier,
                                            std::string_view rights, bool remove) {
    return WithRetry([&] { return SetGWFolderRight(imapName, identifier, rights, remove); });
}

// ---------------------------------------------------------------------------
// Change tracking

std::uint32_t TIMAPGWLink::GetGWFolderStamp() {
    stampFailed_ = false;
    const std::string& key = current_.FolderSession;
    const double now = Now();
    const auto it = stampCache_.find(key);
    if (it != stampCache_.end()) {
        if (now - it->second.CheckTime <= kGWStampCacheSeconds) return it->second.Stamp;
        stampCache_.erase(it);
    }
    const bool contacts = current_.FolderType == GWTypeLetter("CONTACTCLASSCONTACT");
    const std::string reply =
        Call(contacts ? "GetContactLastModified" : "GetEventLastModified", key);
    if (IsGWStoreFailure(reply)) {
        stampFailed_ = true;
        return 0;
    }
    TGWFolderChangeItem item;
    item.Stamp = CalcStringCRC32(reply);
    item.CheckTime = static_cast<std::uint32_t>(now);
    stampCache_[key] = item;
    return item.Stamp;
}

std::uint32_t TIMAPGWLink::GetGWFolderStampForMailbox(const TMailboxInfo& info) {
    if (!LoginGWLink()) return 0;
    if (!SelectOnce(GWFolderName(info.General.IMAPName), false)) return 0;
    return GetGWFolderStamp();
}

void TIMAPGWLink::ForgetGWFolderStamp(std::string_view folderSession) {
    const auto it = stampCache_.find(folderSession);
    if (it != stampCache_.end()) stampCache_.erase(it);
}

bool ItemMatchesFolderType(char folderType, std::string_view itemClass) {
    const char cls = itemClass.empty() ? '\0' : itemClass[0];
    if (itemClass.size() > 1) return false;
    if (folderType == GWTypeLetter("CONTACTCLASSCONTACT"))
        return cls == folderType || cls == GWTypeLetter("CONTACTCLASSLIST");
    return cls == folderType;
}

bool TIMAPGWLink::ItemsOnce(const TMailboxInfo& info,
                            std::shared_ptr<const TGWFolderItemArray>& items,
                            std::uint32_t& stamp) {
    const std::string gwName = GWFolderName(info.General.IMAPName);
    if (!LoginGWLink() || !SelectOnce(gwName, false)) return false;
    const std::uint32_t current = GetGWFolderStamp();
    const bool stampKnown = !stampFailed_;
    const auto cached = itemListCache_.find(gwName);
    if (cached != itemListCache_.end()) {
        // A stamp that could not be read matches nothing: the list is read
        // afresh rather than trusted forever.
        if (stampKnown && cached->second.Stamp == current) {
            items = cached->second.Items;
            stamp = current;
            return true;
        }
        itemListCache_.erase(cached);
    }
    const bool contacts = current_.FolderType == GWTypeLetter("CONTACTCLASSCONTACT");
    const bool files = current_.FolderType == GWTypeLetter("EVENTCLASSFILE");
    const std::string reply = contacts ? Call("GetContactList", current_.FolderSession, "",
                                              "Itm_EditCounter,ItmTitle,,ItmClass", "")
                                       : Call("GetEventList", current_.FolderSession, "",
                                              "Evn_EditCounter,EvnTitle,EvnComplete,EvnClass", "");
    std::vector<std::string> columns, rows;
    if (IsGWStoreFailure(reply) || !ReadRows(reply, columns, rows)) return false;
    auto list = std::make_shared<TGWFolderItemArray>();
    for (const std::string& row : rows) {
        const std::string cls = GetResultField(row, contacts ? "ItmClass" : "EvnClass", columns);
        if (!ItemMatchesFolderType(current_.FolderType, cls)) continue;
        TGWFolderItem item;
        item.ID = GetResultField(row, contacts ? "Itm_ID" : "Evn_ID", columns);
        item.Title = GetResultField(row, contacts ? "ItmTitle" : "EvnTitle", columns);
        item.EditCounter = static_cast<std::uint32_t>(StrToNum(
            GetResultField(row, contacts ? "Itm_EditCounter" : "Evn_EditCounter", columns), true));
        if (!contacts) {
            const auto complete = static_cast<std::uint32_t>(
                StrToNum(GetResultField(row, "EvnComplete", columns), true));
            if (files)
                item.Size = complete;
            else
                item.Complete = complete;
        }
        list->push_back(std::move(item));
    }
    if (stampKnown) itemListCache_[gwName] = TGWFolderItemList{list, current};
    items = std::move(list);
    stamp = current;
    return true;
}

bool TIMAPGWLink::GetGWFolderItemList(const TMailboxInfo& info,
                                      std::shared_ptr<const TGWFolderItemArray>& items,
                                      std::uint32_t& stamp) {
    return WithRetry([&] { return ItemsOnce(info, items, stamp); });
}

bool TIMAPGWLink::GetGWFolderItems(const TMailboxInfo& info, TGWFolderItemArray& items,
                                   std::uint32_t& stamp) {
    std::shared_ptr<const TGWFolderItemArray> list;
    std::uint32_t current = 0;
    if (!GetGWFolderItemList(info, list, current)) return false;
    items = *list;
    stamp = current;
    return true;
}

// ---------------------------------------------------------------------------
// Seams

void InstallIMAPGWLinkHooks() {
    TGWFolderSeams& s = GWFolderSeams();
    s.GetGWMailboxInfo.Set([](TGWLinkHandle& link, TIMAPConnection& session, std::string_view name,
                              TMailboxInfo& info, bool acceptMail) {
        auto* gw = dynamic_cast<TIMAPGWLink*>(&link);
        return gw && gw->GetGWMailboxInfo(session, name, info, acceptMail);
    });
    s.ListGWFolders.Set([](TGWLinkHandle& link, const TListNameMatcher& matches,
                           std::vector<std::string>& names, std::vector<std::string>& attributes) {
        auto* gw = dynamic_cast<TIMAPGWLink*>(&link);
        return gw && gw->ListGWFolders(matches, names, attributes);
    });
    s.GetGWFolderItems.Set([](TGWLinkHandle& link, const TMailboxInfo& info,
                              TGWFolderItemArray& items, std::uint32_t& stamp) {
        auto* gw = dynamic_cast<TIMAPGWLink*>(&link);
        return gw && gw->GetGWFolderItems(info, items, stamp);
    });
    s.DeleteGWFolderItem.Set(
        [](TGWLinkHandle& link, std::string_view id, const TMailboxInfo& info) {
            auto* gw = dynamic_cast<TIMAPGWLink*>(&link);
            return gw && gw->DeleteGWItemForMessage(id, info);
        });
    s.GetGWFolderRightList.Set([](TGWLinkHandle& link, const TMailboxInfo& info,
                                  std::vector<std::string>& identifiers,
                                  std::vector<std::string>& rights) {
        auto* gw = dynamic_cast<TIMAPGWLink*>(&link);
        return gw && gw->GetGWFolderRightList(info, identifiers, rights);
    });
    s.GetGWGroupAccessRights.Set(
        [](TGWLinkHandle& link, const TMailboxInfo& info, std::string& rights) {
            auto* gw = dynamic_cast<TIMAPGWLink*>(&link);
            return gw && gw->GetGWGroupAccessRights(info, rights);
        });
    s.SetGWFolderRight.Set([](TGWLinkHandle& link, std::string_view folder,
                              std::string_view identifier, std::string_view rights, bool remove) {
        auto* gw = dynamic_cast<TIMAPGWLink*>(&link);
        return gw && gw->SetGWFolderRight(folder, identifier, rights, remove);
    });
}

}  // namespace corvane
