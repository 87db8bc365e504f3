// A throw-away groupware store with the shipped tables and statements: an
// installation folder (core/testing), the groupware settings pointed at an
// SQLite file of its own or at the MariaDB test server (one server per
// test program, testsupport/DBServers.h), calendar.xml and
// calendar-custom.xml of the source tree loaded for that dialect, and
// every table and index of the store created. Everything is dropped and put
// back when it goes away.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/testing/CoreTestSupport.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/testing/GroupwareTestStore.h"
#include "platform/text/StringUnit.h"
#include "testsupport/DBServers.h"
#include "testsupport/ToolOutput.h"

namespace corvane::testing {

class GroupwareCalendarStore {
  public:
    using Engine = GroupwareTestStore::Engine;

    // Installation: the installation to work in (one of the caller's, such
    // as the account store's test installation); nullptr makes one.
    explicit GroupwareCalendarStore(Engine engine, std::int32_t cache = 4,
                                    const CoreInstallation* installation = nullptr)
        : own_(installation ? nullptr : std::make_unique<CoreInstallation>()),
          inst_(installation ? *installation : *own_) {
        TGWConfig config;
        config.Cache = cache;
        config.ConnectionString = GroupwareTestStore::Connection(engine, inst_.Root(), sqliteFile_,
                                                                 maria_, skip_, failure_);
        if (config.ConnectionString.empty()) return;
        DropGWPool();
        SetGWConfig(config);
        LoadCalendarConfig(inst_.Root() + "no-calendar.dat");
        const std::string data = std::string(CORVANE_SOURCE_DIR) + "/groupware/database/data/";
        LoadCalendarConstants(data + "calendar.xml", data + "calendar-custom.xml");
        for (const std::string& sql : GWStatementList(kGWDropTable)) GWExecSQL(sql);
        for (const std::string_view list : {kGWCreateTable, kGWCreateIndex})
            for (const std::string& sql : GWStatementList(list))
                if (!GWExecSQL(ExpandTextVariable(sql))) failure_ = sql + ": " + GetLastGWDBError();
        ClearLastGWDBError();
    }
    ~GroupwareCalendarStore() {
        if (Ready())
            for (const std::string& sql : GWStatementList(kGWDropTable)) GWExecSQL(sql);
        DropGWPool();
        ResetCalendarConstants();
        SetGWTableDefinitions({});
        ResetGWConfig();
        ClearLastGWDBError();
    }
    GroupwareCalendarStore(const GroupwareCalendarStore&) = delete;
    GroupwareCalendarStore& operator=(const GroupwareCalendarStore&) = delete;

    // Why the store could not be made: a server program that is not
    // installed (Skip) or a failure (Failure); both '' when it is there.
    const std::string& Skip() const { return skip_; }
    const std::string& Failure() const { return failure_; }
    bool Ready() const { return skip_.empty() && failure_.empty(); }
    bool IsMariaDB() const { return maria_ != nullptr; }
    const CoreInstallation& Installation() const { return inst_; }

    // Rows read by the engine's own client: '|' between fields for
    // sqlite3, a tab for mariadb, LF after each row.
    ToolResult ReadWithClient(const std::string& sql) const {
        if (maria_) return maria_->ClientSQL(sql);
        return RunTool("/usr/bin/sqlite3 " + sqliteFile_ + " \"" + sql + "\"", 60);
    }
    // The rows of Sql as the client prints them, in one form for both
    // engines: "|" between fields, NULL as an empty field, LF after each
    // row (mariadb's escapes of its batch output undone); "error: ..."
    // when the client failed.
    std::string Rows(const std::string& sql) const {
        const ToolResult r = ReadWithClient(sql);
        if (r.exitCode != 0) return "error: " + r.output;
        if (!maria_) return r.output;
        std::string out, field;
        bool escaped = false;
        const auto endField = [&] {
            if (field != "NULL") out += field;
            field.clear();
        };
        for (const char c : r.output) {
            if (escaped) {
                field += c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '\t' || c == '\n') {
                endField();
                out += c == '\t' ? '|' : '\n';
            } else {
                field += c;
            }
        }
        endField();
        return out;
    }
    // The number of rows of Table, counted by the engine's client; -1 when
    // it failed.
    long Count(const std::string& table) const {
        const ToolResult r = ReadWithClient("SELECT COUNT(*) FROM " + table);
        if (r.exitCode != 0) return -1;
        return std::stol(Trim(r.output));
    }

  private:
    std::unique_ptr<CoreInstallation> own_;
    const CoreInstallation& inst_;
    std::string sqliteFile_;
    MariaDBServer* maria_ = nullptr;
    std::string skip_;
    std::string failure_;
};

// A test on a store of the shipped tables, once per engine
// (INSTANTIATE_TEST_SUITE_P with GroupwareEngines and GroupwareEngineName).
class GroupwareCalendarTest : public ::testing::TestWithParam<GroupwareTestStore::Engine> {
  protected:
    void SetUp() override {
        store_ = std::make_unique<GroupwareCalendarStore>(GetParam());
        if (!store_->Skip().empty()) GTEST_SKIP() << store_->Skip();
        ASSERT_TRUE(store_->Ready()) << store_->Failure();
    }
    void TearDown() override { store_.reset(); }
    std::unique_ptr<GroupwareCalendarStore> store_;
};

}  // namespace corvane::testing
