#include "store/UsersRowFormat.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "core/AccessGate.h"
#include "core/GlobalLocks.h"
#include "core/RecordField.h"
#include "db/DBInterface.h"
#include "db/DBPool.h"
#include "db/SQLSchema.h"
#include "platform/text/DateUtils.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/PasswordUnit.h"

namespace corvane {
namespace {

// How a column holds its field: by the field's kind (a text column for a
// Text, '1' or '0' for a Boolean, an integer for a Byte, Word or LongWord,
// a Julian day number for a DateTime), or by a rule of its own.
enum class TColumnRule : std::uint8_t {
    ByKind,
    Lower,         // a Text, lower-cased on writing
    Password,      // a user's password: coded on writing, decoded on reading
    NonZero,       // a byte written as an integer, read as 1 when not 0
    Packed,        // the packed parts as an integer
    QuotedPacked,  // the packed parts as a text
    ForceFrom,     // user U_ForceFromAddress: reply-from|alternate|client flags|copy flags
};

struct TRowColumn {
    const char* Name;
    TColumnRule Rule;
    TRecordField Field;
    std::span<const TPackedPart> Parts;  // Packed, QuotedPacked
    bool HeaderOnly;                     // read also in header-only mode
};

#define CORVANE_FIELD(member, kind) CORVANE_RECORD_FIELD(TUserSetting, member, kind)
// A column of the field's kind, or with a rule for a Text or Byte field.
#define CORVANE_COL(name, kind, member)                                   \
    TRowColumn {                                                          \
        name, TColumnRule::ByKind, CORVANE_FIELD(member, kind), {}, false \
    }
#define CORVANE_HDR(name, kind, member)                                  \
    TRowColumn {                                                         \
        name, TColumnRule::ByKind, CORVANE_FIELD(member, kind), {}, true \
    }
#define CORVANE_RULE(name, rule, kind, member)                          \
    TRowColumn {                                                        \
        name, TColumnRule::rule, CORVANE_FIELD(member, kind), {}, false \
    }
// A column of packed parts.
#define CORVANE_PACKED(name, rule, parts)         \
    TRowColumn {                                  \
        name, TColumnRule::rule, {}, parts, false \
    }
#define CORVANE_PART(member, kind, shift, bits)  \
    TPackedPart {                                \
        CORVANE_FIELD(member, kind), shift, bits \
    }
#define U(f) Variant.User.f
#define L(f) Variant.List.f
#define E(f) Variant.Executable.f
#define N(f) Variant.Notification.f
#define R(f) Variant.Route.f
#define C(f) Variant.Catalog.f

// clang-format off
// The packed columns: U_NULL and U_ETRN of a user (written as texts), the
// daily message limit, and the two-part columns of lists and notifications.
constexpr TPackedPart kUserNullParts[] = {
    CORVANE_PART(U(NullAccount), Boolean, 0, 1),
    CORVANE_PART(U(AddEnvelopeTo), Boolean, 1, 1),
    CORVANE_PART(U(SpamAdmin), Boolean, 2, 1),
};
constexpr TPackedPart kUserETRNParts[] = {
    CORVANE_PART(U(ETRN), Boolean, 0, 1),
    CORVANE_PART(U(SpamFolder), Byte, 1, 8),
};
constexpr TPackedPart kUserSendLimitParts[] = {
    CORVANE_PART(U(SendLimitLow), Word, 0, 16),
    CORVANE_PART(U(SendLimitHigh), Word, 16, 16),
};
constexpr TPackedPart kListNoMailParts[] = {
    CORVANE_PART(L(SeparateTo), Boolean, 0, 1),
    CORVANE_PART(L(RemoveDead), Boolean, 1, 1),
};
// M_MaxMembers takes the 24 bits above the flag byte.
constexpr TPackedPart kListLimitParts[] = {
    CORVANE_PART(L(ListFlags), Byte, 0, 8),
    {CORVANE_FIELD(L(MaxMembers), LongInt), 8, 24, "M_MaxMembers"},
};
constexpr TPackedPart kListGroupParts[] = {
    CORVANE_PART(L(GroupFlags), Byte, 0, 8),
    CORVANE_PART(L(GroupwareDefaultRights), Byte, 8, 8),
};
constexpr TPackedPart kNotifyNoMailParts[] = {
    CORVANE_PART(N(IMNotification), Boolean, 0, 1),
    CORVANE_PART(N(Kept1301), Boolean, 1, 1),
};

constexpr TRowColumn kUserColumns[] = {
    CORVANE_RULE("U_Mailbox",              Lower, Text, U(Mailbox)),
    CORVANE_COL("U_AccountDisabled",      Byte, U(State)),
    CORVANE_COL("U_AccountValid",         Boolean, U(ExpiryOn)),
    CORVANE_COL("U_AccountValidTill",     DateTime, U(ExpiryDate)),
    CORVANE_COL("U_ValidityReport",       Boolean, U(ExpiryNotice)),
    CORVANE_COL("U_ValidityReportDays",   LongWord, U(NoticeAndInactivity)),
    CORVANE_COL("U_AuthMode",             Byte, U(AuthMode)),
    CORVANE_COL("U_AccountType",          Byte, U(Protocols)),
    CORVANE_COL("U_IMAPMailbox",          Text, U(IMAPMailbox)),
    CORVANE_COL("U_DontShowMessagesSize", LongWord, U(MaxMessageSize)),
    CORVANE_COL("U_DeleteExpire",         Boolean, U(DeleteWhenExpired)),
    CORVANE_PACKED("U_NULL",                 QuotedPacked, kUserNullParts),
    CORVANE_PACKED("U_ETRN",                 QuotedPacked, kUserETRNParts),
    CORVANE_RULE("U_Password",             Password, Text, U(Password)),
    CORVANE_COL("U_AuthModeValue",        Text, U(AuthModeValue)),
    CORVANE_COL("U_IASCustom",            Byte, U(QuarantineReports)),
    CORVANE_HDR("U_DomainAdmin",          Boolean, U(DomainAdmin)),
    CORVANE_COL("U_MailboxPath",          Text, U(MailboxPath)),
    CORVANE_HDR("U_Admin",                Boolean, U(Admin)),
    CORVANE_COL("U_MaxBox",               Boolean, U(MailboxLimitOn)),
    CORVANE_COL("U_MaxBoxSize",           LongWord, U(MailboxLimit)),
    CORVANE_COL("U_RespondOnlyIfToMe",    Boolean, U(RespondOnlyIfToMe)),
    CORVANE_COL("U_Respond",              Byte, U(Responder)),
    CORVANE_COL("U_ServicesAccess",       Byte, U(ServiceFlags)),
    CORVANE_COL("U_UseRemoteAddress",     Boolean, U(UseRemoteAddress)),
    CORVANE_COL("U_ForwardTo",            Text, U(ForwardTo)),
    CORVANE_COL("U_RespondWith",          Text, U(ResponderFile)),
    CORVANE_COL("U_MailIn",               Text, U(CopyIncomingTo)),
    CORVANE_COL("U_MailOut",              Text, U(CopyOutgoingTo)),
    CORVANE_COL("U_ValidReport",          Text, U(NotificationFile)),
    CORVANE_COL("U_DeleteOlder",          Boolean, U(DeleteOlder)),
    CORVANE_COL("U_DeleteOlderDays",      LongWord, U(DeleteOlderDays)),
    CORVANE_COL("U_ForwardOlder",         Boolean, U(ForwardOlder)),
    CORVANE_COL("U_ForwardOlderDays",     LongWord, U(ForwardOlderDays)),
    CORVANE_RULE("U_ForceFromAddress",     ForceFrom, Text, U(ReplyFrom)),
    CORVANE_COL("U_ForwardOlderTo",       Text, U(ForwardOlderTo)),
    CORVANE_COL("U_RemoteAddress",        Text, U(RemoteAddress)),
    CORVANE_COL("U_NoMailList",           Boolean, U(NoMailingLists)),
    CORVANE_PACKED("U_NumberSendLimit",      Packed, kUserSendLimitParts),
    CORVANE_COL("U_MegabyteSendLimit",    Word, U(SendVolumeLimit)),
};

constexpr TRowColumn kListColumns[] = {
    CORVANE_COL("U_Mailbox",              Text, L(ListFile)),
    CORVANE_COL("U_AccountDisabled",      Boolean, L(CopyToOwner)),
    CORVANE_COL("U_AccountValid",         Byte, L(Digest)),
    CORVANE_HDR("U_AllowRemote",          Boolean, L(ListServer)),
    CORVANE_COL("U_ValidityReport",       Boolean, L(SendToSender)),
    CORVANE_COL("U_ValidityReportDays",   LongWord, L(MaxListSize)),
    CORVANE_COL("U_AuthMode",             Byte, L(SendAllLists)),
    CORVANE_COL("U_AccountType",          Boolean, L(ClientModerated)),
    CORVANE_RULE("U_DontShowMessagesSize", NonZero, Byte, L(ServerModerated)),
    CORVANE_COL("U_AnyPassword",          Boolean, L(DenyEXPN)),
    CORVANE_COL("U_ETRN",                 Boolean, L(MaxListOn)),
    CORVANE_COL("U_DeleteExpire",         Byte, L(SetValue)),
    CORVANE_COL("U_NULL",                 Boolean, L(MembersOnly)),
    CORVANE_COL("U_Password",             Text, L(ModeratedPassword)),
    CORVANE_COL("U_IASCustom",            Byte, L(NotifyFlags)),
    CORVANE_COL("U_DomainAdmin",          Byte, L(SetSender)),
    CORVANE_COL("U_Admin",                Byte, L(ValueMode)),
    CORVANE_COL("U_MaxBox",               Boolean, L(JoinRight)),
    CORVANE_COL("U_MaxBoxSize",           LongWord, L(ListBatch)),
    CORVANE_COL("U_RespondOnlyIfToMe",    Boolean, L(LeaveRight)),
    CORVANE_COL("U_Respond",              Boolean, L(ListsRight)),
    CORVANE_COL("U_ServicesAccess",       Boolean, L(WhichRight)),
    CORVANE_COL("U_UseRemoteAddress",     Boolean, L(ReviewRight)),
    CORVANE_COL("U_ForwardTo",            Text, L(HeaderValue)),
    CORVANE_COL("U_RespondWith",          Text, L(HelpFile)),
    CORVANE_COL("U_MailIn",               Text, L(SubjectAndHeaders)),
    CORVANE_COL("U_ValidReport",          Text, L(FooterFile)),
    CORVANE_COL("U_DeleteOlder",          Boolean, L(ListSubject)),
    CORVANE_COL("U_ForwardOlder",         Byte, L(ListSender)),
    CORVANE_COL("U_ForceFromAddress",     Text, L(HeaderFile)),
    CORVANE_COL("U_ForwardOlderTo",       Text, L(JoinLeaveFiles)),
    CORVANE_COL("U_RemoteAddress",        Text, L(OwnerAddress)),
    CORVANE_PACKED("U_NoMailList",           Packed, kListNoMailParts),
    CORVANE_PACKED("U_NumberSendLimit",      Packed, kListLimitParts),
    CORVANE_COL("U_MegabyteSendLimit",    Byte, L(DefaultRights)),
    CORVANE_PACKED("U_ForwardOlderDays",     Packed, kListGroupParts),
};

constexpr TRowColumn kExecutableColumns[] = {
    CORVANE_COL("U_Mailbox",              Text, E(Application)),
    CORVANE_COL("U_MailboxPath",          Text, E(Parameters)),
    CORVANE_COL("U_RespondWith",          Text, E(ExecForwardCopy)),
    CORVANE_COL("U_MegabyteSendLimit",    Byte, E(ExecType)),
    CORVANE_COL("U_ForwardOlderTo",       Text, E(ExecPass)),
};

constexpr TRowColumn kNotificationColumns[] = {
    CORVANE_COL("U_Mailbox",              Text, N(NotifyTo)),
    CORVANE_COL("U_AccountDisabled",      Boolean, N(IntoSubject)),
    CORVANE_COL("U_AccountValid",         Boolean, N(SendTo)),
    CORVANE_COL("U_AllowRemote",          Boolean, N(SendFrom)),
    CORVANE_COL("U_ValidityReport",       Boolean, N(SendSubject)),
    CORVANE_COL("U_ValidityReportDays",   LongWord, N(Size)),
    CORVANE_COL("U_AuthMode",             Boolean, N(SendBody)),
    CORVANE_COL("U_AccountType",          Boolean, N(SendDateTime)),
    CORVANE_COL("U_DontShowMessagesSize", Byte, N(Count)),
    CORVANE_COL("U_AnyPassword",          Byte, N(Sender)),
    CORVANE_COL("U_ETRN",                 Boolean, N(Send)),
    CORVANE_COL("U_Password",             Text, N(ForwardCopy)),
    CORVANE_COL("U_AuthModeValue",        Text, N(KeptText789)),
    CORVANE_COL("U_IASCustom",            Byte, N(FilterType)),
    CORVANE_COL("U_RespondWith",          Text, N(Subject)),
    CORVANE_COL("U_ValidReport",          Text, N(Body)),
    CORVANE_COL("U_ForceFromAddress",     Text, N(File)),
    CORVANE_COL("U_ForwardOlderTo",       Text, N(From)),
    CORVANE_COL("U_RemoteAddress",        Text, N(FilterFile)),
    CORVANE_PACKED("U_NoMailList",           Packed, kNotifyNoMailParts),
    CORVANE_COL("U_NumberSendLimit",      Byte, N(Kept787)),
    CORVANE_COL("U_MegabyteSendLimit",    Byte, N(Kept788)),
};

constexpr TRowColumn kRouteColumns[] = {
    CORVANE_COL("U_Mailbox",              Text, R(ExternalFilterFile)),
    CORVANE_COL("U_RespondWith",          Text, R(FilterFile)),
    CORVANE_COL("U_ValidReport",          Text, R(SaveTo)),
    CORVANE_COL("U_ForwardOlder",         Boolean, R(ExternalDomain)),
    CORVANE_COL("U_RemoteAddress",        Text, R(ActivityValue)),
    CORVANE_COL("U_NoMailList",           Byte, R(ExternalFilter)),
    CORVANE_COL("U_NumberSendLimit",      Byte, R(ExternalFilterType)),
    CORVANE_COL("U_MegabyteSendLimit",    Byte, R(Activity)),
};

constexpr TRowColumn kCatalogColumns[] = {
    CORVANE_COL("U_Mailbox",              Text, C(CatalogFile)),
    CORVANE_COL("U_AccountValid",         Boolean, C(CatalogGet)),
    CORVANE_COL("U_AllowRemote",          Boolean, C(CatalogDir)),
    CORVANE_COL("U_ValidityReport",       Boolean, C(CatalogSubject)),
    CORVANE_COL("U_DontShowMessagesSize", Byte, C(CatalogSender)),
    CORVANE_COL("U_NoMailList",           Boolean, C(CatalogSendTo)),
    CORVANE_COL("U_MailboxPath",          Text, C(CatalogPass)),
};
// clang-format on

#undef U
#undef L
#undef E
#undef N
#undef R
#undef C
#undef CORVANE_PART
#undef CORVANE_PACKED
#undef CORVANE_RULE
#undef CORVANE_HDR
#undef CORVANE_COL
#undef CORVANE_FIELD

// Whether every column's field and every packed part's field suits its
// kind, and the parts of a column stay within 32 bits.
constexpr bool WellFormedColumns(std::span<const TRowColumn> columns) {
    for (const TRowColumn& c : columns) {
        if (c.Field.Size != 0 && !IsWellFormedField(c.Field)) return false;
        for (const TPackedPart& p : c.Parts)
            if (!IsWellFormedField(p.Field) || p.Shift + p.Bits > 32) return false;
    }
    return true;
}
static_assert(WellFormedColumns(kUserColumns) && WellFormedColumns(kListColumns) &&
              WellFormedColumns(kExecutableColumns) && WellFormedColumns(kNotificationColumns) &&
              WellFormedColumns(kRouteColumns) && WellFormedColumns(kCatalogColumns));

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
    const TRecordField& f = c.Field;
    switch (c.Rule) {
        case TColumnRule::ByKind:
            switch (f.Kind) {
                case TFieldKind::Text:
                    return w.Text(c.Name, ReadFieldText(&s, f));
                case TFieldKind::Boolean:
                    return w.Flag(c.Name, ReadFieldBool(&s, f));
                case TFieldKind::DateTime:
                    return w.Date(c.Name, ReadFieldDate(&s, f));
                default:
                    return w.Int(c.Name, static_cast<std::uint32_t>(ReadFieldNumber(&s, f)));
            }
        case TColumnRule::Lower:
            return w.Text(c.Name, LowerCase(ReadFieldText(&s, f)));
        case TColumnRule::Password: {
            std::string password = ReadFieldText(&s, f);
            if (!CryptAccountPassword(password, true))
                return w.Fail("Users.U_Password: the password is too long to be stored");
            return w.Text(c.Name, password);
        }
        case TColumnRule::NonZero:
            return w.Int(c.Name, static_cast<std::uint32_t>(ReadFieldNumber(&s, f)));
        case TColumnRule::Packed:
        case TColumnRule::QuotedPacked: {
            std::uint32_t value = 0;
            const TPackedPart* failed = nullptr;
            if (!PackFields(&s, c.Parts, value, &failed))
                return w.Fail("Users." + std::string(c.Name) + ": " + std::string(failed->Label) +
                              " " + IntToStr(ReadFieldNumber(&s, failed->Field)) +
                              " does not fit the column (0 to " +
                              IntToStr((std::int64_t{1} << failed->Bits) - 1) + ")");
            return c.Rule == TColumnRule::Packed ? w.Int(c.Name, value)
                                                 : w.QuotedInt(c.Name, value);
        }
        case TColumnRule::ForceFrom: {
            const TUserAccount& u = s.Variant.User;
            const std::string replyFrom = u.ReplyFrom.str();
            const std::string alternate = u.AlternateEmail.str();
            if (HasBar(replyFrom) || HasBar(alternate))
                return w.Fail("Users.U_ForceFromAddress: an address holding '|' cannot be stored");
            return w.Text(c.Name, replyFrom + "|" + alternate + "|" + IntToStr(u.ClientFlags) +
                                      "|" + IntToStr(u.CopyFilterFlags));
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
    const TRecordField& f = c.Field;
    switch (c.Rule) {
        case TColumnRule::ByKind:
            switch (f.Kind) {
                case TFieldKind::Text:
                    return WriteFieldText(&s, f, ReadColumnString(q, c.Name));
                case TFieldKind::Boolean:
                    return WriteFieldBool(&s, f, ReadColumnFlag(q, c.Name));
                case TFieldKind::DateTime:
                    return WriteFieldDate(&s, f, ReadColumnDate(q, c.Name));
                default:
                    return WriteFieldNumber(&s, f, ReadColumnInt(q, c.Name));
            }
        case TColumnRule::Lower:
        case TColumnRule::Password:
            return WriteFieldText(&s, f, ReadColumnString(q, c.Name));
        case TColumnRule::NonZero:
            return WriteFieldNumber(&s, f, ReadColumnInt(q, c.Name) != 0 ? 1 : 0);
        case TColumnRule::Packed:
        case TColumnRule::QuotedPacked:
            return UnpackFields(&s, c.Parts, ReadColumnInt(q, c.Name));
        case TColumnRule::ForceFrom: {
            TUserAccount& u = s.Variant.User;
            const std::string text = ReadColumnString(q, c.Name);
            u.ReplyFrom = GetField(text, 0, '|');
            u.AlternateEmail = GetField(text, 1, '|');
            u.ClientFlags = static_cast<std::uint16_t>(StrToNum(GetField(text, 2, '|'), false));
            u.CopyFilterFlags = static_cast<std::uint8_t>(StrToNum(GetField(text, 3, '|'), false));
            return;
        }
    }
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
    } catch (...) {
        LogHandledDBError();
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
    } catch (...) {
        LogHandledDBError();
    }
    query.CloseQuietly();
    return false;
}

}  // namespace corvane
