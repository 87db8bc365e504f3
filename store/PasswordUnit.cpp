#include "store/PasswordUnit.h"

#include <memory>
#include <mutex>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "crypto/cipher/Blowfish.h"
#include "platform/codec/Base64.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"

namespace corvane {
namespace {

constexpr std::size_t kStoredPasswordCapacity = 127;

// The one cipher of the process and the key it was set up with. Guarded by
// `mutex` (inside tlStandard), so that the cipher's chaining state is
// never shared between two codings even before the lock table exists.
struct PasswordCipher {
    std::mutex mutex;
    std::unique_ptr<TCipher_Blowfish> cipher;
    std::string folder;  // configuration folder the key was read for
    std::string key;
    bool keyLoaded = false;
};

PasswordCipher& State() {
    static PasswordCipher state;
    return state;
}

std::string ReadKeyFile() {
    const std::string text = LoadFileToString(PasswordCipherKeyFileName());
    const std::size_t end = text.find_first_of("\r\n");
    std::string key = text.substr(0, end);
    if (key.empty()) key = std::string(kDefaultPasswordCipherKey);
    return key;
}

// Makes sure the key of the current configuration folder is loaded (a
// new key drops the cipher). Caller holds the state's mutex.
void EnsureKeyLocked(PasswordCipher& s) {
    const std::string folder = ConfigFolder();
    if (s.keyLoaded && folder == s.folder) return;
    s.key = ReadKeyFile();
    s.folder = folder;
    s.keyLoaded = true;
    s.cipher.reset();
}

// The cipher keyed with the current key. Caller holds the state's mutex.
TCipher_Blowfish& KeyedCipherLocked(PasswordCipher& s) {
    EnsureKeyLocked(s);
    if (!s.cipher) {
        auto cipher = std::make_unique<TCipher_Blowfish>();
        cipher->InitKey(s.key, nullptr);
        s.cipher = std::move(cipher);
    }
    return *s.cipher;
}

std::string CutStored(std::string text) {
    if (text.size() > kStoredPasswordCapacity) text.resize(kStoredPasswordCapacity);
    return text;
}

std::string EncodeWith(TCipher& cipher, std::string_view password) {
    std::string coded;
    try {
        coded = "~#1" + Base64Encode(cipher.EncodeString(password));
    } catch (...) {
        cipher.ResetFeedback();
        throw;
    }
    cipher.ResetFeedback();
    return CutStored(std::move(coded));
}

std::string DecodeWith(TCipher& cipher, std::string_view stored) {
    std::string plain;
    try {
        plain = cipher.DecodeString(Base64Decode(stored.substr(3)));
    } catch (...) {
        cipher.ResetFeedback();
        throw;
    }
    cipher.ResetFeedback();
    return CutStored(std::move(plain));
}

bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetterChar(char c) {
    const char u = UpperCaseChar(c);
    return u >= 'A' && u <= 'Z';
}

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSpecials = "~!@#$%&*-_:?.";

char RandomCharOf(std::string_view set) {
    return set[SecureRandomBelow(static_cast<std::uint32_t>(set.size()))];
}

// Places random characters of Set at random positions of Password that do
// not already hold one of them, until Wanted were placed or every position
// could hold one.
void PlaceRandomChars(std::string& password, std::string_view set, std::size_t wanted) {
    const std::size_t n = password.size();
    std::size_t placed = 0;
    while (placed < wanted && placed < n) {
        const char c = RandomCharOf(set);
        const std::size_t at = SecureRandomBelow(static_cast<std::uint32_t>(n));
        if (set.find(password[at]) != std::string_view::npos) continue;
        password[at] = c;
        ++placed;
    }
}

}  // namespace

std::string PasswordCipherKeyFileName() {
    return ConfigFolder() + "passwordkey.dat";
}

std::string PasswordCipherKey() {
    TGlobalLockGuard standard(tlStandard);
    PasswordCipher& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    EnsureKeyLocked(s);
    return s.key;
}

void ReloadPasswordCipherKey() {
    TGlobalLockGuard standard(tlStandard);
    PasswordCipher& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.keyLoaded = false;
    s.cipher.reset();
}

bool IsPasswordLengthAllowed(std::string_view password) noexcept {
    return password.size() <= kMaxAccountPasswordLength;
}

bool IsCodedPassword(std::string_view stored) noexcept {
    return stored.size() > 2 && stored[0] == '~' && stored[1] == '#';
}

bool CryptAccountPassword(std::string& password, bool encode) {
    if (encode) {
        if (!IsPasswordLengthAllowed(password)) return false;
        if (!MailServer().C_Accounts_Policies_Pass_Encrypt) return true;
    } else if (!IsCodedPassword(password)) {
        return true;
    }
    try {
        TGlobalLockGuard standard(tlStandard);
        PasswordCipher& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        TCipher_Blowfish& cipher = KeyedCipherLocked(s);
        password = encode ? EncodeWith(cipher, password) : DecodeWith(cipher, password);
    } catch (...) {
        // The password stays as it was; a log-in with it then fails.
    }
    return true;
}

bool CryptAccountPassword(VeryShortString& password, bool encode) {
    std::string text = password.str();
    const bool ok = CryptAccountPassword(text, encode);
    password = text;
    return ok;
}

std::string EncodePasswordWithKey(std::string_view password, std::string_view key) {
    TCipher_Blowfish cipher;
    cipher.InitKey(key, nullptr);
    return EncodeWith(cipher, password);
}

std::string DecodePasswordWithKey(std::string_view stored, std::string_view key) {
    if (!IsCodedPassword(stored)) return std::string(stored);
    TCipher_Blowfish cipher;
    cipher.InitKey(key, nullptr);
    return DecodeWith(cipher, stored);
}

void GetDisplayPassword(const TUserSetting& setting, std::string& password) {
    password.clear();
    if (setting.Kind != aaUser) return;
    const TMailServer& settings = MailServer();
    const TUserAccount& user = setting.Variant.User;
    bool hidden = settings.C_Accounts_Policies_Pass_DenyExport != 0;
    if (!settings.C_Accounts_Policies_Pass_AllowAdminPass && (user.Admin || user.DomainAdmin))
        hidden = true;
    if (hidden)
        password.assign(1, '*');
    else
        password = user.Password.str();
}

bool CheckPasswordPolicy(std::string_view password, std::string_view mailbox,
                         std::string_view alias) {
    const TMailServer& settings = MailServer();
    if (settings.C_Accounts_Policies_Pass_UserAlias) {
        const std::string_view name = mailbox.substr(0, mailbox.find('@'));
        if (SameText(password, name)) return false;
        if (MatchItemLists(password, alias, false)) return false;
    }
    const std::size_t minLength = settings.Config.C_Accounts_Policies_Pass_MinLength;
    if (minLength == 0) return true;
    if (password.size() < minLength) return false;
    std::size_t digits = 0, letters = 0, others = 0;
    for (const char c : password) {
        if (IsDigitChar(c))
            ++digits;
        else if (IsLetterChar(c))
            ++letters;
        else
            ++others;
    }
    return digits >= settings.Config.C_Accounts_Policies_Pass_Digits &&
           others >= settings.C_Accounts_Policies_Pass_NonAlphaNum &&
           letters >= settings.C_Accounts_Policies_Pass_Alpha;
}

void GeneratePassword(std::string& password) {
    const TMailServer& settings = MailServer();
    std::size_t n = settings.Config.C_Accounts_Policies_Pass_MinLength;
    if (n == 0) n = 8;
    if (n >= 63) n = 63;
    password.assign(n, 'A');
    for (char& c : password) c = RandomCharOf(kLetters);
    PlaceRandomChars(password, kDigits, settings.Config.C_Accounts_Policies_Pass_Digits);
    PlaceRandomChars(password, kSpecials, settings.C_Accounts_Policies_Pass_NonAlphaNum);
    password = LowerCase(password);
}

}  // namespace corvane
