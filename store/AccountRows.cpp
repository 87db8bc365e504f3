#include "store/AccountRows.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <vector>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerRoutines.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "db/SQLText.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/DomainRows.h"
#include "store/LocalAddresses.h"
#include "store/PasswordUnit.h"
#include "store/UsersRowFormat.h"
#include "store/internal/SQLRowStatements.h"

namespace corvane {
namespace {

using namespace sqlrows;

// The Aliases condition "A_Alias = Alias And A_Domain = Domain". SQLite,
// without statistics, weighs the A_Alias and A_Domain indexes alike and may
// walk every alias of the domain; the unary plus (no change to the value
// or its comparison) keeps it on the A_Alias index.
std::string AliasRowCondition(TDBQuery& q, std::string_view lowerAlias, std::string_view domain) {
    const bool sqlite = q.Connection() && q.Connection()->Driver() == dbdSQLite;
    return "A_Alias = " + Quoted(q, lowerAlias) +
           (sqlite ? " And +A_Domain = " : " And A_Domain = ") + QuotedLower(q, domain);
}

// The condition that finds the account with Alias in Domain: the framed
// U_Alias form, or the join with Aliases (whose table the statement must
// name).
std::string AliasCondition(TDBQuery& q, bool aliasesTable, std::string_view alias,
                           std::string_view domain) {
    const std::string lowerAlias = LowerCase(alias);
    if (!aliasesTable)
        return "U_Alias LIKE " + SQLLikeLiteral(DetailsOf(q), "%;", lowerAlias, ";%") +
               " And U_Domain = " + QuotedLower(q, domain);
    return AliasRowCondition(q, lowerAlias, domain) + " And A_UserID = U_ID";
}

// Reads the row U_ID = Id into Setting; false when there is none.
bool ReadRowById(TDBQuery& q, TUserSetting& setting, std::int32_t id) {
    Run(q, "SELECT * FROM Users WHERE U_ID = " + IntToStr(id), true);
    if (q.Eof()) return false;
    std::string rowDomain;
    ReadUserRow(&q, setting, rowDomain, false);
    return true;
}

std::int32_t CountOfDomain(TDBQuery& q, std::string_view domain) {
    Run(q,
        "SELECT COUNT(U_ID) AS SingleValue FROM Users WHERE U_Domain = " + QuotedLower(q, domain),
        true);
    const std::int32_t count = q.Eof() ? 0 : q.Fields()[0].AsInteger();
    q.Close();
    return count;
}

// Deletes the alias rows of the users Ids (a list of numbers). There is no
// index on A_UserID: the rows are named by the items of their users'
// U_Alias (lower-cased and trimmed, as the alias rows hold them; the
// quoting of a literal trims it, whoever wrote the row), so that the
// statement finds them through the A_Alias index instead of reading every
// alias row of the installation. A user whose U_Alias names no alias has
// its rows found by A_UserID alone. The items go in slices, so that no
// statement grows past what a server takes in one packet. Only in SQLite,
// which keeps a text as written: a server that cuts a text to the column's
// 63 characters may hold an alias row that no item names, and a row left
// behind would belong to the next user given the same U_ID.
void DeleteAliasRowsOf(TDBQuery& q, const std::string& ids) {
    if (!q.Connection() || q.Connection()->Driver() != dbdSQLite) {
        Run(q, "DELETE FROM Aliases WHERE A_UserID IN (" + ids + ")", false);
        return;
    }
    std::vector<std::string> items;
    bool unnamed = false;
    Run(q, "SELECT U_Alias FROM Users WHERE U_ID IN (" + ids + ")", true);
    while (!q.Eof()) {
        const std::string aliases = LowerCase(q.Fields()[0].AsString());
        const std::size_t before = items.size();
        for (std::size_t pos = 0; pos <= aliases.size();) {
            std::size_t end = aliases.find(';', pos);
            if (end == std::string::npos) end = aliases.size();
            std::string item = Trim(aliases.substr(pos, end - pos));
            pos = end + 1;
            if (!item.empty()) items.push_back(std::move(item));
        }
        unnamed = unnamed || items.size() == before;
        q.Next();
    }
    q.Close();
    if (unnamed) {
        Run(q, "DELETE FROM Aliases WHERE A_UserID IN (" + ids + ")", false);
        return;
    }
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    constexpr std::size_t kItemsPerStatement = 500;
    for (std::size_t first = 0; first < items.size(); first += kItemsPerStatement) {
        std::string list;
        for (std::size_t i = first; i < std::min(items.size(), first + kItemsPerStatement); ++i) {
            if (!list.empty()) list += ',';
            list += Quoted(q, items[i]);
        }
        Run(q, "DELETE FROM Aliases WHERE A_Alias IN (" + list + ") And A_UserID IN (" + ids + ")",
            false);
    }
}

// Mask as a GLOB pattern: '*' and '?' stay wildcards, '[' stands for
// itself.
std::string GlobOfMask(std::string_view mask) {
    std::string glob;
    for (const char c : mask) glob += c == '[' ? std::string("[[]") : std::string(1, c);
    return glob;
}

// The Aliases condition (" And (...)", or nothing) that leaves out the rows
// of accounts whose first alias matches none of Masks, each of them
// lower-cased and tested against the alias rows (trimmed, lower-cased
// items). SQLite tests it on the entries of the A_Alias index before it
// reads their rows, so a mask delete reads the rows of its matches, not of
// every alias with its prefix.
//
// A mask tests bytes, GLOB characters. For a mask of printable ASCII '*'
// and the letters agree; '?' does not for an alias with characters of more
// than one byte, which therefore always passes when a mask has a '?'. A
// first alias may end in blanks that its row lacks, matched by the mask's
// last run of wildcards: the row is also tested with each number of the
// run's '?' dropped, or with the run made one '*' when it holds one. A mask
// with a blank or another byte narrows nothing.
std::string FirstAliasCondition(TDBQuery& q, const std::vector<std::string>& masks) {
    if (masks.empty()) return {};
    std::vector<std::string> globs;
    bool questionMark = false;
    for (const std::string& mask : masks) {
        if (std::any_of(mask.begin(), mask.end(), [](char c) { return c <= ' ' || c > '~'; }))
            return {};
        const std::string lower = LowerCase(mask);
        questionMark = questionMark || lower.find('?') != std::string::npos;
        const std::size_t tail = lower.find_last_not_of("*?") + 1;
        const std::string_view run = std::string_view(lower).substr(tail);
        globs.push_back(GlobOfMask(lower));
        if (run.find('*') != std::string_view::npos) {
            globs.push_back(GlobOfMask(lower.substr(0, tail)) + "*");
        } else {
            for (std::size_t kept = 0; kept < run.size(); ++kept)
                globs.push_back(GlobOfMask(lower.substr(0, tail + kept)));
        }
    }
    std::sort(globs.begin(), globs.end());
    globs.erase(std::unique(globs.begin(), globs.end()), globs.end());
    std::string condition;
    for (const std::string& glob : globs)
        condition +=
            (condition.empty() ? "" : " Or ") + std::string("A_Alias GLOB ") + Quoted(q, glob);
    // SQLite's length() counts the characters GLOB steps over.
    if (questionMark) condition += " Or length(A_Alias) <> length(CAST(A_Alias AS BLOB))";
    return " And (" + condition + ")";
}

TDBQuery* QueryOf(const TUserInfo& info) {
    return static_cast<TDBQuery*>(info.Query);
}

void ReleaseInfoQuery(TUserInfo& info) {
    TDBQuery* q = QueryOf(info);
    ReleaseDBQuery(q);
    info.Query = nullptr;
}

// Whether Info's filter is one the rows must pass through the filter hook.
bool FilteredByHook(const TUserInfo& info) {
    std::int32_t kind = 0;
    return !info.Filter.empty() && !ParseTypeFilter(info.Filter.view(), kind);
}

}  // namespace

bool ParseTypeFilter(std::string_view filter, std::int32_t& kind) {
    std::string_view s = TrimView(filter);
    constexpr std::string_view kColumn = "U_Type";
    if (s.size() <= kColumn.size() || !SameText(s.substr(0, kColumn.size()), kColumn)) return false;
    s = TrimView(s.substr(kColumn.size()));
    if (s.empty() || s.front() != '=') return false;
    s = TrimView(s.substr(1));
    if (s.empty() || s.size() > 3) return false;
    std::int32_t value = 0;
    for (const char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    kind = value;
    return true;
}

bool DBSaveAccount(std::string_view domain, TUserSetting& setting, std::int32_t& id) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    // WriteUserRow holds tlDB around the id, the row and the alias rows.
    return WriteUserRow(*query, setting, domain, id);
}

bool DBDeleteAccount(std::int32_t id) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        if (UsesAliasesTable(q)) {
            // The alias rows go first; a failure there is not the caller's.
            try {
                DeleteAliasRowsOf(q, IntToStr(id));
            } catch (...) {
            }
            CloseQuietly(q);
        }
        Run(q, "DELETE FROM Users WHERE U_ID = " + IntToStr(id), false);
        q.Close();
        return true;
    });
}

bool DBDeleteAccounts(const std::vector<std::int32_t>& ids) {
    if (ids.empty()) return true;
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    // Each statement names a slice of the ids, so that no statement grows
    // past what a server takes in one packet; one transaction holds them
    // all, so the rows go together or not at all.
    constexpr std::size_t kIdsPerStatement = 500;
    const bool aliasesTable = Logged(false, [&] { return UsesAliasesTable(q); });
    return LoggedTransaction(q, [&] {
        for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
            std::string list;
            for (std::size_t i = first; i < std::min(ids.size(), first + kIdsPerStatement); ++i) {
                if (!list.empty()) list += ',';
                list += IntToStr(ids[i]);
            }
            if (aliasesTable) DeleteAliasRowsOf(q, list);
            Run(q, "DELETE FROM Users WHERE U_ID IN (" + list + ")", false);
        }
        return true;
    });
}

bool DBListAccountAliases(std::string_view domain, const TAliasListNarrowing& narrowing,
                          std::vector<std::pair<std::int32_t, std::string>>& rows) {
    rows.clear();
    const std::string_view prefix = narrowing.Prefix;
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        const bool aliasesTable = UsesAliasesTable(q);
        const bool sqlite = q.Connection() && q.Connection()->Driver() == dbdSQLite;
        const std::string lowerPrefix = LowerCase(prefix);
        // The quoting trims a literal: a prefix with a blank at either end
        // is not put into the statement.
        const bool narrowed = !prefix.empty() && Trim(prefix).size() == prefix.size();
        std::string sql;
        if (narrowed && aliasesTable && sqlite) {
            // The first alias begins with the prefix up to its first ';':
            // SQLite walks that range of the A_Alias index (GLOB compares
            // bytes, and the alias rows are lower-cased), not the table.
            std::string glob;
            for (const char c : lowerPrefix.substr(0, lowerPrefix.find(';'))) {
                if (c == '*' || c == '?' || c == '[')
                    glob += std::string("[") + c + "]";
                else
                    glob += c;
            }
            sql =
                "SELECT U_ID, U_Alias FROM Users WHERE U_ID IN (SELECT A_UserID FROM Aliases "
                "WHERE A_Alias GLOB " +
                Quoted(q, glob + "*") + FirstAliasCondition(q, narrowing.FirstAliasMasks) +
                " And +A_Domain = " + QuotedLower(q, domain) +
                ") And +U_Domain = " + QuotedLower(q, domain) + " And U_Alias LIKE " +
                SQLLikeLiteral(DetailsOf(q), "", lowerPrefix, "%");
        } else {
            sql = "SELECT U_ID, U_Alias FROM Users WHERE U_Domain = " + QuotedLower(q, domain);
            if (narrowed)
                sql += " And U_Alias LIKE " +
                       SQLLikeLiteral(DetailsOf(q), aliasesTable ? "" : ";", lowerPrefix, "%");
        }
        Run(q, sql + " ORDER BY U_ID", true);
        while (!q.Eof()) {
            std::string aliases = Trim(q.Fields()[1].AsString());
            TrimListSemicolons(aliases);
            rows.emplace_back(q.Fields()[0].AsInteger(), std::move(aliases));
            q.Next();
        }
        q.Close();
        return true;
    });
}

bool DBFindAccount(std::string_view address, TUserSetting& setting) {
    std::string mailbox;
    std::string domain;
    SplitAddress(address, mailbox, domain, false);
    mailbox = Trim(GetFirstListItem(mailbox));
    if (mailbox.empty()) return false;
    if (MailServer().C_Accounts_Global_Domains_Literals && !domain.empty() && domain[0] == '[')
        FindDomainIndexByIPLiteral(domain);
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        const bool aliasesTable = UsesAliasesTable(q);
        const std::string sql = aliasesTable ? "SELECT Users.* FROM Users,Aliases WHERE "
                                             : "SELECT * FROM Users WHERE ";
        Run(q, sql + AliasCondition(q, aliasesTable, mailbox, domain), true);
        if (q.Eof()) return false;
        std::string rowDomain;
        return ReadUserRow(&q, setting, rowDomain, false);
    });
}

TDBQuery* DBFindLoginAccount(std::string_view login, bool byMailbox) {
    if (!byMailbox && login.find('@') == std::string_view::npos) return nullptr;
    if (!DomainListLoadedFromDB()) ReloadDomainListSQL();
    TDBQuery* query = AcquireAccountDBQuery();
    if (!query) return nullptr;
    TDBQuery& q = *query;
    const bool ok = Logged(false, [&] {
        std::string table = "Users";
        std::string condition;
        if (byMailbox) {
            condition = "U_Mailbox = " + QuotedLower(q, login);
        } else {
            std::string mailbox;
            std::string domain;
            SplitAddress(login, mailbox, domain, false);
            const bool aliasesTable = UsesAliasesTable(q);
            condition = AliasCondition(q, aliasesTable, mailbox, domain);
            if (aliasesTable) table = "Users,Aliases";
        }
        Run(q,
            "SELECT U_ID, U_Alias, U_Password, U_MailboxPath, U_Mailbox, U_AuthMode, "
            "U_AuthModeValue, U_Domain FROM " +
                table + " WHERE U_Type = 0 And " + condition,
            true);
        return true;
    });
    if (!ok) ReleaseDBQuery(query);
    return query;
}

bool DBReadLoginColumns(TDBQuery* query, bool next, TUserSetting& setting, std::string& domain,
                        std::int32_t& id) {
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        if (next && !q.Eof()) q.Next();
        if (q.Eof()) return false;
        TUserAccount& user = setting.Variant.User;
        setting.Kind = aaUser;
        id = q.FieldByName("U_ID").AsInteger();
        domain = Trim(q.FieldByName("U_Domain").AsString());
        // The caller compares passwords in plain form, as the file store
        // hands them over.
        user.Password = Trim(q.FieldByName("U_Password").AsString());
        CryptAccountPassword(user.Password, false);
        std::string aliases = Trim(q.FieldByName("U_Alias").AsString());
        TrimListSemicolons(aliases);
        setting.Aliases = aliases;
        user.AuthMode = static_cast<TAuthMode>(q.FieldByName("U_AuthMode").AsInteger() & 255);
        user.AuthModeValue = Trim(q.FieldByName("U_AuthModeValue").AsString());
        user.MailboxPath = Trim(q.FieldByName("U_MailboxPath").AsString());
        user.Mailbox = Trim(q.FieldByName("U_Mailbox").AsString());
        return true;
    });
}

bool DBLoadAccountByID(TDBQuery*& query, bool load, std::int32_t id, TUserSetting& setting,
                       std::string& domain) {
    bool result = false;
    if (load && query) {
        try {
            TDBQuery& q = *query;
            Run(q, "SELECT * FROM Users WHERE U_ID = " + IntToStr(id), true);
            std::string rowDomain = domain;
            result = !q.Eof() && ReadUserRow(&q, setting, rowDomain, false);
            if (result) domain = rowDomain;
        } catch (...) {
            result = false;
        }
    }
    ReleaseDBQuery(query);
    return result;
}

bool DBFindAccountByName(std::string_view name, TUserSetting& setting, std::string& domain) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        Run(q,
            "SELECT * FROM Users WHERE U_Type = 0 And U_Name LIKE " +
                SQLLikeLiteral(DetailsOf(q), "%", Trim(name), "%"),
            true);
        if (q.Eof()) return false;
        return ReadUserRow(&q, setting, domain, false);
    });
}

std::int32_t DBGetAccountCount(std::string_view domain) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return 0;
    TDBQuery& q = *query;
    return Logged(std::int32_t{0}, [&] {
        std::string sql = "SELECT COUNT(U_ID) AS SingleValue FROM Users";
        if (!domain.empty()) sql += " WHERE U_Domain = " + QuotedLower(q, domain);
        Run(q, sql, true);
        return q.Eof() ? 0 : q.Fields()[0].AsInteger();
    });
}

std::int32_t DBLoadAccountRecord(std::string_view domain, TUserSetting& setting, std::int32_t id) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return 0;
    TDBQuery& q = *query;
    return Logged(std::int32_t{0}, [&] {
        const std::int32_t count = CountOfDomain(q, domain);
        if (id > 0) ReadRowById(q, setting, id);
        return count;
    });
}

bool DBReadAccountRecord(TUserSetting& setting, std::int32_t id) {
    if (id <= 0) return false;
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] { return ReadRowById(q, setting, id); });
}

std::int32_t DBGetAccountByIndex(std::string_view domain, TUserSetting& setting,
                                 std::int32_t index) {
    if (index < 0) return -1;
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return -1;
    TDBQuery& q = *query;
    return Logged(std::int32_t{-1}, [&] {
        if (CountOfDomain(q, domain) <= index) return -1;
        Run(q, "SELECT * FROM Users WHERE U_Domain = " + QuotedLower(q, domain) + " ORDER BY U_ID",
            true);
        if (index > 0) q.MoveBy(index);
        if (q.Eof()) return -1;
        std::string rowDomain;
        if (!ReadUserRow(&q, setting, rowDomain, false)) return -1;
        return q.FieldByName("U_ID").AsInteger();
    });
}

std::int32_t DBFindAccountID(std::string_view domain, std::string_view alias) {
    const std::string first = Trim(GetFirstListItem(alias));
    if (first.empty()) return -1;
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return -1;
    TDBQuery& q = *query;
    return Logged(std::int32_t{-1}, [&] {
        const bool aliasesTable = UsesAliasesTable(q);
        Run(q,
            std::string(aliasesTable ? "SELECT U_ID FROM Users,Aliases WHERE "
                                     : "SELECT U_ID FROM Users WHERE ") +
                AliasCondition(q, aliasesTable, first, domain),
            true);
        return q.Eof() ? -1 : q.FieldByName("U_ID").AsInteger();
    });
}

bool DBFindFirstAccount(std::string_view domain, TUserInfo& info, std::int32_t kind,
                        std::int32_t skip) {
    ReleaseInfoQuery(info);
    info.RecordCount = 0;
    if (!info.Filter.empty()) {
        std::int32_t filterKind = 0;
        if (ParseTypeFilter(info.Filter.view(), filterKind)) {
            if (kind != -1 && kind != filterKind)
                kind = -2;  // matches no row
            else
                kind = filterKind;
        } else if (!AccountFilterHook().IsSet()) {
            LogDBError("An account filter cannot be used with SQL storage yet: " +
                       std::string(info.Filter.view()));
            return false;
        }
    }
    TDBQuery* query = AcquireAccountDBQuery();
    if (!query) return false;
    TDBQuery& q = *query;
    const bool ok = Logged(false, [&] {
        auto text = [&](std::string_view columns) {
            std::string sql = "SELECT " + std::string(columns) + " FROM Users";
            const char* glue = " WHERE ";
            if (!domain.empty()) {
                sql += glue + std::string("U_Domain = ") + QuotedLower(q, domain);
                glue = " AND ";
            }
            if (kind != -1) sql += glue + std::string("U_Type = ") + IntToStr(kind);
            return sql;
        };
        // Rows in the order they were stored, as users.cfg keeps them.
        auto ordered = [&](std::string_view columns) { return text(columns) + " ORDER BY U_ID"; };
        Run(q, text("COUNT(U_ID) AS SingleValue"), true);
        info.RecordCount = q.Eof() ? 0 : q.Fields()[0].AsInteger();
        q.Close();
        info.RecordNo = 0;
        info.UsesSQL = true;
        if (info.RecordCount == 0) return true;
        Run(q,
            ordered(info.BriefColumns
                        ? "U_Domain, U_ID, U_Alias, U_Name, U_Type, U_AllowRemote, U_Admin, "
                          "U_DomainAdmin"
                        : "*"),
            true);
        info.Query = query;
        if (skip > 0 && skip + 1 <= info.RecordCount) {
            q.MoveBy(skip);
            info.RecordNo += skip;
        }
        return true;
    });
    if (!ok || info.Query != query) {
        info.Query = nullptr;
        ReleaseDBQuery(query);
    }
    return ok;
}

bool DBFindNextAccount(TUserInfo& info) {
    TDBQuery* q = QueryOf(info);
    const bool filtering = FilteredByHook(info);
    for (;;) {
        if (!q) return true;
        if (info.Limit > 0 && info.Delivered >= info.Limit) return true;
        bool delivered = false;
        try {
            if (q->Eof()) return true;
            std::string domain;
            if (ReadUserRow(q, info.Setting, domain, info.BriefColumns)) {
                info.Domain = domain;
                info.RecordNo = q->FieldByName("U_ID").AsInteger();
                delivered = true;
            }
            q->Next();
        } catch (const std::exception& e) {
            LogDBError(e.what());
            delivered = false;
        } catch (...) {
            delivered = false;
        }
        // A row that cannot be read or passed ends the enumeration, so a
        // caller looping to the end always gets there.
        if (!delivered) {
            ReleaseInfoQuery(info);
            return true;
        }
        if (filtering) {
            bool passes = false;
            try {
                passes = AccountFilterHook().CallOr(false, static_cast<const TUserInfo&>(info));
            } catch (...) {
                passes = false;
            }
            if (!passes) continue;
        }
        ++info.Delivered;
        return false;
    }
}

void DBFindCloseAccount(TUserInfo& info) {
    ReleaseInfoQuery(info);
}

bool DBIsAliasFree(std::string_view domain, std::string_view aliases) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        const bool aliasesTable = UsesAliasesTable(q);
        const std::string list = Trim(aliases) + ";";
        std::size_t start = 0;
        while (start < list.size()) {
            const std::size_t end = list.find(';', start);
            const std::string item = Trim(list.substr(start, end - start));
            start = end + 1;
            if (item.empty()) continue;
            if (aliasesTable)
                Run(q,
                    "SELECT A_Alias FROM Aliases WHERE " +
                        AliasRowCondition(q, LowerCase(item), domain),
                    true);
            else
                Run(q, "SELECT U_ID FROM Users WHERE " + AliasCondition(q, false, item, domain),
                    true);
            if (!q.Eof()) return false;
        }
        return true;
    });
}

bool DBIsMailboxPasswordInUse(std::string_view mailbox, std::string_view password,
                              std::string_view aliases, std::string_view domain,
                              bool sameDomainOnly) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return true;
    TDBQuery& q = *query;
    const std::string ownDomain = LowerCase(domain);
    return Logged(true, [&] {
        // The rows keep the coded password, so the comparison is made on
        // the plain form of each candidate.
        Run(q, "SELECT * FROM Users WHERE U_Type = 0 And U_Mailbox = " + QuotedLower(q, mailbox),
            true);
        while (!q.Eof()) {
            TUserSetting row;
            std::string rowDomain;
            if (!ReadUserRow(&q, row, rowDomain, false)) return true;
            rowDomain = LowerCase(rowDomain);
            q.Next();
            if (row.Variant.User.Password.view() != password) continue;
            const bool same = rowDomain == ownDomain;
            if (same && MatchItemLists(row.Aliases.view(), aliases, true)) continue;
            if (!sameDomainOnly || same) return true;
        }
        return false;
    });
}

}  // namespace corvane
