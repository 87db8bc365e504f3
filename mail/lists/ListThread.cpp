#include "mail/lists/ListThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "core/MessageTexts.h"
#include "core/SMTPPolicy.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "core/SystemSender.h"
#include "mail/lists/ListDigests.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/MemberLines.h"
#include "mail/queue/DedupeObject.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/RecipientAttributes.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/DBRoutineServices.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

std::string MailFolder() {
    return SetTrailingSlash(MailServer().C_System_Storage_Dir_MailPath.str());
}

// The lines of Text (CR LF, LF or CR ends).
std::vector<std::string> TextLines(std::string_view text) {
    TStringList list;
    list.SetText(text);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

// The set of lower-cased bare addresses listed in a ".rem" file's text.
std::vector<std::string> DeadAddresses(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& line : TextLines(text)) {
        const std::string bare = LowerCase(Trim(ExtractAddress(Trim(line), true)));
        if (!bare.empty() && std::find(out.begin(), out.end(), bare) == out.end())
            out.push_back(bare);
    }
    return out;
}

// The registry of running list threads.
struct TListThreadEntry {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
};

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
// The running list threads. A thread still running when the process ends
// is waited for here, so the end of the process never meets a thread that
// is still joinable.
struct TListThreadRegistry {
    std::vector<TListThreadEntry> Entries;
    ~TListThreadRegistry() {
        for (TListThreadEntry& e : Entries)
            if (e.Thread.joinable()) e.Thread.join();
    }
};

std::vector<TListThreadEntry>& Registry() {
    static TListThreadRegistry r;
    return r.Entries;
}
std::mutex& StopMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& StopSignal() {
    static std::condition_variable cv;
    return cv;
}
std::atomic<bool>& Stopping() {
    static std::atomic<bool> stopping{false};
    return stopping;
}

std::int64_t RateClock() {
    return ListRateClockHook().CallOr(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

TListRateClockHook& ListRateClockHook() {
    static TListRateClockHook hook;
    return hook;
}

std::string ListAddress(const TUserSetting& account, std::string_view domain) {
    return MainAlias(account) + "@" + std::string(domain);
}

std::string ListFolder(const TUserSetting& account, std::string_view domain) {
    return MailFolder() + std::string(domain) + "/" + MainAlias(account) + "/";
}

std::string ListTextFilePath(std::string_view name) {
    return name.empty() ? std::string() : ResolvePath(name, ConfigFolder(), false);
}

std::string DeadAddressFileName(std::string_view domain, std::string_view aliases) {
    return MailFolder() + std::string(domain) + "/" + Trim(GetField(aliases, 0, ';')) +
           "/deadaddresses";
}

bool AppendDeadAddresses(const TSMTPConnection& conn, std::string_view addresses) {
    const std::string listFile = conn.ListFile.str();
    if (listFile.empty()) return false;
    const std::string list = addresses.empty() ? conn.Recipients : std::string(addresses);
    std::string text;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string bare = Trim(ExtractAddress(Trim(list.substr(start, end - start)), true));
        if (!bare.empty()) text += bare + "\r\n";
        start = end + 1;
    }
    if (text.empty()) return false;
    const std::string remFile = listFile + ".rem";
    TGlobalLockGuard lock(tlListServer);
    ForceDirectories(FolderOf(remFile));
    TInterProcessLock fileLock(remFile + ".lock");
    try {
        return SaveStringToFile(text, remFile, false, true);
    } catch (const std::exception& e) {
        LogMailQueue("Dead addresses not written to " + remFile + ": " + e.what());
        return false;
    }
}

bool RemoveDeadMembers(std::string_view file, bool sqlMode, std::string_view sqlSource) {
    const std::string remFile = std::string(file) + ".rem";
    if (!FileExists(remFile)) return true;
    TGlobalLockGuard lock(tlListServer);
    TInterProcessLock fileLock(remFile + ".lock");
    const std::vector<std::string> dead = DeadAddresses(LoadFileToString(remFile));
    if (dead.empty()) return true;

    std::vector<std::string> kept;  // entries not applied yet
    if (!sqlMode) {
        const std::string member(file);
        if (!FileExists(member)) return false;
        const std::string old = LoadFileToString(member);
        std::string rewritten;
        for (const std::string& line : TextLines(old)) {
            std::string address = line, rights;
            SplitMemberLine(address, rights, true);
            if (!address.empty() &&
                std::find(dead.begin(), dead.end(), LowerCase(address)) != dead.end())
                continue;
            rewritten += line + "\r\n";
        }
        if (rewritten != old && !ReplaceFileAtomic(member, rewritten)) {
            LogMailQueue("The member file " + member + " was not rewritten; it stays as it was");
            return false;
        }
    } else {
        if (!EnsureDatabaseLoaded(false)) return false;
        std::string connection, sql;
        ParseListDBSource(sqlSource, connection, sql);
        for (const std::string& address : dead) {
            std::string reply;
            // An address that is no address never reaches the database; it
            // is dropped from the file as applied.
            if (!CheckAddressSyntax(address, reply, true)) {
                LogMailQueue("Dead address refused: " + address);
                continue;
            }
            bool done = false;
            try {
                TDBAccessGuard gate;
                done = DBExecListStatement(connection, sql, address);
            } catch (const std::exception& e) {
                LogMailQueue(std::string("Dead address not removed: ") + e.what());
            }
            if (!done) kept.push_back(address);
        }
    }
    if (kept.empty()) return RemoveFile(remFile) || !FileExists(remFile);
    std::string rest;
    for (const std::string& a : kept) rest += a + "\r\n";
    ReplaceFileAtomic(remFile, rest);
    return false;
}

bool ScanPlaceholders(std::string_view fileName, std::vector<std::string>& names) {
    names.clear();
    for (const std::string& line : TextLines(LoadFileToString(fileName))) {
        if (line.find("{{") == std::string::npos || line.find("}}") == std::string::npos) continue;
        std::string_view rest = line;
        for (;;) {
            const std::size_t open = rest.find("{{");
            if (open == std::string_view::npos) break;
            rest.remove_prefix(open + 2);
            const std::size_t close = rest.find("}}");
            if (close == std::string_view::npos) break;
            std::string name = Trim(rest.substr(0, close));
            rest.remove_prefix(close + 2);
            if (!name.empty()) names.push_back(std::move(name));
        }
    }
    return !names.empty();
}

std::string PlaceholderValue(TSMTPConnection& conn, std::string_view fields,
                             std::string_view name) {
    if (name.find("%%") != std::string_view::npos)
        return ExpandMessageVariables(conn, name, true, false);
    const std::string key = '&' + LowerCase(name) + '=';
    const std::size_t at = LowerCase(fields).find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    const std::size_t end = fields.find('&', start);
    return URLDecode(
        fields.substr(start, end == std::string_view::npos ? fields.npos : end - start));
}

std::string PersonalizeMessage(TSMTPConnection& conn, std::string_view fileName,
                               std::string_view fields, const std::vector<std::string>& names) {
    const std::string text = LoadFileToString(fileName);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        const std::size_t next = eol == std::string::npos ? text.size() : eol + 1;
        const std::string_view line(text.data() + pos, next - pos);
        pos = next;
        if (line.find("{{") == std::string_view::npos ||
            line.find("}}") == std::string_view::npos) {
            out.append(line);
            continue;
        }
        std::string done;
        std::string_view rest = line;
        for (;;) {
            const std::size_t open = rest.find("{{");
            const std::size_t close =
                open == std::string_view::npos ? open : rest.find("}}", open + 2);
            if (close == std::string_view::npos) break;
            const std::string_view raw = rest.substr(open + 2, close - open - 2);
            done.append(rest.substr(0, open));
            if (std::find(names.begin(), names.end(), raw) != names.end())
                done += OneLine(PlaceholderValue(conn, fields, raw));
            else
                done.append(rest.substr(open, close + 2 - open));
            rest.remove_prefix(close + 2);
        }
        done.append(rest);
        // A value never leaves a stored line starting with a lone dot.
        if (!done.empty() && done[0] == '.' && line[0] != '.') done.insert(0, 1, '.');
        out += done;
    }
    const std::string copy = GetUniqueTempFileName(".tmp", false);
    if (!ReplaceFileAtomic(copy, out)) {
        RemoveFile(copy);
        return {};
    }
    return copy;
}

std::string ListThreadSource(const TUserSetting& account) {
    const TMailingListAccount& m = account.Variant.List;
    const std::string field = m.ListFile.str();
    if (m.SendAllLists == alODBC) return GetField(field, 0, ';') + ";" + GetField(field, 2, ';');
    if (m.SendAllLists == alListFile)
        return ResolvePath(Trim(GetField(field, 0, ';')), ConfigFolder(), false);
    return {};
}

void StartListDelivery(TSMTPConnection& conn, const TUserSetting& account,
                       std::string_view domainIn) {
    const TMailingListAccount& m = account.Variant.List;
    std::string file = conn.FileName.str();
    auto setHeader = [&file, &conn](std::string_view name, std::string_view value) {
        SetMessageHeader(file, name, value, true, true);
        conn.FileName = file;
    };

    // 1. The sender's From as Reply-To or From.
    if (m.SetSender != mhsOff) {
        const std::string from = GetHeaderField(file, "From:");
        if (m.SetSender == mhsOn) {
            setHeader(m.ValueMode == mhvFrom ? "Reply-To: " : "From: ", from);
        } else {
            setHeader("From: ", from);
            setHeader("Reply-To: ", from);
        }
    }
    // 2. The list's own values.
    if (m.SetValue != mhsOff) {
        const std::string value = m.HeaderValue.str();
        const std::string first = EncodeAddressList(GetField(value, 0, '|'), meQuoted, "utf-8");
        if (m.SetValue == mhsOn) {
            setHeader(m.ValueMode == mhvFrom ? "From: " : "Reply-To: ", first);
        } else {
            setHeader("From: ", first);
            setHeader("Reply-To: ", EncodeAddressList(GetField(value, 1, '|'), meQuoted, "utf-8"));
        }
    }
    // 3. The subject prefix; 4. the added headers.
    const std::string subjectAndHeaders = m.SubjectAndHeaders.str();
    const char separator = subjectAndHeaders.find('\xff') != std::string::npos ? '\xff' : '|';
    const std::string prefix = GetField(subjectAndHeaders, 0, separator);
    const std::size_t sepAt = subjectAndHeaders.find(separator);
    const std::string added =
        sepAt == std::string::npos ? std::string() : subjectAndHeaders.substr(sepAt + 1);
    if (!prefix.empty()) {
        bool found = false;
        const std::string raw = GetHeaderFieldEx(file, "Subject:", found, fhsNormal, {}, {});
        if (!found) {
            setHeader("Subject: ", EncodeMimeWordIfNeeded(prefix, "utf-8", meQuoted));
        } else {
            const std::string subject = DecodeMimeWords(raw);
            if (LowerCase(subject).find(LowerCase(prefix)) == std::string::npos)
                setHeader("Subject: ", EncodeMimeWordIfNeeded(TrimRight(prefix + " " + subject),
                                                              "utf-8", meQuoted));
        }
    }
    if (!added.empty()) {
        // Each line is expanded on its own and kept on one line, so that a
        // value taken from the message cannot add a header line.
        for (const std::string& rawLine : TextLines(Trim(added) + "\r\n")) {
            std::string line = rawLine;
            if (line.find('%') != std::string::npos)
                line = OneLine(ExpandMessageVariables(conn, line, true, false));
            line = Trim(line);
            if (line.empty()) break;
            const std::size_t blank = line.find(' ');
            std::string name = line.substr(0, blank);
            // A name written without its colon still makes a header field.
            if (name.back() != ':') name += ':';
            name += ' ';
            const std::string value =
                blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
            setHeader(name, EncodeMimeWordIfNeeded(value, "utf-8", meQuoted));
        }
    }
    conn.FileName = file;

    // 5. The domain.
    const std::string domain = domainIn.empty() ? GetDomainName(0) : std::string(domainIn);
    // 6. The digest copy.
    if (m.Digest) StoreDigestItem(file, account, domain);
    // 7. Header and footer texts.
    if (!m.HeaderFile.empty() || !m.FooterFile.empty()) {
        const std::string header = ListTextFilePath(m.HeaderFile.view());
        const std::string footer = ListTextFilePath(m.FooterFile.view());
        std::string result;
        AddMessageHeaderFooter(file, header, footer, &conn, true, result);
        if (!result.empty()) file = result;
        conn.FileName = file;
    }
    // 8. A groupware group that takes mail into its shared mailbox.
    if ((m.GroupFlags & mgfGroupwareShared) && (m.GroupFlags & mgfGroupwareMailDelivery)) {
        StoreInMailboxHook().CallOr(false, conn,
                                    GetRecipientAt(conn.Recipients, conn.RecipientIndex), account,
                                    false, std::string_view(), 0u, false);
        return;
    }
    // 9. The private copy and the thread.
    const std::string copy = GetUniqueTempFileName(".tmp", false);
    if (!CopyFileSafe(file, copy, false, false, false)) {
        LogMailQueue("The list copy " + copy + " could not be written");
        RemoveFile(copy);
        return;
    }
    CreateListThread(copy, conn.MailFrom.view(), ListThreadSource(account), domain,
                     conn.NestingLevel, account, IsMessageSpam(conn), false, false,
                     conn.MessageID.view(), conn.Dedupe);
}

// ---------------------------------------------------------------------------
// TListThread

TListThread::TListThread(std::string_view messageFile, std::string_view sender,
                         std::string_view memberSource, std::string_view domain,
                         std::int32_t nestingLevel, const TUserSetting& account, bool isSpam,
                         bool digestRun, bool allMembers, std::string_view origMsgID,
                         TDedupeObject* dedupe)
    : Account_(account),
      Domain_(domain),
      Sender_(sender),
      MessageFile_(messageFile),
      OrigMsgID_(origMsgID),
      NestingLevel_(nestingLevel),
      IsSpam_(isSpam),
      DigestRun_(digestRun),
      AllMembers_(allMembers) {
    const TMailingListAccount& m = Account_.Variant.List;
    if (MailServer().C_Mail_SMTP_Other_Dedupe && dedupe) {
        dedupe->AddRef();
        Dedupe_ = dedupe;
    }
    const std::string deadFile = DeadAddressFileName(Domain_, Account_.Aliases.view());
    if (m.SendAllLists == alListFile) {
        RemoveDeadMembers(memberSource, false);
        MemberSource_ = GetUniqueTempFileName(".tmp", false);
        if (!CopyFileSafe(memberSource, MemberSource_, false, false, false))
            LogMailQueue(std::string("The member file ") + std::string(memberSource) +
                         " could not be read");
    } else if (m.SendAllLists == alODBC) {
        MemberSource_ = memberSource;
        RemoveDeadMembers(deadFile, true, memberSource);
    }
    Personalized_ = (m.ListFlags & mlfPersonalized) != 0;
    NotFileSource_ = m.SendAllLists != alListFile;
    DefaultRights_ = m.DefaultRights;
    if (m.RemoveDead)
        DeadAddressFile_ = m.SendAllLists == alODBC ? deadFile : std::string(memberSource);
}

TListThread::~TListThread() {
    if (Dedupe_) TDedupeObject::Release(Dedupe_);
}

void TListThread::Execute() {
    try {
        Run();
    } catch (const std::exception& e) {
        LogMailQueue(std::string("Mailinglist thread ended: ") + e.what());
    } catch (...) {
        LogMailQueue("Mailinglist thread ended by an unknown error");
    }
    if (personalCopy_.size()) RemoveFile(personalCopy_);
    if (Account_.Variant.List.SendAllLists == alListFile && FileExists(MemberSource_))
        RemoveFile(MemberSource_);
    if (conn_) ResetSMTPConnection(*conn_, true);
    conn_.reset();
    RemoveFile(MessageFile_);
}

void TListThread::Run() {
    { TGlobalLockGuard started(tlStandard); }
    LogMailQueue("Starting mailinglist thread");
    rateCount_ = 0;
    rateWindowEnd_ = RateClock() + 60000;
    conn_ = std::make_unique<TSMTPConnection>();
    PrepareConnection();

    std::vector<std::string> loaded;
    LoadMembers(loaded);
    // Sorted, one entry per line text in any letter case.
    TStringList sorted;
    sorted.SetCaseSensitive(false);
    sorted.SetDuplicates(dupIgnore);
    sorted.SetSorted(true);
    for (std::string& line : loaded)
        if (!Trim(line).empty()) sorted.Add(std::move(line));
    std::vector<std::string> members;
    for (int i = 0; i < sorted.Count(); ++i) members.push_back(sorted[i]);
    LogMailQueue(std::to_string(members.size()) + " mailinglist members found");
    const std::int32_t maxMembers = Account_.Variant.List.MaxMembers;
    if (maxMembers > 0 && static_cast<std::size_t>(maxMembers) < members.size()) {
        members.resize(static_cast<std::size_t>(maxMembers));
        NotifyMaxMembers();
    }

    // Digest members get the digest instead of single messages only when
    // the list collects digests at all.
    const bool digestList = Account_.Variant.List.Digest != 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& line = members[i];
        LogMailQueue("Processing item " + line + " Begin");
        if (Personalized_) fields_ = '&' + GetField(line, 2, ';') + '&';
        std::string address = line, rights;
        SplitMemberLine(address, rights, false);
        if (!AllMembers_) {
            const bool digest = HasMemberRight(rights, mdrDigest, DefaultRights_);
            if (!HasMemberRight(rights, mdrReceive, DefaultRights_) || (DigestRun_ && !digest) ||
                (!DigestRun_ && digest && digestList))
                address.clear();
        }
        AddMember(address);
        LogMailQueue("Processing item " + line + " End");
        Flush(i + 1 == members.size());
    }
}

void TListThread::PrepareConnection() {
    TSMTPConnection& c = *conn_;
    const TMailingListAccount& m = Account_.Variant.List;
    ResetSMTPConnection(c, true);
    switch (m.ListSender) {
        case lsSender:
            c.MailFrom = '<' + ExtractAddress(Sender_, true) + '>';
            break;
        case lsOwner:
            c.MailFrom = '<' + ExtractAddress(GetField(m.OwnerAddress.view(), 0, ';'), true) + '>';
            break;
        default:
            c.MailFrom = "<>";
            break;
    }
    c.NestingLevel = static_cast<std::uint16_t>(NestingLevel_);
    c.FileName = MessageFile_;
    c.State = TSMTPState::stDataDone;
    c.Recipients.clear();
    c.RecipientCount = 0;
    c.Attributes.clear();
    c.ListFile = DeadAddressFile_;
    c.IsListMessage = !DeadAddressFile_.empty();
    SetMessageIsSpam(c, IsSpam_);
    c.MessageID = MakeMessageFileName();
    c.OrigMsgID = OrigMsgID_;
    c.SenderIsLocal = true;
    c.SenderAccountLoaded = true;
    c.SenderAccount = Account_;
    c.SenderAccountAddress = ListAddress(Account_, Domain_);
    c.MessageSize = static_cast<std::int32_t>(GetFileSizeEx(MessageFile_));
    c.Dedupe = Dedupe_;
}

void TListThread::LoadMembers(std::vector<std::string>& members) {
    const TMailingListAccount& m = Account_.Variant.List;
    std::string file = GetField(MemberSource_, 0, ';');
    bool scanned = false;
    if (m.SendAllLists == alODBC) {
        NotFileSource_ = false;
        file.clear();
        if (EnsureDatabaseLoaded(false)) {
            file = GetUniqueTempFileName(".tmp", false);
            std::string connection, sql, fieldList;
            ParseListDBSource(MemberSource_, connection, sql);
            if (Personalized_) {
                Personalized_ = ScanPlaceholders(MessageFile_, placeholders_);
                scanned = true;
                for (const std::string& name : placeholders_)
                    if (name.find("%%") == std::string::npos) fieldList += name + ";";
            }
            try {
                TDBAccessGuard gate;
                DBWriteQueryFile(connection, sql, file, fieldList);
            } catch (const std::exception& e) {
                LogMailQueue(std::string("Mailinglist members not read: ") + e.what());
            }
        }
    }
    if (Personalized_ && !scanned) Personalized_ = ScanPlaceholders(MessageFile_, placeholders_);
    Personalized_ = Personalized_ && !placeholders_.empty();
    if (NotFileSource_) {
        static constexpr TDomainListUsers kModes[] = {dlDomain,       dlDomain, dlAll,
                                                      dlDomainAdmins, dlAdmins, dlDomain};
        ListDomainUsers(Domain_, members, kModes[std::min<int>(m.SendAllLists, 5)], {}, true);
        return;
    }
    if (file.empty()) return;
    ScanGroupMembers(file, &members, {}, true, true, nullptr,
                     Account_.Kind == aaGroup ? gsoItemsOnly | gsoUserGroup : gsoItemsOnly, {},
                     false);
    RemoveFile(file);
}

void TListThread::AddMember(const std::string& line) {
    sendNow_ = false;
    if (line.empty()) return;
    const TMailingListAccount& m = Account_.Variant.List;
    TSMTPConnection& c = *conn_;
    std::string address = LowerCase(ExtractAddress(line, true));
    if (address.empty()) return;
    if (!m.SendToSender && address == LowerCase(ExtractAddress(Sender_, true))) return;
    const bool local = IsLocalDomain(GetAddressDomain(address), false);
    if (m.ListsRight && local) address = '@' + GetServerHostName() + ':' + address;
    c.Recipients += "<" + address + ">;";
    ++c.RecipientCount;
    if (m.SeparateTo) {
        sendNow_ = true;
        SetMessageHeader(MessageFile_, "To: ", EncodeAddressList(line, meQuoted, "utf-8"), true,
                         true);
        // The delivery takes the rewritten file.
        c.FileName = MessageFile_;
        c.MessageSize = static_cast<std::int32_t>(GetFileSizeEx(MessageFile_));
    }
    if (Personalized_) {
        sendNow_ = true;
        personalCopy_ = PersonalizeMessage(c, MessageFile_, fields_, placeholders_);
        if (!personalCopy_.empty()) {
            c.FileName = personalCopy_;
            c.MessageSize = static_cast<std::int32_t>(GetFileSizeEx(personalCopy_));
        }
    }
    if (m.ListBatch != 0 && !local) {
        ++rateCount_;
        if (rateCount_ >= m.ListBatch) sendNow_ = true;
    }
}

void TListThread::Flush(bool last) {
    TSMTPConnection& c = *conn_;
    const TMailingListAccount& m = Account_.Variant.List;
    if (c.RecipientCount < kListBatchSize && !sendNow_ && !last) return;
    if (c.RecipientCount > 0) {
        std::string backup;
        if (m.ListSubject) {
            backup = c.FileName.str() + ".tmp";
            if (!ExpandMessageFileVariables(c, backup)) backup.clear();
        }
        LogMailQueue("Sending to " + c.Recipients);
        const std::string file = c.FileName.str();
        if (!DeliverLocalHook().CallOr(false, c, false, false, ListAddress(Account_, Domain_),
                                       false, true))
            LogMailQueue("Mailinglist batch not delivered in full: " + c.Recipients);
        if (!backup.empty()) MoveFile(backup, file);
    }
    if (!personalCopy_.empty()) {
        RemoveFile(personalCopy_);
        personalCopy_.clear();
    }
    if (m.ListBatch != 0 && rateCount_ >= m.ListBatch) {
        LogMailQueue("Waiting due limit on msg per second Begin");
        WaitForRateWindow();
        LogMailQueue("Waiting due limit on msg per second End");
    }
    PrepareConnection();
}

void TListThread::WaitForRateWindow() {
    while (!Stopping() && RateClock() < rateWindowEnd_) {
        std::unique_lock<std::mutex> lock(StopMutex());
        StopSignal().wait_for(lock, std::chrono::milliseconds(1000),
                              [] { return Stopping().load(); });
    }
    rateCount_ = 0;
    rateWindowEnd_ = RateClock() + 60000;
}

void TListThread::NotifyMaxMembers() {
    const TMailingListAccount& m = Account_.Variant.List;
    const std::string text = FormatServerText(
        lsMaxMembers.Get(), {ListAddress(Account_, Domain_), std::to_string(m.MaxMembers)});
    SendGeneratedMessage(nullptr, GetSystemSender(Domain_), m.OwnerAddress.view(), text, text,
                         false, 0, true);
}

// ---------------------------------------------------------------------------
// The threads

void CreateListThread(std::string_view messageFile, std::string_view sender,
                      std::string_view memberSource, std::string_view domain,
                      std::int32_t nestingLevel, const TUserSetting& account, bool isSpam,
                      bool digestRun, bool allMembers, std::string_view origMsgID,
                      TDedupeObject* dedupe) {
    try {
        TGlobalLockGuard lock(tlStandard);
        auto thread = std::make_unique<TListThread>(messageFile, sender, memberSource, domain,
                                                    nestingLevel, account, isSpam, digestRun,
                                                    allMembers, origMsgID, dedupe);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> guard(RegistryMutex());
        auto& registry = Registry();
        // Finished threads are joined here, so the registry stays small.
        for (auto it = registry.begin(); it != registry.end();) {
            if (it->Done->load()) {
                it->Thread.join();
                it = registry.erase(it);
            } else {
                ++it;
            }
        }
        registry.push_back({std::thread([t = std::move(thread), done]() mutable {
                                t->Execute();
                                t.reset();
                                done->store(true);
                            }),
                            done});
    } catch (const std::exception& e) {
        LogMailQueue(std::string("Mailinglist thread not started: ") + e.what());
    }
}

void WaitForListThreads() {
    for (;;) {
        std::vector<TListThreadEntry> running;
        {
            std::lock_guard<std::mutex> guard(RegistryMutex());
            running.swap(Registry());
        }
        if (running.empty()) return;
        for (TListThreadEntry& e : running) e.Thread.join();
    }
}

void StopListThreads() {
    {
        std::lock_guard<std::mutex> lock(StopMutex());
        Stopping() = true;
    }
    StopSignal().notify_all();
    WaitForListThreads();
    Stopping() = false;
}

}  // namespace corvane
