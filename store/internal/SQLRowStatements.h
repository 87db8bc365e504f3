// Small statement helpers shared by the account and domain rows: running a
// statement on a query, quoting values for its dialect, and turning what a
// statement raises into a logged failure value.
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

}  // namespace corvane::sqlrows
