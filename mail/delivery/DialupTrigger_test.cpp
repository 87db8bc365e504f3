#include "mail/delivery/DialupTrigger.h"

#include <gtest/gtest.h>

#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::WriteRaw;

TEST(DialupTriggerTest, HeaderLinesMatchWholeAndWithoutCase) {
    testing::TestInstallation installation;
    WriteRaw(installation.ConfigFolder() + "dialheader.dat",
             "# lines that bring the line up\r\nX-Urgent: yes // comment\r\n\r\n");
    const std::string message = installation.Root() + "q.tmp";
    const struct {
        const char* header;
        bool match;
    } cases[] = {
        {"Subject: a\r\nx-urgent: YES\r\n\r\nbody\r\n", true},
        {"Subject: a\r\nX-Urgent: yes please\r\n\r\n", false},
        {"Subject: a\r\n\r\nX-Urgent: yes\r\n", false},  // in the body
    };
    for (const auto& c : cases) {
        WriteRaw(message, c.header);
        EXPECT_EQ(MatchDialHeader(message), c.match) << c.header;
    }
}

TEST(DialupTriggerTest, NoTestFiresWithoutSettings) {
    testing::TestInstallation installation;
    MailServer().Config.Extension.C_System_Conn_DialOnDemandExceed = 0;
    MailServer().Config.C_System_Conn_DialOnDemandHeader = 0;
    EXPECT_FALSE(CheckDialupTrigger(installation.Root() + "none.tmp", false));
    // A forced request that no control service takes is a failure.
    EXPECT_FALSE(CheckDialupTrigger("", true));
}

}  // namespace
}  // namespace corvane
