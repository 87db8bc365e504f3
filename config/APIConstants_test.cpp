/*
 * Checks the variable table against the data file, an independent parse and fixed counts, ids and
 * kinds, then the lookups, the file search and the id and name predicates. The fixture resets the
 * process-wide state around each test, and the first lookup inside a test triggers the load. Tests
 * that need other declarations write their own files and move the base folder. The expected
 * numbers follow the data file, so a change to its declarations needs the counts, ranges and
 * neighbours here changed with it.
 */
#include "config/APIConstants.h"
#include "testsupport/BuildPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "config/SecretValues.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::TempDir;

// Read from the source tree at run time, so that tree must be present when the tests run.
const std::string kDataFile = std::string(CORVANE_SOURCE_DIR) + "/config/data/apiconst.txt";

// Every test starts from an empty table searched from an empty folder, so
// only the built-in copy can be found.
class APIConstantsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset has to come first, since it also clears the base folder set on the next line.
        ResetAPIConstants();
        SetAPIConstantsBase(dir_.Folder() + "none/");
    }
    // Keeps a table or a base inside the deleted temporary folder from reaching later tests of the
    // same process.
    void TearDown() override { ResetAPIConstants(); }
    TempDir dir_;
};

TEST_F(APIConstantsTest, BuiltInCopyIsTheDataFile) {
    EXPECT_EQ(BuiltInAPIConstantsText(), testing::ReadTestFile(kDataFile));
    // The line above checks the inflated copy itself; this one checks that a load that finds no
    // file falls back to it.
    EXPECT_EQ(APIConstantsText(), testing::ReadTestFile(kDataFile));
}

// An independent reader of the declaration lines gives the same entries in
// the same order.
TEST_F(APIConstantsTest, TableMatchesAnIndependentParseOfTheText) {
    // Prints the kind as 0, 1 or 2, the order of TCommandType. Decoding as latin-1 makes one
    // character of each byte, so the cut at 127 counts bytes as the parser does. In a '$' value a
    // character that is no hex digit counts as 0: "$0A" runs through 0, 0 and 10.
    const char* script = R"PY(
import sys
for raw in open(sys.argv[1], 'rb').read().decode('latin-1').split('\n'):
    if '=' not in raw or '//' not in raw: continue
    line = raw.lower()
    kind = 2 if '// string' in line else (1 if '// date' in line else 0)
    name = line.split('=')[0].strip()[:127]
    value = line.split('=')[1].strip().split(';')[0].strip()
    if '$' in value:
        v = 0
        for c in value.upper():
            d = int(c, 16) if c in '0123456789ABCDEF' else 0
            v = (v * 16 + d) & 0xFFFFFFFF
        ident = v
    else:
        try: ident = int(value)
        except ValueError: ident = 0
    print(name, ident, kind)
)PY";
    const TempDir scratch;
    const std::string out = testing::RunPython(scratch, script, {kDataFile});
    std::ostringstream ours;
    // The cast makes the kind print as a digit; the enum is based on std::uint8_t, which a stream
    // may write as a character.
    for (const TAPIVariable& v : APIVariables())
        ours << v.Name << ' ' << v.ID << ' ' << static_cast<int>(v.VarType) << '\n';
    EXPECT_EQ(ours.str(), out);
    // Both parsers would also agree on a shortened text, so the number of entries is pinned
    // separately.
    EXPECT_EQ(APIVariables().size(), 894u);
}

TEST_F(APIConstantsTest, FamilyCountsRangesAndStrings) {
    struct Family {
        // The underscore is part of the prefix, which keeps "r_" from counting the "ra_" names and
        // "s_" from counting the "st_" names.
        const char* prefix;
        int count, minId, maxId, strings;
    };
    // clang-format off
    const Family families[] = {
        {"d_", 42, 0, 658, 11},   {"u_", 94, 0, 776, 26}, {"g_", 13, 1, 257, 5},
        {"m_", 54, 1, 262, 17},   {"l_", 15, 1, 140, 5},  {"ra_", 28, 224, 549, 11},
        {"r_", 10, 2, 199, 6},    {"n_", 25, 1, 179, 9},  {"t_", 13, 1, 214, 4},
        {"c_", 532, 11, 4100, 114}, {"s_", 17, 0, 609, 2}, {"st_", 34, 0, 31, 0},
    };
    // clang-format on
    for (const Family& f : families) {
        // The start values lie outside the expected ids, so a family without entries fails the
        // range checks as well as the count.
        int count = 0, strings = 0, minId = 1 << 30, maxId = -1;
        for (const TAPIVariable& v : APIVariables()) {
            // rfind with position 0 can match only at the start of the name.
            if (v.Name.rfind(f.prefix, 0) != 0) continue;
            ++count;
            strings += v.VarType == ctString;
            minId = std::min(minId, v.ID);
            maxId = std::max(maxId, v.ID);
        }
        EXPECT_EQ(count, f.count) << f.prefix;
        EXPECT_EQ(minId, f.minId) << f.prefix;
        EXPECT_EQ(maxId, f.maxId) << f.prefix;
        EXPECT_EQ(strings, f.strings) << f.prefix;
    }
    // The E_ family: six result codes and eleven executable variables.
    int e = 0;
    for (const TAPIVariable& v : APIVariables()) e += v.Name.rfind("e_", 0) == 0;
    // The twelve families above add up to 877 entries; these 17 complete the 894 of the whole
    // table.
    EXPECT_EQ(e, 17);
}

TEST_F(APIConstantsTest, TextOrderAndTheListServerInterleaving) {
    const auto table = APIVariables();
    EXPECT_EQ(table[0].Name, "e_failure");
    EXPECT_EQ(table[5].Name, "e_invalid");
    EXPECT_EQ(table[6].Name, "d_description");
    EXPECT_EQ(table.back().Name, "st_sip_rtppacketsout");
    // A missing name gives -1 and cannot pass the neighbour checks: on the right it makes 0, the
    // place of e_failure, and on the left it would need an index of -2.
    auto at = [&](std::string_view name) {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].Name == name) return static_cast<int>(i);
        return -1;
    };
    // The M_ and L_ declarations alternate in the text; sorting or grouping the table would break
    // these neighbours, and with them which entry a shared id finds.
    EXPECT_EQ(at("m_joinr"), at("l_listsubject") + 1);
    EXPECT_EQ(at("l_moderated"), at("m_deliverexternally") + 1);
    EXPECT_EQ(at("m_helpfile"), at("l_moderatedpassword") + 1);
    EXPECT_EQ(at("l_listsender"), at("m_helpfile") + 1);
    EXPECT_EQ(at("m_listserver"), at("l_blackwhitefilter") + 1);
    EXPECT_EQ(at("e_alias"), at("m_listserver") + 1);
}

TEST_F(APIConstantsTest, LookupsByNameAndNumber) {
    // Names that share an id, such as U_CR and U_Quarantine with 73, must each resolve. The text
    // "3" finds the first entry with that id, a number, and not U_Alias, which is a string.
    struct Case {
        const char* name;
        std::int32_t id;
        TCommandType kind;
    };
    // clang-format off
    const Case cases[] = {
        {"D_Type", 1, ctNumber},   {"d_tYPE", 1, ctNumber},   {"U_Alias", 3, ctString},
        {"3", 3, ctNumber},        {"U_CR", 73, ctNumber},    {"U_Quarantine", 73, ctNumber},
        {"M_ListsR", 136, ctNumber}, {"M_DeliverExternally", 136, ctNumber},
        {"M_WhichR", 137, ctNumber}, {"L_ModeratedPassword", 123, ctString},
        {"C_Version", 4096, ctString}, {"C_OS", 4098, ctNumber}, {"C_TimeZone", 4099, ctNumber},
        {"C_Mail_SMTP_General_HostName", 11, ctString}, {"ST_SIP_PacketsIn", 12, ctNumber},
        {"S_ScheduleWhen", 608, ctNumber}, {"S_DaysInMonth", 609, ctString},
        {"E_FAILURE", 1, ctNumber}, {"4096", 4096, ctString},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Neither start value is expected by a case, so a result that was never set shows up.
        std::int32_t id = -99;
        TCommandType kind = ctDate;
        EXPECT_GE(ResolveAPIVariable(std::string(c.name), id, kind), 0) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    // By number: the first entry with that id.
    EXPECT_EQ(FindAPIVariableById(12)->Name, "d_usermailbox");
    // Both routes scan from the start and must stop at the same entry, although ST_SIP_PacketsIn
    // has the id 12 too.
    EXPECT_EQ(APIVariables()[FindAPIVariable("12")].Name, FindAPIVariableById(12)->Name);
    EXPECT_EQ(APIVariables()[FindAPIVariable("3")].Name, "e_params");
    std::int32_t id = 0;
    TCommandType kind = ctString;
    EXPECT_EQ(ResolveAPIVariable(std::int32_t{33}, id, kind), FindAPIVariable("33"));
    EXPECT_EQ(id, 33);
}

TEST_F(APIConstantsTest, UnknownAndEmptyNames) {
    // S_OK and E_PATH are constants of the header but no entries of the text. "99999" goes through
    // the lookup by id and must end in the same error.
    for (const char* name : {"S_OK", "E_PATH", "V_Account_PassPolicy", "nosuchvariable", "99999"}) {
        try {
            FindAPIVariable(name);
            // Reached only when nothing was thrown; the loop still goes on to the other names.
            ADD_FAILURE() << name;
        } catch (const EAPIPropertyNotFound& e) {
            EXPECT_EQ(std::string(e.what()), "Property " + std::string(name) + " not found");
        }
    }
    EXPECT_EQ(FindAPIVariable(""), -1);
    // An empty text sets nothing; an unassigned name is id 0 with the
    // value's kind.
    std::int32_t id = 7;
    // The start kind differs from the ctNumber passed below, so a kind wrongly taken from the
    // value would be seen.
    TCommandType kind = ctDate;
    EXPECT_EQ(ResolveAPIVariable(std::string(), id, kind, ctNumber), -1);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(kind, ctDate);
    EXPECT_EQ(ResolveAPIVariable(TAPIName{}, id, kind, ctDate), -1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(kind, ctDate);
    // With no value kind given, the default replaces the ctDate left by the call before.
    EXPECT_EQ(ResolveAPIVariable(TAPIName{}, id, kind), -1);
    EXPECT_EQ(kind, ctString);
}

TEST_F(APIConstantsTest, FileSearchOrderAndParsingRules) {
    std::filesystem::create_directories(dir_.File("inst/api/delphi"));
    // This folder lies beside "inst", where base + "../api/apiconst.pas" leads. Each file declares
    // a different name, so the first entry tells which file was read.
    std::filesystem::create_directories(dir_.File("api"));
    testing::WriteTestFile(dir_, "api/apiconst.pas", "  X_Third = $03; // Int\r\n");
    testing::WriteTestFile(dir_, "inst/apiconst.pas", "  X_Second = $02; // Int\r\n");
    testing::WriteTestFile(dir_, "inst/api/delphi/apiconst.pas",
                           "  X_First = $0A; // String\tx\r\n"
                           "  X_TwoBlanks = $0B; //  String\r\n"
                           "  X_Decimal = 12; // Int\r\n"
                           "  X_Bad = zz; // Int\r\n"
                           "  X_Neg = -$01; // Int\r\n"
                           "  X_NoComment = $0C;\r\n"
                           "  // 0 - a value line\r\n");
    SetAPIConstantsBase(dir_.Folder() + "inst/");
    // The span must not be used after the reset further down, which clears the vector it points
    // into.
    const auto table = APIVariables();
    // Seven lines give five entries: X_NoComment has no "//" and the value line has no '='.
    // Stopping here on a wrong size keeps the indexing below in range.
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].Name, "x_first");
    EXPECT_EQ(table[0].ID, 10);
    EXPECT_EQ(table[0].VarType, ctString);
    EXPECT_EQ(table[1].VarType, ctNumber);  // "//  String" is no string
    EXPECT_EQ(table[2].ID, 12);
    // "zz" is no number; the entry stays in the table with id 0.
    EXPECT_EQ(table[3].ID, 0);
    // The '$' in "-$01" selects the hexadecimal reading, in which the minus sign has no effect.
    EXPECT_EQ(table[4].ID, 1);

    // Without the first file the second wins; without both, the third.
    ResetAPIConstants();
    std::filesystem::remove(dir_.File("inst/api/delphi/apiconst.pas"));
    // Needed again after each reset; with an empty base the search would run relative to the
    // working folder.
    SetAPIConstantsBase(dir_.Folder() + "inst/");
    EXPECT_EQ(APIVariables()[0].Name, "x_second");
    ResetAPIConstants();
    std::filesystem::remove(dir_.File("inst/apiconst.pas"));
    SetAPIConstantsBase(dir_.Folder() + "inst/");
    EXPECT_EQ(APIVariables()[0].Name, "x_third");
    // An empty file counts as none: the built-in copy.
    ResetAPIConstants();
    testing::WriteTestFile(dir_, "api/apiconst.pas", "");
    SetAPIConstantsBase(dir_.Folder() + "inst/");
    EXPECT_EQ(APIVariables().size(), 894u);
}

TEST_F(APIConstantsTest, ConstantLinesByMask) {
    // The upper-case mask also shows that letter case is ignored.
    const std::string lines = FindAPIConstantLines("QUOTA");
    ASSERT_FALSE(lines.empty());
    std::istringstream in(lines);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // For a shorter line, size() - 2 below would wrap around and substr would throw.
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\r");  // its own CR, then CR LF
        std::string lower = line;
        // std::tolower is undefined for negative values other than EOF, hence the cast for bytes
        // above 127.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower.find("quota"), std::string::npos);
    }
    EXPECT_EQ(n, 3);  // D_DiskQuota, U_MailboxQuota, C_Accounts_Global_Domains_UseDiskQuota
    EXPECT_EQ(FindAPIConstantLines("no such text anywhere"), "");
}

TEST_F(APIConstantsTest, RemoteOnlyAndSecretVariables) {
    EXPECT_TRUE(IsRemoteOnlyVariable(4099, csGlobal));
    EXPECT_FALSE(IsRemoteOnlyVariable(4099, csAccount));
    EXPECT_TRUE(IsRemoteOnlyVariable(8, csAccount));
    EXPECT_TRUE(IsRemoteOnlyVariable(38, csDomain));
    EXPECT_TRUE(IsRemoteOnlyVariable(330, csGlobal));
    // 332 lies just past the range 326 to 331, which holds the 330 tested above.
    EXPECT_FALSE(IsRemoteOnlyVariable(332, csGlobal));
    // 3 matches no enumerator, so the switch is passed over and the final false is returned.
    EXPECT_FALSE(IsRemoteOnlyVariable(8, static_cast<TCommandSource>(3)));
    EXPECT_TRUE(IsSecretAPIVariable("C_GW_SuperPass"));
    EXPECT_TRUE(IsSecretAPIVariable("c_system_storage_accounts_odbcconnstring"));
    EXPECT_FALSE(IsSecretAPIVariable("C_GW_SuperUser"));
    EXPECT_TRUE(IsSecretAPIVariable("U_Password"));
    EXPECT_TRUE(IsSecretAPIVariable("m_odbc"));
    EXPECT_FALSE(IsSecretAPIVariable("M_SQL"));
    // The packed records carry the passwords they hold.
    for (const char* name : {"U_Backup", "c_backup", "D_BACKUP", "ra_backup", "s_backup"})
        EXPECT_TRUE(IsSecretAPIVariable(name)) << name;
    // The suffix alone, without a family in front, does not count.
    EXPECT_FALSE(IsSecretAPIVariable("_backup"));
}

}  // namespace
}  // namespace corvane
