/*
 * Connects the groupware code to the layers below it by setting function hooks in their shared
 * service objects, which then reach groupware code through those hooks. The account store's own
 * calls take one of two routes: inside the calendar service they are dispatched directly,
 * elsewhere they go through the pipe.
 */
#include "groupware/GroupwareHooks.h"

#include <mutex>

#include "config/ConfigHooks.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/database/ChangeNotifications.h"
#include "groupware/database/GWConfig.h"
#include "groupware/directory/LDAPContacts.h"
#include "groupware/directory/LocalDirectory.h"
#include "groupware/imap/IMAPGWLink.h"
#include "groupware/service/CalendarService.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWMails.h"
#include "groupware/store/GWReminders.h"
#include "groupware/store/GWSMIME.h"
#include "groupware/store/GWTimer.h"
#include "net/beep/BEEPCallCalendar.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

// The account store's own groupware calls: inside the groupware service
// they are served at once, in every other process by the service over its
// pipe ('' when it does not answer).
std::string StoreGroupwareCall(std::string_view function, std::string_view a1, std::string_view a2,
                               std::string_view a3, std::string_view a4) {
    std::string reply;
    // Dispatching the payload here spares the service a pipe call to itself.
    if (RunningServiceType() == stCalendar) {
        DispatchGroupWareCall(BuildCalendarCallPayload(function, a1, a2, a3, a4), reply, nullptr);
        return reply;
    }
    // Clearing on failure makes the result empty whatever the failed call left in the reply.
    if (!PipeCallCalendar(reply, function, a1, a2, a3, a4)) reply.clear();
    return reply;
}

}  // namespace

void InstallGroupwareHooks() {
    static std::once_flag once;
    // Threads arriving during the first run wait until it ends, so none goes on with half the
    // hooks set. If an installer throws, the flag stays unset and the next call starts the list
    // again.
    std::call_once(once, [] {
        InstallConfigHooks();
        InstallGWConfigHooks();
        InstallChangeNotificationHooks();
        AccountStoreServices().GroupwareCall.Set(&StoreGroupwareCall);
        InstallIMAPGWLinkHooks();
        InstallLocalDirectoryHooks();
        InstallGWMailHooks();
        InstallSMIMEHooks();
        CalendarServiceWork().TimerPass.Set(&RunGroupwareTimerPass);
        CalendarServiceWork().SendDueReminders.Set([] { SendDueReminders(); });
        TransactionEffects().SyncContact.Set(&SyncContactsToLDAP);
        TransactionEffects().UpdateReminders.Set(&UpdateEventReminders);
    });
}

}  // namespace corvane
