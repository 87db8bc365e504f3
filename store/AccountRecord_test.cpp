// The account record and users.cfg: fixtures of every account kind built
// through the record layout, read back field by field, checked at the
// documented byte offsets and by an independent python3 struct reader.
#include "store/AccountRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/MailServerRecord.h"
#include "store/AccountUnit.h"
#include "store/PasswordUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::EveryKindRecords;
using testing::MakeAccount;
using testing::MakeUser;
using testing::ReadRaw;
using testing::WriteRaw;

std::string PStr(const std::string& s) {
    return std::string(1, static_cast<char>(s.size())) + s;
}
std::string LE16(std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string LE32(std::uint32_t v) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &v, 4);
    return out;
}
std::string Double(double v) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &v, 8);
    return out;
}

// The record scrambler's key stream: scrambling zeros gives it.
std::string KeyStreamHex() {
    std::uint8_t zeros[16] = {};
    ScrambleBuffer(zeros, sizeof zeros, 0);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : zeros) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Bytes expected at documented offsets of each fixture (by position in
// EveryKindRecords), the offsets written out as numbers.
struct OffsetCase {
    std::size_t Record;
    std::size_t Offset;
    std::string Bytes;
};

std::vector<OffsetCase> DocumentedOffsets() {
    // clang-format off
    return {
        {0, 0, std::string(1, '\0')}, {0, 2, LE16(7)}, {0, 4, PStr("John Smith;Sales")},
        {0, 259, "\x11"}, {0, 260, PStr("john;j.smith")},
        {0, 516, PStr("jsmith")}, {0, 644, "\x03"}, {0, 645, "\x01"}, {0, 648, Double(46000.25)},
        {0, 656, "\x01"}, {0, 658, "\x01"}, {0, 660, LE32((30u << 16) | 5u)}, {0, 664, "\x02"},
        {0, 665, "\x02"}, {0, 666, PStr("imap-settings")}, {0, 758, LE16(2)}, {0, 760, LE32(20480)},
        {0, 764, "\x01\x01\x02\x03"}, {0, 769, "\x01\x01\x01"},
        {0, 900, PStr("ldap.example;cn=john")}, {0, 1018, LE16(1)}, {0, 1022, "\x01\x03"},
        {0, 1024, LE16(0x2345)}, {0, 1026, LE16(300)}, {0, 1028, PStr("example.com/john/")},
        {0, 1156, PStr("john@elsewhere.example")}, {0, 1284, "\x01\x01"}, {0, 1288, LE32(102400)},
        {0, 1292, "\x01"}, {0, 1293, std::string(1, static_cast<char>(2 | (7 << 2)))},
        {0, 1294, "\x09\x01"}, {0, 1296, PStr("boss@example.com")},
        {0, 1552, PStr("away.txt;09:00-17:00")}, {0, 1680, PStr("noreply@example.com")},
        {0, 1808, PStr("in@example.com")}, {0, 1936, PStr("out@example.com")},
        {0, 2064, PStr("notify.txt")}, {0, 2320, "\x01"}, {0, 2324, LE32(90)}, {0, 2328, "\x01"},
        {0, 2332, LE32(30)}, {0, 2336, PStr("archive@example.com")},
        {0, 2592, PStr("john@remote.example")},

        {1, 0, "\x01"}, {1, 516, PStr("owner@example.com")}, {1, 772, "\x01\x02"},
        {1, 774, PStr("example.com/news.txt;allow.txt")}, {1, 1030, "\x01\x01"},
        {1, 1032, PStr("join.txt;leave.txt")}, {1, 1288, "\x05"}, {1, 1289, PStr("header.txt")},
        {1, 1545, PStr("footer.txt")}, {1, 1801, "\x01"}, {1, 1802, PStr("modpass")},
        {1, 1930, "\x01\x01"}, {1, 1932, LE32(4096)}, {1, 1936, "\x02"},
        {1, 1937, PStr("from@example.com|reply@example.com")}, {1, 2065, PStr("help.txt")},
        {1, 2321, "\x01\x01\x01"}, {1, 2324, PStr("[news]")},
        {1, 2452, "\x01\x01\x01\x01\x01\x01\x02\x01\x01\x03\x01\x03"}, {1, 2464, LE32(120)},
        {1, 2468, "\x11\x03W"}, {1, 2471, LE32(5000)},
        {2, 0, "\x06"}, {3, 0, "\x07"}, {3, 260, PStr("team")},

        {4, 0, "\x02"}, {4, 516, PStr("/usr/bin/handler")}, {4, 772, PStr("-x %s")},
        {4, 1028, PStr("copy@example.com")}, {4, 1284, "\x03"}, {4, 1285, PStr("urlpass")},

        {5, 0, "\x03"}, {5, 516, PStr("ops@example.com")}, {5, 772, "\x01"}, {5, 776, LE32(128)},
        {5, 780, "\x01\x01\x01\x01\x01\x02\x01\x11\x22"}, {5, 789, PStr("kept")},
        {5, 1045, PStr("fwd@example.com")}, {5, 1301, "\x01\x01\x03"},
        {5, 1304, PStr("filter.dat")}, {5, 1560, PStr("Alert")}, {5, 1816, PStr("Body text")},
        {5, 2072, PStr("file.txt")}, {5, 2328, PStr("monitor@example.com")}, {5, 2584, "\x01"},

        {6, 0, "\x04"}, {6, 516, "\x02"}, {6, 517, PStr("relay.example.net")},
        {6, 773, PStr("route-filter.dat")}, {6, 1029, "\x01"}, {6, 1030, PStr("ext.dat")},
        {6, 1286, "\x01"}, {6, 1287, PStr("save@example.com")}, {6, 1543, "\x03"},

        {7, 0, "\x05"}, {7, 516, PStr("catalog.txt")}, {7, 772, "\x02\x01\x01\x01"},
        {7, 776, PStr("catpass")}, {7, 904, "\x01"},
    };
    // clang-format on
}

class UsersCfgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
        inst_.AddDomains({"example.com", "example.org"});
    }
    // The unscrambled bytes of record N of the domain's users.cfg.
    std::string StoredRecord(const std::string& domain, std::size_t n) {
        std::string bytes = ReadRaw(inst_.Config(domain + "/users.cfg"));
        std::string record = bytes.substr(n * sizeof(TUserSetting), sizeof(TUserSetting));
        ScrambleBuffer(record.data(), static_cast<std::uint32_t>(record.size()), 0);
        return record;
    }
    testing::TestInstallation inst_;
};

TEST_F(UsersCfgTest, EveryKindIsStoredAtItsDocumentedOffsetsAndReadBackWhole) {
    const std::vector<TUserSetting> records = EveryKindRecords();
    ASSERT_TRUE(WriteAccountFile("example.com", records));
    ASSERT_EQ(fs::file_size(inst_.Config("example.com/users.cfg")), records.size() * 2848);

    for (const OffsetCase& c : DocumentedOffsets()) {
        const std::string stored = StoredRecord("example.com", c.Record);
        EXPECT_EQ(stored.substr(c.Offset, c.Bytes.size()), c.Bytes)
            << "record " << c.Record << " offset " << c.Offset;
    }
    // The user's password is stored coded, never plain.
    const std::string user = StoredRecord("example.com", 0);
    const std::string coded = EncodePasswordWithKey("Secret1", kDefaultPasswordCipherKey);
    EXPECT_EQ(user.substr(772, 1 + coded.size()), PStr(coded));

    for (std::size_t i = 0; i < records.size(); ++i) {
        TUserSetting read;
        ASSERT_EQ(LoadAccountRecord("example.com", read, static_cast<std::int32_t>(i)),
                  static_cast<std::int32_t>(records.size()));
        EXPECT_EQ(testing::RecordBytes(read), testing::RecordBytes(records[i])) << "record " << i;
    }
    TUserSetting user0;
    LoadAccountRecord("example.com", user0, 0);
    EXPECT_EQ(user0.Variant.User.Password, "Secret1");
    EXPECT_EQ(user0.SendLimit(), 0x12345u);
    EXPECT_EQ(MainAlias(user0), "john");
    EXPECT_EQ(AccountFullName(user0), "John Smith");
}

TEST_F(UsersCfgTest, APythonStructReaderReadsTheFieldsWeWrite) {
    ASSERT_TRUE(WriteAccountFile("example.com", EveryKindRecords()));
    const std::string script = R"PY(
import struct, sys
key = bytes.fromhex(sys.argv[2])
data = open(sys.argv[1], 'rb').read()
def pstr(b, off, cap):
    n = min(b[off], cap)
    return b[off + 1:off + 1 + n].decode('latin-1')
for r in range(len(data) // 2848):
    raw = data[r * 2848:(r + 1) * 2848]
    b = bytes(x ^ key[i % 16] for i, x in enumerate(raw))
    kind = b[0]
    out = [str(kind), pstr(b, 4, 250), pstr(b, 260, 255), str(struct.unpack_from('<H', b, 2)[0])]
    if kind == 0:
        out += [pstr(b, 516, 127), str(b[644]), repr(struct.unpack_from('<d', b, 648)[0]),
                str(struct.unpack_from('<I', b, 660)[0] >> 16), pstr(b, 772, 127)[:3],
                str(struct.unpack_from('<H', b, 1024)[0] + 65536 * struct.unpack_from('<H', b, 1018)[0]),
                pstr(b, 1028, 127), str(struct.unpack_from('<i', b, 1288)[0]),
                pstr(b, 1296, 255), str(struct.unpack_from('<i', b, 2324)[0]), pstr(b, 2592, 127)]
    elif kind in (1, 6, 7):
        out += [pstr(b, 516, 255), pstr(b, 774, 255), str(b[1288]), pstr(b, 1802, 127),
                str(struct.unpack_from('<i', b, 1932)[0]), str(struct.unpack_from('<I', b, 2464)[0]),
                str(struct.unpack_from('<i', b, 2471)[0])]
    elif kind == 2:
        out += [pstr(b, 516, 255), str(b[1284]), pstr(b, 1285, 255)]
    elif kind == 3:
        out += [pstr(b, 516, 255), str(struct.unpack_from('<i', b, 776)[0]), pstr(b, 1304, 255),
                pstr(b, 2328, 255), str(b[2584])]
    elif kind == 4:
        out += [str(b[516]), pstr(b, 517, 255), pstr(b, 1287, 255), str(b[1543])]
    elif kind == 5:
        out += [pstr(b, 516, 255), pstr(b, 776, 127), str(b[904])]
    print('|'.join(out))
)PY";
    const testing::ClientLines lines = testing::RunPythonLines(
        testing::TempDir(), script, {inst_.Config("example.com/users.cfg"), KeyStreamHex()});
    const std::vector<std::string> expected = {
        "0|John Smith;Sales|john;j.smith|7|jsmith|3|46000.25|30|~#1|74565|example.com/john/|102400|"
        "boss@example.com|90|john@remote.example",
        "1|News;list of "
        "news|news|0|owner@example.com|example.com/news.txt;allow.txt|5|modpass|4096|"
        "120|5000",
        "6|News;list of "
        "news|news|0|owner@example.com|example.com/news.txt;allow.txt|5|modpass|4096|"
        "120|5000",
        "7|News;list of "
        "news|team|0|owner@example.com|example.com/news.txt;allow.txt|5|modpass|4096|"
        "120|5000",
        "2||run|0|/usr/bin/handler|3|urlpass",
        "3||alert|0|ops@example.com|128|filter.dat|monitor@example.com|1",
        "4||route|0|2|relay.example.net|save@example.com|3",
        "5||catalog|0|catalog.txt|catpass|1",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(UsersCfgTest, UnusedStringBytesAreZeroAndReservedBytesKeptInEveryKind) {
    MailServer().C_Accounts_Policies_Pass_Encrypt = 0;
    // Every string field's length byte 5 and its tail full of 5s, as a
    // record read from an older file may be.
    // clang-format off
    const std::map<int, std::vector<std::pair<std::size_t, std::size_t>>> strings = {
        {aaUser, {{516, 127}, {666, 91}, {772, 127}, {900, 116}, {1028, 127}, {1156, 127},
                  {1296, 255}, {1552, 127}, {1680, 63}, {1744, 63}, {1808, 127}, {1936, 127},
                  {2064, 255}, {2336, 255}, {2592, 127}, {2720, 127}}},
        {aaMailingList, {{516, 255}, {774, 255}, {1032, 255}, {1289, 255}, {1545, 255},
                         {1802, 127}, {1937, 127}, {2065, 255}, {2324, 127}}},
        {aaExecutable, {{516, 255}, {772, 255}, {1028, 255}, {1285, 255}}},
        {aaNotification, {{516, 255}, {789, 255}, {1045, 255}, {1304, 255}, {1560, 255},
                          {1816, 255}, {2072, 255}, {2328, 255}}},
        {aaStaticRoute, {{517, 255}, {773, 255}, {1030, 255}, {1287, 255}}},
        {aaCatalog, {{516, 255}, {776, 127}}},
    };
    // clang-format on
    for (const auto& [kind, fields] : strings) {
        TUserSetting s;
        std::memset(static_cast<void*>(&s), 5, sizeof s);
        s.Kind = static_cast<TAliasAttribute>(kind);
        std::int32_t recordNo = -1;
        ASSERT_TRUE(WriteAccountRecord("example.org", s, recordNo));
        const std::string stored = StoredRecord("example.org", static_cast<std::size_t>(recordNo));
        std::vector<std::pair<std::size_t, std::size_t>> all = {{4, 250}, {260, 255}};
        all.insert(all.end(), fields.begin(), fields.end());
        for (const auto& [offset, capacity] : all) {
            EXPECT_EQ(stored[offset], 5) << "kind " << kind << " offset " << offset;
            EXPECT_EQ(stored.substr(offset + 1, 5), std::string(5, '\5'));
            EXPECT_EQ(stored.substr(offset + 6, capacity - 5), std::string(capacity - 5, '\0'))
                << "kind " << kind << " offset " << offset;
        }
        EXPECT_EQ(stored[1], 5) << "reserved byte kept";
        EXPECT_EQ(stored[255], 5);
    }
}

TEST_F(UsersCfgTest, RecordsAreWrittenByNumberAndTheFileIsReplacedWhole) {
    std::int32_t n = -1;
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeUser("a"), n));
    EXPECT_EQ(n, 0);
    n = 1;  // the record count appends too
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeUser("b"), n));
    EXPECT_EQ(n, 1);
    n = 0;
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeUser("a2"), n));
    n = 5;
    EXPECT_FALSE(WriteAccountRecord("example.com", MakeUser("gap"), n)) << "no gaps in the file";
    n = -2;
    EXPECT_FALSE(WriteAccountRecord("example.com", MakeUser("bad"), n));
    n = -1;
    EXPECT_FALSE(WriteAccountRecord("../evil", MakeUser("x"), n));

    EXPECT_EQ(GetAccountCount("example.com"), 2);
    EXPECT_EQ(FindAccountRecordNo("example.com", "B"), 1);
    EXPECT_EQ(FindAccountRecordNo("example.com", "a2"), 0);
    EXPECT_EQ(FindAccountRecordNo("example.com", "a"), -1);

    TUserSetting removed;
    ASSERT_TRUE(RemoveAccountFileRecord("example.com", 0, &removed));
    EXPECT_EQ(removed.Aliases, "a2");
    EXPECT_FALSE(RemoveAccountFileRecord("example.com", 1));
    EXPECT_EQ(FindAccountRecordNo("example.com", "b"), 0);
    // Nothing but users.cfg and the writers' lock file is left in the
    // folder (no temporary files).
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(inst_.Config("example.com")))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"users.cfg", "users.cfg.lock"}));
}

TEST_F(UsersCfgTest, APasswordTooLongToBeCodedIsRefused) {
    const std::string longest(kMaxAccountPasswordLength, 'p');
    std::int32_t n = -1;
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeUser("ok", "ok", longest), n));
    TUserSetting read;
    LoadAccountRecord("example.com", read, n);
    EXPECT_EQ(read.Variant.User.Password, longest);

    n = -1;
    EXPECT_FALSE(WriteAccountRecord("example.com", MakeUser("long", "long", longest + "p"), n));
    EXPECT_FALSE(WriteAccountFile("example.com", {MakeUser("long", "long", longest + "p")}));
    EXPECT_EQ(GetAccountCount("example.com"), 1) << "the file is unchanged";
}

TEST_F(UsersCfgTest, ShortFilesOtherKindsAndStorageModes) {
    TUserSetting list = MakeAccount(aaMailingList, "list");
    // Bytes at the user password's place look like a coded password; they
    // stay exactly as stored in a record of another kind.
    list.Variant.List.CopyToOwner = '~';
    list.Variant.List.Digest = '#';
    list.Variant.List.ListFile = "1AAAA";
    ASSERT_TRUE(WriteAccountFile("example.com", {MakeUser("u", "u", "pw"), list}));
    // A trailing partial record is never read.
    std::string bytes = ReadRaw(inst_.Config("example.com/users.cfg"));
    WriteRaw(inst_.Config("example.com/users.cfg"), bytes + std::string(100, 'x'));

    EXPECT_EQ(GetAccountCount("example.com"), 2);
    EXPECT_EQ(GetAccountCount("EXAMPLE.COM"), 2);
    EXPECT_EQ(GetAccountCount(""), 2);
    EXPECT_EQ(GetAccountCount("unknown.example"), 0);

    TUserSetting read;
    ASSERT_EQ(LoadAccountRecord("example.com", read, 1), 2);
    EXPECT_EQ(testing::RecordBytes(read), testing::RecordBytes(list));

    TUserSetting untouched = MakeUser("marker");
    EXPECT_EQ(LoadAccountRecord("example.com", untouched, 2), 2);
    EXPECT_EQ(untouched.Aliases, "marker");
    EXPECT_EQ(GetAccountByIndex("example.com", untouched, 2), 2);
    EXPECT_EQ(LoadAccountRecord("example.org", untouched, 0), 0) << "no users.cfg";
    // The read without a count gives the same record, and false where
    // LoadAccountRecord's count says there is none.
    TUserSetting only;
    ASSERT_TRUE(ReadAccountRecord("example.com", only, 1));
    EXPECT_EQ(testing::RecordBytes(only), testing::RecordBytes(list));
    for (std::int32_t no : {2, -1}) EXPECT_FALSE(ReadAccountRecord("example.com", untouched, no));
    EXPECT_FALSE(ReadAccountRecord("example.org", untouched, 0));
    EXPECT_EQ(untouched.Aliases, "marker");

    MailServer().Config.C_System_Storage_Accounts_StorageMode = static_cast<TDBSetting>(3);
    EXPECT_EQ(GetAccountCount("example.com"), 0);
    EXPECT_EQ(LoadAccountRecord("example.com", read, 0), 0);
    EXPECT_FALSE(ReadAccountRecord("example.com", read, 0));
    EXPECT_EQ(GetAccountByIndex("example.com", read, 0), -1);
    EXPECT_EQ(FindAccountRecordNo("example.com", "u"), -1);
    EXPECT_FALSE(AccountExists("u@example.com"));
}

TEST_F(UsersCfgTest, ReadersSeeWholeFilesWhileWritersReplaceThem) {
    ASSERT_TRUE(WriteAccountFile("example.com", {MakeUser("r0", "r0", "pw")}));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            TUserInfo info;
            if (!FindFirstAccount("example.com", info)) {
                ++torn;
                continue;
            }
            std::int32_t n = 0;
            while (!FindNextAccount(info)) {
                if (info.Setting.Aliases.str() != "r" + std::to_string(n) ||
                    info.Setting.Variant.User.Password != "pw")
                    ++torn;
                ++n;
            }
            if (n != info.RecordCount) ++torn;
        }
    });
    for (int i = 1; i < 60; ++i) {
        std::int32_t n = -1;
        ASSERT_TRUE(
            WriteAccountRecord("example.com", MakeUser("r" + std::to_string(i), "x", "pw"), n));
        EXPECT_EQ(n, i);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(GetAccountCount("example.com"), 60);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(AccountSendLimit, StoredInTwoHalves) {
    TUserSetting user;
    EXPECT_EQ(AccessNumberSendLimit(user, 0x0003FFFF, true), 0u);
    EXPECT_EQ(user.Variant.User.SendLimitHigh, 3);
    EXPECT_EQ(user.Variant.User.SendLimitLow, 0xFFFF);
    EXPECT_EQ(AccessNumberSendLimit(user, 7, false), 0x0003FFFFu);
    AccessNumberSendLimit(user, 0xFFFFFFFFu, true);
    EXPECT_EQ(AccessNumberSendLimit(user, 0, false), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace corvane
