/*
 * Checks the parsing of proxy settings on fresh records and the loading of files on the
 * process-wide ones. Parsed covers switches, key matching and user lists without touching a file,
 * while the load tests write proxy.dat or proxy.cfg into the fixture's installation and call
 * LoadProxySettings, sometimes repeatedly, to see what one load leaves to the next.
 */
#include "web/ProxySettings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

#include "core/testing/CoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class ProxySettingsTest : public ::testing::Test {
  protected:
    // Loads keep values that a file does not mention, so without this reset one test's settings
    // would reach the next.
    void SetUp() override { ProxySettings() = TProxySettings(); }
    void TearDown() override { ProxySettings() = TProxySettings(); }

    // Starts from the defaults on each call, so a check sees the effect of this text alone.
    static TProxySettings Parsed(const std::string& text) {
        TProxySettings s;
        ParseProxySettings(text, s);
        return s;
    }
    // Keeps only the permission bits, since st_mode also holds the file type.
    static unsigned Mode(const std::string& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 0777;
    }

    testing::CoreInstallation inst_;
};

TEST_F(ProxySettingsTest, ActiveIsStoredInvertedAndOnlyOneSwitchesOn) {
    const struct {
        const char* line;
        bool disabled;
    } cases[] = {
        {"Active=1", false},  {"ACTIVE=1", false}, {"Active=0", true},
        {"Active=yes", true}, {"Active=1 ", true}, {"Active=", true},
        {"Active= 1", true},  {"#Active=1", true}, {"Active=1 # on", false},
    };
    // "Active=1 " stays disabled because switches are not trimmed, whereas in "Active=1 # on" the
    // blank goes away together with the comment. The lines have no line feed, so this also covers
    // an unfinished last line.
    for (const auto& c : cases) EXPECT_EQ(Parsed(c.line).ProxyDisabled, c.disabled) << c.line;
}

TEST_F(ProxySettingsTest, KeysMatchByPrefixInAnyCaseAndValuesAreTrimmed) {
    // The first line ends with a carriage return and a line feed; the return must go before the
    // value is trimmed and stored.
    const TProxySettings s = Parsed(
        "logging_path=   /var/log/proxy/  \r\n"
        "Logging=1\n"
        "DeleteLogs= 14 \n"
        "AntivirusSize=big\n"
        "Parent_Proxy=parent.example:3128 // the upstream\n"
        "Tunnel_Filter_File=tunnel.txt\n"
        "Filter_File=filter.txt\n"
        "Unknown=7\n"
        "CommonLog\n");
    EXPECT_EQ(s.Logging_Path, "/var/log/proxy/");
    EXPECT_TRUE(s.Logging);  // "Logging=" is not a prefix of "logging_path="
    EXPECT_EQ(s.DeleteLogs, 14);
    // A number that does not parse replaces the default 8192 with 0 instead of leaving it.
    EXPECT_EQ(s.AntivirusSize, 0);
    EXPECT_EQ(s.Parent_Proxy, "parent.example:3128");
    EXPECT_EQ(s.Tunnel_Filter_File, "tunnel.txt");
    EXPECT_EQ(s.Filter_File, "filter.txt");
    // Without '=' the line matches no key.
    EXPECT_FALSE(s.CommonLog);
    // Untouched settings keep their defaults.
    EXPECT_TRUE(s.Authenticate);
    EXPECT_EQ(s.AntivirusPercentage, 50);
    // The wrapping happens after the lines are read, whether or not the key was among them, so
    // even the default list is wrapped.
    EXPECT_EQ(s.AntivirusBypass, ";.gif;.jpg;.png;");
}

TEST_F(ProxySettingsTest, UsersBecomeLowerCaseNamesWithTheirPasswords) {
    const TProxySettings s = Parsed("Users= Alice:Secret1; bob : pw:tail ;;  ;\n");
    // The empty and blank items between the semicolons are skipped, leaving two users.
    ASSERT_EQ(s.ProxyUsers.size(), 2u);
    EXPECT_EQ(s.ProxyUsers[0].UserName, "alice");
    EXPECT_EQ(s.ProxyUsers[0].UserPassword, "Secret1");
    EXPECT_EQ(s.ProxyUsers[1].UserName, "bob");
    // The password ends at the second ':', so "tail" is dropped.
    EXPECT_EQ(s.ProxyUsers[1].UserPassword, "pw");
    EXPECT_TRUE(Parsed("Users=\n").ProxyUsers.empty());
}

TEST_F(ProxySettingsTest, LoadsKeepUnsetValuesAndRewrapTheBypassList) {
    // No file: the defaults and no users.
    LoadProxySettings();
    EXPECT_TRUE(ProxySettings().ProxyDisabled);
    // With no file to open, the load returns before parsing, so the list is not wrapped here.
    EXPECT_EQ(ProxySettings().AntivirusBypass, ".gif;.jpg;.png");
    EXPECT_TRUE(ProxySettings().ProxyUsers.empty());

    const std::string file = inst_.Config("proxy.dat");
    testing::WriteRaw(file, "AntivirusBypass=.GIF; .Exe\nUsers=carol:pw\nActive=1\n");
    LoadProxySettings();
    EXPECT_EQ(ProxySettings().AntivirusBypass, ";.gif;.exe;");
    EXPECT_FALSE(ProxySettings().ProxyDisabled);
    ASSERT_EQ(ProxySettings().ProxyUsers.size(), 1u);

    // Without the key the stored list is wrapped once more, and every
    // extension is still found; the users are built again, not added.
    ProxySettings().RunTimeNumbers[0] = 5;
    ProxySettings().RunTimeTexts[1] = "state";
    testing::WriteRaw(file, "# nothing but a comment\nDayLogging=1\n");
    LoadProxySettings();
    const TProxySettings& s = ProxySettings();
    EXPECT_EQ(s.AntivirusBypass, ";;.gif;.exe;;");
    EXPECT_NE(s.AntivirusBypass.find(";.gif;"), std::string::npos);
    EXPECT_NE(s.AntivirusBypass.find(";.exe;"), std::string::npos);
    EXPECT_FALSE(s.ProxyDisabled);
    EXPECT_TRUE(s.DayLogging);
    // The file has no "Users=", but the text from the previous load is still stored and gives
    // carol again; the clearing beforehand prevents a second copy.
    EXPECT_EQ(s.ProxyUsers.size(), 1u);
    EXPECT_EQ(s.RunTimeNumbers[0], 0);
    EXPECT_TRUE(s.RunTimeTexts[1].empty());

    // An explicit path that does not exist changes nothing.
    LoadProxySettings(inst_.Config("missing.dat"));
    EXPECT_EQ(ProxySettings().AntivirusBypass, ";;.gif;.exe;;");
    // The list is emptied before the open is tried, so a missing file leaves no users even though
    // the other settings stay.
    EXPECT_TRUE(ProxySettings().ProxyUsers.empty());
}

TEST_F(ProxySettingsTest, OlderFileIsMovedInAndThePasswordsStayPrivate) {
    testing::ErrorLogTap log;
    const std::string old = inst_.Config("proxy.cfg");
    const std::string file = inst_.Config("proxy.dat");
    // This user must disappear: finding dave alone shows that the moved proxy.cfg replaced the
    // existing proxy.dat.
    testing::WriteRaw(file, "Users=stale:old\n");
    testing::WriteRaw(old, "Users=dave:TopSecret99\n");
    ::chmod(old.c_str(), 0644);
    LoadProxySettings();
    EXPECT_FALSE(fs::exists(old));
    // The move carries the 0644 mode along, so the narrowing has to come after it.
    EXPECT_EQ(Mode(file), 0600u);
    ASSERT_EQ(ProxySettings().ProxyUsers.size(), 1u);
    EXPECT_EQ(ProxySettings().ProxyUsers[0].UserName, "dave");
    // The first check proves that the tap caught the message; without it, the absence of the
    // password below would prove little.
    EXPECT_NE(log.Text().find("mode is now 0600"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("TopSecret99"), std::string::npos);
}

}  // namespace
}  // namespace corvane
