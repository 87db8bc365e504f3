/*
 * Carries out commands mailed to a list server account, on member files of lists and on users'
 * filter files. DeliverToListServer fills a TListServerRequest, looks for a pending confirmation
 * named in the subject and runs its stored command, or else runs the lines of the message. Run
 * checks password and rights and picks the handler. A command that needs consent is stored by
 * AddPendingConfirmation and comes back through CheckPendingConfirmation marked as confirmed.
 * Member and confirmation files change under tlListServer plus a lock file, taken in that order.
 */
#include "mail/lists/ListServer.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MessageTexts.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "mail/lists/ListServerReplies.h"
#include "mail/lists/ListThread.h"
#include "mail/outgoing/MemberLines.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/RuleLines.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The most body text read for commands, and the most command lines of
// one message.
constexpr std::int32_t kMaxCommandText = 64 * 1024;
constexpr std::size_t kMaxCommandLines = 200;
// Random bytes of a confirmation id.
constexpr std::size_t kConfirmationIdBytes = 16;

const std::string kNotPossible =
    "It is not possible to subscribe or unsubscribe anybody for the mailing list: ";

std::string FirstDomain() {
    return GetDomainName(0);
}

// Address with "@" + the server's first domain when it has no '@'.
std::string WithDomain(std::string address) {
    // A bare "joe" becomes "joe@" plus the first domain. Empty input stays empty, which callers
    // rely on to recognise a missing argument.
    address = Trim(address);
    if (!address.empty() && address.find('@') == std::string::npos) address += '@' + FirstDomain();
    return address;
}

std::string Bare(std::string_view address) {
    return LowerCase(ExtractAddress(address, true));
}

bool SameAddress(std::string_view a, std::string_view b) {
    return Bare(a) == Bare(b);
}

// Whether Address is a plain mail address that can stand in a member or
// rule line: allowed address characters only, with an '@'.
bool IsPlainAddress(std::string_view address) {
    return !address.empty() && address.find('@') != std::string_view::npos &&
           FilterAddressChars(address, '\0') == address;
}

// The counterpart of ListFileLines: each line gets a CR LF end, and no lines give an empty text.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// The current local time as seconds since 1970 (the file-date form).
std::int64_t LocalSeconds() {
    return DateTimeToUnixTime(Now());
}

// Goes through the whole of the first text whatever it finds, so the time taken does not tell
// where the first difference lies. Different lengths set diff at the start, so the zeros that
// stand in behind the end of the second text cannot make the two equal.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

// The arguments of Rest: its ','-items, trimmed.
std::vector<std::string> Arguments(std::string_view rest) {
    std::vector<std::string> args;
    SplitToArray(rest, ',', args, true);
    return args;
}

// A missing argument reads as an empty one, so handlers need no check of the count.
std::string Arg(const std::vector<std::string>& args, std::size_t i) {
    return i < args.size() ? args[i] : std::string();
}

// The inter-process lock of a member file: the one the removal of dead
// members takes for the same file (ListThread.h), so that neither
// rewrite can lose the other's change.
std::string MemberFileLock(const std::string& file) {
    return file + ".rem.lock";
}

// Runs one command. A confirmed command comes from the confirmation file; it skips the password
// and is not sent out for confirmation again. The request is held by reference, and handlers leave
// the loaded list, the command word and the reply addresses in it for the answer.
class TListServerCommand {
  public:
    TListServerCommand(TListServerRequest& r, bool confirmed) : r_(r), confirmed_(confirmed) {}

    void Run(std::string_view line);

  private:
    const TMailingListAccount& Server() const { return r_.Server.Variant.List; }
    // ClaimedOwner is deliberately not enough: a sender who only uses an owner's address on an
    // unauthenticated connection has to confirm first.
    bool IsOwner() const { return r_.VerifiedOwner || r_.OwnerConfirmed; }
    void Answer(TResponseType kind, std::string_view text, bool suppress) {
        SendListServerReport(r_, kind, text, suppress);
    }
    void Reply(TResponseType kind, std::string_view text) { Answer(kind, text, suppress_); }
    // Echoes line_, from which the password has been taken out, so Run must have set it before a
    // handler gets here.
    void Error() { Answer(TResponseType::rtNone, cLSListError.Get() + line_, suppress_); }
    bool Allowed() const;
    bool LoadServedList(const std::string& list);
    // Stores a pending request and sends the confirmation request to
    // Confirmers; false (answered with the error text) when it could not
    // be stored.
    void RequestConfirmation(const std::string& member, const std::string& list,
                             const std::string& confirmers, bool ownerRights);

    void Subscribe(const std::vector<std::string>& args);
    void Unsubscribe(const std::vector<std::string>& args);
    void BlackWhiteList(const std::vector<std::string>& args);

    TListServerRequest& r_;
    bool confirmed_;
    bool suppress_ = false;
    std::string line_;  // the command line (without the password)
    std::string rest_;
};

// Maps the command word to a right of the server account. The vacation, blacklist and whitelist
// flags are negative: a set flag forbids. NORMAL and DIGEST need the right to join although
// Unsubscribe carries them out. HELP and unknown words pass, so that Run can answer them with the
// help or an error text.
bool TListServerCommand::Allowed() const {
    const std::string& w = r_.Word;
    const TMailingListAccount& s = Server();
    if (w == "JOIN" || w == "SUBSCRIBE" || w == "JOIN-DIGEST" || w == "SUBSCRIBE-DIGEST" ||
        w == "NORMAL" || w == "DIGEST")
        return s.JoinRight;
    if (w == "LEAVE" || w == "UNSUBSCRIBE" || w == "LEAVE-DIGEST" || w == "UNSUBSCRIBE-DIGEST")
        return s.LeaveRight;
    if (w == "VACATION" || w == "NOVACATION") return !(s.ListFlags & mlfNoVacationRight);
    if (w == "LISTS") return s.ListsRight;
    if (w == "WHICH") return s.WhichRight;
    if (w == "RECIPIENTS" || w == "REVIEW") return s.ReviewRight;
    if (w == "BL" || w == "BLACKLIST") return !(s.ListFlags & mlfNoBlacklistRight);
    if (w == "WL" || w == "WHITELIST") return !(s.ListFlags & mlfNoWhitelistRight);
    return true;
}

// HasList is cleared first, so a refused name cannot leave the list of an earlier command in the
// request. Accepted is only a mailing list that is not itself a list server and that this server
// serves.
bool TListServerCommand::LoadServedList(const std::string& list) {
    r_.HasList = false;
    TUserSetting account;
    if (list.empty() || !FindAccount(list, account) || account.Kind != aaMailingList ||
        account.Variant.List.ListServer || !IsServedList(r_, list))
        return false;
    r_.List = account;
    r_.HasList = true;
    return true;
}

void TListServerCommand::RequestConfirmation(const std::string& member, const std::string& list,
                                             const std::string& confirmers, bool ownerRights) {
    const std::string id = BytesToHex(SecureRandomBytes(kConfirmationIdBytes), false);
    // The request is stored before the id is mailed, since an id without a stored entry could
    // never be confirmed. The stored line_ no longer contains the password.
    if (!AddPendingConfirmation(r_, member, list, id, line_, confirmers, ownerRights)) {
        Error();
        return;
    }
    // The id goes only to the addresses that may confirm.
    r_.ReplyTo = confirmers;
    Answer(TResponseType::rtConfirm, FormatServerText(cLSConfirm.Get(), {member, id}) + list,
           false);
}

void TListServerCommand::Run(std::string_view line) {
    suppress_ = Server().MaxListOn;
    std::string text = Trim(line);
    const std::size_t blank = text.find_first_of(" \t");
    const std::string givenWord = text.substr(0, blank);
    r_.Word = UpperCase(givenWord);
    rest_ = blank == std::string::npos ? std::string() : TrimLeft(text.substr(blank));

    // The password is checked when the command is given; a stored request
    // keeps the command without it.
    if (Server().ClientModerated && !confirmed_) {
        // The password is the first word after the command: "JOIN pw list,addr" leaves "list,addr"
        // in rest_ and "JOIN list,addr" in line_. Both must be rebuilt before arguments are split
        // or the line is stored.
        const std::size_t end = rest_.find_first_of(" \t");
        const std::string given = rest_.substr(0, end);
        if (!ConstantTimeEquals(given, Server().ModeratedPassword.view())) {
            Reply(TResponseType::rtPassword, cLSPassword.Get());
            return;
        }
        rest_ = end == std::string::npos ? std::string() : TrimLeft(rest_.substr(end));
    }
    line_ = rest_.empty() ? r_.Word : r_.Word + ' ' + rest_;
    r_.CommandLine = line_;

    if (!IsOwner() && !Allowed()) {
        // An owner who is not authenticated confirms an owner's command
        // from the owner address.
        if (r_.ClaimedOwner && !confirmed_) {
            // The entry is stored with owner rights, so its confirmed run has OwnerConfirmed set
            // and passes the check above. A confirmed command that is still refused gets the
            // rights answer instead of a further request.
            RequestConfirmation(r_.Requester, {}, r_.Requester, true);
            return;
        }
        Reply(TResponseType::rtRights, cLSRights.Get() + r_.Word);
        return;
    }

    const std::string& w = r_.Word;
    const std::vector<std::string> args = Arguments(rest_);
    if (w == "JOIN" || w == "SUBSCRIBE" || w == "JOIN-DIGEST" || w == "SUBSCRIBE-DIGEST") {
        Subscribe(args);
    } else if (w == "LEAVE" || w == "UNSUBSCRIBE" || w == "LEAVE-DIGEST" ||
               w == "UNSUBSCRIBE-DIGEST" || w == "NORMAL" || w == "DIGEST" || w == "VACATION" ||
               w == "NOVACATION") {
        // The mode and vacation commands go here as well, because they too look up the member's
        // line and rewrite the file.
        Unsubscribe(args);
    } else if (w == "LISTS") {
        Answer(TResponseType::rtLists, w, false);
    } else if (w == "WHICH") {
        const std::string address = WithDomain(rest_);
        Answer(TResponseType::rtWhich, address.empty() ? r_.Requester : address, false);
    } else if (w == "RECIPIENTS" || w == "REVIEW") {
        const std::string list = WithDomain(Arg(args, 0));
        if (LoadServedList(list))
            Answer(TResponseType::rtReview, list, false);
        else
            Answer(TResponseType::rtNone, cLSNoSuchMailingList.Get() + list, false);
    } else if (w == "BL" || w == "BLACKLIST" || w == "WL" || w == "WHITELIST") {
        BlackWhiteList(args);
    } else if (w == "HELP") {
        Answer(TResponseType::rtHelp, w, false);
    } else {
        // The line as the member wrote it: the word keeps its letters.
        Reply(TResponseType::rtNone,
              cLSError.Get() + (rest_.empty() ? givenWord : givenWord + ' ' + rest_));
    }
}

void TListServerCommand::Subscribe(const std::vector<std::string>& args) {
    const bool isDigest = r_.Word.find("-DIGEST") != std::string::npos;
    const std::string list = WithDomain(Arg(args, 0));
    if (!LoadServedList(list)) {
        Reply(TResponseType::rtNone, cLSNoSuchMailingList.Get() + list);
        return;
    }
    const TMailingListAccount& m = r_.List.Variant.List;
    std::string member = r_.Requester;
    const std::string given = WithDomain(Arg(args, 1));
    if (!given.empty()) {
        const std::string bare = ExtractAddress(given, true);
        if (!IsPlainAddress(bare)) {
            Error();
            return;
        }
        std::string name = Arg(args, 2);
        // In a member line ';' separates the fields and the angle brackets enclose the address, so
        // a name containing them would shift or hide what follows.
        name.erase(std::remove_if(name.begin(), name.end(),
                                  [](char c) { return c == ';' || c == '<' || c == '>'; }),
                   name.end());
        member = '<' + bare + '>';
        if (!Trim(name).empty()) member = Trim(name) + ' ' + member;
    }
    const bool other = !SameAddress(member, r_.Requester);
    if (m.SendAllLists == alODBC) {
        Reply(TResponseType::rtNone, kNotPossible + list);
        return;
    }
    // The second ';' field of ListFile limits who may join; when it is empty, this check is
    // skipped.
    const std::string allow = Trim(GetField(m.ListFile.view(), 1, ';'));
    if (!allow.empty()) {
        // "[staff]" names a group: the ']' is at position 6, so the five characters "staff" are
        // taken. Anything else is a file of admitted addresses below the configuration folder.
        const bool admitted =
            allow.front() == '['
                ? IsGroupMember(Bare(member), allow.substr(1, allow.find(']') - 1), true)
                : [&] {
                      std::int32_t count = 0;
                      return IsAddressInFile(ResolvePath(allow, ConfigFolder(), false),
                                             Bare(member), false, count);
                  }();
        if (!admitted) {
            Reply(TResponseType::rtNone, FormatServerText(cLSNotAllowed.Get(), {member}) + list);
            return;
        }
    }
    const std::string file = ListThreadSource(r_.List);
    std::int32_t lines = 0;
    if (IsAddressInFile(file, Bare(member), m.MaxMembers > 0, lines)) {
        Reply(TResponseType::rtNone, FormatServerText(cLSAlready.Get(), {member}) + list);
        return;
    }
    // The address was not found, so the search above went through the whole file and lines is its
    // full count, empty and group lines included. With a maximum of 50, a file of 50 lines takes
    // no further member.
    if (m.MaxMembers > 0 && m.MaxMembers <= lines) {
        Reply(TResponseType::rtNone, FormatServerText(cLSMaxMembers.Get(), {member, list}));
        return;
    }
    // JOIN-DIGEST starts from 4, and given flags are added bit by bit: flags "1" make 5 and the
    // suffix ";5".
    std::string rights = isDigest ? "4" : "";
    const std::string flags = Arg(args, 3);
    if (!flags.empty()) rights = std::to_string(StrToNum(rights) | StrToNum(flags));
    const std::string fields = Arg(args, 4);
    // Fields without rights keep the rights field empty: "x" alone becomes ";;x", so it still
    // stands third in the line.
    std::string suffix = fields.empty() ? rights : rights + ';' + fields;
    if (!suffix.empty()) suffix = ';' + suffix;

    if (!confirmed_) {
        // Another address than the requester's confirms its own
        // subscription (an unverified owner confirms from the owner
        // address).
        if (other && !IsOwner()) {
            RequestConfirmation(member, list, r_.ClaimedOwner ? r_.Requester : Bare(member),
                                r_.ClaimedOwner);
            return;
        }
        // The server account's Digest value decides on confirmation here: 0 asks for none, and 2
        // asks the owners. Any other value, or 2 without an owner address, asks the member. Owners
        // subscribing someone pass through this too.
        if (Server().Digest != 0) {
            const std::string owners = Trim(Server().OwnerAddress.view());
            RequestConfirmation(member, list,
                                Server().Digest == 2 && !owners.empty() ? owners : Bare(member),
                                false);
            return;
        }
    }
    // When someone else is subscribed, that address receives the answer along with the requester.
    if (other && !SameAddress(member, r_.ReplyTo)) r_.ReplyTo += ';' + Bare(member);
    if (file.empty()) {
        Error();
        return;
    }
    bool written = false, already = false;
    {
        // The lock file is the one for removing dead members, and the file is read only after both
        // locks are taken. If the lock file cannot be locked, written stays false and the member
        // gets an error.
        TGlobalLockGuard lock(tlListServer);
        TInterProcessLock fileLock(MemberFileLock(file));
        if (fileLock.Locked()) {
            std::vector<std::string> current = ListFileLines(LoadFileToString(file));
            std::int32_t count = 0;
            // The check above ran without a lock, so the same address may have been added since;
            // it is repeated here before the line is appended.
            already = IsAddressInFile(file, Bare(member), false, count);
            if (!already) {
                current.push_back(member + suffix);
                written = ReplaceFileAtomic(file, JoinLines(current), true);
            }
        }
    }
    if (already) {
        Reply(TResponseType::rtNone, FormatServerText(cLSAlready.Get(), {member}) + list);
    } else if (!written) {
        LogMailQueue("The member file " + file + " could not be written");
        Error();
    } else {
        Reply(TResponseType::rtJoin, FormatServerText(cLSJoin.Get(), {member}) + list);
    }
}

// Removes a member or changes its mode. Both find the member's line in the same way and differ in
// whether it is dropped or rewritten. LEAVE-DIGEST drops the whole line just as LEAVE does; only
// NORMAL takes the digest right alone.
void TListServerCommand::Unsubscribe(const std::vector<std::string>& args) {
    const std::string& w = r_.Word;
    const bool isMode = w == "NORMAL" || w == "DIGEST";
    const bool isVacation = w == "VACATION" || w == "NOVACATION";
    const bool isLeave = !isMode && !isVacation;
    const std::string list = WithDomain(Arg(args, 0));
    if (!LoadServedList(list)) {
        Reply(TResponseType::rtNone, cLSNoSuchMailingList.Get() + list);
        return;
    }
    const TMailingListAccount& m = r_.List.Variant.List;
    std::string member = r_.Requester;
    const std::string given = WithDomain(Arg(args, 1));
    if (!given.empty()) member = '<' + ExtractAddress(given, true) + '>';
    const bool other = !SameAddress(member, r_.Requester);
    if (m.SendAllLists != alListFile) {
        Answer(TResponseType::rtNone, kNotPossible + list, false);
        return;
    }
    const std::string file = ListThreadSource(r_.List);
    std::int32_t lines = 0;
    if (!IsAddressInFile(file, Bare(member), false, lines)) {
        Reply(TResponseType::rtNone, FormatServerText(cLSNoLeave.Get(), {member}) + list);
        return;
    }
    if (!confirmed_) {
        if (other && !IsOwner()) {
            RequestConfirmation(member, list, r_.ClaimedOwner ? r_.Requester : Bare(member),
                                r_.ClaimedOwner);
            return;
        }
        if (Server().Digest != 0) {
            RequestConfirmation(member, list, Bare(member), false);
            return;
        }
    }
    if (other && !SameAddress(member, r_.ReplyTo)) r_.ReplyTo += ';' + Bare(member);

    bool found = false, written = false;
    {
        TGlobalLockGuard lock(tlListServer);
        TInterProcessLock fileLock(MemberFileLock(file));
        if (fileLock.Locked() && FileExists(file)) {
            std::vector<std::string> out;
            const std::string wanted = Bare(member);
            for (const std::string& l : ListFileLines(LoadFileToString(file))) {
                std::string address = l, rights;
                SplitMemberLine(address, rights, true);
                // Only the first line with this address is touched. Group lines, empty lines and
                // others are copied as they stand, so the rewrite keeps their text and order.
                if (found || address.empty() || LowerCase(address) != wanted) {
                    out.push_back(l);
                    continue;
                }
                found = true;
                if (isLeave) continue;
                // Each word sets or clears a single bit, and the member's other rights stay as
                // they were.
                std::int32_t value = GetMemberRights(rights, m.DefaultRights);
                if (w == "DIGEST") value |= mdrDigest;
                if (w == "NORMAL") value &= ~mdrDigest;
                if (w == "VACATION") value &= ~mdrReceive;
                if (w == "NOVACATION") value |= mdrReceive;
                // The first field is taken from the original line, not from the split address, so
                // the member's name and spelling survive.
                std::string rewritten =
                    GetField(l, 0, ';') + ';' + RightsToText(value, m.DefaultRights);
                if (CountChar(';', l) >= 2) rewritten += ';' + GetField(l, 2, ';', true);
                out.push_back(rewritten);
            }
            written = found && ReplaceFileAtomic(file, JoinLines(out));
        }
    }
    // A member known only through a group passes the first check but has no line of its own, and
    // so gets the same answer as an unknown address.
    if (!found) {
        Reply(TResponseType::rtNone, FormatServerText(cLSNoLeave.Get(), {member}) + list);
    } else if (!written) {
        LogMailQueue("The member file " + file + " could not be written; it stays as it was");
        Error();
    } else if (isLeave) {
        Reply(TResponseType::rtLeave, FormatServerText(cLSLeave.Get(), {member}) + list);
    } else {
        Reply(TResponseType::rtLeave,
              FormatServerText(cLSChangedModeTo.Get(), {member, UpperCase(w)}) + list);
    }
}

void TListServerCommand::BlackWhiteList(const std::vector<std::string>& args) {
    const bool isWhite = r_.Word == "WL" || r_.Word == "WHITELIST";
    bool remove = UpperCase(Trim(Arg(args, 2))) == "REMOVE";
    std::string accountArg = Arg(args, 1);
    if (UpperCase(Trim(accountArg)) == "REMOVE") {
        remove = true;
        accountArg.clear();
    }
    const std::string accountAddress =
        accountArg.empty() ? r_.Requester : Bare(WithDomain(accountArg));
    const std::string entry = ExtractAddress(Arg(args, 0), true);
    // Only an owner may change another account's rules. A claimed owner has to confirm first, and
    // anyone else is refused.
    if (!IsOwner() && !SameAddress(accountAddress, r_.Requester)) {
        if (r_.ClaimedOwner && !confirmed_) {
            RequestConfirmation(r_.Requester, {}, r_.Requester, true);
            return;
        }
        Reply(TResponseType::rtRights, cLSRights.Get() + r_.Word);
        return;
    }
    // An empty folder stands for each reason not to go on: no entry, an unknown account, one that
    // is not a user, no mailbox path, or a path that is not confined. They share one error text,
    // so the answer does not tell them apart.
    TUserSetting account;
    std::string folder;
    // A user without a mailbox path has no folder yet.
    if (!entry.empty() && FindAccount(accountAddress, account) && account.Kind == aaUser &&
        !account.Variant.User.MailboxPath.empty()) {
        GetAccountFolder(account, accountAddress, folder);
        if (!IsConfinedAccountPath(folder)) folder.clear();
    }
    // A rule line holds one address: nothing that could start another line
    // or change the rule's meaning.
    if (folder.empty() || entry.empty() ||
        entry.find_first_of(" \t\r\n;:()") != std::string::npos ||
        FilterAddressChars(entry, '\0') != entry) {
        Reply(TResponseType::rtNone, cLSListError.Get() + rest_);
        return;
    }
    const std::string file = folder + "filter.dat";
    bool written = false;
    {
        TInterProcessLock fileLock(file + ".lock");
        std::vector<std::string> lines =
            FileExists(file) ? ListFileLines(LoadFileToString(file)) : std::vector<std::string>();
        for (std::size_t i = lines.size(); i-- > 0;) {
            std::string ruleText, items;
            BWActionType action = aatNone, section = aatNone;
            if (ParseRuleLine(Trim(StripComment(lines[i])), ruleText, action, items, section) ==
                    rtStandard &&
                LowerCase(Trim(ruleText)) == LowerCase(entry))
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!remove) lines.push_back(std::string(isWhite ? "1:" : "0:") + entry);
        // The lines are prepared in any case, but without the lock nothing is written and the
        // command ends in the error answer.
        written = fileLock.Locked() && ReplaceFileAtomic(file, JoinLines(lines), true);
    }
    if (!written) {
        LogMailQueue("The rule file " + file + " could not be written");
        Error();
        return;
    }
    Reply(TResponseType::rtBLWL, FormatServerText(cLSBLWLUpdated.Get(), {accountAddress, entry}));
}

}  // namespace

// "a\r\nb\r\n" splits at LF into "a\r", "b\r" and an empty rest, which is dropped, leaving "a" and
// "b". Empty lines in between are kept, so a file that is read and rewritten does not lose them.
std::vector<std::string> ListFileLines(std::string_view text) {
    std::vector<std::string> lines;
    SplitToArray(text, '\n', lines, false);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (std::string& l : lines)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    return lines;
}

void InitListServerRequest(TListServerRequest& request, TSMTPConnection& conn,
                           const TUserSetting& account, std::string_view recipient) {
    request = TListServerRequest{};
    // The request keeps a pointer, so the connection has to outlive it.
    request.Conn = &conn;
    request.Server = account;
    request.ServerAddress = ExtractAddress(recipient, true);
    // An authenticated sender is known by the account address and counts as verified. Otherwise
    // the requester is merely the envelope sender, and it may be empty.
    if (conn.Authenticated && !conn.SenderAccountAddress.empty()) {
        request.Requester = LowerCase(ExtractAddress(conn.SenderAccountAddress.view(), true));
        request.Verified = !request.Requester.empty();
    } else {
        request.Requester = Bare(conn.MailFrom.view());
    }
    // Both owner flags use the same address test and exclude each other through Verified: one
    // gives owner rights at once, the other only the chance to confirm.
    request.VerifiedOwner =
        request.Verified && IsListServerOwnerAddress(request, request.Requester);
    request.ClaimedOwner = !request.Verified && !request.Requester.empty() &&
                           IsListServerOwnerAddress(request, request.Requester);
    request.ReplyTo = request.Requester;
}

bool IsListServerOwnerAddress(const TListServerRequest& request, std::string_view address) {
    const std::string wanted = Bare(WithDomain(std::string(address)));
    // A message without a sender has no address and must not match an owner list.
    if (wanted.empty()) return false;
    std::vector<std::string> items;
    SplitToArray(request.Server.Variant.List.OwnerAddress.view(), ';', items, true);
    std::string owners;
    // Group items go to the matcher unchanged, while others are completed and lower-cased:
    // "Admin;[staff]" becomes "admin@", the first domain and ";[staff];".
    for (const std::string& item : items) {
        if (item.empty()) continue;
        owners += (item.front() == '[' ? item : Bare(WithDomain(item))) + ';';
    }
    return MatchItemLists(wanted, owners, true);
}

// Served lists are determined in one of two ways. With a list file and SendAllLists 0 it is the
// addresses in that file, and a missing file serves none. Otherwise it is the lists in the
// server's own domain, where an address without a domain counts as being in the first domain.
bool IsServedList(const TListServerRequest& request, std::string_view listAddress) {
    const TMailingListAccount& s = request.Server.Variant.List;
    const std::string listFile = Trim(GetField(s.ListFile.view(), 0, ';'));
    const std::string wanted = Bare(listAddress);
    if (!listFile.empty() && s.SendAllLists == 0) {
        const std::string file = ResolvePath(listFile, ConfigFolder(), false);
        if (!FileExists(file)) return false;
        for (const std::string& l : ListFileLines(LoadFileToString(file)))
            if (!wanted.empty() && Bare(Trim(l)) == wanted) return true;
        return false;
    }
    std::string serverDomain = GetAddressDomain(request.ServerAddress);
    if (serverDomain.empty()) serverDomain = LowerCase(FirstDomain());
    std::string listDomain = GetAddressDomain(wanted);
    if (listDomain.empty()) listDomain = LowerCase(FirstDomain());
    return listDomain == serverDomain;
}

// Searches a member file for an address, directly or through a group. lineCount is the full number
// of lines only when nothing was found or countAll is set; otherwise it stops at the hit. An empty
// name or a missing file gives false and 0.
bool IsAddressInFile(std::string_view fileName, std::string_view address, bool countAll,
                     std::int32_t& lineCount) {
    lineCount = 0;
    if (fileName.empty() || !FileExists(fileName)) return false;
    const std::string wanted = Bare(address);
    bool found = false;
    for (const std::string& l : ListFileLines(LoadFileToString(fileName))) {
        ++lineCount;
        if (found) continue;
        std::string item = l, rights;
        SplitMemberLine(item, rights, true);
        if (item.empty()) continue;
        // An item in brackets or without '@' is a group, so "[staff]" and "staff" ask for the same
        // one.
        if (item.front() == '[' || item.find('@') == std::string::npos) {
            const std::string group =
                item.front() == '[' ? item.substr(1, item.find(']') - 1) : item;
            found = IsGroupMember(wanted, group, true);
        } else {
            found = LowerCase(item) == wanted;
        }
        if (found && !countAll) return true;
    }
    return found;
}

// Storing and checking have to arrive at the same name, so it depends only on the server account
// and the address it was reached by. A server with a list file keeps its requests beside that
// file, others in their list folder.
std::string ConfirmationFileName(const TListServerRequest& request) {
    const std::string listFile =
        Trim(GetField(request.Server.Variant.List.ListFile.view(), 0, ';'));
    if (!listFile.empty()) return ResolvePath(listFile, ConfigFolder(), false) + ".confirm.dat";
    std::string domain = GetAddressDomain(request.ServerAddress);
    if (domain.empty()) domain = FirstDomain();
    return ListFolder(request.Server, domain) + "listserver.confirm.dat";
}

bool AddPendingConfirmation(const TListServerRequest& request, std::string_view member,
                            std::string_view listAddress, std::string_view id,
                            std::string_view commandLine, std::string_view confirmers,
                            bool ownerRights) {
    const std::string file = ConfirmationFileName(request);
    const std::string line = Trim(GetField(member, 0, ';')) + ';' + std::string(listAddress) + ';' +
                             std::to_string(LocalSeconds()) + ';' + std::string(id) + ';' +
                             URLEncode(commandLine) + ';' + URLEncode(confirmers) + ';' +
                             (ownerRights ? "1" : "0");
    try {
        TGlobalLockGuard lock(tlListServer);
        TInterProcessLock fileLock(file + ".lock");
        if (!fileLock.Locked()) return false;
        std::vector<std::string> lines =
            FileExists(file) ? ListFileLines(LoadFileToString(file)) : std::vector<std::string>();
        lines.push_back(line);
        if (ReplaceFileAtomic(file, JoinLines(lines), true)) return true;
    } catch (const std::exception& e) {
        LogMailQueue("A pending request was not written to " + file + ": " + e.what());
        return false;
    }
    LogMailQueue("A pending request was not written to " + file);
    return false;
}

// Finds the pending request whose id is in the subject and takes it out of the file. The output
// parameters are set only when the result is true. Expired entries met on the way are removed as
// well, even when nothing matches.
bool CheckPendingConfirmation(TListServerRequest& request, std::string_view subject,
                              std::string& member, std::string& listAddress,
                              std::string& commandLine, bool& ownerRights) {
    const std::string file = ConfirmationFileName(request);
    if (!FileExists(file)) return false;
    TGlobalLockGuard lock(tlListServer);
    TInterProcessLock fileLock(file + ".lock");
    if (!fileLock.Locked()) return false;
    std::vector<std::string> lines = ListFileLines(LoadFileToString(file));
    const std::int64_t now = LocalSeconds();
    bool dropped = false, found = false;
    // Fills the gap with the last line instead of moving all the others: dropping A from A, B, C
    // leaves C, B. Since the loop runs from the end, the line moved down has already been examined
    // and none is skipped.
    auto drop = [&lines, &dropped](std::size_t i) {
        lines[i] = lines.back();
        lines.pop_back();
        dropped = true;
    };
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string& l = lines[i];
        const std::int64_t stamp = StrToNum(GetField(l, 2, ';'));
        if (now - stamp > kPendingConfirmationSeconds) {
            drop(i);
            continue;
        }
        const std::string id = GetField(l, 3, ';');
        // The id may stand anywhere in the subject, so a reply prefix does no harm. An empty id is
        // passed over because an empty text is found in any subject.
        if (found || id.empty() || subject.find(id) == std::string_view::npos) continue;
        // Only an address the request went to confirms it (an entry
        // without that field: its member).
        std::string confirmers = URLDecode(GetField(l, 5, ';'), true);
        if (confirmers.empty()) confirmers = GetField(l, 0, ';');
        std::vector<std::string> allowed;
        SplitToArray(confirmers, ';', allowed, true);
        const bool fromConfirmer =
            !request.Requester.empty() &&
            std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) {
                return Bare(WithDomain(a)) == request.Requester;
            });
        if (!fromConfirmer) continue;
        // The fields are copied out before the drop, because l refers to the very line that drop
        // overwrites.
        member = GetField(l, 0, ';');
        listAddress = GetField(l, 1, ';');
        commandLine = URLDecode(GetField(l, 4, ';'), true);
        ownerRights = GetField(l, 6, ';') == "1";
        found = true;
        drop(i);
        break;
    }
    if (dropped && !ReplaceFileAtomic(file, JoinLines(lines)))
        LogMailQueue("The confirmation file " + file + " could not be rewritten");
    return found;
}

void HandleListServerCommand(TListServerRequest& request, std::string_view line, bool confirmed) {
    TListServerCommand(request, confirmed).Run(line);
}

// Returns true on each path, also for a message without a sender or a command that failed: the
// message counts as handled, and failures go to the log.
bool DeliverToListServer(TSMTPConnection& conn, const TUserSetting& account,
                         std::string_view recipient) {
    TListServerRequest request;
    InitListServerRequest(request, conn, account, recipient);
    if (request.Requester.empty()) {
        LogMailQueue("List server " + request.ServerAddress +
                     ": a message without a sender carries no commands");
        return true;
    }
    const std::string file = conn.FileName.str();
    const std::string subject = DecodeMimeWords(GetHeaderField(file, "Subject:"));

    std::string member, list, stored;
    bool ownerRights = false;
    // Tried before the message is read for commands; otherwise a subject carrying an id would
    // itself be run as a command when commands come from the subject.
    if (CheckPendingConfirmation(request, subject, member, list, stored, ownerRights)) {
        const std::string confirmer = request.Requester;
        // The stored command runs in the member's name, not the confirmer's. A plain "JOIN list"
        // names no address, so after an owner's confirmation it would otherwise subscribe the
        // owner. A confirmer who is someone else gets a copy of the answer.
        request.Requester = Bare(member);
        request.ReplyTo = request.Requester;
        if (confirmer != request.Requester) request.ReplyTo += ';' + confirmer;
        request.OwnerConfirmed = ownerRights;
        try {
            HandleListServerCommand(request, stored, true);
        } catch (const std::exception& e) {
            LogMailQueue("List server command failed: " + std::string(e.what()));
        }
        return true;
    }

    std::vector<std::string> lines;
    if (account.Variant.List.ListSubject) {
        lines.push_back(Trim(subject));
    } else {
        std::string text;
        std::int32_t counter = 0;
        ExtractMessageText(file, text, kMaxCommandText, counter);
        std::vector<std::string> raw;
        SplitToArray(text, '\n', raw, true);
        // Empty lines do not count towards the limit; command lines beyond it are ignored.
        for (const std::string& l : raw)
            if (!l.empty() && lines.size() < kMaxCommandLines) lines.push_back(l);
    }
    // Handlers add addresses to ReplyTo or replace it with the confirmers, so it is restored for
    // each line. Otherwise the answer to the second command could go to the people asked to
    // confirm the first.
    const std::string replyTo = request.ReplyTo;
    for (const std::string& l : lines) {
        request.ReplyTo = replyTo;
        request.HasList = false;
        // Caught for each line, so a command that throws does not keep the following ones from
        // running.
        try {
            HandleListServerCommand(request, l, false);
        } catch (const std::exception& e) {
            LogMailQueue("List server command failed: " + std::string(e.what()));
        }
    }
    return true;
}

// Connects delivery with this code through a function pointer, so it has to run before messages
// for list servers are delivered.
void InstallListServerHooks() {
    DeliverToListServerHook().Set(&DeliverToListServer);
}

}  // namespace corvane
