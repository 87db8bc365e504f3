#include "config/AccountVariables.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/ContentFilterXML.h"
#include "config/SystemVariables.h"
#include "config/ValueBuffers.h"
#include "config/internal/AccountFields.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "platform/codec/BufferPacking.h"
#include "platform/os/WholeFile.h"
#include "platform/text/DateUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountAccess.h"
#include "store/AccountNameRules.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/DomainUnit.h"
#include "store/PasswordUnit.h"

namespace corvane {

namespace accountfields {

// The layout bits follow the order of the layouts.
static_assert(kLayoutUser == 1 << static_cast<int>(TAccountLayout::User) &&
              kLayoutList == 1 << static_cast<int>(TAccountLayout::List) &&
              kLayoutExecutable == 1 << static_cast<int>(TAccountLayout::Executable) &&
              kLayoutNotification == 1 << static_cast<int>(TAccountLayout::Notification) &&
              kLayoutRoute == 1 << static_cast<int>(TAccountLayout::Route) &&
              kLayoutCatalog == 1 << static_cast<int>(TAccountLayout::Catalog) &&
              kLayoutOther == 1 << static_cast<int>(TAccountLayout::Unknown));

std::uint8_t LayoutBit(std::uint8_t kind) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(AccountLayoutOf(kind)));
}

std::string TextBefore(std::string_view s, char delim) {
    return std::string(s.substr(0, s.find(delim)));
}

std::string TextAfter(std::string_view s, char delim) {
    const std::size_t p = s.find(delim);
    return p == std::string_view::npos ? std::string() : std::string(s.substr(p + 1));
}

std::string TextItem(std::string_view s, std::int32_t index, char delim) {
    for (std::int32_t i = 0; i < index; ++i) {
        const std::size_t p = s.find(delim);
        if (p == std::string_view::npos) return std::string();
        s.remove_prefix(p + 1);
    }
    return TextBefore(s, delim);
}

}  // namespace accountfields

namespace {

using namespace accountfields;

std::string MainAliasAt(const TUserSetting& s, const char* domain) {
    return MainAlias(s) + "@" + (domain ? domain : "");
}

// ---------------------------------------------------------------------------
// Common part

std::int32_t GetName(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(TextBefore(s.NameComment.view(), ';'), buf, size);
}
std::int32_t SetName(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    s.NameComment = TextBefore(ValueBufferToString(buf, size), ';') + ";" +
                    TextAfter(s.NameComment.view(), ';');
    return S_OK;
}
std::int32_t GetComment(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(TextAfter(s.NameComment.view(), ';'), buf, size);
}
std::int32_t SetComment(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    s.NameComment = TextBefore(s.NameComment.view(), ';') + ";" + ValueBufferToString(buf, size);
    return S_OK;
}

// The alias list split into its e-mail aliases (the main alias first) and
// its phone aliases; setting one part keeps the other.
template <bool Phone>
std::int32_t GetAliasPart(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    std::string email, phone;
    SplitAliasList(s.Aliases.view(), email, phone);
    return StringToValueBuffer(Phone ? phone : email, buf, size);
}
template <bool Phone>
std::int32_t SetAliasPart(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    std::string email, phone;
    SplitAliasList(s.Aliases.view(), email, phone);
    const std::string value = ValueBufferToString(buf, size);
    s.Aliases = Phone ? email + ";" + value : value + ";" + phone;
    return S_OK;
}

std::int32_t GetBackup(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(PackBuffer(&s, sizeof(TUserSetting)), buf, size);
}
std::int32_t SetBackup(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    // Only a whole record is taken: a text that unpacks to less would leave
    // the tail of the old record behind the new one.
    return UnpackWholeBuffer(ValueBufferToString(buf, size), &s, sizeof(TUserSetting)) ? S_OK
                                                                                       : E_FAILURE;
}

// A folder of an account that files may be read from and written to; none
// while the interface runs in memory, where the folders of the record are
// another server's.
bool IsUsableFolder(const std::string& folder) {
    return !IsAPIInMemory() && !folder.empty() && IsConfinedAccountPath(folder);
}

// Writes Text as the file (an empty text deletes it; a missing file is
// then fine). False when the file cannot be written or deleted.
bool WriteAccountFile(const std::string& file, const std::string& text) {
    try {
        if (text.empty()) return SaveStringToFile(text, file, true) || !FileExists(file);
        return SaveStringToFile(text, file);
    } catch (const std::exception&) {
        return false;
    }
}

std::string AccountRulesFile(const TUserSetting& s, const char* domain) {
    // A user without a mailbox path has no folder yet.
    if (s.Kind == aaUser && s.Variant.User.MailboxPath.empty()) return std::string();
    std::string folder;
    GetAccountFolder(s, MainAliasAt(s, domain), folder);
    return IsUsableFolder(folder) ? folder + "filter.dat" : std::string();
}
std::int32_t GetRulesContentXML(const TUserSetting& s, void* buf, std::int32_t& size,
                                const char* domain) {
    if (!domain || !RuleLinesToContentXMLHook().IsSet()) return E_FAILURE;
    const std::string file = AccountRulesFile(s, domain);
    const std::string lines = file.empty() ? std::string() : LoadFileToString(file);
    return StringToValueBuffer(RuleLinesToContentXMLHook().CallOr(std::string(), lines, true), buf,
                               size);
}
std::int32_t SetRulesContentXML(TUserSetting& s, const void* buf, std::int32_t size,
                                const char* domain) {
    if (!domain) return S_OK;
    if (!ContentXMLToRuleLinesHook().IsSet()) return E_FAILURE;
    const std::string file = AccountRulesFile(s, domain);
    if (file.empty()) return E_FAILURE;
    // Replaced atomically: the services read the file while it changes.
    return SetRulesFileFromXML(file, true, buf, size);
}

// ---------------------------------------------------------------------------
// User accounts

TUserAccount& User(TUserSetting& s) {
    return s.Variant.User;
}
const TUserAccount& User(const TUserSetting& s) {
    return s.Variant.User;
}

std::int32_t GetPassword(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    std::string password;
    GetDisplayPassword(s, password);
    return StringToValueBuffer(password, buf, size);
}
std::int32_t SetPassword(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    User(s).Password = ValueBufferToString(buf, size);
    return S_OK;
}

std::int32_t GetValidTill(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    const double date = User(s).ExpiryDate;
    const double days = std::isfinite(date) ? std::trunc(date) : 0.0;
    const std::int32_t value =
        days > 2147483647.0 || days < -2147483648.0 ? 0 : static_cast<std::int32_t>(days);
    return IntToValueBuffer(value, buf, size);
}
std::int32_t SetValidTill(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    User(s).ExpiryDate = ValueBufferToInt(buf, size);
    return S_OK;
}
std::int32_t GetValidTillDate(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(FormatYMDDate(false, User(s).ExpiryDate), buf, size);
}
std::int32_t SetValidTillDate(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    User(s).ExpiryDate = ParseYMDDate(ValueBufferToString(buf, size));
    return S_OK;
}

std::int32_t GetSendLimit(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return IntToValueBuffer(static_cast<std::int32_t>(s.SendLimit()), buf, size);
}
std::int32_t SetSendLimit(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    s.SetSendLimit(static_cast<std::uint32_t>(ValueBufferToInt(buf, size)));
    return S_OK;
}

// The administrator kinds exclude each other.
std::int32_t SetDomainAdmin(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const bool on = ValueBufferToBool(buf, size);
    User(s).DomainAdmin = on;
    if (on) User(s).Admin = false;
    return S_OK;
}
std::int32_t SetAdmin(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const bool on = ValueBufferToBool(buf, size);
    User(s).Admin = on;
    if (on) User(s).DomainAdmin = false;
    return S_OK;
}
std::int32_t GetDomainAdmin(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return BoolToValueBuffer(User(s).DomainAdmin, buf, size);
}
std::int32_t GetAdmin(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return BoolToValueBuffer(User(s).Admin, buf, size);
}

// The responder byte: the mode in bits 0-1, the period in days in 2-7.
std::int32_t GetRespond(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return IntToValueBuffer(User(s).Responder & 0x03, buf, size);
}
std::int32_t SetRespond(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    // Only the mode's own two bits change: a larger number would spill
    // into the period.
    const std::int32_t mode = ValueBufferToInt(buf, size) & 0x03;
    User(s).Responder = static_cast<std::uint8_t>((User(s).Responder & 0xFC) | mode);
    return S_OK;
}
std::int32_t GetRespondPeriod(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return IntToValueBuffer(User(s).Responder >> 2, buf, size);
}
std::int32_t SetRespondPeriod(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const std::int32_t period = ValueBufferToInt(buf, size);
    User(s).Responder = static_cast<std::uint8_t>(((period << 2) & 0xFC) | (User(s).Responder & 3));
    return S_OK;
}

// The responder field: file;from-till.
std::string ResponderRange(const TUserSetting& s) {
    return TextItem(User(s).ResponderFile.view(), 1, ';');
}
std::int32_t GetRespondWith(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(TextBefore(User(s).ResponderFile.view(), ';'), buf, size);
}
std::int32_t SetRespondWith(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    User(s).ResponderFile = ValueBufferToString(buf, size) + ";" + ResponderRange(s);
    return S_OK;
}
std::string RangeFrom(const TUserSetting& s) {
    return TextBefore(ResponderRange(s), '-');
}
std::string RangeTill(const TUserSetting& s) {
    return TextItem(ResponderRange(s), 1, '-');
}
void SetResponderRange(TUserSetting& s, const std::string& range) {
    User(s).ResponderFile = TextBefore(User(s).ResponderFile.view(), ';') + ";" + range;
}
std::int32_t GetRespondFrom(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(RangeFrom(s), buf, size);
}
std::int32_t SetRespondFrom(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const std::string value = ValueBufferToString(buf, size);
    SetResponderRange(s, value.empty() ? std::string() : value + "-" + RangeTill(s));
    return S_OK;
}
std::int32_t GetRespondTill(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(RangeTill(s), buf, size);
}
std::int32_t SetRespondTill(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const std::string value = ValueBufferToString(buf, size);
    SetResponderRange(s, value.empty() ? std::string() : RangeFrom(s) + "-" + value);
    return S_OK;
}

// Files of the user's mail folder. A record without a mailbox path has no
// folder yet (the files would land in the mail root), and a path that
// climbs out of the installation is never used.
std::string MailFolderFile(const TUserSetting& s, const char* name) {
    const std::string path = User(s).MailboxPath.str();
    if (path.empty() || !IsConfinedAccountPath(path)) return std::string();
    std::string folder;
    GetAccountMailboxPath(path, false, "", folder);
    return IsUsableFolder(folder) ? folder + name : std::string();
}
std::int32_t GetMailFolderText(const TUserSetting& s, const char* name, void* buf,
                               std::int32_t& size) {
    const std::string file = MailFolderFile(s, name);
    return StringToValueBuffer(file.empty() ? std::string() : LoadFileToString(file), buf, size);
}
std::int32_t GetResponderContent(const TUserSetting& s, void* buf, std::int32_t& size,
                                 const char*) {
    return GetMailFolderText(s, "responder.dat", buf, size);
}
std::int32_t SetResponderContent(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const std::string file = MailFolderFile(s, "responder.dat");
    if (file.empty() || !WriteAccountFile(file, ValueBufferToString(buf, size))) return E_FAILURE;
    // The text now comes from responder.dat, not from a named file.
    if (!TextBefore(User(s).ResponderFile.view(), ';').empty())
        User(s).ResponderFile = ';' + ResponderRange(s);
    return S_OK;
}
std::int32_t GetNoRespondContent(const TUserSetting& s, void* buf, std::int32_t& size,
                                 const char*) {
    return GetMailFolderText(s, "norespond.dat", buf, size);
}
std::int32_t SetNoRespondContent(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const std::string file = MailFolderFile(s, "norespond.dat");
    if (file.empty() || !WriteAccountFile(file, ValueBufferToString(buf, size))) return E_FAILURE;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Computed values

std::int32_t GetFullMailboxPath(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    std::string folder;
    GetAccountFolder(s, "", folder);
    return StringToValueBuffer(folder.empty() ? std::string("-1") : folder, buf, size);
}

std::int32_t GetPasswordExpired(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return BoolToValueBuffer(CheckPasswordExpiry(s, true), buf, size);
}

std::int32_t GetMailboxQuota(const TUserSetting& s, void* buf, std::int32_t& size,
                             const char* domain) {
    std::int32_t quota = 0;
    if (User(s).MailboxLimitOn || !domain) {
        quota = User(s).MailboxLimit;
    } else if (MailServer().Config.C_Accounts_Global_Domains_UseUserLimits) {
        TDomainConfig config;
        const std::int32_t index = GetDomainIndex(domain, true);
        if (index >= 0 && GetDomainConfigByIndex(config, index)) quota = config.D_UserMailbox;
    }
    return IntToValueBuffer(quota, buf, size);
}

std::int32_t GetMailboxSize(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    // The walk writes size caches and removes stale copies in the folders it
    // visits, so it runs only on a confined mailbox path.
    std::int64_t bytes = 0;
    std::int64_t count = 0;
    const std::string path = User(s).MailboxPath.str();
    if (!path.empty() && IsConfinedAccountPath(path)) {
        std::string folder;
        GetAccountMailboxPath(path, false, "", folder);
        GetFolderTotals(folder, bytes, count, false);
    }
    return IntToValueBuffer(static_cast<std::int32_t>(bytes / 1024), buf, size);
}

// The support rule: the global switch, then, for a restricted service of an
// account of a known domain, the account's own test.
template <class Test>
std::int32_t SupportValue(bool global, std::int32_t mode, const char* domain, Test test, void* buf,
                          std::int32_t& size) {
    bool value = global;
    if (value && domain && (mode & 1)) value = test();
    return BoolToValueBuffer(value, buf, size);
}

bool AntiSpamTest(const TUserSetting& s, const char* domain, bool quarantine) {
    const std::string address = MainAliasAt(s, domain);
    if (AccountAntiSpamTestHook().IsSet())
        return AccountAntiSpamTestHook().CallOr(false, address, s, quarantine);
    return (User(s).ServiceFlags & (quarantine ? usfNoQuarantine : usfNoAntiSpam)) == 0;
}

std::int32_t GetASSupport(const TUserSetting& s, void* buf, std::int32_t& size,
                          const char* domain) {
    const TMailServer& m = MailServer();
    return SupportValue(
        m.C_AS_General_Enable, m.C_AS_General_ProcessingMode, domain,
        [&] { return AntiSpamTest(s, domain, false); }, buf, size);
}
std::int32_t GetQuarantineSupport(const TUserSetting& s, void* buf, std::int32_t& size,
                                  const char* domain) {
    const TMailServer& m = MailServer();
    bool global = m.C_AS_General_Enable;
    if (global) {
        TAntiSpamSettings settings;
        AntiSpamSettingsHook().CallOr(false, settings, false);
        global = settings.SpamChallenge;
    }
    return SupportValue(
        global, m.C_AS_Challenge_ProcessingMode, domain,
        [&] { return AntiSpamTest(s, domain, true); }, buf, size);
}
std::int32_t GetSpamFolderSupport(const TUserSetting& s, void* buf, std::int32_t& size,
                                  const char*) {
    const std::uint8_t mode = User(s).SpamFolder;
    return BoolToValueBuffer(MailServer().C_AS_General_Enable && (mode == 0 || mode == 2), buf,
                             size);
}

bool WebServiceEnabled(TWebServiceKind service) {
    return !WebServiceEnabledHook().IsSet() || WebServiceEnabledHook().CallOr(true, service);
}

template <TCheckAccountType Service>
std::int32_t GetServiceSupport(const TUserSetting& s, void* buf, std::int32_t& size,
                               const char* domain) {
    const TMailServer& m = MailServer();
    bool global = false;
    std::int32_t mode = 0;
    switch (Service) {
        case catSIP:
            global = m.C_System_Services_SIP_Enable;
            mode = m.C_System_Services_SIP_Mode;
            break;
        case catAV:
            global = m.Config.C_AV_General_IntegratedAV;
            mode = m.C_AV_General_ProcessingMode;
            break;
        case catIM:
            global = !m.C_IM_General_Disable;
            mode = m.C_IM_ProcessingMode;
            break;
        case catGW:
            global = m.C_GW_General_Disable != 1;
            mode = m.C_GW_ProcessingMode;
            break;
        case catSyncML:
            global = WebServiceEnabled(wskSyncML);
            mode = m.C_SyncML_ProcessingMode;
            break;
        case catFTP:
            global = m.C_FTPService_Active;
            mode = m.C_FTPService_ProcessingMode;
            break;
        case catSMS:
            global = m.C_SMSService_Active;
            mode = m.C_SMSService_ProcessingMode;
            break;
        case catActiveSync:
            global = WebServiceEnabled(wskActiveSync);
            mode = m.C_ActiveSync_ProcessingMode;
            break;
        case catWebDAV:
            global = WebServiceEnabled(wskWebDAV);
            mode = m.C_WebDAV_ProcessingMode;
            break;
        default:
            break;
    }
    return SupportValue(
        global, mode, domain, [&] { return IsServiceAllowed(s, domain, Service); }, buf, size);
}

// ---------------------------------------------------------------------------
// The table of the common part, the user accounts and the computed values.

#define FIELD CORVANE_ACCOUNT_FIELD
#define USER(member) FIELD(Variant.User.member)

constexpr std::uint8_t kAll = kLayoutAll;
constexpr std::uint8_t kUser = kLayoutUser;
constexpr auto kFlags259 = static_cast<std::uint16_t>(offsetof(TUserSetting, AccessFlags));

// clang-format off
constexpr TField kUserFields[] = {
    {0x00, kAll, IntAt(FIELD(Kind))},
    {0x01, kAll, IntAt(FIELD(AntiSpamIndex))},
    {0x02, kAll, {}, GetName, SetName},
    {0x05, kAll, {}, GetComment, SetComment},
    {0x03, kAll, TextAt(FIELD(Aliases))},
    {0x4F, kAll, {}, GetAliasPart<false>, SetAliasPart<false>},
    {0x55, kAll, {}, GetAliasPart<true>, SetAliasPart<true>},
    {0x04, kAll, BitOnAt(kFlags259, 1, uafAVScan)},
    {0x09, kAll, BitOffAt(kFlags259, 1, uafNoAntiSpam)},
    {0x4E, kAll, BitOffAt(kFlags259, 1, uafNoSIP)},
    {0x0A, kAll, BitOffAt(kFlags259, 1, uafNoQuarantine)},
    {0x56, kAll, BitOffAt(kFlags259, 1, uafNoSyncML)},
    {0x226, kAll, BitOffAt(kFlags259, 1, uafNoActiveSync)},
    {0x225, kAll, BitOffAt(kFlags259, 1, uafNoSMS)},
    {0x224, kAll, BitOffAt(kFlags259, 1, uafNoFTP)},
    {0x227, kAll, BitOffAt(kFlags259, 1, uafNoWebDAV)},
    {0x06, kAll, {}, GetBackup, SetBackup},
    {0x08, kAll, {}, GetRulesContentXML, SetRulesContentXML},

    {0x10, kUser, TextAt(USER(Mailbox))},
    {0x21, kUser, {}, GetPassword, SetPassword},
    {0x11, kUser, IntAt(USER(State))},
    {0x12, kUser, BoolAt(USER(ExpiryOn))},
    {0x13, kUser, {}, GetValidTill, SetValidTill},
    {0x293, kUser, {}, GetValidTillDate, SetValidTillDate},
    {0x3C, kUser, BoolAt(USER(AddEnvelopeTo))},
    {0x16, kUser, BoolAt(USER(ExpiryNotice))},
    // The two halves of the 32-bit word at 660.
    {0x17, kUser, IntAt(660, 2)},
    {0x41, kUser, IntAt(662, 2)},
    {0x18, kUser, IntAt(USER(AuthMode))},
    {0x19, kUser, IntAt(USER(Protocols))},
    {0x1A, kUser, TextAt(USER(IMAPMailbox))},
    {0x1B, kUser, IntAt(USER(MaxMessageSize))},
    {0x3F, kUser, BoolAt(USER(SpamAdmin))},
    {0x3B, kUser, BoolAt(USER(NoMailingLists))},
    {0x40, kUser, IntAt(USER(SpamFolder))},
    {0x43, kUser, IntAt(USER(QuarantineReports))},
    {0x1E, kUser, BoolAt(USER(ETRN))},
    {0x1F, kUser, BoolAt(USER(DeleteWhenExpired))},
    {0x20, kUser, BoolAt(USER(NullAccount))},
    {0x22, kUser, TextAt(USER(AuthModeValue))},
    {0x3A, kUser, {}, GetSendLimit, SetSendLimit},
    {0x24, kUser, {}, GetDomainAdmin, SetDomainAdmin},
    {0x307, kUser, BitOnAt(USER(CopyFilterFlags), ucfFilterIncomingCopies)},
    {0x308, kUser, BitOnAt(USER(CopyFilterFlags), ucfFilterOutgoingCopies)},
    {0x39, kUser, IntAt(USER(SendVolumeLimit))},
    {0x25, kUser, TextAt(USER(MailboxPath))},
    {0x4D, kUser, TextAt(USER(AlternateEmail))},
    {0x26, kUser, {}, GetAdmin, SetAdmin},
    {0x27, kUser, BoolAt(USER(MailboxLimitOn))},
    {0x28, kUser, IntAt(USER(MailboxLimit))},
    {0x3E, kUser, BoolAt(USER(RespondOnlyIfToMe))},
    {0x2A, kUser, {}, GetRespond, SetRespond},
    {0x42, kUser, {}, GetRespondPeriod, SetRespondPeriod},
    {0x2B, kUser, BitOnAt(USER(ServiceFlags), usfLocalDomainOnly)},
    {0x45, kUser, BitOffAt(USER(ServiceFlags), usfNoSMTP)},
    {0x46, kUser, BitOffAt(USER(ServiceFlags), usfNoPOP3IMAP)},
    {0x4A, kUser, BitOffAt(USER(ServiceFlags), usfNoIM)},
    {0x47, kUser, BitOffAt(USER(ServiceFlags), usfNoWebMail)},
    {0x48, kUser, BitOffAt(USER(ServiceFlags), usfNoAntiSpam)},
    {0x4B, kUser, BitOffAt(USER(ServiceFlags), usfNoGroupware)},
    {0x49, kUser, BitOffAt(USER(ServiceFlags), usfNoQuarantine)},
    {0x2C, kUser, BoolAt(USER(UseRemoteAddress))},
    {0x2D, kUser, TextAt(USER(ForwardTo))},
    {0x2E, kUser, {}, GetRespondWith, SetRespondWith},
    {0x44, kUser, {}, GetRespondFrom, SetRespondFrom},
    {0x4C, kUser, {}, GetRespondTill, SetRespondTill},
    {0x3D, kUser, TextAt(USER(ReplyFrom))},
    {0x2F, kUser, TextAt(USER(CopyIncomingTo))},
    {0x30, kUser, TextAt(USER(CopyOutgoingTo))},
    {0x31, kUser, TextAt(USER(NotificationFile))},
    {0x32, kUser, BoolAt(USER(DeleteOlder))},
    {0x33, kUser, IntAt(USER(DeleteOlderDays))},
    {0x34, kUser, BoolAt(USER(ForwardOlder))},
    {0x35, kUser, IntAt(USER(ForwardOlderDays))},
    {0x36, kUser, TextAt(USER(ForwardOlderTo))},
    {0x37, kUser, TextAt(USER(RemoteAddress))},
    {0xE0, kUser, {}, GetResponderContent, SetResponderContent},
    {kNoRespondContentId, kUser, {}, GetNoRespondContent, SetNoRespondContent},

    // The folder of any kind of account.
    {0x1C, kAll, {}, GetFullMailboxPath},
    {0x102, kUser, {}, GetPasswordExpired},
    {0x103, kUser, {}, GetMailboxQuota},
    {0x104, kUser, {}, GetMailboxSize},
    {0xE2, kUser, {}, GetASSupport},
    {0xE1, kUser, {}, GetQuarantineSupport},
    {0xE3, kUser, {}, GetSpamFolderSupport},
    {0x105, kUser, {}, GetServiceSupport<catSIP>},
    {0x220, kUser, {}, GetServiceSupport<catAV>},
    {0x221, kUser, {}, GetServiceSupport<catIM>},
    {0x222, kUser, {}, GetServiceSupport<catGW>},
    {0x223, kUser, {}, GetServiceSupport<catSyncML>},
    {0x228, kUser, {}, GetServiceSupport<catFTP>},
    {0x229, kUser, {}, GetServiceSupport<catSMS>},
    {0x22A, kUser, {}, GetServiceSupport<catActiveSync>},
    {0x22B, kUser, {}, GetServiceSupport<catWebDAV>},
};
// clang-format on
static_assert(StoredFieldsWellFormed(kUserFields));

#undef USER
#undef FIELD

const std::unordered_map<std::int32_t, const TField*>& FieldsById() {
    static const auto map = [] {
        std::unordered_map<std::int32_t, const TField*> result;
        for (const TField& f : kUserFields) result.emplace(f.Id, &f);
        for (const TField& f : OtherKindFields()) result.emplace(f.Id, &f);
        return result;
    }();
    return map;
}

const TField* FindField(std::int32_t id) {
    const auto& map = FieldsById();
    const auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}

// The checks both routines make first; the entry of Id, or nullptr with
// Code set.
const TField* CheckCall(std::int32_t settingSize, std::int32_t id, std::int32_t& code) {
    code = E_FAILURE;
    if (!APIVariablesReady()) {
        code = E_CONFIG;
        return nullptr;
    }
    if (settingSize < static_cast<std::int32_t>(sizeof(TUserSetting))) {
        code = E_PARAMS;
        return nullptr;
    }
    if (id < 0) return nullptr;
    return FindField(id);
}

}  // namespace

std::int32_t GetAccountValue(const void* setting, std::int32_t settingSize, std::int32_t id,
                             void* buf, std::int32_t& size, const char* domain) {
    std::int32_t code = E_FAILURE;
    const TField* f = CheckCall(settingSize, id, code);
    if (!f || !setting) return code;
    TUserSetting s;
    std::memcpy(&s, setting, sizeof s);
    if (!(f->Layouts & LayoutBit(s.Kind))) return E_FAILURE;
    if (f->Get) return f->Get(s, buf, size, domain);
    return FieldToValueBuffer(&s, f->Field, buf, size);
}

std::int32_t SetAccountValue(void* setting, std::int32_t settingSize, std::int32_t id,
                             const void* buf, std::int32_t size, const char* domain) {
    std::int32_t code = E_FAILURE;
    const TField* f = CheckCall(settingSize, id, code);
    if (!f || !setting) return code;
    TUserSetting s;
    std::memcpy(&s, setting, sizeof s);
    if (!(f->Layouts & LayoutBit(s.Kind))) return E_FAILURE;
    if (f->Get && !f->Set) return E_FAILURE;  // computed
    const std::int32_t result =
        f->Set ? f->Set(s, buf, size, domain) : ValueBufferToField(&s, f->Field, buf, size);
    // The caller's record changes only when the whole write succeeded.
    if (result == S_OK) std::memcpy(setting, &s, sizeof s);
    return result;
}

bool IsAccountVariableOfKind(std::int32_t id, std::uint8_t kind) {
    const TField* f = id < 0 ? nullptr : FindField(id);
    return f && (f->Layouts & LayoutBit(kind)) != 0;
}

TAccountAntiSpamTestHook& AccountAntiSpamTestHook() {
    static TAccountAntiSpamTestHook hook;
    return hook;
}
TWebServiceEnabledHook& WebServiceEnabledHook() {
    static TWebServiceEnabledHook hook;
    return hook;
}

}  // namespace corvane
