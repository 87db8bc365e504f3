// The default-folder rename against a scripted groupware server: the
// choice of each kind's folder from a folder list, the calls made for one
// account (as the super user substituting it, never with its password),
// and where a run of several targets stops.
#include "groupware/store/GWDefaultFolderRename.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "store/AccountServices.h"
#include "store/testing/AccountTestFixtures.h"

namespace corvane {
namespace {

constexpr const char* kHeader = "FDR_ID&FdrType&Fdr_Default&\r\n";

// One row of a folder list: the id percent-encoded as the server sends it.
std::string Row(const std::string& encodedID, TDefaultFolderKind kind, bool flagged) {
    return encodedID + "&" + DefaultFolderTypeLetter(kind) + "&" + (flagged ? "1" : "0") + "&\r\n";
}

TEST(GWDefaultFolderRenameTest, EachKindTakesFlaggedThenFixedNameThenFirstTopLevel) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        TDefaultFolderKind kind;
        const char* name;
        bool flagged;
    };
    const Case cases[] = {
        {"a flagged folder beats the fixed name",
         {Row("Calendar", dfkEvents, true), Row("Events", dfkEvents, false)},
         dfkEvents,
         "Calendar",
         true},
        {"the flag stays final when the fixed name comes later",
         {Row("Events", dfkEvents, false), Row("Cal", dfkEvents, true),
          Row("Events", dfkEvents, false)},
         dfkEvents,
         "Cal",
         true},
        {"a sub-folder is never the first top-level pick",
         {Row("Contacts%5CFriends", dfkContacts, false), Row("Private", dfkContacts, false)},
         dfkContacts,
         "Private",
         false},
        {"the fixed name replaces an earlier top-level pick",
         {Row("Work", dfkTasks, false), Row("Tasks", dfkTasks, false),
          Row("Home", dfkTasks, false)},
         dfkTasks,
         "Tasks",
         false},
        {"rows of other types do not count",
         {Row("Notes", dfkJournal, false), Row("Ideas", dfkNotes, false)},
         dfkNotes,
         "Ideas",
         false},
        {"only sub-folders: none", {Row("Files%5CDocs", dfkFiles, false)}, dfkFiles, "", false},
        {"no rows: none", {}, dfkJournal, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string list = kHeader;
        for (const std::string& r : c.rows) list += r;
        const TDefaultFolders found = GetDefaultFolders(list);
        EXPECT_EQ(found.Name[c.kind], c.name);
        EXPECT_EQ(found.Flagged[c.kind], c.flagged);
    }
    // Not a result text at all.
    const TDefaultFolders none = GetDefaultFolders("");
    for (std::size_t k = 0; k < kDefaultFolderKinds; ++k) EXPECT_EQ(none.Name[k], "");
}

// The accounts joe and ann of example.com, the super user's settings, and a
// groupware server that answers from a script and records every call.
class GWDefaultFolderRenameRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TMailServer& s = MailServer();
        s.C_GW_General_Disable = 0;
        s.C_GW_ProcessingMode = 0;
        s.C_GW_SuperUser = "gwsuperuser";
        s.C_GW_SuperPass = "Super-Pass1";
        testing::AddDomainWithConfig(inst_, "example.com", testing::MakeDomainConfig());
        testing::WriteAccounts("example.com", {testing::MakeUser("joe", "joe", "Joe-Pass1"),
                                               testing::MakeUser("ann", "ann", "Ann-Pass1"),
                                               testing::MakeAccount(aaGroup, "staff")});
        folders_["joe@example.com"] =
            std::string(kHeader) + Row("Calendar", dfkEvents, true) +
            Row("Events", dfkEvents, false) + Row("Contacts%5CFriends", dfkContacts, false) +
            Row("Private", dfkContacts, false) + Row("Tasks", dfkTasks, true);
        folders_["ann@example.com"] = std::string(kHeader) + Row("Events", dfkEvents, false);
        AccountStoreServices().GroupwareCall.Set(
            [this](std::string_view f, std::string_view a1, std::string_view a2,
                   std::string_view a3, std::string_view) { return Serve(f, a1, a2, a3); });
    }
    void TearDown() override { AccountStoreServices().GroupwareCall.Set(nullptr); }

    std::string Serve(std::string_view f, std::string_view a1, std::string_view a2,
                      std::string_view a3) {
        std::string line(f);
        for (std::string_view a : {a1, a2, a3})
            if (!a.empty()) line.append(" ").append(a);
        calls_.push_back(line);
        if (f == "LoginUser") return a1 == "gwsuperuser" && a2 == "Super-Pass1" ? "S" : "";
        if (f == "SubstituteUser") {
            if (refuse_ == a2) return "0";
            account_ = std::string(a2);
            return "1";
        }
        if (f == "GetGroupList") return "GRP_ID&GrpTitle&\r\ng-" + account_ + "&x&\r\n";
        if (f == "OpenGroup") return a2 == "g-" + account_ ? "GS" : "";
        if (f == "GetFolderList") return a2 == "Fdr_Default" ? folders_[account_] : "";
        if (f == "RenameFolder") return a2 == "Events" && account_ == "ann@example.com" ? "0" : "1";
        if (f == "OpenFolder") return "FS";
        return "1";
    }

    testing::TestInstallation inst_;
    std::map<std::string, std::string> folders_;
    std::vector<std::string> calls_;
    std::string account_;
    std::string refuse_;
    const TDefaultFolderTexts names_{"Termine", "Kontakte", "", "Notizen", "Journal", "Dateien"};
};

TEST_F(GWDefaultFolderRenameRunTest, OneAccountIsRenamedAsTheSuperUserActingForIt) {
    ASSERT_TRUE(RenameDefaultFolders("joe@example.com", "Termine", "Kontakte", "", "Notizen",
                                     "Journal", "Dateien"));
    const std::vector<std::string> expected = {
        "LoginUser gwsuperuser Super-Pass1",
        "SubstituteUser S joe@example.com",
        "GetGroupList S",
        "OpenGroup S g-joe@example.com",
        "GetFolderList GS Fdr_Default",
        // Flagged: renamed only.
        "RenameFolder GS Calendar Termine",
        // Not flagged: made the default after the rename.
        "RenameFolder GS Private Kontakte",
        "OpenFolder GS Kontakte",
        "SetDefaultFolder FS",
        "CloseFolder FS",
        // Tasks keep their name (no new name); notes, journal and files
        // have no folder.
        "LogoutUser S",
    };
    EXPECT_EQ(calls_, expected);
}

TEST_F(GWDefaultFolderRenameRunTest, ARunStopsAtTheFirstTargetThatFails) {
    struct Case {
        const char* targets;
        const char* refuse;  // the account SubstituteUser refuses
        bool result;
        std::vector<std::string> substituted;  // in order
        int logouts;
    };
    const Case cases[] = {
        {";;;", "", true, {}, 0},
        // A domain: its user accounts in order, not its group.
        {"[example.com]", "", true, {"joe@example.com", "ann@example.com"}, 2},
        {"[example.com];joe@example.com",
         "ann@example.com",
         false,
         {"joe@example.com", "ann@example.com"},
         2},
        // An unknown account is not logged in for at all.
        {"nobody@example.com;joe@example.com", "", false, {}, 0},
        {"[nosuch.test];joe@example.com", "", false, {}, 0},
        // A failed rename of one folder does not stop the account or the run.
        {"ann@example.com;joe@example.com", "", true, {"ann@example.com", "joe@example.com"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targets);
        calls_.clear();
        refuse_ = c.refuse;
        EXPECT_EQ(RenameDefaultFolders(c.targets, names_), c.result);
        std::vector<std::string> substituted;
        int logouts = 0;
        for (const std::string& call : calls_) {
            if (call.rfind("SubstituteUser S ", 0) == 0) substituted.push_back(call.substr(17));
            if (call == "LogoutUser S") ++logouts;
            // No account password is ever sent.
            EXPECT_EQ(call.find("Joe-Pass1"), std::string::npos) << call;
            EXPECT_EQ(call.find("Ann-Pass1"), std::string::npos) << call;
        }
        EXPECT_EQ(substituted, c.substituted);
        EXPECT_EQ(logouts, c.logouts);
    }
}

TEST_F(GWDefaultFolderRenameRunTest, ASuperUserThatCannotLogInFailsTheAccount) {
    MailServer().C_GW_SuperPass = "wrong";
    EXPECT_FALSE(RenameDefaultFolders("joe@example.com", names_));
    EXPECT_EQ(calls_, std::vector<std::string>{"LoginUser gwsuperuser wrong"});
    // With the groupware off nothing is called.
    calls_.clear();
    MailServer().C_GW_General_Disable = 1;
    EXPECT_FALSE(RenameDefaultFolders("joe@example.com", names_));
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace corvane
