#include "config/UserStatisticsExport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/APIConstants.h"
#include "config/testing/APITestSupport.h"
#include "platform/rtl/SysDateTime.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/UserStatistics.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(UserStatisticsExport, CodesAndTheTwoForms) {
    testing::APITestInstallation inst;
    const std::string out = inst.Root() + "stats.csv";

    EXPECT_EQ(APIExportUserStatistics("2025/03/01", "2025/03/31", "*", out, 0), E_CONFIG);
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(InitAPIConfiguration(inst.Root()), 0);
    inst.AddDomains({"one.test"});
    TUserSetting john;
    john.Aliases = "john";
    john.Variant.User.MailboxPath = "one.test/john";
    fs::create_directories(inst.Config("one.test"));
    ASSERT_TRUE(WriteAccountFile("one.test", {john}));
    TUserStat days[2] = {{EncodeDate(2025, 3, 1), 1, 0, 0, 2048, 0, 0},
                         {EncodeDate(2025, 3, 3), 2, 0, 0, 1024, 0, 0}};
    fs::create_directories(inst.Mail("one.test/john/~stat"));
    testing::WriteRaw(inst.Mail("one.test/john/~stat/2025.dat"),
                      std::string(reinterpret_cast<const char*>(days), sizeof days));
    EXPECT_EQ(APIExportUserStatistics("2025/03/01", "2025/03/31", "*", "", 0), E_PARAMS);
    EXPECT_EQ(APIExportUserStatistics("2025/03/01", "2025/03/31", "*", inst.Root() + "no/x.csv", 0),
              E_FAILURE);

    struct Case {
        std::int32_t flag;
        std::string row;  // the start of john's row
    };
    const Case cases[] = {
        {0, "one.test,john,3,3,0,0,0,0,"},
        {1, "one.test,john,1;0;2;,2;0;1;,0;0;0;,0;0;0;,0;0;0;,0;0;0;,"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(APIExportUserStatistics("2025-03-01", "20250331", "one.test", out, c.flag), S_OK);
        const std::string text = testing::ReadRaw(out);
        const std::string header = std::string(kUserStatHeader) + "\r\n";
        ASSERT_EQ(text.substr(0, header.size()), header);
        EXPECT_EQ(text.substr(header.size(), c.row.size()), c.row) << c.flag;
        EXPECT_NE(text.find("\r\n*,*,3,3,0,0,0,0,"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace corvane
