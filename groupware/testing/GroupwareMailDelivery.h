// The server's own local delivery for tests whose groupware mails must
// reach real mailboxes of the test installation: the delivery seams set to
// the mail layer's routines (the rest faked while Fakes lives), internal
// delivery without deduplication; and the messages a mailbox holds.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/MailServerRecord.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/testing/DeliverySeamFakes.h"
#include "platform/os/WholeFile.h"

namespace corvane::testing {

inline void UseLocalMailDelivery() {
    DeliverMessageFileHook().Set(&DeliverMessageFile);
    DeliverLocalHook().Set(&DeliverLocal);
    StoreInMailboxHook().Set(&StoreInMailbox);
    DeliverToAccountHook().Set(&DeliverToAccount);
    DeliverToUnknownRecipientHook().Set(&DeliverToUnknownRecipient);
    SendMessageCopiesHook().Set(&SendMessageCopies);
    TMailServer& server = MailServer();
    server.C_Mail_SMTP_Delivery_MDAInternal = 0;
    server.C_Mail_SMTP_Other_Dedupe = 0;
}

// The texts of every message file below a mailbox folder.
inline std::vector<std::string> MailboxMessages(const std::string& folder) {
    std::vector<std::string> mails;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) mails.push_back(LoadFileToString(e.path().string()));
    return mails;
}

}  // namespace corvane::testing
