/*
 * Decides whether an incoming message gets an automatic answer, then composes that answer in a
 * temporary file and hands it to the delivery hook. The answer is a responder text, a return
 * receipt or a notice that a mailbox or list is over its size. The checks run first and return
 * silently; nothing is written for a message that fails one. Two files in the account's folder
 * steer the responder: norespond.dat names senders who get no answer, and respond.dat holds one
 * line per answered sender with a day number. Looking up a sender there and recording him must
 * happen under one lock.
 */
#include "mail/outgoing/Autoresponder.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/SMTPPolicy.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SystemSender.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/SystemNotices.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileNames.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStorage.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

constexpr std::size_t kRespondLineLimit = 255;

// The respond.dat key of Sender: the bare address in angle brackets, lower
// case.
std::string RespondKey(std::string_view sender) {
    // With case and brackets settled here, lines in respond.dat can be compared by plain equality.
    // A sender without an address gives "<>", which RememberSender refuses to store.
    return '<' + LowerCase(ExtractAddress(sender, true)) + ">";
}

// One date of a responder range as a day number; none when it is missing or
// cannot be read.
std::optional<std::int32_t> ParseRangeDate(std::string_view text) {
    // Accepts two forms, 20240315 and 2024/3/15.
    const std::string t = Trim(text);
    int y = 0, m = 0, d = 0;
    // The digit test is needed besides the length, because "2024/3/5" also has eight characters
    // and belongs to the other form.
    if (t.size() == 8 && t.find_first_not_of("0123456789") == std::string::npos) {
        y = std::stoi(t.substr(0, 4));
        m = std::stoi(t.substr(4, 2));
        d = std::stoi(t.substr(6, 2));
    } else {
        const std::string ys = Trim(GetField(t, 0, '/')), ms = Trim(GetField(t, 1, '/')),
                          ds = Trim(GetField(t, 2, '/'));
        // Limiting each part to one to four digits keeps std::stoi from throwing on empty, signed
        // or oversized text. Whether the month and day exist is left to TryEncodeDate.
        for (const std::string* s : {&ys, &ms, &ds})
            if (s->empty() || s->size() > 4 ||
                s->find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
        y = std::stoi(ys);
        m = std::stoi(ms);
        d = std::stoi(ds);
    }
    TDateTime date = 0;
    if (!TryEncodeDate(y, m, d, date)) return std::nullopt;
    // A TDateTime counts days with the time of day as its fraction, so the whole number compares
    // directly with the day RunAutoresponderAt takes from the clock.
    return static_cast<std::int32_t>(date);
}

// The responder file named Name under the autoresp/ folder of Domain; ''
// when the name would leave that folder.
std::string ResponderPathIn(std::string_view name, std::string_view domain) {
    const std::string folder = ResolvePath(LowerCase(domain) + "/autoresp/", "", true);
    const std::string n = NormalizePathSeparators(name);
    // System calls stop at a NUL, so a name containing one could open a different file from the
    // one checked here.
    if (n.find('\0') != std::string::npos || PathClimbsOut(n)) return {};
    // An absolute name is accepted if it starts with the domain's autoresp folder; anything else
    // yields an empty path.
    if (IsAbsolutePath(n)) return n.rfind(folder, 0) == 0 ? n : std::string();
    // The domain becomes part of the path too, so a slash in it would lead to some other folder.
    if (LowerCase(domain).find('/') != std::string::npos || PathClimbsOut(domain)) return {};
    return JoinPathIfRelative(folder, n);
}

// The first address of header field Name of the message, decoded; ''
// when the message has none.
std::string HeaderAddress(const TSMTPConnection& conn, std::string_view name) {
    const std::string value = Trim(GetFileHeaderField(conn.FileName.view(), name));
    if (value.empty()) return {};
    return ExtractAddress(DecodeMimeWords(value), true);
}

// Whether the message says it was sent automatically (RFC 3834).
bool IsAutoSubmitted(const TSMTPConnection& conn) {
    // Parameters after a semicolon are cut off first, so "no; x=y" still counts as written by a
    // person. Any value other than "no" marks the message as automatic. The answers composed below
    // carry "auto-replied", which keeps two responders from answering each other endlessly.
    const std::string value = Trim(GetFileHeaderField(conn.FileName.view(), "Auto-Submitted:"));
    if (value.empty()) return false;
    return !SameText(Trim(GetField(value, 0, ';')), "no");
}

// The first alias of Account.
std::string FirstAlias(const TUserSetting& account) {
    return Trim(GetField(account.Aliases.view(), 0, ';'));
}

}  // namespace

// Tests one line of semicolon-separated patterns. An entry that still has an @ after a leading one
// is removed is compared with the whole address, any other with the domain alone. For
// "@far.example;bob@*.net", the first entry matches every mailbox at far.example, the second
// matches bob at any domain ending in .net.
bool MatchNoRespondLine(std::string_view line, std::string_view mailbox, std::string_view domain) {
    std::string text(line);
    // The closing semicolon guarantees that each find() below succeeds, so the last entry needs no
    // special case. An empty line becomes a single empty entry, which is skipped.
    if (text.empty() || text.back() != ';') text += ';';
    const std::string address = LowerCase(std::string(mailbox) + "@" + std::string(domain));
    const std::string dom = LowerCase(domain);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find(';', pos);
        std::string entry = LowerCase(Trim(text.substr(pos, end - pos)));
        pos = end + 1;
        if (!entry.empty() && entry[0] == '@') entry.erase(0, 1);
        if (entry.empty()) continue;
        const bool whole = entry.find('@') != std::string::npos;
        if (MatchWildcard(whole ? address : dom, entry)) return true;
    }
    return false;
}

// The folder must end in a separator, since the file name is simply appended to it.
bool IsNoRespondSender(std::string_view sender, std::string_view folder) {
    const std::string bare = ExtractAddress(sender, true);
    // Without an address there is nobody to answer, so such a sender is treated like a listed one.
    if (bare.empty() || Trim(sender) == "<>") return true;
    std::string mailbox, domain;
    SplitAddress(bare, mailbox, domain, false);
    for (const std::string& raw : NoticeFileLines(std::string(folder) + "norespond.dat")) {
        const std::string line = Trim(StripComment(raw));
        if (!line.empty() && MatchNoRespondLine(line, mailbox, domain)) return true;
    }
    return false;
}

// In mode 3 an entry expires: with day 45000 and a period of 7, the sender still counts as
// answered on day 45006 and no longer on 45007. In the other modes a line for the sender counts
// whatever its day. The first line with the sender's key decides.
bool AlreadyAnswered(std::string_view sender, std::string_view folder, std::uint8_t respondMode,
                     std::int32_t periodDays, std::int32_t today) {
    const std::string key = RespondKey(sender);
    for (const std::string& line : NoticeFileLines(std::string(folder) + "respond.dat")) {
        if (GetField(line, 0, ';') != key) continue;
        const std::string dayText = Trim(GetField(line, 1, ';'));
        if (respondMode == 3 && !dayText.empty()) {
            // Held in 64 bits so that adding the period to a large day cannot overflow. A day of
            // zero or less never expires, so a damaged entry suppresses answers rather than
            // repeating them.
            const std::int64_t day = StrToNum(dayText);
            return !(day > 0 && today >= day + periodDays);
        }
        return true;
    }
    return false;
}

// Rewrites respond.dat with the sender's line set to today, which starts a new period in mode 3.
// Other senders' lines are kept and blank ones dropped. The caller has to hold the folder's lock:
// two rewrites at once would both start from the old content, and the later one would drop the
// sender the earlier one had added.
bool RememberSender(std::string_view sender, std::string_view folder, std::int32_t today) {
    const std::string key = RespondKey(sender);
    if (key == "<>") return false;
    const std::string fileName = std::string(folder) + "respond.dat";
    const std::string entry =
        (key + std::string(";") + std::to_string(today)).substr(0, kRespondLineLimit);
    std::string text;
    bool replaced = false;
    for (const std::string& line : NoticeFileLines(fileName)) {
        if (line.empty()) continue;
        if (GetField(line, 0, ';') == key) {
            text += entry + "\r\n";
            replaced = true;
        } else {
            text += line + "\r\n";
        }
    }
    if (!replaced) text += entry + "\r\n";
    // The new content replaces the file in one step, so a failed write does not leave a
    // half-written list behind.
    return ReplaceFileAtomic(fileName, text, true);
}

// Both ends are included: "20240701-20240714" allows the 1st as well as the 14th. A missing or
// unreadable date leaves its side open, and text without a dash is a start date alone. Dates
// cannot use dashes themselves, because the first dash splits the range.
bool ResponderRangeAllows(std::string_view range, std::int32_t today) {
    const std::size_t dash = range.find('-');
    const std::string_view fromText = range.substr(0, dash);
    const std::string_view toText =
        dash == std::string_view::npos ? std::string_view() : range.substr(dash + 1);
    const auto from = ParseRangeDate(fromText);
    const auto to = ParseRangeDate(toText);
    if (from && today < *from) return false;
    if (to && today > *to) return false;
    return true;
}

// The account's ResponderFile field holds a name and, after a semicolon, the date range that
// RunAutoresponderAt reads. With no name, the account's own responder.dat is used.
std::string FindResponderFile(const TUserSetting& account, std::string_view mailboxFolder,
                              std::string_view domain) {
    const std::string name = Trim(GetField(account.Variant.User.ResponderFile.view(), 0, ';'));
    if (name.empty()) return std::string(mailboxFolder) + "responder.dat";
    std::string path = ResponderPathIn(name, domain);
    if (path.empty()) {
        WriteLog(0, ltError, "SYSTEM",
                 "Responder file " + name + " refused: it lies outside the autoresp folder", 2);
        return {};
    }
    // The domain's own folder comes first. If the file is not there and the domain is an alias,
    // the same name is looked up under the domain it stands for. Otherwise the path is returned
    // although no file exists at it.
    if (FileExists(path)) return path;
    TDomainConfig config{};
    if (LoadDomainConfig(domain, config) && config.D_Type == dtAlias &&
        !Trim(config.D_DomainValue.view()).empty())
        return ResponderPathIn(name, Trim(config.D_DomainValue.view()));
    return path;
}

// Supplies the clock, so that the date rules can be run for any chosen moment through
// RunAutoresponderAt.
void RunAutoresponder(TSMTPConnection& conn, const TUserSetting& account, TReplyType mode,
                      std::string_view recipient) {
    RunAutoresponderAt(conn, account, mode, recipient, Now());
}

// Works in three stages: reject, choose the reply address and subject, then write and deliver. The
// sender is recorded in the second stage, before the answer exists, so an answer that later fails
// to be written or delivered still counts as given.
void RunAutoresponderAt(TSMTPConnection& conn, const TUserSetting& account, TReplyType mode,
                        std::string_view recipient, TDateTime now) {
    const std::string sender = Trim(conn.MailFrom.view());
    // An empty envelope sender marks a bounce or similar notice; answering it could start a mail
    // loop.
    if (sender.empty() || sender == "<>" || ExtractAddress(sender, true).empty()) return;
    if (IsMessageSpam(conn) || IsAutoSubmitted(conn)) return;
    if (SameText(Trim(GetFileHeaderField(conn.FileName.view(), "Precedence:")), "bulk")) return;

    const TUserAccount& user = account.Variant.User;
    const bool userAccount = account.Kind == aaUser;
    // The time of day is dropped, so that all deliveries of one day compare alike with the dates
    // in respond.dat and in the range.
    const std::int32_t today = static_cast<std::int32_t>(std::floor(now));
    std::string mailbox, domain;
    SplitAddress(ExtractAddress(recipient, true), mailbox, domain, false);
    std::string folder;
    GetAccountFolder(account, ExtractAddress(recipient, true), folder);

    std::string replyTo;
    std::string subject;
    // The lowest two bits are the mode, the bits above them the period in days. A value of 31, for
    // example, means mode 3 with 7 days.
    const std::uint8_t respondMode = user.Responder & 0x03;
    // Mode 0 gives no responder text, but a message that asks for a return receipt still gets one.
    const bool receipt = mode == TReplyType::rtRespond && respondMode == 0;
    // Held from the sender check until the sender is remembered, so that two
    // deliveries at once answer a sender once.
    std::optional<TInterProcessLock> lock;

    if (mode == TReplyType::rtRespond) {
        if (IsNoRespondSender(sender, folder)) return;
        const std::string range = Trim(GetField(user.ResponderFile.view(), 1, ';'));
        if (!range.empty() && !ResponderRangeAllows(range, today)) return;
        replyTo = sender;
        subject = DecodeMimeWords(Trim(GetFileHeaderField(conn.FileName.view(), "Subject:")));
        if (receipt) {
            // A receipt goes to the address the message names, not to the envelope sender. If the
            // field is missing, replyTo stays empty and the syntax check further down ends the
            // run.
            const std::string to = HeaderAddress(conn, "Return-Receipt-To:");
            replyTo = to.empty() ? std::string() : '<' + to + ">";
            // The prefix is added once, whatever its case, so subjects do not grow as messages go
            // back and forth.
            if (LowerCase(subject).rfind("return receipt:", 0) != 0)
                subject = "Return Receipt: " + subject;
        } else {
            // Requires the To address to be in the recipient's domain and to match one of the
            // account's aliases. A message that reached the account by Cc, a list or a forward
            // therefore gets no answer.
            if (user.RespondOnlyIfToMe) {
                std::string toMailbox, toDomain;
                SplitAddress(HeaderAddress(conn, "To:"), toMailbox, toDomain, true);
                if (!SameText(toDomain, domain) ||
                    !MatchItemLists(toMailbox, account.Aliases.view(), true))
                    return;
            }
            if (LowerCase(subject).rfind("re:", 0) != 0) subject = "Re: " + subject;
            // Mode 1 skips this block and answers each message; modes 2 and 3 need the record of
            // senders.
            if (respondMode == 2 || respondMode == 3) {
                ForceDirectories(folder);
                lock.emplace(folder);
                if (AlreadyAnswered(replyTo, folder, respondMode, user.Responder >> 2, today))
                    return;
                // A failed write is logged but does not stop the answer; the cost is that the
                // sender may be answered again.
                if (!RememberSender(replyTo, folder, today))
                    WriteLog(0, ltError, "SYSTEM",
                             "Could not record the answered sender in " + folder + "respond.dat",
                             2);
                // Released before the answer is composed and delivered, so that slow delivery does
                // not hold up others working on the same folder. The early return above releases
                // it through the destructor.
                lock.reset();
            }
        }
        std::string reply;
        if (replyTo.empty() || !CheckAddressSyntax(replyTo, reply, true)) return;
    } else {
        replyTo = sender;
    }
    if (replyTo == "<>") return;

    TSMTPConnection record;
    // The answer takes over the nesting level of the message that caused it instead of starting a
    // new count.
    record.NestingLevel = conn.NestingLevel;
    if (mode == TReplyType::rtRespond) {
        std::string cluster;
        GetAccountClusterAddress(account, cluster);
        // The hook may substitute another sender address; when none is set, CallOr returns the
        // account's cluster address unchanged.
        record.MailFrom =
            '<' + ExtractAddress(MakeNoReplyAddressHook().CallOr(cluster, cluster), true) + ">";
    } else {
        // A size notice goes out with the null sender, so a failure to deliver it produces no
        // further bounce.
        record.MailFrom = "<>";
    }
    const std::string file = GetUniqueTempFileName(".tmp", false);
    record.FileName = file;
    record.MessageID = MakeMessageFileName();
    TTextFile out;
    AssignTextFileName(out, file);
    // The first attempt usually succeeds; a failure may just mean that the temporary folder does
    // not exist yet, so it is created and the file tried once more.
    if (!out.Rewrite()) {
        ForceDirectories(FolderOf(file));
        if (!out.Rewrite()) {
            WriteLog(0, ltError, "SYSTEM", "Could not create the answer file " + file, 2);
            ResetSMTPConnection(record, true);
            return;
        }
    }

    // Uses the account's first alias with the domain the message was sent to, so mail to a
    // secondary alias is answered from the main one.
    const std::string ownAddress = '<' + FirstAlias(account) + "@" + domain + ">";
    const std::string originalSubject =
        DecodeMimeWords(Trim(GetFileHeaderField(conn.FileName.view(), "Subject:")));
    bool written = true;
    try {
        if (mode == TReplyType::rtMaxSize) {
            const std::string from = GetSystemSender("");
            subject =
                stDeliveryProblems.Get() + (userAccount ? stMaxSizeString.Get() : stMaxList.Get());
            std::string header;
            WriteSystemMessageHeader(header, from, replyTo, subject, nullptr, false, false, true);
            out.Write(header);
            // Must come directly after the generated header, because the empty line written next
            // ends the header block and later lines belong to the body.
            out.WriteLine("Auto-Submitted: auto-replied");
            out.WriteLine();
            out.WriteLine(subject);
            out.WriteLine();
            out.WriteLine(stFollowingAddress.Get());
            out.WriteLine(ownAddress);
            out.WriteLine();
            out.WriteLine(userAccount ? stMailBoxSize.Get() : stMailListSize.Get());
            out.WriteLine();
            out.WriteLine(StuffMessageText("Subject: " + originalSubject));
            out.WriteLine(std::string("Date: ") +
                          Trim(GetFileHeaderField(conn.FileName.view(), "Date:")));
            WriteLog(0, ltSMTP, "SYSTEM", "Mailbox size exceeded " + ownAddress, 2);
        } else {
            std::string from = ownAddress;
            const std::string name = Trim(GetField(account.NameComment.view(), 0, ';'));
            if (!name.empty()) from = name + " " + from;
            // A configured reply address replaces both the name and the account's address.
            // Receipts ignore it, because they confirm this particular mailbox.
            if (!receipt && !Trim(user.ReplyFrom.view()).empty())
                from = Trim(user.ReplyFrom.view());
            // The template is used twice, for the header and then for the body lines. A receipt
            // has none, as its text is built in.
            const std::string templ =
                receipt ? std::string() : FindResponderFile(account, folder, domain);
            WriteTemplateMessageHeader(record, templ, &conn, out, from, replyTo, subject, nullptr,
                                       false, true);
            out.WriteLine("Auto-Submitted: auto-replied");
            out.WriteLine();
            if (!receipt) {
                // Variables are expanded before dot-stuffing, since a value may itself put a dot
                // at the start of a line. Expansion can also clear writeLine, and then the line is
                // left out altogether rather than written empty.
                for (const std::string& line : NoticeFileLines(templ)) {
                    bool writeLine = true;
                    const std::string expanded =
                        ExpandMessageVariablesEx(conn, line, writeLine, &out, true, false);
                    if (writeLine) out.WriteLine(StuffMessageText(expanded));
                }
            } else {
                out.WriteLine(stRRA.Get());
                out.WriteLine();
                out.WriteLine(stRRB.Get());
                out.WriteLine();
                // Each label ends in a space for the output, and the substr() call removes it for
                // the lookup: "Date: " is printed, "Date:" is searched for.
                for (const char* field : {"Message-Id: ", "From: ", "To: ", "Subject: ", "Date: "})
                    out.WriteLine(StuffMessageText(
                        field +
                        Trim(GetFileHeaderField(conn.FileName.view(),
                                                std::string_view(field).substr(
                                                    0, std::string_view(field).size() - 1)))));
                out.WriteLine();
                out.WriteLine(FormatServerText(stRRC.Get(), {std::string(recipient)}));
            }
            WriteLog(0, ltSMTP, "SYSTEM", "Reply to " + replyTo, 2);
        }
        // Text still in the buffer is written out on closing, so success is known only now.
        written = out.Close();
    } catch (const Exception& e) {
        WriteLog(0, ltError, "SYSTEM", "Answer file " + file + " not written: " + e.what(), 2);
        written = false;
    }
    // An answer that was not completely written is dropped instead of being sent cut short.
    if (written && replyTo != "<>" && !replyTo.empty())
        DeliverMessageFileHook().CallOr(false, record, replyTo, true, false, false);
    // Runs whether or not delivery succeeded, so the hook has to be finished with the file when it
    // returns.
    std::remove(file.c_str());
    ResetSMTPConnection(record, true);
}

}  // namespace corvane
