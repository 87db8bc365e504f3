#include "store/UsersRowFormat.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/PasswordUnit.h"

namespace corvane {
namespace {

// How a column holds its field(s). Offsets are positions in the record.
enum TColumnConv : std::uint8_t {
    ccText,       // ShortString at Offset, Capacity characters
    ccTextLower,  // the same, lower-cased on writing
    ccPassword,   // a user's password: coded on writing, decoded on reading
    ccFlag,       // ByteBool at Offset, '1' / '0'
    ccByte,       // byte at Offset as an integer
    ccWord,       // 16 bits at Offset
    ccLong,       // 32 bits at Offset
    ccDate,       // TDateTime at Offset as a Julian day number
    ccTwoFlags,   // ByteBool at Offset + 2 x ByteBool at Offset2
    ccTwoBytes,   // byte at Offset + 256 x byte at Offset2
    ccNonZero,    // byte at Offset written as an integer, read as 1 when not 0
    ccNullBits,   // user U_NULL
    ccETRNBits,   // user U_ETRN
    ccForceFrom,  // user U_ForceFromAddress
    ccSendLimit,  // user U_NumberSendLimit
    ccListLimit,  // list U_NumberSendLimit
};

struct TRowColumn {
    const char* Name;
    TColumnConv Conv;
    std::uint16_t Offset;
    std::uint8_t Capacity;
    std::uint16_t Offset2;
    bool HeaderOnly;  // read also in header-only mode
};

#define CORVANE_AT(member) static_cast<std::uint16_t>(offsetof(TUserSetting, member))
#define CORVANE_CAP(member) static_cast<std::uint8_t>(sizeof(TUserSetting{}.member) - 1)
#define CORVANE_COL(name, conv, member)                               \
    TRowColumn {                                                      \
        name, conv, CORVANE_AT(member), CORVANE_CAP(member), 0, false \
    }
#define CORVANE_COL2(name, conv, member, member2)                     \
    TRowColumn {                                                      \
        name, conv, CORVANE_AT(member), 0, CORVANE_AT(member2), false \
    }
#define CORVANE_HDR(name, conv, member)                              \
    TRowColumn {                                                     \
        name, conv, CORVANE_AT(member), CORVANE_CAP(member), 0, true \
    }
#define U(f) Variant.User.f
#define L(f) Variant.List.f
#define E(f) Variant.Executable.f
#define N(f) Variant.Notification.f
#define R(f) Variant.Route.f
#define C(f) Variant.Catalog.f

// clang-format off
const TRowColumn kUserColumns[] = {
    CORVANE_COL("U_Mailbox",              ccTextLower, U(Mailbox)),
    CORVANE_COL("U_AccountDisabled",      ccByte,      U(State)),
    CORVANE_COL("U_AccountValid",         ccFlag,      U(ExpiryOn)),
    CORVANE_COL("U_AccountValidTill",     ccDate,      U(ExpiryDate)),
    CORVANE_COL("U_ValidityReport",       ccFlag,      U(ExpiryNotice)),
    CORVANE_COL("U_ValidityReportDays",   ccLong,      U(NoticeAndInactivity)),
    CORVANE_COL("U_AuthMode",             ccByte,      U(AuthMode)),
    CORVANE_COL("U_AccountType",          ccByte,      U(Protocols)),
    CORVANE_COL("U_IMAPMailbox",          ccText,      U(IMAPMailbox)),
    CORVANE_COL("U_DontShowMessagesSize", ccLong,      U(MaxMessageSize)),
    CORVANE_COL("U_DeleteExpire",         ccFlag,      U(DeleteWhenExpired)),
    CORVANE_COL("U_NULL",                 ccNullBits,  U(NullAccount)),
    CORVANE_COL("U_ETRN",                 ccETRNBits,  U(ETRN)),
    CORVANE_COL("U_Password",             ccPassword,  U(Password)),
    CORVANE_COL("U_AuthModeValue",        ccText,      U(AuthModeValue)),
    CORVANE_COL("U_IASCustom",            ccByte,      U(QuarantineReports)),
    CORVANE_HDR("U_DomainAdmin",          ccFlag,      U(DomainAdmin)),
    CORVANE_COL("U_MailboxPath",          ccText,      U(MailboxPath)),
    CORVANE_HDR("U_Admin",                ccFlag,      U(Admin)),
    CORVANE_COL("U_MaxBox",               ccFlag,      U(MailboxLimitOn)),
    CORVANE_COL("U_MaxBoxSize",           ccLong,      U(MailboxLimit)),
    CORVANE_COL("U_RespondOnlyIfToMe",    ccFlag,      U(RespondOnlyIfToMe)),
    CORVANE_COL("U_Respond",              ccByte,      U(Responder)),
    CORVANE_COL("U_ServicesAccess",       ccByte,      U(ServiceFlags)),
    CORVANE_COL("U_UseRemoteAddress",     ccFlag,      U(UseRemoteAddress)),
    CORVANE_COL("U_ForwardTo",            ccText,      U(ForwardTo)),
    CORVANE_COL("U_RespondWith",          ccText,      U(ResponderFile)),
    CORVANE_COL("U_MailIn",               ccText,      U(CopyIncomingTo)),
    CORVANE_COL("U_MailOut",              ccText,      U(CopyOutgoingTo)),
    CORVANE_COL("U_ValidReport",          ccText,      U(NotificationFile)),
    CORVANE_COL("U_DeleteOlder",          ccFlag,      U(DeleteOlder)),
    CORVANE_COL("U_DeleteOlderDays",      ccLong,      U(DeleteOlderDays)),
    CORVANE_COL("U_ForwardOlder",         ccFlag,      U(ForwardOlder)),
    CORVANE_COL("U_ForwardOlderDays",     ccLong,      U(ForwardOlderDays)),
    CORVANE_COL("U_ForceFromAddress",     ccForceFrom, U(ReplyFrom)),
    CORVANE_COL("U_ForwardOlderTo",       ccText,      U(ForwardOlderTo)),
    CORVANE_COL("U_RemoteAddress",        ccText,      U(RemoteAddress)),
    CORVANE_COL("U_NoMailList",           ccFlag,      U(NoMailingLists)),
    CORVANE_COL("U_NumberSendLimit",      ccSendLimit, U(SendLimitLow)),
    CORVANE_COL("U_MegabyteSendLimit",    ccWord,      U(SendVolumeLimit)),
};

const TRowColumn kListColumns[] = {
    CORVANE_COL("U_Mailbox",              ccText,      L(ListFile)),
    CORVANE_COL("U_AccountDisabled",      ccFlag,      L(CopyToOwner)),
    CORVANE_COL("U_AccountValid",         ccByte,      L(Digest)),
    CORVANE_HDR("U_AllowRemote",          ccFlag,      L(ListServer)),
    CORVANE_COL("U_ValidityReport",       ccFlag,      L(SendToSender)),
    CORVANE_COL("U_ValidityReportDays",   ccLong,      L(MaxListSize)),
    CORVANE_COL("U_AuthMode",             ccByte,      L(SendAllLists)),
    CORVANE_COL("U_AccountType",          ccFlag,      L(ClientModerated)),
    CORVANE_COL("U_DontShowMessagesSize", ccNonZero,   L(ServerModerated)),
    CORVANE_COL("U_AnyPassword",          ccFlag,      L(DenyEXPN)),
    CORVANE_COL("U_ETRN",                 ccFlag,      L(MaxListOn)),
    CORVANE_COL("U_DeleteExpire",         ccByte,      L(SetValue)),
    CORVANE_COL("U_NULL",                 ccFlag,      L(MembersOnly)),
    CORVANE_COL("U_Password",             ccText,      L(ModeratedPassword)),
    CORVANE_COL("U_IASCustom",            ccByte,      L(NotifyFlags)),
    CORVANE_COL("U_DomainAdmin",          ccByte,      L(SetSender)),
    CORVANE_COL("U_Admin",                ccByte,      L(ValueMode)),
    CORVANE_COL("U_MaxBox",               ccFlag,      L(JoinRight)),
    CORVANE_COL("U_MaxBoxSize",           ccLong,      L(ListBatch)),
    CORVANE_COL("U_RespondOnlyIfToMe",    ccFlag,      L(LeaveRight)),
    CORVANE_COL("U_Respond",              ccFlag,      L(ListsRight)),
    CORVANE_COL("U_ServicesAccess",       ccFlag,      L(WhichRight)),
    CORVANE_COL("U_UseRemoteAddress",     ccFlag,      L(ReviewRight)),
    CORVANE_COL("U_ForwardTo",            ccText,      L(HeaderValue)),
    CORVANE_COL("U_RespondWith",          ccText,      L(HelpFile)),
    CORVANE_COL("U_MailIn",               ccText,      L(SubjectAndHeaders)),
    CORVANE_COL("U_ValidReport",          ccText,      L(FooterFile)),
    CORVANE_COL("U_DeleteOlder",          ccFlag,      L(ListSubject)),
    CORVANE_COL("U_ForwardOlder",         ccByte,      L(ListSender)),
    CORVANE_COL("U_ForceFromAddress",     ccText,      L(HeaderFile)),
    CORVANE_COL("U_ForwardOlderTo",       ccText,      L(JoinLeaveFiles)),
    CORVANE_COL("U_RemoteAddress",        ccText,      L(OwnerAddress)),
    CORVANE_COL2("U_NoMailList",          ccTwoFlags,  L(SeparateTo), L(RemoveDead)),
    CORVANE_COL2("U_NumberSendLimit",     ccListLimit, L(ListFlags), L(MaxMembers)),
    CORVANE_COL("U_MegabyteSendLimit",    ccByte,      L(DefaultRights)),
    CORVANE_COL2("U_ForwardOlderDays",    ccTwoBytes,  L(GroupFlags), L(GroupwareDefaultRights)),
};

const TRowColumn kExecutableColumns[] = {
    CORVANE_COL("U_Mailbox",              ccText,      E(Application)),
    CORVANE_COL("U_MailboxPath",          ccText,      E(Parameters)),
    CORVANE_COL("U_RespondWith",          ccText,      E(ExecForwardCopy)),
    CORVANE_COL("U_MegabyteSendLimit",    ccByte,      E(ExecType)),
    CORVANE_COL("U_ForwardOlderTo",       ccText,      E(ExecPass)),
};

const TRowColumn kNotificationColumns[] = {
    CORVANE_COL("U_Mailbox",              ccText,      N(NotifyTo)),
    CORVANE_COL("U_AccountDisabled",      ccFlag,      N(IntoSubject)),
    CORVANE_COL("U_AccountValid",         ccFlag,      N(SendTo)),
    CORVANE_COL("U_AllowRemote",          ccFlag,      N(SendFrom)),
    CORVANE_COL("U_ValidityReport",       ccFlag,      N(SendSubject)),
    CORVANE_COL("U_ValidityReportDays",   ccLong,      N(Size)),
    CORVANE_COL("U_AuthMode",             ccFlag,      N(SendBody)),
    CORVANE_COL("U_AccountType",          ccFlag,      N(SendDateTime)),
    CORVANE_COL("U_DontShowMessagesSize", ccByte,      N(Count)),
    CORVANE_COL("U_AnyPassword",          ccByte,      N(Sender)),
    CORVANE_COL("U_ETRN",                 ccFlag,      N(Send)),
    CORVANE_COL("U_Password",             ccText,      N(ForwardCopy)),
    CORVANE_COL("U_AuthModeValue",        ccText,      N(KeptText789)),
    CORVANE_COL("U_IASCustom",            ccByte,      N(FilterType)),
    CORVANE_COL("U_RespondWith",          ccText,      N(Subject)),
    CORVANE_COL("U_ValidReport",          ccText,      N(Body)),
    CORVANE_COL("U_ForceFromAddress",     ccText,      N(File)),
    CORVANE_COL("U_ForwardOlderTo",       ccText,      N(From)),
    CORVANE_COL("U_RemoteAddress",        ccText,      N(FilterFile)),
    CORVANE_COL2("U_NoMailList",          ccTwoFlags,  N(IMNotification), N(Kept1301)),
    CORVANE_COL("U_NumberSendLimit",      ccByte,      N(Kept787)),
    CORVANE_COL("U_MegabyteSendLimit",    ccByte,      N(Kept788)),
};

const TRowColumn kRouteColumns[] = {
    CORVANE_COL("U_Mailbox",              ccText,      R(ExternalFilterFile)),
    CORVANE_COL("U_RespondWith",          ccText,      R(FilterFile)),
    CORVANE_COL("U_ValidReport",          ccText,      R(SaveTo)),
    CORVANE_COL("U_ForwardOlder",         ccFlag,      R(ExternalDomain)),
    CORVANE_COL("U_RemoteAddress",        ccText,      R(ActivityValue)),
    CORVANE_COL("U_NoMailList",           ccByte,      R(ExternalFilter)),
    CORVANE_COL("U_NumberSendLimit",      ccByte,      R(ExternalFilterType)),
    CORVANE_COL("U_MegabyteSendLimit",    ccByte,      R(Activity)),
};

const TRowColumn kCatalogColumns[] = {
    CORVANE_COL("U_Mailbox",              ccText,      C(CatalogFile)),
    CORVANE_COL("U_AccountValid",         ccFlag,      C(CatalogGet)),
    CORVANE_COL("U_AllowRemote",          ccFlag,      C(CatalogDir)),
    CORVANE_COL("U_ValidityReport",       ccFlag,      C(CatalogSubject)),
    CORVANE_COL("U_DontShowMessagesSize", ccByte,      C(CatalogSender)),
    CORVANE_COL("U_NoMailList",           ccFlag,      C(CatalogSendTo)),
    CORVANE_COL("U_MailboxPath",          ccText,      C(CatalogPass)),
};
// clang-format on

#undef U
#undef L
#undef E
#undef N
#undef R
#undef C
#undef CORVANE_HDR
#undef CORVANE_COL2
#undef CORVANE_COL
#undef CORVANE_CAP
#undef CORVANE_AT

// The largest M_MaxMembers the packed column holds (24 bits above the flag
// byte of a 32-bit value).
constexpr std::int64_t kMaxListMembers = (std::int64_t{1} << 24) - 1;

std::span<const TRowColumn> KindColumns(std::uint8_t kind) {
    switch (AccountLayoutOf(kind)) {
        case TAccountLayout::User:
            return kUserColumns;
        case TAccountLayout::List:
            return kListColumns;
        case TAccountLayout::Executable:
            return kExecutableColumns;
        case TAccountLayout::Notification:
            return kNotificationColumns;
        case TAccountLayout::Route:
            return kRouteColumns;
        case TAccountLayout::Catalog:
            return kCatalogColumns;
        default:
            return {};
    }
}

// Raw access to the record's bytes at the positions of the tables.
const std::uint8_t* BytesOf(const TUserSetting& s) {
    return reinterpret_cast<const std::uint8_t*>(&s);
}
std::uint8_t* BytesOf(TUserSetting& s) {
    return reinterpret_cast<std::uint8_t*>(&s);
}

template <class T>
T Get(const TUserSetting& s, std::size_t offset) {
    T value;
    std::memcpy(&value, BytesOf(s) + offset, sizeof value);
    return value;
}
template <class T>
void Put(TUserSetting& s, std::size_t offset, T value) {
    std::memcpy(BytesOf(s) + offset, &value, sizeof value);
}

std::string GetText(const TUserSetting& s, std::size_t offset, std::size_t capacity) {
    const std::uint8_t* p = BytesOf(s) + offset;
    const std::size_t len = std::min<std::size_t>(p[0], capacity);
    return std::string(reinterpret_cast<const char*>(p + 1), len);
}
void PutText(TUserSetting& s, std::size_t offset, std::size_t capacity, std::string_view text) {
    std::uint8_t* p = BytesOf(s) + offset;
    const std::size_t len = std::min(text.size(), capacity);
    p[0] = static_cast<std::uint8_t>(len);
    std::memcpy(p + 1, text.data(), len);
    std::memset(p + 1 + len, 0, capacity - len);
}

// ---------------------------------------------------------------------------
// Writing

class TRowWriter {
  public:
    TRowWriter(const TDBDetails& details, bool insert) : details_(details), insert_(insert) {}

    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    void Fail(std::string error) {
        if (error_.empty()) error_ = std::move(error);
    }

    void Text(std::string_view column, std::string_view value) {
        std::string error;
        if (!CheckSQLColumnValue("Users", column, value, error)) return Fail(error);
        Add(column, QuoteSQLString(details_, value));
    }
    void Flag(std::string_view column, bool value) {
        Add(column, QuoteSQLString(details_, value ? "1" : "0"));
    }
    void Int(std::string_view column, std::uint32_t value) {
        const std::string digits = IntToStr(value);
        const std::int32_t width = SQLColumnWidth("Users", column);
        if (width >= 0 && static_cast<std::int32_t>(digits.size()) > width)
            return Fail("Users." + std::string(column) + ": the value " + digits +
                        " is longer than the column (" + IntToStr(width) + ")");
        Add(column, digits);
    }
    // A number written through the text rule (quoted).
    void QuotedInt(std::string_view column, std::uint32_t value) { Text(column, IntToStr(value)); }
    void Date(std::string_view column, TDateTime value) {
        Int(column, value == 0 ? 0u : static_cast<std::uint32_t>(DateToJulianDay(value)));
    }

    std::string Finish(std::int32_t id) {
        if (!statement_.empty() && statement_.back() == ',') statement_.pop_back();
        if (insert_) {
            if (!names_.empty() && names_.back() == ',') names_.pop_back();
            return "INSERT INTO Users (" + names_ + ") \r\nVALUES (" + statement_ + ")";
        }
        return "UPDATE Users SET " + statement_ + " WHERE U_ID = " + IntToStr(id);
    }

  private:
    void Add(std::string_view column, std::string_view value) {
        if (insert_) {
            statement_ += value;
            statement_ += ',';
            names_ += column;
            names_ += ',';
        } else {
            statement_ += column;
            statement_ += '=';
            statement_ += value;
            statement_ += ',';
        }
    }

    TDBDetails details_;
    bool insert_;
    std::string statement_;
    std::string names_;
    std::string error_;
};

bool HasBar(std::string_view s) {
    return s.find('|') != std::string_view::npos;
}

void WriteColumn(TRowWriter& w, const TRowColumn& c, const TUserSetting& s) {
    const TUserAccount& u = s.Variant.User;
    switch (c.Conv) {
        case ccText:
            return w.Text(c.Name, GetText(s, c.Offset, c.Capacity));
        case ccTextLower:
            return w.Text(c.Name, LowerCase(GetText(s, c.Offset, c.Capacity)));
        case ccPassword: {
            std::string password = GetText(s, c.Offset, c.Capacity);
            if (!CryptAccountPassword(password, true))
                return w.Fail("Users.U_Password: the password is too long to be stored");
            return w.Text(c.Name, password);
        }
        case ccFlag:
            return w.Flag(c.Name, Get<std::uint8_t>(s, c.Offset) != 0);
        case ccByte:
        case ccNonZero:
            return w.Int(c.Name, Get<std::uint8_t>(s, c.Offset));
        case ccWord:
            return w.Int(c.Name, Get<std::uint16_t>(s, c.Offset));
        case ccLong:
            return w.Int(c.Name, Get<std::uint32_t>(s, c.Offset));
        case ccDate:
            return w.Date(c.Name, Get<TDateTime>(s, c.Offset));
        case ccTwoFlags:
            return w.Int(c.Name, (Get<std::uint8_t>(s, c.Offset) != 0 ? 1u : 0u) +
                                     (Get<std::uint8_t>(s, c.Offset2) != 0 ? 2u : 0u));
        case ccTwoBytes:
            return w.Int(c.Name,
                         Get<std::uint8_t>(s, c.Offset) + 256u * Get<std::uint8_t>(s, c.Offset2));
        case ccNullBits:
            return w.QuotedInt(c.Name, (u.NullAccount ? 1u : 0u) + (u.AddEnvelopeTo ? 2u : 0u) +
                                           (u.SpamAdmin ? 4u : 0u));
        case ccETRNBits:
            return w.QuotedInt(c.Name, (u.ETRN ? 1u : 0u) + 2u * u.SpamFolder);
        case ccForceFrom: {
            const std::string replyFrom = u.ReplyFrom.str();
            const std::string alternate = u.AlternateEmail.str();
            if (HasBar(replyFrom) || HasBar(alternate))
                return w.Fail("Users.U_ForceFromAddress: an address holding '|' cannot be stored");
            return w.Text(c.Name, replyFrom + "|" + alternate + "|" + IntToStr(u.ClientFlags) +
                                      "|" + IntToStr(u.CopyFilterFlags));
        }
        case ccSendLimit:
            return w.Int(c.Name, s.SendLimit());
        case ccListLimit: {
            const std::int32_t members = Get<std::int32_t>(s, c.Offset2);
            if (members < 0 || members > kMaxListMembers)
                return w.Fail("Users.U_NumberSendLimit: M_MaxMembers " + IntToStr(members) +
                              " does not fit the column (0 to " + IntToStr(kMaxListMembers) + ")");
            return w.Int(c.Name, Get<std::uint8_t>(s, c.Offset) +
                                     static_cast<std::uint32_t>(members) * 256u);
        }
    }
}

// ---------------------------------------------------------------------------
// Reading: a column that cannot be read gives the empty or zero value.

TField* ColumnField(TDBQuery& q, std::string_view name) {
    try {
        return q.Fields().FindField(name);
    } catch (...) {
        return nullptr;
    }
}

std::string ReadColumnString(TDBQuery& q, std::string_view name) {
    try {
        if (TField* f = ColumnField(q, name)) return Trim(f->AsString());
    } catch (...) {
    }
    return std::string();
}

bool ReadColumnFlag(TDBQuery& q, std::string_view name) {
    return ReadColumnString(q, name) == "1";
}

std::uint32_t ReadColumnInt(TDBQuery& q, std::string_view name) {
    try {
        if (TField* f = ColumnField(q, name)) return static_cast<std::uint32_t>(f->AsInteger());
    } catch (...) {
    }
    return 0;
}

TDateTime ReadColumnDate(TDBQuery& q, std::string_view name) {
    const auto jdn = static_cast<std::int32_t>(ReadColumnInt(q, name));
    return jdn <= 0 ? 0.0 : JulianDayToDate(jdn);
}

void ReadColumn(TDBQuery& q, const TRowColumn& c, TUserSetting& s) {
    TUserAccount& u = s.Variant.User;
    switch (c.Conv) {
        case ccText:
        case ccTextLower:
        case ccPassword:
            return PutText(s, c.Offset, c.Capacity, ReadColumnString(q, c.Name));
        case ccFlag:
            return Put<std::uint8_t>(s, c.Offset, ReadColumnFlag(q, c.Name) ? 1 : 0);
        case ccByte:
            return Put<std::uint8_t>(s, c.Offset,
                                     static_cast<std::uint8_t>(ReadColumnInt(q, c.Name)));
        case ccNonZero:
            return Put<std::uint8_t>(s, c.Offset, ReadColumnInt(q, c.Name) != 0 ? 1 : 0);
        case ccWord:
            return Put<std::uint16_t>(s, c.Offset,
                                      static_cast<std::uint16_t>(ReadColumnInt(q, c.Name)));
        case ccLong:
            return Put<std::uint32_t>(s, c.Offset, ReadColumnInt(q, c.Name));
        case ccDate:
            return Put<TDateTime>(s, c.Offset, ReadColumnDate(q, c.Name));
        case ccTwoFlags: {
            const std::uint32_t v = ReadColumnInt(q, c.Name);
            Put<std::uint8_t>(s, c.Offset, (v & 1) ? 1 : 0);
            return Put<std::uint8_t>(s, c.Offset2, (v & 2) ? 1 : 0);
        }
        case ccTwoBytes: {
            const std::uint32_t v = ReadColumnInt(q, c.Name);
            Put<std::uint8_t>(s, c.Offset, static_cast<std::uint8_t>(v & 255));
            return Put<std::uint8_t>(s, c.Offset2, static_cast<std::uint8_t>((v >> 8) & 255));
        }
        case ccNullBits: {
            const std::uint32_t v = ReadColumnInt(q, c.Name);
            u.NullAccount = (v & 1) ? 1 : 0;
            u.AddEnvelopeTo = (v & 2) ? 1 : 0;
            u.SpamAdmin = (v & 4) ? 1 : 0;
            return;
        }
        case ccETRNBits: {
            const std::uint32_t v = ReadColumnInt(q, c.Name);
            u.ETRN = (v & 1) ? 1 : 0;
            u.SpamFolder = static_cast<TSpamFoldermode>((v >> 1) & 255);
            return;
        }
        case ccForceFrom: {
            const std::string text = ReadColumnString(q, c.Name);
            u.ReplyFrom = GetField(text, 0, '|');
            u.AlternateEmail = GetField(text, 1, '|');
            u.ClientFlags = static_cast<std::uint16_t>(StrToNum(GetField(text, 2, '|'), false));
            u.CopyFilterFlags = static_cast<std::uint8_t>(StrToNum(GetField(text, 3, '|'), false));
            return;
        }
        case ccSendLimit:
            return s.SetSendLimit(ReadColumnInt(q, c.Name));
        case ccListLimit: {
            const std::uint32_t v = ReadColumnInt(q, c.Name);
            Put<std::uint8_t>(s, c.Offset, static_cast<std::uint8_t>(v & 255));
            return Put<std::int32_t>(s, c.Offset2, static_cast<std::int32_t>(v >> 8));
        }
    }
}

std::string ErrorText(const std::exception& e) {
    return e.what();
}

}  // namespace

bool ReadUserRow(TDBQuery* query, TUserSetting& setting, std::string& domain, bool headerOnly) {
    if (!query) return false;
    try {
        setting = TUserSetting();
        TDBQuery& q = *query;
        domain = ReadColumnString(q, "U_Domain");
        std::string aliases = ReadColumnString(q, "U_Alias");
        TrimListSemicolons(aliases);
        setting.Aliases = aliases;
        setting.NameComment = ReadColumnString(q, "U_Name");
        setting.Kind = static_cast<TAliasAttribute>(ReadColumnInt(q, "U_Type") & 255);
        if (!headerOnly) {
            setting.AntiSpamIndex = static_cast<std::uint16_t>(ReadColumnInt(q, "U_AntiSpamIndex"));
            setting.AccessFlags = static_cast<std::uint8_t>(ReadColumnInt(q, "U_AVScan"));
        }
        for (const TRowColumn& c : KindColumns(setting.Kind)) {
            if (headerOnly && !c.HeaderOnly) continue;
            ReadColumn(q, c, setting);
        }
        if (setting.Kind == aaUser && !headerOnly) {
            setting.Variant.User.Reserved768 = ReadColumnFlag(q, "U_AnyPassword") ? 1 : 0;
            CryptAccountPassword(setting.Variant.User.Password, false);
        }
        return true;
    } catch (const std::exception& e) {
        LogDBError(ErrorText(e));
    } catch (...) {
        LogDBError("Unknown error");
    }
    return false;
}

bool BuildUserRowStatement(const TDBDetails& details, const TUserSetting& setting,
                           std::string_view domain, std::int32_t id, bool isNew, bool framedAliases,
                           std::string& statement, std::string& error) {
    statement.clear();
    error.clear();
    TRowWriter w(details, isNew);
    w.Int("U_Type", setting.Kind);
    w.Int("U_ID", static_cast<std::uint32_t>(id));
    const std::string aliases = LowerCase(setting.Aliases.view());
    w.Text("U_Alias", framedAliases ? ";" + aliases + ";" : aliases);
    w.Text("U_Domain", LowerCase(domain));
    w.Int("U_AntiSpamIndex", setting.AntiSpamIndex);
    w.Text("U_Name", setting.NameComment.view());
    w.Int("U_AVScan", setting.AccessFlags);
    for (const TRowColumn& c : KindColumns(setting.Kind)) WriteColumn(w, c, setting);
    if (w.Failed()) {
        error = w.Error();
        return false;
    }
    statement = w.Finish(id);
    return true;
}

bool WriteUserRow(TDBQuery& query, const TUserSetting& setting, std::string_view domain,
                  std::int32_t& id) {
    const bool isNew = id == -1;
    try {
        const bool aliasesTable = UsesAliasesTable(query);
        const TDBDetails details =
            query.Connection() ? query.Connection()->Details() : TDBDetails{};

        // A refused record costs no id and no statement.
        std::string statement;
        std::string error;
        if (!BuildUserRowStatement(details, setting, domain, isNew ? 0 : id, isNew, !aliasesTable,
                                   statement, error)) {
            LogDBError(error);
            return false;
        }
        std::vector<std::string> aliasItems;
        if (aliasesTable) {
            const std::string aliases = LowerCase(setting.Aliases.view());
            std::size_t pos = 0;
            while (pos <= aliases.size()) {
                std::size_t end = aliases.find(';', pos);
                if (end == std::string::npos) end = aliases.size();
                std::string item = Trim(aliases.substr(pos, end - pos));
                pos = end + 1;
                if (item.empty()) continue;
                if (!CheckSQLColumnValue("Aliases", "A_Alias", item, error)) {
                    LogDBError(error);
                    return false;
                }
                aliasItems.push_back(std::move(item));
            }
        }

        // The id is the largest plus one; tlDB keeps two writers of this
        // process from taking the same one.
        TGlobalLockGuard idLock(tlDB);
        if (isNew) {
            query.SQL().Clear();
            query.SQL().Add("SELECT Max(U_ID) AS SingleValue FROM Users");
            query.Open();
            const std::int32_t next = query.Fields()[0].AsInteger() + 1;
            query.Close();
            BuildUserRowStatement(details, setting, domain, next, true, !aliasesTable, statement,
                                  error);
            id = next;
        }
        query.SQL().Clear();
        query.SQL().Add(statement);
        query.Execute(false);
        query.Close();

        if (aliasesTable) {
            const std::string userId = IntToStr(id);
            if (!isNew) {
                query.SQL().Clear();
                query.SQL().Add("DELETE FROM Aliases WHERE A_UserID = " + userId);
                query.Execute(false);
                query.Close();
            }
            const std::string quotedDomain = QuoteSQLString(details, LowerCase(domain));
            for (const std::string& item : aliasItems) {
                query.SQL().Clear();
                query.SQL().Add("INSERT INTO Aliases (A_Alias, A_Domain, A_UserID) VALUES (" +
                                QuoteSQLString(details, item) + "," + quotedDomain + "," + userId +
                                ")");
                query.Execute(false);
                query.Close();
            }
        }
        return true;
    } catch (const std::exception& e) {
        LogDBError(ErrorText(e));
    } catch (...) {
        LogDBError("Unknown error");
    }
    try {
        query.Close();
    } catch (...) {
    }
    return false;
}

}  // namespace corvane
