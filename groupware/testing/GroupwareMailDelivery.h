// The server's own local delivery for tests whose groupware mails must
// reach real mailboxes of the test installation: the delivery seams set to
// the mail layer's routines (the rest faked while Fakes lives), internal
// delivery without deduplication.
#pragma once

#include "core/MailServerRecord.h"
#include "mail/delivery/AccountDelivery.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/delivery/MailboxStorage.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/testing/DeliverySeamFakes.h"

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

}  // namespace corvane::testing
