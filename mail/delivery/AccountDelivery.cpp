/*
 * Delivers a message held by a TSMTPConnection to the account, route or forward target that an
 * address leads to. DeliverToAccount chooses the path by account kind, and mailboxes, routes and
 * unknown-user settings can start further deliveries through hooks or ForwardMessageCopy.
 * NestingLevel in the connection limits how deep these run inside one another. The connection is
 * shared by the steps, so edits are made on a working copy whose name is put back afterwards, and
 * deliveries with other recipients use a scratch connection.
 */
#include "mail/delivery/AccountDelivery.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/contentfilter/ContentFilterActions.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/lists/MailingLists.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/DedupeObject.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/MessageRules.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/UserStatistics.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

void LogDelivery(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

// Raises Conn.NestingLevel for one nested delivery and lowers it again.
class TNestingGuard {
  public:
    explicit TNestingGuard(TSMTPConnection& conn) : conn_(conn) { ++conn_.NestingLevel; }
    // Runs on early returns and exceptions too, so the level matches the deliveries that are still
    // running.
    ~TNestingGuard() { --conn_.NestingLevel; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

  private:
    TSMTPConnection& conn_;
};

// The delivery loop stops at the nesting limit: logged, and the sender
// told that Address was not delivered (never a null sender).
void ReportNestingLimit(TSMTPConnection& conn, std::string_view address) {
    LogDelivery("Delivery nesting limit reached for " + std::string(address) + " (message " +
                conn.MessageID.str() + "), not delivered");
    // A null sender marks a message that is itself a report; reporting on it could make two
    // servers answer each other without end.
    if (conn.MailFrom.str() != "<>" && !conn.MailFrom.str().empty())
        SendDSNHook().CallIfSet(conn, dsntFatal, std::string(address) + ";", std::string_view());
}

// The working copy of one user mailbox delivery.
class TWorkingCopy {
  public:
    // entry_ keeps the file name the delivery began with. A working copy exists exactly when
    // conn.FileName differs from it, so no separate flag is needed.
    explicit TWorkingCopy(TSMTPConnection& conn) : conn_(conn), entry_(conn.FileName.str()) {}
    // Deletes the copy and gives the connection its first file name back, so that the next
    // recipient gets the message without this account's edits.
    ~TWorkingCopy() {
        const std::string current = conn_.FileName.str();
        if (current != entry_) std::remove(current.c_str());
        conn_.FileName = entry_;
    }
    TWorkingCopy(const TWorkingCopy&) = delete;
    TWorkingCopy& operator=(const TWorkingCopy&) = delete;

    bool Changed() const { return conn_.FileName.str() != entry_; }
    // Sets (or with Add adds) the header field Name to Value in the copy.
    void SetField(std::string_view name, std::string_view value, bool add) {
        // The name is written back after the edit because Changed recognises the copy by its name
        // alone.
        std::string file = conn_.FileName.str();
        if (add)
            AddMessageHeader(file, name, value, Changed());
        else
            SetMessageHeader(file, name, value, Changed(), true);
        conn_.FileName = file;
    }
    // Makes File (a new temporary file) the working copy.
    void Replace(const std::string& file) {
        // Only an earlier working copy is deleted here. While the name is still entry_, the file
        // belongs to the caller and must stay.
        if (Changed()) std::remove(conn_.FileName.str().c_str());
        conn_.FileName = file;
    }

  private:
    TSMTPConnection& conn_;
    std::string entry_;
};

// "a;b" becomes "a;b;", while an empty list stays empty and so yields no items.
std::string WithSemicolon(std::string list) {
    if (!list.empty() && list.back() != ';') list += ';';
    return list;
}

// The subject of the message without the anti-spam tag: '' when the tag
// does not occur in it.
bool SubjectWithoutTag(TSMTPConnection& conn, const TSpamSettings& spam, std::string& subject) {
    // The tag is expanded and encoded first, so that one with non-ASCII characters is searched for
    // as it would stand in a header.
    std::string tag = ExpandMessageVariablesHook().CallOr(std::string(spam.AddSubjectString), conn,
                                                          spam.AddSubjectString, true, false);
    tag = EncodeMimeWordIfNeeded(tag, "utf-8", meQuoted);
    // An empty tag would be found at position 0 of any subject and count as removed.
    if (tag.empty()) return false;
    const std::string header = ReadFileHead(conn.FileName.str());
    std::string value = GetHeaderValue(header, "Subject: ");
    const auto pos = value.find(tag);
    if (pos == std::string::npos) return false;
    // Takes out the first occurrence only. With the tag [Spam], "[Spam] Hello" leaves " Hello",
    // which the trim turns into "Hello".
    value.erase(pos, tag.size());
    subject = Trim(value);
    return true;
}

// Encrypts the working copy for the certificate in the account's folder.
void EncryptWorkingCopy(TSMTPConnection& conn, const TUserSetting& account,
                        std::string_view address, TWorkingCopy& copy) {
    std::string folder;
    GetAccountFolder(account, address, folder);
    const std::string certificate = folder + "cert.pem";
    // Without cert.pem there is no public key to encrypt for, and the working copy stays as it is.
    if (!FileExists(certificate)) return;
    const std::string header = ReadFileHead(conn.FileName.str());
    // Collects the header lines that are handed to the encryption hook as separate text: the six
    // named fields where present, then the lines that begin with X-.
    std::string clear;
    for (const char* name : {"Subject: ", "From: ", "To: ", "Reply-To: ",
                             "Disposition-Notification-To: ", "Message-Id: "}) {
        const std::string line = GetHeaderFieldFromText(header, name);
        if (!line.empty()) clear += std::string(name) + GetHeaderValue(header, name) + "\r\n";
    }
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find('\n', start);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(start, end - start);
        // Lines are cut at the line feed, so the carriage return is dropped here and a uniform
        // line end is added again below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The length test comes first so that both characters can be read; a line of just "X-" is
        // passed over.
        if (line.size() > 2 && (line[0] == 'X' || line[0] == 'x') && line[1] == '-')
            clear += line + "\r\n";
        start = end + 1;
    }
    const std::string made =
        EncryptMessageSMIMEHook().CallOr(std::string(), conn.FileName.str(), certificate, clear);
    // Replace deletes the earlier working copy, so it has to come after the hook has read that
    // file.
    if (!made.empty()) copy.Replace(made);
}

// Splits a bare address at its last '@'.
void SplitAddress(const std::string& bare, std::string& mailbox, std::string& domain) {
    // The last '@' counts: "a@b@c" gives the mailbox "a@b" and the domain "c". Without one the
    // whole text is the mailbox and the domain is empty.
    const auto at = bare.rfind('@');
    mailbox = at == std::string::npos ? bare : bare.substr(0, at);
    domain = at == std::string::npos ? std::string() : bare.substr(at + 1);
}

// Delivers to an account kind whose delivery is built on its own, through
// its seam; a seam that is not installed is logged and fails.
bool DeliverThroughSeam(THook<bool(TSMTPConnection&, const TUserSetting&, std::string_view)>& hook,
                        TSMTPConnection& conn, const TUserSetting& account,
                        std::string_view address) {
    if (!hook.IsSet()) {
        LogDelivery("No delivery for the account kind " +
                    std::to_string(static_cast<int>(account.Kind)) + " of " +
                    ExtractAddress(address, true));
        return false;
    }
    return hook.CallOr(false, conn, account, address);
}

// Whether a local part taken from a header may become the mailbox of a
// forwarding address: not empty, and nothing that would end the address
// or start another one.
bool IsPlainLocalPart(std::string_view mailbox) {
    if (mailbox.empty()) return false;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // compare as less than a space and be refused.
    for (const char c : mailbox)
        if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == ',' || c == '<' || c == '>' ||
            c == '@' || c == '"' || c == '(' || c == ')' || c == 0x7F)
            return false;
    return true;
}

// Forwards a copy of the message to Targets from the no-reply form of its
// sender; false when the copy could not be sent.
bool ForwardFromNoReply(TSMTPConnection& conn, std::string_view targets) {
    // Without the hook the copy goes out under the message's own sender.
    const std::string sender =
        MakeNoReplyAddressHook().CallOr(conn.MailFrom.str(), conn.MailFrom.str());
    return ForwardMessageCopy(conn, targets, sender, false);
}

// Sends the copies of an incoming message that the user account asks for
// (its copy list, with account variables expanded); nothing without one.
void SendIncomingCopies(TSMTPConnection& conn, const TUserSetting& account) {
    const TUserAccount& user = account.Variant.User;
    if (user.CopyIncomingTo.empty()) return;
    // The account variables are expanded before the list is split into items, so a variable may
    // stand for several of them. Without the hook the list is used as written.
    const std::string list = ExpandAccountVariablesHook().CallOr(
        user.CopyIncomingTo.str(), conn, account, user.CopyIncomingTo.view());
    // Bit 0 of CopyFilterFlags asks for the content filters to be run over the copies.
    SendMessageCopiesHook().CallIfSet(conn, conn.FileName.str(), list, user.Protocols,
                                      (user.CopyFilterFlags & 1) != 0);
}

}  // namespace

// Turns the ten packed flag bits of a rule into the flag values the mailbox store takes, bit i
// selecting entry i of the table. Bits 0 and 2 set (5) give 0x8 | 0x400 = 0x408; bits above 9 are
// ignored.
std::uint32_t MapRuleFlags(std::uint32_t bits) {
    static constexpr std::uint32_t kMap[10] = {0x8,    0x2,    0x400,   0x200,   0x2000,
                                               0x4000, 0x8000, 0x10000, 0x20000, 0x40000};
    std::uint32_t out = 0;
    for (int i = 0; i < 10; ++i)
        if (bits & (1u << i)) out |= kMap[i];
    return out;
}

// A recipientIndex below 0 means that the delivery is not for an entry of the recipient list, as
// with forward targets. The rule action is then not read and stays sacNone.
bool DeliverToAccount(TSMTPConnection& conn, const TUserSetting& account, std::string_view address,
                      std::int32_t recipientIndex) {
    // Tested before the guard raises the level. The answer is true although nothing was delivered,
    // because the address has been dealt with by the log entry and the report.
    if (conn.NestingLevel >= kMaxDeliveryNesting) {
        ReportNestingLimit(conn, address);
        return true;
    }
    TNestingGuard nesting(conn);
    TSMTPAction action = sacNone;
    if (recipientIndex >= 0) {
        std::int32_t value = 0;
        GetRecipientAttr(conn, recipientIndex, saAction, value);
        action = static_cast<TSMTPAction>(value);
    }
    const TMailServer& s = MailServer();
    const std::string bare = ExtractAddress(address, true);
    // Counted before the kind is looked at, so lists, routes and forward targets are included as
    // well as mailboxes.
    if (s.Config.C_Accounts_Global_Accounts_UserStat) {
        TUserStat stat{};
        stat.MessagesReceived = 1;
        stat.BytesReceived = static_cast<std::uint32_t>(conn.MessageSize);
        AddUserStatistics(bare, account, stat);
    }
    // List servers and groups are delivered as mailing lists: the
    // list-server flag alone sends one to the list server.
    TAliasAttribute kind = account.Kind;
    // An account whose kind is already aaMailingList is not looked at here and stays a mailing
    // list whatever its flag says.
    if (kind == aaListServer || kind == aaGroup)
        kind = account.Variant.List.ListServer ? aaListServer : aaMailingList;
    switch (kind) {
        case aaUser:
            // Such an account gets the message as a file in its folder, to be fetched later, and
            // not through the mailbox store.
            if (account.Variant.User.ETRN) return DeliverToETRNAccount(conn, account, address);
            return DeliverToMailbox(conn, account, address, action);
        case aaMailingList:
            return DeliverToMailingList(conn, account, address);
        case aaListServer:
            return DeliverThroughSeam(DeliverToListServerHook(), conn, account, address);
        case aaExecutable:
            return DeliverThroughSeam(DeliverToExecutableHook(), conn, account, address);
        case aaNotification:
            return DeliverThroughSeam(DeliverToNotificationHook(), conn, account, address);
        case aaStaticRoute:
            return DeliverStaticRoute(conn, account, address);
        case aaCatalog:
            return DeliverThroughSeam(DeliverToCatalogHook(), conn, account, address);
        default:
            LogDelivery("No delivery for the account kind " +
                        std::to_string(static_cast<int>(account.Kind)) + " of " + bare);
            return false;
    }
}

// Applies the rule results to a working copy, then forwards or stores it, and last sends the
// further copies and the automatic reply. A failed store or forward makes the result false but
// does not stop the steps after it.
bool DeliverToMailbox(TSMTPConnection& conn, const TUserSetting& account, std::string_view address,
                      TSMTPAction action) {
    const TMailServer& s = MailServer();
    const TUserAccount& user = account.Variant.User;
    const std::string bare = ExtractAddress(address, true);
    bool result = true;
    bool spam = false;
    bool toSpamFolder = false;
    if (s.Config.C_Accounts_Global_Accounts_UserStat)
        WriteUserAccess(account, atLastReceived, bare);

    // Must outlive the steps below, which read the message through conn.FileName; its destructor
    // deletes the edited file on return.
    TWorkingCopy copy(conn);
    // These are the attributes of the connection's current recipient. For a forward target,
    // CheckForwardTarget has cleared them and run the target's own rules on the same index.
    const std::int32_t index = conn.RecipientIndex;
    std::int32_t ruleFlags = 0;
    GetRecipientAttr(conn, index, saFlags, ruleFlags);
    const auto flags = static_cast<std::uint32_t>(ruleFlags);
    // Bit 1 says that a priority is set and bits 2 to 4 hold it: flags of 14 (binary 1110) give
    // (14 >> 2) & 7 = 3.
    if (flags & 2) copy.SetField("X-Priority: ", std::to_string((flags >> 2) & 7), false);
    // Comes after the priority, so that the new X-Priority line is among the X- lines collected
    // for the encryption hook.
    if (flags & 1) EncryptWorkingCopy(conn, account, bare, copy);
    // Bit 5 says that mailbox flags are given, and bits 6 to 15 hold them. Flags of 0x60 give
    // (0x60 >> 6) & 0x3FF = 1, which maps to 0x8.
    const std::uint32_t imapFlags = (flags & 0x20) ? MapRuleFlags((flags >> 6) & 0x3FF) : 0;

    std::string headerEdits;
    GetRecipientAttr(conn, index, saHeader, headerEdits);
    // The header-edit lines of the rules, applied to the working copy.
    if (!headerEdits.empty()) EditMessageHeaders(conn, headerEdits, copy.Changed());

    // A remote address replaces the local store. A null account does neither and still counts as
    // delivered, but the forward, the copies and the reply below are carried out for it as well.
    if (user.UseRemoteAddress) {
        result = ForwardMessageCopy(conn, TrimRight(user.RemoteAddress.view()), std::string_view(),
                                    false);
    } else if (!user.NullAccount) {
        if (user.AddEnvelopeTo)
            copy.SetField("X-Envelope-To: ", GetRecipientAt(conn.Recipients, conn.RecipientIndex),
                          true);
        const auto spamSettings = SpamSettings();
        // Either the mark on the message itself or the action a rule set for this recipient makes
        // it spam.
        if (s.C_AS_General_Enable && (IsMessageSpam(conn) || action == sacSpam)) {
            spam = true;
            // With bit 0 of the mode set, the account must also be covered by the spam handling;
            // otherwise the message is ordinary mail for it. A hook that is not installed counts
            // as not covered.
            if (s.C_AS_General_ProcessingMode & 1)
                spam = IsAntiSpamSupportedHook().CallOr(false, bare, &account, false);
            // The account's own choice of the spam folder wins; sfmDefault follows the server-wide
            // setting. The message goes there only if the verdict above still holds.
            if ((user.SpamFolder == sfmDefault && spamSettings->UseSpamFolder) ||
                user.SpamFolder == sfmFolder)
                toSpamFolder = spam;
            std::string subject;
            // spam can be false here only because the check above took this account out of the
            // spam handling. Its copy then loses the subject tag, while the file other recipients
            // get keeps it.
            if (!spam && spamSettings->AddSubject &&
                SubjectWithoutTag(conn, *spamSettings, subject))
                copy.SetField("Subject: ", subject, false);
        }
        result = StoreInMailboxHook().CallOr(false, conn, bare, account, toSpamFolder,
                                             std::string_view(), imapFlags, spam);
        if (!result) LogDelivery("Could not store the message in the mailbox of " + bare);
    }

    const std::string forwardTo = TrimRight(user.ForwardTo.view());
    // Still tried after a failed store. A forward that works does not turn the earlier failure
    // back into success.
    if (!forwardTo.empty() && !ForwardFromNoReply(conn, forwardTo)) result = false;
    SendIncomingCopies(conn, account);
    // The autoresponder answers neither spam nor a null sender.
    const bool respond = (user.Responder & 0x03) != 0 || s.Config.C_Mail_SMTP_Other_HeaderFunctions;
    // A null sender can show up as "<>" or as an empty string, so both are tested. Answering one
    // could start a mail loop.
    const std::string sender = conn.MailFrom.str();
    if (!spam && respond && sender != "<>" && !sender.empty())
        RunAutoresponderHook().CallIfSet(conn, account, TReplyType::rtRespond, address);
    return result;
}

// Keeps the message for later collection: after the forwards and copies it is written to the
// account folder as a file of its own, with the envelope in front.
bool DeliverToETRNAccount(TSMTPConnection& conn, const TUserSetting& account,
                          std::string_view address) {
    const TUserAccount& user = account.Variant.User;
    bool result = true;
    // Joins the two forward settings into one list: "a" and "b" give "a;b". With only the first
    // set, the list ends in a semicolon, which adds no item.
    std::string targets = TrimRight(user.ForwardTo.view());
    if (!targets.empty()) targets += ';';
    if (user.UseRemoteAddress) targets += TrimRight(user.RemoteAddress.view());
    // Mail with a null sender is not forwarded, but it is still queued below and that is no
    // failure.
    if (conn.MailFrom.str() != "<>" && !targets.empty() && !ForwardFromNoReply(conn, targets))
        result = false;
    SendIncomingCopies(conn, account);

    std::string folder;
    GetAccountFolder(account, address, folder);
    const std::string target = GetUniqueFileName(folder, ".tmp", false);
    // Two lines carry the envelope sender and recipient ahead of the message text, since its own
    // header fields may name others.
    const std::string head = "From: " + conn.MailFrom.str() +
                             "\r\nTo: " + GetRecipientAt(conn.Recipients, conn.RecipientIndex) +
                             "\r\n";
    const std::string body = LoadFileToString(conn.FileName.str());
    std::int64_t oldSize = 0;
    std::int32_t newFiles = 0;
    // Has to run before the write, because the size booking afterwards needs what was there
    // before.
    GetFileSizeForUpdate(target, oldSize, newFiles);
    if (!SaveStringToFile(head + body, target)) {
        // A failed write may leave part of a file, which must not stay in the queue folder.
        std::remove(target.c_str());
        LogDelivery("Could not write the ETRN queue file " + target);
        return false;
    }
    // Books the difference only: with no earlier file, 40 bytes of envelope and 1000 of message
    // add 1040.
    UpdateFileFolderSize(target, static_cast<std::int64_t>(head.size() + body.size()) - oldSize,
                         newFiles);
    return result;
}

// Tests the route's filter, sends the copies it asks for, works out the target and delivers to
// that over a scratch connection. A message the filter does not take returns false before any copy
// is made.
bool DeliverStaticRoute(TSMTPConnection& conn, const TUserSetting& account,
                        std::string_view address) {
    const TStaticRouteAccount& route = account.Variant.Route;
    const std::string bare = ExtractAddress(address, true);
    bool matches = true;
    switch (route.ExternalFilter) {
        case rfFilter: {
            // A filter file that is missing or empty lets every message pass.
            const std::string file = Trim(route.FilterFile.view());
            if (!file.empty()) {
                const std::string path =
                    JoinPathIfRelative(InstallFolder(), NormalizePathSeparators(file));
                // Once there is a file with content, it has to match. Without the matching hook
                // the fallback 0 counts as no match.
                if (GetFileSizeEx(path) > 0)
                    matches = MatchContentFilterFileHook().CallOr(0, conn, path) != 0;
            }
            break;
        }
        case rfExternal:
            // Here too a hook that is not installed means that the route does not take the
            // message.
            matches = RunExternalFilterConditionHook().CallOr(
                false, conn, route.ExternalFilterType, Trim(route.ExternalFilterFile.view()));
            break;
        default:
            break;
    }
    if (!matches) {
        LogDelivery("The static route " + bare + " does not take message " + conn.MessageID.str());
        return false;
    }

    const std::string saveTo = TrimRight(route.SaveTo.view());
    if (!saveTo.empty()) {
        const std::string list = ExpandAccountVariablesHook().CallOr(saveTo, conn, account, saveTo);
        // In SendMessageCopies, atPOP3 selects plain .tmp files for copies that go to folders, and
        // false leaves the content filters out.
        SendMessageCopiesHook().CallIfSet(conn, conn.FileName.str(), list, atPOP3, false);
    }

    const std::string value = Trim(route.ActivityValue.view());
    std::string target;
    // Works out the address only; the delivery follows in the second switch, once the scratch
    // connection is ready.
    switch (route.Activity) {
        case sraForwardAddress:
            target = ExtractAddress(value, true);
            break;
        case sraForwardDomain: {
            // The mailbox comes from the message's To field and the domain from the route: mailbox
            // ann and the value example.org give ann at example.org.
            const std::string to = DecodeMimeWords(GetFileHeaderField(conn.FileName.str(), "To: "));
            const std::string mailbox = GetAddressMailbox(ExtractAddress(to, true));
            // The mailbox is header text and goes into a recipient list below, where a semicolon
            // or bracket would change which recipients are read from it.
            if (!IsPlainLocalPart(mailbox) || value.empty()) {
                LogDelivery("The static route " + bare + " found no mailbox in the To field of " +
                            conn.MessageID.str());
                return false;
            }
            target = mailbox + "@" + value;
            break;
        }
        case sraForwardHost:
        case sraDeliverToThisDomain:
            // Both keep the route's own address; what changes is the host it is sent to or the way
            // it is looked up.
            target = bare;
            break;
        case sraDelete:
            // Dropping the message is a success for this activity. The copies asked for by SaveTo
            // have already been sent.
            return true;
        default:
            LogDelivery("The static route " + bare + " has no known activity");
            return false;
    }
    // Reached, for example, when a forward address was chosen but the value holds no address.
    if (target.empty()) {
        LogDelivery("The static route " + bare + " has no target");
        return false;
    }

    // A separate connection takes the new recipient, host and state, so that those of conn stay as
    // they are for the caller.
    TSMTPConnection scratch;
    StartFurtherDelivery(scratch, conn);
    scratch.LocalDeliveryDone = conn.LocalDeliveryDone;
    // Without the hook the recipient list is loaded directly, in the bracketed form with a closing
    // semicolon.
    if (!SetConnectionRecipientsHook().CallIfSet(scratch, target, true, std::string_view()))
        LoadRecipientList(scratch, "<" + target + ">;");
    scratch.State = TSMTPState::stDataDone;
    // Filled when the message has to go out to the route's own address through the outgoing queue;
    // empty means that no such entry is wanted.
    const std::string routeTo =
        (route.ExternalDomain || route.Activity == sraForwardHost) ? bare : std::string();

    bool result = true;
    switch (route.Activity) {
        case sraForwardHost:
            scratch.HostSet = true;
            // Takes at most 63 characters. An empty value gives an empty host and does not throw,
            // since position 0 is valid in an empty string.
            scratch.Host = value.substr(0, 63);
            result = PutIntoOutgoingQueueHook().CallOr(false, scratch, routeTo, std::string_view(),
                                                       false);
            break;
        case sraDeliverToThisDomain: {
            std::string mailbox, domain;
            SplitAddress(target, mailbox, domain);
            // The lookup of the route's address can return the route itself, and delivering to
            // that would lead straight back here. Kind and main alias together recognise it.
            TUserSetting found;
            // The route itself is no receiving account of its own address.
            const bool isAccount =
                FindAccount(target, found) &&
                !(found.Kind == aaStaticRoute && SameText(MainAlias(found), MainAlias(account)));
            // The index -1 keeps the found account from reading a rule action that belongs to
            // another recipient.
            result = isAccount
                         ? DeliverToAccountHook().CallOr(false, scratch, found, target, -1)
                         : DeliverToUnknownRecipientHook().CallOr(false, scratch, mailbox, domain);
            // An external domain gets the message both locally and over the queue. The queue call
            // stands before "&& result", so it is made even if the local delivery failed.
            if (!routeTo.empty())
                result = PutIntoOutgoingQueueHook().CallOr(false, scratch, routeTo,
                                                           std::string_view(), false) &&
                         result;
            break;
        }
        // The two forward activities end here, their target being an ordinary address for the
        // local delivery to resolve.
        default:
            result = DeliverLocalHook().CallOr(false, scratch, false, false, std::string_view(),
                                               false, false);
            break;
    }
    if (!result) LogDelivery("The static route " + bare + " could not deliver to " + target);
    // The steps above work on scratch, so its current file name is passed back to the caller, and
    // this is done before scratch is reset.
    conn.FileName = scratch.FileName;
    ResetSMTPConnection(scratch, true);
    return result;
}

// Decides whether a forward target accepts the message and leaves the results of its rules on the
// current recipient, where DeliverToMailbox reads them. Call it right before the delivery.
bool CheckForwardTarget(TSMTPConnection& conn, const TUserSetting& account,
                        std::string_view address) {
    const std::string bare = ExtractAddress(address, true);
    // Only user accounts have their quota tested, and before the attributes are touched.
    if (account.Kind == aaUser) {
        const auto at = bare.find('@');
        const std::string domain = at == std::string::npos ? std::string() : bare.substr(at + 1);
        if (!CheckAccountQuota(account, bare, domain, conn.MessageSize)) return false;
    }
    const std::int32_t index = conn.RecipientIndex;
    // Folder, header edits and flags still come from the account that forwards. Left in place,
    // they would be applied to the target's mailbox.
    ClearRecipientAttr(conn, index, saFolder);
    ClearRecipientAttr(conn, index, saHeader);
    ClearRecipientAttr(conn, index, saFlags);
    // The target's own rules may refuse the forwarded copy.
    const auto at = bare.find('@');
    const std::string domain = at == std::string::npos ? std::string() : bare.substr(at + 1);
    // A rule result of 2 is the refusal; with any other the delivery goes on.
    return RunAccountRules(conn, account, domain, {}, index, nullptr) != 2;
}

namespace {

// Delivers to the local Address (Mailbox@Domain) as a forward target.
bool ForwardToLocal(TSMTPConnection& conn, const std::string& address, const std::string& mailbox,
                    const std::string& domain) {
    // A user account that is disabled for receiving is handled like an address that does not exist
    // and falls to the unknown-recipient settings.
    TUserSetting account;
    if (FindAccount(address, account) &&
        !(account.Kind == aaUser && account.Variant.User.State == usDisabledReceive)) {
        // The key is made from the account and not from the address as written, so two aliases of
        // one account lead to one delivery.
        std::string key;
        GetAccountClusterAddress(account, key);
        if (conn.Dedupe && conn.Dedupe->CheckKey(key)) return true;    // served already
        if (!CheckForwardTarget(conn, account, address)) return true;  // refused by its owner
        return DeliverToAccountHook().CallOr(false, conn, account, address, -1);
    }
    return DeliverToUnknownRecipientHook().CallOr(false, conn, mailbox, domain);
}

}  // namespace

// Sends the message to each item of a semicolon-separated list: chat address, SMS, local account
// or outside address. A failure is remembered and the remaining items are still tried. The sender
// given here applies to requeued and outgoing copies; local targets see the connection's own.
bool ForwardMessageCopy(TSMTPConnection& conn, std::string_view recipientsIn,
                        std::string_view sender, bool direct) {
    if (recipientsIn.empty()) return true;
    std::string recipients(recipientsIn);
    // Expanded before the split, so one variable can yield several recipients.
    if (recipients.find("%%") != std::string::npos)
        recipients = ExpandMessageVariablesHook().CallOr(recipients, conn, recipients, true, false);
    // In this mode the whole list goes back to the incoming queue instead of being delivered
    // inside the current delivery. SendMessageCopies passes direct as true and so skips this.
    if (MailServer().C_Mail_SMTP_Delivery_MDAInternal && !direct)
        return RequeueIncomingMessage(conn, false, recipients, false, true, sender);
    recipients = WithSemicolon(recipients);

    bool result = true;
    std::size_t start = 0;
    while (start < recipients.size()) {
        auto end = recipients.find(';', start);
        if (end == std::string::npos) end = recipients.size();
        const std::string item = Trim(recipients.substr(start, end - start));
        // Moves on before any of the continue statements, so a skipped item cannot stall the loop.
        // In "a; ;b" the middle item trims to nothing and is passed over.
        start = end + 1;
        if (item.empty()) continue;
        const std::string lower = LowerCase(item);
        if (IsXMPPAddress(item)) {
            if (!SendMessageAsIMHook().CallOr(false, conn.FileName.str(), item, std::string_view(),
                                              false))
                result = false;
            continue;
        }
        // Searched in the lower-cased item, so "SMS:" is found too. The outcome of the hook does
        // not enter the result.
        if (lower.find("sms:") != std::string::npos) {
            SendMessageAsSMSHook().CallIfSet(conn, item);
            continue;
        }
        const std::string address = ExtractAddress(item, true);
        std::string mailbox, domain;
        SplitAddress(address, mailbox, domain);
        // An item without a domain cannot be routed; it is left out and does not count as a
        // failure.
        if (domain.empty()) continue;
        if (IsLocalDomain(domain, false)) {
            try {
                if (!ForwardToLocal(conn, address, mailbox, domain)) result = false;
            } catch (const std::exception& e) {
                // An exception from one local target is logged and counted here, so that the
                // targets after it still get their copy.
                LogDelivery("Forward to " + address + " failed: " + e.what());
                result = false;
            }
            continue;
        }
        // The sender is changed for this one queue call and then put back, because later items and
        // the caller use the same connection. An empty sender leaves it alone.
        const auto savedFrom = conn.MailFrom;
        if (!sender.empty()) conn.MailFrom = std::string(sender);
        const bool queued =
            PutIntoOutgoingQueueHook().CallOr(false, conn, address, std::string_view(), false);
        conn.MailFrom = savedFrom;
        if (!queued) result = false;
    }
    return result;
}

// Handles a mailbox with no usable account according to its domain: standard domains follow their
// unknown-user setting, queue domains use their first account, and backup or distributed domains
// pass the message to another host.
bool DeliverToUnknownRecipient(TSMTPConnection& conn, std::string_view mailboxIn,
                               std::string_view domainIn) {
    // Kept as received, because mailbox and domain may be replaced below, while the report must
    // name the address the sender wrote.
    const std::string original = std::string(mailboxIn) + "@" + std::string(domainIn);
    if (conn.NestingLevel >= kMaxDeliveryNesting) {
        ReportNestingLimit(conn, original);
        return true;
    }
    TNestingGuard nesting(conn);
    const TMailServer& s = MailServer();
    std::string badMail = s.Config.C_Mail_SMTP_Delivery_BadMail.str();
    // Uses the first address of a list: "a;b" gives "a". Without a semicolon find returns npos and
    // the whole text is kept.
    badMail = Trim(badMail.substr(0, badMail.find(';')));
    std::string mailbox(mailboxIn);
    std::string domain(domainIn);

    TDomainConfig config;
    if (!LoadDomainConfig(domain, config)) return false;
    // An alias is followed one step, and from here on domain names its target. If that is an alias
    // again, it is treated as a standard domain below.
    if (config.D_Type == dtAlias) {
        domain = Trim(config.D_DomainValue.view());
        if (!LoadDomainConfig(domain, config)) return false;
    }
    TUserSetting badMailAccount;
    const bool haveBadMail = !badMail.empty() && FindAccount(badMail, badMailAccount);

    // Delivers to every item of Targets.
    auto forwardToTargets = [&](std::string targets) {
        // Unlike ForwardMessageCopy, this list is not expanded or requeued and knows no chat or
        // SMS items.
        targets = WithSemicolon(TrimRight(targets));
        bool ok = true;
        std::size_t start = 0;
        while (start < targets.size()) {
            auto end = targets.find(';', start);
            if (end == std::string::npos) end = targets.size();
            const std::string item = Trim(targets.substr(start, end - start));
            start = end + 1;
            if (item.empty()) continue;
            const std::string address = ExtractAddress(item, true);
            std::string itemMailbox, itemDomain;
            SplitAddress(address, itemMailbox, itemDomain);
            if (IsLocalDomain(itemDomain, false)) {
                TUserSetting account;
                if (FindAccount(address, account) &&
                    !(account.Kind == aaUser && account.Variant.User.State == usDisabledReceive)) {
                    std::string key;
                    GetAccountClusterAddress(account, key);
                    // An account served already is passed over and leaves the result as it is, as
                    // does one that refuses the message in the next step.
                    if (conn.Dedupe && conn.Dedupe->CheckKey(key)) continue;
                    if (CheckForwardTarget(conn, account, address))
                        ok = DeliverToAccountHook().CallOr(false, conn, account, address, -1) && ok;
                } else if (UpperCase(itemDomain) != UpperCase(domain)) {
                    // An unknown address in another domain is settled by that domain's settings.
                    // The nested call raises the level, so domains that point at each other stop
                    // at the limit.
                    ok = DeliverToUnknownRecipient(conn, itemMailbox, itemDomain) && ok;
                } else if (haveBadMail) {
                    // An unknown address in the same domain would meet the same settings again, so
                    // it goes to the bad-mail account, or nowhere if there is none.
                    ok = DeliverToAccountHook().CallOr(false, conn, badMailAccount, badMail, -1) &&
                         ok;
                }
            } else {
                ok = PutIntoOutgoingQueueHook().CallOr(false, conn, address, std::string_view(),
                                                       false) &&
                     ok;
            }
        }
        return ok;
    };

    switch (config.D_Type) {
        case dtStandard:
        case dtAlias: {
            // Tested first, so mail for the postmaster reaches the administrator even where
            // unknown users are rejected.
            if (IsPostmasterAlias(config, mailbox))
                return forwardToTargets(config.D_AdminEmail.str());
            if (config.D_UnknownUsersType == uutForward)
                return forwardToTargets(config.D_UnknownForwardTo.str());
            if (config.D_UnknownUsersType == uutReject) {
                // This copy is an extra: its outcome is not counted, and the sender is told
                // whether or not it was stored.
                if (haveBadMail)
                    DeliverToAccountHook().CallOr(false, conn, badMailAccount, badMail, -1);
                // The message was accepted for a user that does not exist:
                // the sender learns that it was not delivered.
                if (conn.MailFrom.str() != "<>" && !conn.MailFrom.str().empty())
                    SendDSNHook().CallIfSet(conn, dsntFatal, original + ";", std::string_view());
            }
            return true;
        }
        case dtETRNQue: {
            // The first account of the domain receives the mail for all its mailboxes. A domain
            // without accounts takes the message without a delivery.
            TUserSetting first;
            if (GetAccountByIndex(domain, first, 0) < 0) return true;
            return DeliverToAccountHook().CallOr(false, conn, first,
                                                 MainAlias(first) + "@" + domain, -1);
        }
        case dtBackup:
        case dtDistributed: {
            TSMTPConnection scratch;
            // The level goes along, so that anything the scratch connection starts still counts
            // towards the same limit.
            scratch.NestingLevel = conn.NestingLevel;
            scratch.FileName = conn.FileName;
            scratch.MailFrom = conn.MailFrom;
            scratch.MessageID = conn.MessageID;
            scratch.IsListMessage = conn.IsListMessage;
            scratch.ListFile = conn.ListFile;
            scratch.MessageSize = conn.MessageSize;
            if (!SetConnectionRecipientsHook().CallIfSet(scratch, mailbox + "@" + domain, false,
                                                         std::string_view()))
                LoadRecipientList(scratch, "<" + mailbox + "@" + domain + ">;");
            // Uses the first host of a list: "one;two" gives "one".
            std::string host = config.D_DomainValue.str();
            host = TrimRight(host.substr(0, host.find(';')));
            scratch.HostSet = true;
            scratch.Host = host.substr(0, 63);
            const bool queued = PutIntoOutgoingQueueHook().CallOr(
                false, scratch, scratch.Recipients, std::string_view(), true);
            // Handed back before the archive step, which reads the message through conn.FileName.
            conn.FileName = scratch.FileName;
            const auto& c = s.Config;
            // Mail passed on to the other host is treated as outgoing by the archive. It is kept
            // only in the modes that cover both directions, and spam may be left out by its own
            // setting.
            if (c.C_System_Tools_AutoArchive_Enable &&
                (c.C_System_Tools_AutoArchive_Outgoing == ammBoth ||
                 c.C_System_Tools_AutoArchive_Outgoing == ammBothRoot) &&
                (!IsMessageSpam(conn) || !c.C_System_Tools_AutoArchive_DoNotSpam))
                ArchiveMessageHook().CallIfSet(conn.FileName.str(), true, mailbox + "@" + domain);
            ResetSMTPConnection(scratch, true);
            return queued;
        }
        default:
            return true;
    }
}

// Writes copies to the listed folders at once and gathers the listed addresses to send them
// together at the end. The content filters, if asked for, therefore affect the address copies
// only.
void SendMessageCopies(TSMTPConnection& conn, std::string_view sourceFile,
                       std::string_view copyListIn, TAccountType accountType,
                       bool useContentFilters) {
    if (copyListIn.empty()) return;
    std::string copyList(copyListIn);
    if (copyList.find("%%") != std::string::npos)
        copyList = ExpandMessageVariablesHook().CallOr(copyList, conn, copyList, true, false);
    copyList = WithSemicolon(copyList);

    std::string recipients;
    std::size_t start = 0;
    while (start < copyList.size()) {
        auto end = copyList.find(';', start);
        if (end == std::string::npos) end = copyList.size();
        const std::string item = Trim(copyList.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        // A slash marks the item as a folder; anything else is read as an address.
        if (item.find('/') != std::string::npos) {
            // A mailbox folder, relative to the mail store and confined to it.
            std::string folder = item;
            while (!folder.empty() && folder.back() == '/') folder.pop_back();
            // Tests the name before a path is built from it. Trailing slashes are gone by now, and
            // an item of slashes alone arrives here empty.
            if (!IsSafeMailboxSubfolder(folder)) {
                LogDelivery("Copy folder refused: " + item);
                continue;
            }
            std::string path;
            GetAccountMailboxPath(folder, false, {}, path);
            const std::string mailRoot =
                SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str());
            // The finished path is tested as well, since a name that passes on its own must still
            // lead to a place under the mail root.
            if (!IsRealPathInside(mailRoot, path, true)) {
                LogDelivery("Copy folder refused: " + item);
                continue;
            }
            const bool imap = accountType == atIMAPPOP3 || accountType == atIMAP;
            std::string target;
            if (imap) {
                GetIMAPMessageFileName(path, false, 0, target, false);
                // A copy that broke off is deleted, so that no partial message shows up in the
                // folder.
                if (!CopyMessageIMAPForm(target, sourceFile)) std::remove(target.c_str());
                TouchFlagsExtFile(path);
            } else {
                CopyIntoFolder(sourceFile, path, target, ".tmp");
            }
            continue;
        }
        const std::string address = ExtractAddress(item, true);
        // The list holds at most 255 characters, each address counting one more for its semicolon.
        // With 240 in use, an address of 14 fits (255) and one of 15 does not (256); a shorter one
        // later in the list can still be added.
        if (address.empty() || recipients.size() + address.size() + 1 > 255) continue;
        recipients += address + ";";
    }
    if (recipients.empty()) return;

    if (!useContentFilters || !MailServer().Config.C_Mail_Filter_Content_Enable) {
        // Sent directly, so the copies are not put through the incoming queue again.
        ForwardMessageCopy(conn, recipients, std::string_view(), true);
        return;
    }
    TSMTPConnection scratch;
    StartFurtherDelivery(scratch, conn);
    // The filters work on a file of their own, so whatever they change stays out of the message
    // that conn is still delivering.
    scratch.FileName = GetUniqueTempFileName(".tmp", false);
    scratch.Recipients = recipients;
    scratch.ParentRecipients = conn.Recipients;
    scratch.State = TSMTPState::stDataDone;
    // Remembered apart from scratch, so that the removal below hits the file created here whatever
    // name the filters leave in the connection.
    const std::string scratchFile = scratch.FileName.str();
    if (CopyFileSafe(sourceFile, scratchFile, false, false, false)) {
        std::string reply;
        bool useReply = false;
        // Only fltNone lets the copies go out. That is also the answer when no filter hook is
        // installed.
        const TFilterResult filtered =
            ApplyContentFiltersHook().CallOr(fltNone, scratch, reply, useReply, nullptr);
        if (filtered == fltNone) ForwardMessageCopy(scratch, recipients, std::string_view(), true);
    }
    // Runs after a failed copy too, as part of the file may exist by then.
    std::remove(scratchFile.c_str());
    ResetSMTPConnection(scratch, true);
}

}  // namespace corvane
