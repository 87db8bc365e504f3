#include "mail/queue/IncomingQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DedupeObject.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/QueueItemBlock.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/codec/Base64.h"
#include "platform/codec/BufferPacking.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::size_t kMaxAttributeText = 255;
constexpr std::size_t kMaxAttributeEntries = 65536;

void LogQueueError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

// Whether Value reads back as it is when written as one record line: no
// CR or LF in it, and nothing at either end that the reader trims.
bool FitsRecordLine(std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) return false;
    return value.empty() || (static_cast<unsigned char>(value.front()) > ' ' &&
                             static_cast<unsigned char>(value.back()) > ' ');
}

bool IsBase64Line(std::string_view line) {
    if (line.empty() || line.size() % 4 != 0) return false;
    std::size_t end = line.size();
    for (int pad = 0; pad < 2 && end > 0 && line[end - 1] == '='; ++pad) --end;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = line[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// The block of a record's first line, strictly: the whole packed block, or
// the whole block only base64-encoded; '' for anything else.
std::string UnpackBlockLine(std::string_view line) {
    if (!IsBase64Line(line)) return {};
    std::string block(kConnectionBlockSize, '\0');
    if (!UnpackWholeBuffer(line, block.data(), static_cast<std::int32_t>(block.size()))) {
        block = Base64Decode(line);
        if (block.size() != kConnectionBlockSize) return {};
    }
    return IsConnectionBlockSound(block) ? block : std::string();
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string WithoutExt(std::string_view name, std::string_view ext) {
    return std::string(name.substr(0, name.size() - ext.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Attribute line

std::string EncodeRecipientAttributes(const TSMTPConnection& conn) {
    std::string line;
    for (const TSMTPAttribute& a : conn.Attributes) {
        line += URLEncode(a.Notify);
        line += ',';
        line += URLEncode(a.Folder);
        line += ',';
        line += std::to_string(a.Action);
        line += ';';
    }
    return line;
}

void DecodeRecipientAttributes(TSMTPConnection& conn, std::string_view line) {
    TStringArray entries;
    SplitToArray(line, ';', entries, false);
    if (entries.empty()) return;
    if (entries.size() > kMaxAttributeEntries) entries.resize(kMaxAttributeEntries);
    TSMTPAttributes attributes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TSMTPAttribute& a = attributes[i];
        a.Notify = URLDecode(GetField(entries[i], 0, ',')).substr(0, kMaxAttributeText);
        a.Folder = URLDecode(GetField(entries[i], 1, ',')).substr(0, kMaxAttributeText);
        a.Action = static_cast<std::uint16_t>(StrToNum(GetField(entries[i], 2, ',')));
    }
    conn.Attributes = std::move(attributes);
}

// ---------------------------------------------------------------------------
// Record file

namespace {

// The text of the record file DatFile for Conn; false, logged, when a value
// would not read back as it is.
bool RecordText(const TSMTPConnection& conn, std::string_view datFile, std::string& text) {
    const bool dedupe = MailServer().C_Mail_SMTP_Other_Dedupe != 0;
    const std::string ip = GetConnectionRemoteIP(conn);
    const std::string attributes = EncodeRecipientAttributes(conn);
    const std::string keys = dedupe && conn.Dedupe ? conn.Dedupe->GetText() : std::string();
    // Each value is one line of the file: a line break inside one would
    // shift every line after it, and the reader trims each line.
    if (!FitsRecordLine(ip) || !FitsRecordLine(conn.Recipients) || !FitsRecordLine(keys)) {
        LogQueueError("Queue record " + std::string(datFile) +
                      " not written: a value holds a line break or ends in white space");
        return false;
    }
    const std::string block = WriteConnectionBlock(conn);
    text = PackBuffer(block.data(), static_cast<std::int32_t>(block.size()), zcLevel2);
    text.reserve(text.size() + conn.Recipients.size() + attributes.size() + keys.size() + 80);
    text += kCRLF;
    text += ip;
    text += kCRLF;
    text += conn.Recipients;
    text += kCRLF;
    text += attributes;
    text += kCRLF;
    text += keys;
    text += kCRLF;
    return true;
}

// Writes Text into the new, empty record file DatFile that the caller
// reserved, and flushes it to disk. No reader opens a record before its
// message file is there, so the record needs no replacement through a
// file of its own. False, logged, when a step fails.
bool WriteReservedRecord(const std::string& datFile, std::string_view text) {
    const int fd = ::open(datFile.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && WriteAllToFd(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok)
        LogQueueError("Queue record " + datFile + " could not be written: " + std::strerror(error));
    return ok;
}

}  // namespace

bool ReadWriteQueueItemData(TSMTPConnection& conn, std::string_view datFile, bool read) {
    const bool dedupe = MailServer().C_Mail_SMTP_Other_Dedupe != 0;
    if (!read) {
        std::string text;
        return RecordText(conn, datFile, text) && ReplaceFileAtomic(datFile, text, true);
    }

    conn = TSMTPConnection();
    const auto damaged = [&](std::string_view why) {
        LogQueueError("Queue record " + std::string(datFile) + " is damaged: " + std::string(why));
        return false;
    };
    if (!FileExists(datFile)) return false;
    const std::string text = LoadFileToString(datFile);
    if (text.empty()) return damaged("it is empty");
    // A record is replaced whole, so one cut inside a line is damage.
    if (text.back() != '\n') return damaged("its last line has no line end");
    // Lines are cut at LF and trimmed (the CR goes); empty lines count.
    TStringArray lines;
    SplitToArray(text, '\n', lines, false);
    lines.resize(std::max<std::size_t>(lines.size(), 5));
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\r') != std::string::npos) return damaged("a line holds a CR");
        line = Trim(line);
    }
    const std::string block = UnpackBlockLine(lines[0]);
    if (block.empty()) return damaged("its first line is not a whole record block");
    ReadConnectionBlock(block, conn);
    conn.ClientIP = lines[1];
    conn.Recipients = lines[2];
    DecodeRecipientAttributes(conn, lines[3]);
    if (dedupe) conn.Dedupe = new TDedupeObject(lines[4]);
    return true;
}

// ---------------------------------------------------------------------------
// Writers

bool EnqueueIncomingMessage(TSMTPConnection& conn, bool resetConn, bool moveFile) {
    const std::string source = conn.FileName.str();
    if (conn.NestingLevel >= kMaxNestingLevel) {
        LogQueueError("Message " + conn.MessageID.str() + " from " + conn.MailFrom.str() + " to " +
                      conn.Recipients + " not queued: nesting level " +
                      std::to_string(conn.NestingLevel) + " reached, a delivery loop");
        return false;
    }
    const std::string folder = IncomingQueuePath();
    if (folder.empty()) {
        LogQueueError("Message " + source + " not queued: no incoming queue folder");
        return false;
    }

    // Creating the ".dat" file exclusively reserves the base name for this
    // item; its content replaces it whole. A base whose message names are
    // taken (a process that ran in the same second before a restart used
    // the same names) is given up for the next.
    std::string datFile;
    std::string tmpFile;
    for (int attempt = 0; attempt < 100 && datFile.empty(); ++attempt) {
        const std::string name = GetUniqueFileName(folder, ".dat", false);
        if (!EndsWith(name, ".dat") || !FileExists(name)) break;
        const std::string base = WithoutExt(name, ".dat");
        if (PathExists(base + ".tmp") || PathExists(base + ".tm$")) {
            RemoveFile(name);
            continue;
        }
        datFile = name;
        tmpFile = base + ".tmp";
    }
    if (datFile.empty()) {
        LogQueueError("Message " + source + " not queued: no record file in " + folder);
        return false;
    }
    std::string record;
    if (!RecordText(conn, datFile, record) || !WriteReservedRecord(datFile, record)) {
        RemoveFile(datFile);
        return false;
    }

    auto place = [&] {
        if (PathExists(tmpFile)) return false;  // never over another item's message
        return moveFile ? MoveFile(source, tmpFile)
                        : CopyFileSafe(source, tmpFile, true, false, true);
    };
    bool placed = place();
    if (!placed) {
        ForceDirectories(folder);
        placed = place();
    }
    if (!placed) {
        LogQueueError("Message " + source + " not queued: it could not be " +
                      (moveFile ? "moved" : "copied") + " to " + tmpFile);
        RemoveFile(datFile);
        return false;
    }

    // The message's data (the session's file is not synced) and the
    // item's two names reach the disk.
    SyncFile(tmpFile);
    SyncFolder(folder);
    StartIncomingQueueThreadHook().CallIfSet();
    if (resetConn) ResetSMTPConnection(conn, false);
    return true;
}

bool RequeueIncomingMessage(TSMTPConnection& conn, bool resetConn, std::string_view newRecipients,
                            bool moveFile, bool divertSpecial, std::string_view sender) {
    TSMTPConnection copy;
    TSMTPConnection* record = &conn;
    if (!newRecipients.empty()) {
        copy = conn;
        record = &copy;
        try {
            if (!SetConnectionRecipientsHook().CallIfSet(copy, newRecipients, divertSpecial,
                                                         sender))
                LoadRecipientList(copy, newRecipients);
        } catch (...) {
            // The copy goes on with the recipients loaded so far.
        }
    }
    if (record->RecipientCount == 0) return false;
    const std::uint16_t level = record->NestingLevel;
    record->NestingLevel = static_cast<std::uint16_t>(level + 1);
    const bool queued = EnqueueIncomingMessage(*record, resetConn, moveFile);
    // A record that the enqueue reset starts at level 0 for its next
    // message; any other gets its own level back.
    if (!(queued && resetConn)) record->NestingLevel = level;
    return queued;
}

}  // namespace corvane

namespace corvane {

std::string DeliveryJournalFile(std::string_view file) {
    std::string base(file);
    const std::size_t dot = base.rfind('.');
    const std::size_t slash = base.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    return base + ".dlv";
}

namespace {

// What a copy into a mailbox that was cut short left of itself under the
// name File: the reserved empty file, and the whole or partial copy under
// a temporary name (File + ".cpy", or "." + File's name + "." + 16
// hexadecimal digits + ".tmp" beside it).
void RemoveUnplacedCopy(const std::string& file) {
    if (GetFileSizeEx(file) == 0) RemoveFile(file);
    if (FileExists(file + ".cpy")) RemoveFile(file + ".cpy");
    const std::string folder = FolderOf(file);
    const std::string name = file.substr(folder.size());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string other = e.path().filename().string();
        if (other.size() != name.size() + 22 || other[0] != '.' ||
            other.compare(1, name.size(), name) != 0 || other[name.size() + 1] != '.' ||
            other.compare(other.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string digits = other.substr(name.size() + 2, 16);
        if (digits.find_first_not_of("0123456789abcdef") == std::string::npos)
            RemoveFile(folder + other);
    }
}

}  // namespace

std::vector<std::string> ReadDeliveryJournal(std::string_view journal) {
    std::vector<std::string> recipients;
    // Recipients whose delivery was under way, each with its last noted
    // mailbox file, in the order they came.
    std::vector<std::pair<std::string, std::string>> underWay;
    const std::string text = LoadFileToString(journal);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A line cut short by a crash was never finished: it does not count.
        if (end == std::string::npos) break;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        const std::string recipient = line.substr(0, tab);
        const auto open = std::find_if(underWay.begin(), underWay.end(),
                                       [&](const auto& entry) { return entry.first == recipient; });
        if (tab != std::string::npos) {
            if (open != underWay.end())
                open->second = line.substr(tab + 1);
            else
                underWay.emplace_back(recipient, line.substr(tab + 1));
            continue;
        }
        if (open != underWay.end()) underWay.erase(open);
        recipients.push_back(recipient);
    }
    for (const auto& [recipient, file] : underWay) {
        if (GetFileSizeEx(file) > 0)
            recipients.push_back(recipient);
        else
            RemoveUnplacedCopy(file);
    }
    return recipients;
}

namespace {

bool AppendJournalLine(const std::string& name, const std::string& line) {
    const bool created = !FileExists(name);
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && WriteAllToFd(fd, line.data(), line.size()) && ::fdatasync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok && created) ok = SyncFolder(FolderOf(name));
    if (!ok)
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 "Delivery journal " + name + " could not record " +
                     line.substr(0, line.size() - 1) + ": " + std::strerror(errno),
                 1);
    return ok;
}

}  // namespace

bool RecordFinishedRecipient(std::string_view journal, std::string_view recipient) {
    return AppendJournalLine(std::string(journal), std::string(recipient) + "\n");
}

bool NoteMailboxFile(std::string_view journal, std::string_view recipient,
                     std::string_view mailboxFile) {
    return AppendJournalLine(std::string(journal),
                             std::string(recipient) + "\t" + std::string(mailboxFile) + "\n");
}

}  // namespace corvane
