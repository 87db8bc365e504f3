// The queue listing and its actions: see MailQueueListing.h.
#include "mail/queue/MailQueueListing.h"

#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RetrySchedule.h"
#include "net/service/ServiceTable.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/FindFiles.h"
#include "platform/rtl/SystemFiles.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/LoginPolicy.h"

namespace corvane {

namespace {

// A file name as the administration client gives it: one name, no path.
bool IsPlainItemName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

bool IsMailboxLocation(TQueueLocation location) {
    return location == qlMailbox || location == qlSpamFolder || location == qlUserFolder;
}

std::string FilterMailboxFolder(std::string_view filter) {
    const std::string address = Trim(GetField(filter, 0, ';'));
    if (address.empty()) return {};
    TUserSetting account{};
    if (!FindAccount(address, account)) return {};
    return AccountMailboxFolder(account);
}

bool HasListedExtension(std::string_view name, bool mailbox) {
    const std::string lower = LowerCase(name);
    auto endsWith = [&](std::string_view ext) {
        return lower.size() >= ext.size() &&
               lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
    };
    return endsWith(".tmp") || endsWith(".tm$") || (mailbox && endsWith(".imap"));
}

std::string DecodedHeader(const std::string& file, std::string_view field) {
    return DecodeMimeWords(GetHeaderField(file, field));
}

std::string SecondLine(const std::string& file) {
    TTextFile text;
    text.Assign(file);
    if (!text.Reset()) return {};
    std::string line;
    text.ReadLine(line, 65536);
    line.clear();
    text.ReadLine(line, 65536);
    text.Close();
    return line;
}

// Lists Folder into Queue; Counter runs over every location of one call.
void ListFolder(const std::string& folder, TQueueLocation location, std::int32_t maxItems,
                std::int32_t& counter, TMessageQueue& queue) {
    TSearchRec rec;
    const bool mailbox = IsMailboxLocation(location);
    for (std::int32_t r = FindFirst(folder + "*", faAnyFile & ~faDirectory, rec); r == 0;
         r = FindNext(rec)) {
        if ((rec.Attr & faDirectory) != 0 || !HasListedExtension(rec.Name, mailbox)) continue;
        const std::string file = folder + rec.Name;
        TQueueItem item;
        item.Name = rec.Name.substr(0, 255);
        item.Time = GetFileAgeDateTime(file);
        item.Size = static_cast<std::int32_t>(rec.Size);
        item.Location = location;
        if (location == qlSMS) {
            std::string number, text;
            bool binary = false;
            if (DecodeSMSQueueTextHook().CallOr(false, SecondLine(file), number, text, binary)) {
                item.To = number.substr(0, 255);
                if (!binary) item.Subject = text.substr(0, 255);
            }
        } else if (location != qlTemp) {
            item.From = DecodedHeader(file, "From:").substr(0, 255);
            item.Subject = DecodedHeader(file, "Subject:").substr(0, 255);
            item.To = DecodedHeader(file, "To:").substr(0, 255);
        }
        item.Status = rec.Name.find(".tm$") != std::string::npos ? qsSending : qsWait;
        item.Action = qaNone;
        queue.push_back(std::move(item));
        if (++counter >= maxItems && maxItems > 0) break;
    }
    FindClose(rec);
}

bool AcceptsAction(TQueueLocation location, TQueueAction action) {
    switch (location) {
        case qlTemp:
        case qlMailbox:
        case qlSpamFolder:
        case qlMDA:
        case qlSMS:
            return action == qaDelete || action == qaInbox;
        default:
            return true;
    }
}

void ApplyItem(const TQueueItem& item, std::string_view filter) {
    std::string folder;
    GetQueueLocationFolder(item.Location, filter, folder);
    if (folder.empty()) return;
    const std::string file = folder + item.Name;
    switch (item.Action) {
        case qaDelete:
            RemoveFile(file);
            break;
        case qaInbox: {
            const std::string inbox = FilterMailboxFolder(filter);
            if (!inbox.empty() && inbox != folder) MoveMailItem(file, inbox + item.Name);
            break;
        }
        case qaBounce: {
            std::string name = file;
            MakeRetryFileName(name, 129, true, Now());
            if (name != file) MoveFile(file, name);
            break;
        }
        case qaReset: {
            const std::size_t dash = item.Name.find('-');
            if (dash != std::string::npos)
                MoveFile(file, folder + item.Name.substr(0, dash) + ".tmp");
            break;
        }
        case qaNone:
            break;
    }
}

}  // namespace

void GetQueueLocationFolder(TQueueLocation location, std::string_view filter, std::string& folder) {
    folder.clear();
    const TMailServer& s = MailServer();
    switch (location) {
        case qlQueue:
            folder = SetTrailingSlash(OutgoingQueuePath());
            break;
        case qlTemp: {
            std::string temp = s.C_System_Storage_Dir_TempPath.str();
            if (temp.empty()) temp = InstallFolder() + "temp/";
            folder = SetTrailingSlash(temp) + "SMTP/";
            break;
        }
        case qlRetry:
            folder = SetTrailingSlash(RetryQueuePath());
            break;
        case qlAll:
            break;
        case qlMailbox:
            folder = FilterMailboxFolder(filter);
            break;
        case qlSpamFolder: {
            const std::string mailbox = FilterMailboxFolder(filter);
            if (!mailbox.empty()) folder = mailbox + "~spam/";
            break;
        }
        case qlUserFolder: {
            const std::string mailbox = FilterMailboxFolder(filter);
            const std::string sub = Trim(GetField(filter, 1, ';', true));
            // A folder inside the mailbox: nested names are fine, a way out
            // of it is not.
            if (!mailbox.empty() && !sub.empty() && sub.find("..") == std::string::npos &&
                sub.find('\\') == std::string::npos && sub.front() != '/')
                folder = SetTrailingSlash(mailbox + sub);
            break;
        }
        case qlMDA:
            folder = SetTrailingSlash(IncomingQueuePath());
            break;
        case qlSMS:
            if (!s.C_System_Storage_Dir_MailPath.str().empty())
                folder = SetTrailingSlash(s.C_System_Storage_Dir_MailPath.str()) + "_sms/";
            break;
    }
}

bool MailQueueListOrAct(std::int32_t maxItems, TMessageQueue& queue, bool list,
                        TQueueLocation location, std::string_view filter) {
    if (list) {
        queue.clear();
        std::int32_t counter = 0;
        const TQueueLocation all[] = {qlQueue, qlRetry, qlTemp};
        const bool every = location == qlAll;
        for (TQueueLocation l : every ? std::vector<TQueueLocation>(std::begin(all), std::end(all))
                                      : std::vector<TQueueLocation>{location}) {
            std::string folder;
            GetQueueLocationFolder(l, filter, folder);
            if (!folder.empty()) ListFolder(folder, l, maxItems, counter, queue);
        }
        return true;
    }
    bool note = false;
    std::int32_t noteValue = 0;
    for (const TQueueItem& item : queue) {
        if (item.Action == qaNone || !AcceptsAction(item.Location, item.Action) ||
            !IsPlainItemName(item.Name))
            continue;
        if (!note && (item.Location == qlQueue || item.Location == qlRetry)) {
            note = true;
            noteValue = item.Location == qlRetry ? 1 : 0;
        }
        ApplyItem(item, filter);
    }
    if (note) PostServiceMessage(stSMTP, kQueueChangedMessage, noteValue, 0);
    return false;
}

}  // namespace corvane
