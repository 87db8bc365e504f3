/*
 * Keeps the process-wide reminder list and takes reminders out of it by event id under tlStandard;
 * UpdateEventReminders has an empty body, so a call to it leaves the list unchanged.
 */
#include "groupware/session/GWReminders.h"

#include "core/AccessGate.h"

namespace corvane {

std::vector<std::unique_ptr<TReminderObject>>& GWReminderList() {
    // Never destroyed: a timer pass may still run while the process ends.
    static auto* const list = new std::vector<std::unique_ptr<TReminderObject>>;
    return *list;
}

void RemoveReminderObjects(std::string_view eventID) {
    // Declared outside the guard's scope, so the removed reminders are destroyed after tlStandard
    // has been left.
    std::vector<std::unique_ptr<TReminderObject>> doomed;
    try {
        TGlobalLockGuard guard(tlStandard);
        auto& list = GWReminderList();
        // Walking backwards keeps the indexes still to be visited valid after an erase.
        for (std::size_t i = list.size(); i-- > 0;) {
            if (!eventID.empty() && list[i]->EventID != eventID) continue;
            doomed.push_back(std::move(list[i]));
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    } catch (...) {
    }
}

void UpdateEventReminders(std::string_view, std::string_view, std::string_view, std::string_view) {}

}  // namespace corvane
