// Session transactions: a groupware operation that writes several rows
// collects its statements and side effects (change notifications, contact
// directory updates, reminder updates) in its session's queue and carries
// them out at the end in one go: every statement inside one database
// transaction, then the side effects in the order they were queued. Levels
// nest; only the outermost end runs the queue. Outside a transaction each
// run-or-queue operation acts at once.
//
//     TGWTransaction tx(session);          // GWBeginTransaction
//     ExecOrQueueSQL(session, insert1, false);
//     NotifyOrQueue(session, stCalendar, email, ...);
//     if (!tx.End()) return "";            // rolled back, LastError 4
//
// A run stops at the first statement that fails: the database transaction
// is rolled back, no side effect is carried out, the queue is emptied, the
// session's LastError becomes 4 and the end reports false.
//
// A level holds the session's Lock from its begin to its end, so the queue
// and the nesting count of a session belong to one thread at a time. Pair
// every GWBeginTransaction with one GWEndTransaction on the same thread
// (TGWTransaction does it on every path).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/database/ChangeNotifications.h"
#include "groupware/session/GWSessions.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// Opens a level: enters the session's Lock and raises the nesting count.
// True.
// The side effects of a run that the folders above the sessions carry out:
// a contact's directory entry and an event's reminder rows. The start-up
// (InstallGroupwareHooks) fills them; unset, the effect is not made.
struct TTransactionEffects {
    THook<bool(TGWSessionObject* session, std::int32_t contactID, std::string_view name,
               std::uint8_t flag)>
        SyncContact;
    THook<void(std::string_view groupID, std::string_view eventID, std::string_view reminderEmail,
               std::string_view ownerID)>
        UpdateReminders;
};
TTransactionEffects& TransactionEffects();

bool GWBeginTransaction(TGWSessionObject& session);
// Closes the level the caller opened: with Force the count becomes 0, else
// it falls by one. At 0 the queue is run when it holds anything. Then the
// Lock is left once. False when the run (or an earlier one of this
// outermost transaction, such as a flush) failed; true otherwise, also
// while an outer level is still open.
bool GWEndTransaction(TGWSessionObject& session, bool force);

// Drops what the session's open transaction holds, so that its end runs
// nothing and reports the failure (a call that found it cannot finish).
void AbandonTransaction(TGWSessionObject& session);

// Inside a transaction: queues SQL, and with Flush runs everything queued
// at once (all levels end); the result is then the run's. Outside: runs SQL
// at once on a pooled connection and returns whether it ran.
bool ExecOrQueueSQL(TGWSessionObject& session, std::string_view sql, bool flush);
// Inside a transaction: queues the notification (true). Outside: sends it
// (SendChangeNotification's result). Nothing, with true, while
// C_System_Adv_Notification_Active is off.
bool NotifyOrQueue(TGWSessionObject& session, TServiceType serviceType, std::string_view path,
                   TNotificationAction action, TNotificationType kind, std::string_view info);
// Inside a transaction: queues the directory update (true). Outside: runs
// SyncContactsToLDAP (entry index, item id, flag) and returns its result.
// Name (the item id) is cut to 255 characters.
bool SyncContactOrQueue(TGWSessionObject& session, std::int32_t contactID, std::string_view name,
                        std::uint8_t flag);
// Inside a transaction: queues the reminder update. Outside: runs
// UpdateEventReminders at once.
void UpdateRemindersOrQueue(TGWSessionObject& session, std::string_view groupID,
                            std::string_view eventID, std::string_view reminderEmail,
                            std::string_view ownerID);

// Runs Store's queue for Session under Session's Lock and empties it: the
// statements in one database transaction, stopping and rolling back at the
// first that fails (false, Session's LastError 4, Store's Failed set, no
// side effect); after the commit the other entries in queue order. A side
// effect that fails is logged and the next one still runs. True for an
// empty queue.
bool RunTransactionQueue(TTransactionStore& store, TGWSessionObject& session);

// Closes every pooled groupware connection, then takes each statement in
// order with "%%text%%" expanded (ExpandTextVariable) and queues it in
// Store, or without a Store runs it at once. True when every statement that
// ran succeeded (or everything was queued).
bool RunStatementList(const std::vector<std::string>& statements, TTransactionStore* store);

// One transaction level of a session for the life of the object: begins it
// at construction and ends it (Force false) at End or destruction.
class TGWTransaction {
  public:
    explicit TGWTransaction(TGWSessionObject& session);
    ~TGWTransaction();
    TGWTransaction(const TGWTransaction&) = delete;
    TGWTransaction& operator=(const TGWTransaction&) = delete;

    // GWEndTransaction(Session, false) once; later calls repeat its result.
    bool End();

  private:
    TGWSessionObject& session_;
    bool ended_ = false;
    bool result_ = true;
};

}  // namespace corvane
