/*
 * Copies tables between two databases through a pair of private connections per table, one reading
 * the source and one writing the target. MigrateDatabase first refuses a pair that SameDatabase
 * finds equal, then hands the CREATE texts one by one to MigrateTable and finally makes the
 * indexes. MigrateTable checks, drops and re-creates the target table, reads the column list back
 * from it and inserts the source rows inside one transaction. Failures become false results and
 * log lines, and the connections' statement log shares that same log file.
 */
#include "db/DBMigration.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "db/DBInterface.h"
#include "db/SQLText.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// A private connection with its query, the migration log as statement log
// (failed statements only).
struct TMigrationLink {
    // Declared before Query so that it is destroyed after it: Query is given a bare pointer to
    // this connection.
    std::unique_ptr<TDBConnection> Connection;
    TDBQuery Query;

    // Connects at once and lets a failure raise. The destructor then does not run, but the members
    // already built are still freed.
    TMigrationLink(std::string_view connectionString, std::string_view logFile,
                   std::string_view installFolder) {
        Connection =
            std::make_unique<TDBConnection>(installFolder, dbtDefault, logFile, dblmFailed, "");
        Connection->SetConnectionString(connectionString);
        Connection->Connect();
        Query.SetConnection(Connection.get());
    }
    // The result set is closed before its connection goes away. Errors are swallowed because an
    // exception leaving a destructor would end the process.
    ~TMigrationLink() {
        Query.CloseQuietly();
        try {
            Connection->Disconnect();
        } catch (...) {
        }
    }

    // Closes the previous result set and replaces the statement text, so whatever is needed from
    // an earlier Run must be copied out first. Errors raise to the caller.
    void Run(const std::string& sql, bool open) {
        Query.Close();
        Query.SQL().Clear();
        Query.SQL().Add(sql);
        Query.Execute(open);
    }
};

std::string ErrorText(const std::exception& e) {
    return e.what();
}

void LogTableError(std::string_view logFile, std::string_view table, std::string_view message) {
    MigrationLog(logFile,
                 "Table " + std::string(table) + " migration error: " + std::string(message));
}

// The driver of a connection string's primary part (field 5 is the driver
// + 1; none means MySQL).
std::int32_t DriverOf(std::string_view primary) {
    // Field 5 holding "3" gives driver 2. Text that is not a plain number gives -1, as does "0".
    const std::string field = Trim(GetField(primary, 5, ';'));
    if (field.empty()) return dbdMySQL;
    std::int32_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        // Stopping above 1000 keeps a long run of digits from overflowing the 32-bit value.
        if (value > 1000) return -1;
    }
    return value - 1;
}

// Makes different spellings of one file comparable: below "/srv/", both "a.db" and "sub/../a.db"
// become "/srv/a.db". The file need not exist, since weakly_canonical resolves the existing part
// and normalises the rest. If even that fails, the path is tidied as text alone.
std::string ResolvedSQLiteFile(std::string file, std::string_view installFolder) {
    namespace fs = std::filesystem;
    fs::path path(file);
    if (path.is_relative()) path = fs::path(std::string(installFolder)) / path;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) resolved = path.lexically_normal();
    return resolved.string();
}

// The text of a field, repaired as well-formed UTF-8 when asked.
std::string FieldText(TDBQuery& q, const std::string& name, TDBFieldType type, bool recode) {
    try {
        std::string text = q.FieldByName(name).AsString();
        if (recode && type == ftString) {
            bool high = false;
            // Pure ASCII text is the same in UTF-8, so the round trip through wide text is made
            // just for values with a byte of 128 or more.
            for (const char c : text) high = high || static_cast<unsigned char>(c) >= 128;
            if (high) text = WideToUtf8(Utf8ToWide(text));
        }
        return text;
    } catch (...) {
        // A field that cannot be read, such as a column the source table lacks, counts as empty
        // text and does not stop the row.
        return std::string();
    }
}

}  // namespace

std::string MigrationTableName(std::string_view createSQL) {
    std::string line(createSQL);
    const std::size_t lf = line.find('\n');
    if (lf != std::string::npos) line.resize(lf);
    std::string name = GetFieldCollapsed(line, 2, ' ');
    // Handles a bracket that follows the name without a blank: "Logs(L_Type" becomes "Logs". A
    // text with fewer than three words gives an empty name.
    const std::size_t paren = name.find('(');
    if (paren != std::string::npos) name.resize(paren);
    return Trim(name);
}

// Compares the part before the first '|', where field 0 is the database, field 3 the server and
// field 5 the driver. User and password play no part, so two logins to one database still count as
// the same.
bool SameDatabase(std::string_view a, std::string_view b, std::string_view installFolder) {
    const std::string primaryA = GetField(a, 0, '|');
    const std::string primaryB = GetField(b, 0, '|');
    const std::int32_t driverA = DriverOf(primaryA);
    if (driverA != DriverOf(primaryB)) return false;
    const std::string databaseA = Trim(GetField(primaryA, 0, ';'));
    const std::string databaseB = Trim(GetField(primaryB, 0, ';'));
    if (driverA == dbdSQLite)
        return ResolvedSQLiteFile(databaseA, installFolder) ==
               ResolvedSQLiteFile(databaseB, installFolder);
    return LowerCase(databaseA) == LowerCase(databaseB) &&
           LowerCase(Trim(GetField(primaryA, 3, ';'))) ==
               LowerCase(Trim(GetField(primaryB, 3, ';')));
}

void MigrationLog(std::string_view logFile, std::string_view text) {
    SaveStringToFile(FormatDateTime("hh:nn:ss", Now()) + " " + std::string(text) + "\r\n", logFile,
                     false, true);
}

bool MigrateTable(std::string_view source, std::string_view target, std::string_view createSQL,
                  std::string_view tableName, std::int32_t& rows, std::string_view logFile,
                  std::string_view installFolder, bool recodeText, bool replaceRows) {
    rows = 0;
    const std::string table(tableName);
    std::unique_ptr<TMigrationLink> from;
    std::unique_ptr<TMigrationLink> to;
    try {
        // Both ends must be open before the target is altered, so an unreachable source leaves the
        // target table as it was.
        from = std::make_unique<TMigrationLink>(source, logFile, installFolder);
        to = std::make_unique<TMigrationLink>(target, logFile, installFolder);
    } catch (...) {
        return false;
    }

    // A target table with rows is somebody's data: it is replaced only
    // when the caller asked for that.
    if (!replaceRows) {
        std::int32_t existing = 0;
        try {
            to->Run("SELECT COUNT(*) AS SingleValue FROM " + table, true);
            existing = to->Query.Eof() ? 0 : to->Query.Fields()[0].AsInteger();
        } catch (...) {
            existing = 0;  // no such table yet
        }
        if (existing > 0) {
            LogTableError(logFile, table, "the target table holds " + IntToStr(existing) + " rows");
            return false;
        }
    }
    // Failure is the normal case when the table does not exist yet, so it is ignored. An existing
    // empty table is dropped too, to be rebuilt from createSQL.
    try {
        to->Run("DROP TABLE " + table, false);
    } catch (...) {
    }
    // A failed CREATE does not return here. Without a table the SELECT below raises, and that
    // leaves the result false.
    try {
        to->Run(std::string(createSQL), false);
    } catch (const std::exception& e) {
        LogTableError(logFile, table, ErrorText(e));
    }

    bool result = false;
    bool started = false;
    try {
        TDBParamList columns;
        // The column list comes from the target, so source columns unknown to createSQL are not
        // copied. Names and types are stored in columns because the fields belong to the result
        // set closed below.
        to->Run("SELECT * FROM " + table, true);
        TFields& fields = to->Query.Fields();
        std::string names;
        for (std::int32_t i = 0; i < fields.Count(); ++i) {
            TDBParamEntry entry;
            entry.Name = fields[i].FieldName();
            bool found = false;
            entry.FieldType = GetColumnFieldType(entry.Name, createSQL, found);
            if (!found) entry.FieldType = ftUnknown;
            if (!names.empty()) names += ",";
            names += entry.Name;
            columns.push_back(std::move(entry));
        }
        to->Query.Close();
        // From here on success is assumed until something fails, so an empty source table is a
        // good copy with 0 rows.
        result = true;

        from->Run("SELECT * FROM " + table, true);
        to->Query.StartTransaction();
        started = true;
        const TDBDetails& details = to->Connection->Details();
        while (!columns.empty() && !from->Query.Eof()) {
            std::string values;
            for (const TDBParamEntry& c : columns) {
                if (!values.empty()) values += ",";
                // The target's details are passed because the target will parse these literals.
                // The values follow the order of columns, as names does.
                values += FormatSQLValue(FieldText(from->Query, c.Name, c.FieldType, recodeText),
                                         c.FieldType, details);
            }
            // A failed INSERT does not end the copy: with one bad row out of ten, rows ends at 9
            // and the result is false.
            try {
                to->Run("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")", false);
                ++rows;
            } catch (const std::exception& e) {
                // A row that did not arrive makes the table's copy incomplete.
                LogTableError(logFile, table, ErrorText(e));
                result = false;
            }
            // Must also run after a failed INSERT, or the loop would try the same row without end.
            from->Query.Next();
        }
    } catch (const std::exception& e) {
        LogTableError(logFile, table, ErrorText(e));
        result = false;
    } catch (...) {
        result = false;
    }
    // The commit happens even when some rows failed, so the rows that arrived stay in the target
    // although the result is false. If the commit itself fails, rows still holds the number of
    // inserts made.
    if (started) {
        try {
            to->Query.Close();
            to->Query.Commit();
        } catch (const std::exception& e) {
            LogTableError(logFile, table, ErrorText(e));
            result = false;
        }
    }
    return result;
}

bool MigrateDatabase(std::string_view source, std::string_view target,
                     const std::vector<std::string>& createStatements,
                     const std::vector<std::string>& indexStatements, std::string_view logFile,
                     std::string_view installFolder, bool recodeText, bool replaceRows) {
    if (SameText(source, target) || SameDatabase(source, target, installFolder)) return false;
    bool result = true;
    std::error_code ec;
    // The error code form is used so that a log file that does not exist yet raises nothing.
    std::filesystem::remove(std::string(logFile), ec);
    MigrationLog(logFile, "The database migration process has started");
    for (const std::string& create : createStatements) {
        const std::string table = MigrationTableName(create);
        MigrationLog(logFile, "Table " + table + " is being migrated");
        std::int32_t rows = 0;
        bool ok = false;
        // MigrateTable handles standard exceptions during the copy, but other kinds can pass
        // through it, and they must not stop the remaining tables.
        try {
            ok = MigrateTable(source, target, create, table, rows, logFile, installFolder,
                              recodeText, replaceRows);
        } catch (...) {
            ok = false;
        }
        result = result && ok;
        if (ok)
            MigrationLog(logFile, "Table " + table + " migrated (" + IntToStr(rows) + " rows)");
        else
            MigrationLog(logFile, "Table " + table + " migration error");
    }
    // Indexes need a complete set of tables and get a connection of their own, as MigrateTable has
    // closed its pair. A failing index, or a failing connection here, does not change the result,
    // so true speaks for the rows and not for the indexes.
    if (result) {
        try {
            TMigrationLink link(target, logFile, installFolder);
            for (const std::string& index : indexStatements) {
                try {
                    link.Run(index, false);
                } catch (...) {
                }
            }
        } catch (...) {
        }
    }
    MigrationLog(logFile, "The database migration process has finished");
    return result;
}

}  // namespace corvane
