// The server's message stores as one list for administrators: the
// outgoing queue, the retry folder, the SMTP temporary folder, the
// incoming queue, the SMS queue and an account's mailbox, spam folder or
// mail folder. Each listed file carries its decoded From, To and Subject;
// listed items can be deleted, bounced, reset (sent again at once) or
// released into the account's inbox.
//
// Item names and folder names come from the administration client, which
// may be remote: a name holding '/', '\' or ".." is refused, so an action
// only ever touches a file of the location it names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

enum TQueueLocation : std::uint8_t {
    qlQueue,
    qlTemp,
    qlRetry,
    qlAll,
    qlMailbox,
    qlSpamFolder,
    qlUserFolder,
    qlMDA,
    qlSMS
};
enum TQueueAction : std::uint8_t { qaNone, qaDelete, qaBounce, qaReset, qaInbox };
enum TQueueStatus : std::uint8_t { qsWait, qsSending };

// One listed file.
struct TQueueItem {
    std::string Name;     // file name without folder (at most 255)
    std::string From;     // decoded "From: " value ('' for qlTemp and qlSMS)
    std::string To;       // decoded "To: " value; for qlSMS the recipient number
    std::string Subject;  // decoded "Subject: " value; for qlSMS the text
    TDateTime Time = 0;   // modification time
    std::int32_t Size = 0;
    TQueueAction Action = qaNone;
    TQueueLocation Location = qlQueue;
    TQueueStatus Status = qsWait;  // qsSending for a claimed ".tm$" file
};
using TMessageQueue = std::vector<TQueueItem>;

// The service message that tells the SMTP service its queue changed.
inline constexpr std::int32_t kQueueChangedMessage = 1536;

// The folder of Location (with a trailing '/'); Filter is an account
// address, or an address, ';' and a folder inside its mailbox for
// qlUserFolder. '' for qlAll, for an account that is not found, and for a
// mailbox folder name that holds ".." or '\'.
void GetQueueLocationFolder(TQueueLocation location, std::string_view filter, std::string& folder);

// With List: empties Queue and lists Location (qlAll: the outgoing queue,
// the retry folder and the temporary folder in this order) and returns
// true. MaxItems above 0 bounds the list: a folder stops once the count
// reaches it, and each further folder of qlAll still adds its first item. Otherwise applies each
// item's Action and returns false; when a queue or retry item was handled the SMTP service is told
// afterwards.
bool MailQueueListOrAct(std::int32_t maxItems, TMessageQueue& queue, bool list,
                        TQueueLocation location, std::string_view filter);

}  // namespace corvane
