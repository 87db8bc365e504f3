/*
 * Checks the system variables from the outside, by name, against a temporary installation that the
 * fixture sets up for each test. Small helpers turn a name into its id and wrap the raw buffer
 * calls, handing error codes back as values that can be compared. The broadest test writes each
 * listed field, saves, and has a Python script read the file at the listed offsets; the others
 * cover defaults, refusals, negated flags, log lines, the backup text and the values behind hooks.
 * Hooks, the caller identity and the log tap are process-wide, so they have to be put back after
 * use.
 */
#include "config/SystemVariables.h"
#include "testsupport/BuildPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/ValueBuffers.h"
#include "config/testing/APITestSupport.h"
#include "core/DataModel.h"
#include "core/LogUnit.h"
#include "core/ServerPaths.h"
#include "platform/codec/BufferPacking.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

// One system variable of a settings field as the published list gives it:
// name, form, offset in settings.cfg and, for a string, its maximum length.
struct TFieldCase {
    std::string name;
    std::string form;
    std::int32_t offset;
    // Present on every row, also for forms that do not use it, because the reading loop takes four
    // columns at a time.
    std::int32_t maxLength;
};

// Reads rows of four columns until one cannot be read. A missing file or a malformed row therefore
// just shortens the list; the caller's check of the count is what notices it.
std::vector<TFieldCase> PublishedFields() {
    std::vector<TFieldCase> cases;
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/config/testdata/system_fields.txt");
    TFieldCase c;
    while (in >> c.name >> c.form >> c.offset >> c.maxLength) cases.push_back(c);
    return cases;
}

// The name has to be in the table, as the index found is used directly. The tests write names in
// mixed case while the table holds them in lower case, so the lookup must ignore case.
std::int32_t IdOf(std::string_view name) {
    return APIVariables()[static_cast<std::size_t>(FindAPIVariable(name))].ID;
}

// Returns an error code in place of the value, so tests can compare with either. A 32-bit variable
// that holds -1 would look like E_FAILURE.
std::int32_t GetInt(std::string_view name) {
    std::int32_t value = 0;
    std::int32_t size = 4;
    const std::int32_t r = GetConfigValue(IdOf(name), &value, size);
    if (r < 0) return r;
    // The number of bytes answered tells the width. The value starts at 0 and the bytes fill it
    // from the low end, which presumes a little-endian machine.
    if (r == 1) return value & 0xFF;
    if (r == 2) return value & 0xFFFF;
    return value;
}

// Tries a buffer of 64 bytes first; on E_PARAMS the size needed has been written back and the
// second call uses it. An error comes out as text, for example <-1>, so a failed comparison shows
// the code.
std::string GetText(std::string_view name) {
    std::string buf(64, '\0');
    std::int32_t size = static_cast<std::int32_t>(buf.size());
    std::int32_t r = GetConfigValue(IdOf(name), buf.data(), size);
    if (r == E_PARAMS) {
        buf.resize(static_cast<std::size_t>(size));
        r = GetConfigValue(IdOf(name), buf.data(), size);
    }
    return r < 0 ? "<" + std::to_string(r) + ">" : buf.substr(0, static_cast<std::size_t>(r));
}

// Passes four bytes whatever the width of the field, so smaller fields are written from a wider
// value and a Boolean takes the folding path instead of storing a raw byte.
std::int32_t SetInt(std::string_view name, std::int32_t value) {
    return SetConfigValue(IdOf(name), &value, 4);
}

// The length is passed on its own, so an empty text arrives as size 0 and no terminator is needed.
std::int32_t SetText(std::string_view name, std::string_view text) {
    return SetConfigValue(IdOf(name), text.data(), static_cast<std::int32_t>(text.size()));
}

class SystemVariablesTest : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so no test runs on an interface
    // that did not start.
    void SetUp() override { ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0); }
    void TearDown() override {
        // Some tests install hooks that capture their local variables by reference. Left in place,
        // such a hook would be called by a later test after those variables are gone.
        AntiSpamSettingsHook().Reset();
        AntiVirusInfoHook().Reset();
        AntiSpamInfoHook().Reset();
        GroupwareSettingsHook().Reset();
        RuleLinesToXMLHook().Reset();
        XMLToRuleLinesHook().Reset();
        MigrationStatisticsHook().Reset();
        SetAPICaller("");
    }
    // Built before SetUp and destroyed after TearDown, so the folder exists for as long as the
    // interface uses it.
    testing::APITestInstallation inst_;
};

// Every settings field of the published list is written through its
// variable, saved, and found by an independent reader at its offset in the
// form the list gives.
TEST_F(SystemVariablesTest, EveryFieldLandsAtItsPublishedOffset) {
    const std::vector<TFieldCase> cases = PublishedFields();
    ASSERT_EQ(cases.size(), 492u);  // 206 + 49 + 32 + 107 + 92 fields and 6 schedules
    // Collects one line for each written field: the offset, a form letter and the expected value.
    // B, H and i are format codes of Python's struct module, S is a counted string and X is a
    // schedule as hexadecimal digits.
    std::ostringstream expect;
    int i = 0;
    for (const TFieldCase& c : cases) {
        // The running number goes into the values below, so neighbouring numbers and strings
        // differ and a value stored in the wrong place is noticed.
        ++i;
        const std::int32_t id = IdOf(c.name);
        SCOPED_TRACE(c.name);
        if (c.name == "C_OS" || c.name == "C_SettingsVersion") {
            // These two refuse writes, so they have no chosen value and get no line for the Python
            // script.
            EXPECT_EQ(SetInt(c.name, 1), E_FAILURE);
            continue;
        }
        if (c.form == "bool") {
            const bool negated = c.name == "C_System_Logging_General_AppendFiles" ||
                                 c.name == "C_System_Services_SIP_SDPProxy" ||
                                 c.name == "C_AV_Misc_Outgoing";
            // Turns the present value round, so a write that is lost cannot pass by meeting the
            // same default.
            const std::int32_t value = GetInt(c.name) ? 0 : 1;
            ASSERT_EQ(SetInt(c.name, value), 0);
            EXPECT_EQ(GetInt(c.name), value);
            expect << c.offset << " B " << (negated ? !value : value) << "\n";
        } else if (c.form == "u8" || c.form == "u16" || c.form == "i32") {
            // Field 1 would get 10, 1001 or -100013 by its form, and field 40 as a byte gets 283 &
            // 0xFF = 27. The negative numbers show that the sign survives the round trip.
            const std::int32_t value = c.form == "u8"    ? (i * 7 + 3) & 0xFF
                                       : c.form == "u16" ? 1000 + i
                                                         : -(100000 + i * 13);
            ASSERT_EQ(SetConfigValue(id, &value, 4), 0);
            EXPECT_EQ(GetInt(c.name), value);
            expect << c.offset
                   << (c.form == "u8"    ? " B "
                       : c.form == "u16" ? " H "
                                         : " i ")
                   << value << "\n";
        } else if (c.form == "string") {
            std::string text = "s" + std::to_string(i) + "-";
            // Five characters more than the field holds, so the write has to cut. With a maximum
            // of 10, field 3 sends s3- and twelve x and must read back as s3- and seven x.
            text.resize(static_cast<std::size_t>(c.maxLength + 5), 'x');
            ASSERT_EQ(SetText(c.name, text), 0);
            EXPECT_EQ(GetText(c.name), text.substr(0, static_cast<std::size_t>(c.maxLength)));
            expect << c.offset << " S " << text.substr(0, static_cast<std::size_t>(c.maxLength))
                   << "\n";
        } else {
            ASSERT_EQ(c.form, "schedule");
            // A schedule travels as a raw block of 284 bytes. The bytes count upwards from the
            // field's number and wrap at 256, so a block shifted by one byte would not match.
            std::string bytes(284, '\0');
            for (int j = 0; j < 284; ++j)
                bytes[static_cast<std::size_t>(j)] = static_cast<char>(i + j);
            ASSERT_EQ(SetConfigValue(id, bytes.data(), 284), 0);
            std::string back(284, '\0');
            std::int32_t size = 284;
            EXPECT_EQ(GetConfigValue(id, back.data(), size), 284);
            EXPECT_EQ(back, bytes);
            // Lower-case digits, since the script compares with the output of Python's hex().
            std::string hex;
            for (unsigned char ch : bytes)
                hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
            expect << c.offset << " X " << hex << "\n";
        }
    }
    // Up to here the values are in memory; saving puts them in the file that the script is to
    // read.
    ASSERT_EQ(SaveAPISettings(false, false), 0);

    // The file is scrambled; the judge reads the plain image.
    std::string image = testing::ReadTestFile(inst_.SettingsFile());
    ASSERT_EQ(image.size(), kSettingsFileSize);
    ScrambleBuffer(image.data(), static_cast<std::uint32_t>(image.size()), 0);
    const testing::TempDir scratch;
    const std::string imageFile = testing::WriteTestFile(scratch, "settings.bin", image);
    const std::string expectFile = testing::WriteTestFile(scratch, "expect.txt", expect.str());
    // The script takes its offsets from the list and knows nothing of the C++ record. A field
    // placed wrongly in that record would be written and read at the same wrong place through the
    // variables and pass unnoticed; here it fails.
    const char* judge = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
bad = 0
for line in open(sys.argv[2], encoding='latin-1'):
    off, form, value = line.rstrip('\n').split(' ', 2)
    off = int(off)
    if form == 'S':
        n = data[off]
        got = data[off + 1:off + 1 + n].decode('latin-1')
        ok = got == value
    elif form == 'X':
        got = data[off:off + 284].hex()
        ok = got == value
    else:
        got = struct.unpack_from('<' + form, data, off)[0]
        ok = got == int(value)
    if not ok:
        bad += 1
        print('offset', off, form, 'expected', value[:40], 'found', str(got)[:40])
print('checked' if bad == 0 else 'failed')
)PY";
    const std::string out = testing::RunPython(scratch, judge, {imageFile, expectFile});
    // Each mismatch prints a line of its own before the final word, so comparing the whole output
    // puts the offending offsets into the failure message.
    EXPECT_EQ(out, "checked\n");
}

TEST_F(SystemVariablesTest, DefaultsAndBufferSizes) {
    struct Case {
        const char* name;
        std::int32_t value;
    };
    const Case cases[] = {
        {"C_System_Services_SMTP_Port", 25},      {"C_System_Services_POP3_Port", 110},
        {"C_System_Services_IMAP_Port", 143},     {"C_System_Services_GW_Port", 5229},
        {"C_System_Services_IM_Port", 5222},      {"C_System_Services_Control_Port", 32000},
        {"C_System_Services_IM_ThreadCache", 40}, {"C_System_Adv_Protocols_SessionTimeOut", 300},
    };
    for (const Case& c : cases) EXPECT_EQ(GetInt(c.name), c.value) << c.name;

    const std::int32_t port = IdOf("C_System_Services_Control_Port");
    unsigned char buf[4] = {};
    // 32000 is 0x7D00, so two bytes hold it in full: 0x00 and then 0x7D.
    std::int32_t size = 2;
    EXPECT_EQ(GetConfigValue(port, buf, size), 2);
    EXPECT_EQ(buf[0] | (buf[1] << 8), 32000);
    // A number is cut to a shorter buffer and gives its low byte, where a text or a schedule would
    // answer E_PARAMS.
    size = 1;
    EXPECT_EQ(GetConfigValue(port, buf, size), 1);
    EXPECT_EQ(buf[0], 32000 & 0xFF);

    size = 3;
    EXPECT_EQ(GetConfigValue(IdOf("C_Mail_SMTP_General_HostName"), buf, size), E_PARAMS);
    // The length of the host name alone; no byte is counted for a terminator.
    EXPECT_EQ(size, 17);  // mail.example.test
    std::vector<unsigned char> schedule(284);
    size = 100;
    EXPECT_EQ(GetConfigValue(IdOf("C_System_Conn_Schedule"), schedule.data(), size), E_PARAMS);
    EXPECT_EQ(size, 100);
    // A Boolean answers one byte whatever the buffer.
    size = 4;
    EXPECT_EQ(GetConfigValue(IdOf("C_GUI_RequireAuth"), buf, size), 1);
}

TEST_F(SystemVariablesTest, UnknownReadOnlyAndNotStarted) {
    std::int32_t value = 0;
    std::int32_t size = 4;
    // 10 is the highest id below the accepted range, which starts at 11.
    EXPECT_EQ(GetConfigValue(10, &value, size), E_FAILURE);
    EXPECT_EQ(GetConfigValue(IdOf("C_IM_General_FileTransfer"), &value, size), E_FAILURE);
    EXPECT_EQ(GetConfigValue(5000, &value, size), E_FAILURE);
    // Cleared first, so that the check after the loop proves that none of the refused writes
    // raised the flag.
    SetAPISettingsModified(false);
    // The names are refused for different reasons: C_OS and C_SettingsVersion are fields marked
    // read-only, C_IM_General_FileTransfer has neither a read nor a write case, and the others are
    // special values without a write case.
    for (const char* name : {"C_Version",
                             "C_Date",
                             "C_OS",
                             "C_TimeZone",
                             "C_SettingsVersion",
                             "C_InstallPath",
                             "C_ConfigPath",
                             "C_WebPath",
                             "C_SpamPath",
                             "C_CalendarPath",
                             "C_PathServiceID",
                             "C_AS_Info_UpdateDate",
                             "C_AS_Info_EngineVersion",
                             "C_AS_Info_BayesWords",
                             "C_AV_Info_UpdateSize",
                             "C_AS_SpamFolderName",
                             "C_AS_UseSpamFolder",
                             "C_System_Tools_Migration_Stat_Users",
                             "C_System_Tools_Migration_Stat_Last",
                             "C_IM_General_FileTransfer"}) {
        EXPECT_EQ(SetInt(name, 1), E_FAILURE) << name;
    }
    EXPECT_EQ(SetConfigValue(10, &value, 4), E_FAILURE);
    EXPECT_FALSE(APISettingsModified());
    EXPECT_EQ(SetInt("C_GUI_RequireAuth", 1), 0);
    EXPECT_TRUE(APISettingsModified());

    // Names can still be turned into ids after the reset; it is the access to the value that
    // answers E_CONFIG.
    ResetAPIConfiguration();
    EXPECT_EQ(GetConfigValue(IdOf("C_GUI_RequireAuth"), &value, size), E_CONFIG);
    EXPECT_EQ(SetInt("C_GUI_RequireAuth", 1), E_CONFIG);
}

// Every system variable of the table has a read case, except the ones that
// have none and those whose source is not installed.
TEST_F(SystemVariablesTest, EverySystemVariableReads) {
    int read = 0;
    for (const TAPIVariable& v : APIVariables()) {
        if (v.Name.rfind("c_", 0) != 0) continue;
        // Large enough for the packed backup text too, so a refusal below is not due to a short
        // buffer.
        std::vector<char> buf(40000);
        std::int32_t size = static_cast<std::int32_t>(buf.size());
        const std::int32_t r = GetConfigValue(v.ID, buf.data(), size);
        // The anti-virus values and the rules fail here because this test installs no hook for
        // them.
        if (v.Name == "c_im_general_filetransfer" || v.Name.rfind("c_av_info_", 0) == 0 ||
            v.Name == "c_mail_filter_rulescontentxml") {
            EXPECT_EQ(r, E_FAILURE) << v.Name;
            continue;
        }
        EXPECT_GE(r, 0) << v.Name;
        ++read;
    }
    // The five left out are the file transfer variable, the rules and the three anti-virus values.
    EXPECT_EQ(read, 532 - 5);
}

TEST_F(SystemVariablesTest, ConnectionTypeFromTheTwoDialUpFlags) {
    // The order matters: 2 comes straight after 1 and shows that the flag of the earlier type is
    // cleared, and 7 follows 2 for the same reason.
    for (std::int32_t value : {0, 1, 2, 7}) {
        ASSERT_EQ(SetInt("C_System_Conn_Type", value), 0);
        EXPECT_EQ(GetInt("C_System_Conn_Type"), value == 7 ? 0 : value);
        EXPECT_EQ(MailServer().Config.C_System_Conn_Type, value == 1);
        EXPECT_EQ(MailServer().Config.DialOnDemandRouter, value == 2);
    }
}

TEST_F(SystemVariablesTest, NegatedFlagsReadBackAsWritten) {
    struct Case {
        const char* name;
        std::size_t offset;
    };
    const Case cases[] = {{"C_System_Logging_General_AppendFiles", 25811},
                          {"C_System_Services_SIP_SDPProxy", 25532},
                          {"C_AV_Misc_Outgoing", 26709}};
    // Looks at the stored byte itself. Through the variable alone, negating on both read and write
    // could not be told from negating on neither.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&MailServer());
    for (const Case& c : cases) {
        ASSERT_EQ(SetInt(c.name, 1), 0);
        EXPECT_EQ(bytes[c.offset], 0) << c.name;
        EXPECT_EQ(GetInt(c.name), 1);
        ASSERT_EQ(SetInt(c.name, 0), 0);
        EXPECT_EQ(bytes[c.offset], 1) << c.name;
        EXPECT_EQ(GetInt(c.name), 0);
    }
}

// The log tap is a plain function pointer and cannot capture anything, so the test passes its list
// through this pointer. While it is null, lines are dropped.
std::vector<std::string>* gMaintenanceLines = nullptr;

void CaptureMaintenance(std::int32_t, TLogType kind, std::string_view, std::string_view text,
                        std::uint8_t) {
    if (gMaintenanceLines && kind == ltMaintenance) gMaintenanceLines->emplace_back(text);
}

TEST_F(SystemVariablesTest, ServiceSwitchesWriteMaintenanceLines) {
    std::vector<std::string> lines;
    gMaintenanceLines = &lines;
    const TLogTapProc previous = GetLogTapProc();
    SetLogTapProc(&CaptureMaintenance);
    MailServer().C_Accounts_Global_Accounts_MaintenanceLog = 1;
    SetText("C_System_Logging_Maintenance_Identity", "admin@example.test");
    EXPECT_EQ(GetText("C_System_Logging_Maintenance_Identity"), "admin@example.test");

    // Brings the IM service to a known enabled state; a line this may log is cleared before
    // counting starts.
    ASSERT_EQ(SetInt("C_IM_General_Disable", 0), 0);
    lines.clear();
    ASSERT_EQ(SetInt("C_IM_General_Disable", 1), 0);
    ASSERT_EQ(SetInt("C_IM_General_Disable", 1), 0);  // no change, no line
    // LDAP is off in the fresh installation, so writing 0 adds no line and the next write adds a
    // start. With the one IM stop that makes two lines.
    ASSERT_EQ(SetInt("C_System_Services_LDAP_Enable", 0), 0);
    ASSERT_EQ(SetInt("C_System_Services_LDAP_Enable", 1), 0);
    // The tap and the pointer are put back before the captured lines are checked, because a failed
    // ASSERT leaves the function at once and the list goes with it.
    SetLogTapProc(previous);
    gMaintenanceLines = nullptr;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("admin@example.test Stopping service"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(GetServiceDisplayName(stIM)), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("admin@example.test Starting service"), std::string::npos) << lines[1];
}

TEST_F(SystemVariablesTest, BackupRestoresTheWholeRecordAndRefusesOtherTexts) {
    const std::string packed = GetText("C_Backup");
    const auto saved = std::make_unique<TMailServer>(MailServer());
    MailServer().C_Mail_SMTP_General_HostName = "other.example.test";
    MailServer().Config.C_System_Services_SMTP_Port = 2525;
    ASSERT_EQ(SetText("C_Backup", packed), 0);
    // Compares the whole record byte by byte, so a field that this test never names would show a
    // difference as well.
    EXPECT_EQ(std::memcmp(&MailServer(), saved.get(), sizeof(TMailServer)), 0);

    MailServer().C_Mail_SMTP_General_HostName = "kept.example.test";
    // A genuine packed text, but of the first 1000 bytes only, so it is refused for its length and
    // not for its format.
    const std::string shortRecord = PackBuffer(saved.get(), 1000);
    for (const std::string& text : {shortRecord, std::string("bm90IHBhY2tlZA=="), std::string()}) {
        EXPECT_EQ(SetText("C_Backup", text), E_FAILURE);
        // The host name was changed after the backup, so its survival shows that a refused text
        // copied nothing into the record.
        EXPECT_EQ(MailServer().C_Mail_SMTP_General_HostName.view(), "kept.example.test");
    }
}

TEST_F(SystemVariablesTest, ComputedValues) {
    EXPECT_EQ(GetText("C_InstallPath"), inst_.Root());
    EXPECT_EQ(GetText("C_ConfigPath"), inst_.ConfigFolder());
    EXPECT_EQ(GetText("C_SpamPath"), SpamFolder().empty() ? inst_.Root() + "spam/" : SpamFolder());
    EXPECT_EQ(GetText("C_Version"), "10.0.0 Linux");
    EXPECT_EQ(GetText("C_AS_Info_EngineVersion"), "3.2.5 (1.1)");
    EXPECT_EQ(GetText("C_Date").size(), 10u);
    // Written under one name and read under the other, which shows that both reach the same value.
    ASSERT_EQ(SetText("C_System_Storage_LB_ServerID", "node7"), 0);
    EXPECT_EQ(GetText("C_PathServiceID"), "node7");
    ASSERT_EQ(SetText("C_Mail_SMTP_Other_MailboxSeparator", "%x"), 0);
    EXPECT_EQ(GetText("C_Mail_SMTP_Other_MailboxSeparator"), "%");
    ASSERT_EQ(SetText("C_Mail_SMTP_Other_MailboxSeparator", ""), 0);
    // One zero byte and not an empty text: the separator always reads as exactly one character.
    EXPECT_EQ(GetText("C_Mail_SMTP_Other_MailboxSeparator"), std::string(1, '\0'));
    ASSERT_EQ(SetInt("C_System_Adv_Notification_Active", 1), 0);
    const LongBool stored = MailServer().C_System_Adv_Notification_Active;
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(GetInt("C_System_Adv_Notification_Active"), 1);
    std::int32_t v = 123456;
    ASSERT_EQ(SetConfigValue(kLastSettingsFieldId, &v, 4), 0);
    const std::int32_t last = MailServer().Variable800;
    EXPECT_EQ(last, 123456);
    std::int32_t back = 0, size = 4;
    EXPECT_EQ(GetConfigValue(kLastSettingsFieldId, &back, size), 4);
    EXPECT_EQ(back, 123456);
    // Migration counters are 0 while migration is off.
    MigrationStatisticsHook().Set([](TMigrationStatisticsValues& s) {
        s.Users = 9;
        return true;
    });
    EXPECT_EQ(GetInt("C_System_Tools_Migration_Stat_Users"), 0);
    // The hook has offered 9 all along; setting the flag in the record is what lets the value
    // through.
    MailServer().C_System_Tools_Migration_Active = 1;
    EXPECT_EQ(GetInt("C_System_Tools_Migration_Stat_Users"), 9);
}

// The anti-spam variables through the installed reader and writer of
// spam.dat: the values come from the file, a change rewrites it whole and
// private, and a value with a line break is refused.
TEST_F(SystemVariablesTest, AntiSpamVariablesReadAndWriteSpamDat) {
    InstallAntiSpamSettingsHook();
    ResetSpamSettings();
    const std::string file = SpamSettingsFileName();
    ASSERT_TRUE(ForceDirectories(FolderOf(file)));
    // One key is in lower case and one is unknown. The checks after the rewrite expect the first
    // in its regular spelling and the second gone.
    std::ofstream(file) << "SpamChallengeSeparateUsers=2\nspamimapfolder=Junk\nUseSpamFolder=0\n"
                           "NoSuchKey=1\n";
    EXPECT_EQ(GetInt("C_AS_General_AntispamMode"), 2);
    EXPECT_EQ(GetText("C_AS_SpamFolderName"), "Junk");
    EXPECT_EQ(GetInt("C_AS_UseSpamFolder"), 0);
    // The file does not mention this key, so the default applies.
    EXPECT_EQ(GetText("C_AS_Challenge_ConnectionString"), "spam/antispam.db;;;;7;3");

    ASSERT_EQ(SetText("C_AS_Challenge_ConnectionString", "spam/x.db;sa;pw;;7;3"), 0);
    ASSERT_EQ(SetInt("C_AS_General_AntispamMode", 0), 0);
    const std::string text = LoadFileToString(file);
    // The line breaks on both sides make the search match a complete line, so a longer key or
    // value that merely contains the text does not count.
    EXPECT_NE(text.find("\nSpamChallengeConnection=spam/x.db;sa;pw;;7;3\n"), std::string::npos);
    EXPECT_NE(text.find("\nSpamChallengeSeparateUsers=0\n"), std::string::npos);
    EXPECT_NE(text.find("\nSpamIMAPFolder=Junk\n"), std::string::npos);
    EXPECT_EQ(text.find("NoSuchKey"), std::string::npos);
    // Far more lines than the four written above, since saving writes out the settings left at
    // their defaults too. A line added to the saved file changes this number.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 138);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // If the line break were stored, the value would end there and the rest would stand in the
    // file as a setting of its own.
    EXPECT_EQ(SetText("C_AS_Challenge_ConnectionString", "x.db\r\nSpamChallenge=1"), E_FAILURE);
    EXPECT_EQ(LoadFileToString(file), text);
    ResetSpamSettings();
}

TEST_F(SystemVariablesTest, FileBackedGroupsThroughTheirHooks) {
    // Stands in for the file: the hook copies the record out on a read and back in on a save.
    TAntiSpamSettings spam;
    AntiSpamSettingsHook().Set([&](TAntiSpamSettings& s, bool save) {
        if (save)
            spam = s;
        else
            s = spam;
        return true;
    });
    EXPECT_EQ(GetText("C_AS_Challenge_ConnectionString"), "spam/antispam.db;;;;7;3");
    ASSERT_EQ(SetText("C_AS_Challenge_ConnectionString", "x.db;;;;7;3"), 0);
    ASSERT_EQ(SetInt("C_AS_General_AntispamMode", 2), 0);
    // Checked after the mode has been written as well: the second write started from the record it
    // read, so it kept the connection string of the first.
    EXPECT_EQ(spam.SpamChallengeConnection, "x.db;;;;7;3");
    EXPECT_EQ(GetInt("C_AS_General_AntispamMode"), 2);

    TGroupwareSettings gw;
    GroupwareSettingsHook().Set([&](TGroupwareSettings& s, bool save) {
        if (save)
            gw = s;
        else
            s = gw;
        return true;
    });
    ASSERT_EQ(SetText("C_WebDAV_URL", "https://gw.example.test:8443/some/path"), 0);
    EXPECT_EQ(GetText("C_WebDAV_URL"), "https://gw.example.test:8443/webdav/");
    // Writing the URL saved the whole groupware record, and the connection string in it kept its
    // default.
    EXPECT_EQ(GetText("C_GW_ConnectionString"), "calendar/groupware.db;;;;7;3");

    RuleLinesToXMLHook().Set(
        [](std::string_view lines) { return "<xml>" + std::string(lines) + "</xml>"; });
    XMLToRuleLinesHook().Set([](std::string_view xml) {
        return xml.empty() ? std::string() : "rule:" + std::string(xml);
    });
    EXPECT_EQ(GetText("C_Mail_Filter_RulesContentXML"), "<xml></xml>");
    ASSERT_EQ(SetText("C_Mail_Filter_RulesContentXML", "<CONTENTFILTER/>"), 0);
    EXPECT_EQ(testing::ReadTestFile(inst_.Config("filter.dat")), "rule:<CONTENTFILTER/>");
    // Not content-filter XML, so it is refused before the converter runs, and the file keeps the
    // rules of the write before.
    EXPECT_EQ(SetText("C_Mail_Filter_RulesContentXML", "abc"), E_FAILURE);
    EXPECT_EQ(testing::ReadTestFile(inst_.Config("filter.dat")), "rule:<CONTENTFILTER/>");
    // An empty text skips the XML check, the converter returns no lines, and the rules file is
    // removed instead of being left empty.
    ASSERT_EQ(SetText("C_Mail_Filter_RulesContentXML", ""), 0);
    EXPECT_FALSE(PathExists(inst_.Config("filter.dat")));

    AntiVirusInfoHook().Set([](TAntiVirusInfo& info) {
        info.UpdateVersion = "42";
        return true;
    });
    EXPECT_EQ(GetText("C_AV_Info_UpdateVersion"), "42");
    // Without a hook a write to a file-backed group fails.
    GroupwareSettingsHook().Reset();
    EXPECT_EQ(SetText("C_GW_ConnectionString", "y"), E_FAILURE);
}

}  // namespace
}  // namespace corvane
