/*
 * Exercises GetAccountValue, SetAccountValue and IsAccountVariableOfKind on records held in
 * memory, within a test installation that the fixture starts before each test. The helpers Set and
 * Get look a variable up by name and pass its value as text or as a 4-byte integer, according to
 * the type in the variable table. The table kPlaceCases drives several tests: it gives the place
 * of each stored value as a byte offset, which a Python script checks without using the C++ record
 * type. Values that are computed or kept in files have tests of their own. Hooks are shared by the
 * whole process, so they have to be reset before the next test runs.
 */
#include "config/AccountVariables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/APIConstants.h"
#include "config/ContentFilterXML.h"
#include "config/SystemVariables.h"
#include "config/ValueBuffers.h"
#include "config/testing/APITestSupport.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/codec/BufferPacking.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

// The index found is used unchecked, so the name must be in the table. The names in the table are
// lower case while the tests write them in mixed case, so these helpers rely on a lookup that
// ignores case.
const TAPIVariable& Var(std::string_view name) {
    return APIVariables()[static_cast<std::size_t>(FindAPIVariable(name))];
}

// The record kind a variable family is written on.
TAliasAttribute KindOf(std::string_view name) {
    // Only capital letters are told apart. A lower-case name such as "m_name" would fall to the
    // default and get a user record, which is why the coverage test turns the first letter into a
    // capital before it calls this.
    switch (name[0]) {
        case 'M':
            return aaMailingList;
        case 'L':
            return aaListServer;
        case 'G':
            return aaGroup;
        case 'E':
            return aaExecutable;
        case 'N':
            return aaNotification;
        case 'R':
            return aaStaticRoute;
        case 'T':
            return aaCatalog;
        default:
            return aaUser;
    }
}

// The place test reports every unexpected non-zero byte, so it relies on a default-constructed
// record being all zero, padding included. Only the kind byte is set here.
TUserSetting Fresh(TAliasAttribute kind) {
    TUserSetting s;
    s.Kind = kind;
    return s;
}

std::string GetText(const TUserSetting& s, std::int32_t id, const char* domain = nullptr) {
    std::string buf(16, '\0');
    std::int32_t size = static_cast<std::int32_t>(buf.size());
    std::int32_t r = GetAccountValue(s, id, buf.data(), size, domain);
    if (r == E_PARAMS) {
        buf.resize(static_cast<std::size_t>(size));
        r = GetAccountValue(s, id, buf.data(), size, domain);
    }
    return r < 0 ? "<" + std::to_string(r) + ">" : buf.substr(0, static_cast<std::size_t>(r));
}

// The result is the number of bytes written, so the value is masked to that width: a Boolean
// leaves one byte, a 16-bit field two. An error code is returned as it is, so here -1 can't be
// told from a stored -1.
std::int32_t GetInt(const TUserSetting& s, std::int32_t id, const char* domain = nullptr) {
    std::int32_t value = 0;
    std::int32_t size = 4;
    const std::int32_t r = GetAccountValue(s, id, &value, size, domain);
    if (r < 0) return r;
    if (r == 1) return value & 0xFF;
    if (r == 2) return value & 0xFFFF;
    return value;
}

std::int32_t SetText(TUserSetting& s, std::int32_t id, std::string_view text,
                     const char* domain = nullptr) {
    return SetAccountValue(s, id, text.data(), static_cast<std::int32_t>(text.size()), domain);
}

// Four bytes are passed whatever the width of the field, which leaves it to the setter to keep the
// low bits that fit.
std::int32_t SetInt(TUserSetting& s, std::int32_t id, std::int32_t value) {
    return SetAccountValue(s, id, &value, 4);
}

// The type in the variable table decides how the value travels. For anything but a string the text
// must start with a number, because std::stoi throws otherwise and the test ends there.
std::int32_t Set(TUserSetting& s, std::string_view name, std::string_view value) {
    const TAPIVariable& v = Var(name);
    if (v.VarType == ctString) return SetText(s, v.ID, value);
    return SetInt(s, v.ID, std::stoi(std::string(value)));
}

// A failed read shows as "<-1>" for a string variable but as "-1" for a number, so an expectation
// about failure has to use the form of the variable's type.
std::string Get(const TUserSetting& s, std::string_view name, const char* domain = nullptr) {
    const TAPIVariable& v = Var(name);
    if (v.VarType == ctString) return GetText(s, v.ID, domain);
    return std::to_string(GetInt(s, v.ID, domain));
}

// One variable written on a fresh record of its family's kind. Expect lists
// the places the write must change, as "offset form value" separated by
// ",": B, H, I, i and d are struct formats, S a length-prefixed string, m a
// flag byte that must hold exactly the bits of the value. Every other byte
// of the record must stay 0 (the kind byte aside). Several places are
// joined by "&".
struct TPlaceCase {
    const char* name;
    const char* value;
    // Offsets count from the start of the record. "516 S ann" means that byte 516 holds the length
    // 3 and bytes 517 to 519 the text. For U_InactiveFor, 90 sits in the upper half of the word at
    // 660, hence 90 * 65536 = 5898240. For U_RespondPeriod, 7 sits above two mode bits, hence 7 *
    // 4 = 28. A value may contain spaces and "|", but not "&", which separates places.
    const char* expect;
    const char* readBack = nullptr;  // when it differs from value
};

// clang-format off
const TPlaceCase kPlaceCases[] = {
    // Common part, on user records.
    {"U_Type", "6", "0 B 6"},
    {"U_BlackWhiteFilter", "4660", "2 H 4660"},
    {"U_Name", "Ann Smith", "4 S Ann Smith;"},
    {"U_Comment", "desk 4", "4 S ;desk 4"},
    {"U_Alias", "ann;a.smith", "260 S ann;a.smith"},
    {"U_EmailAlias", "ann;bob", "260 S ann;bob;"},
    // The first item is always the main alias, so alone the number reads
    // as no phone alias.
    {"U_PhoneAlias", "555#12", "260 S ;555#12", ""},
    {"U_AVScan", "1", "259 m 1"},
    {"U_NonUserAS", "0", "259 m 2"},
    {"U_SIP", "0", "259 m 2"},
    {"U_NonUserQA", "0", "259 m 4"},
    {"U_SyncML", "0", "259 m 4"},
    {"U_ActiveSync", "0", "259 m 8"},
    {"U_SMS", "0", "259 m 16"},
    {"U_FTP", "0", "259 m 32"},
    {"U_WebDAV", "0", "259 m 64"},
    // User accounts.
    {"U_Mailbox", "ann", "516 S ann"},
    {"U_Password", "s3cret!", "772 S s3cret!"},
    {"U_AccountDisabled", "2", "644 B 2"},
    {"U_AccountValid", "1", "645 B 1"},
    {"U_AccountValidTill", "45000", "648 d 45000"},
    {"U_AccountValidTill_Date", "2024/03/05", "648 d 45356"},
    {"U_XEnvelopeTo", "1", "656 B 1"},
    {"U_ValidityReport", "1", "658 B 1"},
    {"U_ValidityReportDays", "14", "660 I 14"},
    {"U_InactiveFor", "90", "660 I 5898240"},
    {"U_AuthMode", "2", "664 B 2"},
    {"U_AccountType", "3", "665 B 3"},
    {"U_IMAPMailbox", "INBOX/x", "666 S INBOX/x"},
    {"U_MaxMessageSize", "123456", "760 I 123456"},
    {"U_SpamAdmin", "1", "764 B 1"},
    {"U_NoMailList", "1", "765 B 1"},
    {"U_SpamFolder", "2", "766 B 2"},
    {"U_QuarantineReports", "1", "767 B 1"},
    {"U_ETRN", "1", "769 B 1"},
    {"U_DeleteExpire", "1", "770 B 1"},
    {"U_NULL", "1", "771 B 1"},
    {"U_AuthModeValue", "cn=ann", "900 S cn=ann"},
    {"U_NumberSendLimit", "70000", "1024 H 4464&1018 H 1"},
    {"U_DomainAdmin", "1", "1022 B 1"},
    {"U_MailInUseCF", "1", "1023 m 1"},
    {"U_MailOutUseCF", "1", "1023 m 2"},
    {"U_MegabyteSendLimit", "300", "1026 H 300"},
    {"U_MailBoxPath", "example.test/ann", "1028 S example.test/ann"},
    {"U_AlternateEmail", "ann@else.test", "1156 S ann@else.test"},
    {"U_Admin", "1", "1284 B 1"},
    {"U_MaxBox", "1", "1285 B 1"},
    {"U_MaxBoxSize", "51200", "1288 I 51200"},
    {"U_RespondOnlyIfToMe", "1", "1292 B 1"},
    {"U_Respond", "2", "1293 B 2"},
    {"U_RespondPeriod", "7", "1293 B 28"},
    {"U_LocalDomain", "1", "1294 m 1"},
    {"U_SMTP", "0", "1294 m 2"},
    {"U_POP3IMAP", "0", "1294 m 4"},
    {"U_IM", "0", "1294 m 8"},
    {"U_WebMail", "0", "1294 m 16"},
    {"U_AS", "0", "1294 m 32"},
    {"U_GW", "0", "1294 m 64"},
    {"U_Quarantine", "0", "1294 m 128"},
    {"U_CR", "0", "1294 m 128"},
    {"U_UseRemoteAddress", "1", "1295 B 1"},
    {"U_ForwardTo", "boss@example.test", "1296 S boss@example.test"},
    {"U_RespondWith", "away.txt", "1552 S away.txt;"},
    {"U_RespondBetweenFrom", "2024/01/01", "1552 S ;2024/01/01-"},
    {"U_RespondBetweenTo", "2024/02/01", "1552 S ;-2024/02/01"},
    {"U_ReplyFrom", "noreply@example.test", "1680 S noreply@example.test"},
    {"U_MailIn", "in@example.test", "1808 S in@example.test"},
    {"U_MailOut", "out@example.test", "1936 S out@example.test"},
    {"U_ValidReport", "expiry.txt", "2064 S expiry.txt"},
    {"U_DeleteOlder", "1", "2320 B 1"},
    {"U_DeleteOlderDays", "30", "2324 I 30"},
    {"U_ForwardOlder", "1", "2328 B 1"},
    {"U_ForwardOlderDays", "60", "2332 I 60"},
    {"U_ForwardOlderTo", "arch@example.test", "2336 S arch@example.test"},
    {"U_RemoteAddress", "ann@remote.test", "2592 S ann@remote.test"},
    // Mailing lists, list servers and groups.
    {"M_Name", "Staff", "4 S Staff;"},
    {"M_Alias", "staff", "260 S staff"},
    {"M_AVScan", "1", "259 m 1"},
    {"M_AS", "0", "259 m 2"},
    {"M_QA", "0", "259 m 4"},
    {"M_BlackWhiteFilter", "3", "2 H 3"},
    {"M_OwnerAddress", "owner@example.test", "516 S owner@example.test"},
    {"M_CopyToOwner", "1", "772 B 1"},
    {"M_DigestConfirmed", "2", "773 B 2"},
    {"M_ListFile", "members.txt", "774 S members.txt;"},
    {"M_AllowSubscribers", "allow.txt", "774 S ;allow.txt"},
    {"M_ODBC", "db;usr;pw;host;3;2", "774 S db,usr,pw,;;host,3,2"},
    {"M_SQL", "select a;b", "774 S ,,,select a|b;;,,"},
    {"M_ListServer", "1", "1030 B 1"},
    {"M_SendToSender", "1", "1031 B 1"},
    {"M_SubListFile", "join.txt", "1032 S join.txt;"},
    {"M_LeaveFile", "leave.txt", "1032 S ;leave.txt"},
    {"M_SendAllLists", "2", "1288 B 2"},
    {"M_HeaderFile", "head.txt", "1289 S head.txt"},
    {"M_FooterFile", "foot.txt", "1545 S foot.txt"},
    {"M_Moderated", "1", "1801 B 1"},
    {"M_ModeratedPassword", "modpw", "1802 S modpw"},
    {"M_DenyEXPNList", "1", "1930 B 1"},
    {"M_MaxList", "1", "1931 B 1"},
    {"M_MaxListSize", "2048", "1932 I 2048"},
    {"M_SetValue", "2", "1936 B 2"},
    {"M_HeaderValue", "list@example.test", "1937 S list@example.test"},
    {"M_HelpFile", "help.txt", "2065 S help.txt"},
    {"M_MembersOnly", "1", "2321 B 1"},
    {"M_SetSender", "1", "2322 B 1"},
    {"M_ValueMode", "2", "2323 B 2"},
    {"M_AddToSubject", "[staff]", "2324 S [staff]|"},
    {"M_AddToHeader", "X-List: staff", "2324 S |X-List: staff"},
    {"M_JoinR", "1", "2452 B 1"},
    {"M_LeaveR", "1", "2453 B 1"},
    {"M_ListsR", "1", "2454 B 1"},
    {"M_DeliverExternally", "1", "2454 B 1"},
    {"M_WhichR", "1", "2455 B 1"},
    {"M_ReviewR", "1", "2456 B 1"},
    {"M_ListSubject", "1", "2457 B 1"},
    {"M_ListSender", "2", "2458 B 2"},
    {"M_SeparateTo", "1", "2459 B 1"},
    {"M_NotifyJoin", "1", "2461 m 1"},
    {"M_NotifyLeave", "1", "2461 m 2"},
    {"M_RemoveDead", "1", "2462 B 1"},
    {"M_DefaultRights", "5", "2463 B 5"},
    {"M_ListBatch", "120", "2464 I 120"},
    {"M_Personalized", "1", "2468 m 1"},
    {"M_BLR", "0", "2468 m 2"},
    {"M_WLR", "0", "2468 m 4"},
    {"M_VacationR", "0", "2468 m 8"},
    {"M_LDAPSync", "1", "2468 m 16"},
    {"M_GroupwareDefaultRights", "w", "2470 B 119"},
    {"M_MaxMembers", "500", "2471 I 500"},
    {"L_Name", "News", "4 S News;"},
    {"L_Alias", "news", "260 S news"},
    {"L_AVScan", "1", "259 m 1"},
    {"L_AS", "0", "259 m 2"},
    {"L_QA", "0", "259 m 4"},
    {"L_BlackWhiteFilter", "1", "2 H 1"},
    {"L_OwnerAddress", "news-owner@example.test", "516 S news-owner@example.test"},
    {"L_DigestConfirmed", "1", "773 B 1"},
    {"L_ListFile", "news.txt", "774 S news.txt;"},
    {"L_SendAllLists", "1", "1288 B 1"},
    {"L_Moderated", "2", "1801 B 1&2460 B 1"},
    {"L_ModeratedPassword", "lpw", "1802 S lpw"},
    {"L_MaxList", "1", "1931 B 1"},
    {"L_ListSubject", "1", "2457 B 1"},
    {"L_ListSender", "1", "2458 B 1"},
    {"G_Name", "Sales", "4 S Sales;"},
    {"G_Description", "the sales team", "4 S ;the sales team"},
    {"G_AVScan", "1", "259 m 1"},
    {"G_AS", "0", "259 m 2"},
    {"G_QA", "0", "259 m 4"},
    {"G_BlackWhiteFilter", "2", "2 H 2"},
    {"G_ListFile", "sales.txt", "774 S sales.txt;"},
    {"G_Moderated", "5", "1801 B 1", "1"},
    {"G_ModeratedPassword", "gpw", "1802 S gpw"},
    {"G_GroupwareShared", "1", "2469 m 1"},
    {"G_GroupwareMembers", "1", "2469 m 2"},
    {"G_GroupwareMailDelivery", "1", "2469 m 4"},
    {"G_GroupwareDefaultRights", "rw", "2470 B 114", "r"},
    // Executables.
    {"E_Name", "Script", "4 S Script;"},
    {"E_Alias", "run", "260 S run"},
    {"E_AVScan", "1", "259 m 1"},
    {"E_AS", "0", "259 m 2"},
    {"E_QA", "0", "259 m 4"},
    {"E_BlackWhiteFilter", "1", "2 H 1"},
    {"E_Application", "/usr/bin/tool", "516 S /usr/bin/tool"},
    {"E_Parameters", "-q %s", "772 S -q %s"},
    {"E_ExecForwardCopy", "copy@example.test", "1028 S copy@example.test"},
    {"E_ExecType", "2", "1284 B 2"},
    {"E_ExecPass", "epw", "1285 S epw"},
    // Notifications.
    {"N_Name", "Pager", "4 S Pager;"},
    {"N_Alias", "pager", "260 S pager"},
    {"N_AVScan", "1", "259 m 1"},
    {"N_AS", "0", "259 m 2"},
    {"N_QA", "0", "259 m 4"},
    {"N_BlackWhiteFilter", "1", "2 H 1"},
    {"N_NotifyTo", "sms@example.test", "516 S sms@example.test"},
    {"N_IntoSubject", "1", "772 B 1"},
    {"N_Size", "4096", "776 I 4096"},
    {"N_SendTo", "1", "780 B 1"},
    {"N_SendFrom", "1", "781 B 1"},
    {"N_SendSubject", "1", "782 B 1"},
    {"N_SendBody", "1", "783 B 1"},
    {"N_SendDateTime", "1", "784 B 1"},
    {"N_FilterType", "2", "785 B 2"},
    {"N_Send", "1", "786 B 1"},
    {"N_ForwardCopy", "fwd@example.test", "1045 S fwd@example.test"},
    {"N_Sender", "1", "1302 B 1"},
    {"N_Count", "9", "1303 B 9"},
    {"N_FilterFile", "nfilter.dat", "1304 S nfilter.dat"},
    {"N_Subject", "New mail", "1560 S New mail"},
    {"N_Body", "You have mail", "1816 S You have mail"},
    {"N_File", "note.txt", "2072 S note.txt"},
    {"N_From", "notify@example.test", "2328 S notify@example.test"},
    {"N_IMNotification", "1", "2584 B 1"},
    // Static routes.
    {"R_Name", "Route", "4 S Route;"},
    {"R_Alias", "route", "260 S route"},
    {"R_Activity", "2", "516 B 2"},
    {"R_ActivityValue", "relay.test", "517 S relay.test"},
    {"R_FilterFile", "rfilter.dat", "773 S rfilter.dat"},
    {"R_ExternalFilter", "1", "1029 B 1"},
    {"R_ExternalFilterFile", "ext.dat", "1030 S ext.dat"},
    {"R_ExternalDomain", "1", "1286 B 1"},
    {"R_SaveTo", "saved/", "1287 S saved/"},
    {"R_ExternalFilterType", "1", "1543 B 1"},
    // Catalogs.
    {"T_Name", "Docs", "4 S Docs;"},
    {"T_Alias", "docs", "260 S docs"},
    {"T_AVScan", "1", "259 m 1"},
    {"T_AS", "0", "259 m 2"},
    {"T_QA", "0", "259 m 4"},
    {"T_BlackWhiteFilter", "1", "2 H 1"},
    {"T_CatalogFile", "catalog.txt", "516 S catalog.txt"},
    {"T_CatalogSender", "2", "772 B 2"},
    {"T_CatalogGet", "1", "773 B 1"},
    {"T_CatalogDir", "1", "774 B 1"},
    {"T_CatalogSubject", "1", "775 B 1"},
    {"T_CatalogPass", "tpw", "776 S tpw"},
    {"T_CatalogSendTo", "1", "904 B 1"},
};
// clang-format on

// The account variables whose value is a file or is computed; their own
// tests below cover them.
const std::set<std::string> kNotInPlaceTable = {
    "u_backup",
    "u_rulescontentxml",
    "u_respondercontent",
    "u_fullmailboxpath",
    "u_passwordexpired",
    "u_mailboxquota",
    "u_mailboxsize",
    "u_assupport",
    "u_quarantinesupport",
    "u_spamfoldersupport",
    "u_sipsupport",
    "u_avsupport",
    "u_imsupport",
    "u_gwsupport",
    "u_syncmlsupport",
    "u_ftpsupport",
    "u_smssupport",
    "u_activesyncsupport",
    "u_webdavsupport",
};

// The result codes, which share the executables' prefix.
const std::set<std::string> kResultCodes = {"e_failure",  "e_params",   "e_path",   "e_config",
                                            "e_password", "e_conflict", "e_invalid"};

// Expects a lower-case name with a letter, an underscore and at least one more character. The
// result codes such as e_failure pass this test as well, so the caller has to take them out
// through kResultCodes.
bool IsAccountFamily(std::string_view lowerName) {
    return lowerName.size() > 2 && lowerName[1] == '_' &&
           std::string_view("ugmlenrt").find(lowerName[0]) != std::string_view::npos;
}

// Fixture that gives each test its own installation and a started interface. The installation is a
// member, so it exists before SetUp runs and goes away only after TearDown.
class AccountVariablesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(InitAPIConfiguration(inst_.Root()), 0); }
    // Runs even when an assertion has ended the test early. The reset matters for more than the
    // next test's results: one hook set below captures a local variable by reference, and calling
    // it after that test would write through a dangling reference.
    void TearDown() override {
        RuleLinesToContentXMLHook().Reset();
        ContentXMLToRuleLinesHook().Reset();
        AccountAntiSpamTestHook().Reset();
        WebServiceEnabledHook().Reset();
        AntiSpamSettingsHook().Reset();
    }
    // The callers append "example.test/ann/" directly, so the path must end with a separator.
    std::string MailRoot() const { return MailServer().C_System_Storage_Dir_MailPath.str(); }
    testing::APITestInstallation inst_;
};

// Every variable of the place table is written on a fresh record of its
// family's kind and read back; an independent reader then checks the bytes
// of every record: the value at its place, and nothing anywhere else.
TEST_F(AccountVariablesTest, EveryVariableLandsAtItsPlace) {
    // The images of all records are laid end to end, so the record number alone tells the script
    // where an image starts: record 3 starts at 3 * 2848 = 8544.
    std::string images;
    std::ostringstream expect;
    std::int32_t recordNo = 0;
    for (const TPlaceCase& c : kPlaceCases) {
        SCOPED_TRACE(c.name);
        // Each row gets a record of its own. On a shared record a byte written to the wrong place
        // could be hidden by the value of another row.
        TUserSetting s = Fresh(KindOf(c.name));
        ASSERT_EQ(Set(s, c.name, c.value), S_OK);
        // Some values are changed on purpose by storing them. "rw" for G_GroupwareDefaultRights
        // keeps its first letter only, so the row names "r" as the text to read back.
        EXPECT_EQ(Get(s, c.name), c.readBack ? c.readBack : c.value);
        images.append(reinterpret_cast<const char*>(&s), sizeof s);
        // The kind is taken from the record after the write, because U_Type changes it: that row
        // hands the script kind 6, not the user kind it began with. The cast makes sure that a
        // number is printed and not a character.
        expect << recordNo++ << "|" << static_cast<int>(s.Kind) << "|" << c.name << "|" << c.expect
               << "\n";
    }
    const testing::TempDir scratch;
    const std::string imageFile = testing::WriteTestFile(scratch, "records.bin", images);
    const std::string expectFile = testing::WriteTestFile(scratch, "expect.txt", expect.str());
    // For each line the script compares the named places and collects their offsets in a set that
    // starts with the kind byte at 0. Any non-zero byte outside the set is reported as stray,
    // which also catches leftovers behind the end of a text. Reading as latin-1 turns each byte
    // into one character, so lengths stay byte counts. Numbers are read as little-endian.
    const char* judge = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
SIZE = 2848
bad = 0
lines = open(sys.argv[2], encoding='latin-1').read().splitlines()
if len(data) != SIZE * len(lines):
    print('size', len(data)); sys.exit(0)
for line in lines:
    no, kind, name, checks = line.split('|', 3)
    rec = data[int(no) * SIZE:(int(no) + 1) * SIZE]
    covered = {0}
    problems = []
    if rec[0] != int(kind):
        problems.append('kind byte %d' % rec[0])
    for check in checks.split('&'):
        off, form, value = check.split(' ', 2)
        off = int(off)
        if form == 'S':
            n = rec[off]
            got = rec[off + 1:off + 1 + n].decode('latin-1')
            ok = got == value
            covered.update(range(off, off + 1 + n))
        elif form == 'm':
            got = rec[off]
            ok = got == int(value)
            covered.add(off)
        else:
            got = struct.unpack_from('<' + form, rec, off)[0]
            ok = got == (float(value) if form == 'd' else int(value))
            covered.update(range(off, off + struct.calcsize(form)))
        if not ok:
            problems.append('at %d %s expected %r found %r' % (off, form, value, got))
    stray = [i for i in range(SIZE) if rec[i] != 0 and i not in covered]
    if stray:
        problems.append('stray bytes at %s' % stray[:8])
    if problems:
        bad += 1
        print(name, '; '.join(problems))
print('checked' if bad == 0 else 'failed')
)PY";
    // The script prints its findings and exits normally even on a mismatch, so only the exact
    // output counts. When this fails, the output shown names the variables and the offsets
    // concerned.
    EXPECT_EQ(testing::RunPython(scratch, judge, {imageFile, expectFile}), "checked\n");
}

// The records the variables build are what users.cfg keeps: every family's
// variables written on one record, stored and read back through the
// account store, give the same bytes.
TEST_F(AccountVariablesTest, RecordsBuiltByVariablesSurviveTheAccountStore) {
    inst_.AddDomains({"example.test"});
    std::vector<TUserSetting> records;
    // Each letter stands for a family prefix, and each family gets one record. L, G and M share a
    // layout but are written under different kinds, so the store is tried with each of them.
    for (const char family : std::string("UMLGENRT")) {
        TUserSetting s = Fresh(KindOf(std::string(1, family)));
        for (const TPlaceCase& c : kPlaceCases) {
            // U_Type would change the kind of the record halfway, and the U_ rows that follow are
            // meant for a user record.
            if (c.name[0] == family && std::string_view(c.name) != "U_Type") {
                // Rows that share a field meet on the same record here, so a later one rebuilds or
                // replaces what an earlier one stored. The test needs only that the final bytes
                // survive, whatever they are.
                ASSERT_EQ(Set(s, c.name, c.value), S_OK) << c.name;
            }
        }
        // With -1 the record is added as a new one. The loop below counts on that: it loads the
        // records by position, in the order in which they were pushed.
        std::int32_t recordNo = -1;
        ASSERT_TRUE(WriteAccountRecord("example.test", s, recordNo)) << family;
        records.push_back(s);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        TUserSetting loaded;
        // A successful load answers the number of records in the file, here 8, one for each family
        // letter.
        ASSERT_EQ(LoadAccountRecord("example.test", loaded, static_cast<std::int32_t>(i)),
                  static_cast<std::int32_t>(records.size()));
        // Comparing the raw bytes covers padding and the unused ends of text fields too, which a
        // comparison field by field would miss.
        EXPECT_EQ(std::memcmp(&loaded, &records[i], sizeof loaded), 0) << i;
    }
}

// Every account variable of the table is in the place table or has a test
// of its own, and every one is served on the records of its family.
TEST_F(AccountVariablesTest, EveryAccountVariableIsCoveredAndServedForItsFamily) {
    // The rows are written in mixed case and the variable table in lower case, so the names are
    // brought to one form before they are compared.
    std::set<std::string> placed;
    for (const TPlaceCase& c : kPlaceCases) placed.insert(LowerCase(c.name));
    for (const TAPIVariable& v : BuiltInAPIVariables()) {
        if (!IsAccountFamily(v.Name) || kResultCodes.count(v.Name)) continue;
        SCOPED_TRACE(v.Name);
        // Ties the tests to the variable table: a new account variable fails here until it gets a
        // row in kPlaceCases or an entry in kNotInPlaceTable, and the latter should go with a test
        // of its own.
        EXPECT_TRUE(placed.count(v.Name) || kNotInPlaceTable.count(v.Name));
        EXPECT_TRUE(IsAccountVariableOfKind(
            v.ID, KindOf(std::string(1, static_cast<char>(v.Name[0] - 'a' + 'A')))));
    }
    // This id has no name in the table, so the loop above can't reach it.
    EXPECT_TRUE(IsAccountVariableOfKind(kNoRespondContentId, aaUser));
    EXPECT_FALSE(IsAccountVariableOfKind(kNoRespondContentId, aaMailingList));
    EXPECT_FALSE(IsAccountVariableOfKind(0x1000, aaUser));
}

// A variable of the variant part set on a record of another kind answers
// -1 and leaves the record as it was; a read answers -1 too.
TEST_F(AccountVariablesTest, VariablesOfAnotherKindAreRefused) {
    const TAliasAttribute kinds[] = {aaUser,        aaMailingList, aaExecutable, aaNotification,
                                     aaStaticRoute, aaCatalog,     aaListServer, aaGroup};
    for (const TPlaceCase& c : kPlaceCases) {
        // atoi stops at the first space, so "1024 H 4464&1018 H 1" gives 1024. The variant part
        // starts at offset 516; below it the same variable is valid on records of every kind.
        if (std::atoi(c.expect) < 516) continue;  // common part
        const TAccountLayout own = AccountLayoutOf(KindOf(c.name));
        for (TAliasAttribute kind : kinds) {
            // The comparison goes by layout, not by kind. An M_ variable is rightly served on a
            // group record, because mailing lists, list servers and groups share one layout.
            if (AccountLayoutOf(kind) == own) continue;
            SCOPED_TRACE(std::string(c.name) + " on kind " + std::to_string(kind));
            TUserSetting s = Fresh(kind);
            // With a non-zero pattern in the variant part, a stray write shows even when the value
            // written is 0, as in the rows that switch a service on or off.
            std::memset(s.Variant.Raw, 0x5A, sizeof s.Variant.Raw);
            const TUserSetting before = s;
            EXPECT_EQ(Set(s, c.name, c.value), E_FAILURE);
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
            // A length-prefixed text holds at most 255 bytes, so 300 is enough for each of these
            // variables. The refusal therefore can't come from a short buffer.
            std::string buf(300, '\0');
            std::int32_t size = 300;
            EXPECT_EQ(GetAccountValue(s, Var(c.name).ID, buf.data(), size), E_FAILURE);
        }
    }
    // The example of the fault: a list file written into a user's password.
    TUserSetting user = Fresh(aaUser);
    // The list file starts at offset 774. In the user layout the password has its length at 772
    // and its text from 773, so a write that ignored the kind would put a length byte over the "e"
    // of "keep-me".
    user.Variant.User.Password = "keep-me";
    EXPECT_EQ(Set(user, "M_ListFile", "x.txt"), E_FAILURE);
    EXPECT_EQ(user.Variant.User.Password, "keep-me");
}

TEST_F(AccountVariablesTest, ResultCodesAndBufferSizes) {
    TUserSetting s = Fresh(aaUser);
    std::int32_t value = 1;
    std::int32_t size = 4;
    // Too small a record: -3, nothing changes.
    TUserSetting before = s;
    // 2847 is one byte less than a record, which pins the limit exactly. The id and the value are
    // valid, so the size alone causes the refusal.
    EXPECT_EQ(SetAccountValue(&s, 2847, Var("U_Admin").ID, &value, 4, nullptr), E_PARAMS);
    EXPECT_EQ(GetAccountValue(&s, 2847, Var("U_Admin").ID, &value, size, nullptr), E_PARAMS);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    // Negative, unknown and read-only ids.
    EXPECT_EQ(SetAccountValue(s, -1, &value, 4), E_FAILURE);
    EXPECT_EQ(GetAccountValue(s, -1, &value, size), E_FAILURE);
    EXPECT_EQ(SetAccountValue(s, 0x3FF, &value, 4), E_FAILURE);
    EXPECT_EQ(SetAccountValue(s, Var("U_MailboxSize").ID, &value, 4), E_FAILURE);
    EXPECT_EQ(SetAccountValue(s, Var("U_FullMailboxPath").ID, "x", 1), E_FAILURE);
    // A text into a short buffer: -3 with the size needed.
    ASSERT_EQ(Set(s, "U_Mailbox", "a-long-mailbox"), S_OK);
    char small[4];
    size = 4;
    // size goes in as the room available, 4, and comes back as the room needed: "a-long-mailbox"
    // has 14 characters and no terminator is counted.
    EXPECT_EQ(GetAccountValue(s, Var("U_Mailbox").ID, small, size), E_PARAMS);
    EXPECT_EQ(size, 14);
    // Integers go as their low bytes; texts are cut to their field.
    size = 1;
    ASSERT_EQ(Set(s, "U_MaxBoxSize", "300"), S_OK);
    // Unlike a text, an integer is not refused when the buffer is short. 300 is 0x012C, so the
    // single byte delivered is 0x2C, and the result counts that one byte.
    EXPECT_EQ(GetAccountValue(s, Var("U_MaxBoxSize").ID, &value, size), 1);
    // 258 is 0x0102. The field has one byte and keeps 0x02, with no error.
    ASSERT_EQ(Set(s, "U_AccountDisabled", "258"), S_OK);
    EXPECT_EQ(Get(s, "U_AccountDisabled"), "2");
    // The field has room for a length byte and 91 characters, offsets 666 to 757. The other 9 of
    // the 100 are dropped and the write still succeeds.
    ASSERT_EQ(Set(s, "U_IMAPMailbox", std::string(100, 'q')), S_OK);
    EXPECT_EQ(Get(s, "U_IMAPMailbox"), std::string(91, 'q'));
    // An interface that is not started answers -5.
    ResetAPIConfiguration();
    size = 4;
    // This has to stay at the end of the test, since the interface is stopped now and each further
    // read or write would answer -5.
    EXPECT_EQ(GetAccountValue(s, Var("U_Admin").ID, &value, size), E_CONFIG);
    EXPECT_EQ(SetAccountValue(s, Var("U_Admin").ID, &value, 4), E_CONFIG);
}

TEST_F(AccountVariablesTest, SharedFieldsKeepTheirOtherParts) {
    TUserSetting s = Fresh(aaUser);
    // name;comment
    ASSERT_EQ(Set(s, "U_Comment", "old comment"), S_OK);
    // The semicolon separates the two parts of the field, so a name is taken only up to its first
    // one. Otherwise "ignored" would move into the comment's place and push out "old comment".
    ASSERT_EQ(Set(s, "U_Name", "Ann;ignored"), S_OK);
    EXPECT_EQ(s.NameComment, "Ann;old comment");
    EXPECT_EQ(Get(s, "U_Name"), "Ann");
    EXPECT_EQ(Get(s, "U_Comment"), "old comment");
    // e-mail and phone aliases
    ASSERT_EQ(Set(s, "U_Alias", "ann;5551234;a.smith"), S_OK);
    // The stored list is sorted into two views: the number is a phone alias, the others are e-mail
    // aliases, and each view keeps the stored order.
    EXPECT_EQ(Get(s, "U_EmailAlias"), "ann;a.smith");
    EXPECT_EQ(Get(s, "U_PhoneAlias"), "5551234");
    ASSERT_EQ(Set(s, "U_PhoneAlias", "777"), S_OK);
    // Rebuilding puts the e-mail aliases first and the phone aliases after them. The number that
    // stood in the middle is replaced by one at the end, while "ann" stays first and so remains
    // the main alias.
    EXPECT_EQ(s.Aliases, "ann;a.smith;777");
    ASSERT_EQ(Set(s, "U_EmailAlias", "anna"), S_OK);
    EXPECT_EQ(s.Aliases, "anna;777");
    // the responder byte
    ASSERT_EQ(Set(s, "U_Respond", "3"), S_OK);
    ASSERT_EQ(Set(s, "U_RespondPeriod", "10"), S_OK);
    // The mode fills the two lowest bits and the period the bits above: 10 * 4 + 3 = 43.
    EXPECT_EQ(s.Variant.User.Responder, 43);
    EXPECT_EQ(Get(s, "U_Respond"), "3");
    EXPECT_EQ(Get(s, "U_RespondPeriod"), "10");
    // 5 is binary 101 and its two lowest bits give 1. The third bit must not spill into the
    // period, which still reads 10.
    ASSERT_EQ(Set(s, "U_Respond", "5"), S_OK);  // only the mode's two bits
    EXPECT_EQ(Get(s, "U_RespondPeriod"), "10");
    EXPECT_EQ(Get(s, "U_Respond"), "1");
    // the halves of the word at 660
    ASSERT_EQ(Set(s, "U_InactiveFor", "90"), S_OK);
    ASSERT_EQ(Set(s, "U_ValidityReportDays", "14"), S_OK);
    // The writes go to the two halves in turn, so the second shows that setting the lower half
    // leaves the 90 in the upper one alone.
    EXPECT_EQ(s.Variant.User.NoticeAndInactivity, (90u << 16) | 14u);
    // the daily message limit in two halves
    ASSERT_EQ(Set(s, "U_NumberSendLimit", "70000"), S_OK);
    // 70000 is 1 * 65536 + 4464. Both halves have to be written and read together, since either
    // one alone gives a wrong limit.
    EXPECT_EQ(s.Variant.User.SendLimitLow, 4464);
    EXPECT_EQ(s.Variant.User.SendLimitHigh, 1);
    EXPECT_EQ(Get(s, "U_NumberSendLimit"), "70000");
    // the administrator kinds exclude each other
    ASSERT_EQ(Set(s, "U_DomainAdmin", "1"), S_OK);
    // Switching one kind on clears the other. Switching one off clears nothing else, as the last
    // two lines of this group show: U_Admin set to 0 leaves U_DomainAdmin at 1.
    ASSERT_EQ(Set(s, "U_Admin", "1"), S_OK);
    EXPECT_EQ(Get(s, "U_DomainAdmin"), "0");
    ASSERT_EQ(Set(s, "U_DomainAdmin", "1"), S_OK);
    EXPECT_EQ(Get(s, "U_Admin"), "0");
    ASSERT_EQ(Set(s, "U_Admin", "0"), S_OK);
    EXPECT_EQ(Get(s, "U_DomainAdmin"), "1");
    // file;from-till
    ASSERT_EQ(Set(s, "U_RespondWith", "away.txt"), S_OK);
    ASSERT_EQ(Set(s, "U_RespondBetweenFrom", "2024/01/01"), S_OK);
    ASSERT_EQ(Set(s, "U_RespondBetweenTo", "2024/02/01"), S_OK);
    // The three parts were set one by one, and each call rebuilt the field around the parts
    // already there. The semicolon ends the file name and the hyphen splits the range, which works
    // because the dates are written with slashes.
    EXPECT_EQ(s.Variant.User.ResponderFile, "away.txt;2024/01/01-2024/02/01");
    EXPECT_EQ(Get(s, "U_RespondBetweenFrom"), "2024/01/01");
    EXPECT_EQ(Get(s, "U_RespondBetweenTo"), "2024/02/01");
    ASSERT_EQ(Set(s, "U_RespondWith", "other.txt"), S_OK);
    EXPECT_EQ(s.Variant.User.ResponderFile, "other.txt;2024/01/01-2024/02/01");
    ASSERT_EQ(Set(s, "U_RespondBetweenTo", ""), S_OK);  // empties the whole range
    EXPECT_EQ(s.Variant.User.ResponderFile, "other.txt;");
    // the validity date in both forms
    ASSERT_EQ(Set(s, "U_AccountValidTill_Date", "2024/03/05"), S_OK);
    // The date is kept as a count of days. 2024/01/01 is day 45292, and March 5 comes 64 days
    // later, in a leap year: 45356.
    EXPECT_EQ(Get(s, "U_AccountValidTill"), "45356");
    // A text that is no date is not an error. It clears the stored date to 0 and the call still
    // answers S_OK.
    ASSERT_EQ(Set(s, "U_AccountValidTill_Date", "not a date"), S_OK);
    EXPECT_EQ(s.Variant.User.ExpiryDate, 0.0);
}

TEST_F(AccountVariablesTest, ListSourceAndSubjectFields) {
    TUserSetting s = Fresh(aaMailingList);
    ASSERT_EQ(Set(s, "M_ODBC", "lists;dbuser;dbpass;dbhost;2;1"), S_OK);
    ASSERT_EQ(Set(s, "M_SQL", "SELECT a, b FROM t WHERE x = 1; -- end"), S_OK);
    // The field has three parts split by semicolons: source, allow-subscribers file, host with its
    // two numbers. The SQL is the last item of the source, so its commas do no harm, but its
    // semicolon would end the part and is stored as "|". Reading M_SQL turns it back.
    EXPECT_EQ(s.Variant.List.ListFile,
              "lists,dbuser,dbpass,SELECT a, b FROM t WHERE x = 1| -- end;;dbhost,2,1");
    EXPECT_EQ(Get(s, "M_SQL"), "SELECT a, b FROM t WHERE x = 1; -- end");
    EXPECT_EQ(Get(s, "M_ODBC"), "lists;dbuser;dbpass;dbhost;2;1");
    // The allow-subscribers file keeps the database host part.
    ASSERT_EQ(Set(s, "M_AllowSubscribers", "allow.txt"), S_OK);
    EXPECT_EQ(Get(s, "M_AllowSubscribers"), "allow.txt");
    EXPECT_EQ(Get(s, "M_ODBC"), "lists;dbuser;dbpass;dbhost;2;1");
    // Setting the connection keeps the SQL and the allow-subscribers file.
    ASSERT_EQ(Set(s, "M_ODBC", "other;u2;p2;h2;3;4"), S_OK);
    EXPECT_EQ(Get(s, "M_SQL"), "SELECT a, b FROM t WHERE x = 1; -- end");
    EXPECT_EQ(Get(s, "M_AllowSubscribers"), "allow.txt");
    // M_ListFile is simply the first part as stored. With a database connection set it therefore
    // shows the connection and the SQL, with "|" still in place of the semicolon.
    EXPECT_EQ(Get(s, "M_ListFile"), "other,u2,p2,SELECT a, b FROM t WHERE x = 1| -- end");
    // A plain list file keeps the allow-subscribers file.
    ASSERT_EQ(Set(s, "M_ListFile", "plain.txt"), S_OK);
    // The plain name replaces the whole first part, including database, user, password and SQL.
    // The host part is not cleared and stays behind the allow-subscribers file.
    EXPECT_EQ(s.Variant.List.ListFile, "plain.txt;allow.txt;h2,3,4");

    // join;leave
    ASSERT_EQ(Set(s, "M_LeaveFile", "leave.txt"), S_OK);
    // The second half was set before the first, so the rebuild has to keep a part that comes later
    // in the field.
    ASSERT_EQ(Set(s, "M_SubListFile", "join.txt"), S_OK);
    EXPECT_EQ(s.Variant.List.JoinLeaveFiles, "join.txt;leave.txt");
    EXPECT_EQ(Get(s, "M_LeaveFile"), "leave.txt");

    // subject|headers, and the older form split at the character 255
    ASSERT_EQ(Set(s, "M_AddToHeader", "X-A: 1"), S_OK);
    ASSERT_EQ(Set(s, "M_AddToSubject", "[s]"), S_OK);
    EXPECT_EQ(s.Variant.List.SubjectAndHeaders, "[s]|X-A: 1");
    // When character 255 is present it is the separator, and a "|" in front of it belongs to the
    // subject. Splitting at "|" first would cut "[a|b]" in two.
    s.Variant.List.SubjectAndHeaders = std::string("[a|b]") + '\xFF' + "X-B: 2";
    EXPECT_EQ(Get(s, "M_AddToSubject"), "[a|b]");
    EXPECT_EQ(Get(s, "M_AddToHeader"), "X-B: 2");

    // moderation
    const struct {
        // Level 0 clears both flags, 2 sets both, 1 and 5 set the client flag only. The level read
        // back is worked out from the flags, so 5 comes back as 1.
        const char* value;
        bool client, server;
        const char* back;
    } moderation[] = {{"0", false, false, "0"},
                      {"1", true, false, "1"},
                      {"2", true, true, "2"},
                      {"5", true, false, "1"}};
    for (const auto& m : moderation) {
        // The rows run on one record in this order. Going from 2 to 5 therefore also shows that
        // the server flag is cleared again and not just left unset.
        ASSERT_EQ(Set(s, "G_Moderated", m.value), S_OK);
        EXPECT_EQ(s.Variant.List.ClientModerated, m.client) << m.value;
        EXPECT_EQ(s.Variant.List.ServerModerated, m.server) << m.value;
        EXPECT_EQ(Get(s, "G_Moderated"), m.back);
    }
    // The right is stored as a single character. A zero byte means that none is set and reads as
    // an empty text, not as a text holding a zero character.
    EXPECT_EQ(Get(s, "G_GroupwareDefaultRights"), "");
}

TEST_F(AccountVariablesTest, BackupCarriesTheWholeRecordOnly) {
    TUserSetting s = Fresh(aaMailingList);
    ASSERT_EQ(Set(s, "M_Name", "Staff"), S_OK);
    ASSERT_EQ(Set(s, "M_MaxMembers", "77"), S_OK);
    const std::string packed = GetText(s, Var("U_Backup").ID);
    // The copy begins as a user record so that the restore has to replace the kind byte along with
    // everything else.
    TUserSetting copy = Fresh(aaUser);
    ASSERT_EQ(SetText(copy, Var("U_Backup").ID, packed), S_OK);
    EXPECT_EQ(std::memcmp(&copy, &s, sizeof s), 0);
    // Texts that are not one whole record change nothing.
    TUserSetting target = Fresh(aaUser);
    target.Aliases = "kept";
    const std::string bytes(reinterpret_cast<const char*>(&s), sizeof s);
    // The texts unpack to 100 bytes, to a record with 5 bytes too many, or are cut, unpacked or
    // empty. The length after unpacking must equal the record size exactly; accepting a shorter
    // one would leave a mix of two records.
    const std::string wrong[] = {
        PackBuffer(bytes.data(), 100),
        PackBuffer((bytes + "extra").data(), static_cast<std::int32_t>(bytes.size() + 5)),
        packed.substr(0, packed.size() / 2),
        "not packed at all",
        "",
    };
    for (const std::string& text : wrong) {
        EXPECT_EQ(SetText(target, Var("U_Backup").ID, text), E_FAILURE) << text.substr(0, 20);
        EXPECT_EQ(target.Aliases, "kept");
    }
}

TEST_F(AccountVariablesTest, ResponderFilesAreWrittenAndDeleted) {
    TUserSetting s = Fresh(aaUser);
    const std::int32_t content = Var("U_ResponderContent").ID;
    // Without a mail folder yet there is nowhere to write.
    EXPECT_EQ(SetText(s, content, "Away."), E_FAILURE);
    // Reading without a mail folder is no failure. It gives an empty text, while the write above
    // is refused.
    EXPECT_EQ(GetText(s, content), "");
    ASSERT_EQ(Set(s, "U_MailBoxPath", "example.test/ann"), S_OK);
    ASSERT_EQ(Set(s, "U_RespondWith", "away.txt"), S_OK);
    ASSERT_EQ(Set(s, "U_RespondBetweenFrom", "2024/01/01"), S_OK);
    const std::string folder = MailRoot() + "example.test/ann/";
    ASSERT_EQ(SetText(s, content, "I am away."), S_OK);
    EXPECT_EQ(LoadFileToString(folder + "responder.dat"), "I am away.");
    EXPECT_EQ(GetText(s, content), "I am away.");
    // The text now comes from the file, not from a named one.
    EXPECT_EQ(s.Variant.User.ResponderFile, ";2024/01/01-");
    // An empty text deletes the file instead of leaving an empty one, and deleting a file that is
    // already gone counts as success.
    ASSERT_EQ(SetText(s, content, ""), S_OK);
    EXPECT_FALSE(FileExists(folder + "responder.dat"));
    EXPECT_EQ(SetText(s, content, ""), S_OK);  // already gone

    ASSERT_EQ(SetText(s, kNoRespondContentId, "boss@example.test"), S_OK);
    EXPECT_EQ(LoadFileToString(folder + "norespond.dat"), "boss@example.test");
    EXPECT_EQ(GetText(s, kNoRespondContentId), "boss@example.test");
    ASSERT_EQ(SetText(s, kNoRespondContentId, ""), S_OK);
    EXPECT_FALSE(FileExists(folder + "norespond.dat"));

    // A file that cannot be written answers -1 and leaves the record.
    ASSERT_EQ(Set(s, "U_RespondWith", "named.txt"), S_OK);
    // A plain file now stands where a folder is needed, so "blocked/ann" can't be created and the
    // write has to fail.
    ASSERT_TRUE(SaveStringToFile("x", MailRoot() + "example.test/blocked"));
    ASSERT_EQ(Set(s, "U_MailBoxPath", "example.test/blocked/ann"), S_OK);
    // The record still names "named.txt" here. The comparison below holds only if the file is
    // written before that name is cleared.
    const TUserSetting before = s;
    EXPECT_EQ(SetText(s, content, "text"), E_FAILURE);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    // A mailbox path that climbs out is never used.
    ASSERT_EQ(Set(s, "U_MailBoxPath", "../../outside"), S_OK);
    EXPECT_EQ(SetText(s, content, "text"), E_FAILURE);
    EXPECT_FALSE(FileExists(MailRoot() + "../../outside/responder.dat"));
}

TEST_F(AccountVariablesTest, RulesGoToTheAccountsFilterFile) {
    TUserSetting s = Fresh(aaUser);
    ASSERT_EQ(Set(s, "U_Alias", "ann"), S_OK);
    ASSERT_EQ(Set(s, "U_MailBoxPath", "example.test/ann"), S_OK);
    const std::int32_t id = Var("U_RulesContentXML").ID;
    // Without a domain: the read fails, the write does nothing.
    EXPECT_EQ(GetText(s, id), "<-1>");
    // The missing domain is decided before the text is looked at: the same "<rules/>" is refused
    // further down, once a domain is given.
    EXPECT_EQ(SetText(s, id, "<rules/>"), S_OK);
    // Without the converters both fail.
    EXPECT_EQ(GetText(s, id, "example.test"), "<-1>");
    EXPECT_EQ(SetText(s, id, "<rules/>", "example.test"), E_FAILURE);
    EXPECT_EQ(SetText(s, id, "<CONTENTFILTER><FILTER><TITLE>cut", "example.test"), E_FAILURE);

    // The account form of the conversions is asked for.
    RuleLinesToContentXMLHook().Set([](std::string_view lines, bool accountFile) {
        // The two answers differ so that a call asking for the domain form would show up in the
        // values compared below.
        return accountFile ? "<xml>" + std::string(lines) + "</xml>" : std::string("<domain/>");
    });
    ContentXMLToRuleLinesHook().Set([](std::string_view xml, bool accountFile) {
        if (!accountFile) return std::string("domain form");
        // Stands for a rule set without any rules, which converts to no lines at all. The end of
        // the test uses it to reach the deletion of the file.
        return xml == "<CONTENTFILTER></CONTENTFILTER>" ? std::string()
                                                        : "rule:" + std::string(xml);
    });
    const std::string file = MailRoot() + "example.test/ann/filter.dat";
    // filter.dat does not exist yet. The converter is still called, with empty text, so an account
    // without rules reads as an empty set and not as a failure.
    EXPECT_EQ(GetText(s, id, "example.test"), "<xml></xml>");
    ASSERT_EQ(SetText(s, id, "<CONTENTFILTER/>", "example.test"), S_OK);
    EXPECT_EQ(LoadFileToString(file), "rule:<CONTENTFILTER/>");
    EXPECT_EQ(GetText(s, id, "example.test"), "<xml>rule:<CONTENTFILTER/></xml>");
    // Text that is no content-filter XML leaves the rules as they are.
    EXPECT_EQ(SetText(s, id, "<CONTENT", "example.test"), E_FAILURE);
    // The converter set above would turn this into "rule:<rules/>". The refusal therefore comes
    // from a check made on the text itself.
    EXPECT_EQ(SetText(s, id, "<rules/>", "example.test"), E_FAILURE);
    EXPECT_EQ(LoadFileToString(file), "rule:<CONTENTFILTER/>");
    // Valid XML with no rules in it removes filter.dat, in the same way as an empty responder text
    // removes its file.
    ASSERT_EQ(SetText(s, id, "<CONTENTFILTER></CONTENTFILTER>", "example.test"), S_OK);
    EXPECT_FALSE(FileExists(file));
}

TEST_F(AccountVariablesTest, ComputedValues) {
    inst_.AddDomains({"example.test"});
    TUserSetting s = Fresh(aaUser);
    ASSERT_EQ(Set(s, "U_Alias", "ann"), S_OK);
    ASSERT_EQ(Set(s, "U_MailBoxPath", "example.test/ann"), S_OK);
    const std::string folder = MailRoot() + "example.test/ann/";
    EXPECT_EQ(Get(s, "U_FullMailboxPath"), folder);

    // The mailbox size in kB.
    ASSERT_TRUE(SaveStringToFile(std::string(3072, 'm'), folder + "inbox/1.imap"));
    // The message lies in the subfolder inbox, so the size includes the folders below the mailbox.
    // 3072 bytes / 1024 = 3 kB.
    EXPECT_EQ(Get(s, "U_MailboxSize"), "3");

    // The quota: the account's own limit, else the domain's with the user
    // limits switched on.
    ASSERT_EQ(Set(s, "U_MaxBoxSize", "500"), S_OK);
    // Without a domain the account's own limit is returned although U_MaxBox is off. With a
    // domain, U_MaxBox decides whether that limit counts, and the next line gives 0 as neither
    // limit is switched on.
    EXPECT_EQ(Get(s, "U_MailboxQuota"), "500");
    EXPECT_EQ(Get(s, "U_MailboxQuota", "example.test"), "0");
    MailServer().Config.C_Accounts_Global_Domains_UseUserLimits = 1;
    TDomainConfig config;
    config.D_UserMailbox = 2048;
    ASSERT_TRUE(SaveDomainConfig(config, GetDomainIndex("example.test", true), true, "test"));
    // The user limits are on and U_MaxBox is off, so the domain's 2048 applies and the account's
    // stored 500 is passed over.
    EXPECT_EQ(Get(s, "U_MailboxQuota", "example.test"), "2048");
    ASSERT_EQ(Set(s, "U_MaxBox", "1"), S_OK);
    // Once U_MaxBox is on, the account's 500 wins over the domain's 2048.
    EXPECT_EQ(Get(s, "U_MailboxQuota", "example.test"), "500");

    // The support rule: the global switch, then the account's own test for
    // a restricted service.
    TMailServer& m = MailServer();
    m.C_System_Services_SIP_Enable = 0;
    EXPECT_EQ(Get(s, "U_SIPSupport", "example.test"), "0");
    m.C_System_Services_SIP_Enable = 1;
    m.C_System_Services_SIP_Mode = 0;
    EXPECT_EQ(Get(s, "U_SIPSupport", "example.test"), "1");

    m.C_AS_General_Enable = 1;
    m.C_AS_General_ProcessingMode = 1;
    ASSERT_EQ(Set(s, "U_AS", "0"), S_OK);
    EXPECT_EQ(Get(s, "U_ASSupport"), "1");  // no domain: the switch alone
    // With a domain given and no hook set, the account's own U_AS decides, and it was switched off
    // above.
    EXPECT_EQ(Get(s, "U_ASSupport", "example.test"), "0");
    std::string testedAddress;
    // Answers yes for anti-spam and no for the quarantine, so the two uses can be told apart. It
    // also records the address it was given, which has to be the main alias joined with the
    // domain.
    AccountAntiSpamTestHook().Set(
        [&](std::string_view address, const TUserSetting&, bool quarantine) {
            testedAddress = address;
            return !quarantine;
        });
    // U_AS is still 0 on the record. The 1 shows that an installed hook replaces the account's own
    // switch instead of adding to it.
    EXPECT_EQ(Get(s, "U_ASSupport", "example.test"), "1");
    EXPECT_EQ(testedAddress, "ann@example.test");

    // Quarantine needs the challenge switch of the anti-spam settings.
    m.C_AS_Challenge_ProcessingMode = 0;
    EXPECT_EQ(Get(s, "U_QuarantineSupport", "example.test"), "0");
    // Answers true for a load and false for a save, since only a load is expected here.
    AntiSpamSettingsHook().Set([](TAntiSpamSettings& settings, bool save) {
        settings.SpamChallenge = true;
        return !save;
    });
    // The account test hook is still installed and says no to the quarantine. The 1 shows that its
    // answer does not decide while C_AS_Challenge_ProcessingMode is 0.
    EXPECT_EQ(Get(s, "U_QuarantineSupport", "example.test"), "1");

    ASSERT_EQ(Set(s, "U_SpamFolder", "1"), S_OK);
    // A value of 1 switches the spam folder off for the account and 2 switches it on, so the
    // stored number must not be read as a Boolean.
    EXPECT_EQ(Get(s, "U_SpamFolderSupport"), "0");
    ASSERT_EQ(Set(s, "U_SpamFolder", "2"), S_OK);
    EXPECT_EQ(Get(s, "U_SpamFolderSupport"), "1");

    // The web services follow their settings files.
    EXPECT_EQ(Get(s, "U_WebDAVSupport"), "1");
    WebServiceEnabledHook().Set([](TWebServiceKind k) { return k != wskWebDAV; });
    EXPECT_EQ(Get(s, "U_WebDAVSupport"), "0");
    // The hook turns off WebDAV only, so this shows that each service is asked about under its own
    // kind.
    EXPECT_EQ(Get(s, "U_SyncMLSupport"), "1");

    EXPECT_EQ(Get(s, "U_PasswordExpired"), "0");
}

}  // namespace
}  // namespace corvane
