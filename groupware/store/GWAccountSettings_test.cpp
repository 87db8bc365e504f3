// The account settings document through getusersettings and
// setusersettings: xmllint reads what we write, documents built with
// python3-lxml apply, and the account record and its files read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "groupware/testing/GroupwareCallSite.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

using testing::kGWJoePass;

// Builds a settings document with lxml from "path=value" arguments (path
// levels below settings joined by "/"), printed without declaration.
constexpr const char* kBuild = R"(import sys
from lxml import etree
root = etree.Element('settings')
for arg in sys.argv[1:]:
    path, value = arg.split('=', 1)
    node = root
    for step in path.split('/'):
        found = node.find(step)
        if found is None or step in ('white', 'black'):
            found = etree.SubElement(node, step)
        node = found
    node.text = value
sys.stdout.write(etree.tostring(root, encoding='unicode'))
)";

class GWAccountSettingsTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        joe_ = Login("joe");
        ASSERT_FALSE(joe_.empty());
        TUserSetting account;
        ASSERT_TRUE(FindAccount("joe@example.com", account, false));
        GetAccountMailboxPath(account.Variant.User.MailboxPath.str(), false, {}, folder_);
    }
    std::string Build(const std::vector<std::string>& items) const {
        int code = -1;
        const std::string doc = testing::RunPython(kBuild, items, &code);
        EXPECT_EQ(code, 0) << doc;
        return doc;
    }
    static TUserSetting Joe() {
        TUserSetting account;
        EXPECT_TRUE(FindAccount("joe@example.com", account, false));
        return account;
    }
    std::string File(const char* name) const { return testing::ReadRaw(folder_ + name); }
    bool Exists(const char* name) const { return std::filesystem::exists(folder_ + name); }

    std::string joe_, folder_;
};

TEST_P(GWAccountSettingsTest, DocumentsBuiltWithLxmlApplyAndReadBack) {
    const std::string message = "Away <until> Monday & back\r\nJoe";
    const std::string rules = "0\r\n1:friend@example.org\r\n";
    EXPECT_EQ(Call("setusersettings", joe_,
                   Build({"forwarder/forwardto=other@example.org", "forwarder/null=1",
                          "responder/mode=2", "responder/after=5", "responder/message=" + message,
                          "responder/between=08:00-17:00", "rules/content=" + rules,
                          "bwlist/white=friend@example.org", "bwlist/black=spam@example.org"})),
              "1");
    const TUserSetting account = Joe();
    EXPECT_EQ(account.Variant.User.ForwardTo.str(), "other@example.org");
    EXPECT_TRUE(account.Variant.User.NullAccount);
    EXPECT_EQ(account.Variant.User.Responder, 22);
    EXPECT_EQ(account.Variant.User.ResponderFile.str(), ";08:00-17:00");
    EXPECT_EQ(File("responder.dat"), message);
    EXPECT_EQ(File("filter.dat"), rules);

    // What we write is well-formed XML and reads back through lxml, line
    // ends and all.
    const std::string doc = Call("getusersettings", joe_);
    testing::TempDir dir;
    const std::string path = testing::WriteTestFile(dir, "settings.xml", doc);
    int code = -1;
    const std::string lint =
        testing::ToolOutput("xmllint --noout " + testing::ShellQuote(path) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << lint << doc;
    const std::string read = testing::RunPython(
        "import sys\nfrom lxml import etree\nr = etree.parse(sys.argv[1]).getroot()\n"
        "print(r.findtext('forwarder/forwardto'), r.findtext('forwarder/null'),"
        " r.findtext('responder/mode'), r.findtext('responder/after'),"
        " r.findtext('responder/between'), len(r.find('password')),"
        " (r.find('password').text or '') == '', sep='|')\n"
        "sys.stdout.write(repr(r.findtext('responder/message')) + '|' +"
        " repr(r.findtext('rules/content')))\n",
        {path});
    EXPECT_EQ(read,
              "other@example.org|1|2|5|08:00-17:00|0|True\n"
              "'Away <until> Monday & back\\r\\nJoe'|'0\\r\\n1:friend@example.org\\r\\n'")
        << doc;

    // Forwarding to the account itself keeps the old address; an empty
    // forwarding address clears the flag; an empty message deletes the file.
    EXPECT_EQ(Call("setusersettings", joe_,
                   Build({"forwarder/forwardto=joe@example.com", "forwarder/null=1"})),
              "1");
    EXPECT_EQ(Joe().Variant.User.ForwardTo.str(), "other@example.org");
    EXPECT_EQ(Call("setusersettings", joe_,
                   Build({"forwarder/forwardto=", "forwarder/null=1", "responder/mode=0",
                          "rules/content="})),
              "1");
    EXPECT_EQ(Joe().Variant.User.ForwardTo.str(), "");
    EXPECT_FALSE(Joe().Variant.User.NullAccount);
    EXPECT_FALSE(Exists("responder.dat"));
    EXPECT_FALSE(Exists("filter.dat"));
}

TEST_P(GWAccountSettingsTest, RefusedDocumentsChangeNothing) {
    ASSERT_EQ(Call("setusersettings", joe_, Build({"rules/content=1:friend@example.org\r\n"})),
              "1");
    struct Case {
        const char* Name;
        std::vector<std::string> Items;
    };
    const Case cases[] = {
        {"new password alone", {"password/newpassword=Better#Pass42"}},
        {"wrong current password", {"password/oldpassword=nope", "password/newpassword=Better42"}},
        {"rule filing outside the account", {"rules/content=1(O=..%2F..%2Fetc,)x@example.org"}},
        {"rule copying to an absolute folder", {"rules/content=1(P=%2Ftmp%2Fx,)x@example.org"}},
        {"rule with header directives", {"rules/content=1(M=$$SetHeader$$,)x@example.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> items = c.Items;
        items.push_back("forwarder/forwardto=stolen@example.org");
        EXPECT_EQ(Call("setusersettings", joe_, Build(items)), "0");
        EXPECT_EQ(Joe().Variant.User.Password.str(), kGWJoePass);
        EXPECT_EQ(Joe().Variant.User.ForwardTo.str(), "");
        EXPECT_EQ(File("filter.dat"), "1:friend@example.org\r\n");
    }
    EXPECT_EQ(Call("setusersettings", joe_, "<notsettings/>"), "0");
    EXPECT_EQ(Call("setusersettings", "0123456789abcdef0123456789abcdef", Build({})), "0");
    EXPECT_EQ(Call("getusersettings", "0123456789abcdef0123456789abcdef"), "");

    // With the current password the new one applies and logs in.
    EXPECT_EQ(Call("setusersettings", joe_,
                   Build({"password/oldpassword=" + std::string(kGWJoePass),
                          "password/newpassword=Better#Pass42"})),
              "1");
    EXPECT_EQ(Joe().Variant.User.Password.str(), "Better#Pass42");
    EXPECT_FALSE(Call("loginuser", "joe@example.com", "Better#Pass42").empty());
    EXPECT_EQ(Call("getusersettings", joe_).find("Better"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, GWAccountSettingsTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
