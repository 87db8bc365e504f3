/*
 * Takes a message for a mailing-list account through fixed steps: size test, member test, working
 * copy, moderation, distribution, a copy to owner or sender, clean-up. From moderation on,
 * conn.FileName points at a temporary file, and its old value returns at the end, so the steps
 * between can edit or swap the message while the caller's file stays as it was. Held messages are
 * plain files in the list folder, and the code that names them must agree with the code that
 * checks the names. The member routines turn a member file, an SQL query or a domain's users into
 * one kind of member lines.
 */
#include "mail/lists/MailingLists.h"

#include <algorithm>
#include <exception>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/SettingsUnit.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/lists/ListThread.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/MemberLines.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/DBRoutineServices.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// Must stay in lower case, because it is searched for in the lower-cased subject.
constexpr std::string_view kMsgIdTag = "$$msg-id:";
// Shared by HoldMessage, which halves it to get a byte count, and by IsHeldMessageName, so it must
// stay even and both must change together.
constexpr std::size_t kHeldRandomHex = 32;

std::int32_t MemberScanOptions(const TUserSetting& account) {
    return account.Kind == aaGroup ? gsoItemsOnly | gsoUserGroup : gsoItemsOnly;
}

// The file and SQL sources also fall to the default, but LoadListMembers handles those two before
// it asks for a mode.
TDomainListUsers DomainListMode(TAllList source) {
    switch (source) {
        case alAll:
            return dlAll;
        case alDomainAdmins:
            return dlDomainAdmins;
        case alAdmins:
            return dlAdmins;
        default:
            return dlDomain;
    }
}

// Moves Work into the list folder as a held message; the held file's bare
// name, '' when it could not be moved (Work then stays).
std::string HoldMessage(const std::string& work, const std::string& folder) {
    ForceDirectories(folder);
    // The stem is what remains without the folder in front and the four characters of ".tmp" at
    // the end, so folder has to be the exact prefix of the path, separator included.
    const std::string reserved = GetUniqueFileName(folder, ".tmp", false);
    std::string stem = reserved.substr(folder.size());
    stem.resize(stem.size() - 4);
    // IsHeldMessageName accepts letters, digits and '_' in the stem, so any other character is
    // replaced here; "ab.12" becomes "ab_12". Otherwise the owner's token would be refused later.
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // 16 random bytes give the 32 lower-case hex digits that IsHeldMessageName expects after the
    // '-'.
    const std::string name =
        stem + "-" + BytesToHex(SecureRandomBytes(kHeldRandomHex / 2), false) + ".tmp";
    // The held file has a longer name than the reserved one, so the reserved file is removed
    // whether or not the move worked.
    const bool moved = MoveFile(work, folder + name);
    RemoveFile(reserved);
    if (!moved) {
        LogMailQueue("The held message " + folder + name + " could not be written");
        return {};
    }
    return name;
}

// The answer to a message over the list's size limit (never to a null
// sender).
void AnswerTooLong(TSMTPConnection& conn, const TUserSetting& account, std::string_view domain) {
    // A null sender marks a bounce or another automatic message; answering it could start a mail
    // loop.
    const std::string sender = ExtractAddress(conn.MailFrom.view(), true);
    if (sender.empty()) return;
    const std::string text = stMaxList.Get();
    SendGeneratedMessage(nullptr, ListAddress(account, domain), sender, text, text, false, 0, true);
}

// Moderation works on the decoded subject, so the text has to be encoded again before it goes back
// into a header.
std::string WithSubject(std::string_view subject) {
    return EncodeMimeWordIfNeeded(subject, "utf-8", meQuoted);
}

}  // namespace

bool IsHeldMessageName(std::string_view name) {
    constexpr std::string_view ext = ".tmp";
    // The shortest name has 38 characters: a stem of one, the '-', 32 hex digits and ".tmp". This
    // test comes first because the substr calls and the index below rely on that length.
    if (name.size() < kHeldRandomHex + ext.size() + 2 || name.size() > 128) return false;
    if (name.substr(name.size() - ext.size()) != ext) return false;
    const std::string_view rest = name.substr(0, name.size() - ext.size());
    const std::string_view hex = rest.substr(rest.size() - kHeldRandomHex);
    const std::string_view stem = rest.substr(0, rest.size() - kHeldRandomHex - 1);
    if (rest[rest.size() - kHeldRandomHex - 1] != '-' || stem.empty()) return false;
    if (!std::all_of(hex.begin(), hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    // With neither '.' nor a path separator allowed in the stem, a name that passes cannot leave
    // the folder it is appended to.
    return std::all_of(stem.begin(), stem.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

bool DeliverToMailingList(TSMTPConnection& conn, const TUserSetting& account,
                          std::string_view recipient) {
    const TMailingListAccount& m = account.Variant.List;
    // The domain comes from the address the sender used, and the list address and the list folder
    // follow from it. A recipient without a domain counts as one of the domain at index 0.
    std::string domain = GetAddressDomain(ExtractAddress(recipient, true));
    if (domain.empty()) domain = GetDomainName(0);
    const std::string listAddress = ListAddress(account, domain);

    // 1. Size limit, in whole kB.
    if (m.MaxListOn && conn.MessageSize / 1024 > m.MaxListSize) {
        AnswerTooLong(conn, account, domain);
        return true;
    }
    // 2. Members only, for messages that did not pass an SMTP session's test.
    if (m.MembersOnly && conn.Injected && !IsSenderListMember(conn, account, listAddress))
        return true;

    // 4. The working copy.
    const std::string entry = conn.FileName.str();
    std::string file = GetUniqueTempFileName(".tmp", false);
    // The one failure reported to the caller; conn.FileName has not been changed yet, so nothing
    // needs to be restored.
    if (!CopyFileSafe(entry, file, false, false, false)) {
        LogMailQueue("The list copy " + file + " of " + entry + " could not be written");
        RemoveFile(file);
        return false;
    }
    bool deliver = true, needApproval = false, isDelete = false, hasMsgId = false;
    const bool moderated = m.ClientModerated || m.ServerModerated;
    const std::string password = m.ModeratedPassword.str();
    // Without a password there is no way to approve a message but the
    // owner's release, so such a list holds messages as server moderation
    // does.
    const bool serverModerated = m.ServerModerated || (moderated && password.empty());
    // Just the first of several owners separated by ';' can release or delete by token, whereas
    // the approval copy further down goes to the whole OwnerAddress field.
    const std::string owner = Trim(GetField(m.OwnerAddress.view(), 0, ';'));

    // 5. Moderation.
    if (moderated) {
        std::string approved = GetHeaderField(file, "X-Approved:");
        if (approved.size() > 255) approved.resize(255);
        // Decoded first, so that a password or token inside an encoded word is found too.
        std::string subject = DecodeMimeWords(GetHeaderField(file, "Subject:"));
        hasMsgId = LowerCase(subject).find(kMsgIdTag) != std::string::npos;
        // The routes are tried in this order: header, password in the subject, token. A message
        // that the password approves and that also carries a token still reaches the release
        // branch below when serverModerated is set.
        if (!password.empty() && approved == password) {
            // Removed so that the password does not go out to the members.
            StripMessageHeader(file, "X-Approved: ", true, false);
        } else if (!password.empty() && subject.find(password) != std::string::npos) {
            subject.erase(subject.find(password), password.size());
        } else if (hasMsgId && serverModerated) {
            std::string sender, ownerCanonical;
            if (conn.SenderIsLocal)
                GetAccountClusterAddress(conn.SenderAccount, sender);
            else
                GetCanonicalAddress(ExtractAddress(conn.MailFrom.view(), true), sender);
            GetCanonicalAddress(ExtractAddress(owner, true), ownerCanonical);
            // An empty sender is tested on its own, since it would otherwise equal an owner
            // address that is empty as well.
            needApproval = sender.empty() || LowerCase(sender) != LowerCase(ownerCanonical);
        } else {
            needApproval = true;
        }

        if (!needApproval) {
            // Trimmed after the password was cut out, so "Hello pw" becomes "Hello", and so that
            // leading blanks do not hide "-DELETE".
            subject = Trim(subject);
            if (!(serverModerated && hasMsgId)) {
                // Thread-Topic usually repeats the subject, so it could still show the password
                // that was cut out above.
                StripMessageHeader(file, "Thread-Topic: ", true, false);
                SetMessageHeader(file, "Subject: ", WithSubject(subject), true, true);
            } else {
                // The owner's release or deletion of a held message.
                isDelete = UpperCase(subject).rfind("-DELETE", 0) == 0;
                std::string rest =
                    subject.substr(LowerCase(subject).find(kMsgIdTag) + kMsgIdTag.size());
                // For "Re: $$msg-id:NAME$$ Hello" rest is "NAME$$ Hello" and msgId is "NAME".
                // Without a closing "$$" the whole remainder is taken and has to pass the name
                // check.
                const std::string msgId = Trim(rest.substr(0, rest.find("$$")));
                const std::string folder = ListFolder(account, domain);
                const std::string held = folder + msgId;
                // The name check must come before FileExists, because msgId is text from the
                // message and has already been joined to the folder path.
                deliver = IsHeldMessageName(msgId) && FileExists(held);
                if (!deliver) LogMailQueue("No held message for the token " + msgId);
                if (deliver && isDelete) {
                    RemoveFile(held);
                    deliver = false;
                }
                // The owner's answer is dropped and the held message takes its place as the
                // working copy. Since the file is moved, a token releases a message once; a second
                // answer finds no file.
                if (deliver) {
                    RemoveFile(file);
                    file = GetUniqueTempFileName(".tmp", false);
                    if (!MoveFile(held, file)) {
                        LogMailQueue("The held message " + held + " could not be released");
                        deliver = false;
                    }
                }
            }
        } else {
            deliver = false;
            const std::string textFile = GetUniqueTempFileName(".tmp", false);
            const std::string text =
                FormatServerText(stApprovalRequest.Get(),
                                 {std::string(recipient), conn.MailFrom.str()}) +
                "\r\n\r\n";
            std::string approvalCopy;
            // The approval text names the sender, so it is inserted without
            // placeholder expansion.
            if (ReplaceFileAtomic(textFile, text, true))
                AddMessageHeaderFooter(file, textFile, {}, nullptr, false, approvalCopy);
            RemoveFile(textFile);
            // The approval copy must be a file of its own, because the working copy is moved or
            // removed next. If the text could not be inserted, the plain message is sent instead.
            if (approvalCopy.empty() || approvalCopy == file) {
                approvalCopy = GetUniqueTempFileName(".tmp", false);
                CopyFileSafe(file, approvalCopy, false, false, false);
            }
            std::string newSubject;
            // A message that already carries a token is not held again, so a stranger's answer
            // leaves no further file in the list folder.
            if (serverModerated && !hasMsgId) {
                const std::string name = HoldMessage(file, ListFolder(account, domain));
                newSubject = std::string(kMsgIdTag) + name + "$$ " + subject;
            }
            RemoveFile(file);
            file = approvalCopy;
            if (serverModerated) {
                StripMessageHeader(file, "Thread-Topic: ", true, false);
                // Directs the owner's reply to the list, where its token leads to the release
                // branch above.
                SetMessageHeader(file, "Reply-To: ", listAddress, true, true);
                if (!hasMsgId)
                    SetMessageHeader(file, "Subject: ", WithSubject(newSubject), true, true);
            }
        }
    }
    conn.FileName = file;

    // 6. Distribution.
    if (deliver) {
        std::int32_t flags = 0;
        // Bit 1 says that a priority is given and bits 2 to 4 hold it: flags 14 has bit 1 set, and
        // (14 & 28) >> 2 is 3.
        if (GetRecipientAttr(conn, conn.RecipientIndex, saFlags, flags) && (flags & 2)) {
            file = conn.FileName.str();
            SetMessageHeader(file, "X-Priority: ", std::to_string((flags & 28) >> 2), true, true);
            conn.FileName = file;
        }
        StartListDelivery(conn, account, domain);
        const auto& c = MailServer().Config;
        if (c.C_System_Tools_AutoArchive_Enable &&
            (c.C_System_Tools_AutoArchive_Outgoing == ammBoth ||
             c.C_System_Tools_AutoArchive_Outgoing == ammBothRoot) &&
            (!IsMessageSpam(conn) || !c.C_System_Tools_AutoArchive_DoNotSpam))
            ArchiveMessageHook().CallIfSet(conn.FileName.str(), true, listAddress);
    }

    // 7. The copy to the owner or back to the sender.
    std::string copyTo;
    // A "-DELETE" answer gets no copy, even if its token matches nothing. A failed release goes
    // back to its sender, because the message carries a token.
    if (moderated && !deliver && !isDelete) {
        copyTo = serverModerated && !hasMsgId && !m.OwnerAddress.empty() ? m.OwnerAddress.str()
                                                                         : conn.MailFrom.str();
    } else if (!moderated && m.CopyToOwner) {
        copyTo = m.OwnerAddress.str();
    }
    copyTo = Trim(copyTo);
    if (!copyTo.empty() && copyTo != "<>")
        ForwardMessageCopy(conn, copyTo, std::string_view(), false);

    // 8. Clean-up.
    RemoveFile(conn.FileName.str());
    conn.FileName = entry;
    return true;
}

void ExportSQLMembers(const TUserSetting& account, std::string& fileName) {
    // Set before anything can fail, so the caller has a name to remove on every path.
    fileName = GetUniqueTempFileName(".tmp", false);
    std::string connection, sql;
    ParseListDBSource(ListThreadSource(account), connection, sql);
    try {
        if (!EnsureDatabaseLoaded(false)) return;
        // Held while the query runs and given up at the end of the block, also when an exception
        // leaves it.
        TDBAccessGuard gate;
        DBWriteQueryFile(connection, sql, fileName, "");
    } catch (const std::exception& e) {
        LogMailQueue(std::string("Mailinglist members not read: ") + e.what());
    }
}

void LoadListMembers(const TUserSetting& account, std::string_view domain,
                     std::vector<std::string>* list) {
    if (!list) return;
    const TMailingListAccount& m = account.Variant.List;
    if (m.SendAllLists == alListFile || m.SendAllLists == alODBC) {
        std::string file;
        if (m.SendAllLists == alODBC)
            ExportSQLMembers(account, file);
        else
            file = ListThreadSource(account);
        // SQL members arrive as a file too, so both sources go through the same scan.
        ScanGroupMembers(file, list, {}, true, true, nullptr, MemberScanOptions(account), {},
                         false);
        // The export is temporary, but a list file is the list's own data and must stay.
        if (m.SendAllLists == alODBC) RemoveFile(file);
        return;
    }
    ListDomainUsers(domain, *list, DomainListMode(m.SendAllLists), {}, true);
}

void WriteListMemberships(std::string& output, const TUserSetting& account,
                          std::string_view address, std::string_view domain) {
    std::vector<std::string> members;
    LoadListMembers(account, domain, &members);
    const std::string wanted = LowerCase(Trim(address));
    for (const std::string& line : members) {
        std::string member = line, rights;
        SplitMemberLine(member, rights, true);
        // A line without the receive right is skipped rather than ending the search, so a later
        // duplicate with the right still counts. The first match returns, which keeps the output
        // to one line per list.
        if (LowerCase(member) != wanted ||
            !HasMemberRight(rights, mdrReceive, account.Variant.List.DefaultRights))
            continue;
        output += AccountFullName(account) + " <" + ListAddress(account, domain) + ">\r\n";
        return;
    }
}

bool CheckListPostingRights(TSMTPConnection& conn, const TUserSetting& account) {
    std::string address;
    // The SMTP session asks with the account's own address; DeliverToMailingList builds the list
    // address from the recipient's domain instead.
    GetAccountAddress(account, address);
    return IsSenderListMember(conn, account, address);
}

void InstallMailingListHooks() {
    CheckListPostingRightsHook().Set(&CheckListPostingRights);
}

}  // namespace corvane
