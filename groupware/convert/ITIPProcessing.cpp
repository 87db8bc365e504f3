/*
 * Carries out one scheduling call on a calendar text. ProcessITIP settles the session id, splits
 * the instruction, parses the text and hands over to TITIPCall, whose Dispatch chooses a step by
 * the instruction's name or, without one, by the calendar's METHOD. The steps share one parsed
 * calendar and change it in place, so a text that needs the old attendees has to be built before
 * they are replaced. Incoming messages find their stored event by UID. A free/busy request is
 * answered from the store, while other sends go out by mail and report one status row per
 * recipient.
 */
#include "groupware/convert/ITIPProcessing.h"

#include <algorithm>
#include <vector>

#include "core/LogUnit.h"
#include "groupware/convert/ConvertParams.h"
#include "groupware/convert/EventVersit.h"
#include "groupware/database/GWConstants.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWMails.h"
#include "platform/codec/Base64.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountServices.h"
#include "store/ClusterUnit.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// The status texts are URL-encoded with the rest of their row, so the semicolon reaches the caller
// as %3B.
constexpr std::string_view kSuccess = "2.0;Success";
constexpr std::string_view kNoScheduling = "5.3;No scheduling support for user";
// A mail the delivery refused, and the recipients over the limit of a call.
constexpr std::string_view kNotDelivered = "5.1;Service unavailable";
constexpr std::string_view kTooMany = "5.1;Too many recipients";

// SQL text literal of Value.
std::string Literal(std::string_view value) {
    // UIDs come out of the calendar text, so a quote inside one must not end the literal in the
    // condition.
    return "'" + EscapeGWText(value) + "'";
}

// Keeps the day and drops the minutes: 12 March 2025 at 09:00 gives 2460747, the form ExpDate is
// stored in.
int32_t JulianDayOf(TDateTime value) {
    int32_t day = 0, minutes = -1;
    DateTimeToJulian(value, day, minutes);
    return day;
}

// Only the value is encoded, so the name must be a plain field name. An empty value still writes
// the field, as in "CntRSVP=&", which clears it in the store.
void AddField(std::string& list, std::string_view name, std::string_view value) {
    list += name;
    list += '=';
    list += URLEncode(value);
    list += '&';
}

void AddResultLine(std::string& result, std::string_view attendee, std::string_view status,
                   std::string_view data) {
    // Each field is closed by "&", so empty data keeps its column:
    // "mailto%3Aann%40example.com&2.0%3BSuccess&&".
    for (const std::string_view field : {attendee, status, data}) {
        AppendURLEncoded(result, field);
        result += '&';
    }
    result += "\r\n";
}

// Text fit for a quoted header parameter: control characters, quotes and
// backslashes become blanks.
std::string ParameterText(std::string_view text) {
    // The cast to unsigned matters: with a signed char the bytes of UTF-8 letters would be
    // negative and count as control characters. Every replaced character leaves one blank.
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == 0x7F) c = ' ';
    return out;
}

// The METHOD as a header parameter token: letters, digits and "-" only.
std::string MethodToken(std::string_view method) {
    // A semicolon or line break from the calendar's METHOD would otherwise start a new parameter
    // or header line in the mail.
    std::string out;
    for (const char c : method)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            out += c;
    return out;
}

bool HasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The bare address of an ORGANIZER or ATTENDEE value, without "mailto:".
std::string BareAddress(std::string_view value) {
    // "mailto:" is taken off twice because it can stand before the whole value or inside the angle
    // brackets after a display name.
    return StripMailto(ExtractAddress(StripMailto(Trim(value)), true));
}

// Everything but address and status keeps its default, so a reply does not repeat the request's
// name or RSVP.
TvAttendee PlainAttendee(std::string_view email, TVersitStatus status) {
    TvAttendee a;
    a.Email = std::string(email);
    a.Status = status;
    return a;
}

// The state of one call: its session, the parsed calendar and the values
// every step reads.
struct TITIPCall {
    // Held by reference, so the session has to outlive this object; ProcessITIP keeps the object
    // on its own stack.
    TGWSessionObject& Session;
    std::string SessionID;  // the entry's session id
    // Empty when the caller named no event; the steps that need one then look it up by UID.
    std::string EventID;
    std::string Name, Value;  // the method instruction
    std::string Incoming;     // the calendar's METHOD as it came
    TvCalendar Calendar;
    // Points at the first component inside Calendar and is set before Dispatch runs; the steps use
    // it without a check.
    TvCalendarObject* Object = nullptr;

    TITIPCall(TGWSessionObject& session, std::string sessionID)
        : Session(session), SessionID(std::move(sessionID)) {}

    // Whether Address (any case, with or without "mailto:" and a display
    // name) is one of the session user's own addresses: the domain, taken
    // to its cluster's master, is the user's, and the mailbox one whole
    // item of the account's alias list (a prefix of an alias is not).
    bool IsOwnAddress(std::string_view address) const {
        std::string userDomain;
        GetClusterMasterDomain(GetAddressDomain(Session.Email), userDomain);
        // Without this test two domains with no master could match as equal empty strings.
        if (userDomain.empty()) return false;
        std::string mailbox, domain, master;
        SplitAddress(LowerCase(BareAddress(address)), mailbox, domain, true);
        if (mailbox.empty() || domain.empty()) return false;
        GetClusterMasterDomain(domain, master);
        if (master != userDomain) return false;
        // Whole items; mailboxes are the same in any letter case.
        TStringArray aliases;
        // With the aliases "joe;joseph" the mailbox "joseph" matches and "jo" does not.
        SplitStringEx(Session.Account.Aliases.view(), ';', aliases, true);
        return std::any_of(aliases.begin(), aliases.end(), [&](const std::string& alias) {
            return LowerCase(Trim(alias)) == mailbox;
        });
    }

    // Index of the first attendee that is the session user, or -1, which the callers take as a
    // message meant for someone else.
    int32_t FindSessionAttendee() const {
        for (size_t i = 0; i < Object->Attendees.size(); ++i)
            if (IsOwnAddress(Object->Attendees[i].Email)) return static_cast<int32_t>(i);
        return -1;
    }

    // Column of the first event row that meets Condition; Extra names it
    // when the listing does not select it by itself.
    std::string LookupEventField(const std::string& condition, std::string_view column,
                                 const std::string& extra = {}) const {
        // The listing is text with a header row, from which the column is found by name. A listing
        // without a header and one without rows both give an empty string, so callers see either
        // as "no such event".
        std::string rows = GWGetEventList(SessionID, condition, extra, {});
        std::vector<std::string> columns;
        if (!ReadResultHeader(rows, columns)) return {};
        const std::vector<std::string> list = SplitResultRows(rows);
        return list.empty() ? std::string() : Trim(GetResultField(list.front(), column, columns));
    }

    std::string FindEventIDByUID() const {
        // A blank UID must stop here, as the condition below would otherwise look for events whose
        // EvnUID is empty.
        if (Trim(Object->UID).empty()) return {};
        const std::string uid = Literal(Object->UID);
        return LookupEventField("EVN_ID=" + uid + " Or EvnUID=" + uid, "evn_id");
    }

    // Empty for an event without a recurrence, which keeps a message about one occurrence from
    // touching a single event.
    std::string RecurrenceOf(const std::string& eventID) const {
        if (eventID.empty()) return {};
        return LookupEventField("EVN_ID=" + Literal(eventID), "evnrcr_id", "EVNRCR_ID");
    }

    // Marks the occurrence at RECURRENCE-ID of recurrence RcrID as taken
    // by event Replacement ('' deletes it).
    void AddException(const std::string& rcrID, const std::string& replacement) const {
        // The day comes from RECURRENCE-ID, the occurrence's original place in the series, and not
        // from DTSTART, which may already name the new time.
        std::string fields;
        AddField(fields, "ExpDate", std::to_string(JulianDayOf(Object->RecurrenceID)));
        AddField(fields, "ExpEvnID", replacement);
        GWSaveEventException(SessionID, rcrID, fields, {});
    }

    // Stores Text as an occurrence of the stored event EventID.
    void SaveOccurrence(const std::string& text) const {
        // EventID must be set by now; an empty one ends here as well. The occurrence is saved
        // before the exception is written, because the exception needs the new event's id and a
        // failed save must leave the series as it was.
        const std::string rcrID = RecurrenceOf(EventID);
        if (rcrID.empty()) return;
        const std::string added =
            SaveVersitEvent(SessionID, {}, text, ";" + std::string(kParamRcrID) + rcrID);
        if (!added.empty()) AddException(rcrID, added);
    }

    // Built from the calendar as it stands at that moment, so the place of each call among the
    // changes decides what it contains.
    std::string Text() { return Calendar.BuildText(true); }

    std::string Reply();
    std::string SendITIP();
    std::string IncomingCancel();
    std::string IncomingAdd();
    std::string IncomingReply();
    std::string Dispatch();
    bool SendITIPMail(const std::string& from, const std::vector<std::string>& to,
                      std::vector<std::string>& undelivered);
    std::string BuildFreeBusyReply(const std::string& freeBusy, const std::string& address,
                                   const std::string& name) const;
};

// Answers for the session user and applies the answer to the store. Without an entry of the user
// that asks for a reply nothing is stored and the result is empty.
std::string TITIPCall::Reply() {
    const int32_t me = FindSessionAttendee();
    if (me < 0 || !Object->Attendees[static_cast<size_t>(me)].RSVP) return {};
    // Anything but DECLINED, in any letter case, accepts; "REPLY=maybe" does too.
    const bool accepted = UpperCase(Value) != "DECLINED";
    std::string full;
    if (accepted) {
        Object->Attendees[static_cast<size_t>(me)].Status = vsACCEPTED;
        // Taken while method and attendee list are still those of the request, so the stored event
        // keeps all invited people and differs only in the user's status.
        full = Text();
    }
    Calendar.Method = "REPLY";
    Object->Attendees = {PlainAttendee(Session.Email, accepted ? vsACCEPTED : vsDECLINED)};
    const std::string reply = Text();
    // An id from the caller wins over the UID. If both lead nowhere, the import below gets an
    // empty id and makes a new event; otherwise it updates the one found.
    if (EventID.empty()) EventID = FindEventIDByUID();
    if (!accepted) {
        if (!EventID.empty()) GWDeleteEvent(SessionID, EventID, false, {});
        return reply;
    }
    // One occurrence is stored next to its series and must not replace it. The reply is returned
    // even when no series is found.
    if (Object->RecurrenceID != 0) {
        SaveOccurrence(reply);
        return reply;
    }
    // The parameter keeps the calendar's UID with the event, by which a repeated invitation or a
    // later cancellation finds it again.
    const std::string saved = GWAddvCalendar(SessionID, full, EventID, std::string(kParamSetUID));
    if (!saved.empty()) {
        std::string fields;
        // A transparent event gets 6 and does not block time; all others get 2.
        AddField(fields, "EvnFlags", Object->Transparency == vtTRANSPARENT ? "6" : "2");
        GWSaveEvent(SessionID, fields, saved, {}, {}, {});
    }
    return reply;
}

std::string TITIPCall::BuildFreeBusyReply(const std::string& freeBusy, const std::string& address,
                                          const std::string& name) const {
    TvCalendar reply;
    // Parsed into a calendar of its own, so the request stays unchanged for the next attendee.
    reply.Parse(freeBusy, false, false);
    if (reply.Objects.empty()) return {};
    TvCalendarObject& object = *reply.Objects.front();
    object.Organizer = Object->Organizer;
    TvAttendee a;
    a.Email = address;
    a.Name = name;
    object.Attendees = {a};
    return reply.BuildText(true);
}

// Sends one mail with an empty text part and the calendar as attachment. Refused addresses are
// collected in undelivered, from which SendITIP makes its status rows.
bool TITIPCall::SendITIPMail(const std::string& from, const std::vector<std::string>& to,
                             std::vector<std::string>& undelivered) {
    std::string recipients;
    for (const std::string& r : to) recipients += r + ";";
    const std::string boundary = "--=" + UniqueNameStamp() + "=";
    // The summary is cleaned before it is encoded, because a quote left in it would end the quoted
    // name early.
    const std::string name =
        Object->Summary.empty()
            ? std::string("calendar.ics")
            : EncodeMimeWordIfNeeded(ParameterText(Object->Summary) + ".ics", "utf-8", meBase64);
    std::string body;
    // The text starts with its own Content-Type header, which has to stay first so that the
    // boundary is declared before the blank line ends the headers.
    body += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Type: text/plain; charset=\"utf-8\";\r\n";
    body += "Content-Transfer-Encoding: 8bit\r\n\r\n\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Type: text/calendar; name=\"" + name +
            "\"; charset=\"utf-8\"; method=" + MethodToken(Calendar.Method) + "\r\n";
    body += "Content-Transfer-Encoding: base64\r\n";
    body += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
    // The base64 alphabet has no hyphen, so no line of the calendar can look like the boundary.
    body += Base64EncodeLines(Text());
    body += "--" + boundary + "--";
    const std::string format = GWConstant("IMIPSUBJECT");
    const std::string subject =
        format.empty() ? std::string()
                       : FormatGWStatementText("IMIPSUBJECT", format, {Object->Summary});
    return SendGroupwareMail(recipients, subject, body, false, true, from, &undelivered);
}

// Does two jobs: answers a free/busy request directly or mails the calendar. The heading row is
// written in both cases, even when there is no recipient.
std::string TITIPCall::SendITIP() {
    std::string result = "Attendee&Status&Data&\r\n";
    if (Object->CalendarType == vctFreeBusy && Incoming == "REQUEST") {
        // The range is "first-last" in Julian days: 9 to 12 March 2025 is "2460744-2460747", with
        // ";Z" added for times in UTC.
        std::string interval = std::to_string(JulianDayOf(Object->DTStart)) + "-" +
                               std::to_string(JulianDayOf(Object->DTEnd));
        if (Object->TimeFormat == tfUTC) interval += ";Z";
        for (const TvAttendee& a : Object->Attendees) {
            const std::string address = StripMailto(a.Email);
            const std::string freeBusy = GWGetvFreeBusy(address, interval, {}, {});
            if (freeBusy.empty())
                AddResultLine(result, "mailto:" + a.Email, kNoScheduling, {});
            else
                AddResultLine(result, "mailto:" + a.Email, kSuccess,
                              BuildFreeBusyReply(freeBusy, address, a.Name));
        }
        return result;
    }
    // The mail always goes out as the session user: an organizer that is
    // not one of the user's own addresses gives way to the user.
    const std::string self = FormatAddress(AccountFullName(Session.Account), Session.Email, true);
    std::string from;
    // Both lists are filled in step, so one index means the same recipient in each; the status
    // loop below relies on that.
    std::vector<std::string> to, lines;
    const std::string organizer = BareAddress(Object->Organizer);
    // These methods go from the organizer to the attendees. Any other, such as REPLY, goes to the
    // organizer alone.
    static constexpr std::string_view kFromOrganizer[] = {"REQUEST", "DECLINE-COUNTER", "ADD",
                                                          "REMOVE"};
    if (std::find(std::begin(kFromOrganizer), std::end(kFromOrganizer), Incoming) ==
        std::end(kFromOrganizer)) {
        from = self;
        if (!organizer.empty()) {
            to.push_back(organizer);
            lines.push_back(organizer);
        }
    } else {
        from = organizer;
        if (!IsOwnAddress(organizer)) {
            WriteLog(GetThreadNumber(), ltCalendar, "SYSTEM",
                     "GroupWare Server processvcalendar: organizer " + organizer +
                         " is no address of " + Session.Email + ", sent as the user",
                     1);
            from = self;
        }
        for (const TvAttendee& a : Object->Attendees) {
            // An organizer who also attends gets neither a mail nor a row.
            if (StripMailto(a.Email) == organizer) continue;
            to.push_back(FormatAddress(a.Name, StripMailto(a.Email), true));
            lines.push_back(a.Email);
        }
    }
    std::vector<std::string> undelivered;
    // Recipients past the limit leave the mail but keep their rows: of 102 attendees 100 are
    // mailed and two are reported as too many.
    const size_t sent = std::min(to.size(), kMaxITIPRecipients);
    if (sent > 0) {
        to.resize(sent);
        SendITIPMail(from, to, undelivered);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string bare = LowerCase(BareAddress(lines[i]));
        const bool refused =
            std::any_of(undelivered.begin(), undelivered.end(),
                        [&](const std::string& u) { return LowerCase(u) == bare; });
        AddResultLine(result, "mailto:" + StripMailto(lines[i]),
                      i >= sent ? kTooMany
                      : refused ? kNotDelivered
                                : kSuccess,
                      {});
    }
    return result;
}

// With a RECURRENCE-ID only that day is taken out of the series, otherwise the whole event is
// deleted. The result is "1" once the user is found among the attendees, even if no stored event
// matched.
std::string TITIPCall::IncomingCancel() {
    if (FindSessionAttendee() < 0) return {};
    EventID = FindEventIDByUID();
    if (Object->RecurrenceID != 0) {
        const std::string rcrID = RecurrenceOf(EventID);
        if (!rcrID.empty()) AddException(rcrID, {});
    } else if (!EventID.empty()) {
        GWDeleteEvent(SessionID, EventID, false, {});
    }
    return "1";
}

std::string TITIPCall::IncomingAdd() {
    if (FindSessionAttendee() < 0) return {};
    // SaveOccurrence reads the series from EventID, so the lookup has to come first.
    EventID = FindEventIDByUID();
    SaveOccurrence(Text());
    return "1";
}

// Here the user is the one who invited, so the user is not looked for among the attendees. The
// answers change contacts the stored event already has and add none; the result is "1" when at
// least one was saved.
std::string TITIPCall::IncomingReply() {
    EventID = FindEventIDByUID();
    if (EventID.empty()) return {};
    TvAttendees stored;
    ReadEventAttendees(SessionID, EventID, stored);
    std::string result;
    for (const TvAttendee& a : Object->Attendees) {
        // Only a clear yes or no is recorded; a tentative answer leaves the contact as it was.
        if (a.Status != vsACCEPTED && a.Status != vsDECLINED) continue;
        const std::string email = LowerCase(StripMailto(a.Email));
        const auto found = std::find_if(stored.begin(), stored.end(),
                                        [&](const TvAttendee& s) { return s.Email == email; });
        if (found == stored.end()) continue;
        std::string fields;
        AddField(fields, "CntStatus",
                 GWConstant(a.Status == vsACCEPTED ? "EVENTSTATUSCCEPTED" : "EVENTSTATUSDECLINED"));
        // The answer has arrived, so the wish for one is cleared.
        AddField(fields, "CntRSVP", {});
        if (!GWSaveEventContact(SessionID, EventID, fields, found->AttendeeID).empty())
            result = "1";
    }
    return result;
}

// A named instruction decides alone: an unknown name gives an empty result and never falls through
// to the calendar's METHOD.
std::string TITIPCall::Dispatch() {
    if (Name.empty() && Incoming == "REQUEST") {
        Name = "REPLY";
        Value = "ACCEPTED";
    }
    if (!Name.empty()) {
        if (Name == "SEND_ITIP") return SendITIP();
        if (Name == "REQUEST" || Name == "PUBLISH") {
            Calendar.Method = Name;
            // The addresses of e-mail alarms are private to the sender and must not travel with
            // the text; the alarm itself stays.
            for (TvAlarm& alarm : Object->Alarms)
                if (alarm.Action == aaEmail) alarm.Target.clear();
            return Text();
        }
        if (Name == "CANCEL") {
            Calendar.Method = "CANCEL";
            TStringArray items;
            SplitStringEx(Value, ',', items, true);
            Object->Attendees.clear();
            // An item that would break its calendar line is left out.
            for (const std::string& item : items)
                if (!Trim(item).empty() && !HasControlCharacters(item))
                    Object->Attendees.push_back(PlainAttendee(Trim(item), vsNone));
            return Text();
        }
        if (Name == "REPLY") return Reply();
        return {};
    }
    if (Incoming == "CANCEL") return IncomingCancel();
    if (Incoming == "ADD") return IncomingAdd();
    if (Incoming == "REPLY") return IncomingReply();
    return {};
}

}  // namespace

std::string ProcessITIP(TGWSessionObject& session, std::int32_t index, const std::string& sessionID,
                        const std::string& eventID, const std::string& data,
                        const std::string& method) {
    std::string entryID = sessionID;
    // A valid index selects the session id of that group entry; otherwise the id passed in is
    // used.
    if (IsValidEntryIndex(session, index)) entryID = session.GroupSessions[index].EntrySessionID;
    TITIPCall call(session, entryID);
    // The split is at the first "=", so later ones stay in the value. Without any, npos makes the
    // whole text the name.
    const size_t equals = method.find('=');
    call.Name = UpperCase(Trim(method.substr(0, equals)));
    call.Value = equals == std::string::npos ? std::string() : Trim(method.substr(equals + 1));
    call.EventID = Trim(eventID);
    std::string text = data;
    // A stored event takes the place of the data passed in, even when both are given.
    if (!call.EventID.empty()) text = EventToVersit(entryID, call.EventID, kParamEmbedAtt);
    if (Trim(text).empty()) return {};
    if (!call.Calendar.Parse(text, false, false) || call.Calendar.Objects.empty()) return {};
    // The steps work on the first component only, but Text still writes the whole calendar.
    call.Object = call.Calendar.Objects.front().get();
    call.Incoming = call.Calendar.Method;
    return call.Dispatch();
}

}  // namespace corvane
