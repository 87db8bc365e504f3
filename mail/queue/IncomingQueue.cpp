#include "mail/queue/IncomingQueue.h"

#include <algorithm>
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

namespace fs = std::filesystem;

constexpr std::string_view kCRLF = "\r\n";
constexpr std::size_t kMaxAttributeText = 255;
constexpr std::size_t kMaxAttributeEntries = 65536;

void LogQueueError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string WithoutExt(std::string_view name, std::string_view ext) {
    return std::string(name.substr(0, name.size() - ext.size()));
}

// The names of the plain files in Folder ('' entries for none).
std::vector<std::string> FolderFiles(std::string_view folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(std::string(folder)), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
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

bool ReadWriteQueueItemData(TSMTPConnection& conn, std::string_view datFile, bool read) {
    const bool dedupe = MailServer().C_Mail_SMTP_Other_Dedupe != 0;
    if (!read) {
        const std::string ip = GetConnectionRemoteIP(conn);
        const std::string attributes = EncodeRecipientAttributes(conn);
        const std::string keys = dedupe && conn.Dedupe ? conn.Dedupe->GetText() : std::string();
        // Each value is one line of the file: a line break inside one would
        // shift every line after it.
        if (HasLineBreak(ip) || HasLineBreak(conn.Recipients) || HasLineBreak(keys)) {
            LogQueueError("Queue record " + std::string(datFile) +
                          " not written: a value holds a line break");
            return false;
        }
        const std::string block = WriteConnectionBlock(conn);
        std::string text =
            PackBuffer(block.data(), static_cast<std::int32_t>(block.size()), zcLevel2);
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
        return ReplaceFileAtomic(datFile, text, true);
    }

    conn = TSMTPConnection();
    const std::string text = LoadFileToString(datFile);
    if (text.empty()) return false;
    // Lines are cut at LF and trimmed (the CR goes); empty lines count.
    TStringArray lines;
    SplitToArray(text, '\n', lines, false);
    lines.resize(std::max<std::size_t>(lines.size(), 5));
    for (std::string& line : lines) line = Trim(line);
    std::string block(kConnectionBlockSize, '\0');
    if (!UnpackBuffer(lines[0], block.data(), static_cast<std::int32_t>(block.size()))) {
        LogQueueError("Queue record " + std::string(datFile) + " has a damaged first line");
        return false;
    }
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
    // item; its content replaces it whole.
    const std::string datFile = GetUniqueFileName(folder, ".dat", false);
    if (!EndsWith(datFile, ".dat") || !FileExists(datFile)) {
        LogQueueError("Message " + source + " not queued: no record file in " + folder);
        return false;
    }
    const std::string tmpFile = WithoutExt(datFile, ".dat") + ".tmp";
    if (!ReadWriteQueueItemData(conn, datFile, false)) {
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

// ---------------------------------------------------------------------------
// Start-up repair

std::int32_t RestoreClaimedQueueFiles(std::string_view folder) {
    std::int32_t restored = 0;
    const std::string dir = SetTrailingSlash(folder);
    for (const std::string& name : FolderFiles(dir)) {
        if (!EndsWith(name, ".tm$")) continue;
        const std::string claimed = dir + name;
        const std::string waiting = WithoutExt(claimed, ".tm$") + ".tmp";
        if (PathExists(waiting)) {
            LogQueueError("Queue file " + claimed + " kept: " + waiting + " exists");
            continue;
        }
        if (MoveFile(claimed, waiting))
            ++restored;
        else
            LogQueueError("Queue file " + claimed + " could not be renamed to " + waiting);
    }
    return restored;
}

TQueueRecovery RecoverIncomingQueue(std::string_view folder) {
    TGlobalLockGuard guard(tlQueue);
    TQueueRecovery r;
    const std::string dir =
        SetTrailingSlash(folder.empty() ? IncomingQueuePath() : std::string(folder));
    if (dir.empty()) return r;
    r.Restored = RestoreClaimedQueueFiles(dir);
    RemoveStaleTemporaryFiles(dir);
    for (const std::string& name : FolderFiles(dir)) {
        const std::string path = dir + name;
        if (EndsWith(name, std::string(".tmp") + std::string(CopyTempExt))) {
            // A copy into the queue that a crash cut short; its source was
            // not given up, so nothing is lost.
            if (RemoveFile(path)) ++r.PartialCopies;
        } else if (EndsWith(name, ".dat")) {
            if (FileExists(WithoutExt(path, ".dat") + ".tmp")) continue;
            if (RemoveFile(path)) ++r.Records;
        } else if (EndsWith(name, ".tmp")) {
            const std::string base = WithoutExt(path, ".tmp");
            if (FileExists(base + ".dat")) continue;
            const std::string orphan = base + ".orphan";
            if (!PathExists(orphan) && MoveFile(path, orphan)) {
                ++r.Orphans;
                LogQueueError("Queue message " + path + " has no record file; kept as " + orphan);
            } else {
                LogQueueError("Queue message " + path + " has no record file and was left");
            }
        }
    }
    if (r.Restored || r.Records || r.PartialCopies)
        WriteLog(GetThreadNumber(), ltSMTP, "SYSTEM",
                 "Incoming queue: " + std::to_string(r.Restored) + " claimed items restored, " +
                     std::to_string(r.Records) + " records without message deleted, " +
                     std::to_string(r.PartialCopies) + " partial copies deleted",
                 1);
    return r;
}

}  // namespace corvane
