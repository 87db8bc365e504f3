// What the account-store benchmarks share: an installation run by mailadm
// with the domain bench.test (its accounts in files or in SQLite), the
// addresses of its accounts, and the SQLite table of their anchors.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchInstallation.h"
#include "cli/MailAdm.h"
#include "startup/ServerStartup.h"
#include "store/AccountRecord.h"
#include "testsupport/BuildPaths.h"

namespace corvane::bench {

inline std::string Address(std::int64_t i) {
    return "user" + std::to_string(i) + "@bench.test";
}

// An installation of its own with a host name and the domain bench.test,
// removed at the end; making it sets up the administration process first.
// With SQL, the accounts are kept in an SQLite database of the
// installation (accounts.db): the tables are made and the store converted
// before the domain is made, and every command runs as a mailadm program
// (the database connections of one process serve one installation).
class AccountStoreInstallation : public MailAdmInstallation {
  public:
    explicit AccountStoreInstallation(bool sql = false) : program_(sql) {
        corvane::InitAdministrationProcess();
        ok_ = Run({"modify", "system", "c_mail_smtp_general_hostname", "mail.example.test"}) == 0;
        if (sql)
            ok_ = ok_ && Run({"create", "tables", "0", "accounts.db;;;;7;3"}) == 0 &&
                  Run({"set", "storage", "1"}) == 0;
        // The import adds the domain of its first line.
        const std::string seed = Path() + "/seed.csv";
        std::ofstream(seed) << "seed@bench.test\n";
        ok_ = ok_ && Run({"import", "account", seed}) == 0 &&
              Run({"delete", "account", "seed@bench.test"}) == 0;
    }
    bool Ok() const { return ok_; }

    // One quiet mailadm run of Words on the installation; its exit code.
    // Out, when given, receives the output (of a run in this process only).
    int Run(const std::vector<std::string>& words, std::string* out = nullptr) const {
        std::vector<std::string> args{"mailadm", "-q", "-p", Path()};
        args.insert(args.end(), words.begin(), words.end());
        if (program_) {
            args[0] = CORVANE_MAILADM;
            if (out) out->clear();
            return RunQuietly(args);
        }
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream output;
        std::istringstream input;
        TMailAdm program(output, input);
        const int code = program.Run(static_cast<int>(argv.size()), argv.data());
        if (out) *out = output.str();
        return code;
    }
    // Whether the commands run as mailadm programs.
    bool Program() const { return program_; }
    // Writes Name in the installation's folder: N lines, Address(i) followed
    // by Rest (the fields after the address, with the line end); its path.
    std::string WriteAccounts(const std::string& name, std::int64_t n, const char* rest) const {
        const std::string file = Path() + "/" + name;
        std::ofstream csv(file);
        for (std::int64_t i = 0; i < n; ++i) csv << Address(i) << rest;
        return file;
    }

  private:
    bool program_ = false;
    bool ok_ = false;
};

// A table shaped like the account store's: one row per account with its
// address and a record of the account record's size.
struct AnchorDatabase {
    sqlite3* db = nullptr;
    explicit AnchorDatabase(const std::string& file) {
        std::remove(file.c_str());
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return;
        sqlite3_exec(db,
                     "CREATE TABLE Users (U_ID INTEGER PRIMARY KEY, U_Alias TEXT, "
                     "U_Domain TEXT, U_Record BLOB); CREATE INDEX UA ON Users (U_Alias);",
                     nullptr, nullptr, nullptr);
    }
    ~AnchorDatabase() { sqlite3_close(db); }
    AnchorDatabase(const AnchorDatabase&) = delete;
    AnchorDatabase& operator=(const AnchorDatabase&) = delete;
    // N rows user0 .. user<N-1> in one transaction.
    bool Insert(std::int64_t n) {
        const std::string record(sizeof(TUserSetting), 'r');
        sqlite3_stmt* st = nullptr;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO Users (U_Alias, U_Domain, U_Record) VALUES (?, ?, ?)",
                           -1, &st, nullptr);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::string alias = "user" + std::to_string(i);
            sqlite3_bind_text(st, 1, alias.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, "bench.test", -1, SQLITE_STATIC);
            sqlite3_bind_blob(st, 3, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) return false;
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    bool Exec(const std::string& sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The rows changed by the last statement.
    int Changes() const { return sqlite3_changes(db); }
};

}  // namespace corvane::bench
