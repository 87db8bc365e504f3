// Small statement helpers shared by the account and domain rows: running a
// statement on a query, quoting values for its dialect, turning what a
// statement raises into a logged failure value, and a transaction around
// several statements.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLText.h"
#include "platform/text/StringUnit.h"

namespace corvane::sqlrows {

// Replaces the statement of Q by SQL and runs it (Open: with a result).
inline void Run(TDBQuery& q, const std::string& sql, bool open) {
    q.Close();
    q.SQL().Clear();
    q.SQL().Add(sql);
    q.Execute(open);
}

inline void CloseQuietly(TDBQuery& q) {
    try {
        q.Close();
    } catch (...) {
    }
}

inline const TDBDetails& DetailsOf(const TDBQuery& q) {
    static const TDBDetails none{};
    return q.Connection() ? q.Connection()->Details() : none;
}

// Value as a string literal of Q's dialect.
inline std::string Quoted(const TDBQuery& q, std::string_view value) {
    return QuoteSQLString(DetailsOf(q), value);
}
inline std::string QuotedLower(const TDBQuery& q, std::string_view value) {
    return QuoteSQLString(DetailsOf(q), LowerCase(value));
}

// Fn's result; Failure, with the error logged (LogDBError), when it raises.
template <class R, class Fn>
R Logged(R failure, Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        LogDBError(e.what());
    } catch (...) {
        LogDBError("Unknown error");
    }
    return failure;
}

// Runs Steps in one transaction of Q: committed when Steps returns true,
// rolled back when it returns false or raises (the error logged, as
// Logged does). True when the transaction was committed.
template <class Fn>
bool LoggedTransaction(TDBQuery& q, Fn&& steps) {
    bool open = false;
    const bool committed = Logged(false, [&] {
        q.Close();
        q.StartTransaction();
        open = true;
        if (!steps()) return false;
        q.Close();
        q.Commit();
        open = false;
        return true;
    });
    if (open) {
        try {
            q.Rollback();
        } catch (...) {
        }
    }
    return committed;
}

}  // namespace corvane::sqlrows
