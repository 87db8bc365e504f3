// A throw-away groupware installation for tests: an installation folder
// (core/testing), a groupware store on an SQLite file of its own or on the
// MariaDB test server (testsupport/DBServers.h, one server per test
// program), the store's tables made from their CREATE TABLE texts (also
// the column dictionary), and calls sent to DispatchGroupWareCall as the
// local pipe shapes them. Everything is put back when it goes away.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/CoreTestSupport.h"
#include "groupware/calls/GroupwareCalls.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/directory/LDAPContacts.h"
#include "groupware/session/GWTransactions.h"
#include "groupware/store/GWReminders.h"
#include "groupware/testing/GroupwareTables.h"
#include "net/pipe/PipeUnit.h"
#include "platform/text/StringUnit.h"
#include "testsupport/DBBackendCases.h"
#include "testsupport/DBServers.h"

namespace corvane::testing {

// The effects of a committed run that the start-up installs in the
// programs, installed once for every test program that uses the store.
inline const bool kGroupwareTestEffectsInstalled = [] {
    TransactionEffects().SyncContact.Set(&SyncContactsToLDAP);
    TransactionEffects().UpdateReminders.Set(&UpdateEventReminders);
    return true;
}();

// The request text of a call as the local pipe sends it: eight fields,
// the name and four arguments base64-coded, the last three empty.
inline std::string GroupwareRequest(const std::string& name, const std::string& a1 = {},
                                    const std::string& a2 = {}, const std::string& a3 = {},
                                    const std::string& a4 = {}) {
    const TPipeTextArgs args = {name, a1, a2, a3, a4, "", "", ""};
    return BuildPipeTextRequest(4105, args).substr(8);
}

class GroupwareTestStore {
  public:
    enum class Engine { SQLite, MariaDB };

    // Tables: the CREATE TABLE texts of the store (run on the database and
    // set as the column dictionary). Cache: the pool's lent slots.
    GroupwareTestStore(Engine engine, std::vector<std::string> tables, std::int32_t cache = 4)
        : saved_(GWDatabaseSettings()), savedTables_(GWTableDefinitions()) {
        TGWDatabaseSettings settings;
        settings.Cache = cache;
        settings.ConnectionString =
            Connection(engine, inst_.Root(), sqliteFile_, maria_, skip_, failure_);
        if (settings.ConnectionString.empty()) return;
        settings.Dialect = maria_ ? dbtMySQL : dbtSQLite;
        settings.Details = DBDetailsOf(settings.Dialect);
        CloseGWPool();
        SetGWDatabaseSettings(settings);
        for (const std::string& t : tables) {
            const std::size_t open = t.find('(');
            const std::string name =
                Trim(t.substr(t.find("TABLE") + 5, open - t.find("TABLE") - 5));
            GWExecSQL("DROP TABLE IF EXISTS " + name);
            created_.push_back(name);
            GWExecSQL(t);
        }
        SetGWTableDefinitions(std::move(tables));
    }
    ~GroupwareTestStore() {
        for (const std::string& name : created_) GWExecSQL("DROP TABLE IF EXISTS " + name);
        CloseGWPool();
        SetGWDatabaseSettings(saved_);
        SetGWTableDefinitions(savedTables_);
        ClearLastGWDBError();
    }
    GroupwareTestStore(const GroupwareTestStore&) = delete;
    GroupwareTestStore& operator=(const GroupwareTestStore&) = delete;

    // The connection string of a store on Engine: the SQLite file
    // groupware.db in Folder (SQLiteFile gets its path), or the MariaDB
    // test server, started once per test program (Maria gets it). '' when
    // the server is not there: Skip says why when its programs are not
    // installed, Failure when it did not run.
    static std::string Connection(Engine engine, const std::string& folder, std::string& sqliteFile,
                                  MariaDBServer*& maria, std::string& skip, std::string& failure) {
        if (engine == Engine::SQLite) {
            sqliteFile = folder + "groupware.db";
            return sqliteFile + ";;;;7;3";
        }
        std::string why;
        bool missing = false;
        maria = DBTestServers::Get().MariaDB(why, missing);
        if (!maria) {
            skip = missing ? why : std::string();
            failure = missing ? std::string() : why;
            return {};
        }
        return "corvane;" + maria->User() + ";" + maria->Password() +
               ";127.0.0.1:" + std::to_string(maria->Port()) + ";3;2";
    }

    // Why the store could not be made: a server program that is not
    // installed (Skip) or one that did not run (Failure); both '' when
    // the store is there.
    const std::string& Skip() const { return skip_; }
    const std::string& Failure() const { return failure_; }
    bool Ready() const { return skip_.empty() && failure_.empty(); }

    const std::string& SQLiteFile() const { return sqliteFile_; }
    MariaDBServer* MariaDB() const { return maria_; }
    const CoreInstallation& Installation() const { return inst_; }

    // Rows read by the engine's own client, as it prints them: '|'
    // between fields for sqlite3, a tab for mariadb, LF after each row.
    ToolResult ReadWithClient(const std::string& sql) const {
        if (maria_) return maria_->ClientSQL(sql);
        return RunTool("/usr/bin/sqlite3 " + sqliteFile_ + " \"" + sql + "\"", 60);
    }

    // One call through the dispatcher, as the local pipe delivers it.
    static std::string Call(const std::string& name, const std::string& a1 = {},
                            const std::string& a2 = {}, const std::string& a3 = {},
                            const std::string& a4 = {}) {
        std::string reply;
        DispatchGroupWareCall(GroupwareRequest(name, a1, a2, a3, a4), reply, nullptr);
        return reply;
    }

  private:
    CoreInstallation inst_;
    TGWDatabaseSettings saved_;
    std::vector<std::string> savedTables_;
    std::vector<std::string> created_;
    std::string sqliteFile_;
    MariaDBServer* maria_ = nullptr;
    std::string skip_;
    std::string failure_;
};

// A test on a store of the test tables, once per engine
// (INSTANTIATE_TEST_SUITE_P with GroupwareEngines and GroupwareEngineName);
// skipped where the MariaDB server programs are not installed.
class GroupwareStoreTest : public ::testing::TestWithParam<GroupwareTestStore::Engine> {
  protected:
    void SetUp() override {
        store_ = std::make_unique<GroupwareTestStore>(GetParam(), GroupwareTestTables());
        if (!store_->Skip().empty()) GTEST_SKIP() << store_->Skip();
        ASSERT_TRUE(store_->Ready()) << store_->Failure();
    }
    std::unique_ptr<GroupwareTestStore> store_;
};

inline auto GroupwareEngines() {
    return ::testing::Values(GroupwareTestStore::Engine::SQLite,
                             GroupwareTestStore::Engine::MariaDB);
}

inline std::string GroupwareEngineName(
    const ::testing::TestParamInfo<GroupwareTestStore::Engine>& info) {
    return info.param == GroupwareTestStore::Engine::SQLite ? "SQLite" : "MariaDB";
}

}  // namespace corvane::testing
