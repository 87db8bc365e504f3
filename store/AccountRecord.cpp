/*
 * Keeps tables of where the string fields of an account record lie, and uses them to clear the
 * unused bytes behind each string. The kind byte leads through AccountLayoutOf to the table of the
 * matching variant, while the two common fields are handled for every record. The tables must
 * agree with the structs in the header: a string field that is not listed keeps its old bytes. The
 * remaining functions read the main alias and the full name out of the record's ';'-separated
 * texts.
 */
#include "store/AccountRecord.h"

#include <initializer_list>

#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// A string field: its offset in the record and its capacity.
struct StringField {
    // Points at the length byte; the characters begin one byte further on.
    std::size_t Offset;
    // Counts the characters only, so the field takes Capacity + 1 bytes of the record.
    std::size_t Capacity;
};

// Offset and capacity both come from the declaration of the member, so a resized field needs no
// change in the tables. The record inside decltype is never built.
#define CORVANE_FIELD(member)                                                       \
    StringField {                                                                   \
        offsetof(TUserSetting, member), decltype(TUserSetting{}.member)::Capacity() \
    }

// clang-format off
const StringField kCommonFields[] = {
    CORVANE_FIELD(NameComment),
    CORVANE_FIELD(Aliases),
};

// Reserved1744 and Reserved2720 are declared as strings too, so their tails are cleared like those
// of the named fields.
const StringField kUserFields[] = {
    CORVANE_FIELD(Variant.User.Mailbox),          CORVANE_FIELD(Variant.User.IMAPMailbox),
    CORVANE_FIELD(Variant.User.Password),         CORVANE_FIELD(Variant.User.AuthModeValue),
    CORVANE_FIELD(Variant.User.MailboxPath),      CORVANE_FIELD(Variant.User.AlternateEmail),
    CORVANE_FIELD(Variant.User.ForwardTo),        CORVANE_FIELD(Variant.User.ResponderFile),
    CORVANE_FIELD(Variant.User.ReplyFrom),        CORVANE_FIELD(Variant.User.Reserved1744),
    CORVANE_FIELD(Variant.User.CopyIncomingTo),   CORVANE_FIELD(Variant.User.CopyOutgoingTo),
    CORVANE_FIELD(Variant.User.NotificationFile), CORVANE_FIELD(Variant.User.ForwardOlderTo),
    CORVANE_FIELD(Variant.User.RemoteAddress),    CORVANE_FIELD(Variant.User.Reserved2720),
};

// Serves mailing lists, list servers and groups alike, as they share one struct.
const StringField kListFields[] = {
    CORVANE_FIELD(Variant.List.OwnerAddress),      CORVANE_FIELD(Variant.List.ListFile),
    CORVANE_FIELD(Variant.List.JoinLeaveFiles),    CORVANE_FIELD(Variant.List.HeaderFile),
    CORVANE_FIELD(Variant.List.FooterFile),        CORVANE_FIELD(Variant.List.ModeratedPassword),
    CORVANE_FIELD(Variant.List.HeaderValue),       CORVANE_FIELD(Variant.List.HelpFile),
    CORVANE_FIELD(Variant.List.SubjectAndHeaders),
};

const StringField kExecutableFields[] = {
    CORVANE_FIELD(Variant.Executable.Application),     CORVANE_FIELD(Variant.Executable.Parameters),
    CORVANE_FIELD(Variant.Executable.ExecForwardCopy), CORVANE_FIELD(Variant.Executable.ExecPass),
};

const StringField kNotificationFields[] = {
    CORVANE_FIELD(Variant.Notification.NotifyTo),    CORVANE_FIELD(Variant.Notification.KeptText789),
    CORVANE_FIELD(Variant.Notification.ForwardCopy), CORVANE_FIELD(Variant.Notification.FilterFile),
    CORVANE_FIELD(Variant.Notification.Subject),     CORVANE_FIELD(Variant.Notification.Body),
    CORVANE_FIELD(Variant.Notification.File),        CORVANE_FIELD(Variant.Notification.From),
};

const StringField kRouteFields[] = {
    CORVANE_FIELD(Variant.Route.ActivityValue),      CORVANE_FIELD(Variant.Route.FilterFile),
    CORVANE_FIELD(Variant.Route.ExternalFilterFile), CORVANE_FIELD(Variant.Route.SaveTo),
};

const StringField kCatalogFields[] = {
    CORVANE_FIELD(Variant.Catalog.CatalogFile),
    CORVANE_FIELD(Variant.Catalog.CatalogPass),
};
// clang-format on

#undef CORVANE_FIELD

template <std::size_t N>
void ZeroTails(std::uint8_t* bytes, const StringField (&fields)[N]) noexcept {
    for (const StringField& f : fields) {
        // The length byte comes from the record as stored and may be larger than the capacity.
        const std::size_t len = bytes[f.Offset];
        // With a capacity of 255 and the text "ann", this clears the 252 bytes from Offset + 4 on.
        // The test also keeps a length above the capacity from wrapping the unsigned subtraction
        // into a huge count.
        if (len < f.Capacity) std::memset(bytes + f.Offset + 1 + len, 0, f.Capacity - len);
    }
}

}  // namespace

// Takes the raw byte, so a value from a file that matches no known kind can be passed in and ends
// up as Unknown.
TAccountLayout AccountLayoutOf(std::uint8_t kind) noexcept {
    switch (kind) {
        case aaUser:
            return TAccountLayout::User;
        case aaMailingList:
        case aaListServer:
        case aaGroup:
            return TAccountLayout::List;
        case aaExecutable:
            return TAccountLayout::Executable;
        case aaNotification:
            return TAccountLayout::Notification;
        case aaStaticRoute:
            return TAccountLayout::Route;
        case aaCatalog:
            return TAccountLayout::Catalog;
        default:
            return TAccountLayout::Unknown;
    }
}

void ZeroStringTails(TUserSetting& setting) noexcept {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&setting);
    ZeroTails(bytes, kCommonFields);
    // The kind is the first byte of the record and must be right before the call: with another
    // kind, the offsets of the wrong variant would be used and live data could be zeroed.
    switch (AccountLayoutOf(bytes[0])) {
        case TAccountLayout::User:
            ZeroTails(bytes, kUserFields);
            break;
        case TAccountLayout::List:
            ZeroTails(bytes, kListFields);
            break;
        case TAccountLayout::Executable:
            ZeroTails(bytes, kExecutableFields);
            break;
        case TAccountLayout::Notification:
            ZeroTails(bytes, kNotificationFields);
            break;
        case TAccountLayout::Route:
            ZeroTails(bytes, kRouteFields);
            break;
        case TAccountLayout::Catalog:
            ZeroTails(bytes, kCatalogFields);
            break;
        // Without a known layout nothing tells strings from other data, so the variant part stays
        // as it is.
        case TAccountLayout::Unknown:
            break;
    }
}

std::string MainAlias(const TUserSetting& setting) {
    return MainAlias(setting.Aliases.view());
}

std::string MainAlias(std::string_view aliases) {
    return Trim(GetField(aliases, 0, ';'));
}

std::string AccountFullName(const TUserSetting& setting) {
    const std::string_view text = setting.NameComment.view();
    // Without a ';' find gives npos and the whole text is taken; a text that begins with ';' gives
    // an empty name.
    return std::string(text.substr(0, text.find(';')));
}

}  // namespace corvane
