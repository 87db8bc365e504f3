#include "mail/queue/IncomingQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
