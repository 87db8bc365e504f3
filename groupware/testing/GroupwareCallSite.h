// The rights installation with a session table, for tests that drive the
// groupware calls through the dispatcher as clients send them: logins of
// joe, ann, the super user and anonymous, and the session's last error
// and entry count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "groupware/database/GWConfig.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareRightsSite.h"
#include "groupware/testing/GroupwareTestStore.h"

namespace corvane::testing {

class GroupwareCallTest : public GroupwareRightsTest {
  protected:
    void SetUp() override {
        GroupwareRightsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        FreeGWSessionTable();
        CreateGWSessionTable(600, 0);
        TGWConfig config = GWConfig();
        config.CalendarACLNotifications = false;
        SetGWConfig(config);
    }
    void TearDown() override {
        FreeGWSessionTable();
        GroupwareRightsTest::TearDown();
    }
    static std::string Call(const std::string& name, const std::string& a1 = {},
                            const std::string& a2 = {}, const std::string& a3 = {},
                            const std::string& a4 = {}) {
        return GroupwareTestStore::Call(name, a1, a2, a3, a4);
    }
    // "joe", "ann", "super" or (any other name) anonymous.
    static std::string Login(const std::string& who) {
        if (who == "joe") return Call("loginuser", "joe@example.com", kGWJoePass);
        if (who == "ann") return Call("loginuser", "ann@example.com", kGWAnnPass);
        if (who == "super") return Call("loginuser", "gwsuperuser", kGWSuperPass);
        return Call("loginuser", "anyone", "");
    }
    static std::int32_t LastError(const std::string& id) {
        const TGWSessionRef s = GetGWSessionObject(id);
        return s ? s->LastError : -1;
    }
    // The values of Column in the data rows of a result text.
    static std::vector<std::string> ResultColumn(std::string text, const std::string& column) {
        std::vector<std::string> columns, out;
        if (!ReadResultHeader(text, columns)) return {"<no result>"};
        for (const std::string& row : SplitResultRows(text))
            out.push_back(GetResultField(row, column, columns));
        return out;
    }
    static std::size_t EntryCount(const std::string& id) {
        const TGWSessionRef s = GetGWSessionObject(id);
        return s ? s->GroupSessions.size() : 0;
    }
};

}  // namespace corvane::testing
