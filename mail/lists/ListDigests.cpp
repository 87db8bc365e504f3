/*
 * Collects a list's messages in two files per day and turns each finished day into one digest
 * message. StoreDigestItem appends an index line first and then an entry whose number is the count
 * of index lines. SendListDigest takes the days from PendingDigestDays, builds the text from both
 * files, writes the digest, removes the day files and hands the digest to CreateListThread.
 * Storing and building use the same lock file in the list folder.
 */
#include "mail/lists/ListDigests.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/MessageTexts.h"
#include "core/ServerPaths.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/lists/ListThread.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/IncomingProcessing.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"

namespace corvane {

namespace {

// The first physical line of a header field, decoded, at most 255
// characters.
std::string DigestField(std::string_view fileName, std::string_view name) {
    std::string value = GetHeaderField(fileName, name);
    const std::size_t eol = value.find_first_of("\r\n");
    if (eol != std::string::npos) value.resize(eol);
    value = DecodeMimeWords(value);
    if (value.size() > 255) value.resize(255);
    return value;
}

// Counts with TStringList, the class SendListDigest splits the index with, so entry numbers and
// index numbers agree.
std::int32_t CountLines(std::string_view text) {
    TStringList list;
    list.SetText(text);
    return list.Count();
}

// Turns a false result and a thrown std::exception alike into a log line and false, so
// StoreDigestItem needs no handler of its own.
bool Append(std::string_view text, const std::string& file) {
    try {
        if (SaveStringToFile(text, file, false, true)) return true;
    } catch (const std::exception& e) {
        LogMailQueue("Digest file " + file + " not written: " + e.what());
        return false;
    }
    LogMailQueue("Digest file " + file + " not written");
    return false;
}

// The name is appended without a separator, so the folder has to end with one.
std::string DigestLockName(const std::string& folder) {
    return folder + "digest.lock";
}

}  // namespace

// With the year first and zero padding, text order is date order: "20260109" sorts before
// "20260110". PendingDigestDays relies on this to compare and sort.
std::string DigestDayStamp(double when) {
    return FormatDateTime("yyyymmdd", when);
}

void StoreDigestItem(std::string_view fileName, const TUserSetting& account,
                     std::string_view domain) {
    // Taken once, so the index line and the entry get the same date even when midnight passes in
    // between.
    const std::string day = DigestDayStamp(Now());
    const std::string to = DigestField(fileName, "To:");
    const std::string from = DigestField(fileName, "From:");
    const std::string replyTo = DigestField(fileName, "Reply-To:");
    const std::string subject = DigestField(fileName, "Subject:");
    std::string text;
    std::int32_t lineCounter = 0;
    ExtractMessageText(fileName, text, 0, lineCounter);
    const std::string folder = ListFolder(account, domain);
    ForceDirectories(folder);

    TInterProcessLock lock(DigestLockName(folder));
    const std::string index = folder + day + ".lst";
    // Without its index line the entry would get the number of the message before it, so it is
    // left out as well.
    if (!Append(subject + " [" + from + "]\r\n", index)) return;
    // The line just appended is counted too: after the third message the index has three lines and
    // the entry is number 3. The lock keeps another delivery from adding a line before the count.
    const std::int32_t number = CountLines(LoadFileToString(index));
    const std::string delimiter = clsMessageDelimiter.Get();
    std::string entry = delimiter + "\r\n" +
                        FormatServerText(clsMessageItem.Get(), {std::to_string(number)}) + "\r\n" +
                        delimiter + "\r\n\r\n" + "From: " + from + "\r\n" + "To: " + to + "\r\n";
    if (!replyTo.empty()) entry += "Reply-To: " + replyTo + "\r\n";
    entry += "Subject: " + subject + "\r\n\r\n" + text + "\r\n";
    Append(entry, folder + day + ".tmp");
}

std::vector<std::string> PendingDigestDays(const TUserSetting& account, std::string_view domain,
                                           std::string_view today) {
    std::vector<std::string> days;
    std::error_code ec;
    // With the error code a missing list folder gives an end iterator instead of an exception, so
    // the result is simply empty.
    for (const auto& e : std::filesystem::directory_iterator(ListFolder(account, domain), ec)) {
        const std::string name = e.path().filename().string();
        // A day index such as "20260109.lst" has twelve characters, eight for the stamp and four
        // for the ending.
        if (name.size() != 12 || name.compare(8, 4, ".lst") != 0) continue;
        const std::string stamp = name.substr(0, 8);
        if (!std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Strictly less, because today's files may still grow.
        if (stamp < today) days.push_back(stamp);
    }
    std::sort(days.begin(), days.end());
    return days;
}

int SendListDigest(const TUserSetting& account, std::string_view domain) {
    const TMailingListAccount& m = account.Variant.List;
    const std::string folder = ListFolder(account, domain);
    const std::string name = AccountFullName(account);
    std::string display = '<' + ListAddress(account, domain) + '>';
    if (!name.empty()) display = name + " " + display;
    // SetValue replaces only the From address, by the first '|' field of HeaderValue; the To
    // address stays the list's display form.
    const std::string from =
        m.SetValue != mhsOff ? GetField(m.HeaderValue.view(), 0, '|') : display;
    int started = 0;
    for (const std::string& day : PendingDigestDays(account, domain, DigestDayStamp(Now()))) {
        const std::string index = folder + day + ".lst";
        const std::string textFile = folder + day + ".tmp";
        std::string message;
        {
            // Held from reading the day files until they are removed. A delivery that took its
            // stamp just before midnight could otherwise append an entry that is deleted unread.
            TInterProcessLock lock(DigestLockName(folder));
            std::string body = FormatServerText(clsMessageDailyList.Get(), {name}) + "\r\n\r\n";
            TStringList lines;
            lines.SetText(LoadFileToString(index));
            for (int i = 0; i < lines.Count(); ++i)
                body += std::to_string(i + 1) + ". " + lines[i] + "\r\n";
            body += "\r\n";
            // The entry file may be missing; the digest then has the index alone, without the
            // heading for the messages.
            if (FileExists(textFile)) {
                body += clsMessages.Get() + "\r\n\r\n";
                TStringList text;
                text.SetText(LoadFileToString(textFile));
                for (int i = 0; i < text.Count(); ++i) body += text[i] + "\r\n";
                body += "\r\n";
            }
            body += "\r\n";
            std::string header;
            WriteSystemMessageHeader(header, from, display, stDigestList.Get() + name, nullptr,
                                     false, false, true);
            // Only the body is dot-stuffed: a line ".leading dot" becomes "..leading dot" in the
            // message file.
            message = header + "\r\n" + StuffMessageText(body);
            std::string digest = GetUniqueTempFileName(".tmp", false);
            // The digest has to be on disk before the day files go. On failure the partial file is
            // removed and the day is found again by the next run.
            if (!ReplaceFileAtomic(digest, message)) {
                LogMailQueue("The digest of " + day + " could not be written; its files stay");
                RemoveFile(digest);
                continue;
            }
            RemoveFile(index);
            RemoveFile(textFile);
            // From here on this variable holds the digest's path, no longer its text, and carries
            // it out of the locked block.
            message = digest;
        }
        std::string digest = message;
        if (!m.HeaderFile.empty() || !m.FooterFile.empty()) {
            const std::string header = ListTextFilePath(m.HeaderFile.view());
            const std::string footer = ListTextFilePath(m.FooterFile.view());
            std::string result;
            AddMessageHeaderFooter(digest, header, footer, nullptr, true, result);
            // An empty result leaves the digest without header and footer rather than sending an
            // empty path.
            if (!result.empty()) digest = result;
        }
        CreateListThread(digest, "<>", ListThreadSource(account), domain, 0, account, false, true,
                         false, {}, nullptr);
        ++started;
    }
    return started;
}

}  // namespace corvane
