/*
 * Applies the settings table to zeroed records and compares the result with literal values, read
 * partly through the record's members and partly from its bytes at literal offsets. The raw
 * readers bypass the field conversions of the header, so a mistake shared by the table and those
 * conversions still shows. Tests share no record, but inside a test the order of writes and
 * applications matters, because a second application sees what the first one left.
 */
#include "core/SettingsFieldTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace corvane {
namespace {

using K = TFieldKind;

// Independent little-endian decoding of record bytes.
std::uint64_t RawNumber(const TMailServer& rec, std::uint32_t offset, std::uint32_t width) {
    // Fields are reached by byte offset because some start at odd addresses, such as the 2-byte
    // one at 167, where a read through a wider typed pointer would be undefined.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&rec) + offset;
    std::uint64_t v = 0;
    // Byte i carries weight 2^(8*i): 5229 is stored as 6D 14 and comes back as 109 + 20 * 256. The
    // cast widens before the shift, since a promoted int would overflow on high bytes. Width must
    // not exceed 8.
    for (std::uint32_t i = 0; i < width; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

std::string RawText(const TMailServer& rec, std::uint32_t offset) {
    const auto* p = reinterpret_cast<const char*>(&rec) + offset;
    // The first byte is the length and the characters follow it. Without the unsigned cast, a
    // length above 127 could turn negative where char is signed and then become an enormous size.
    return std::string(p + 1, static_cast<std::uint8_t>(p[0]));
}

double RawDouble(const TMailServer& rec, std::uint32_t offset) {
    double d;
    // Copying the bytes avoids an unaligned double access; the schedule time checked below lies at
    // the odd offset 22555.
    std::memcpy(&d, reinterpret_cast<const char*>(&rec) + offset, 8);
    return d;
}

std::unique_ptr<TMailServer> ZeroRecord() {
    // Value-initialisation matters here: the fill-if-empty rules act only on fields that start out
    // 0 or empty. The heap keeps a record of 35,200 bytes off the stack.
    return std::make_unique<TMailServer>();
}

// Throws for an unknown variable instead of returning null, because ASSERT macros cannot be used
// in a function that returns a value; the exception fails the test that made the call. The
// reference is to the table's own descriptor, not a copy.
const TSettingsField& Field(std::string_view variable) {
    const TSettingsField* f = FindSettingsField(variable);
    if (!f) throw std::runtime_error("no field " + std::string(variable));
    return *f;
}

TEST(SettingsFieldTable, DefaultsLandAtTheirOffsetsWithTheirTypes) {
    auto rec = ZeroRecord();
    // With the default, empty context only literal defaults can appear, so the expected values do
    // not depend on the machine.
    ApplySettingsTableDefaults(*rec, false);

    struct Case {
        std::uint32_t offset;
        std::uint32_t width;
        std::uint64_t value;
    };
    // Offsets and widths are written out rather than taken from the table, so a shifted descriptor
    // is caught. Width counts: reading 2 bytes at 1476 would pull in the length byte 13 of the
    // text at 1477 and give 3331 instead of 3.
    const Case numbers[] = {
        {160, 2, 5229},     // C_System_Services_GW_Port
        {167, 2, 5269},     // C_System_Services_IM_AltPort
        {222, 4, 40},       // C_System_Services_IM_ThreadCache
        {228, 2, 5222},     // C_System_Services_IM_Port
        {233, 4, 10},       // C_System_Storage_Accounts_ProModeCache
        {242, 2, 300},      // C_System_Adv_Protocols_SessionTimeOut
        {1024, 2, 110},     // C_System_Services_POP3_Port
        {1028, 2, 25},      // C_System_Services_SMTP_Port
        {1036, 2, 32000},   // C_System_Services_Control_Port
        {1458, 2, 32768},   // C_Mail_SMTP_Other_MaxRecipients
        {1476, 1, 3},       // C_System_Adv_Protocols_DNSTimeout
        {1566, 2, 5000},    // C_System_Adv_Protocols_BackLog
        {7008, 1, 20},      // C_Mail_SMTP_Other_MaxHopCount
        {7010, 2, 45},      // C_Mail_Security_Relay_POPSMTPInt
        {7016, 4, 2880},    // C_Mail_SMTP_Delivery_UndelivAfter
        {21396, 4, 256},    // C_System_Services_SMTP_MaxInConn
        {22121, 1, '/'},    // path delimiter
        {22122, 1, 1},      // C_OS = pLinux
        {22136, 4, 1},      // C_System_Adv_Protocols_DNSRetry
        {24186, 1, ':'},    // C_Mail_SMTP_Other_MailboxSeparator
        {25666, 4, 10000},  // C_System_Services_SIP_RTPStart
        {28047, 4, 5061},   // C_System_Services_SIP_SSLPort
        {28052, 4, 1800},   // C_Accounts_Global_Accounts_DirectoryCacheExpire
        {30065, 2, 32002},  // C_PushServer_Port
        {34882, 4, 256},    // C_System_Services_Socks_MaxInConn
        {35192, 4, 300},    // C_System_Adv_Protocols_HTTPTimeout
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(RawNumber(*rec, c.offset, c.width), c.value) << "offset " << c.offset;
    }

    struct TextCase {
        std::uint32_t offset;
        const char* text;
    };
    const TextCase texts[] = {
        {1477, "MAILER-DAEMON"},
        {1509, "Mail Delivery Subsystem"},
        {24759, ",127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*"},
        {26710, "gwsuperuser"},
    };
    for (const auto& c : texts) EXPECT_EQ(RawText(*rec, c.offset), c.text) << "offset " << c.offset;

    // The same values through the record's members.
    EXPECT_EQ(+rec->C_System_Services_IM_AltPort, 5269);
    // Unary plus passes a copied value, as EXPECT_EQ takes its arguments by reference and a packed
    // member may be unaligned.
    EXPECT_EQ(+rec->Config.C_System_Adv_Protocols_BackLog, 5000);
    EXPECT_EQ(+rec->C_System_Services_SIP_SSLPort, 5061);
}

TEST(SettingsFieldTable, EveryValueDefaultIsReadBackFromItsBytes) {
    auto rec = ZeroRecord();
    ApplySettingsTableDefaults(*rec, false);
    int checked = 0;
    for (const TSettingsField& f : SettingsFields()) {
        // The remaining rules either set nothing or depend on the context, which is empty here.
        if (f.Default != TSettingsDefault::Value && f.Default != TSettingsDefault::Always) continue;
        ++checked;
        if (f.Kind == K::Text) {
            EXPECT_EQ(RawText(*rec, f.Offset), f.DefaultText) << f.Name;
            // A default longer than the field's capacity would be cut when stored.
            EXPECT_LE(f.DefaultText.size(), f.Capacity()) << f.Name;
        } else {
            // Stops the test before the mask is computed, since a size of 8 would shift by 64
            // bits, which is undefined.
            ASSERT_LE(f.Size, 4u) << f.Name;
            const std::uint64_t mask = f.Size == 4 ? 0xFFFFFFFFull : (1ull << (8 * f.Size)) - 1;
            // Only the field's own bytes are compared. Caps run after the defaults, so a default
            // above its own cap would fail here too. The check after this one rejects a default
            // that needs more bits than the field has, and also a negative one: -1 masked to 4
            // bytes is 0xFFFFFFFF, not the 64-bit pattern of -1.
            EXPECT_EQ(RawNumber(*rec, f.Offset, f.Size), std::uint64_t(f.DefaultNumber) & mask)
                << f.Name;
            // The default fits its field.
            EXPECT_EQ(std::uint64_t(f.DefaultNumber) & mask, std::uint64_t(f.DefaultNumber))
                << f.Name;
        }
    }
    // Guards against a loop that passes because it found nothing to check.
    EXPECT_GT(checked, 0);
}

TEST(SettingsFieldTable, DefaultsFillOnlyEmptyFields) {
    auto rec = ZeroRecord();
    // The stored values differ from the compiled-in defaults, so an overwrite would be visible.
    rec->C_System_Services_GW_Port = 1234;
    rec->Config.C_Mail_SMTP_Delivery_DaemonAlias = "postmaster";
    rec->C_Mail_SMTP_Other_MailboxSeparator = '+';
    ApplySettingsTableDefaults(*rec, false);
    EXPECT_EQ(+rec->C_System_Services_GW_Port, 1234);
    EXPECT_EQ(rec->Config.C_Mail_SMTP_Delivery_DaemonAlias.view(), "postmaster");
    EXPECT_EQ(+rec->C_Mail_SMTP_Other_MailboxSeparator, '+');
    // Forced values replace whatever was stored.
    rec->C_OS = pWindows;
    rec->PathDelimiter = '\\';
    ApplySettingsTableDefaults(*rec, false);
    EXPECT_EQ(+rec->C_OS, pLinux);
    EXPECT_EQ(+rec->PathDelimiter, '/');
}

TEST(SettingsFieldTable, FirstRunValuesOnlyOnTheFirstRun) {
    auto rec = ZeroRecord();
    ApplySettingsTableDefaults(*rec, false);
    EXPECT_EQ(+rec->Config.C_System_Tools_AutoBackup_Enable, 0);
    EXPECT_TRUE(rec->C_System_MySQLDefaultCharset.empty());

    // A non-zero 9 would survive a fill-if-empty rule; ending at 5 shows that first-run values
    // overwrite.
    rec->C_System_Tools_AutoBackup_DeleteAfter = 9;
    ApplySettingsTableDefaults(*rec, true);
    EXPECT_EQ(+rec->Config.C_System_Tools_AutoBackup_Enable, 1);
    EXPECT_EQ(rec->C_System_Tools_AutoBackup_BackupTo.view(), "backup/\"yyyymmdd\".zip");
    EXPECT_EQ(+rec->C_System_Tools_AutoBackup_DeleteAfter, 5);
    EXPECT_EQ(rec->C_System_MySQLDefaultCharset.view(), "utf8");

    const TSchedule s = rec->C_System_Tools_AutoBackup_Schedule;
    EXPECT_EQ(+s.Count, 1);
    for (int d = 0; d < 7; ++d) EXPECT_EQ(+s.Items[0].WeekDays[d], 1) << d;
    EXPECT_EQ(+s.Items[0].ScheduleType, stOnce);
    // Times are fractions of a day: 120 minutes past midnight is 120 / 1440, or 2 / 24.
    EXPECT_DOUBLE_EQ(+s.Items[0].OnceAt, 2.0 / 24.0);
    // The schedule starts at 22543; 4 leads to its first item and 8 more to that item's OnceAt.
    EXPECT_DOUBLE_EQ(RawDouble(*rec, 22543 + 4 + 8), 2.0 / 24.0);
}

TEST(SettingsFieldTable, CapsApplyAboveTheirLimit) {
    struct Case {
        const char* name;
        std::int32_t stored;
        std::int32_t expected;
    };
    // The comparison is strict, so a value equal to the limit stays. The replacement need not be
    // the limit: 5242881 becomes 0, while 300000 becomes 256000.
    const Case cases[] = {
        {"log cache at the limit", 5242880, 5242880},
        {"log cache above the limit", 5242881, 0},
        {"domain count at the limit", 256000, 256000},
        {"domain count above the limit", 300000, 256000},
    };
    for (const auto& c : cases) {
        auto rec = ZeroRecord();
        // The row's name selects the field, so a new log cache row must begin with "log"; any
        // other name goes to DomainCount.
        const bool logCache = std::string(c.name).starts_with("log");
        if (logCache) {
            rec->Config.Extension.C_System_Logging_General_LogCache = c.stored;
        } else {
            rec->DomainCount = c.stored;
        }
        ApplySettingsTableDefaults(*rec, false);
        const std::int32_t got =
            logCache ? rec->Config.Extension.C_System_Logging_General_LogCache : rec->DomainCount;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(SettingsFieldTable, ComputedDefaultsComeFromTheContext) {
    int tokens = 0;
    TSettingsDefaultsContext ctx;
    ctx.InstallFolder = "/opt/corvane/";
    ctx.SystemDNSServers = "192.0.2.53;192.0.2.54";
    ctx.DNSCacheLimit = 777;
    // Numbered tokens reveal the order of the generator calls, which follows the offset order of
    // the fields.
    ctx.GenerateToken = [&] { return "token" + std::to_string(++tokens); };
    ctx.Now = 45000.5;

    auto rec = ZeroRecord();
    // This password is replaced although it is not empty, because its rule looks at whether the
    // super user before it took its default.
    rec->C_GW_SuperPass = "old";
    ApplySettingsTableDefaults(*rec, false, ctx);
    EXPECT_EQ(rec->C_System_Storage_Dir_TempPath.view(), "/opt/corvane/temp/");
    EXPECT_EQ(rec->C_System_Storage_Dir_MailPath.view(), "/opt/corvane/mail/");
    EXPECT_EQ(rec->C_System_Storage_Dir_LogPath.view(), "/opt/corvane/logs/");
    EXPECT_EQ(rec->Config.C_Mail_SMTP_General_DNSServer.view(), "192.0.2.53;192.0.2.54");
    EXPECT_EQ(+rec->C_System_Adv_Protocols_DNSCacheLimit, 777);
    EXPECT_DOUBLE_EQ(+rec->C_SettingsTime, 45000.5);
    // An empty super user takes its default, and the password a fresh token.
    EXPECT_EQ(rec->C_GW_SuperUser.view(), "gwsuperuser");
    EXPECT_EQ(rec->C_GW_SuperPass.view(), "token1");
    EXPECT_EQ(rec->C_Accounts_Policies_SuperUserPassword.view(), "token2");

    // With a super user set, its password is left alone, even when empty.
    auto rec2 = ZeroRecord();
    rec2->C_GW_SuperUser = "admin";
    rec2->C_Accounts_Policies_SuperUserPassword = "kept";
    ApplySettingsTableDefaults(*rec2, false, ctx);
    EXPECT_TRUE(rec2->C_GW_SuperPass.empty());
    EXPECT_EQ(rec2->C_Accounts_Policies_SuperUserPassword.view(), "kept");

    // Without a context the computed defaults are left out.
    auto rec3 = ZeroRecord();
    ApplySettingsTableDefaults(*rec3, false);
    EXPECT_TRUE(rec3->C_System_Storage_Dir_TempPath.empty());
    EXPECT_TRUE(rec3->C_GW_SuperPass.empty());
    EXPECT_EQ(+rec3->C_SettingsTime, 0.0);
}

TEST(SettingsFieldTable, FindsFieldsByVariableAndOffset) {
    struct Case {
        const char* variable;
        std::uint32_t offset;
        std::uint32_t size;
        K kind;
    };
    const Case cases[] = {
        {"C_Mail_SMTP_General_HostName", 0, 128, K::Text},
        {"c_mail_smtp_general_hostname", 0, 128, K::Text},
        {"C_System_Services_SMTP_MonitorData", 22146, 4, K::LongWord},
        {"C_System_Services_SMTP_MonitorConn", 22150, 4, K::LongWord},
        {"C_System_Services_GW_MonitorConn", 22198, 4, K::LongWord},
        {"C_System_Logging_General_LogCache", 2878, 4, K::LongInt},
        {"C_System_Conn_Schedule", 4292, 284, K::Schedule},
        {"C_System_Adv_Notification_Active", 29787, 4, K::LongBool},
        {"C_Accounts_GLobal_Accounts_DirectoryCacheLiveUpdate", 31766, 1, K::Boolean},
        {"C_System_Log_Services_Socks", 34886, 1, K::Enum},
        {"C_System_Tools_AutoArchive_Path", 3385, 241, K::Text},
    };
    for (const auto& c : cases) {
        const TSettingsField* f = FindSettingsField(c.variable);
        ASSERT_NE(f, nullptr) << c.variable;
        EXPECT_EQ(f->Offset, c.offset) << c.variable;
        EXPECT_EQ(f->Size, c.size) << c.variable;
        EXPECT_EQ(f->Kind, c.kind) << c.variable;
    }
    EXPECT_EQ(FindSettingsField("C_No_Such_Variable"), nullptr);
    // Some descriptors have an empty variable, so a plain name comparison would wrongly match one
    // of them.
    EXPECT_EQ(FindSettingsField(""), nullptr);

    // The account database's dialect is the enumeration TDBType.
    const TSettingsField* dialect = FindSettingsFieldAt(23394);
    ASSERT_NE(dialect, nullptr);
    EXPECT_EQ(dialect->Name, "AccountDBType");
    EXPECT_EQ(dialect->Kind, K::Enum);
    EXPECT_EQ(dialect->TypeName, "TDBType");

    // The two connection-type bytes.
    const TSettingsField* router = FindSettingsFieldAt(3629);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->Name, "Config.DialOnDemandRouter");
    EXPECT_TRUE(router->Variable.empty());
    // Comparing addresses shows that both lookups return the same table entry.
    EXPECT_EQ(FindSettingsFieldAt(3900), &Field("C_System_Conn_Type"));
    EXPECT_EQ(FindSettingsFieldAt(3901)->Variable, "C_System_Conn_UpName");
    // Offset 3902 lies inside the text that starts at 3901, and only starting offsets match.
    EXPECT_EQ(FindSettingsFieldAt(3902), nullptr);
    EXPECT_EQ(FindSettingsFieldAt(35196)->Name, "Variable800");
    // The last field covers 35196 to 35199, so 35200 is one past the record.
    EXPECT_EQ(FindSettingsFieldAt(35200), nullptr);
}

TEST(SettingsFieldTable, ValuesAreStoredInTheFieldWidth) {
    auto rec = ZeroRecord();
    // Only the low 16 bits fit: 70000 - 65536 = 4464. A 4-byte write would leave 1 in the
    // neighbour at 1030.
    WriteSettingsNumber(*rec, Field("C_System_Services_SMTP_Port"), 70000);
    EXPECT_EQ(+rec->Config.C_System_Services_SMTP_Port, 4464);
    EXPECT_EQ(RawNumber(*rec, 1030, 2), 0u);  // the neighbour is untouched

    // The field's kind decides the sign: -5 is sign-extended on reading, whereas a LongWord
    // holding 0xFFFFFFFF reads as 4294967295, not -1.
    WriteSettingsNumber(*rec, Field("C_Mail_SMTP_Delivery_UndelivWarning"), -5);
    EXPECT_EQ(ReadSettingsNumber(*rec, Field("C_Mail_SMTP_Delivery_UndelivWarning")), -5);
    WriteSettingsNumber(*rec, Field("C_System_Services_SMTP_MonitorConn"), 0xFFFFFFFFll);
    EXPECT_EQ(ReadSettingsNumber(*rec, Field("C_System_Services_SMTP_MonitorConn")), 0xFFFFFFFFll);
    EXPECT_EQ(+rec->C_System_Services_SMTP_MonitorData.Conn, 0xFFFFFFFFu);

    // A Boolean reads as stored; any non-zero byte is true to its readers.
    WriteSettingsNumber(*rec, Field("C_AS_General_Enable"), 2);
    EXPECT_EQ(ReadSettingsNumber(*rec, Field("C_AS_General_Enable")), 2);

    const TSettingsField& host = Field("C_Mail_SMTP_General_HostName");
    // A 128-byte text field has one length byte and room for 127 characters, so the rest is
    // dropped.
    WriteSettingsText(*rec, host, std::string(300, 'x'));
    EXPECT_EQ(ReadSettingsText(*rec, host), std::string(127, 'x'));
    // Must follow the long write, which left an x in each byte up to 127. The new text takes bytes
    // 1 to 16, so zeros at 17 and 127 prove the tail was cleared.
    WriteSettingsText(*rec, host, "mail.example.org");
    EXPECT_EQ(rec->C_Mail_SMTP_General_HostName.view(), "mail.example.org");
    EXPECT_EQ(RawNumber(*rec, 17, 1), 0u);  // unused bytes are zeroed
    EXPECT_EQ(RawNumber(*rec, 127, 1), 0u);

    // Writes of the wrong kind change nothing.
    WriteSettingsText(*rec, Field("C_System_Services_SMTP_Port"), "25");
    EXPECT_EQ(+rec->Config.C_System_Services_SMTP_Port, 4464);
    EXPECT_EQ(ReadSettingsText(*rec, Field("C_System_Services_SMTP_Port")), "");
}

}  // namespace
}  // namespace corvane
