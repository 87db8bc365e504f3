#include "store/PasswordUnit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/testing/AccountTestFixtures.h"
#include "store/testing/StoreTestSupport.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::MakeUser;

class PasswordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ReloadPasswordCipherKey();
        MailServer().C_Accounts_Policies_Pass_Encrypt = 1;
    }
    void TearDown() override { ReloadPasswordCipherKey(); }
    std::string Encoded(std::string password) {
        EXPECT_TRUE(CryptAccountPassword(password, true));
        return password;
    }
    std::string Decoded(std::string stored) {
        CryptAccountPassword(stored, false);
        return stored;
    }
    testing::TestInstallation inst_;
};

// The coded form computed by python3-cryptography's Blowfish: key = SHA-1 of
// the key text, initial vector = the encipherment of eight 0xFF bytes, and
// the chaining of mode cmCTS: C = E(P xor F), F = C xor F for whole blocks;
// a final partial block is P xor E(F).
const char* kPythonCoder = R"PY(
import base64, hashlib, sys, warnings
warnings.simplefilter('ignore')
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key = hashlib.sha1(sys.argv[1].encode('latin-1')).digest()
ecb = Cipher(algorithms.Blowfish(key), modes.ECB()).encryptor()
E = lambda block: ecb.update(block)
xor = lambda a, b: bytes(x ^ y for x, y in zip(a, b))
iv = E(b'\xff' * 8)
for password in sys.argv[2:]:
    data = bytes.fromhex(password)
    f, out = iv, b''
    for i in range(0, len(data) - len(data) % 8, 8):
        c = E(xor(data[i:i + 8], f))
        f = xor(c, f)
        out += c
    tail = data[len(data) - len(data) % 8:]
    if tail:
        out += xor(tail, E(f))
    print('~#1' + base64.b64encode(out).decode())
)PY";

std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(PasswordTest, TheCodedFormMatchesAnIndependentBlowfish) {
    const std::vector<std::string> passwords = {"",
                                                "a",
                                                "secret",
                                                "Secret1",
                                                "exactly8",
                                                "nine char",
                                                "sixteen-chars-pw",
                                                "p\xe4ssw\xf6rd with blanks and 8bit",
                                                std::string(kMaxAccountPasswordLength, 'z')};
    for (const std::string& key :
         {std::string(kDefaultPasswordCipherKey), std::string("another key")}) {
        std::vector<std::string> args = {key};
        for (const std::string& p : passwords) args.push_back(Hex(p));
        const testing::ClientLines expected =
            testing::RunPythonLines(testing::TempDir(), kPythonCoder, args);
        ASSERT_EQ(expected.size(), passwords.size()) << (expected.empty() ? "" : expected[0]);
        for (std::size_t i = 0; i < passwords.size(); ++i) {
            const std::string coded = EncodePasswordWithKey(passwords[i], key);
            EXPECT_EQ(coded, expected[i].substr(0, 127)) << "password " << i;
            EXPECT_LE(coded.size(), 127u);
            EXPECT_EQ(DecodePasswordWithKey(coded, key), passwords[i]);
        }
    }
}

TEST_F(PasswordTest, CodingRoundTripsAndRecognisesTheStoredForms) {
    EXPECT_EQ(Encoded(""), "~#1");
    EXPECT_EQ(Decoded("~#1"), "");
    EXPECT_EQ(Encoded("hello"), Encoded("hello")) << "each coding starts from the initial vector";
    EXPECT_EQ(Encoded("hello"), EncodePasswordWithKey("hello", kDefaultPasswordCipherKey));
    for (const char* p : {"x", "hello", "a much longer password with blanks", "~#1notcoded"})
        EXPECT_EQ(Decoded(Encoded(p)), p);

    const std::string coded = Encoded("hello");
    // The version digit is not checked, and Base64 noise is skipped.
    EXPECT_EQ(Decoded("~#9" + coded.substr(3)), "hello");
    EXPECT_EQ(Decoded("~#1" + coded.substr(3, 2) + "\r\n" + coded.substr(5)), "hello");
    // "~#" alone and texts without the mark are plain.
    EXPECT_EQ(Decoded("~#"), "~#");
    EXPECT_EQ(Decoded("plain"), "plain");
    EXPECT_FALSE(IsCodedPassword("~#"));
    EXPECT_TRUE(IsCodedPassword("~#x"));

    MailServer().C_Accounts_Policies_Pass_Encrypt = 0;
    EXPECT_EQ(Encoded("hello"), "hello");
    EXPECT_EQ(Decoded(coded), "hello") << "coded passwords stay readable with coding off";

    std::string tooLong(kMaxAccountPasswordLength + 1, 'q');
    EXPECT_FALSE(CryptAccountPassword(tooLong, true));
    EXPECT_EQ(tooLong, std::string(kMaxAccountPasswordLength + 1, 'q'));
}

TEST_F(PasswordTest, TheKeyIsASettingOfTheInstallation) {
    EXPECT_EQ(PasswordCipherKeyFileName(), inst_.Config("passwordkey.dat"));
    EXPECT_EQ(PasswordCipherKey(), kDefaultPasswordCipherKey);
    const std::string underDefault = Encoded("hello");

    testing::WriteRaw(inst_.Config("passwordkey.dat"),
                      "site key of this installation\r\nignored\r\n");
    ReloadPasswordCipherKey();
    EXPECT_EQ(PasswordCipherKey(), "site key of this installation");
    const std::string underSite = Encoded("hello");
    EXPECT_NE(underSite, underDefault);
    EXPECT_EQ(underSite, EncodePasswordWithKey("hello", "site key of this installation"));
    EXPECT_EQ(Decoded(underSite), "hello");
    EXPECT_NE(Decoded(underDefault), "hello") << "a changed key makes old codings unreadable";

    // An empty first line means the default key.
    testing::WriteRaw(inst_.Config("passwordkey.dat"), "\r\n");
    ReloadPasswordCipherKey();
    EXPECT_EQ(PasswordCipherKey(), kDefaultPasswordCipherKey);

    // Another installation (another configuration folder) reads its own key.
    testing::WriteRaw(inst_.Config("passwordkey.dat"), "first");
    ReloadPasswordCipherKey();
    EXPECT_EQ(PasswordCipherKey(), "first");
    {
        testing::TestInstallation other;
        EXPECT_EQ(PasswordCipherKey(), kDefaultPasswordCipherKey);
    }
}

TEST_F(PasswordTest, UsersCfgHoldsTheCodedFormAndMemoryThePlainOne) {
    inst_.AddDomains({"example.com"});
    ASSERT_TRUE(testing::MakeUser("john").Variant.User.Password.empty());
    ASSERT_TRUE(WriteAccountFile(
        "example.com", {MakeUser("john", "john", "pw1"), MakeUser("old", "old", "plainpw")}));
    // A plain password stored before coding was switched on stays readable.
    MailServer().C_Accounts_Policies_Pass_Encrypt = 0;
    std::int32_t n = 1;
    ASSERT_TRUE(WriteAccountRecord("example.com", MakeUser("old", "old", "plainpw"), n));
    MailServer().C_Accounts_Policies_Pass_Encrypt = 1;

    std::string bytes = testing::ReadRaw(inst_.Config("example.com/users.cfg"));
    ScrambleBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    EXPECT_EQ(bytes.find("pw1"), std::string::npos);
    EXPECT_NE(bytes.find("plainpw"), std::string::npos);

    TUserSetting read;
    LoadAccountRecord("example.com", read, 0);
    EXPECT_EQ(read.Variant.User.Password, "pw1");
    LoadAccountRecord("example.com", read, 1);
    EXPECT_EQ(read.Variant.User.Password, "plainpw");
}

TEST_F(PasswordTest, DisplayRules) {
    TMailServer& s = MailServer();
    TUserSetting user = MakeUser("john", "john", "pw");
    TUserSetting admin = user;
    admin.Variant.User.Admin = 1;
    TUserSetting domainAdmin = user;
    domainAdmin.Variant.User.DomainAdmin = 1;
    TUserSetting list = testing::MakeAccount(aaMailingList, "list");
    list.Variant.List.CopyToOwner = 'x';

    struct Case {
        bool DenyExport, AllowAdminPass;
        const TUserSetting* Setting;
        const char* Shown;
    };
    // clang-format off
    const Case cases[] = {
        {false, false, &user, "pw"},        {false, false, &admin, "*"},
        {false, false, &domainAdmin, "*"},  {false, true, &domainAdmin, "pw"},
        {true, false, &user, "*"},          {true, true, &admin, "*"},
        {false, false, &list, ""},          {true, false, &list, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        s.C_Accounts_Policies_Pass_DenyExport = c.DenyExport;
        s.C_Accounts_Policies_Pass_AllowAdminPass = c.AllowAdminPass;
        std::string shown = "untouched";
        GetDisplayPassword(*c.Setting, shown);
        EXPECT_EQ(shown, c.Shown) << c.DenyExport << c.AllowAdminPass << " "
                                  << c.Setting->Aliases.str();
    }
}

TEST_F(PasswordTest, PolicyRules) {
    struct Case {
        bool UserAlias;
        std::uint8_t MinLength, Digits, NonAlphaNum, Alpha;
        const char* Password;
        const char* Mailbox;
        const char* Alias;
        bool Passes;
    };
    // clang-format off
    const Case cases[] = {
        {false, 6, 1, 1, 2, "ab1!cd", "x", "x", true},
        {false, 6, 1, 1, 2, "ab12cd", "x", "x", false},   // no other character
        {false, 6, 1, 1, 2, "ab1!c", "x", "x", false},    // too short
        {false, 6, 0, 0, 5, "a1!b2c", "x", "x", false},   // three letters only
        {false, 4, 0, 2, 0, "ab\xe4\xf6", "x", "x", true}, // 8-bit characters count as others
        {false, 0, 9, 9, 9, "a", "x", "x", true},         // no minimum length: no counts
        {true, 0, 0, 0, 0, "JOHN", "john", "sales", false},
        {true, 0, 0, 0, 0, "John", "john@example.com", "sales", false},
        {true, 0, 0, 0, 0, "john", "other", "sales;john", false},
        {true, 0, 0, 0, 0, "johnny", "john", "sales;john", true},
        {false, 0, 0, 0, 0, "john", "john", "john", true},
    };
    // clang-format on
    TMailServer& s = MailServer();
    for (const Case& c : cases) {
        s.C_Accounts_Policies_Pass_UserAlias = c.UserAlias;
        s.Config.C_Accounts_Policies_Pass_MinLength = c.MinLength;
        s.Config.C_Accounts_Policies_Pass_Digits = c.Digits;
        s.C_Accounts_Policies_Pass_NonAlphaNum = c.NonAlphaNum;
        s.C_Accounts_Policies_Pass_Alpha = c.Alpha;
        EXPECT_EQ(CheckPasswordPolicy(c.Password, c.Mailbox, c.Alias), c.Passes) << c.Password;
    }
}

TEST_F(PasswordTest, GeneratedPasswordsFollowTheSettings) {
    TMailServer& s = MailServer();
    struct Case {
        std::uint8_t MinLength, Digits, Specials;
        std::size_t Length, MinDigits, MinSpecials;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 0, 8, 0, 0}, {12, 3, 2, 12, 3, 2}, {2, 5, 0, 2, 2, 0},
        {200, 0, 0, 63, 0, 0}, {63, 1, 1, 63, 1, 1}, {4, 0, 9, 4, 0, 4},
    };
    // clang-format on
    const std::string specials = "~!@#$%&*-_:?.";
    for (const Case& c : cases) {
        s.Config.C_Accounts_Policies_Pass_MinLength = c.MinLength;
        s.Config.C_Accounts_Policies_Pass_Digits = c.Digits;
        s.C_Accounts_Policies_Pass_NonAlphaNum = c.Specials;
        std::set<std::string> seen;
        for (int round = 0; round < 20; ++round) {
            std::string p;
            GeneratePassword(p);
            ASSERT_EQ(p.size(), c.Length);
            std::size_t digits = 0, others = 0;
            for (char ch : p) {
                if (ch >= '0' && ch <= '9')
                    ++digits;
                else if (specials.find(ch) != std::string::npos)
                    ++others;
                else
                    ASSERT_TRUE(ch >= 'a' && ch <= 'z') << p;
            }
            // Specials may land on digits, so digits are only checked
            // where no specials are asked for.
            if (c.Specials == 0) {
                EXPECT_EQ(digits, c.MinDigits) << p;
            }
            EXPECT_EQ(others, c.MinSpecials) << p;
            seen.insert(p);
        }
        if (c.Length >= 8) {
            EXPECT_GT(seen.size(), 15u) << "passwords repeat";
        }
    }
}

}  // namespace
}  // namespace corvane
