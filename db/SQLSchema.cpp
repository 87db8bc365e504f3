/*
 * Holds the creation texts and index lists of six server tables and derives the rest from them:
 * column widths for checking values before a write, numbered upgrade steps, and the table sets for
 * a migration. An upgrade turns a step number into a list of statements and runs them in order on
 * one query, where a failed statement may end the step, and on some drivers one transaction wraps
 * them all. Upgrade and migration log an exception and answer false instead of passing it on. Two
 * atomics shared by the whole process remember whether the Aliases table exists, until the probe
 * is re-armed.
 */
#include "db/SQLSchema.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>

#include "core/MailServerRecord.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// clang-format off
const std::string_view kUsersTableSQL =
    "CREATE TABLE Users (U_Type INTEGER, U_ID INTEGER NOT NULL, U_Alias VARCHAR(255), "
    "U_Domain VARCHAR(95), U_AntiSpamIndex INTEGER, U_Name VARCHAR(127), U_Mailbox VARCHAR(127), "
    "U_AccountDisabled VARCHAR(1), U_AccountValid VARCHAR(1), U_AccountValidTill INTEGER, "
    "U_AllowRemote VARCHAR(1), U_ValidityReport VARCHAR(1), U_ValidityReportDays INTEGER, "
    "U_AuthMode VARCHAR(1), U_AccountType VARCHAR(1), U_IMAPMailbox VARCHAR(63), "
    "U_DontShowMessagesSize INTEGER, U_AVScan INTEGER, U_AnyPassword VARCHAR(1), "
    "U_ETRN VARCHAR(1), U_DeleteExpire VARCHAR(1), U_NULL VARCHAR(1), U_Password VARCHAR(63), "
    "U_AuthModeValue VARCHAR(127), U_IASCustom INTEGER, U_DomainAdmin VARCHAR(1), "
    "U_MailboxPath VARCHAR(127), U_Admin VARCHAR(1), U_MaxBox VARCHAR(1), U_MaxBoxSize INTEGER, "
    "U_RespondOnlyIfToMe VARCHAR(1), U_Respond INTEGER, U_ServicesAccess INTEGER, "
    "U_UseRemoteAddress VARCHAR(1), U_ForwardTo VARCHAR(255), U_RespondWith VARCHAR(127), "
    "U_MailIn VARCHAR(127), U_MailOut VARCHAR(127), U_ValidReport VARCHAR(127), "
    "U_DeleteOlder VARCHAR(1), U_DeleteOlderDays INTEGER, U_ForwardOlder VARCHAR(1), "
    "U_ForwardOlderDays INTEGER, U_ForceFromAddress VARCHAR(255), U_ForwardOlderTo VARCHAR(127), "
    "U_RemoteAddress VARCHAR(127), U_NoMailList VARCHAR(1), U_NumberSendLimit INTEGER, "
    "U_MegabyteSendLimit INTEGER, PRIMARY KEY (U_ID))";

// ParseColumnWidths reads this text too. It trims each column item, so the commas without a
// following blank do no harm there, and the closing key clause is passed over because its second
// word is not a VARCHAR type.
const std::string_view kDomainsTableSQL =
    "CREATE TABLE Domains (D_ID INTEGER NOT NULL, D_Domain VARCHAR(95), D_IP VARCHAR(16),"
    "D_Set VARCHAR(1), D_Description VARCHAR(56), D_DiskQuota INTEGER, D_OtherAccess INTEGER, "
    "D_Flags INTEGER, D_AccountNumber INTEGER, D_DomainType INTEGER, D_DomainTo VARCHAR(63), "
    "D_PostMaster VARCHAR(127), D_AdminEmail VARCHAR(127), D_UnknownUsersForward INTEGER, "
    "D_UnknownUsersForwardTo VARCHAR(127), D_IM VARCHAR(1), D_Calendar VARCHAR(1), "
    "D_ChallengeResponse VARCHAR(1), D_MIAS VARCHAR(1), D_DisableAllUsers VARCHAR(1), "
    "D_UserMailbox INTEGER, D_UserMB INTEGER, D_UserNumber INTEGER, D_UserMsg INTEGER, "
    "D_InfoToAdmin VARCHAR(1), D_NumberLimit INTEGER, D_VolumeLimit INTEGER,"
    "D_Expires VARCHAR(1), D_ExpiresOn INTEGER, D_Notify VARCHAR(1), D_NotifyBefore INTEGER, "
    "D_DeleteExpired VARCHAR(1), D_Hostname VARCHAR(63), D_FolderPath VARCHAR(63), "
    "D_VerifyType VARCHAR(1),PRIMARY KEY (D_ID))";

// Holds one row per alias, with A_UserID carrying the U_ID of the owner, so a user with three
// aliases has three rows. There is no key, so the table itself does not refuse duplicates.
// RunAliasesStep creates the table from this same text.
const std::string_view kAliasesTableSQL =
    "CREATE TABLE Aliases (A_Alias VARCHAR(63), A_Domain VARCHAR(95), A_UserID INTEGER NOT NULL)";

const std::string_view kLogsTableSQL =
    "CREATE TABLE Logs (L_Type VARCHAR(16), L_Level INTEGER, L_ServerID VARCHAR(2), "
    "L_Who VARCHAR(32), L_ThreadID VARCHAR(12), L_TimeString VARCHAR(40), L_Value VARCHAR(255))";

const std::string_view kSendersTableSQL =
    "CREATE TABLE Senders (SndEmail VARCHAR(127), SndAuthorized VARCHAR(1), "
    "SndCreatedOn INTEGER, SndCreatedAt INTEGER, SndFolder VARCHAR(60), SndOwner VARCHAR(127), "
    "SndDomain VARCHAR(127), SndSubject VARCHAR(127), SndIP VARCHAR(31), SndWord VARCHAR(31))";

// Upgrade step 9 runs this text unchanged, so an upgraded database and a migrated one get the same
// IPs table.
const std::string_view kIPsTableSQL =
    "CREATE TABLE IPs (ipAddress VARCHAR(127), ipEmail VARCHAR(127), ipAuthorized VARCHAR(1), "
    "ipCreationDate INTEGER, ipCreationTime INTEGER)";

namespace {

// The position of the entries matters: RunAliasesStep takes the two Aliases indexes as the entries
// at 6 and 7. A new index placed before them would make that step create the wrong ones.
const TSQLIndexDef kAccountIndexes[] = {
    {"ddomain",          "Domains", "D_Domain"},
    {"umailboxtype",     "Users",   "U_Mailbox, U_Type"},
    {"unametype",        "Users",   "U_Name, U_Type"},
    {"udomain",          "Users",   "U_Domain"},
    {"udomaintype",      "Users",   "U_Domain, U_Type"},
    {"umailboxpassword", "Users",   "U_Mailbox, U_Password"},
    {"aalias",           "Aliases", "A_Alias"},
    {"adomain",          "Aliases", "A_Domain"},
};

// Upgrade step 0 picks iSndOwner by its position, 3, so entries must not be inserted before it or
// reordered without changing that step.
const TSQLIndexDef kSenderIndexes[] = {
    {"iSndDomain",                "Senders", "SndDomain"},
    {"iSndEmail",                 "Senders", "SndEmail"},
    {"iSndFolder",                "Senders", "SndFolder"},
    {"iSndOwner",                 "Senders", "SndOwner"},
    {"iSndCreatedOn",             "Senders", "SndCreatedOn"},
    {"iipAddressEmail",           "IPs",     "ipAddress, ipEmail"},
    {"iipAuthorizedCreationDate", "IPs",     "ipAuthorized, ipCreationDate"},
};

// The columns each plain upgrade step adds, after its statement prefix.
const char* const kStep2Columns[] = {
    "D_Set VARCHAR(1)", "D_Description VARCHAR(56)", "D_DiskQuota INTEGER", "D_AVScan INTEGER",
    "D_AccountNumber INTEGER", "D_DomainType INTEGER", "D_DomainTo VARCHAR(63)",
    "D_PostMaster VARCHAR(127)", "D_AdminEmail VARCHAR(127)", "D_UnknownUsersForward INTEGER",
    "D_UnknownUsersForwardTo VARCHAR(127)", "D_IM VARCHAR(1)", "D_Calendar VARCHAR(1)",
    "D_ChallengeResponse VARCHAR(1)", "D_MIAS VARCHAR(1)", "D_DisableAllUsers VARCHAR(1)",
    "D_UserMailbox INTEGER", "D_UserMB INTEGER", "D_UserNumber INTEGER", "D_UserMsg INTEGER",
    "D_InfoToAdmin VARCHAR(1)",
};
// Each entry here takes over the values of the entry at the same position in kStep3Dropped, for
// example U_AuthMode those of U_NTPassword. The pairing itself is written out in the UPDATE of
// step 3, so the three places have to change together.
const char* const kStep3Added[] = {
    "U_AuthMode VARCHAR(1)", "U_AccountType VARCHAR(1)", "U_AVScan INTEGER",
    "U_AuthModeValue VARCHAR(63)", "U_IASCustom INTEGER", "U_ServicesAccess INTEGER",
    "U_RespondOnlyIfToMe VARCHAR(1)",
};
// Plain names without a type, since they follow DROP COLUMN. They may go only after the UPDATE of
// step 3 has read them.
const char* const kStep3Dropped[] = {
    "U_NTPassword", "U_IMAP", "U_DontShowMessages", "U_NTPasswordValue", "U_DomainAdminIndex",
    "U_OnlyLocalDomain", "U_ForceFrom",
};
const char* const kStep4Columns[] = {
    "D_Expires VARCHAR(1)", "D_ExpiresOn INTEGER", "D_Notify VARCHAR(1)",
    "D_NotifyBefore INTEGER", "D_DeleteExpired VARCHAR(1)",
};
const char* const kStep21Columns[] = {
    "SndDomain VARCHAR(127)", "SndIP VARCHAR(31)", "SndWord VARCHAR(31)", "SndCreatedAt INTEGER",
};
// clang-format on

constexpr std::string_view kJulianDayFormula =
    "day(%0:s)-32075+1461*(year(%0:s)+4800+(month(%0:s)-14)/12)/4+367*(month(%0:s)-2-(month(%0:"
    "s)-14)/12*12) /12-3*((year(%0:s)+4900+(month(%0:s)-14)/12)/100)/4";

// ---------------------------------------------------------------------------
// Column widths, read once from the creation texts.

std::map<std::string, std::int32_t> ParseColumnWidths() {
    // Keys have the form "table.column" in lower case, for example "users.u_alias" with the value
    // 255. Columns of other types get no entry, which is how SQLColumnWidth comes to answer -1 for
    // them.
    std::map<std::string, std::int32_t> widths;
    for (std::string_view ddl : {kUsersTableSQL, kDomainsTableSQL, kAliasesTableSQL, kLogsTableSQL,
                                 kSendersTableSQL, kIPsTableSQL}) {
        // The fields count from 0, so in "CREATE TABLE Users (" field 2 is the table name. This
        // relies on single blanks between the first words of each creation text.
        const std::string table = LowerCase(GetField(ddl, 2, ' '));
        const std::size_t open = ddl.find('(');
        // The search runs from the end because VARCHAR(255) and the key clause bring closing
        // parentheses of their own; the last one is the one that closes the column list.
        const std::size_t close = ddl.rfind(')');
        std::string_view body = ddl.substr(open + 1, close - open - 1);
        std::size_t pos = 0;
        // The last item ends at body.size(), which sets pos to one past it and ends the loop. A
        // pos equal to the size is still a valid start for substr and gives an empty item.
        while (pos <= body.size()) {
            std::size_t depth = 0;
            std::size_t end = pos;
            // A comma splits items only at depth 0, so one inside parentheses, as in a key over
            // two columns, would stay within its item.
            while (end < body.size() && (body[end] != ',' || depth > 0)) {
                if (body[end] == '(') ++depth;
                if (body[end] == ')' && depth > 0) --depth;
                ++end;
            }
            const std::string item = Trim(body.substr(pos, end - pos));
            const std::size_t blank = item.find(' ');
            if (blank != std::string::npos) {
                const std::string type = UpperCase(item.substr(blank + 1));
                // The prefix "VARCHAR(" is 8 characters long, so the digits start at 8 and run to
                // the closing parenthesis: in "VARCHAR(255)" that one is at 11, and 11 - 8 = 3
                // characters give 255.
                if (type.rfind("VARCHAR(", 0) == 0) {
                    widths[table + "." + LowerCase(item.substr(0, blank))] =
                        StrToNum(type.substr(8, type.find(')') - 8), false);
                }
            }
            pos = end + 1;
        }
    }
    return widths;
}

// ---------------------------------------------------------------------------
// The Aliases probe.

std::atomic<bool> gProbeNeeded{true};
// Has a meaning only after a probe has run; while gProbeNeeded is set, UsesAliasesTable does not
// look at it.
std::atomic<bool> gHasAliasesTable{false};

// ---------------------------------------------------------------------------
// Upgrade steps.

void AddPrefixed(std::vector<TSchemaStatement>& out, std::string_view prefix,
                 std::span<const char* const> items) {
    // The prefix must end in a blank, because nothing is put between it and the item. All
    // statements added here count, so the last one that runs sets the result of the step.
    for (const char* item : items) out.push_back({std::string(prefix) + item, true});
}

// Whether a failure of the statement must end its step: a column that
// could not be added or data that could not be copied would make the
// later statements of the step drop or overwrite what is still needed.
bool EndsStepOnFailure(std::string_view sql) {
    // The blanks around ADD keep it from matching inside a column name. "ALTER TABLE Logs ADD
    // L_ServerID varchar(2)" ends its step on failure, while a failed DROP COLUMN or CREATE INDEX
    // lets the step go on.
    return sql.rfind("UPDATE ", 0) == 0 ||
           (sql.rfind("ALTER TABLE ", 0) == 0 && sql.find(" ADD ") != std::string_view::npos);
}

// Runs one statement of a step on Query; false, logged, when it raises.
bool ExecSchemaStatement(TDBQuery& query, std::string_view sql) {
    // No exception leaves this block, so the caller can decide from the return value whether to go
    // on, and its transaction is still ended in one place.
    try {
        query.SQL().Clear();
        query.SQL().Add(std::string(sql));
        query.Execute(false);
        query.Close();
        return true;
    } catch (...) {
        LogHandledDBError();
    }
    // The same query object runs the next statement of the step, so a failed one is closed here
    // before the caller carries on.
    query.CloseQuietly();
    return false;
}

// Step 7: the Aliases table, its indexes and its rows from U_Alias. The
// rows are read first and inserted afterwards on the same connection, so
// the step never reads through a second connection while its own
// transaction holds the schema.
bool RunAliasesStep(TDBQuery& query) {
    // On a database that already has the table this fails and the step stops before any insert, so
    // a second run cannot add the aliases twice.
    if (!ExecSchemaStatement(query, kAliasesTableSQL)) return false;
    // Entries 6 and 7 are aalias and adomain. Their outcome is not looked at: an index that cannot
    // be created is logged and the rows are still copied.
    for (const TSQLIndexDef& index : AccountTableIndexes().subspan(6, 2))
        ExecSchemaStatement(query, CreateIndexSQL(index));

    struct Row {
        std::string Id;
        std::string Aliases;
        std::string Domain;
    };
    std::vector<Row> rows;
    try {
        query.SQL().Clear();
        query.SQL().Add("SELECT U_ID, U_Alias, U_Domain From Users");
        query.Open();
        while (!query.GetEOF()) {
            Row row;
            // The id is later pasted into the INSERT without quotes, so it is first turned into a
            // number and back, which leaves nothing but a number in the text.
            row.Id = IntToStr(StrToNum(query.FieldByName("U_ID").AsString(), false));
            row.Aliases = query.FieldByName("U_Alias").AsString();
            TrimListSemicolons(row.Aliases);
            row.Domain = query.FieldByName("U_Domain").AsString();
            rows.push_back(std::move(row));
            query.Next();
        }
    } catch (const std::exception& e) {
        LogDBError(e.what());
    }
    // The SELECT has to be closed before the inserts, since they reuse this query object.
    query.CloseQuietly();

    // Quoting depends on the SQL dialect, so the details come from the connection the inserts will
    // run on.
    const TDBDetails details = query.Connection()->Details();
    for (const Row& row : rows) {
        const std::string domain = QuoteSQLString(details, LowerCase(row.Domain));
        std::size_t pos = 0;
        // Walks the list by its semicolons: "John;J'D;;x_y" gives John, J'D, an empty item that is
        // skipped, and x_y. The last item has no semicolon after it, so its end is the end of the
        // text, and pos then moves past the size and stops the loop.
        while (pos <= row.Aliases.size()) {
            std::size_t end = row.Aliases.find(';', pos);
            if (end == std::string::npos) end = row.Aliases.size();
            const std::string item = row.Aliases.substr(pos, end - pos);
            pos = end + 1;
            if (item.empty()) continue;
            // Alias and domain are stored in lower case whatever the case in Users, so "John" at
            // "Example.COM" becomes john and example.com.
            ExecSchemaStatement(
                query, "INSERT INTO Aliases (A_Alias, A_Domain, A_UserID) VALUES (" +
                           QuoteSQLString(details, LowerCase(item)) + "," + domain + "," + row.Id +
                           ")");
        }
    }
    return true;
}

// On the two drivers named here a step that ends early can be undone as a whole. On the others the
// statements stand by themselves, and those that ran before the failure stay in effect. A query
// without a connection counts as one without a transaction.
bool StepUsesTransaction(const TDBQuery& query) {
    const TDBConnection* c = query.Connection();
    return c && (c->Driver() == dbdSQLite || c->Driver() == dbdFireBird);
}

}  // namespace

// The span points into a constant array with static lifetime, so callers may keep it.
std::span<const TSQLIndexDef> AccountTableIndexes() {
    return kAccountIndexes;
}
std::span<const TSQLIndexDef> SenderTableIndexes() {
    return kSenderIndexes;
}

// The three parts are pasted as they are, without quoting, so they must be plain identifiers from
// the tables above and not text from outside.
std::string CreateIndexSQL(const TSQLIndexDef& index) {
    std::string sql = "CREATE INDEX ";
    sql += index.Name;
    sql += " ON ";
    sql += index.Table;
    sql += " (";
    sql += index.Columns;
    sql += ")";
    return sql;
}

std::int32_t SQLColumnWidth(std::string_view table, std::string_view column) {
    // Parsed on the first call and then kept. The initialisation of a local static is thread-safe,
    // and the map is const, so concurrent callers can read it without a lock.
    static const std::map<std::string, std::int32_t> widths = ParseColumnWidths();
    const auto it = widths.find(LowerCase(table) + "." + LowerCase(column));
    return it == widths.end() ? -1 : it->second;
}

// The lead byte gives the length of a sequence and the bytes after it must be continuation bytes.
// One bad spot makes the whole value count in bytes, not just the rest: C3 A4 followed by "b"
// counts 2, while E4 followed by "b" also counts 2, but as bytes.
std::int32_t SQLTextLength(std::string_view value) {
    std::int32_t chars = 0;
    std::size_t i = 0;
    while (i < value.size()) {
        const auto c = static_cast<unsigned char>(value[i]);
        // 0 marks a byte that cannot start a sequence: a continuation byte from 0x80 to 0xBF, or
        // one from 0xF8 up.
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        // The second test catches a sequence cut off by the end of the value, and must come before
        // the loop below, which reads up to value[i + len - 1].
        if (len == 0 || i + len > value.size()) return static_cast<std::int32_t>(value.size());
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(value[i + k]) & 0xC0) != 0x80)
                return static_cast<std::int32_t>(value.size());
        }
        i += len;
        ++chars;
    }
    return chars;
}

bool CheckSQLColumnValue(std::string_view table, std::string_view column, std::string_view value,
                         std::string& error) {
    // Runs before the width test and for any column name, known or not, so a NUL is refused in a
    // column without a width as well.
    if (value.find('\0') != std::string_view::npos) {
        error = std::string(table) + "." + std::string(column) +
                ": a value holding a NUL byte cannot be stored";
        return false;
    }
    const std::int32_t width = SQLColumnWidth(table, column);
    const std::int32_t length = SQLTextLength(TrimView(value));
    // A width of -1 means no limit is known, so integer columns and names that are not in the
    // schema pass. A length equal to the width still fits: 63 characters go into VARCHAR(63), 64
    // do not.
    if (width >= 0 && length > width) {
        error = std::string(table) + "." + std::string(column) + ": a value of " +
                IntToStr(length) + " characters is longer than the column (" + IntToStr(width) +
                ")";
        return false;
    }
    return true;
}

std::string SQLLikeLiteral(const TDBDetails& details, std::string_view prefix,
                           std::string_view value, std::string_view suffix) {
    std::string pattern(prefix);
    for (char c : value) {
        // The escape character has to be escaped too, or a '!' in the value would swallow the
        // character after it. With the prefix "%;" and the suffix ";%", the value "a%b" becomes
        // "%;a!%b;%".
        if (c == '%' || c == '_' || c == '!') pattern += '!';
        pattern += c;
    }
    pattern += suffix;
    // Quoting comes last so that it covers the finished pattern, including whatever the caller put
    // in prefix and suffix. The ESCAPE clause is part of the result, so it must directly follow
    // LIKE in the statement.
    return QuoteSQLString(details, pattern) + " ESCAPE '!'";
}

bool UsesAliasesTable(TDBQuery& query) {
    // The exchange reads and clears the flag in one step, so of several callers arriving together
    // just one sends the probe.
    if (!gProbeNeeded.exchange(false)) return gHasAliasesTable.load();
    bool found = false;
    query.CloseQuietly();
    try {
        query.SQL().Clear();
        // A statement that names the table and reads none of its rows: the
        // probe costs the same whatever the table holds.
        query.SQL().Add("SELECT A_UserID FROM Aliases WHERE 1 = 0");
        query.Open();
        // Reached only when Open did not raise. The answer rests on that alone, as the statement
        // never yields a row; an exception leaves found at false and is not logged, because a
        // missing table is an expected outcome.
        found = true;
    } catch (...) {
    }
    query.CloseQuietly();
    gHasAliasesTable.store(found);
    return found;
}

void RearmAliasesTableProbe() {
    // The old answer is dropped before the flag is raised, so it is already gone when a caller
    // sees the flag and probes again.
    gHasAliasesTable.store(false);
    gProbeNeeded.store(true);
}

std::string JulianDayExpression(std::string_view column, TDBType dialect) {
    // The placeholder occurs seven times, hence ReplaceAll. For 2000-01-01 the term (month-14)/12
    // is -13/12 = -1, and the sum is 1 - 32075 + 1461*6799/4 + 367*11/12 - 3*68/4 = 1 - 32075 +
    // 2483334 + 336 - 51 = 2451545. The divisions must truncate toward zero for this to come out.
    std::string expression = StrReplace(kJulianDayFormula, "%0:s", column, ReplaceAll);
    if (dialect == dbtMSAccess) expression = "int(" + expression + ")";
    return expression;
}

std::vector<TSchemaStatement> SchemaUpgradeStatements(std::int32_t step, TDBType dialect) {
    std::vector<TSchemaStatement> out;
    switch (step) {
        case 0:
            // Does not count, so a database without SndGroup still gets through the step; the ADD
            // after it sets the result.
            out.push_back({"ALTER TABLE Senders DROP COLUMN SndGroup", false});
            out.push_back({"ALTER TABLE Senders ADD SndOwner varchar(127)", true});
            out.push_back({CreateIndexSQL(kSenderIndexes[3]), false});
            break;
        case 1:
            out.push_back({"ALTER TABLE Logs ADD L_ServerID varchar(2)", true});
            break;
        case 2:
            AddPrefixed(out, "ALTER TABLE Domains ADD ", kStep2Columns);
            break;
        case 3:
            AddPrefixed(out, "ALTER TABLE Users ADD ", kStep3Added);
            // Has to stand between the ADDs, which create its targets, and the DROPs, which remove
            // its sources. If it fails, EndsStepOnFailure stops the step before the first DROP.
            out.push_back(
                {"UPDATE Users SET U_AuthMode = U_NTPassword, U_AccountType = U_IMAP, "
                 "U_AVScan = U_DontShowMessages, U_AuthModeValue = U_NTPasswordValue, "
                 "U_IASCustom = U_DomainAdminIndex, U_ServicesAccess = "
                 "U_OnlyLocalDomain, U_RespondOnlyIfToMe = U_ForceFrom",
                 true});
            AddPrefixed(out, "ALTER TABLE Users DROP COLUMN ", kStep3Dropped);
            break;
        case 4:
            AddPrefixed(out, "ALTER TABLE Domains ADD ", kStep4Columns);
            break;
        case 9:
            out.push_back({std::string(kIPsTableSQL), true});
            break;
        case 10:
            out.push_back({"ALTER TABLE IPs ADD ipEmail varchar(127)", true});
            break;
        case 11:
            out.push_back({"ALTER TABLE Domains ADD D_Hostname VARCHAR(63)", true});
            break;
        case 15:
            out.push_back({"ALTER TABLE Domains ADD D_VerifyType VARCHAR(1)", true});
            break;
        case 16:
            out.push_back({"ALTER TABLE Domains ADD D_FolderPath VARCHAR(63)", true});
            break;
        // Turns a date column into an integer one of the same name. The day number is parked in a
        // temporary column while the old column is dropped and added again, then copied back.
        // Users is done first, then Domains, and the order within each half must hold, since each
        // statement needs the one before it.
        case 18: {
            const std::string users = JulianDayExpression("U_AccountValidTill", dialect);
            const std::string domains = JulianDayExpression("D_ExpiresOn", dialect);
            // The two null entries, at 1 and 7, stand for the UPDATEs that carry the dialect's
            // date expression and are built in the loop below.
            const char* const texts[] = {
                "ALTER TABLE Users ADD U_Temp INTEGER",
                nullptr,
                "ALTER TABLE Users DROP COLUMN U_AccountValidTill",
                "ALTER TABLE Users ADD U_AccountValidTill INTEGER",
                "UPDATE Users SET U_AccountValidTill = U_Temp WHERE U_Temp Is Not Null",
                "ALTER TABLE Users DROP COLUMN U_Temp",
                "ALTER TABLE Domains ADD D_Temp INTEGER",
                nullptr,
                "ALTER TABLE Domains DROP COLUMN D_ExpiresOn",
                "ALTER TABLE Domains ADD D_ExpiresOn INTEGER",
                "UPDATE Domains SET D_ExpiresOn = D_Temp WHERE D_Temp Is Not Null",
                "ALTER TABLE Domains DROP COLUMN D_Temp",
            };
            for (std::size_t i = 0; i < std::size(texts); ++i) {
                if (texts[i]) {
                    out.push_back({texts[i], true});
                } else if (i == 1) {
                    // Rows without a date are left out; their temporary column stays null and so
                    // does the new integer column.
                    out.push_back({"UPDATE Users SET U_Temp = " + users +
                                       " WHERE U_AccountValidTill Is Not Null",
                                   true});
                } else {
                    out.push_back({"UPDATE Domains SET D_Temp = " + domains +
                                       " WHERE D_ExpiresOn Is Not Null",
                                   true});
                }
            }
            break;
        }
        case 21:
            AddPrefixed(out, "ALTER TABLE Senders ADD ", kStep21Columns);
            break;
        case 22:
            out.push_back({"ALTER TABLE Senders ADD SndSubject VARCHAR(127)", true});
            break;
        case 27:
            out.push_back({"ALTER TABLE Domains ADD D_NumberLimit INTEGER", true});
            out.push_back({"ALTER TABLE Domains ADD D_VolumeLimit INTEGER", true});
            break;
        case 42:
            out.push_back({"ALTER TABLE Domains ADD D_OtherAccess INTEGER", true});
            // Carries the values over before the next statement drops their source; a failure here
            // ends the step with D_AVScan still in place.
            out.push_back({"UPDATE Domains SET D_OtherAccess=D_AVScan", true});
            out.push_back({"ALTER TABLE Domains DROP COLUMN D_AVScan", true});
            break;
        case 46:
            out.push_back({"ALTER TABLE Domains ADD D_Flags INTEGER", true});
            break;
        default:
            break;
    }
    return out;
}

bool DBUpgradeSchema(std::string_view connectionString, std::int32_t step) {
    if (connectionString.empty()) return false;
    try {
        const std::vector<TSchemaStatement> statements =
            SchemaUpgradeStatements(step, GetConnectionDBType(connectionString));
        // Asked before any connection is touched, so an unknown step neither closes the pool nor
        // opens the database. Step 7 has no statement list and is let through by its number.
        if (statements.empty() && step != 7) return false;

        // Must come before the acquire below, which would otherwise lose its own connection as
        // well.
        DBCloseAllConnections();
        TPooledDBQuery query(AcquireDBQuery(true, connectionString, dbqkAccount));
        if (!query) return false;

        const bool transaction = StepUsesTransaction(*query);
        if (transaction) query->StartTransaction();
        bool result = false;
        bool ended = false;
        if (step == 7) {
            result = RunAliasesStep(*query);
            ended = !result;
        } else {
            for (const TSchemaStatement& s : statements) {
                const bool ok = ExecSchemaStatement(*query, s.SQL);
                // Each counting statement overwrites the result, so the last one decides. In step
                // 0 a failed DROP leaves it untouched, the ADD sets it, and the CREATE INDEX at
                // the end does not change it.
                if (s.CountsForResult) result = ok;
                if (!ok && EndsStepOnFailure(s.SQL)) {
                    result = false;
                    ended = true;
                    break;
                }
            }
        }
        if (transaction) {
            // The rollback follows ended, not result: a step that ran to its end is committed even
            // when its last statement failed and the caller gets false.
            if (ended)
                query->Rollback();
            else
                query->Commit();
        }
        return result;
    } catch (...) {
        LogHandledDBError();
    }
    return false;
}

TMigrationTableSet MigrationTableSet(std::int32_t kind) {
    // For an unknown kind both lists and the span stay empty, so the caller gets an empty set and
    // no error.
    TMigrationTableSet set;
    std::span<const TSQLIndexDef> indexes;
    if (kind == 0) {
        set.CreateStatements = {std::string(kUsersTableSQL), std::string(kDomainsTableSQL),
                                std::string(kAliasesTableSQL)};
        indexes = kAccountIndexes;
    } else if (kind == 1) {
        set.CreateStatements = {std::string(kSendersTableSQL), std::string(kIPsTableSQL)};
        indexes = kSenderIndexes;
    }
    for (const TSQLIndexDef& index : indexes) set.IndexStatements.push_back(CreateIndexSQL(index));
    return set;
}

TMigrateDatabaseHook& MigrateDatabaseHook() {
    // Created on the first call, so code that installs a hook during static initialisation finds
    // it ready, whatever the order of the source files.
    static TMigrateDatabaseHook hook;
    return hook;
}

bool DBMigrateDatabase(std::string_view source, std::string_view target, std::string_view logFile,
                       std::int32_t kind) {
    if (!MigrateDatabaseHook().IsSet()) {
        LogDBError("The database migration is not available");
        return false;
    }
    try {
        const TMigrationTableSet set = MigrationTableSet(kind);
        const bool recode = MailServer().Config.C_System_Tools_DBMigration_FixUTF8 != 0;
        // The hook gets the two lists by reference and they end with this block, so a routine that
        // needs them after it returns has to copy them.
        return MigrateDatabaseHook().CallOr(false, source, target, set.CreateStatements,
                                            set.IndexStatements, logFile, "", recode);
    } catch (...) {
        LogHandledDBError();
    }
    return false;
}

}  // namespace corvane
