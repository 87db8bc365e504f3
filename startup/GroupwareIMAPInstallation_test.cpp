// The IMAP view of groupware folders in an installation: corvane-calendard
// and corvane-imapd started once on an installation that mailadm made,
// python3's imaplib over TLS on loopback switching its session to groupware mode
// with X-CORVANE-SERVER. The groupware folders are listed beside the mail
// folders, selected with the events written through the service's pipe as
// their messages, and their rights answered, all through the session's
// link to the groupware service's pipe. Events, tasks, journal entries,
// notes, a contact and a file item saved through the pipe are fetched as
// messages: python3's email parser reads each, icalendar or vobject its
// item part, which must equal the store's text, and the BODYSTRUCTURE the
// server sent must be the structure the parser found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "groupware/testing/ItemMessageCheck.h"
#include "mail/imap/IMAPRights.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/text/StringUnit.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::CanConnect;
using testing::Eventually;

// Both accounts are created with this one password, so the pipe logins of kim and lee and the
// python scripts, which get it as their second argument, share the constant.
constexpr const char* kPassword = "Kim-Pass1";
// The same entry name stands as TYPE in the python script of the last test; the expected
// GETMETADATA line is built from this copy, so the two spellings have to stay equal.
constexpr const char* kTypeEntry = "/public/vendor/kolab/folder-type/value.shared";

// One installation and its two daemons serve the whole suite, so what a test stores is still there
// for the next. The first test counts exactly 2 messages in Events and the second exactly 1 in
// Contacts and in Files; that holds in the order of declaration, in which GoogleTest runs the
// tests of a file unless told to shuffle. The later tests pick their items by id or compare counts
// taken before and after, so they can share folders that already hold something.
class GroupwareIMAPInstallationTest : public ::testing::Test {
  protected:
    // Builds the shared state in the order in which the parts need each other: settings and
    // certificate, the groupware service, its tables, then the IMAP service. A failed ASSERT
    // returns from here at once, which leaves the members not yet reached at null; SetUp and
    // TearDownTestSuite count on that.
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.gwimap.test");
        pki_ = new testing::TestPKI();
        port_ = testing::UnusedPort();
        // This port goes only to the calendar daemon's command line, while port_ is kept for the
        // python scripts to connect to.
        const int beep = testing::UnusedPort();
        // The domain comes first because the accounts belong to it. The plain IMAP and both POP3
        // listeners get unused ports too, though the scripts talk only to the TLS one. Each row
        // needs at least three words, as the failure message below reads the third.
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "gwimap.test"},
                 {"create", "account", "kim@gwimap.test", "u_name", "Kim", "u_password", kPassword},
                 {"create", "account", "lee@gwimap.test", "u_name", "Lee", "u_password", kPassword},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
                  "c_system_services_imap_sslport", std::to_string(port_),
                  "c_system_services_imap_port", std::to_string(testing::UnusedPort()),
                  "c_system_services_pop3_port", std::to_string(testing::UnusedPort()),
                  "c_system_services_pop3_sslport", std::to_string(testing::UnusedPort()),
                  "c_accounts_policies_login_loginsettings", "1"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        const std::string pem = pki_->Issue("server", "mail.gwimap.test", "IP:127.0.0.1");
        // With no copy option given, copy_file throws when the target exists, so this counts on an
        // installation that has no cert.pem yet.
        std::filesystem::copy_file(pem, inst_->File("config/cert.pem"));
        calendar_ = new testing::ServiceDaemon(
            *inst_, std::string(CORVANE_CALENDARD) + " --beepport=" + std::to_string(beep),
            "var/cal.pid");
        // Starting from -1 means a Start that never stores an exit code fails the assertion below
        // instead of passing as 0.
        int rc = -1;
        std::string out = calendar_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        {
            // The braces end the wiring as soon as the pipe has answered, before mailadm and the
            // IMAP daemon are run.
            testing::ServicePipeWiring wiring(*inst_);
            // An exit code of 0 from Start only says that the start command succeeded. The pipe
            // has to answer before the next step, so it is polled until it does or the wait runs
            // out.
            ASSERT_TRUE(Eventually([] { return PipeAliveCheck(stCalendar, 2000); }, 30000)) << out;
        }
        // The database named here, calendar/groupware.db, is the file that the last test opens
        // with sqlite3 to look at the rows.
        const testing::MailAdmRun tables =
            inst_->Run({"create", "tables", "2", "calendar/groupware.db;;;;7;3"});
        ASSERT_EQ(tables.exitCode, 0) << tables.output << tables.errors;

        // Made only now, when the groupware service answers and its tables exist. A null imap_
        // therefore means that one of the earlier steps failed.
        imap_ = new testing::ServiceDaemon(*inst_, CORVANE_IMAPD, "var/pop3.pid");
        out = imap_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        // Waits for both signs of a running service: a process id and a TLS port that accepts
        // connections. The lambda needs no capture because the members are static.
        ASSERT_TRUE(Eventually([] { return imap_->Pid() > 1 && CanConnect(port_); }, 30000)) << out;
    }
    // Runs after a setup that stopped half way as well, hence the null checks before Stop; delete
    // takes a null pointer without harm. The daemons are stopped and deleted before the
    // installation they were constructed with. The exchange leaves each pointer null, so a
    // repeated run of the suite starts from the same state as the first.
    static void TearDownTestSuite() {
        if (imap_) imap_->Stop();
        if (calendar_) calendar_->Stop();
        delete std::exchange(imap_, nullptr);
        delete std::exchange(calendar_, nullptr);
        delete std::exchange(inst_, nullptr);
        delete std::exchange(pki_, nullptr);
    }
    // A fatal failure in SetUp keeps the test body from running. When the suite's setup broke off
    // before the IMAP daemon was made, each test fails here instead of using null members.
    void SetUp() override { ASSERT_NE(imap_, nullptr); }

    // Runs a script with the fixed arguments that the scripts unpack from sys.argv: 1 the TLS
    // port, 2 the password, 3 the CA file. The printed lines come back in order, one string for
    // each. A script that needs a fourth argument calls RunPythonLines itself.
    static std::vector<std::string> Python(const std::string& script) {
        testing::TempDir dir;
        int rc = -1;
        testing::ClientLines lines = testing::RunPythonLines(
            dir, script, {std::to_string(port_), kPassword, pki_->CAFile()}, &rc);
        // An uncaught python exception ends the script with a nonzero code and is reported here
        // with the lines printed so far. It has to be an EXPECT, since GoogleTest's ASSERT macros
        // return without a value and this function returns one.
        EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
        return lines;
    }

    // The members are static because SetUpTestSuite and TearDownTestSuite are. The pointers own
    // their objects, from the setup to the teardown of the suite.
    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* calendar_;
    static testing::ServiceDaemon* imap_;
    static testing::TestPKI* pki_;
    // The port of the TLS IMAP listener, written into the settings before the daemon starts.
    static int port_;
};

testing::MailAdmInstallation* GroupwareIMAPInstallationTest::inst_ = nullptr;
testing::ServiceDaemon* GroupwareIMAPInstallationTest::calendar_ = nullptr;
testing::ServiceDaemon* GroupwareIMAPInstallationTest::imap_ = nullptr;
testing::TestPKI* GroupwareIMAPInstallationTest::pki_ = nullptr;
int GroupwareIMAPInstallationTest::port_ = 0;

// The two events are in the store before the IMAP session opens, so the count that SELECT reports
// shows that the folder is filled from the groupware store and not by this session.
TEST_F(GroupwareIMAPInstallationTest, ImaplibSeesTheGroupwareFolders) {
    // Two events of kim's, written through the groupware service's pipe.
    {
        testing::ServicePipeWiring wiring(*inst_);
        std::string session, group, id;
        // A pipe call writes its answer into its first argument, and the calls build on each
        // other: the login gives the session, the session opens the group, and the group takes the
        // items.
        ASSERT_TRUE(PipeCallCalendar(session, "loginuser", "kim@gwimap.test", kPassword));
        ASSERT_TRUE(PipeCallCalendar(group, "opengroup", session, "*"));
        for (const char* title : {"Planning", "Review"}) {
            // Here the item is added to the group as a whole and EvnFolder names its folder. The
            // next test opens a folder first and leaves that parameter out.
            ASSERT_TRUE(PipeCallCalendar(
                id, "addeventinfo", group,
                std::string("EvnTitle=") + title + "&EvnClass=E&EvnShareType=U&EvnFolder=Events",
                ""));
            // Item ids are 12 characters long; the check catches an answer that is a message or
            // empty although the call returned true.
            ASSERT_EQ(id.size(), 12u) << id;
        }
        PipeCallCalendar(id, "logoutuser", session);
    }
    // imaplib refuses a command that its Commands table does not list, so X-CORVANE-SERVER is
    // entered there with the states it may be sent in. A LIST line such as (\HasNoChildren) "/"
    // "Events" is cut at the quoted delimiter to get the bare name Events. LIST is read before and
    // after the switch, because the same session must show INBOX alone at first. With
    // readonly=True imaplib sends EXAMINE in place of SELECT.
    const std::vector<std::string> lines = Python(R"(
import imaplib, ssl, sys
port, password, ca = int(sys.argv[1]), sys.argv[2], sys.argv[3]
m = imaplib.IMAP4_SSL('127.0.0.1', port, ssl_context=ssl.create_default_context(cafile=ca))
print(m.login('kim@gwimap.test', password)[0])
# Without groupware mode only mail folders are there.
typ, data = m.list()
print('plain', typ, sorted(l.decode().split(' "/" ')[-1].strip('"') for l in data))
imaplib.Commands['X-CORVANE-SERVER'] = ('AUTH', 'SELECTED')
typ, data = m._simple_command('X-CORVANE-SERVER')
print('switch', typ)
typ, data = m.list()
names = {}
for l in data:
    text = l.decode()
    attrs = text[text.index('(') + 1:text.index(')')]
    names[text.split(' "/" ')[-1].strip('"')] = attrs
for n in ['Events', 'Tasks', 'Journal', 'Notes', 'Contacts', 'Files', 'INBOX']:
    print(n, n in names)
typ, data = m.select('Events')
print('select', typ, data[0].decode())
typ, data = m.fetch('1:*', '(UID FLAGS)')
print('fetch', typ, len(data))
typ, data = m.select('Contacts', readonly=True)
print('examine', typ)
typ, data = m.myrights('Events')
print('rights', typ, data[0].decode())
typ, data = m.getacl('Events')
print('acl', typ)
typ, data = m.select('NoSuchGroupwareFolder')
print('missing', typ)
m.logout()
)");
    // One entry for each print of the script, in its order. The 2 after select is the message
    // count of Events, the 2 after fetch the number of FETCH answers. A refused SELECT gives NO
    // without an exception, so the script still reaches its logout.
    const std::vector<std::string> expected = {
        "OK",          "plain OK ['INBOX']",
        "switch OK",   "Events True",
        "Tasks True",  "Journal True",
        "Notes True",  "Contacts True",
        "Files True",  "INBOX True",
        "select OK 2", "fetch OK 2",
        "examine OK",  "rights OK \"Events\" lrswipktexadc",
        "acl OK",      "missing NO",
    };
    // An EXPECT, so the check of the folder on disk below runs even when a line differs.
    EXPECT_EQ(lines, expected);
    // Each groupware folder keeps its message index below the mailbox.
    EXPECT_TRUE(std::filesystem::is_directory(inst_->File("mail/gwimap.test/kim/Events")));
}

TEST_F(GroupwareIMAPInstallationTest, ImaplibFetchesContactsAndFilesFromTheStore) {
    // A contact saved from a card and a file item with its file, written
    // through the groupware service's pipe; the card as the store gives it.
    const std::string bytes("\x00\x01\xFFpdf\r\n\x7F!", 10);
    // These outlive the pipe session below: the two ids are compared with the fetched messages
    // later, and card is the text that the contact's message has to contain.
    std::string contact, file, card;
    {
        testing::ServicePipeWiring wiring(*inst_);
        std::string session, group, contacts, files, stored;
        ASSERT_TRUE(PipeCallCalendar(session, "loginuser", "kim@gwimap.test", kPassword));
        ASSERT_TRUE(PipeCallCalendar(group, "opengroup", session, "*"));
        // The calls that follow use the handle of an opened folder, so the card and the file item
        // need no folder parameter.
        ASSERT_TRUE(PipeCallCalendar(contacts, "openfolder", group, "Contacts"));
        ASSERT_TRUE(
            PipeCallCalendar(contact, "addvcard", contacts,
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\n"
                             "EMAIL:jane@example.com\r\nEND:VCARD\r\n",
                             "", ""));
        ASSERT_EQ(contact.size(), 12u) << contact;
        // The store's own text is fetched and compared later, because it need not be the text that
        // was sent in; only the name is checked here.
        ASSERT_TRUE(PipeCallCalendar(card, "getvcard", contacts, contact));
        EXPECT_NE(card.find("FN:Jane Doe"), std::string::npos) << card;
        ASSERT_TRUE(PipeCallCalendar(files, "openfolder", group, "Files"));
        // For a file item EvnComplete carries the size in bytes. It is given as 10 here, as
        // AttSize is below, to match the 10 bytes of the content.
        ASSERT_TRUE(PipeCallCalendar(file, "addeventinfo", files,
                                     "EvnTitle=report.pdf&EvnClass=F&EvnShareType=U&EvnComplete=10",
                                     ""));
        ASSERT_EQ(file.size(), 12u) << file;
        // The file item exists before its content: the id that addeventinfo gave tells the service
        // which item the bytes belong to.
        ASSERT_TRUE(PipeCallCalendar(stored, "addattachment", files, file,
                                     "AttName=report.pdf&AttSize=10", bytes));
        ASSERT_FALSE(stored.empty());
        PipeCallCalendar(stored, "logoutuser", session);
    }
    // The script leaves its .eml and .bs files in this folder and the checks after it read them,
    // so it has to live until the end of the test.
    testing::TempDir dir;
    int rc = -1;
    // One item is in each folder, so message 1 is fetched. imaplib returns a literal as a pair of
    // the text before it and its bytes, and what follows the literal as the next entry.
    // RFC822.SIZE may stand on either side, hence the search in both joined. The BODYSTRUCTURE
    // pattern ends at BODY[], so it counts on the server sending the items in the order asked.
    // PEEK leaves the Seen flag alone.
    const testing::ClientLines lines = testing::RunPythonLines(
        dir, R"(
import imaplib, re, ssl, sys
port, password, ca, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
m = imaplib.IMAP4_SSL('127.0.0.1', port, ssl_context=ssl.create_default_context(cafile=ca))
print(m.login('kim@gwimap.test', password)[0])
imaplib.Commands['X-CORVANE-SERVER'] = ('AUTH', 'SELECTED')
print(m._simple_command('X-CORVANE-SERVER')[0])
for folder in ('Contacts', 'Files'):
    typ, data = m.select(folder, readonly=True)
    print(folder, 'select', typ, data[0].decode())
    typ, data = m.fetch('1', '(BODYSTRUCTURE BODY.PEEK[] RFC822.SIZE)')
    head, body = data[0][0].decode(), data[0][1]
    bs = re.search(r'BODYSTRUCTURE (\(.*\)) BODY\[\]', head).group(1)
    size = int(re.search(r'RFC822.SIZE (\d+)', head + data[1].decode()).group(1))
    open(out + folder + '.eml', 'wb').write(body)
    open(out + folder + '.bs', 'w').write(bs)
    print(folder, 'fetch', typ, size == len(body))
m.logout()
)",
        {std::to_string(port_), kPassword, pki_->CAFile(), dir.Folder()}, &rc);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(lines);
    const std::vector<std::string> expected = {"OK",
                                               "OK",
                                               "Contacts select OK 1",
                                               "Contacts fetch OK True",
                                               "Files select OK 1",
                                               "Files fetch OK True"};
    // Fatal, because the checks below read files that the script has written only if these lines
    // came out.
    ASSERT_EQ(lines, expected);

    const std::string at = dir.Folder();
    // Each entry names the folder, the saved message, the content its item part must have, the
    // item's id and the BODYSTRUCTURE the server sent. For the contact the content is the store's
    // card, for the file the raw bytes.
    const std::vector<testing::GWItemMessage> messages = {
        {"Contacts", at + "Contacts.eml", card, contact, testing::ReadRaw(at + "Contacts.bs")},
        {"Files", at + "Files.eml", bytes, file, testing::ReadRaw(at + "Files.bs")},
    };
    testing::ExpectPythonReadsItemMessages(dir, messages, "kim@gwimap.test");
    // The file's 10 bytes as the attachment store holds them: 16 base64
    // characters and a line end.
    EXPECT_NE(testing::ReadRaw(dir.Folder() + "Files.bs").find("\"base64\" 18 NIL"),
              std::string::npos);
}

// An event, a task and a journal entry saved from calendar texts and a
// note saved as an item, all through the groupware service's pipe, fetched
// as messages: the email parser reads each, icalendar or vobject its item
// part, which must hold the text getvcalendar gives for the item (its
// DTSTAMP aside), and the BODYSTRUCTURE the server sent must be the one
// the parser found. Other items in the folders are told apart by their
// Message-Id, the item's id.
TEST_F(GroupwareIMAPInstallationTest, ImaplibFetchesCalendarItemsFromTheStore) {
    // The component has to end with its own line end, since END:VCALENDAR is appended right behind
    // it.
    const auto calendar = [](const std::string& component) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\n" + component +
               "END:VCALENDAR\r\n";
    };
    // folder serves three times: as the folder parameter of the pipe call, as the IMAP name to
    // select and as the stem of the saved files. id and stored start empty and are filled when the
    // item is saved.
    struct Item {
        const char* folder;
        std::string text;     // a calendar text; empty: a note saved as an item
        std::string summary;  // a line the stored text must hold
        std::string id;
        std::string stored;  // getvcalendar's text of it
    };
    // The line to look for differs by kind and ends with CRLF, so it must match to the end of the
    // line: the task is checked by its due time, the journal entry and the note by their
    // descriptions. The event's title holds an accented letter as UTF-8.
    std::vector<Item> items = {
        {"Events",
         calendar("BEGIN:VEVENT\r\nUID:imap-ev-1\r\nSUMMARY:Caf\xC3\xA9 planning\r\n"
                  "DTSTART:20261221T090000Z\r\nDTEND:20261221T100000Z\r\n"
                  "RRULE:FREQ=WEEKLY;COUNT=3\r\nLOCATION:Room 4\r\nEND:VEVENT\r\n"),
         "SUMMARY:Caf\xC3\xA9 planning\r\n", "", ""},
        {"Tasks",
         calendar("BEGIN:VTODO\r\nUID:imap-task-1\r\nSUMMARY:Write report\r\n"
                  "DUE:20261224T170000Z\r\nPERCENT-COMPLETE:50\r\nEND:VTODO\r\n"),
         "DUE:20261224T170000Z\r\n", "", ""},
        {"Journal",
         calendar("BEGIN:VJOURNAL\r\nUID:imap-journal-1\r\nSUMMARY:Monday\r\n"
                  "DTSTART:20261221T150000Z\r\nDESCRIPTION:Call with Acme\r\nEND:VJOURNAL\r\n"),
         "DESCRIPTION:Call with Acme\r\n", "", ""},
        {"Notes", "", "DESCRIPTION:Ideas for the trip\r\n", "", ""},
    };
    {
        testing::ServicePipeWiring wiring(*inst_);
        std::string session, group, done;
        ASSERT_TRUE(PipeCallCalendar(session, "loginuser", "kim@gwimap.test", kPassword));
        ASSERT_TRUE(PipeCallCalendar(group, "opengroup", session, "*"));
        // By reference, because the loop writes the id and the stored text back into the list.
        for (Item& i : items) {
            SCOPED_TRACE(i.folder);
            if (!i.text.empty()) {
                // A calendar text goes to the group, and the folder travels in the parameter text,
                // for the task as ;PARAMS=EvnFolder=Tasks& in full.
                ASSERT_TRUE(PipeCallCalendar(i.id, "addvcalendar", group, i.text, "",
                                             std::string(";PARAMS=EvnFolder=") + i.folder + "&"));
            } else {
                // The note is sent as form fields, in which a plus sign stands for a blank; the
                // stored text is then expected to read Ideas for the trip.
                ASSERT_TRUE(PipeCallCalendar(
                    i.id, "addeventinfo", group,
                    std::string("EvnTitle=Ideas&EvnNote=Ideas+for+the+trip&EvnClass=N"
                                "&EvnShareType=U&EvnFolder=") +
                        i.folder,
                    ""));
            }
            ASSERT_EQ(i.id.size(), 12u) << i.id;
            ASSERT_TRUE(PipeCallCalendar(i.stored, "getvcalendar", group, i.id, ""));
            ASSERT_FALSE(i.stored.empty());
            EXPECT_NE(i.stored.find(i.summary), std::string::npos) << i.stored;
        }
        PipeCallCalendar(done, "logoutuser", session);
    }
    testing::TempDir dir;
    std::vector<std::string> args = {std::to_string(port_), kPassword, pki_->CAFile(),
                                     dir.Folder()};
    // After the four fixed arguments come pairs of folder and id: argv[5] is Events, argv[6] its
    // id, and so on to argv[12], the id of the note. The script takes them apart again with steps
    // of two.
    for (const Item& i : items) args.insert(args.end(), {i.folder, i.id});
    int rc = -1;
    // The whole folder is fetched, since Events may hold items of other tests, and only the
    // message whose Message-Id equals the item's id is saved and counted. Entries that are not
    // pairs are the text after a literal and are passed over, apart from the search for the size.
    // The size line is printed inside the loop and the count after it.
    const testing::ClientLines lines = testing::RunPythonLines(dir, R"(
import imaplib, re, ssl, sys
from email import policy
from email.parser import BytesParser
port, password, ca, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
m = imaplib.IMAP4_SSL('127.0.0.1', port, ssl_context=ssl.create_default_context(cafile=ca))
print(m.login('kim@gwimap.test', password)[0])
imaplib.Commands['X-CORVANE-SERVER'] = ('AUTH', 'SELECTED')
print(m._simple_command('X-CORVANE-SERVER')[0])
for folder, item in zip(sys.argv[5::2], sys.argv[6::2]):
    typ, data = m.select(folder, readonly=True)
    typ, data = m.fetch('1:*', '(BODYSTRUCTURE BODY.PEEK[] RFC822.SIZE)')
    found = 0
    for n, part in enumerate(data):
        if not isinstance(part, tuple): continue
        head, body = part[0].decode(), part[1]
        if BytesParser(policy=policy.default).parsebytes(body)['Message-Id'] != item: continue
        tail = data[n + 1].decode() if n + 1 < len(data) and isinstance(data[n + 1], bytes) else ''
        bs = re.search(r'BODYSTRUCTURE (\(.*\)) BODY\[\]', head).group(1)
        size = int(re.search(r'RFC822.SIZE (\d+)', head + tail).group(1))
        open(out + folder + '.eml', 'wb').write(body)
        open(out + folder + '.bs', 'w').write(bs)
        found += 1
        print(folder, 'size', size == len(body))
    print(folder, 'fetch', typ, found)
m.logout()
)",
                                                               args, &rc);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(lines);
    std::vector<std::string> expected = {"OK", "OK"};
    // A missing item would leave out its size line and give a count of 0; one that appears twice
    // would give two size lines and a count of 2.
    for (const Item& i : items) {
        expected.push_back(std::string(i.folder) + " size True");
        expected.push_back(std::string(i.folder) + " fetch OK 1");
    }
    ASSERT_EQ(lines, expected);

    const std::string at = dir.Folder();
    std::vector<testing::GWItemMessage> messages;
    for (const Item& i : items)
        messages.push_back({i.folder, at + i.folder + ".eml", i.stored, i.id,
                            testing::ReadRaw(at + i.folder + ".bs")});
    testing::ExpectPythonReadsItemMessages(dir, messages, "kim@gwimap.test");
    // Each item part says what it holds.
    for (const auto& [folder, type] :
         std::vector<std::pair<std::string, std::string>>{{"Events", "(\"text\" \"calendar\""},
                                                          {"Tasks", "(\"text\" \"vtodo\""},
                                                          {"Journal", "(\"text\" \"vjournal\""},
                                                          {"Notes", "(\"text\" \"vnote\""}})
        EXPECT_NE(testing::ReadRaw(at + folder + ".bs").find(type), std::string::npos) << folder;
}

// Messages put into groupware folders and the folders managed, all
// through imaplib: APPEND of messages that python3's email package built
// around an event of icalendar's, a card of vobject's and a file; COPY
// between groupware folders, STORE \Deleted with EXPUNGE, the folder-type
// annotation written and read, RENAME, DELETE and SUBSCRIBE of another
// account's folders. What the store holds afterwards is read with the
// sqlite3 tool and through the groupware calls.
TEST_F(GroupwareIMAPInstallationTest, ImaplibPutsItemsIntoGroupwareFoldersAndManagesThem) {
    // The length is passed because the content holds a zero byte, at which a plain C string would
    // end. The same 19 is expected as the file item's size in the store further down.
    const std::string pdf("%PDF-1.4\n\x00\xFF plan\r\n", 19);
    // lee lets kim read lee's events, so kim may subscribe to lee's folders.
    {
        testing::ServicePipeWiring wiring(*inst_);
        std::string session, group, done;
        ASSERT_TRUE(PipeCallCalendar(session, "loginuser", "lee@gwimap.test", kPassword));
        ASSERT_TRUE(PipeCallCalendar(group, "opengroup", session, "*"));
        // The letters l and r are the IMAP rights to see a folder and to read it; they are turned
        // into the number that the groupware call takes.
        ASSERT_TRUE(PipeCallCalendar(done, "addfolderright", group, "Events", "kim@gwimap.test",
                                     IMAPRightsToGWNumber("lr")));
        ASSERT_EQ(done, "1");
        PipeCallCalendar(done, "logoutuser", session);
    }
    testing::TempDir dir;
    // The script attaches this file to a message, so here the fourth argument is the path of a
    // file and not an output folder.
    testing::WriteRaw(dir.Folder() + "plan.pdf", pdf);
    int rc = -1;
    // Counts taken before the appends make the checks independent of what earlier tests stored.
    // Trips goes from 1 event to 0 by STORE and EXPUNGE, back to 1 by a second copy, and to 0
    // again when X-MOVE takes it to Out. The mail folder Out so ends with two messages, one copied
    // and one moved. SETMETADATA, GETMETADATA and X-MOVE are entered in imaplib's command table
    // before use.
    const testing::ClientLines lines = testing::RunPythonLines(
        dir, R"(
import imaplib, re, ssl, sys
from datetime import datetime, timezone
from email.message import EmailMessage
import icalendar, vobject
port, password, ca, pdf = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
m = imaplib.IMAP4_SSL('127.0.0.1', port, ssl_context=ssl.create_default_context(cafile=ca))
print(m.login('kim@gwimap.test', password)[0])
for c in ('X-CORVANE-SERVER', 'SETMETADATA', 'GETMETADATA'):
    imaplib.Commands[c] = ('AUTH', 'SELECTED')
print(m._simple_command('X-CORVANE-SERVER')[0])
TYPE = '/public/vendor/kolab/folder-type/value.shared'

def mail(subject):
    msg = EmailMessage()
    msg['From'] = 'kim@gwimap.test'
    msg['To'] = 'kim@gwimap.test'
    msg['Subject'] = subject
    msg.set_content('The item is attached.')
    return msg

cal = icalendar.Calendar()
cal.add('prodid', '-//peer//EN')
cal.add('version', '2.0')
ev = icalendar.Event()
ev.add('uid', 'inst-import-1')
ev.add('summary', 'Appended planning')
ev.add('dtstart', datetime(2026, 12, 22, 9, 0, tzinfo=timezone.utc))
ev.add('dtend', datetime(2026, 12, 22, 10, 0, tzinfo=timezone.utc))
cal.add_component(ev)
event = mail('event')
event.add_attachment(cal.to_ical(), maintype='text', subtype='calendar')

card = vobject.vCard()
card.add('n').value = vobject.vcard.Name(family='Doe', given='Jim')
card.add('fn').value = 'Jim Doe'
card.add('email').value = 'jim@example.com'
contact = mail('contact')
contact.add_attachment(card.serialize(), subtype='vcard')

filemail = mail('file')
filemail.add_attachment(open(pdf, 'rb').read(), maintype='application', subtype='pdf',
                        filename='plan.pdf')

def appended(folder, msg):
    typ, data = m.append(folder, None, None, msg.as_bytes())
    return typ + (' uid' if typ == 'OK' and b'APPENDUID' in data[0] else '')

before = {f: int(m.select(f)[1][0]) for f in ('Events', 'Contacts', 'Files')}
m.close()
print('append event', appended('Events', event))
print('append contact', appended('Contacts', contact))
print('append file', appended('Files', filemail))
print('append wrong', appended('Contacts', event))
for folder in ('Events', 'Contacts', 'Files'):
    typ, data = m.select(folder)
    print(folder, typ, int(data[0]) - before[folder])

# A mail folder becomes an event folder; an event is copied into it.
print('create', m.create('Trips')[0])
typ, data = m._simple_command('SETMETADATA', 'Trips', '(%s "event")' % TYPE)
print('setmetadata', typ)
typ, data = m._simple_command('GETMETADATA', 'Trips', TYPE)
print('getmetadata', typ, m._untagged_response(typ, data, 'METADATA')[1][0].decode())
m.select('Events')
typ, data = m.copy('1', 'Trips')
print('copy', typ)
typ, data = m.select('Trips')
print('Trips', typ, data[0].decode())
print('store', m.store('1', '+FLAGS', '\\Deleted')[0])
print('expunge', m.expunge()[0])
typ, data = m.select('Trips')
print('Trips after', typ, data[0].decode())
m.close()

# Items go out as messages: copied, and moved (the item goes).
print('create out', m.create('Out')[0])
m.select('Events')
print('copy out', m.copy('1', 'Out')[0])
m.select('Trips')
m.select('Events')
m.copy('1', 'Trips')
m.select('Trips')
imaplib.Commands['X-MOVE'] = ('SELECTED',)
print('move out', m._simple_command('X-MOVE', '1', 'Out')[0])
typ, data = m.select('Trips')
print('Trips moved', typ, data[0].decode())
typ, data = m.select('Out')
print('Out', typ, data[0].decode())
typ, data = m.fetch('1:*', '(BODY.PEEK[])')
from email import policy
from email.parser import BytesParser
for part in data:
    if not isinstance(part, tuple): continue
    msg = BytesParser(policy=policy.default).parsebytes(part[1])
    item = [p for p in msg.walk() if p.get_content_type() == 'text/calendar']
    print('out item', len(item), icalendar.Calendar.from_ical(item[0].get_content()).walk('VEVENT')[0].get('uid') is not None)
m.close()

# A mail folder with a message stays a mail folder.
print('create kept', m.create('Kept')[0])
print('append kept', appended('Kept', mail('plain')))
typ, data = m._simple_command('SETMETADATA', 'Kept', '(%s "event")' % TYPE)
print('setmetadata kept', typ)
typ, data = m.select('Kept')
print('Kept', typ, data[0].decode())
m.close()

print('rename', m.rename('Trips', 'Journeys')[0])
names = [l.decode().split(' "/" ')[-1].strip('"') for l in m.list()[1]]
print('listed', 'Journeys' in names, 'Trips' in names)
print('delete', m.delete('Journeys')[0])
names = [l.decode().split(' "/" ')[-1].strip('"') for l in m.list()[1]]
print('listed after', 'Journeys' in names)
print('subscribe', m.subscribe('~lee@gwimap.test')[0])
names = [l.decode().split(' "/" ')[-1].strip('"') for l in m.list()[1]]
print('lee listed', any(n.startswith('~lee@gwimap.test') and n.endswith('Events') for n in names))
m.logout()
)",
        {std::to_string(port_), kPassword, pki_->CAFile(), dir.Folder() + "plan.pdf"}, &rc);
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(lines);
    // The numbers after Events, Contacts and Files are differences, one new item each. An event
    // sent to Contacts is refused, and Kept, which already holds a message, refuses the type and
    // keeps its 1 message.
    const std::vector<std::string> expected = {
        "OK",
        "OK",
        "append event OK uid",
        "append contact OK uid",
        "append file OK uid",
        "append wrong NO",
        "Events OK 1",
        "Contacts OK 1",
        "Files OK 1",
        "create OK",
        "setmetadata OK",
        "getmetadata OK \"Trips\" (\"" + std::string(kTypeEntry) + "\" \"event\")",
        "copy OK",
        "Trips OK 1",
        "store OK",
        "expunge OK",
        "Trips after OK 0",
        "create out OK",
        "copy out OK",
        "move out OK",
        "Trips moved OK 0",
        "Out OK 2",
        "out item 1 True",
        "out item 1 True",
        "create kept OK",
        "append kept OK uid",
        "setmetadata kept NO",
        "Kept OK 1",
        "rename OK",
        "listed True False",
        "delete OK",
        "listed after False",
        "subscribe OK",
        "lee listed True",
    };
    EXPECT_EQ(lines, expected);

    // The store's rows: the event, the contact and the file item in their
    // folders; nothing of Trips or Journeys; Kept no groupware folder.
    const auto sql = [this](const std::string& query) {
        // The query stands in double quotes for the shell, so its text values use single quotes.
        // Errors of sqlite3 are folded into the output and show up in the comparison; Trim takes
        // off the last line end, so a count compares as a bare 0 or 1.
        return Trim(testing::ToolOutput("sqlite3 " + inst_->File("calendar/groupware.db") + " \"" +
                                        query + "\" 2>&1"));
    };
    // The columns are joined with a bar and the rows come one to a line; sorting by class puts the
    // event, E, before the file, F.
    EXPECT_EQ(sql("SELECT EvnFolder || '|' || EvnClass || '|' || EvnTitle FROM Event "
                  "WHERE EvnTitle IN ('Appended planning', 'plan.pdf') ORDER BY EvnClass"),
              "Events|E|Appended planning\nFiles|F|plan.pdf");
    // The file item: its size and its name.
    EXPECT_EQ(
        sql("SELECT EvnComplete || '|' || EvnLocation FROM Event WHERE EvnTitle = 'plan.pdf'"),
        "19|plan.pdf");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM Event WHERE EvnFolder IN ('Trips', 'Journeys')"), "0");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM Folders WHERE FDR_ID IN ('Trips', 'Journeys', 'Kept')"),
              "0");
    // Through the groupware calls: the card as the store gives it, and the
    // file's bytes.
    testing::ServicePipeWiring wiring(*inst_);
    // This session stays open while the second script runs, and is logged out at the very end.
    std::string session, group, contacts, list, text, files;
    ASSERT_TRUE(PipeCallCalendar(session, "loginuser", "kim@gwimap.test", kPassword));
    ASSERT_TRUE(PipeCallCalendar(group, "opengroup", session, "*"));
    ASSERT_TRUE(PipeCallCalendar(contacts, "openfolder", group, "Contacts"));
    // APPEND gives back no item id, so the contact is looked up by the name on the card.
    const std::string contact =
        sql("SELECT ITM_ID FROM ContactItem WHERE ItmFolder = 'Contacts' AND ItmSurname = 'Doe' "
            "AND ItmFirstName = 'Jim'");
    ASSERT_EQ(contact.size(), 12u) << contact;
    ASSERT_TRUE(PipeCallCalendar(text, "getvcard", contacts, contact));
    EXPECT_NE(text.find("jim@example.com"), std::string::npos) << text;
    const std::string file = sql("SELECT EVN_ID FROM Event WHERE EvnTitle = 'plan.pdf'");
    ASSERT_TRUE(PipeCallCalendar(files, "openfolder", group, "Files"));
    // The answer is a path and not the content, so the test reads the file from disk and compares
    // it byte for byte.
    ASSERT_TRUE(PipeCallCalendar(list, "getattachmentpath", files, file, "plan.pdf"));
    EXPECT_EQ(testing::ReadRaw(list), pdf) << list;
    // kim holds a group entry for lee's folders until the unsubscribe.
    const std::string leeEntry =
        "SELECT COUNT(*) FROM EventGroup WHERE GrpTitle LIKE '%lee@%' AND GrpLink <> ''";
    // The count is 1 before the unsubscribe and 0 after it, so the row itself is seen to go,
    // besides the folder's absence from LIST.
    EXPECT_EQ(sql(leeEntry), "1");
    // A new IMAP session, because the first script has logged out. Its login and its switch print
    // nothing, so just two lines come back.
    const std::vector<std::string> unsubscribed = Python(R"(
import imaplib, ssl, sys
port, password, ca = int(sys.argv[1]), sys.argv[2], sys.argv[3]
m = imaplib.IMAP4_SSL('127.0.0.1', port, ssl_context=ssl.create_default_context(cafile=ca))
m.login('kim@gwimap.test', password)
imaplib.Commands['X-CORVANE-SERVER'] = ('AUTH', 'SELECTED')
m._simple_command('X-CORVANE-SERVER')
print('unsubscribe', m.unsubscribe('~lee@gwimap.test')[0])
names = [l.decode().split(' "/" ')[-1].strip('"') for l in m.list()[1]]
print('lee listed', any(n.startswith('~lee@gwimap.test') and n.endswith('Events') for n in names))
m.logout()
)");
    EXPECT_EQ(unsubscribed, (std::vector<std::string>{"unsubscribe OK", "lee listed False"}));
    EXPECT_EQ(sql(leeEntry), "0");
    // The message of Kept is still there.
    std::vector<std::string> kept;
    // The folder can hold other files than messages, so only those ending in .imap are collected.
    for (const auto& e :
         std::filesystem::directory_iterator(inst_->File("mail/gwimap.test/kim/Kept")))
        if (e.path().extension() == ".imap") kept.push_back(e.path().string());
    // Fatal, as the next line reads the first entry.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(testing::ReadRaw(kept[0]).find("Subject: plain"), std::string::npos);
    PipeCallCalendar(text, "logoutuser", session);
}

}  // namespace
}  // namespace corvane
