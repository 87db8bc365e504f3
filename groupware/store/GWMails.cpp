/*
 * Composes the groupware store's mails and hands them to the local delivery. SendGroupwareMail is
 * the common way out: it cuts the recipients into batches, writes one message file and delivers
 * that file once per batch. SendRightsNotification and SendEventSummaryMail only build recipients,
 * subject and body for it, with texts from the statement tables. The IMAP service reaches the
 * rights notice through the hook that InstallGWMailHooks sets, so that call has to come first.
 * Exceptions on the mail path are caught here and become a mail not sent.
 */
#include "groupware/store/GWMails.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>

#include "core/MessageTexts.h"
#include "core/ServiceControl.h"
#include "core/SystemSender.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWTextFormats.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/imap/GWFolderSeams.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

// The most characters the local delivery takes as one recipient text.
constexpr std::size_t kDeliveryListChars = 255;
// The service message that follows new mail for the queue.
constexpr std::int32_t kQueueMessage = 1536;

// The addresses of List, each followed by ";", cut into texts of whole
// addresses of at most kDeliveryListChars characters (a longer address
// alone in its batch).
std::vector<std::string> DeliveryBatches(std::string_view list, bool single) {
    TStringList addresses;
    ParseAddressList(list, &addresses, nullptr, true, false);
    std::vector<std::string> batches;
    std::string batch;
    for (std::int32_t i = 0; i < addresses.Count(); ++i) {
        // The display name is dropped and the bare address kept. Entries without an address are
        // skipped, so a list of such entries gives no batch at all.
        const std::string address = ExtractAddress(Trim(addresses[i]), true);
        if (address.empty()) continue;
        // The 1 counts the ";" to be added. Addresses of 19 characters take 20 each, so 12 of them
        // fill 240 characters and the 13th opens a new batch. The test for an empty batch comes
        // first so that an overlong address gets a batch of its own and no empty batch is stored.
        if (!batch.empty() && (single || batch.size() + address.size() + 1 > kDeliveryListChars)) {
            batches.push_back(batch);
            batch.clear();
        }
        batch += address + ";";
    }
    if (!batch.empty()) batches.push_back(batch);
    return batches;
}

}  // namespace

bool SendGroupwareMail(std::string_view recipients, std::string_view subject, std::string_view body,
                       bool undisclosed, bool bodyHasHeaders, std::string_view from,
                       std::vector<std::string>* undelivered) {
    bool result = false;
    // batches, done and finished live outside the try block because the code after it needs them
    // to tell which addresses the delivery never dealt with when an exception cut the work short.
    std::vector<std::string> batches;
    std::size_t done = 0;  // batches handed to the delivery
    bool finished = false;
    TSMTPConnection conn;
    try {
        std::string toHeader(recipients);
        // When the caller wants the refused addresses, each batch holds a single one; the delivery
        // answers per batch, so only then can a refusal be pinned to an address.
        batches = DeliveryBatches(recipients, undelivered != nullptr);
        std::string all;
        for (const std::string& b : batches) all += b;
        const TGWConfig config = GWConfig();
        std::string sender = config.CalendarSender;
        std::string fromHeader = config.CalendarFrom;
        // The configured senders may hold "%" variables, which are expanded from a connection.
        // conn is filled with the recipients just for this and emptied again, so that these values
        // do not reach the delivery as its envelope.
        if (sender.find('%') != std::string::npos || fromHeader.find('%') != std::string::npos) {
            conn.MailFrom = ExtractAddress(all, false);
            conn.RecipientCount = 1;
            conn.Recipients = all;
            sender = ExpandMessageVariables(conn, sender, false, false);
            fromHeader = ExpandMessageVariables(conn, fromHeader, false, false);
            conn.MailFrom = "";
            conn.RecipientCount = 0;
            conn.Recipients.clear();
        }
        const std::string file = GetUniqueTempFileName(".tmp", false);
        conn.FileName = file;
        if (!from.empty()) {
            conn.MailFrom = ExtractAddress(from, false);
        } else {
            // "<>" is the null sender of SMTP, to which no bounce is returned.
            conn.MailFrom = sender.empty() ? std::string("<>") : ExtractAddress(sender, false);
        }
        // Chosen apart from the envelope sender: with only CalendarSender set, the envelope
        // carries that address while the header shows the system sender.
        const std::string headerFrom = !from.empty()         ? std::string(from)
                                       : !fromHeader.empty() ? fromHeader
                                                             : GetSystemSender("");
        // Only the To header changes. The batches were cut from the real recipients above.
        if (undisclosed) toHeader = "\"Undisclosed Recipients\" <>";
        std::string text;
        WriteSystemMessageHeader(text, headerFrom, toHeader, subject, nullptr, false, false,
                                 !bodyHasHeaders);
        // The empty line ends the header block. A body with headers of its own continues the block
        // instead and has to bring that line itself.
        if (!bodyHasHeaders) text += "\r\n";
        text += StuffMessageText(std::string(body) + "\r\n\r\n");
        // When the file can't be written nothing is delivered: result stays false and finished
        // stays false, so the addresses are listed as undelivered below.
        if (SaveStringToFile(text, file)) {
            // A list without a usable address counts as a failure, although no delivery refused
            // anything.
            result = !batches.empty();
            for (; done < batches.size(); ++done) {
                const std::string& batch = batches[done];
                // Set again for each batch, so that every delivery starts from the same file
                // whatever the one before left in conn.
                conn.FileName = file;
                if (!DeliverMessageFileHook().CallOr(false, conn, batch, false, false, false)) {
                    result = false;
                    if (undelivered) undelivered->push_back(batch.substr(0, batch.size() - 1));
                }
            }
            finished = true;
            std::remove(file.c_str());
        }
    } catch (const std::exception&) {
        // A failed template, file or delivery is a mail not sent.
        result = false;
    }
    // What never reached the delivery counts as refused.
    if (undelivered && !finished)
        for (; done < batches.size(); ++done)
            undelivered->push_back(batches[done].substr(0, batches[done].size() - 1));
    // Runs after success and failure alike. Its own try block keeps an error in the clean-up or
    // the call to the service from changing the result of the delivery.
    try {
        ResetSMTPConnection(conn, true);
        PipeApiCall(stSMTP, kQueueMessage, 0, 0);
    } catch (const std::exception&) {
    }
    return result;
}

std::string FormatRightsWords(std::uint32_t rights) {
    // The order of the table is the order of the words, not that of the bits. Bits missing from it
    // are ignored: 0x80000048 gives the words of 0x40 and 0x08 only.
    static constexpr struct {
        std::uint32_t Bit;
        std::string_view Name;
    } kWords[] = {{0x40, "ACL_READ"},
                  {0x02, "ACL_WRITE"},
                  {0x10, "ACL_MODIFY"},
                  {0x08, "ACL_DELETE"},
                  {0x04, "ACL_ADMIN"}};
    std::string words;
    for (const auto& w : kWords)
        if (rights & w.Bit) words += ", " + GWConstant(w.Name);
    // Each word was added with ", " before it, so the first two characters go.
    return words.size() > 2 ? words.substr(2) : std::string();
}

bool SendRightsNotification(std::string_view granter, std::string_view grantee,
                            std::string_view folder, std::uint32_t rights) {
    try {
        const std::string words = FormatRightsWords(rights);
        if (words.empty()) return false;
        const std::string shown = folder.empty() || folder == "." ? "*" : std::string(folder);
        std::string recipients;
        const std::string target = Trim(grantee);
        if (IsBracketed(target)) {
            std::vector<std::string> members;
            ScanGroupMembers(target, &members, {}, false, true, nullptr, 0, {}, false);
            // Holds the lower-case form of the addresses taken so far. The first spelling of a
            // member is the one mailed; later ones that differ only in case are skipped.
            std::vector<std::string> seen;
            for (const std::string& line : members) {
                // Only the text before the first ";" of a member line is read as the address;
                // without ";" it is the whole line.
                const std::string address =
                    ExtractAddress(Trim(line.substr(0, line.find(';'))), true);
                if (address.empty()) continue;
                const std::string key = LowerCase(address);
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
                seen.push_back(key);
                recipients += address + ";";
            }
        } else {
            recipients = target;
        }
        // An empty grantee or a group without usable members ends here.
        if (recipients.empty()) return false;
        const std::string subject =
            FormatServerText(GWConstant("ACLSUBJECT"), {words, shown, std::string(granter)});
        const std::string body =
            FormatServerText(GWConstant("ACLBODY"), {words, shown, std::string(granter)});
        // The recipients are undisclosed so that the members of a group do not see each other's
        // addresses.
        return SendGroupwareMail(recipients, subject, body, true, false, {});
    } catch (const std::exception&) {
        return false;
    }
}

std::string FormatMinutes(std::int32_t minutes) {
    // The check also bounds the text to five characters, which fits the buffer. 545 gives 9 and 5,
    // written "09:05".
    if (minutes < 0 || minutes >= 1440) return {};
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
    return text;
}

void SortEventSummaries(TEvnList& list) {
    if (list.size() < 2) return;
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TEvnSummary& e = list[i];
        char day[16];
        // Padded to a fixed width, so that comparing the keys as text orders the days by number.
        std::snprintf(day, sizeof day, "%10d", e.StartDay);
        std::string key = day;
        // An all-day event adds no time, so its title stands where a timed event has "hh:nn";
        // digits sort before letters, which puts timed events ahead of titles that begin with a
        // letter.
        if (e.StartTime >= 0) key += e.StartTime >= 1440 ? "00:00" : FormatMinutes(e.StartTime);
        key += e.Title + ";" + std::to_string(i);
        keys.emplace_back(LowerCase(key), i);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The elements are taken from a copy, since writing into list directly would overwrite some
    // that are still to be moved.
    const TEvnList copy = list;
    for (std::size_t i = 0; i < keys.size(); ++i) list[i] = copy[keys[i].second];
}

std::string FormatEventPeriod(std::int32_t startDay, std::int32_t startTime, std::int32_t endDay,
                              std::string_view dateFormat, std::int32_t endTime) {
    const auto date = [&](std::int32_t day) {
        return FormatDateTime(dateFormat, JulianDayToDate(day));
    };
    if (startTime >= 0) {
        std::string text = date(startDay) + " " + FormatMinutes(startTime);
        if (startDay == endDay) return text + " - " + FormatMinutes(endTime);
        if (endDay >= 1) text += " - " + date(endDay) + " " + FormatMinutes(endTime);
        return text;
    }
    std::string text = date(startDay);
    // The end day of an all-day event is the day after its last. Start 5 March and end 8 March
    // print 7 March as the last day; an end on 6 March is a single day and adds nothing.
    if (endDay - 1 != startDay) text += " - " + date(endDay - 1);
    return text;
}

void SendEventSummaryMail(TEvnList& list, std::string_view recipient, std::string_view subject,
                          std::string_view recordFormat, std::string_view header) {
    if (list.empty()) return;
    SortEventSummaries(list);
    std::string body(header);
    const std::string dateFormat = GWConstant("NOTIFICATIONDATEFORMAT");
    for (const TEvnSummary& e : list) {
        std::string period;
        // A period that can't be formatted is left blank, and the event is still listed.
        try {
            period = FormatEventPeriod(e.StartDay, e.StartTime, e.EndDay, dateFormat, e.EndTime);
        } catch (const std::exception&) {
            period.clear();
        }
        const std::string line =
            FormatServerText(recordFormat, {e.Title, period, e.Location, e.Type, e.Note});
        // Trim removes the blanks that empty fields leave at either end of the line, such as those
        // of an event without a note.
        body += Trim(line) + "\r\n\r\n";
    }
    SendGroupwareMail(recipient, subject, body, false, false, {});
}

void InstallGWMailHooks() {
    SendACLNotificationHook().Set([](std::string_view owner, std::string_view identifier,
                                     std::string_view folder, std::uint32_t rights) {
        // The setting is read at each call, so switching it takes effect without setting the hook
        // again.
        if (!GWConfig().CalendarACLNotifications) return false;
        return SendRightsNotification(owner, identifier, folder, rights);
    });
}

}  // namespace corvane
