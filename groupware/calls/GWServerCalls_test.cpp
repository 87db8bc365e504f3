// The server information and session administration calls through the
// call dispatcher, against real accounts and the shipped groupware tables
// of SQLite and of the MariaDB test server.
#include <gtest/gtest.h>

#include <string>

#include "groupware/calls/GroupwareCalls.h"
#include "groupware/session/GWSessions.h"
#include "groupware/testing/GroupwareLoginSite.h"

namespace corvane {
namespace {

using testing::kGWJoePass;
using testing::kGWSuperPass;

class GWServerCallsTest : public testing::GroupwareSessionTest {
  protected:
    void SetUp() override {
        testing::GroupwareSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        super_ = Call("loginuser", "gwsuperuser", kGWSuperPass, "admin");
        joe_ = Call("loginuser", "joe@example.com", kGWJoePass, "joe");
        ASSERT_EQ(super_.size(), 32u) << super_;
        ASSERT_EQ(joe_.size(), 32u) << joe_;
    }
    static std::string Call(const std::string& name, const std::string& a1 = {},
                            const std::string& a2 = {}, const std::string& a3 = {}) {
        std::string reply;
        DispatchGroupWareCall(testing::GroupwareRequest(name, a1, a2, a3), reply, nullptr);
        return reply;
    }
    std::string super_, joe_;
};

// A database failure is the last error of the session whose call failed,
// never of another one.
TEST_P(GWServerCallsTest, TheLastErrorIsTheCallersOwn) {
    EXPECT_NE(Call("getownerlist", super_, "").find("joe%40example.com&"), std::string::npos);
    // A dictionary column that the owner table lacks: the select fails.
    EXPECT_EQ(Call("getownerlist", super_, "EVN_ID = 1"), "");
    const std::string own = Call("getlasterror", super_);
    ASSERT_EQ(own.substr(0, 2), "4:") << own;
    EXPECT_NE(own.find("EVN_ID"), std::string::npos) << own;
    const std::string other = Call("getlasterror", joe_);
    EXPECT_EQ(other.find("EVN_ID"), std::string::npos) << other;
    // An administrator call from a user's session: code 2 and nothing.
    EXPECT_EQ(Call("getownerlist", joe_, ""), "");
    EXPECT_EQ(Call("getsessionlist", joe_), "");
    EXPECT_EQ(Call("getlasterror", joe_), "2");
    EXPECT_EQ(Call("getlasterror", "0123456789abcdef0123456789abcdef"), "");
    EXPECT_EQ(Call("migratedata", joe_, "a.db;;;;7;3", "b.db;;;;7;3"), "0");
    EXPECT_EQ(Call("getlasterror", joe_), "2");
    EXPECT_EQ(Call("migratedata", "0123456789abcdef0123456789abcdef", "a", "b"), "0");
}

TEST_P(GWServerCallsTest, TheExpirationMovesTheSessionsEnd) {
    EXPECT_EQ(Call("setsessionexpiration", joe_, "60"), "1");
    // An hour from now, whatever the idle timeout of the table.
    EXPECT_EQ(ExpireGWSessions(3540), 1) << "only the super user's session goes";
    EXPECT_EQ(Call("userloggedon", joe_), "1");
    Call("setsessionexpiration", joe_, "60");
    EXPECT_EQ(ExpireGWSessions(3660), 1);
    EXPECT_EQ(Call("userloggedon", joe_), "0");
    EXPECT_EQ(Call("setsessionexpiration", joe_, "60"), "0");
}

TEST_P(GWServerCallsTest, AReadOnlySessionKeepsItsExpiration) {
    GetGWSessionObject(joe_)->Anonymous = true;
    EXPECT_EQ(Call("setsessionexpiration", joe_, "1"), "0");
    EXPECT_EQ(Call("getlasterror", joe_), "2");
    EXPECT_DOUBLE_EQ(GetGWSessionObject(joe_)->Expiration, 1.0 / 6.0);
    EXPECT_EQ(ExpireGWSessions(120), 0);
}

TEST_P(GWServerCallsTest, TheSessionListShowsEverySession) {
    const std::string list = Call("getsessionlist", super_);
    EXPECT_EQ(list.substr(0, 47), "SID&OWN_ID&OwnEmail&Admin&LastAccess&Expires&\r\n");
    EXPECT_NE(list.find("\r\n" + joe_ + "&"), std::string::npos) << list;
    EXPECT_NE(list.find("&joe%40example.com&0&"), std::string::npos) << list;
    EXPECT_NE(list.find("\r\n" + super_ + "&"), std::string::npos) << list;
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, GWServerCallsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
