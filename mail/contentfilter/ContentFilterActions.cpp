// The actions of the content filters: see ContentFilterActions.h.
#include "mail/contentfilter/ContentFilterActions.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "core/LogUnit.h"
#include "core/archive/ArchivePacker.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/contentfilter/ContentFilterConditions.h"
#include "mail/contentfilter/ParcelLink.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/ContentFilterRecord.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "net/pcre/PCREBinding.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Every notice of these actions goes out at error level under "SYSTEM", also the ones about
// answers that were withheld on purpose.
void LogAction(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

// Message variables of an administrator's text; each value inserted from
// the message passes Check (false: the whole text is refused) and is
// cleaned by Clean.
template <typename TCheck, typename TClean>
bool ExpandChecked(TSMTPConnection& conn, std::string_view text, std::string& out, TCheck check,
                   TClean clean) {
    // The text is split into pieces first, so Check and Clean see only what came from the message
    // and the administrator's own text passes unchanged. A "/" typed into the setting stays, while
    // a "/" from a subject can refuse the text. After a refusal Out still holds the pieces
    // gathered so far, so a caller must not use it.
    out.clear();
    for (TExpandedPiece& piece : ExpandMessageVariablePieces(conn, text, true)) {
        if (piece.Inserted) {
            if (!check(piece.Text)) return false;
            clean(piece.Text);
        }
        out += piece.Text;
    }
    return true;
}

// A path whose inserted values may not name a folder or climb out of one.
bool ExpandPath(TSMTPConnection& conn, std::string_view text, std::string& out) {
    // With "logs/%%subject%%.log" the subject "plain" gives "logs/plain.log", while "../../escape"
    // makes the whole path fail. A NUL is refused too, because it would end the name early once
    // the path is handed on as a C string.
    return ExpandChecked(
        conn, text, out,
        [](const std::string& v) {
            return v.find('/') == std::string::npos && v.find('\\') == std::string::npos &&
                   v.find("..") == std::string::npos && v.find('\0') == std::string::npos;
        },
        [](std::string&) {});
}

// A text whose inserted values lose CR and LF (one line stays one line).
std::string ExpandLine(TSMTPConnection& conn, std::string_view text) {
    std::string out;
    // The check accepts everything, so the expansion cannot fail and its result needs no test.
    ExpandChecked(
        conn, text, out, [](const std::string&) { return true; },
        [](std::string& v) { v = WithoutLineBreaks(v); });
    return out;
}

// An address list whose inserted values add no further addresses.
std::string ExpandAddressList(TSMTPConnection& conn, std::string_view text) {
    std::string out;
    ExpandChecked(
        conn, text, out, [](const std::string&) { return true; },
        [](std::string& v) {
            std::erase_if(v, [](char c) { return c == ';' || c == ',' || c == '\r' || c == '\n'; });
        });
    // A list longer than 255 bytes loses its tail.
    return out.substr(0, 255);
}

// A later call overwrites an earlier one, so the title left at the end is that of the last
// matching filter that gave a verdict or a score.
void SetTitle(TSMTPConnection& conn, const TContentFilterItem& filter) {
    conn.FilterTitle = Trim(filter.Title);
}

// Delivers the message anew to Addresses with its whole-message verdict.
void DeliverCopy(TSMTPConnection& conn, std::string_view addresses, bool direct) {
    // The copy travels on a connection of its own, while the variables in Addresses are filled
    // from Conn. The reset below runs whether or not the delivery succeeded; a failure is only
    // logged and does not stop the remaining actions.
    TSMTPConnection copy;
    StartFurtherDelivery(copy, conn);
    const std::string list = ExpandAddressList(conn, addresses);
    if (!DeliverMessageFileHook().CallOr(false, copy, list, false, direct, true))
        LogAction("The content filter's copy to " + list + " was not delivered");
    ResetSMTPConnection(copy, true);
}

// Every quoted part of Name replaced by the current date and time in the
// format it holds.
std::string ApplyDateFormats(const std::string& name) {
    // The quotes are taken in pairs from the left: the text before a pair is kept, the text
    // between them is the format, and the search goes on behind the closing quote. An opening
    // quote without a partner ends the loop and stays in the name with all that follows it.
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = name.find('"', pos);
        if (open == std::string::npos) break;
        const std::size_t close = name.find('"', open + 1);
        if (close == std::string::npos) break;
        out += name.substr(pos, open - pos);
        out += FormatDateTime(name.substr(open + 1, close - open - 1), Now());
        pos = close + 1;
    }
    return out + name.substr(pos);
}

// Writes one line to the file. A refused path or a failed write is logged and never raised, so the
// filter run goes on with its next action.
void AppendToFile(TSMTPConnection& conn, const TContentFilterActions& a) {
    if (a.AppendFile.empty()) return;
    std::string file;
    if (!ExpandPath(conn, a.AppendFile, file)) {
        LogAction("The content filter's append file " + a.AppendFile +
                  " takes a path from the message; nothing written");
        return;
    }
    file = ApplyDateFormats(file);
    const std::string line = ExpandLine(conn, a.AppendText) + "\r\n";
    // Appending needs an existing file. A missing one is created by a plain write, and
    // AppendRewrite takes the same way, which leaves the file with just the newest line.
    const bool append = !a.AppendRewrite && FileExists(file);
    bool ok = false;
    try {
        ok = SaveStringToFile(line, file, false, append);
        // A first write can fail because the folder does not exist yet, so the folder is made and
        // the write tried once more. A failed append is not retried: its file was there a moment
        // ago, so a missing folder is not the cause.
        if (!ok && !append) {
            ForceDirectories(FolderOf(file));
            ok = SaveStringToFile(line, file, false, false);
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) LogAction("The content filter could not write to " + file);
}

// Whether the message asks for no automatic answer (RFC 3834).
bool IsAutoSubmitted(const TSMTPConnection& conn) {
    bool found = false;
    const std::string value =
        GetHeaderFieldEx(conn.FileName.view(), "Auto-Submitted: ", found, fhsNormal, {}, {});
    // A missing field and the explicit value "no" both mean an ordinary message; every other
    // value, such as "auto-replied", counts as automatic.
    return found && LowerCase(Trim(value)) != "no";
}

// The mutex and the map are function-local statics, so they are built on first use whatever the
// order in which other globals start. Code that touches RespondTimes must hold this lock.
std::mutex& RespondMutex() {
    static std::mutex m;
    return m;
}
// The keys are lower-case sender addresses and the values are times from NowSeconds. The map lives
// in memory only, so a restart forgets who was answered.
std::map<std::string, std::int64_t>& RespondTimes() {
    static std::map<std::string, std::int64_t> times;
    return times;
}
// The steady clock keeps the interval right when the system time is changed. Its values have no
// meaning as dates and must not be stored beyond the process.
std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True when Sender has had no answer for kRespondInterval; records the
// answer.
bool TakeRespondSlot(const std::string& sender) {
    const std::int64_t now = NowSeconds();
    // The test and the entry happen under one lock, so of two threads with mail from the same
    // sender only one gets the slot. The slot is used up before anything is sent, and a failed
    // send does not give it back.
    std::lock_guard<std::mutex> lock(RespondMutex());
    auto& times = RespondTimes();
    // Expired entries are swept out only once the map has grown past 10000. Entries still within
    // the interval stay, so this is a clean-up threshold and not an upper limit.
    if (times.size() > 10000)
        std::erase_if(times, [now](const auto& e) { return now - e.second >= kRespondInterval; });
    auto it = times.find(sender);
    // With an interval of 3600, a sender answered 3599 seconds ago is refused and one answered
    // 3600 seconds ago gets a new answer.
    if (it != times.end() && now - it->second < kRespondInterval) return false;
    times[sender] = now;
    return true;
}

std::string WithoutTemplateMarks(std::string text) {
    // One character of a pair is erased and the search starts again from the front, so longer runs
    // shrink to a single mark: "%%%" becomes "%%" and then "%". A single "%" or "$" stays readable
    // in the subject.
    for (std::size_t at; (at = text.find("%%")) != std::string::npos;) text.erase(at, 1);
    for (std::size_t at; (at = text.find("$$")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// The tests run from the sender to the automatic mark to the time slot. The slot must come last,
// because asking for it also records the sender, and a message that gets no answer must not use it
// up.
void Respond(TSMTPConnection& conn, const TContentFilterActions& a) {
    const std::string to = LowerCase(ExtractAddress(conn.MailFrom.view(), true));
    // Senders with "%" or "$" are turned away as well, since these characters form the marks of
    // message variables and the address is passed on to the generated message.
    if (to.empty() || to.find('%') != std::string::npos || to.find('$') != std::string::npos) {
        LogAction("The content filter does not answer a message without a sender");
        return;
    }
    if (IsAutoSubmitted(conn)) {
        LogAction("The content filter does not answer the automatic message from " + to);
        return;
    }
    if (!TakeRespondSlot(to)) {
        LogAction("The content filter answered " + to + " recently; no further answer");
        return;
    }
    // A configured subject is taken as it stands. Only an empty one is built from the message,
    // where an existing "re:" in any case is kept: "RE: hello" stays, "hello" becomes "Re: hello".
    std::string subject = a.RespondSubject;
    if (subject.empty()) {
        // Text from the message never reaches the template expansion.
        subject = WithoutTemplateMarks(
            Trim(DecodeMimeWords(GetFileHeaderField(conn.FileName.view(), "Subject: "))));
        if (LowerCase(subject).rfind("re:", 0) != 0) subject = "Re: " + subject;
    }
    SendGeneratedMessage(&conn, a.RespondFrom, to, subject, a.RespondMessage, a.RespondType, 0,
                         true, "Auto-Submitted: auto-replied");
}

// The attachment removal of the anti-virus: every named part (Name empty)
// or the one named Name, dropped (empty Mask) or renamed by Mask.
bool RemoveAttachments(const std::string& file, std::string_view name, std::string_view mask) {
    // The anti-virus removal works from a list of findings, so a single made-up finding that
    // points at the whole message file is passed to it. An empty name also sets the argument that
    // widens the removal to every named part. Neither caller changes conn.FileName afterwards.
    TAttachmentList list;
    auto item = std::make_unique<TAttachmentObject>();
    item->Name = name;
    item->FileName = file;
    item->SourceFile = file;
    item->Action = aaRemovable;
    list.push_back(std::move(item));
    return RemoveInfectedAttachmentsHook().CallOr(false, file, list, true, name.empty(), mask,
                                                  nullptr);
}

bool EditAttachment(TSMTPConnection& conn, std::string_view name, bool strip,
                    std::string_view mask) {
    // An empty name must stop here, because RemoveAttachments would read it as a request for every
    // named part. Strip wins over Mask: it passes the empty mask, which drops the part instead of
    // renaming it.
    if (name.empty()) return false;
    return RemoveAttachments(conn.FileName.str(), name, strip ? std::string_view() : mask);
}

// The last path part of Name without characters that cannot stand in a
// file name; '' when nothing usable is left.
std::string SafeFileName(std::string_view name) {
    // Both kinds of slash count as separators whatever the platform, so "../../climb.txt" gives
    // "climb.txt" and "dir\a.txt" gives "a.txt".
    const std::size_t slash = name.find_last_of("/\\");
    std::string base =
        StripInvalidFileNameChars(slash == std::string_view::npos ? name : name.substr(slash + 1));
    base = Trim(base);
    // This test comes after the stripping and trimming, since only they may reduce a name such as
    // " .. " to "..".
    if (base.empty() || base == "." || base == "..") return {};
    return base;
}

// Unpacks the attachments into a private working folder first and then moves each one to the
// target folder under its cleaned name. The target folder therefore receives only complete, named
// parts.
void Extract(TSMTPConnection& conn, const TContentFilterActions& a) {
    std::string folder;
    if (a.ExtractTo.empty()) return;
    if (!ExpandPath(conn, a.ExtractTo, folder)) {
        LogAction("The content filter's extraction folder " + a.ExtractTo +
                  " takes a path from the message; nothing extracted");
        return;
    }
    folder = SetTrailingSlash(folder);
    std::error_code ec;
    // The error code keeps a failure from throwing. It is not reported here; when the folder is
    // missing, the moves below fail and are logged file by file.
    fs::create_directories(folder, ec);
    // The unique name is taken by an empty file; the working folder stands
    // beside it.
    const std::string reserved = GetUniqueTempFileName(".tmp", false);
    const std::string work = reserved + ".d/";
    TAttachmentList list;
    // Bit 2 of ExtractPackage is handed to the extraction itself, while bit 1 is used below to
    // unpack archives after they were moved. The value 3 asks for both.
    ExtractMessageAttachments(conn.FileName.view(), work, list, false, false,
                              (a.ExtractPackage & 2) != 0, false, 0);
    for (const auto& item : list) {
        // Skipped parts keep OwnsFile, so the loop at the end deletes their files.
        if (item->Name.empty() || item->FileName.empty() || item->Incomplete) continue;
        const std::string name = SafeFileName(item->Name);
        if (name.empty()) continue;
        const std::string target = folder + name;
        // A file of the same name in the folder is replaced, by the move as well as by the copy
        // that stands in for it. Of two attachments with one name the later remains.
        fs::rename(item->FileName, target, ec);
        if (ec) {
            // The working folder may lie on another file system.
            ec.clear();
            fs::copy_file(item->FileName, target, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) {
            LogAction("The content filter could not extract " + name + " into " + folder);
            continue;
        }
        // The file now belongs to the target folder; without this the cleaning loop below would
        // still try to remove it under its old name.
        item->OwnsFile = false;
        const std::string lower = LowerCase(name);
        // The length test demands a character before the extension, so a file named just ".zip" is
        // not unpacked.
        const bool archive =
            lower.size() > 4 && (lower.ends_with(".zip") || lower.ends_with(".idp"));
        if ((a.ExtractPackage & 1) && archive) {
            std::int32_t error = 0;
            // The archive is deleted only when the call succeeds and also reports no error.
            // Otherwise it stays in the folder, so its content is not lost.
            if (UnpackArchive(target, folder, error, true, {}, {}, {}, false) && error == 0)
                RemoveFile(target);
            else
                LogAction("The content filter could not unpack " + target);
        }
    }
    for (const auto& item : list)
        if (item->OwnsFile && !item->FileName.empty()) RemoveFile(item->FileName);
    // The reserved file goes last, because its existence is what keeps the name of the working
    // folder unique.
    fs::remove_all(work, ec);
    RemoveFile(reserved);
}

void SetRecipientFlagsAndFolders(TSMTPConnection& conn, const TContentFilterActions& a) {
    // Bit 0 is Encrypt, bit 1 says that a priority follows from bit 2 on, and bit 5 says that
    // Flags follow from bit 6 on. Priority 3 gives 2 + 12 = 14 and Flags 2 gives 32 + 128 = 160,
    // together 174. A priority must not exceed 7, or it would reach into bit 5.
    std::uint32_t f = 0;
    if (a.Encrypt) f |= 1;
    if (a.Priority > 0) f |= 2 | (static_cast<std::uint32_t>(a.Priority) << 2);
    if (a.Flags > 0) f |= 32 | (static_cast<std::uint32_t>(a.Flags) << 6);
    const std::int32_t count = conn.RecipientCount;
    for (std::int32_t i = 0; i < count; ++i) {
        // When no action sets a flag the attribute is left alone, so values from an earlier filter
        // survive.
        if (f != 0) SetRecipientAttr(conn, i, saFlags, static_cast<std::int32_t>(f));
        if (a.MoveToFolderSet)
            SetRecipientAttr(conn, i, saFolder, std::string_view(a.MoveToFolder));
    }
    // The copy is made at once, while the move above is only noted on each recipient. Both have a
    // separate Set member, so an empty folder name is a setting too and does not mean "no action".
    if (a.CopyToFolderSet)
        for (std::int32_t i = 0; i < count; ++i)
            CopyMessageToAccountFolder(
                conn, ExtractAddress(GetRecipientAt(conn.Recipients, i), true), a.CopyToFolder);
}

void AddScore(TSMTPConnection& conn, const TContentFilterItem& filter) {
    // The score counts in the total and in the share of other sources. Both must be added before
    // the hook runs, since it judges the message by the new score; its last argument is true for a
    // negative score, which may lift an earlier mark.
    const std::int32_t score = filter.Actions.Score;
    conn.SpamScore += score;
    conn.OtherScore += score;
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i)
        AddRecipientReason(conn, i, srContentFilter);
    SetTitle(conn, filter);
    ApplySpamScoreHook().CallIfSet(conn, true, score < 0);
}

std::string ReplaceMessageFile(TSMTPConnection& conn, const std::string& file) {
    // Only the connection moves to the new file. Deleting the previous one is left to the caller
    // or to the function that wrote the copy.
    conn.FileName = file;
    return file;
}

}  // namespace

std::int32_t EditMessageHeaders(TSMTPConnection& conn, std::string_view lines, bool deleteOld) {
    std::int32_t applied = 0;
    // The added line end closes the last line as well, so the search for '\n' in the loop always
    // succeeds; the empty line it may create is skipped.
    std::string text = std::string(lines) + "\n";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const char op = (line[0] >= '0' && line[0] <= '9') ? line[0] : '0';
        const std::string rest = line.substr(1);
        // Only the first colon separates, so a value may hold colons itself. Without one the whole
        // rest is the name, as in "1X-Spam*".
        const std::size_t colon = rest.find(':');
        std::string name = Trim(rest.substr(0, colon));
        std::string value =
            colon == std::string::npos ? std::string() : Trim(rest.substr(colon + 1));
        bool conditional = false;
        std::string regex;
        if (!name.empty() && name[0] == '^') {
            conditional = true;
            name.erase(0, 1);
            // "^Subject:(.*)||[SPAM] $1" gives the expression "(.*)" and the new value "[SPAM]
            // $1". The first "||" divides them, so the expression cannot contain one. Without bars
            // the new value is empty.
            const std::size_t bars = value.find("||");
            regex = value.substr(0, bars);
            value = bars == std::string::npos ? std::string() : value.substr(bars + 2);
        }
        if (name.empty()) continue;
        const std::string field = name + ": ";
        value = EncodeMimeWordIfNeeded(ExpandMessageVariables(conn, value, true, false), "utf-8",
                                       meQuoted);
        if (conditional) {
            regex = EncodeMimeWordIfNeeded(ExpandMessageVariables(conn, regex, true, false),
                                           "utf-8", meQuoted);
            bool found = false;
            const std::string current =
                GetHeaderFieldEx(conn.FileName.view(), field, found, fhsNormal, {}, {});
            // A missing field or a failed match skips the edit, so it writes no copy and is not
            // counted.
            if (!found || !RegExMatch(regex.c_str(), current.c_str(), 0)) continue;
            // Groups are filled in only when the value holds a '$': "hello" with "[SPAM] $1"
            // becomes "[SPAM] hello". Any other value replaces the field as a whole.
            if (value.find('$') != std::string::npos)
                value = RegExReplace(regex, current, value, 0);
        }
        std::string file = conn.FileName.str();
        // Once an edit was applied, conn.FileName names a copy made by this call, which nobody
        // else needs. Before that it is the caller's file, and only DeleteOld permits its removal.
        const bool dropOld = deleteOld || applied > 0;
        if (op == '0')
            SetMessageHeaderEx(file, field, value, dropOld, true);
        else if (op == '1') {
            const bool mask = name.find('*') != std::string::npos;
            StripMessageHeader(file, mask ? name : field, dropOld, mask);
        } else
            continue;
        // The header functions change the name in File when they have written a new copy. An
        // unchanged name means that nothing was edited, for example when the field to remove was
        // absent.
        if (file != conn.FileName.str()) {
            ReplaceMessageFile(conn, file);
            ++applied;
        }
    }
    return applied;
}

std::uint8_t ApplyContentFilters(TSMTPConnection& conn, std::string& replyText, bool& useReplyText,
                                 const TContentFilters& filters, TContentFilterRecord* record) {
    replyText.clear();
    useReplyText = false;
    TContentFilterRecord own;
    if (record == nullptr) {
        // Every body condition of the list is known before the one scan.
        own.KeysGiven = true;
        // The body is scanned once for all filters, so the words of every active filter must be
        // gathered first; a word added later would not be looked for. A caller with a record of
        // its own has to supply the keys itself.
        for (const TContentFilterItem& f : filters)
            if (f.Active) AddConditionKeys(f.Conditions, own);
        record = &own;
    }
    std::uint8_t r = 0;
    for (const TContentFilterItem& filter : filters) {
        if (!filter.Active) continue;
        bool match = false;
        try {
            match = EvaluateContentFilterConditions(conn, filter.Conditions, *record);
        } catch (...) {
            // An error in one filter's conditions skips that filter only; the ones after it still
            // run.
            match = false;
        }
        if (!match) continue;
        const TContentFilterActions& a = filter.Actions;
        // 1-4: the verdicts and the external filter.
        if (a.Delete) {
            MarkMessageDeleted(conn, srContentFilter, 0);
            // A delete never weakens a result of 2 that an earlier filter set, whereas a reject
            // below always overrides a delete.
            if (r == 0) r = 1;
            SetTitle(conn, filter);
        }
        // Neither mark changes the result, so a message marked as spam or quarantined still
        // returns 0.
        if (a.MarkSpam == 1) {
            MarkMessageSpam(conn, srContentFilter, 0);
            SetTitle(conn, filter);
        } else if (a.MarkSpam == 2) {
            MarkMessageQuarantined(conn, srContentFilter, 0);
            SetTitle(conn, filter);
        }
        if (a.Execute) RunExternalFilterCondition(conn, a.ExternalFilterType, a.ExecuteFilter);
        if (a.Reject) {
            MarkMessageRejected(conn, srContentFilter, 0);
            r = 2;
            SetTitle(conn, filter);
        }
        // 5: the reply text of every matching filter.
        if (a.SMTPResponse) {
            // Each matching filter overwrites both values, so the last one decides. One without an
            // SMTP response also switches UseReplyText off again.
            useReplyText = true;
            replyText = Trim(a.SMTPMessage).substr(0, 255);
        } else {
            useReplyText = false;
            replyText = Trim(filter.Title).substr(0, 255);
        }
        // 6: accept.
        if (a.Accept) {
            // Accept stands after the verdicts and so cancels those of this filter and of earlier
            // ones: Delete with Accept returns 0. A later filter, reached through Continue, can
            // still reject.
            r = 0;
            MarkMessageClean(conn, srContentFilter, 0, false);
            SetTitle(conn, filter);
        }
        // 7-13: changes of the message and messages of its own.
        if (a.FixRFC822) {
            std::string file = conn.FileName.str();
            if (NormalizeMessageLines(file)) ReplaceMessageFile(conn, file);
        }
        // The forward leaves before the header edits and the footer, while CopyMessage further
        // down sends the message with them.
        if (!a.Forward.empty()) DeliverCopy(conn, a.Forward, true);
        if (a.Append) AppendToFile(conn, a);
        if (a.SendMessage)
            SendGeneratedMessage(&conn, a.SendFrom, a.SendTo, a.SendSubject, a.SendMessageText,
                                 a.SendType, static_cast<std::uint8_t>(a.SendSendType), false);
        if (a.Respond) Respond(conn, a);
        if (a.Header) EditMessageHeaders(conn, a.HeaderValue, true);
        if (a.HeaderFooter && (!a.HeaderFile.empty() || !a.FooterFile.empty())) {
            std::string result;
            AddMessageHeaderFooter(conn.FileName.view(), a.HeaderFile, a.FooterFile, &conn, true,
                                   result);
            if (!result.empty()) ReplaceMessageFile(conn, result);
        }
        // 14-17: attachments and the tarpit.
        if (a.Extract) Extract(conn, a);
        if (a.StripAll && !RemoveAttachments(conn.FileName.str(), {}, {}))
            LogAction("The content filter could not strip the attachments of " +
                      conn.FileName.str());
        if (a.ParcelLink.Active) {
            // The filter list is const and may be shared with other threads, so the link settings
            // are worked on in a copy.
            TContentFilterParcelLink link = a.ParcelLink;
            ApplyParcelLink(conn, link);
        }
        if (a.TarpitSender) TarpitAddressHook().CallOr(false, GetConnectionRemoteIP(conn), 'C', 0);
        // 18-21: recipients, score, copy and SQL.
        SetRecipientFlagsAndFolders(conn, a);
        if (a.Score != 0) AddScore(conn, filter);
        if (a.CopyMessage) DeliverCopy(conn, a.CopyMessageTo, false);
        if (a.DB && !a.DBSQL.empty()) RunDatabaseCondition(conn, a.DBConnection, a.DBSQL, false);
        // 22.
        if (!a.Continue) break;
    }
    record->Keys.clear();
    return r;
}

TFilterResult ApplyGlobalContentFilters(TSMTPConnection& conn, std::string& reply, bool& useReply,
                                        TContentFilterRecord* record) {
    // Holding the pointer keeps this list alive for the whole run, even if the global filters are
    // replaced meanwhile.
    const std::shared_ptr<const TContentFilters> filters = GlobalContentFilters();
    switch (ApplyContentFilters(conn, reply, useReply, *filters, record)) {
        case 1:
            return fltDelete;
        case 2:
            return fltReject;
        default:
            return fltNone;
    }
}

void ResetContentFilterResponses() {
    std::lock_guard<std::mutex> lock(RespondMutex());
    RespondTimes().clear();
}

void InstallContentFilterActionHooks() {
    // The second hook lets other code drop or rename a single attachment by the same removal that
    // the strip action uses.
    ApplyContentFiltersHook().Set(&ApplyGlobalContentFilters);
    EditAttachmentHook().Set(&EditAttachment);
}

}  // namespace corvane
