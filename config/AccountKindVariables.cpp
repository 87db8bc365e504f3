// The variables of mailing lists, list servers and groups (one layout),
// executables, notifications, static routes and catalogs, served by
// GetAccountValue and SetAccountValue.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/APIConstants.h"
#include "config/ValueBuffers.h"
#include "config/internal/AccountFields.h"
#include "platform/text/StringUnit.h"

namespace corvane::accountfields {

namespace {

// The handlers that use these two accessors are registered under kList in the table below; a
// handler for another layout must not reach through them.
TMailingListAccount& List(TUserSetting& s) {
    return s.Variant.List;
}
const TMailingListAccount& List(const TUserSetting& s) {
    return s.Variant.List;
}

// ---------------------------------------------------------------------------
// The list-source field: list file;allow-subscribers file, or for members
// from a database "database,user,password,SQL;allow-subscribers
// file;host,syntax,driver" with every ';' of the SQL written as '|'.

std::string Source(const TUserSetting& s) {
    // Returns a copy, so a setter can still read the old items while it builds the text that
    // replaces them.
    return List(s).ListFile.str();
}

// Answers what stands before the first ';'. For members from a database that is the whole
// connection part, with the SQL still in its stored form.
std::int32_t GetListFile(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(TextBefore(Source(s), ';'), buf, size);
}
// Replaces the first item and keeps the others: "a.txt;allow.txt;h,s,d" set to "b.txt" becomes
// "b.txt;allow.txt;h,s,d".
std::int32_t SetListFile(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    List(s).ListFile = ValueBufferToString(buf, size) + ";" + TextAfter(Source(s), ';');
    return S_OK;
}

// Items count from 0, so 1 is the text between the first and the second ';'.
std::int32_t GetAllowSubscribers(const TUserSetting& s, void* buf, std::int32_t& size,
                                 const char*) {
    return StringToValueBuffer(TextItem(Source(s), 1, ';'), buf, size);
}
// Rebuilds the field around the new file name, in contrast to SetListFile, which has to keep only
// one side.
std::int32_t SetAllowSubscribers(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const std::string source = Source(s);
    std::string text = TextBefore(source, ';') + ";" + ValueBufferToString(buf, size);
    // The items after the allow-subscribers file (the database host, syntax
    // and driver) stay.
    const std::string rest = TextAfter(source, ';');
    // With "a;old;h,s,d" and the new value "new", rest is "old;h,s,d" and the result
    // "a;new;h,s,d". With "a;old" there is no third item, and the test keeps a stray ';' from
    // being added.
    if (rest.find(';') != std::string::npos) text += ';' + TextAfter(rest, ';');
    List(s).ListFile = text;
    return S_OK;
}

// The six fields of the connection string and the stored SQL text.
std::array<std::string, 6> ConnectionFields(const std::string& source) {
    // The connection is split over two items of the field: database, user and password lead the
    // first, while host, syntax and driver make up the third. The array puts them in one row in
    // that order, which SetDatabaseSource relies on when it writes them back.
    const std::string head = TextItem(source, 0, ';');
    const std::string tail = TextItem(source, 2, ';');
    return {TextItem(head, 0, ','), TextItem(head, 1, ','), TextItem(head, 2, ','),
            TextItem(tail, 0, ','), TextItem(tail, 1, ','), TextItem(tail, 2, ',')};
}
// Each TextAfter drops one leading field: "db,me,key,select a,b" becomes "me,key,select a,b", then
// "key,select a,b", then "select a,b". Cutting at ';' first is right only because the SQL is
// stored with '|' in its place.
std::string StoredSQL(const std::string& source) {
    // From the fourth ','-part to the end: commas inside the SQL survive.
    return TextAfter(TextAfter(TextAfter(TextItem(source, 0, ';'), ','), ','), ',');
}
// The one place that writes the database form, used by both SetODBC and SetSQL; each passes the
// half it does not change as read from the field. The SQL must come in its stored form, with '|'
// for ';', or the items after it would shift.
void SetDatabaseSource(TUserSetting& s, const std::array<std::string, 6>& fields,
                       const std::string& storedSQL) {
    // Taken before the assignment, since the allow-subscribers file in item 1 is carried over into
    // the new text.
    const std::string source = Source(s);
    List(s).ListFile = fields[0] + "," + fields[1] + "," + fields[2] + "," + storedSQL + ";" +
                       TextItem(source, 1, ';') + ";" + fields[3] + "," + fields[4] + "," +
                       fields[5];
}

// The caller sees six fields separated by ';' in one row, although the field itself stores them
// with ',' in two places. The SQL is not part of this value and has its own variable.
std::int32_t GetODBC(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    const std::array<std::string, 6> f = ConnectionFields(Source(s));
    return StringToValueBuffer(
        f[0] + ";" + f[1] + ";" + f[2] + ";" + f[3] + ";" + f[4] + ";" + f[5], buf, size);
}
// The reverse of GetODBC: the items 0 to 5 of the value replace the six connection fields
// together, so a caller who wants to change one has to send the other five too.
std::int32_t SetODBC(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const std::string value = ValueBufferToString(buf, size);
    std::array<std::string, 6> fields;
    for (std::int32_t i = 0; i < 6; ++i)
        fields[static_cast<std::size_t>(i)] = TextItem(value, i, ';');
    // The SQL goes from the old text to the new one in stored form, without a change of '|' to ';'
    // and back.
    SetDatabaseSource(s, fields, StoredSQL(Source(s)));
    return S_OK;
}

// Turns the stored '|' back into ';': "select 1|select 2" is answered as "select 1;select 2".
std::int32_t GetSQL(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(StrReplace(StoredSQL(Source(s)), "|", ";", ReplaceAll), buf, size);
}
// The exchange of ';' for '|' comes before the text is put into the field, where a ';' would end
// the first item and push the allow-subscribers file out of place.
std::int32_t SetSQL(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    SetDatabaseSource(s, ConnectionFields(Source(s)),
                      StrReplace(ValueBufferToString(buf, size), ";", "|", ReplaceAll));
    return S_OK;
}

// The join/leave field: join file;leave file.
std::int32_t GetJoinFile(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(TextBefore(List(s).JoinLeaveFiles.view(), ';'), buf, size);
}
std::int32_t SetJoinFile(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    // The right side is complete as a string of its own before the assignment starts, so the view
    // of the old field is no longer needed when the field changes.
    List(s).JoinLeaveFiles =
        ValueBufferToString(buf, size) + ";" + TextItem(List(s).JoinLeaveFiles.view(), 1, ';');
    return S_OK;
}
std::int32_t GetLeaveFile(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(TextItem(List(s).JoinLeaveFiles.view(), 1, ';'), buf, size);
}
// Always writes the ';', even when no join file is set: a leave file "bye.txt" alone is stored as
// ";bye.txt", which keeps it item 1.
std::int32_t SetLeaveFile(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    List(s).JoinLeaveFiles =
        TextBefore(List(s).JoinLeaveFiles.view(), ';') + ";" + ValueBufferToString(buf, size);
    return S_OK;
}

// Moderation: 0 none, 1 by the client's password, 2 by the server.
std::int32_t GetModerated(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    // The server flag is asked first because SetModerated sets both flags for 2; the other order
    // would answer 1 for such a list.
    const std::int32_t value = List(s).ServerModerated ? 2 : List(s).ClientModerated ? 1 : 0;
    return IntToValueBuffer(value, buf, size);
}
std::int32_t SetModerated(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    const std::int32_t value = ValueBufferToInt(buf, size);
    // Nonzero values turn the client flag on, and only 2 adds the server flag. So 2 is read back
    // as 2, while 3 sets the client flag alone and is read back as 1.
    List(s).ClientModerated = value != 0;
    List(s).ServerModerated = value == 2;
    return S_OK;
}

// The subject/header field: the two texts separated by the character 255
// when the field holds one (an older form), else by '|'.
char SubjectSeparator(std::string_view field) {
    // In the older form a '|' is an ordinary character of the texts, so the character 255 has to
    // be looked for first.
    return field.find('\xFF') != std::string_view::npos ? '\xFF' : '|';
}
// Cuts at the first separator only, so later ones stay in the header text. Both getters use it to
// read their half, and both setters use it to keep the half they do not change.
std::string SubjectPart(const TUserSetting& s, bool header) {
    const std::string_view field = List(s).SubjectAndHeaders.view();
    const char separator = SubjectSeparator(field);
    return header ? TextAfter(field, separator) : TextBefore(field, separator);
}
std::int32_t GetAddToSubject(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(SubjectPart(s, false), buf, size);
}
// The field is written with '|' whatever separator it had, so an older field changes its form at
// the first write: a and b separated by the character 255, with the subject set to "c", become
// "c|b".
std::int32_t SetAddToSubject(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    List(s).SubjectAndHeaders = ValueBufferToString(buf, size) + "|" + SubjectPart(s, true);
    return S_OK;
}
std::int32_t GetAddToHeader(const TUserSetting& s, void* buf, std::int32_t& size, const char*) {
    return StringToValueBuffer(SubjectPart(s, true), buf, size);
}
// Mirrors SetAddToSubject: the subject is read with the old separator and stored again with '|'.
std::int32_t SetAddToHeader(TUserSetting& s, const void* buf, std::int32_t size, const char*) {
    List(s).SubjectAndHeaders = SubjectPart(s, false) + "|" + ValueBufferToString(buf, size);
    return S_OK;
}

// One character of rights; an unset one (0) reads as no text.
std::int32_t GetDefaultRightsChar(const TUserSetting& s, void* buf, std::int32_t& size,
                                  const char*) {
    // The zero has to be caught here, as a string built from it would hold one zero byte and not
    // be empty.
    const char c = List(s).GroupwareDefaultRights;
    return StringToValueBuffer(c ? std::string(1, c) : std::string(), buf, size);
}
std::int32_t SetDefaultRightsChar(TUserSetting& s, const void* buf, std::int32_t size,
                                  const char*) {
    const std::string value = ValueBufferToString(buf, size);
    // Only the first character counts, and an empty value stores 0, which GetDefaultRightsChar
    // gives back as an empty text. The test also keeps value[0] from standing for a right that
    // nobody sent.
    List(s).GroupwareDefaultRights = value.empty() ? '\0' : value[0];
    return S_OK;
}

// Shorthands for the member paths in the table; they are undefined right after it, so these very
// common names do not leak into later code.
#define FIELD CORVANE_ACCOUNT_FIELD
#define LIST(member) FIELD(Variant.List.member)
#define EXEC(member) FIELD(Variant.Executable.member)
#define NOTE(member) FIELD(Variant.Notification.member)
#define ROUTE(member) FIELD(Variant.Route.member)
#define CAT(member) FIELD(Variant.Catalog.member)

// The layout column of the table. A row is the variable's ID, its layout and then either a
// descriptor of a stored member or an empty descriptor with a getter and a setter. The second form
// serves values that share a member with others or need converting. Rows with bit descriptors name
// one flag each, and several of them may share a flags member.
constexpr std::uint8_t kList = kLayoutList;
constexpr std::uint8_t kExec = kLayoutExecutable;
constexpr std::uint8_t kNote = kLayoutNotification;
constexpr std::uint8_t kRoute = kLayoutRoute;
constexpr std::uint8_t kCat = kLayoutCatalog;

// clang-format off
constexpr TField kFields[] = {
    {0x70, kList, TextAt(LIST(OwnerAddress))},
    {0x71, kList, BoolAt(LIST(CopyToOwner))},
    {0x72, kList, IntAt(LIST(Digest))},
    {0x73, kList, {}, GetListFile, SetListFile},
    {0x96, kList, {}, GetAllowSubscribers, SetAllowSubscribers},
    {0x95, kList, {}, GetODBC, SetODBC},
    {0x9C, kList, {}, GetSQL, SetSQL},
    {0x74, kList, BoolAt(LIST(ListServer))},
    {0x75, kList, BoolAt(LIST(SendToSender))},
    {0x76, kList, {}, GetJoinFile, SetJoinFile},
    {0x97, kList, {}, GetLeaveFile, SetLeaveFile},
    {0x77, kList, IntAt(LIST(SendAllLists))},
    {0x78, kList, TextAt(LIST(HeaderFile))},
    {0x79, kList, TextAt(LIST(FooterFile))},
    {0x7A, kList, {}, GetModerated, SetModerated},
    {0x7B, kList, TextAt(LIST(ModeratedPassword))},
    {0x7C, kList, BoolAt(LIST(DenyEXPN))},
    {0x7D, kList, BoolAt(LIST(MaxListOn))},
    {0x7E, kList, IntAt(LIST(MaxListSize))},
    {0x7F, kList, IntAt(LIST(SetValue))},
    {0x80, kList, TextAt(LIST(HeaderValue))},
    {0x81, kList, TextAt(LIST(HelpFile))},
    {0x82, kList, BoolAt(LIST(MembersOnly))},
    {0x83, kList, IntAt(LIST(SetSender))},
    {0x84, kList, IntAt(LIST(ValueMode))},
    {0x85, kList, {}, GetAddToSubject, SetAddToSubject},
    {0x98, kList, {}, GetAddToHeader, SetAddToHeader},
    {0x86, kList, BoolAt(LIST(JoinRight))},
    {0x87, kList, BoolAt(LIST(LeaveRight))},
    {0x88, kList, BoolAt(LIST(ListsRight))},
    {0x89, kList, BoolAt(LIST(WhichRight))},
    {0x8A, kList, BoolAt(LIST(ReviewRight))},
    {0x8B, kList, BoolAt(LIST(ListSubject))},
    {0x8C, kList, IntAt(LIST(ListSender))},
    {0x8D, kList, BoolAt(LIST(SeparateTo))},
    {0x8F, kList, BitOnAt(LIST(NotifyFlags), mnfNotifyJoin)},
    {0x99, kList, BitOnAt(LIST(NotifyFlags), mnfNotifyLeave)},
    {0x90, kList, BoolAt(LIST(RemoveDead))},
    {0x9B, kList, IntAt(LIST(DefaultRights))},
    {0x91, kList, IntAt(LIST(ListBatch))},
    {0x92, kList, BitOnAt(LIST(ListFlags), mlfPersonalized)},
    {0x94, kList, BitOffAt(LIST(ListFlags), mlfNoBlacklistRight)},
    {0x93, kList, BitOffAt(LIST(ListFlags), mlfNoWhitelistRight)},
    {0x9A, kList, BitOffAt(LIST(ListFlags), mlfNoVacationRight)},
    {0x106, kList, BitOnAt(LIST(ListFlags), mlfLDAPSync)},
    {0x9D, kList, BitOnAt(LIST(GroupFlags), mgfGroupwareShared)},
    {0x100, kList, BitOnAt(LIST(GroupFlags), mgfGroupwareMembers)},
    {0x101, kList, BitOnAt(LIST(GroupFlags), mgfGroupwareMailDelivery)},
    {0x9E, kList, {}, GetDefaultRightsChar, SetDefaultRightsChar},
    {0x9F, kList, IntAt(LIST(MaxMembers))},

    {0x50, kExec, TextAt(EXEC(Application))},
    {0x51, kExec, TextAt(EXEC(Parameters))},
    {0x52, kExec, TextAt(EXEC(ExecForwardCopy))},
    {0x53, kExec, IntAt(EXEC(ExecType))},
    {0x54, kExec, TextAt(EXEC(ExecPass))},

    {0xA0, kNote, TextAt(NOTE(NotifyTo))},
    {0xA1, kNote, BoolAt(NOTE(IntoSubject))},
    {0xA2, kNote, IntAt(NOTE(Size))},
    {0xA3, kNote, BoolAt(NOTE(SendTo))},
    {0xA4, kNote, BoolAt(NOTE(SendFrom))},
    {0xA5, kNote, BoolAt(NOTE(SendSubject))},
    {0xA6, kNote, BoolAt(NOTE(SendBody))},
    {0xA7, kNote, BoolAt(NOTE(SendDateTime))},
    {0xB3, kNote, IntAt(NOTE(FilterType))},
    {0xA8, kNote, BoolAt(NOTE(Send))},
    {0xA9, kNote, TextAt(NOTE(ForwardCopy))},
    {0xAB, kNote, IntAt(NOTE(Sender))},
    {0xAC, kNote, IntAt(NOTE(Count))},
    {0xAD, kNote, TextAt(NOTE(FilterFile))},
    {0xAF, kNote, TextAt(NOTE(Subject))},
    {0xB0, kNote, TextAt(NOTE(Body))},
    {0xB1, kNote, TextAt(NOTE(File))},
    {0xB2, kNote, TextAt(NOTE(From))},
    {0xAE, kNote, BoolAt(NOTE(IMNotification))},

    {0xC0, kRoute, IntAt(ROUTE(Activity))},
    {0xC1, kRoute, TextAt(ROUTE(ActivityValue))},
    {0xC2, kRoute, TextAt(ROUTE(FilterFile))},
    {0xC3, kRoute, IntAt(ROUTE(ExternalFilter))},
    {0xC4, kRoute, TextAt(ROUTE(ExternalFilterFile))},
    {0xC5, kRoute, BoolAt(ROUTE(ExternalDomain))},
    {0xC6, kRoute, TextAt(ROUTE(SaveTo))},
    {0xC7, kRoute, IntAt(ROUTE(ExternalFilterType))},

    {0xD5, kCat, TextAt(CAT(CatalogFile))},
    {0xD4, kCat, IntAt(CAT(CatalogSender))},
    {0xD2, kCat, BoolAt(CAT(CatalogGet))},
    {0xD3, kCat, BoolAt(CAT(CatalogDir))},
    {0xD1, kCat, BoolAt(CAT(CatalogSubject))},
    {0xD0, kCat, TextAt(CAT(CatalogPass))},
    {0xD6, kCat, BoolAt(CAT(CatalogSendTo))},
};
// clang-format on
static_assert(StoredFieldsWellFormed(kFields));

#undef CAT
#undef ROUTE
#undef NOTE
#undef EXEC
#undef LIST
#undef FIELD

}  // namespace

// The table has static storage, so the span stays valid for the life of the program. Its rows are
// checked at compile time by the static_assert above; a new variable of these kinds needs just a
// row there.
std::span<const TField> OtherKindFields() {
    return kFields;
}

}  // namespace corvane::accountfields
