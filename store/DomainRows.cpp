#include "store/DomainRows.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <exception>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/RecordField.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "db/SQLText.h"
#include "platform/mime/Addresses.h"
#include "platform/rtl/Classes.h"
#include "platform/text/DateUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"
#include "store/internal/SQLRowStatements.h"

namespace corvane {
namespace {

using namespace sqlrows;

std::atomic<bool> gDomainListLoaded{false};

// A Domains column and the field it holds: a text column for a Text, '1'
// or '0' for a Boolean, an integer for a Byte, Word or LongWord, a Julian
// day number for a DateTime (0 for none).
struct TDomainColumn {
    const char* Name;
    TRecordField Field;
};

#define CORVANE_DCOL(name, kind, field) \
    { name, CORVANE_RECORD_FIELD(TDomainConfig, field, kind) }

// The columns in the table's order.
// clang-format off
constexpr TDomainColumn kColumns[] = {
    CORVANE_DCOL("D_Description",           Text,     D_Description),
    CORVANE_DCOL("D_DiskQuota",             LongWord, D_DiskQuota),
    CORVANE_DCOL("D_OtherAccess",           Byte,     D_OtherAccess),
    CORVANE_DCOL("D_Flags",                 Word,     D_Flags),
    CORVANE_DCOL("D_AccountNumber",         Word,     D_AccountNumber),
    CORVANE_DCOL("D_DomainType",            Byte,     D_Type),
    CORVANE_DCOL("D_DomainTo",              Text,     D_DomainValue),
    CORVANE_DCOL("D_PostMaster",            Text,     D_PostMaster),
    CORVANE_DCOL("D_AdminEmail",            Text,     D_AdminEmail),
    CORVANE_DCOL("D_UnknownUsersForward",   Byte,     D_UnknownUsersType),
    CORVANE_DCOL("D_UnknownUsersForwardTo", Text,     D_UnknownForwardTo),
    CORVANE_DCOL("D_IM",                    Boolean,  D_IM),
    CORVANE_DCOL("D_Calendar",              Boolean,  D_Calendar),
    CORVANE_DCOL("D_ChallengeResponse",     Boolean,  D_ChallengeResponse),
    CORVANE_DCOL("D_MIAS",                  Boolean,  D_AntiSpam),
    CORVANE_DCOL("D_DisableAllUsers",       Boolean,  D_DisableLogin),
    CORVANE_DCOL("D_UserMailbox",           LongWord, D_UserMailbox),
    CORVANE_DCOL("D_UserMB",                LongWord, D_UserMB),
    CORVANE_DCOL("D_UserNumber",            LongWord, D_UserNumber),
    CORVANE_DCOL("D_UserMsg",               LongWord, D_UserMsg),
    CORVANE_DCOL("D_InfoToAdmin",           Boolean,  D_InfoToAdmin),
    CORVANE_DCOL("D_NumberLimit",           LongWord, D_NumberLimit),
    CORVANE_DCOL("D_VolumeLimit",           LongWord, D_VolumeLimit),
    CORVANE_DCOL("D_Expires",               Boolean,  D_Expires),
    CORVANE_DCOL("D_ExpiresOn",             DateTime, D_ExpiresOn),
    CORVANE_DCOL("D_Notify",                Boolean,  D_NotifyExpire),
    CORVANE_DCOL("D_NotifyBefore",          LongWord, D_NotifyBeforeExpires),
    CORVANE_DCOL("D_DeleteExpired",         Boolean,  D_DeleteExpired),
    CORVANE_DCOL("D_Hostname",              Text,     D_Hostname),
    CORVANE_DCOL("D_FolderPath",            Text,     D_Folderpath),
    CORVANE_DCOL("D_VerifyType",            Byte,     D_VerifyType),
};
// clang-format on
#undef CORVANE_DCOL
static_assert(StoredFieldsWellFormed(kColumns));

std::string ColumnValue(const TDBQuery& q, const TDomainColumn& col, const TDomainConfig& c) {
    const TRecordField& f = col.Field;
    switch (f.Kind) {
        case TFieldKind::Text:
            return Quoted(q, ReadFieldText(&c, f));
        case TFieldKind::Boolean:
            return ReadFieldBool(&c, f) ? "'1'" : "'0'";
        case TFieldKind::DateTime: {
            const TDateTime d = ReadFieldDate(&c, f);
            return IntToStr(d == 0 ? 0 : DateToJulianDay(d));
        }
        default:
            return IntToStr(ReadFieldNumber(&c, f));
    }
}

void ReadColumn(TDBQuery& q, const TDomainColumn& col, TDomainConfig& c) {
    TField* field = q.Fields().FindField(col.Name);
    std::string text;
    std::int32_t number = 0;
    try {
        if (field && !field->IsNull()) {
            text = field->AsString();
            number = field->AsInteger();
        }
    } catch (...) {
        text.clear();
        number = 0;
    }
    const TRecordField& f = col.Field;
    switch (f.Kind) {
        case TFieldKind::Text:
            WriteFieldText(&c, f, Trim(text));
            break;
        case TFieldKind::Boolean:
            WriteFieldBool(&c, f, Trim(text) == "1");
            break;
        case TFieldKind::LongWord: {
            // Unsigned columns come back through their decimal text.
            const std::string digits = Trim(text);
            std::int64_t wide = number;
            std::from_chars(digits.data(), digits.data() + digits.size(), wide);
            WriteFieldNumber(&c, f, wide);
            break;
        }
        case TFieldKind::DateTime:
            WriteFieldDate(&c, f, number == 0 ? 0.0 : JulianDayToDate(number));
            break;
        default:
            WriteFieldNumber(&c, f, number);
            break;
    }
}

}  // namespace

bool DBLoadDomainConfig(std::string_view domain, TDomainConfig& config) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        Run(q, "SELECT * FROM Domains WHERE D_Domain = " + QuotedLower(q, domain), true);
        if (q.Eof()) return false;
        TField* set = q.Fields().FindField("D_Set");
        if (!set || set->IsNull() || Trim(set->AsString()) != "1") return false;
        for (const TDomainColumn& col : kColumns) ReadColumn(q, col, config);
        return true;
    });
}

bool DBSaveDomainConfig(std::string_view domain, const TDomainConfig& config) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        // Only an existing row is updated; a domain without one reports
        // false rather than a save that did not happen.
        const std::string where = " WHERE D_Domain = " + QuotedLower(q, domain);
        Run(q, "SELECT COUNT(D_ID) AS SingleValue FROM Domains" + where, true);
        const bool exists = !q.Eof() && q.Fields()[0].AsInteger() > 0;
        q.Close();
        if (!exists) return false;
        std::string sql = "UPDATE Domains SET D_Set='1',";
        for (const TDomainColumn& col : kColumns)
            sql += std::string(col.Name) + "=" + ColumnValue(q, col, config) + ",";
        sql.pop_back();
        Run(q, sql + where, false);
        return true;
    });
}

bool DBLoadDomainList(std::vector<TDomainListRow>& rows) {
    rows.clear();
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    // The rows only are built here; the domain store rebuilds its table
    // from them under tlStandard and tlHash, outside the database gate.
    return Logged(false, [&] {
        Run(q, "SELECT D_ID, D_IP, D_Domain FROM Domains", true);
        gDomainListLoaded.store(true);
        std::size_t primary = 0;
        while (!q.Eof()) {
            TDomainListRow row;
            row.Name = LowerCase(Trim(q.FieldByName("D_Domain").AsString()));
            TField& ip = q.FieldByName("D_IP");
            row.HasBoundAddress = !ip.IsNull() && !Trim(ip.AsString()).empty();
            if (q.FieldByName("D_ID").AsInteger() == 1) primary = rows.size();
            rows.push_back(std::move(row));
            q.Next();
        }
        if (primary != 0) std::swap(rows[0], rows[primary]);
        return true;
    });
}

bool DomainListLoadedFromDB() {
    return gDomainListLoaded.load();
}

void ResetDomainListLoadedFromDB() {
    gDomainListLoaded.store(false);
}

void ReloadDomainListSQL() {
    LoadDomainList();
}

std::int32_t DBGetDomainCount() {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return 0;
    TDBQuery& q = *query;
    return Logged(std::int32_t{0}, [&] {
        Run(q, "SELECT COUNT(D_ID) AS SingleValue FROM Domains", true);
        return q.Eof() ? 0 : q.Fields()[0].AsInteger();
    });
}

bool DBAddDomain(std::string_view domain, std::string_view ip) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    TGlobalLockGuard idLock(tlDB);
    return Logged(false, [&] {
        Run(q, "SELECT Max(D_ID) AS SingleValue FROM Domains", true);
        const std::int32_t id = (q.Eof() ? 0 : q.Fields()[0].AsInteger()) + 1;
        CloseQuietly(q);
        Run(q,
            "INSERT INTO Domains (D_ID, D_Domain, D_IP) VALUES (" + IntToStr(id) + "," +
                QuotedLower(q, domain) + "," + Quoted(q, ip) + ")",
            false);
        return true;
    });
}

bool DBRenameDomain(std::string_view oldDomain, std::string_view newDomain) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    // Every lookup compares lower-cased names, so the new name is stored
    // that way too.
    const std::string from = QuotedLower(q, oldDomain);
    const std::string to = QuotedLower(q, newDomain);
    const bool result = Logged(false, [&] {
        Run(q, "UPDATE Domains SET D_Domain=" + to + " WHERE D_Domain = " + from, false);
        return true;
    });
    try {
        Run(q, "UPDATE Users SET U_Domain=" + to + " WHERE U_Domain = " + from, false);
    } catch (...) {
    }
    try {
        Run(q, "UPDATE Aliases SET A_Domain=" + to + " WHERE A_Domain = " + from, false);
    } catch (...) {
    }
    CloseQuietly(q);
    return result;
}

bool DBDeleteDomain(std::string_view domain) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    try {
        const std::string name = QuotedLower(q, domain);
        Run(q, "DELETE FROM Domains WHERE D_Domain = " + name, false);
        q.Close();
        Run(q, "DELETE FROM Users WHERE U_Domain = " + name, false);
        q.Close();
        if (UsesAliasesTable(q)) {
            Run(q, "DELETE FROM Aliases WHERE A_Domain = " + name, false);
            q.Close();
        }
        return true;
    } catch (...) {
        CloseQuietly(q);
        return false;
    }
}

bool DBSetDomainIP(std::string_view domain, std::string_view ip) {
    TPooledDBQuery query(AcquireAccountDBQuery());
    if (!query) return false;
    TDBQuery& q = *query;
    return Logged(false, [&] {
        Run(q,
            "UPDATE Domains SET D_IP=" + Quoted(q, ip) +
                " WHERE D_Domain = " + QuotedLower(q, domain),
            false);
        return true;
    });
}

bool DBSetDomainOrder(std::string_view newPrimary, std::string_view oldPrimary) {
    if (!DomainListLoadedFromDB()) ReloadDomainListSQL();
    if (SameText(Trim(newPrimary), Trim(oldPrimary))) return true;
    TDBQuery* raw = AcquireAccountDBQuery();
    if (!raw) return false;
    bool result = false;
    {
        TPooledDBQuery query(raw);
        TDBQuery& q = *query;
        const std::string newName = QuotedLower(q, newPrimary);
        const std::string oldName = QuotedLower(q, oldPrimary);
        std::int32_t id = 0;
        // The new primary must exist before anything changes: otherwise the
        // old one would lose its D_ID 1 to nobody.
        result = Logged(false, [&] {
            Run(q, "SELECT D_ID FROM Domains WHERE D_Domain = " + newName, true);
            if (q.Eof()) {
                LogDBError("The domain " + LowerCase(newPrimary) + " has no row");
                return false;
            }
            id = q.FieldByName("D_ID").AsInteger();
            return true;
        });
        // The detour through 0 keeps D_ID unique at every step.
        result =
            result && LoggedTransaction(q, [&] {
                Run(q, "UPDATE Domains SET D_ID=0 WHERE D_Domain = " + oldName, false);
                Run(q, "UPDATE Domains SET D_ID=1 WHERE D_Domain = " + newName, false);
                Run(q, "UPDATE Domains SET D_ID=" + IntToStr(id) + " WHERE D_Domain = " + oldName,
                    false);
                return true;
            });
    }
    ReloadDomainListSQL();
    return result;
}

bool DBRenameSenderDomain(std::string_view connectionString, std::string_view oldDomain,
                          std::string_view newDomain) {
    TPooledDBQuery query(AcquireDBQuery(true, connectionString, dbqkSender));
    if (!query) return false;
    TDBQuery& q = *query;
    const std::string oldName = Quoted(q, oldDomain);
    const std::string newName = Quoted(q, newDomain);
    try {
        Run(q,
            "UPDATE Senders SET SndDomain=" + newName + ",SndOwner=" + newName +
                " WHERE (SndDomain=" + oldName + ") AND (SndOwner=" + oldName + ")",
            false);
        Run(q,
            "UPDATE Senders SET SndDomain=" + newName + ",SndOwner=replace(SndOwner," +
                Quoted(q, '@' + std::string(oldDomain)) + "," +
                Quoted(q, '@' + std::string(newDomain)) + ") WHERE SndDomain=" + oldName,
            false);
        q.Close();
        return true;
    } catch (...) {
        CloseQuietly(q);
    }
    // Without replace(): one owner at a time.
    try {
        std::vector<std::string> owners;
        Run(q, "SELECT SndOwner FROM Senders WHERE SndDomain=" + oldName, true);
        while (!q.Eof()) {
            owners.push_back(q.Fields()[0].AsString());
            q.Next();
        }
        q.Close();
        for (const std::string& owner : owners) {
            const std::string renamed =
                owner.find('@') != std::string::npos
                    ? GetAddressMailbox(owner) + "@" + std::string(newDomain)
                    : std::string(newDomain);
            Run(q,
                "UPDATE Senders SET SndDomain=" + newName + ",SndOwner=" + Quoted(q, renamed) +
                    " WHERE SndOwner=" + Quoted(q, owner),
                false);
        }
        q.Close();
        return true;
    } catch (...) {
        CloseQuietly(q);
    }
    return false;
}

}  // namespace corvane
