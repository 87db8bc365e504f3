// The Senders and IPs tables of the anti-spam database
// (SpamChallengeConnection) as the SMTP service needs them: made at start
// when the database is the installation's own SQLite file and they are
// missing, and a kept answer to whether greylisting can use them.
//
// A table that is missing fails every lookup, and the table routines give
// "no row" for a failed lookup: greylisting would then refuse every
// recipient for ever and log one error per attempt. Greylisting asks
// AntiSpamTablesReady first and accepts (fails open) while the tables are
// not usable, with one error line when they become unusable.
#pragma once

#include <chrono>
#include <string_view>

namespace corvane {

// How long an answer of AntiSpamTablesReady is kept: a failing database is
// asked (and its connection failure logged) at most once in that time.
inline constexpr std::chrono::seconds kAntiSpamTablesRecheck{60};

// Whether the IPs table (and with WithSenders the Senders table) of
// Connection answers, as last found at most kAntiSpamTablesRecheck ago. A probe that finds the
// tables of the installation's SQLite file missing creates them once (CreateMissingAntiSpamTables).
// When the answer turns false, one line goes to the error log; another only after the tables have
// answered again. Call with the database layer loaded; never raises.
bool AntiSpamTablesReady(std::string_view connection, bool withSenders);

// Creates the Senders and IPs tables with their indexes on the anti-spam
// connection (SpamChallengeConnection), as the administration's table
// creation does, when the connection is an SQLite file and a table is
// missing; another database is the administrator's to set up. Nothing
// when anti-spam is off or the database layer cannot be loaded. True when
// both tables answer afterwards. Forgets the kept answer of
// AntiSpamTablesReady. Never raises.
bool CreateMissingAntiSpamTables();

// Forgets the kept answer of AntiSpamTablesReady (tests, and a changed
// installation).
void ForgetAntiSpamTablesState();

}  // namespace corvane
