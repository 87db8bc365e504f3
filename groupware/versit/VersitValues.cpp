/*
 * Turns attendees, attachments, alarms and free/busy periods into property text and back. The
 * writing functions take a pointer and write nothing for null; the reading ones fill a record
 * passed by reference. Alarms are the involved case: vCalendar gives them a single time, iCalendar
 * a component of their own, built and read with a separate TVersitParser. Alarm properties without
 * a field travel as lines in Kept, so that reading and writing again retains them.
 */
#include "groupware/versit/VersitValues.h"

#include <cmath>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitRecurrence.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// Position carries meaning in these tables: the status and alarm action words, for instance, are
// indexed with the field's value when written and searched for that number when read. Moving or
// inserting an entry changes what existing values stand for.
const std::vector<std::string> kVersitCalendarTypeNames = {"VEVENT", "VTODO", "VJOURNAL",
                                                           "VFREEBUSY"};
const std::vector<std::string> kVersitClassNames = {"PUBLIC", "PRIVATE", "CONFIDENTIAL"};
const std::vector<std::string> kVersitStatusNames = {
    "",           "TENTATIVE", "CONFIRMED", "CANCELLED", "NEEDS-ACTION", "COMPLETED",
    "IN-PROCESS", "DRAFT",     "FINAL",     "ACCEPTED",  "DECLINED",     "DELEGATED"};
const std::vector<std::string> kVersitTranspNames = {"OPAQUE", "TRANSPARENT"};
const std::vector<std::string> kVersitRoleNames = {"ATTENDEE", "ORGANIZER", "OWNER", "DELEGATE"};
const std::vector<std::string> kAlarmActionNames = {"AUDIO", "DISPLAY", "EMAIL", "PROCEDURE", ""};
const std::vector<std::string> kVersitAddressNames = {"",       "DOM",  "INTL", "POSTAL",
                                                      "PARCEL", "HOME", "WORK", "PREF"};
const std::vector<std::string> kVersitPhoneNames = {"",      "PREF", "WORK", "HOME",  "VOICE",
                                                    "FAX",   "MSG",  "CELL", "PAGER", "BBS",
                                                    "MODEM", "CAR",  "ISDN", "VIDEO", "PCS"};
const std::vector<std::string> kVersitEmailNames = {
    "INTERNET", "AOL",        "AppleLink", "ATTMail", "CIS",  "eWorld", "IBMMail",
    "MCIMail",  "POWERSHARE", "PRODIGY",   "TLX",     "X400", "PREF"};
const std::vector<std::string> kVersitIMNames = {"PERSONAL", "BUSINESS", "HOME",
                                                 "WORK",     "MOBILE",   "PREF"};
const std::vector<std::string> kVersitKindNames = {"individual", "group", "org"};

namespace {

// 19 January 2038, midnight: the latest acknowledgement kept.
constexpr TDateTime kLastAckLimit = 50424.0;

std::string UTCText(TDateTime value) {
    return FormatVersitDate(vdtDateTime, tfUTC, nullptr, value, "", nullptr, nullptr, "");
}

}  // namespace

std::string StripMailto(std::string_view text) {
    if (text.size() >= 7 && SameText(text.substr(0, 7), "mailto:"))
        return std::string(text.substr(7));
    return std::string(text);
}

void AddAttendee(TVersitParser& parser, const TvAttendee* attendee) {
    if (!attendee) return;
    PVersitItem item = parser.AddProperty("ATTENDEE", "mailto:" + attendee->Email, veNone);
    if (!attendee->Name.empty()) parser.SetAttribute(item->Attributes, "CN", attendee->Name, false);
    if (!attendee->Role.empty())
        parser.SetAttribute(item->Attributes, "ROLE", attendee->Role, false);
    if (attendee->RSVP) parser.SetAttribute(item->Attributes, "RSVP", "TRUE", false);
    // The size check keeps a status beyond the table from indexing past its end. A status whose
    // word is empty, such as number 0, writes no PARTSTAT.
    if (attendee->Status < kVersitStatusNames.size() &&
        !kVersitStatusNames[attendee->Status].empty())
        parser.SetAttribute(item->Attributes, "PARTSTAT", kVersitStatusNames[attendee->Status],
                            false);
}

void ParseAttendee(const TVersitItem& item, TvAttendee& attendee) {
    attendee.Email = StripMailto(item.Value);
    attendee.Name = GetItemAttribute(item, "CN");
    // A name may arrive in quotes, which belong to the syntax of the parameter and not to the
    // name.
    std::erase(attendee.Name, '"');
    attendee.Role = GetItemAttribute(item, "ROLE");
    bool found = false;
    attendee.Status = static_cast<TVersitStatus>(
        IndexOfText(kVersitStatusNames, GetItemAttribute(item, "PARTSTAT"), found));
    attendee.RSVP = GetItemAttribute(item, "RSVP") == "TRUE";
}

void AddAttachment(TVersitParser& parser, const TvAttachment* attachment) {
    if (!attachment || attachment->Data.empty()) return;
    // The kind travels as the encoding: binary data goes out as base64, and ParseAttachment tells
    // binary from URL by that alone.
    PVersitItem item = parser.AddProperty("ATTACH", attachment->Data,
                                          attachment->Kind == vtBinary ? veBase64 : veNone);
    if (!attachment->FileName.empty())
        parser.SetAttribute(item->Attributes, "X-ORACLE-FILENAME", attachment->FileName, false);
    if (!attachment->FormatType.empty())
        parser.SetAttribute(item->Attributes, "FMTTYPE", attachment->FormatType, false);
}

void ParseAttachment(const TVersitItem& item, TvAttachment& attachment) {
    attachment.Kind = item.Encoding == veBase64 ? vtBinary : vtURL;
    attachment.FormatType = GetItemAttribute(item, "FMTTYPE");
    attachment.FileName = GetItemAttribute(item, "X-ORACLE-FILENAME");
    attachment.Data = item.Value;
}

namespace {

// Kept alarm lines as they are written again: each a property line whose
// name is a name token, ended by CR LF; nothing else of the text passes.
std::string KeptAlarmLines(std::string_view kept) {
    std::string out;
    size_t pos = 0;
    while (pos < kept.size()) {
        size_t end = kept.find("\r\n", pos);
        if (end == std::string_view::npos) end = kept.size();
        const std::string_view line = kept.substr(pos, end - pos);
        // When the last line has no CR LF, end is the size of the text, so pos moves past it and
        // the loop stops.
        pos = end + 2;
        const size_t cut = line.find_first_of(":;");
        if (cut == std::string_view::npos || !IsVersitName(line.substr(0, cut), true)) continue;
        // The split is made at CR LF pairs, so a lone CR or LF can remain inside a line; a reader
        // might take it for a line end, so the line is dropped.
        if (line.find_first_of("\r\n") != std::string_view::npos) continue;
        const std::string name = UpperCase(line.substr(0, cut));
        // Either word would open or close a component in the middle of the alarm. The upper-case
        // copy catches other spellings.
        if (name == "BEGIN" || name == "END") continue;
        out.append(line);
        out += "\r\n";
    }
    return out;
}

}  // namespace

// Trigger holds either an offset in days, positive before the start, or an absolute moment, and
// IsRelativeDays tells the two apart. A null alarm or a syntax other than the two handled gives an
// empty string.
std::string FormatAlarm(const TvAlarm* alarm, int32_t syntax, TDateTime start, bool relatedToEnd) {
    if (!alarm) return {};
    if (syntax == kRecurrenceVCalendar) {
        // An absolute trigger is the moment itself.
        if (!IsRelativeDays(alarm->Trigger)) return UTCText(alarm->Trigger);
        // With a start at noon an offset of 0.25 gives 06:00 of the same day, before the change to
        // UTC.
        return UTCText(std::fabs(start) - alarm->Trigger);
    }
    if (syntax != kRecurrenceICalendar) return {};
    TVersitParser parser;
    parser.Format = vf8bit;
    parser.ObjectType = "VALARM";
    parser.AddProperty("DESCRIPTION", alarm->Description, veNone);
    if (alarm->Action < kAlarmActionNames.size())
        parser.AddProperty("ACTION", kAlarmActionNames[alarm->Action], veNone);
    PVersitItem trigger = nullptr;
    FormatVersitDate(vdtDuration, tfUTC, nullptr, alarm->Trigger, "TRIGGER", &parser, &trigger, "");
    // A moment is related to nothing.
    if (relatedToEnd && trigger && IsRelativeDays(alarm->Trigger))
        parser.SetAttribute(trigger->Attributes, "RELATED", "END", false);
    if (alarm->LastAck != 0) parser.AddProperty("X-MOZ-LASTACK", UTCText(alarm->LastAck), veNone);
    // ParseAlarm puts an ATTACH with parameters into Kept as a whole line and also reads its value
    // into Target, so writing Target too would give the alarm its attachment twice. The name must
    // begin a line; the word inside a value does not count.
    const bool keptAttach =
        alarm->Kept.starts_with("ATTACH") || alarm->Kept.find("\r\nATTACH") != std::string::npos;
    switch (alarm->Action) {
        case aaAudio:
        case aaProcedure:
            if (!keptAttach) parser.AddProperty("ATTACH", alarm->Target, veNone);
            break;
        case aaEmail:
            if (!alarm->Target.empty())
                parser.AddProperty("ATTENDEE", "mailto:" + alarm->Target, veNone);
            break;
        default:
            break;
    }
    parser.ExtraText = KeptAlarmLines(alarm->Kept);
    const std::string text = Trim(parser.BuildText(false));
    return text.size() > 6 ? text.substr(6) : std::string();
}

// The vCalendar branch sets Action and Trigger and leaves the other fields as they were; an
// unknown syntax changes nothing.
void ParseAlarm(std::string_view text, int32_t syntax, std::string_view propName, TDateTime start,
                TDateTime finish, bool relatedToEnd, TvAlarm& alarm) {
    if (syntax == kRecurrenceVCalendar) {
        alarm.Action = propName == "AALARM" ? aaAudio : propName == "DALARM" ? aaDisplay : aaNone;
        const TDateTime run =
            ParseVersitDate(text.substr(0, text.find(';')), vdtDateTime, nullptr, nullptr);
        // Before the start the offset is positive, after it negative; an
        // alarm too far from its start for an offset keeps its moment.
        const TDateTime offset = std::fabs(start) - run;
        // With a start of 0 there is nothing to measure from, so the moment is kept. Otherwise an
        // alarm at 11:45 for a start at noon becomes 15 minutes, about 0.0104 days.
        alarm.Trigger = start != 0 && IsRelativeDays(offset) ? offset : run;
        return;
    }
    if (syntax != kRecurrenceICalendar) return;
    TVersitParser parser;
    parser.Parse(text, false, false);
    alarm.Description = parser.GetValue("DESCRIPTION", false, nullptr);
    bool found = false;
    alarm.Action = static_cast<TAlarmAction>(
        IndexOfText(kAlarmActionNames, parser.GetValue("ACTION", false, nullptr), found));
    PVersitItem trigger = nullptr;
    const std::string triggerText = parser.GetValue("TRIGGER", false, &trigger);
    alarm.Trigger = ParseVersitDate(triggerText, vdtDuration, nullptr, nullptr);
    // An offset from the other end of the event than the caller keeps moves
    // by the event's span; an absolute moment stays where it is.
    if (trigger && IsRelativeDays(alarm.Trigger)) {
        // Offsets count backwards from their end of the event. If it lasts 60 minutes, 15 before
        // the end becomes 15 - 60 = -45, which is 45 minutes after the start; for a caller that
        // counts from the end, 15 before the start becomes 15 + 60 = 75.
        const bool end = GetItemAttribute(*trigger, "RELATED") == "END";
        const TDateTime span = finish - start;
        if (!relatedToEnd && end)
            alarm.Trigger -= span;
        else if (relatedToEnd && !end)
            alarm.Trigger += span;
    }
    alarm.LastAck = ParseVersitDate(parser.GetValue("X-MOZ-LASTACK", false, nullptr), vdtDateTime,
                                    nullptr, nullptr);
    if (alarm.LastAck > kLastAckLimit) alarm.LastAck = kLastAckLimit;
    switch (alarm.Action) {
        case aaAudio:
        case aaProcedure:
            alarm.Target = parser.GetValue("ATTACH", false, nullptr);
            break;
        case aaEmail:
            alarm.Target = StripMailto(parser.GetValue("ATTENDEE", false, nullptr));
            break;
        default:
            break;
    }
    // What the alarm holds besides (REPEAT and DURATION, other properties,
    // the parameters of its attachment) is kept as its lines and written
    // again.
    alarm.Kept.clear();
    for (TVersitItem& item : parser.Items) {
        // An ATTACH with parameters does not count as read, since Target holds its value alone;
        // its line goes to Kept, where FormatAlarm looks for it.
        const std::string& name = item.Name;
        const bool read = name == "DESCRIPTION" || name == "ACTION" || name == "TRIGGER" ||
                          name == "X-MOZ-LASTACK" ||
                          (name == "ATTACH" && item.Attributes.empty() &&
                           (alarm.Action == aaAudio || alarm.Action == aaProcedure)) ||
                          (name == "ATTENDEE" && alarm.Action == aaEmail);
        if (read || !IsVersitName(name, true)) continue;
        const std::string line = parser.FormatProperty(&item);
        if (!line.empty()) alarm.Kept += line + "\r\n";
    }
}

std::string FormatFreeBusy(const TvFreeBusy* period) {
    if (!period) return {};
    return UTCText(period->StartTime) + "/" + UTCText(period->EndTime);
}

void ParseFreeBusy(std::string_view text, TvFreeBusy& period) {
    period = TvFreeBusy{};
    // Of a list separated by commas the first period is read. Without a slash its whole text is
    // the start, and the end keeps the value of a new TvFreeBusy.
    const std::string_view first = text.substr(0, text.find(','));
    const size_t slash = first.find('/');
    period.StartTime = ParseVersitDate(first.substr(0, slash), vdtDateTime, nullptr, nullptr);
    if (slash != std::string_view::npos)
        period.EndTime = ParseVersitDate(first.substr(slash + 1), vdtDateTime, nullptr, nullptr);
}

}  // namespace corvane
