#include "imap/IMAPACLCommands.h"

#include <string>
#include <string_view>
#include <vector>

#include "imap/IMAPServerThread.h"
#include "mail/imap/ACLTable.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/SharedMailboxes.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"

namespace corvane {

namespace {

constexpr std::string_view kCompleted = " Completed";
constexpr std::string_view kInvalidMailbox = " Invalid mailbox name";

std::string Quoted(std::string_view text) {
    std::string out(1, '"');
    out += text;
    out += '"';
    return out;
}

std::string OrEmptyQuotes(std::string rights) {
    return rights.empty() ? std::string("\"\"") : rights;
}

// The session user's own rights on Info (RootRestrict as GetMyRights
// takes it); false when they cannot be had.
bool UserRights(TIMAPConnection& c, const TMailboxInfo& info, bool rootRestrict,
                std::string& rights) {
    rights.clear();
    if (info.Specific.IsGroupwareFolder)
        return c.GroupwareLink &&
               GWFolderSeams().GetGWGroupAccessRights.CallOr(false, *c.GroupwareLink, info, rights);
    std::string address;
    GetAccountAddress(c.Account, address);
    return GetMyRights(info, address, rights, rootRestrict);
}

// Resolves the mailbox argument; false (the reply set) when it does not
// resolve.
bool ResolveArgument(TIMAPServerThread& s, TMailboxInfo& info) {
    TIMAPSessionFrame& f = s.Frame();
    const std::string name = s.GetMailboxArgument(f.Conn.Line, 2);
    if (!ResolveMailbox(f.Conn, name, info, false, true)) {
        f.Reply = s.TaggedReply(" NO", kInvalidMailbox);
        return false;
    }
    return true;
}

// Whether the user may see Info at all ("l"); otherwise the reply is that
// of a missing mailbox.
bool Listable(TIMAPServerThread& s, const TMailboxInfo& info, std::string& rights) {
    if (UserRights(s.Frame().Conn, info, true, rights) && rights.find('l') != std::string::npos)
        return true;
    s.Frame().Reply = s.TaggedReply(" NO", kInvalidMailbox);
    return false;
}

void HandleListRights(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TMailboxInfo info;
    std::string rights;
    if (!ResolveArgument(s, info) || !Listable(s, info, rights)) return;
    const std::string identifier = Trim(s.GetArgument(f.Conn.Line, 3, false, nullptr));
    f.Reply = "* LISTRIGHTS " + Quoted(ToClientFolderName(info.General.IMAPName)) + " " +
              Quoted(identifier) + " \"\" l r s w i p k c d x t e a\r\n" +
              s.TaggedReply(" OK", kCompleted);
}

void HandleMyRights(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TMailboxInfo info;
    std::string rights;
    if (!ResolveArgument(s, info) || !Listable(s, info, rights)) return;
    f.Reply = "* MYRIGHTS " + Quoted(ToClientFolderName(info.General.IMAPName)) + " " +
              OrEmptyQuotes(rights) + "\r\n" + s.TaggedReply(" OK", kCompleted);
}

void HandleGetACL(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    TMailboxInfo info;
    if (!ResolveArgument(s, info)) return;
    const bool isAdmin = CheckMailboxRight(c, raAdminister, info, 0, f.MigrationPending);
    // Without the administer right a folder the user may not even see
    // answers as a missing one.
    if (!isAdmin && !CheckMailboxRight(c, raList, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", kInvalidMailbox);
        return;
    }
    std::string lines = "* ACL " + Quoted(ToClientFolderName(info.General.IMAPName));
    bool ok = false;
    if (isAdmin) {
        std::vector<std::string> identifiers, rights;
        if (info.Specific.IsGroupwareFolder) {
            ok = c.GroupwareLink && GWFolderSeams().GetGWFolderRightList.CallOr(
                                        false, *c.GroupwareLink, info, identifiers, rights);
        } else {
            bool inherited = false;
            ok = GetACLEntries(info.Specific.ACLFile, ACLFolderKeyOf(info), &identifiers, "",
                               &inherited, &rights);
        }
        for (std::size_t i = 0; ok && i < identifiers.size(); ++i) {
            lines += ' ';
            lines += Quoted(identifiers[i]);
            lines += ' ';
            lines += OrEmptyQuotes(i < rights.size() ? rights[i] : std::string());
        }
    } else {
        std::string rights;
        ok = UserRights(c, info, false, rights);
        lines += " " + c.LoginAddress + " " + OrEmptyQuotes(rights);
    }
    if (!ok) {
        f.Reply = s.TaggedReply(" NO", " ACL error");
        return;
    }
    s.SendBuffer(lines + "\r\n" + s.TaggedReply(" OK", kCompleted) + "\r\n");
    f.ReplySent = true;
}

// Stores the change in acl.dat or through the groupware link (and the
// other store of the same folder, when there is one).
bool SetMailboxACL(TIMAPConnection& c, const TMailboxInfo& info, std::string_view identifier,
                   bool remove, std::string_view rights) {
    TGWLinkHandle* link = c.GroupwareLink.get();
    const auto setGW = [&](const TMailboxInfo& folder) {
        return link && GWFolderSeams().SetGWFolderRight.CallOr(
                           false, *link, folder.General.IMAPName, identifier, rights, remove);
    };
    const auto setFile = [&](const TMailboxInfo& folder, TGWLinkHandle* withLink, bool notify) {
        return SetACLEntry(ACLFolderKeyOf(folder), identifier, folder.Specific.OwnerAddress,
                           nullptr, withLink, notify, true, remove, rights,
                           folder.General.Kind != NoSharing, folder.Specific.ACLFile);
    };
    if (!info.Specific.IsGroupwareFolder) {
        bool ok = setFile(info, link, true);
        if (ok && c.GroupwareMode) {
            TMailboxInfo other;
            if (ResolveMailbox(c, info.General.IMAPName, other) && other.Specific.IsGroupwareFolder)
                ok = setGW(other);
        }
        return ok;
    }
    bool ok = setGW(info);
    if (ok) {
        TMailboxInfo other;
        if (ResolveMailbox(c, info.General.IMAPName, other, false, false, true))
            ok = setFile(other, nullptr, false);
    }
    return ok;
}

void HandleSetACL(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    const std::string raw = Trim(s.GetArgument(c.Line, 3, false, nullptr));
    std::string display, identifier;
    // An identifier that names nobody is refused rather than stored raw.
    const bool known = NormalizeACLIdentifier(raw, display, true, identifier, false);
    if (known && !display.empty() && !identifier.empty()) identifier = display + " " + identifier;
    TMailboxInfo info;
    if (!ResolveArgument(s, info)) return;
    if (!CheckMailboxRight(c, raAdminister, info, 0, f.MigrationPending)) {
        f.Reply = s.TaggedReply(" NO", " Insufficient rights");
        return;
    }
    if (!known || identifier.empty()) {
        f.Reply = s.TaggedReply(" NO", " Invalid identifier");
        return;
    }
    const std::string rights = Trim(s.GetArgument(c.Line, 4, false, nullptr));
    const bool remove = f.Cmd == "DELETEACL";
    f.Reply = SetMailboxACL(c, info, identifier, remove, rights)
                  ? s.TaggedReply(" OK", kCompleted)
                  : s.TaggedReply(" NO", " ACL error");
}

}  // namespace

void InstallIMAPACLCommands() {
    TIMAPCommandHandlers& h = IMAPCommandHandlers();
    h.ListRights.Set(HandleListRights);
    h.MyRights.Set(HandleMyRights);
    h.GetACL.Set(HandleGetACL);
    h.SetACL.Set(HandleSetACL);
}

}  // namespace corvane
