// The system variables that live in calendar.dat, changed and read back by
// the mailadm program on an installation: the file keeps its other keys,
// stays private to the server's account, and a later run reads the new
// values back from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cli/testing/MailAdmTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

TEST(GroupwareSettingsInstallationTest, MailadmChangesTheTwoKeysOfCalendarDat) {
    testing::MailAdmInstallation inst("mail.example.com");
    const std::string file = inst.File("calendar/calendar.dat");
    std::filesystem::create_directories(inst.File("calendar"));
    testing::WriteRaw(file, "CalendarLDAPPass=bindsecret\ncache=12\nCalendarFrom=a=b\n");

    testing::MailAdmRun run =
        inst.Run({"modify", "system", "c_gw_connectionstring", "gw;sa;Pw1;127.0.0.1;3;2",
                  "c_webdav_url", "https://dav.example.com/"});
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;

    const std::string text = testing::ReadRaw(file);
    EXPECT_NE(text.find("\nConnectionString=gw;sa;Pw1;127.0.0.1;3;2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCalendarWebDAVURL=https://dav.example.com/\n"), std::string::npos);
    EXPECT_NE(text.find("\nCalendarLDAPPass=bindsecret\n"), std::string::npos);
    EXPECT_NE(text.find("\nCache=12\n"), std::string::npos);
    EXPECT_NE(text.find("\nCalendarFrom=a=b\n"), std::string::npos);
    EXPECT_EQ(text.rfind("MagicQuotes=1\nODBCCursors=0\n", 0), 0u) << "the dialect's details";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    run = inst.Run({"display", "system", "c_gw_connectionstring", "c_webdav_url"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.output.find("c_gw_connectionstring: gw;sa;Pw1;127.0.0.1;3;2\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("c_webdav_url: https://dav.example.com/"), std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace corvane
