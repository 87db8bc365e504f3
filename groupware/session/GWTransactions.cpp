#include "groupware/session/GWTransactions.h"

#include <charconv>
#include <exception>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/OSLayer.h"
#include "platform/rtl/Exception.h"

namespace corvane {

TTransactionEffects& TransactionEffects() {
    static TTransactionEffects effects;
    return effects;
}

namespace {

void LogGWServerError(std::string_view message) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", "GroupWare Server " + std::string(message), 1);
}

std::string MessageOf(const std::exception& e) {
    if (const auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
    return e.what();
}

// The ';'-fields of a queued entry; the last one may not contain ';'
// itself since every text field is percent-encoded.
std::vector<std::string_view> EntryFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t semi = text.find(';');
        fields.push_back(text.substr(0, semi));
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    return fields;
}

std::string_view FieldAt(const std::vector<std::string_view>& fields, std::size_t i) {
    return i < fields.size() ? fields[i] : std::string_view();
}

// A decimal number of a queued entry; a malformed one counts as 0.
std::int32_t NumberAt(const std::vector<std::string_view>& fields, std::size_t i) {
    const std::string_view f = FieldAt(fields, i);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    return ec == std::errc() && end == f.data() + f.size() ? value : 0;
}

// Carries out one side effect of a committed run.
void RunSideEffect(const TTransactionEntry& entry, TGWSessionObject& session) {
    const std::vector<std::string_view> f = EntryFields(entry.Text);
    switch (entry.Kind) {
        case tstNotification:
            SendChangeNotification(
                static_cast<TServiceType>(NumberAt(f, 0)), URLDecode(FieldAt(f, 1), true),
                static_cast<TNotificationAction>(NumberAt(f, 2)),
                static_cast<TNotificationType>(NumberAt(f, 3)), URLDecode(FieldAt(f, 4), true));
            break;
        case tstLDAP:
            TransactionEffects().SyncContact.CallOr(false, &session, NumberAt(f, 0),
                                                    URLDecode(FieldAt(f, 1), true).substr(0, 255),
                                                    static_cast<std::uint8_t>(NumberAt(f, 2)));
            break;
        case tstReminder:
            TransactionEffects().UpdateReminders.CallIfSet(
                URLDecode(FieldAt(f, 0), true), URLDecode(FieldAt(f, 1), true),
                URLDecode(FieldAt(f, 2), true), URLDecode(FieldAt(f, 3), true));
            break;
        case tstSQL:
            break;
    }
}

// Runs the statements of Entries in one database transaction; false (after
// the rollback) at the first that fails.
bool RunStatements(const std::vector<TTransactionEntry>& entries) {
    bool any = false;
    for (const TTransactionEntry& e : entries) any = any || e.Kind == tstSQL;
    if (!any) return true;

    // Inside the thread's own transaction the statements are part of it:
    // a failure spoils all of it (GWExecSQL marks it), and its owner commits.
    const bool joined = TGWThreadTransaction::Open();
    // The slot is taken before the database gate: tlStandard comes first.
    TDBQuery* query = GetDefaultGWQuery();
    if (!query) return false;
    bool ok = true;
    {
        TDBAccessGuard gate;
        if (!joined) query->StartTransaction();
        std::size_t n = 0;
        for (const TTransactionEntry& e : entries) {
            if (e.Kind != tstSQL) continue;
            ++n;
            if (!GWExecSQL(e.Text, query)) {
                ok = false;
                LogGWServerError("transaction rolled back at its statement " + std::to_string(n));
                break;
            }
        }
        if (joined) {
            if (!ok) TGWThreadTransaction::Fail();
        } else if (ok) {
            query->Commit();
        } else {
            query->Rollback();
        }
    }
    ReleaseGWQuery(query);
    return ok;
}

// Lowers the nesting count (under the session's Lock) and runs the queue
// when it reaches 0; the result GWEndTransaction reports.
bool CloseLevel(TGWSessionObject& session, bool force) {
    TTransactionStore& store = session.Transactions;
    store.EndLevel(force);
    if (store.Depth > 0) return true;
    if (!store.Queue.empty()) {
        try {
            RunTransactionQueue(store, session);
        } catch (...) {
            store.Queue.clear();
            store.Failed = true;
        }
    }
    return !store.Failed;
}

}  // namespace

bool RunTransactionQueue(TTransactionStore& store, TGWSessionObject& session) {
    std::lock_guard<std::recursive_mutex> guard(session.Lock);
    if (store.Queue.empty()) return true;
    std::vector<TTransactionEntry> entries;
    entries.swap(store.Queue);

    bool ok = false;
    try {
        ok = RunStatements(entries);
    } catch (const std::exception& e) {
        LogGWServerError(MessageOf(e));
    } catch (...) {
        LogGWServerError("transaction failed");
    }
    if (!ok) {
        session.LastError = 4;
        store.Failed = true;
        return false;
    }
    for (const TTransactionEntry& e : entries) {
        if (e.Kind == tstSQL) continue;
        try {
            RunSideEffect(e, session);
        } catch (const std::exception& ex) {
            LogGWServerError(MessageOf(ex));
        } catch (...) {
            LogGWServerError("a queued step failed");
        }
    }
    return true;
}

bool GWBeginTransaction(TGWSessionObject& session) {
    session.Lock.lock();
    ++session.Transactions.LockHolds;
    session.Transactions.BeginLevel();
    return true;
}

bool GWEndTransaction(TGWSessionObject& session, bool force) {
    bool result;
    bool holds = false;
    {
        std::lock_guard<std::recursive_mutex> guard(session.Lock);
        result = CloseLevel(session, force);
        // While this thread is inside the Lock no other thread holds a
        // level, so a held level is this thread's own.
        if (session.Transactions.LockHolds > 0) {
            --session.Transactions.LockHolds;
            holds = true;
        }
    }
    if (holds) session.Lock.unlock();
    return result;
}

void AbandonTransaction(TGWSessionObject& session) {
    session.Transactions.Queue.clear();
    session.Transactions.Failed = true;
}

bool ExecOrQueueSQL(TGWSessionObject& session, std::string_view sql, bool flush) {
    {
        std::lock_guard<std::recursive_mutex> guard(session.Lock);
        TTransactionStore& store = session.Transactions;
        if (store.Depth > 0) {
            try {
                store.AddSQL(sql);
            } catch (...) {
                return true;
            }
            if (!flush) return true;
            return CloseLevel(session, true);
        }
    }
    return GWExecSQL(sql);
}

bool NotifyOrQueue(TGWSessionObject& session, TServiceType serviceType, std::string_view path,
                   TNotificationAction action, TNotificationType kind, std::string_view info) {
    if (!MailServer().C_System_Adv_Notification_Active) return true;
    {
        std::lock_guard<std::recursive_mutex> guard(session.Lock);
        TTransactionStore& store = session.Transactions;
        if (store.Depth > 0) {
            try {
                store.AddNotification(static_cast<std::uint8_t>(serviceType), path,
                                      static_cast<std::uint8_t>(action),
                                      static_cast<std::uint8_t>(kind), info);
            } catch (...) {
            }
            return true;
        }
    }
    return SendChangeNotification(serviceType, path, action, kind, info);
}

bool SyncContactOrQueue(TGWSessionObject& session, std::int32_t contactID, std::string_view name,
                        std::uint8_t flag) {
    name = name.substr(0, 255);
    {
        std::lock_guard<std::recursive_mutex> guard(session.Lock);
        TTransactionStore& store = session.Transactions;
        if (store.Depth > 0) {
            try {
                store.AddLDAPSync(contactID, name, flag);
            } catch (...) {
            }
            return true;
        }
    }
    return TransactionEffects().SyncContact.CallOr(false, &session, contactID, name, flag);
}

void UpdateRemindersOrQueue(TGWSessionObject& session, std::string_view groupID,
                            std::string_view eventID, std::string_view reminderEmail,
                            std::string_view ownerID) {
    {
        std::lock_guard<std::recursive_mutex> guard(session.Lock);
        TTransactionStore& store = session.Transactions;
        if (store.Depth > 0) {
            try {
                store.AddReminder(groupID, eventID, reminderEmail, ownerID);
            } catch (...) {
            }
            return;
        }
    }
    TransactionEffects().UpdateReminders.CallIfSet(groupID, eventID, reminderEmail, ownerID);
}

bool RunStatementList(const std::vector<std::string>& statements, TTransactionStore* store) {
    CloseGWPool();
    bool result = true;
    for (const std::string& statement : statements) {
        const std::string sql =
            statement.find("%%") != std::string::npos ? ExpandTextVariable(statement) : statement;
        if (store)
            store->AddSQL(sql);
        else
            result = GWExecSQL(sql) && result;
    }
    return result;
}

TGWTransaction::TGWTransaction(TGWSessionObject& session) : session_(session) {
    GWBeginTransaction(session_);
}

TGWTransaction::~TGWTransaction() {
    End();
}

bool TGWTransaction::End() {
    if (!ended_) {
        ended_ = true;
        result_ = GWEndTransaction(session_, false);
    }
    return result_;
}

}  // namespace corvane
