// A throw-away installation with an SQLite account database for the tests
// of the SQL account tables, their rows and the database routines.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/DBPool.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

class SQLStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        s.AccountDBType = dbtDefault;
        s.C_System_SQLLogPath = "";
        s.C_System_SQLLogType = 0;
        DBCloseAllConnections();
        DBSetInstallFolder(inst_.Root());
        DBSetDefaultConnection(Conn());
    }
    void TearDown() override {
        DBCloseAllConnections();
        DBSetDefaultConnection("");
        DBSetInstallFolder("");
    }

    static std::string Conn() { return "accounts.db;;;;;3"; }
    std::string File() const { return inst_.Root() + "accounts.db"; }
    // Runs SQL through the sqlite3 shell on the account database.
    std::string Shell(const std::string& sql) const {
        return ToolOutput("sqlite3 " + ShellQuote(File()) + " " + ShellQuote(sql) + " 2>&1");
    }

    TestInstallation inst_;
};

}  // namespace corvane::testing
