// Scheduling messages through the call processvcalendar: the rewritten
// REQUEST, PUBLISH and CANCEL texts, the session user's REPLY with what it
// stores or deletes, incoming CANCEL, ADD and REPLY, and SEND_ITIP with
// its result lines, free/busy answers, senders and the invitation mails,
// read back by python3's email parser and python3-icalendar.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "groupware/convert/ITIPProcessing.h"
#include "groupware/database/GWConstants.h"
#include "groupware/testing/GroupwareCallSite.h"
#include "groupware/testing/GroupwareMailDelivery.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/testing/GeneratedMessageCapture.h"
#include "platform/os/WholeFile.h"
#include "testsupport/PythonPeer.h"

namespace corvane {
namespace {

// MailCatcher fails any delivery whose recipients contain this address, which yields the "Service
// unavailable" row.
constexpr const char* kRefused = "refused@example.net";

// An empty method leaves the METHOD line out, the case in which the calendar itself asks for
// nothing.
std::string Calendar(const std::string& method, const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" +
           (method.empty() ? std::string() : "METHOD:" + method + "\r\n") + body +
           "END:VCALENDAR\r\n";
}
// A meeting of boss@example.org with joe (RSVP as given) and others.
std::string Meeting(const std::string& method, bool rsvp, const std::string& extra = {},
                    const std::string& uid = "meet-1") {
    // Joe's address is in capitals so that matching has to ignore case. The extra lines go inside
    // the event and may be properties or a whole alarm.
    return Calendar(method, "BEGIN:VEVENT\r\nUID:" + uid +
                                "\r\nSUMMARY:Planning\r\nDTSTART:20250310T090000Z\r\n"
                                "DTEND:20250310T100000Z\r\nORGANIZER:mailto:boss@example.org\r\n"
                                "ATTENDEE;CN=Joe;PARTSTAT=NEEDS-ACTION" +
                                (rsvp ? ";RSVP=TRUE" : "") +
                                ":mailto:JOE@example.com\r\n"
                                "ATTENDEE;CN=Ann;RSVP=TRUE:mailto:ann@example.com\r\n" +
                                extra + "END:VEVENT\r\n");
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each mail's recipients and text; the delivery refuses kRefused.
class MailCatcher {
  public:
    // The hook keeps a pointer to this object, so the catcher must live as long as mails can be
    // delivered.
    MailCatcher() {
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection& conn, std::string_view recipients, bool, bool, bool) {
                std::lock_guard<std::mutex> guard(mutex_);
                // False is the refusal; such a mail is not recorded, so Mails shows only what was
                // accepted.
                if (recipients.find(kRefused) != std::string_view::npos) return false;
                // The message file is read at once, so the copy does not depend on how long the
                // file exists.
                mails_.push_back({std::string(recipients), conn.MailFrom.str(), conn.NestingLevel,
                                  LoadFileToString(conn.FileName.str())});
                return true;
            });
    }
    // A hook left in place would call into a destroyed object on the next delivery.
    ~MailCatcher() { DeliverMessageFileHook().Reset(); }
    std::vector<testing::CapturedMessage> Mails() {
        // Returns a copy made under the lock, which the test can look through while deliveries go
        // on.
        std::lock_guard<std::mutex> guard(mutex_);
        return mails_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        mails_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<testing::CapturedMessage> mails_;
};

// The mail's headers, each part's content type and file name and the
// calendar part's METHOD and attendees, as python3 reads them.
constexpr const char* kReadMail = R"PY(
import sys, email, email.policy
from icalendar import Calendar
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for h in ('From', 'To', 'Subject'): print(h + ': ' + str(msg.get(h, '')))
print('type: ' + msg.get_content_type())
for part in msg.iter_parts():
    print('part: %s %s' % (part.get_content_type(), part.get_filename()))
    if part.get_content_type() == 'text/calendar':
        print('param method: ' + str(part.get_param('method')))
        cal = Calendar.from_ical(part.get_payload(decode=True))
        print('METHOD: ' + str(cal.get('method')))
        for ev in cal.walk('VEVENT'):
            print('SUMMARY: ' + str(ev.get('summary')))
            att = ev.get('attendee') or []
            if not isinstance(att, list): att = [att]
            for a in att: print('ATTENDEE: ' + str(a))
)PY";

std::string ReadMail(const std::string& text) {
    const testing::TempDir dir;
    // The script opens the mail from a file in binary mode, so bytes and line ends reach the
    // parser unchanged.
    const std::string file = testing::WriteTestFile(dir, "mail.eml", text);
    return testing::RunPython(dir, kReadMail, {file});
}

// Runs every test as the user joe through the real call processvcalendar, with joe's group opened
// so that own_ names the entry the events are stored in.
class ITIPTest : public testing::GroupwareCallTest {
  protected:
    void SetUp() override {
        GroupwareCallTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for before logging in.
        if (IsSkipped() || HasFatalFailure()) return;
        joe_ = Login("joe");
        own_ = Call("opengroup", joe_, joeGroup_);
        ASSERT_FALSE(own_.empty());
    }
    // The event id comes last here because few tests pass one; the call itself takes it before the
    // data.
    std::string Process(const std::string& data, const std::string& method,
                        const std::string& eventID = {}) {
        return Call("processvcalendar", own_, eventID, data, method);
    }
    // Fields come back joined by "|" and each row ends in a line break, so a count of none reads
    // "0\n".
    std::string Rows(const std::string& sql) { return store_->Rows(sql); }
    std::string joe_, own_;
};

// Covers the instructions that only rewrite the text: method replaced, alarm addresses removed,
// attendees exchanged, and nothing left in the store.
TEST_P(ITIPTest, RewrittenRequestPublishAndCancel) {
    const std::string alarm =
        "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-PT15M\r\nDESCRIPTION:soon\r\nSUMMARY:s\r\n"
        "ATTENDEE:mailto:secret@example.net\r\nEND:VALARM\r\n";
    // The second name has blanks and small letters, since the instruction is trimmed and taken to
    // capitals.
    for (const char* name : {"REQUEST", " publish "}) {
        const std::string out = Process(Meeting("", true, alarm), name);
        EXPECT_NE(out.find("METHOD:" + UpperCase(Trim(name))), std::string::npos) << out;
        EXPECT_EQ(out.find("secret@example.net"), std::string::npos) << "e-mail alarm target";
        EXPECT_NE(out.find("BEGIN:VALARM"), std::string::npos) << out;
    }
    // The trailing comma makes a blank third item, which must not become an attendee.
    const std::string cancel =
        Process(Meeting("REQUEST", true), "CANCEL=a@example.net, B@example.net,");
    EXPECT_NE(cancel.find("METHOD:CANCEL"), std::string::npos) << cancel;
    EXPECT_EQ(Count(cancel, "ATTENDEE"), 2u) << cancel;
    // An item with a line break is dropped whole and not cut at the break, so neither the address
    // nor the line X:1 may appear.
    const std::string broken = Process(Meeting("REQUEST", true), "CANCEL=a@example.net\r\nX:1");
    EXPECT_EQ(Count(broken, "ATTENDEE"), 0u) << broken;
    EXPECT_EQ(broken.find("\nX:1"), std::string::npos) << broken;
    EXPECT_NE(cancel.find("ATTENDEE:mailto:a@example.net\r\n"), std::string::npos) << cancel;
    EXPECT_NE(cancel.find("ATTENDEE:mailto:B@example.net\r\n"), std::string::npos) << cancel;
    // A stored event stands in for the text.
    const std::string stored = Call("addvcalendar", own_, Meeting("", true), "", "");
    ASSERT_FALSE(stored.empty());
    const std::string fromStore = Process("", "PUBLISH", stored);
    EXPECT_NE(fromStore.find("METHOD:PUBLISH"), std::string::npos) << fromStore;
    EXPECT_NE(fromStore.find("SUMMARY:Planning"), std::string::npos) << fromStore;
    // Removed again so that the count at the end shows only what the rewriting calls stored.
    Call("deleteevent", own_, stored, "");

    // In turn: an unknown name, no text, a calendar without a component, a METHOD that has no
    // incoming step, and neither name nor METHOD.
    struct {
        std::string data, method;
    } nothing[] = {
        {Meeting("", true), "FORWARD"},
        {"", "REQUEST"},
        {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", "REQUEST"},
        {Meeting("COUNTER", true), ""},
        {Meeting("", true), ""},
    };
    for (const auto& c : nothing) EXPECT_EQ(Process(c.data, c.method), "") << c.method;
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Event"), "0\n");
}

// Follows one invitation through its life: ignored without RSVP, accepted, repeated, declined, and
// then tried with addresses that only resemble joe's.
TEST_P(ITIPTest, AnIncomingRequestIsAcceptedAndStored) {
    // Without RSVP nothing happens.
    EXPECT_EQ(Process(Meeting("REQUEST", false), ""), "");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Event"), "0\n");

    // The empty instruction on a REQUEST is taken as REPLY=ACCEPTED.
    const std::string reply = Process(Meeting("REQUEST", true), "");
    EXPECT_NE(reply.find("METHOD:REPLY"), std::string::npos) << reply;
    // The reply names joe alone, although the request also invited Ann.
    EXPECT_EQ(Count(reply, "ATTENDEE"), 1u) << reply;
    EXPECT_NE(reply.find("PARTSTAT=ACCEPTED:mailto:joe@example.com"), std::string::npos) << reply;
    // Flag 2 is the value for an event that blocks its time.
    EXPECT_EQ(Rows("SELECT EvnUID, EvnFlags, EvnTitle FROM Event"), "meet-1|2|Planning\n");
    // The stored copy keeps every attendee, the user's as accepted.
    EXPECT_EQ(Rows("SELECT CntEmail, CntStatus FROM EventContact ORDER BY LOWER(CntEmail)"),
              "ann@example.com|N\nJOE@example.com|A\n");

    // The same invitation again updates the one event; a transparent one
    // is stored as free.
    Process(Meeting("REQUEST", true, "TRANSP:TRANSPARENT\r\n"), "");
    // A single row shows that the second invitation was matched by its UID and did not make
    // another event.
    EXPECT_EQ(Rows("SELECT EvnUID, EvnFlags FROM Event"), "meet-1|6\n");

    // Any value but DECLINED accepts; "declined" in any case deletes.
    EXPECT_NE(Process(Meeting("REQUEST", true), "REPLY=maybe").find("PARTSTAT=ACCEPTED"),
              std::string::npos);
    // Blanks around "=" and small letters are accepted, as name and value are trimmed and compared
    // in capitals.
    const std::string declined = Process(Meeting("REQUEST", true), "reply = declined");
    EXPECT_NE(declined.find("PARTSTAT=DECLINED:mailto:joe@example.com"), std::string::npos)
        << declined;
    // No event id was passed, so the deletion found the event through its UID.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Event"), "0\n");

    // An attendee that only starts like one of joe's aliases is not joe.
    const std::string other = Calendar(
        "REQUEST",
        "BEGIN:VEVENT\r\nUID:x-2\r\nSUMMARY:s\r\nDTSTART:20250310T090000Z\r\n"
        "ATTENDEE;RSVP=TRUE:mailto:jo@example.com\r\nATTENDEE;RSVP=TRUE:mailto:joe@example.net\r\n"
        "END:VEVENT\r\n");
    // "jo" is just the beginning of an alias, and joe at example.net has the right mailbox in a
    // domain that is not the user's.
    EXPECT_EQ(Process(other, ""), "");
    // The second alias is joe too.
    const std::string alias =
        Calendar("REQUEST",
                 "BEGIN:VEVENT\r\nUID:x-3\r\nSUMMARY:s\r\nDTSTART:20250310T090000Z\r\n"
                 "ATTENDEE;RSVP=TRUE:mailto:Joseph@Example.com\r\nEND:VEVENT\r\n");
    EXPECT_NE(Process(alias, "").find("METHOD:REPLY"), std::string::npos);
}

// Messages from others applied to stored events: occurrences of a series cancelled, added and
// moved, a single event cancelled, and answers entered for an event of joe's own.
TEST_P(ITIPTest, IncomingCancelAddAndReply) {
    // A daily series with joe, stored from an invitation.
    const std::string series = Meeting("REQUEST", true, "RRULE:FREQ=DAILY;COUNT=5\r\n", "series-1");
    ASSERT_NE(Process(series, "").find("REPLY"), std::string::npos);
    const std::string id = Trim(Rows("SELECT EVN_ID FROM Event WHERE EvnUID='series-1'"));
    ASSERT_FALSE(id.empty());
    const std::string rcr = Trim(Rows("SELECT EVNRCR_ID FROM Event WHERE EVN_ID='" + id + "'"));
    // Without a recurrence id the occurrence steps would do nothing, so the test stops here when
    // the series was not stored as one.
    ASSERT_FALSE(rcr.empty());

    // One occurrence cancelled, one added as its own event.
    const std::string occurrence = "RECURRENCE-ID:20250312T090000Z\r\n";
    // RSVP is off on purpose: a cancellation needs joe among the attendees but no wish for an
    // answer.
    EXPECT_EQ(Process(Meeting("CANCEL", false, occurrence, "series-1"), ""), "1");
    // 2460747 is 12 March 2025, and the empty replacement id means the occurrence is gone.
    EXPECT_EQ(Rows("SELECT ExpDate, ExpEvnID FROM EventException"), "2460747|\n");
    const std::string added =
        Calendar("ADD",
                 "BEGIN:VEVENT\r\nUID:series-1\r\nSUMMARY:Extra\r\n"
                 "RECURRENCE-ID:20250313T090000Z\r\nDTSTART:20250313T150000Z\r\n"
                 "DTEND:20250313T160000Z\r\nATTENDEE:mailto:joe@example.com\r\nEND:VEVENT\r\n");
    EXPECT_EQ(Process(added, ""), "1");
    // The next day, 2460748, has an exception that points to a replacement event.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM EventException WHERE ExpDate=2460748 AND ExpEvnID<>''"),
              "1\n");
    // The added event carries the recurrence id of the series, which ties the two together.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Event WHERE EvnTitle='Extra' AND EVNRCR_ID='" + rcr + "'"),
              "1\n");

    // Accepting one occurrence stores the reply as that occurrence.
    const std::string one =
        Calendar("REQUEST",
                 "BEGIN:VEVENT\r\nUID:series-1\r\nSUMMARY:Planning moved\r\n"
                 "RECURRENCE-ID:20250314T090000Z\r\nDTSTART:20250314T130000Z\r\n"
                 "DTEND:20250314T140000Z\r\nATTENDEE;RSVP=TRUE:mailto:joe@example.com\r\n"
                 "END:VEVENT\r\n");
    EXPECT_NE(Process(one, "").find("METHOD:REPLY"), std::string::npos);
    // The join proves that the exception for 14 March, 2460749, leads to the moved event and not
    // just to some id.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM EventException, Event WHERE ExpDate=2460749 AND "
                   "ExpEvnID=EVN_ID AND EvnTitle='Planning moved' AND EVNRCR_ID='" +
                   rcr + "'"),
              "1\n");

    // A cancelled occurrence of an event without rule changes nothing.
    ASSERT_FALSE(Process(Meeting("REQUEST", true, {}, "single-1"), "").empty());
    // The result is still "1", because it says the message was meant for joe and not that
    // something changed.
    EXPECT_EQ(Process(Meeting("CANCEL", false, occurrence, "single-1"), ""), "1");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Event WHERE EvnUID='single-1'"), "1\n");
    // A cancellation for someone else is not applied.
    const std::string notMine = Calendar(
        "CANCEL",
        "BEGIN:VEVENT\r\nUID:single-1\r\nATTENDEE:mailto:ann@example.com\r\nEND:VEVENT\r\n");
    // Joe is not among the attendees, so the event with the same UID stays.
    EXPECT_EQ(Process(notMine, ""), "");
    EXPECT_EQ(Process(Meeting("CANCEL", false, {}, "single-1"), ""), "1");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Event WHERE EvnUID='single-1'"), "0\n");

    // joe organises; the replies update the stored attendees.
    const std::string mine =
        Calendar("",
                 "BEGIN:VEVENT\r\nUID:own-1\r\nSUMMARY:Review\r\nDTSTART:20250320T090000Z\r\n"
                 "ORGANIZER:mailto:joe@example.com\r\nATTENDEE;RSVP=TRUE:mailto:ann@example.com\r\n"
                 "ATTENDEE;RSVP=TRUE:mailto:BOB@example.com\r\nEND:VEVENT\r\n");
    // ";SETUID" stores own-1 as the event's UID; without it the replies below would find no event.
    const std::string ownID = Call("addvcalendar", own_, mine, "", ";SETUID");
    ASSERT_FALSE(ownID.empty());
    const auto reply = [&](const std::string& who, const char* status) {
        return Calendar("REPLY", "BEGIN:VEVENT\r\nUID:own-1\r\nATTENDEE;PARTSTAT=" +
                                     std::string(status) + ":mailto:" + who + "\r\nEND:VEVENT\r\n");
    };
    EXPECT_EQ(Process(reply("bob@example.com", "ACCEPTED"), ""), "") << "stored as BOB";
    // A tentative answer is not recorded, hence the empty result.
    EXPECT_EQ(Process(reply("Ann@example.com", "TENTATIVE"), ""), "");
    // The capital in Ann's address is lowered before it is compared with the stored contact.
    EXPECT_EQ(Process(reply("Ann@example.com", "DECLINED"), ""), "1");
    // Ann's row has the new status and no open request for an answer, while Bob's is as it was
    // stored.
    EXPECT_EQ(Rows("SELECT CntEmail, CntStatus, CntRSVP FROM EventContact WHERE CNTEVN_ID='" +
                   ownID + "' ORDER BY LOWER(CntEmail)"),
              "ann@example.com|D|\nBOB@example.com|N|1\n");
}

// Sends calendars by mail and checks the result rows together with what reached the delivery: who
// gets it, who it comes from, how the parts read, and where the recipient limit cuts.
TEST_P(ITIPTest, SendingInvitationsAndReplies) {
    MailCatcher catcher;
    // joe organises and attends; the mail goes to the others only.
    const std::string request = Calendar(
        "REQUEST",
        "BEGIN:VEVENT\r\nUID:inv-1\r\nSUMMARY:Grüße\r\nDTSTART:20250310T090000Z\r\n"
        "ORGANIZER;CN=Joe:mailto:joe@example.com\r\n"
        "ATTENDEE;CN=Joe:mailto:joe@example.com\r\nATTENDEE;CN=Ann:mailto:ann@example.com\r\n"
        "ATTENDEE:mailto:" +
            std::string(kRefused) + "\r\nEND:VEVENT\r\n");
    const std::string result = Process(request, "SEND_ITIP");
    // Joe has no row because he is the organizer. The refused address gets its own status without
    // spoiling Ann's.
    EXPECT_EQ(result,
              "Attendee&Status&Data&\r\n"
              "mailto%3Aann%40example.com&2.0%3BSuccess&&\r\n"
              "mailto%3Arefused%40example.net&5.1%3BService%20unavailable&&\r\n")
        << result;
    auto mails = catcher.Mails();
    ASSERT_EQ(mails.size(), 1u);
    // Ann's mail names her alone, so the refused recipient was handed to the delivery separately.
    EXPECT_EQ(mails[0].Recipients, "ann@example.com;");
    EXPECT_EQ(mails[0].MailFrom, "<joe@example.com>");
    const std::string read = ReadMail(mails[0].Text);
    EXPECT_NE(read.find("type: multipart/mixed"), std::string::npos) << read;
    // Subject and file name hold letters outside ASCII, so reading them back proves that both were
    // encoded.
    EXPECT_NE(read.find("Subject: Invitation: Grüße"), std::string::npos) << read;
    EXPECT_NE(read.find("part: text/plain None"), std::string::npos) << read;
    EXPECT_NE(read.find("part: text/calendar Grüße.ics"), std::string::npos) << read;
    EXPECT_NE(read.find("param method: REQUEST\nMETHOD: REQUEST\nSUMMARY: Grüße"),
              std::string::npos)
        << read;
    // The calendar part in lines of 54 characters.
    const std::string& text = mails[0].Text;
    const size_t body = text.find("Content-Disposition: attachment");
    ASSERT_NE(body, std::string::npos);
    // Skips the blank line after the part's headers, which leaves the first character of the
    // base64 text; the distance to the next line break is the line length.
    const size_t first = text.find("\r\n\r\n", body) + 4;
    EXPECT_EQ(text.find("\r\n", first) - first, 54u);

    // An organizer that is not joe's own address is replaced by joe.
    catcher.Clear();
    const std::string foreign =
        Calendar("REQUEST",
                 "BEGIN:VEVENT\r\nUID:inv-2\r\nDTSTART:20250310T090000Z\r\n"
                 "ORGANIZER:mailto:ceo@example.org\r\nATTENDEE:mailto:ann@example.com\r\n"
                 "END:VEVENT\r\n");
    // The foreign organizer does not stop the mail: Ann still gets it, with joe as the sender.
    EXPECT_NE(Process(foreign, "SEND_ITIP").find("2.0%3BSuccess"), std::string::npos);
    mails = catcher.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].MailFrom, "<joe@example.com>");
    const std::string readForeign = ReadMail(mails[0].Text);
    EXPECT_NE(readForeign.find("From: joe@example.com"), std::string::npos) << readForeign;
    // Without a summary the attachment takes its fixed name.
    EXPECT_NE(readForeign.find("part: text/calendar calendar.ics"), std::string::npos)
        << readForeign;

    // A reply goes from joe to the organizer.
    catcher.Clear();
    // A REPLY goes to the organizer only, so the two attendees of the meeting get neither mail nor
    // row.
    const std::string replied = Process(Meeting("REPLY", false), "SEND_ITIP");
    EXPECT_EQ(replied, "Attendee&Status&Data&\r\nmailto%3Aboss%40example.org&2.0%3BSuccess&&\r\n");
    mails = catcher.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Recipients, "boss@example.org;");
    const std::string readReply = ReadMail(mails[0].Text);
    EXPECT_NE(readReply.find("From: joe@example.com"), std::string::npos) << readReply;
    EXPECT_NE(readReply.find("METHOD: REPLY"), std::string::npos) << readReply;

    // A quote in the summary cannot end the attachment name early.
    catcher.Clear();
    Process(Calendar("REQUEST",
                     "BEGIN:VEVENT\r\nUID:inv-4\r\nSUMMARY:Say \"hi\"\r\n"
                     "DTSTART:20250310T090000Z\r\nORGANIZER:mailto:joe@example.com\r\n"
                     "ATTENDEE:mailto:ann@example.com\r\nEND:VEVENT\r\n"),
            "SEND_ITIP");
    mails = catcher.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string quoted = ReadMail(mails[0].Text);
    // Each quote turned into one blank, which leaves two between the words and one before the
    // extension.
    EXPECT_NE(quoted.find("part: text/calendar Say  hi .ics\n"), std::string::npos) << quoted;

    // At most kMaxITIPRecipients a call.
    catcher.Clear();
    std::string many;
    // Two more than the limit, so that the refusal rows can be counted as well.
    for (size_t i = 0; i < kMaxITIPRecipients + 2; ++i)
        many += "ATTENDEE:mailto:user" + std::to_string(i) + "@example.net\r\n";
    const std::string crowd =
        Process(Calendar("REQUEST",
                         "BEGIN:VEVENT\r\nUID:inv-3\r\nDTSTART:20250310T090000Z\r\n"
                         "ORGANIZER:mailto:joe@example.com\r\n" +
                             many + "END:VEVENT\r\n"),
                "SEND_ITIP");
    EXPECT_EQ(Count(crowd, "2.0%3BSuccess"), kMaxITIPRecipients);
    EXPECT_EQ(Count(crowd, "5.1%3BToo%20many%20recipients"), 2u);
    size_t delivered = 0;
    // Every recipient is closed by ";", so counting them gives the number reached however many
    // mails the recipients were split into.
    for (const auto& m : catcher.Mails()) delivered += Count(m.Recipients, ";");
    EXPECT_EQ(delivered, kMaxITIPRecipients);
}

// A free/busy request sent with SEND_ITIP is answered in the result itself, one row per attendee,
// and causes no mail.
TEST_P(ITIPTest, FreeBusyRequestsAreAnswered) {
    MailCatcher catcher;
    // Stores the meeting first, so that joe has a busy time inside the range asked for.
    ASSERT_FALSE(Process(Meeting("REQUEST", true), "").empty());
    const std::string request =
        Calendar("REQUEST",
                 "BEGIN:VFREEBUSY\r\nDTSTART:20250309T000000Z\r\nDTEND:20250312T000000Z\r\n"
                 "ORGANIZER:mailto:ann@example.com\r\nATTENDEE;CN=Joe:mailto:joe@example.com\r\n"
                 "ATTENDEE:mailto:nobody@example.com\r\nEND:VFREEBUSY\r\n");
    const std::string result = Process(request, "SEND_ITIP");
    EXPECT_TRUE(catcher.Mails().empty());
    const std::vector<std::string> status = ResultColumn(result, "status");
    ASSERT_EQ(status.size(), 2u) << result;
    EXPECT_EQ(status[0], "2.0;Success");
    // Nobody has a mailbox here, so the row reports the failure and its data column stays empty.
    EXPECT_EQ(status[1], "5.3;No scheduling support for user");
    const std::vector<std::string> data = ResultColumn(result, "data");
    EXPECT_EQ(data[1], "");
    const std::string script = R"PY(
import sys
from icalendar import Calendar
c = Calendar.from_ical(sys.argv[1])
for fb in c.walk('VFREEBUSY'):
    busy = fb.get('freebusy')
    busy = busy if isinstance(busy, list) else [busy] if busy else []
    print(fb.get('organizer'), fb.get('attendee'), [str(p.start) for p in busy])
)PY";
    // The answer keeps the request's organizer and names only the attendee it is about.
    const std::string peer = testing::RunPython(script, {data[0]});
    EXPECT_EQ(peer, "mailto:ann@example.com mailto:joe@example.com ['2025-03-10 09:00:00+00:00']\n")
        << data[0];
}

// An invitation reaches a local mailbox through the server's own delivery,
// and reads there as a calendar mail.
TEST_P(ITIPTest, AnInvitationReachesTheMailbox) {
    testing::FakeDeliverySeams fakes;
    // Sends the mail through the server's local delivery instead of a catcher, so the test reads
    // what is really in the mailbox.
    testing::UseLocalMailDelivery();
    const std::string request = Calendar(
        "REQUEST",
        "BEGIN:VEVENT\r\nUID:inv-9\r\nSUMMARY:Kickoff für Ann\r\nDTSTART:20250310T090000Z\r\n"
        "ORGANIZER:mailto:joe@example.com\r\nATTENDEE;CN=Ann:mailto:ann@example.com\r\n"
        "END:VEVENT\r\n");
    EXPECT_NE(Process(request, "SEND_ITIP").find("2.0%3BSuccess"), std::string::npos);
    // Done before the first ASSERT, which would leave the test early with the hook still set.
    DeliverMessageFileHook().Reset();
    // A mailbox lies in the mail folder under its domain and then its name.
    const std::vector<std::string> mails =
        testing::MailboxMessages(inst_.MailFolder() + "example.com/ann");
    ASSERT_EQ(mails.size(), 1u);
    const std::string read = ReadMail(mails[0]);
    EXPECT_NE(read.find("To: Ann <ann@example.com>"), std::string::npos) << read;
    EXPECT_NE(read.find("Subject: Invitation: Kickoff für Ann"), std::string::npos) << read;
    EXPECT_NE(read.find("part: text/calendar Kickoff für Ann.ics"), std::string::npos) << read;
    EXPECT_NE(
        read.find("METHOD: REQUEST\nSUMMARY: Kickoff für Ann\nATTENDEE: mailto:ann@example.com"),
        std::string::npos)
        << read;
}

// Each test runs once per database engine, as the SQL conditions and results have to agree on all
// of them.
INSTANTIATE_TEST_SUITE_P(Engines, ITIPTest, testing::GroupwareEngines(),
                         testing::GroupwareEngineName);

}  // namespace
}  // namespace corvane
