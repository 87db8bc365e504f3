/*
 * Answers the two quota commands and turns sessions to groupware mode, through handlers that
 * InstallIMAPQuotaCommands puts in the command table. Both quota handlers resolve a mailbox,
 * require the 'w' right on its quota root, send the untagged lines with SendBuffer and leave the
 * tagged line in the frame's Reply. A refusal returns before SendBuffer, so the client then gets
 * no untagged quota line. Groupware mode joins a process-wide switch with a flag in each
 * connection.
 */
#include "imap/IMAPQuotaCommands.h"

#include <atomic>

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "groupware/imap/IMAPGWLink.h"
#include "imap/IMAPServerThread.h"
#include "mail/imap/MailboxRights.h"
#include "mail/imap/SharedMailboxes.h"
#include "platform/text/SameText.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/LoginPolicy.h"

namespace corvane {

namespace {

constexpr std::string_view kCompleted = " Completed";

std::atomic<bool> gwMode{false};

// The mailbox of Root with the right to see its quota; false with the
// error text of the reply.
bool CheckQuotaRoot(TIMAPConnection& c, std::string_view root, TMailboxInfo& info,
                    std::string& errorText) {
    if (!ResolveMailbox(c, root, info, false, true)) {
        errorText = " Invalid quotaroot name";
        return false;
    }
    // The right is asked of the root itself, an empty root included. A failed lookup clears the
    // rights, so it ends in the same refusal as rights without 'w'.
    std::string address, rights;
    GetAccountAddress(c.Account, address);
    if (!GetMailboxRights(info, rights, address, false, c.LoginDomain)) rights.clear();
    if (rights.find('w') == std::string::npos) {
        errorText = " Permission denied";
        return false;
    }
    return true;
}

// The quota root of a resolved mailbox.
std::string RootOf(const TMailboxInfo& info) {
    // Shared folders of one owner give the same root, since only the owner's address goes into it.
    if (info.General.Kind == NoSharing) return {};
    return SharedAccountPrefix() + info.Specific.OwnerAddress;
}

void HandleGetQuotaRoot(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    const std::string mailbox = s.GetMailboxArgument(c.Line, 2);
    TMailboxInfo info;
    if (!ResolveMailbox(c, mailbox, info, false, true) || info.Specific.IsGroupwareFolder) {
        f.Reply = s.TaggedReply(" BAD", " Invalid mailbox name");
        return;
    }
    const std::string root = RootOf(info);
    TMailboxInfo rootInfo;
    std::string errorText;
    // Resolving the folder is not enough: 'w' must be held on its root, so a folder the session
    // can resolve may still be refused here.
    if (!CheckQuotaRoot(c, root, rootInfo, errorText)) {
        f.Reply = s.TaggedReply(" BAD", errorText);
        return;
    }
    s.SendBuffer("* QUOTAROOT \"" + mailbox + "\" \"" + ToClientFolderName(root) + "\"\r\n" +
                 QuotaLine(MailboxOwnerAddress(c, info), ToClientFolderName(root)));
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

void HandleGetQuota(TIMAPServerThread& s) {
    TIMAPSessionFrame& f = s.Frame();
    TIMAPConnection& c = f.Conn;
    const std::string root = s.GetMailboxArgument(c.Line, 2);
    std::string address;
    // An empty root stands for the session's own folders and skips the test; a plain folder name
    // such as INBOX fails it.
    if (!root.empty() && !IsOtherUserRoot(root, address)) {
        f.Reply = s.TaggedReply(" BAD", " Invalid quotaroot name");
        return;
    }
    TMailboxInfo info;
    std::string errorText;
    if (!CheckQuotaRoot(c, root, info, errorText)) {
        f.Reply = s.TaggedReply(" BAD", errorText);
        return;
    }
    s.SendBuffer(QuotaLine(MailboxOwnerAddress(c, info), ToClientFolderName(root)));
    f.Reply = s.TaggedReply(" OK", kCompleted);
}

void EnableGroupwareLink(TIMAPServerThread& s, bool force) {
    TIMAPConnection& c = s.Frame().Conn;
    // The flag is never cleared here, so a mode asked for before log-in is kept, and a later call
    // with force false still makes the link.
    c.GroupwareMode = force || gwMode.load() || c.GroupwareMode;
    // The link logs in to the groupware store with the session's own
    // credentials, so it is made once the session has logged in.
    if (c.GroupwareMode && !c.GroupwareLink && c.State != istNone)
        c.GroupwareLink = std::make_unique<TIMAPGWLink>(c.LoginAddress, c.Password);
}

}  // namespace

std::string MailboxOwnerAddress(const TIMAPConnection& conn, const TMailboxInfo& info) {
    return info.General.Kind == NoSharing ? conn.LoginAddress : info.Specific.OwnerAddress;
}

std::string QuotaLine(std::string_view ownerAddress, std::string_view root) {
    std::string line = "* QUOTA \"" + std::string(root) + "\"";
    TUserSetting owner;
    // Variant.User is read only for an aaUser account; an unknown or other account gets the line
    // without STORAGE.
    if (FindAccount(ownerAddress, owner) && owner.Kind == aaUser) {
        std::int64_t limit = 0;
        // The account's own switch settles the matter: switched on with a limit of 0, the line
        // shows no limit and the domain is not asked.
        if (owner.Variant.User.MailboxLimitOn) {
            limit = owner.Variant.User.MailboxLimit;
        } else if (MailServer().Config.C_Accounts_Global_Domains_UseUserLimits) {
            const std::size_t at = ownerAddress.find('@');
            TDomainConfig config;
            if (at != std::string_view::npos &&
                GetDomainConfigByIndex(config, GetDomainIndex(ownerAddress.substr(at + 1), false)))
                limit = config.D_UserMailbox;
        }
        // Usage is summed only when there is a limit to show. Bytes are divided down to whole
        // kilobytes, 5000 giving 4, while the limit is printed as stored.
        if (limit > 0) {
            std::int64_t size = 0, count = 0;
            GetFolderTotals(AccountMailboxFolder(owner), size, count, false);
            line += " (STORAGE " + std::to_string(size / 1024) + " " + std::to_string(limit) + ")";
        }
    }
    return line + "\r\n";
}

void SetIMAPGroupwareMode(bool on) {
    gwMode.store(on);
}

bool IMAPGroupwareMode() {
    return gwMode.load();
}

bool HasGWModeSwitch(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        // One introducing character is dropped, so "--GWMode" leaves "-GWMode" and does not match;
        // a lone "-" is too short.
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && SameText(arg.substr(1), "GWMode"))
            return true;
    }
    return false;
}

void InstallIMAPQuotaCommands() {
    TIMAPCommandHandlers& h = IMAPCommandHandlers();
    h.GetQuotaRoot.Set(HandleGetQuotaRoot);
    h.GetQuota.Set(HandleGetQuota);
    h.XCorvaneServer.Set([](TIMAPServerThread& s) {
        EnableGroupwareLink(s, true);
        s.Frame().Reply = s.TaggedReply(" OK", kCompleted);
    });
    // Unlike the command above, this slot leaves Reply alone, so the caller's own reply stands.
    h.EnableGroupwareLink.Set([](TIMAPServerThread& s) { EnableGroupwareLink(s, false); });
}

}  // namespace corvane
