// The groupware service as a process: corvane-calendard started as a daemon
// on an installation that mailadm made, its BEEP listener on a loopback
// port. mailadm makes the groupware tables in the running service; calls
// go over the local pipe, over BEEP with the landed client (plain and with
// the TLS profile) and with an RFC 3080 peer of its own written in Python;
// the session administration answers only administrators; the store is
// copied to the MariaDB test server; a second instance is refused, the pid
// file goes with the stop, and after kill -9 in the middle of calls a
// restart finds the store intact.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/beep/BEEPCallCalendar.h"
#include "net/pipe/PipeObjs.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"
#include "net/testing/SocketTestSupport.h"
#include "net/testing/TLSTestSupport.h"
#include "platform/text/StringUnit.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/DBBackendCases.h"
#include "testsupport/DBServers.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

// Drives one running daemon through its outer interfaces and checks the results in its replies,
// its log files and its SQLite file. The installation, the daemon and its port are static members
// of the fixture, made once before the first test, so all tests share the same accounts, sessions
// and stored rows. A test that stops or kills the daemon has to start it again at its end, because
// the next test expects it to answer. What a test leaves in the store stays there for the others,
// so checks compare with found rows or search for known ones.
[[maybe_unused]] ::testing::Environment* const gServers =
    ::testing::AddGlobalTestEnvironment(new testing::DBTestServersEnvironment);

namespace fs = std::filesystem;
using testing::CanConnect;
using testing::Eventually;
using testing::ToolOutput;

constexpr const char* kAnn = "ann@gw.test";
constexpr const char* kAnnPass = "Ann-Pass1";
constexpr const char* kBoss = "boss@gw.test";
constexpr const char* kBossPass = "Boss-Pass1";
// The first part is a path inside the installation, the same file that Database() opens directly.
// mailadm and migratedata both get this very string, which is how the copy of the store onto
// itself is recognised in the session administration test.
constexpr const char* kStore = "calendar/groupware.db;;;;7;3";

// Used for the schema check, for the row counts after the migration and for dropping the copies on
// the MariaDB server. A table left out here would be neither compared nor removed there.
const char* const kTables[] = {
    "EventOwner",      "EventGroup",   "Folders",         "FolderRights",   "Event",
    "EventReminder",   "EventContact", "EventRecurrence", "EventException", "ContactItem",
    "ContactLocation", "ContactPhone", "ItemAttr",        "ItemAttrData",   "EventHoliday"};

// The lines of Text without their CR, empty ones left out.
std::vector<std::string> Lines(const std::string& text) {
    TStringArray lines;
    SplitToArray(text, '\n', lines, false);
    std::vector<std::string> out;
    for (std::string& line : lines) {
        // Splitting at LF leaves the CR at the end of each line. It has to go before the second
        // test for emptiness: "a\r\n\r\nb" splits into "a\r", "\r" and "b", and the middle one
        // becomes empty only here, so the result is a and b.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The fields of a result row ("a&b&" gives a and b).
std::vector<std::string> Fields(const std::string& row) {
    TStringArray fields;
    SplitToArray(row, '&', fields, false);
    return fields;
}

// Holds the shared service and the two ways to it that most tests need: Pipe() for calls and
// Database() for a look at the stored rows past the service. The helpers are static because the
// suite's set-up and a local struct in the TLS test call them without a fixture object.
class CalendarServiceProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.gw.test");
        // Chosen once and kept for the whole suite. The number is part of the daemon's command
        // line, so every restart listens on the same port and port_ stays valid.
        port_ = testing::UnusedPort();
        daemon_ = new testing::ServiceDaemon(
            *inst_, std::string(CORVANE_CALENDARD) + " --beepport=" + std::to_string(port_),
            "var/cal.pid");
        // The accounts and the bind address are written before the first start, so the service
        // finds them when it comes up. A failed command leaves this function at once with
        // tablesMade_ still false, and SetUp then stops each test.
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "gw.test"},
                 {"create", "account", kAnn, "u_password", kAnnPass},
                 {"create", "account", kBoss, "u_password", kBossPass, "u_admin", "1"},
                 {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1"},
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        StartService();
        // Before the tables are made a BEEP call learns why it cannot be
        // served.
        {
            // The error text goes to beforeTables_ and is judged later by the first test, since it
            // can be obtained only now, between the start and the making of the tables. If the
            // connection fails, the string stays empty and that test reports it. The block ends
            // the session before mailadm is called.
            TBEEPSession session;
            std::string reply;
            if (BEEPConnect("127.0.0.1", static_cast<std::uint16_t>(port_), session, false, false,
                            "", 0, "", ""))
                BEEPCallCalendar(session, reply, "loginuser", kAnn, kAnnPass, "early", "",
                                 &beforeTables_);
        }
        // The tables are made by the running service, as mailadm asks it.
        const testing::MailAdmRun run =
            testing::RunMailAdm({"-p", inst_->Path(), "create", "tables", "2", kStore});
        // The outcome is stored, not asserted, so that SetUp can show mailadm's output in each
        // test that cannot run without the tables.
        tablesMade_ = run.exitCode == 0;
        tablesOutput_ = run.output + run.errors;
    }
    static void TearDownTestSuite() {
        // The pointers may still be null if the set-up ended early. The daemon is stopped and
        // deleted before the installation, because it was constructed from it and runs in its
        // folder.
        if (daemon_ != nullptr) daemon_->Stop();
        delete std::exchange(daemon_, nullptr);
        delete std::exchange(inst_, nullptr);
    }

    // Returns only when the service answers on both its ways in, so a test may call it at once
    // afterwards. It waits up to 30 seconds for the port and up to another 30 for the pipe. The
    // assertions leave this function only; the caller goes on after a failure.
    static void StartService() {
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        // Needs both a pid from the daemon and an open port. Values of 0 and 1 are not taken for a
        // pid of the service.
        ASSERT_TRUE(Eventually([] { return daemon_->Pid() > 1 && CanConnect(port_); }, 30000))
            << out;
        // The listener opens before the pipe server starts.
        testing::ServicePipeWiring wiring(*inst_);
        ASSERT_TRUE(Eventually([] { return PipeAliveCheck(stCalendar, 2000); }, 30000)) << out;
    }

    void SetUp() override { ASSERT_TRUE(tablesMade_) << tablesOutput_; }

    // One call over the service's pipe.
    static std::string Pipe(const std::string& name, const std::string& a1 = {},
                            const std::string& a2 = {}, const std::string& a3 = {},
                            const std::string& a4 = {}) {
        // The wiring object is made before the call and lives until the return, so each call sets
        // up its own way to the installation's pipe.
        testing::ServicePipeWiring wiring(*inst_);
        std::string reply;
        // An empty reply is a regular answer, for instance to a refused login, so a call that
        // failed altogether needs a text of its own. With 11 characters it cannot pass for a
        // session id of 32.
        if (!PipeCallCalendar(reply, name, a1, a2, a3, a4)) return "<no answer>";
        return reply;
    }

    // Read with the sqlite3 tool, so what is checked is the content of the file and not what the
    // service says about it.
    static std::string Database() { return inst_->File("calendar/groupware.db"); }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static int port_;
    static bool tablesMade_;
    static std::string tablesOutput_;
    static std::string beforeTables_;
};

testing::MailAdmInstallation* CalendarServiceProcessTest::inst_ = nullptr;
testing::ServiceDaemon* CalendarServiceProcessTest::daemon_ = nullptr;
int CalendarServiceProcessTest::port_ = 0;
// False until mailadm has succeeded, so a set-up that ends early counts as one without tables.
bool CalendarServiceProcessTest::tablesMade_ = false;
std::string CalendarServiceProcessTest::tablesOutput_;
std::string CalendarServiceProcessTest::beforeTables_;

// A new installation's service without its tables says so, to the caller
// and in the log; mailadm says which tables it made, and a second run that
// they were there.
TEST_F(CalendarServiceProcessTest, MissingTablesAreNamedAndMailAdmSaysWhatItMade) {
    EXPECT_NE(beforeTables_.find("<error code=\"550\">the groupware database has no table "
                                 "EventOwner, EventGroup, Folders"),
              std::string::npos)
        << beforeTables_;
    EXPECT_NE(beforeTables_.find("mailadm create tables 2"), std::string::npos) << beforeTables_;
    const std::string logged = ToolOutput(
        "grep -rh 'GroupWare Server the groupware database has "
        "no table EventOwner' " +
        inst_->File("logs") + " 2>&1");
    EXPECT_FALSE(logged.empty()) << "no log line";
    // rfind with start position 0 can match only at the very beginning, so this asks whether the
    // output starts with the text.
    EXPECT_EQ(tablesOutput_.rfind("Groupware tables made: EventOwner, EventGroup, Folders, ", 0),
              0u)
        << tablesOutput_;
    // The same command against the same store has to succeed again with exit code 0, so making the
    // tables may be repeated without harm to a script that checks the code.
    const testing::MailAdmRun again =
        testing::RunMailAdm({"-p", inst_->Path(), "create", "tables", "2", kStore});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.output, "Groupware tables: every table was there already.\n");
}

TEST_F(CalendarServiceProcessTest, MailAdmMadeEveryTableInTheRunningService) {
    const std::string schema = ToolOutput("sqlite3 " + Database() + " .schema 2>&1");
    // The blank and the bracket after the name make the match exact. Without them "CREATE TABLE
    // Event" would also be found in the line for EventOwner, and a missing Event table would go
    // unnoticed.
    for (const char* table : kTables)
        EXPECT_NE(schema.find(std::string("CREATE TABLE ") + table + " ("), std::string::npos)
            << table << " in\n"
            << schema;
    EXPECT_NE(schema.find("UNIQUE INDEX"), std::string::npos) << schema;
}

TEST_F(CalendarServiceProcessTest, LoginAndLogoutOverThePipe) {
    const std::string sid = Pipe("loginuser", kAnn, kAnnPass, "pipe test");
    ASSERT_EQ(sid.size(), 32u) << sid;
    EXPECT_EQ(Pipe("userloggedon", sid), "1");
    EXPECT_EQ(Pipe("getserverversion"), "10.0.3 RHEL5.4");
    // An unknown call name is answered with "-1", unlike a refused login, whose reply is empty.
    // The session in sid is not touched by it.
    EXPECT_EQ(Pipe("nosuchcall"), "-1");
    EXPECT_EQ(Pipe("logoutuser", sid), "1");
    EXPECT_EQ(Pipe("userloggedon", sid), "0");
    // A wrong password yields no session id and no error text, only the empty reply. Together with
    // the count below it also shows that several logins of one account leave a single owner row.
    EXPECT_EQ(Pipe("loginuser", kAnn, "wrong", "pipe test"), "");
    // The owner row of the first login is in the store.
    EXPECT_EQ(
        Trim(ToolOutput("sqlite3 " + Database() +
                        " \"select count(*) from EventOwner where OWN_Email='" + kAnn + "'\"")),
        "1");
}

TEST_F(CalendarServiceProcessTest, LoginAndLogoutOverBEEP) {
    TBEEPSession session;
    ASSERT_TRUE(BEEPConnect("127.0.0.1", static_cast<std::uint16_t>(port_), session, false, false,
                            "", 0, "", ""));
    std::string sid, reply, error;
    // Taken after the greetings have been exchanged, so the difference measured below belongs to
    // the one login message alone.
    const std::int32_t before = session.SeqNo;
    ASSERT_TRUE(BEEPCallCalendar(session, sid, "loginuser", kAnn, kAnnPass, "beep test", ""));
    ASSERT_EQ(sid.size(), 32u) << sid;
    // The frame's size counts from the MIME header to the body's CR LF.
    const std::string payload =
        BuildCalendarCallPayload("loginuser", kAnn, kAnnPass, "beep test", "");
    // Worked out, 14 octets for "Content-Type: ", the type itself, 4 for the two line ends after
    // it, the body and 2 for its closing CR LF: with a type of T and a body of B octets SeqNo
    // grows by 20 + T + B. The frame's header line and the END line do not count. A wrong step
    // would make the next frame start at a number the peer does not expect.
    EXPECT_EQ(session.SeqNo - before,
              static_cast<std::int32_t>(std::string("Content-Type: ").size() +
                                        kGroupwareBEEPContentType.size() + 4 + payload.size() + 2));
    ASSERT_TRUE(BEEPCallCalendar(session, reply, "userloggedon", sid, "", "", ""));
    EXPECT_EQ(reply, "1");

    // A message of another content type is refused, and the session goes on.
    ASSERT_TRUE(BEEPSendMessage("hello", "MSG", "text/plain", session));
    std::string frame, keyword, type;
    ASSERT_TRUE(BEEPReceiveFrame(session, frame));
    BEEPParseMessage(frame, keyword, type);
    EXPECT_EQ(keyword, "ERR");
    EXPECT_NE(frame.find("<error code=\"550\">"), std::string::npos) << frame;

    ASSERT_TRUE(BEEPCallCalendar(session, reply, "logoutuser", sid, "", "", ""));
    EXPECT_EQ(reply, "1");
    ASSERT_TRUE(BEEPCallCalendar(session, reply, "userloggedon", sid, "", "", ""));
    EXPECT_EQ(reply, "0");
    // An empty reply is a reply.
    ASSERT_TRUE(BEEPCallCalendar(session, reply, "loginuser", kAnn, "wrong", "", "", &error));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(error, "");
}

// The peer is given four calls and prints one line for each. The third names another content type
// and must yield ERR, and the fourth shows that the session still works after it.
TEST_F(CalendarServiceProcessTest, AnIndependentPeerGetsRepliesAndAnErr) {
    const testing::ToolResult peer = testing::RunClient(
        std::string(testing::kPython) + " " +
        testing::FixturePath("startup", "beep_calendar_peer.py") + " " + std::to_string(port_) +
        " getserverversion " + "loginuser," + kAnn + "," + kAnnPass +
        ",py, type=application/octet-stream:getserverversion getservertimezone");
    ASSERT_EQ(peer.exitCode, 0) << peer;
    const std::string& out = peer.output;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 4u) << peer;
    // The greeting (seqno 0) came first; every answer starts where the
    // last one ended.
    EXPECT_EQ(lines[0].substr(0, 4), "RPY ") << lines[0];
    EXPECT_NE(lines[0].find(" 10.0.3 RHEL5.4"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(0, 4), "RPY ") << lines[1];
    // The line consists of the keyword, a second word and the session id. The search from index 4
    // finds the blank after the second word: in "RPY 87 " it stands at 6, so the whole line must
    // be 6 + 1 + 32 = 39 characters long.
    EXPECT_EQ(lines[1].size(), lines[1].find(' ', 4) + 1 + 32) << lines[1];
    EXPECT_EQ(lines[2].substr(0, 4), "ERR ") << lines[2];
    EXPECT_NE(lines[2].find("<error code=\"550\">"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].substr(0, 4), "RPY ") << lines[3];
    // The last word of the line, a sign followed by four characters, as in "+0100".
    const std::string zone = lines[3].substr(lines[3].rfind(' ') + 1);
    ASSERT_EQ(zone.size(), 5u) << lines[3];
    EXPECT_TRUE(zone[0] == '+' || zone[0] == '-') << zone;
}

TEST_F(CalendarServiceProcessTest, SessionAdministrationIsForAdministrators) {
    const std::string ann = Pipe("loginuser", kAnn, kAnnPass, "c1");
    const std::string boss = Pipe("loginuser", kBoss, kBossPass, "c2");
    ASSERT_EQ(ann.size(), 32u) << ann;
    ASSERT_EQ(boss.size(), 32u) << boss;

    // A refused call gives an empty reply, the same as an empty result would. The reason is kept
    // for the session and fetched with getlasterror, which says "2" here and nothing for a session
    // id that does not exist.
    EXPECT_EQ(Pipe("getsessionlist", ann), "");
    EXPECT_EQ(Pipe("getlasterror", ann), "2");
    EXPECT_EQ(Pipe("getownerlist", ann, ""), "");
    EXPECT_EQ(Pipe("getlasterror", "00000000000000000000000000000000"), "");

    const std::string list = Pipe("getsessionlist", boss);
    // The 47 characters are the six column names with an ampersand after each, 45 in all, and the
    // CR LF. The indices used below follow this order: 0 is the session id, 2 the address, 3 the
    // administrator flag, 4 the last access and 5 the expiry.
    EXPECT_EQ(list.substr(0, 47), "SID&OWN_ID&OwnEmail&Admin&LastAccess&Expires&\r\n");
    const std::vector<std::string> rows = Lines(list);
    // The heading and at least the two sessions just opened. More rows are allowed, since other
    // tests share the service, and therefore the rows are looked up by session id and not by
    // position.
    ASSERT_GE(rows.size(), 3u) << list;
    std::map<std::string, std::vector<std::string>> bySid;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = Fields(rows[i]);
        ASSERT_EQ(f.size(), 6u) << rows[i];
        bySid[f[0]] = f;
    }
    ASSERT_TRUE(bySid.count(ann)) << list;
    ASSERT_TRUE(bySid.count(boss)) << list;
    // Values in the list are percent-encoded, and %40 stands for the at sign.
    EXPECT_EQ(bySid[ann][2], "ann%40gw.test");
    EXPECT_EQ(bySid[ann][3], "0");
    EXPECT_EQ(bySid[boss][3], "1");
    // Both times are in seconds, so the difference must be 14400, with 5 seconds of tolerance.
    const long long last = std::stoll(bySid[ann][4]);
    const long long expires = std::stoll(bySid[ann][5]);
    // Four hours after the last use.
    EXPECT_NEAR(static_cast<double>(expires - last), 4 * 3600.0, 5.0);

    // An hour from now instead.
    EXPECT_EQ(Pipe("setsessionexpiration", ann, "60"), "1");
    // The heading also splits into six fields, but its first one is "SID" and never equals the id,
    // so no number is read from it.
    for (const std::string& row : Lines(Pipe("getsessionlist", boss))) {
        const std::vector<std::string> f = Fields(row);
        if (f.size() == 6 && f[0] == ann) {
            EXPECT_NEAR(static_cast<double>(std::stoll(f[5]) - std::stoll(f[4])), 3600.0, 5.0)
                << row;
        }
    }

    const std::string owners = Pipe("getownerlist", boss, "");
    EXPECT_NE(owners.find("ann%40gw.test&"), std::string::npos) << owners;
    EXPECT_NE(owners.find("boss%40gw.test&"), std::string::npos) << owners;
    // The last argument is an SQL condition on the owner rows, and an empty one, as above, lists
    // them all. The condition compares the plain address, while the reply shows it encoded.
    const std::string one = Pipe("getownerlist", boss, std::string("OWN_Email = '") + kBoss + "'");
    EXPECT_EQ(one.find("ann%40gw.test"), std::string::npos) << one;
    EXPECT_NE(one.find("boss%40gw.test&"), std::string::npos) << one;

    // Onto itself the store is never copied.
    EXPECT_EQ(Pipe("migratedata", boss, kStore, kStore), "0");
    // The refusal must come before the target is opened, because opening it could already create
    // the file; hence the check that other.db does not exist.
    EXPECT_EQ(Pipe("migratedata", ann, kStore, "other.db;;;;7;3"), "0");
    EXPECT_EQ(Pipe("getlasterror", ann), "2");
    EXPECT_FALSE(fs::exists(inst_->File("other.db")));
    Pipe("logoutuser", ann);
    Pipe("logoutuser", boss);
}

TEST_F(CalendarServiceProcessTest, MigrateDataCopiesEveryTableToMariaDB) {
    std::string why;
    bool missing = false;
    testing::MariaDBServer* maria = testing::DBTestServers::Get().MariaDB(why, missing);
    // Three outcomes are kept apart: no server on this machine skips the test, a server that could
    // not be brought up fails it with the reason in why, and otherwise the pointer is usable.
    if (missing) GTEST_SKIP() << why;
    ASSERT_NE(maria, nullptr) << why;
    // Tables left by an earlier run would add their rows to the counts or get in the way of the
    // new ones, so they are removed before the copy and again at the end.
    for (const char* table : kTables)
        maria->ClientSQL(std::string("DROP TABLE IF EXISTS ") + table);
    // Has the same six parts between semicolons as kStore. User, password and the server with its
    // port fill the three parts that the SQLite store leaves empty.
    const std::string target = "corvane;" + maria->User() + ";" + maria->Password() +
                               ";127.0.0.1:" + std::to_string(maria->Port()) + ";3;2";
    const std::string boss = Pipe("loginuser", kBoss, kBossPass, "migration");
    ASSERT_EQ(boss.size(), 32u) << boss;
    EXPECT_EQ(Pipe("migratedata", boss, kStore, target), "1");
    const std::string log = testing::ReadRaw(inst_->File("calendar/calendar.log"));
    for (const char* table : kTables) {
        const std::string count = "select count(*) from " + std::string(table);
        // The source is counted after the copy, so the comparison holds only while nothing writes
        // to the store in between. An empty table counts too: it must exist on the server with 0
        // rows and be logged as "migrated (0 rows)".
        const std::string here = Trim(ToolOutput("sqlite3 " + Database() + " \"" + count + "\""));
        const testing::ToolResult there = maria->ClientSQL(count);
        EXPECT_EQ(Trim(there.output), here) << table;
        EXPECT_NE(log.find("Table " + std::string(table) + " migrated (" + here + " rows)"),
                  std::string::npos)
            << table << " in\n"
            << log;
    }
    // The service's own statements stayed those of its store.
    EXPECT_EQ(Pipe("userloggedon", boss), "1");
    EXPECT_EQ(Pipe("getownerlist", boss, "").find("boss%40gw.test&") != std::string::npos, true);
    Pipe("logoutuser", boss);
    for (const char* table : kTables)
        maria->ClientSQL(std::string("DROP TABLE IF EXISTS ") + table);
}

// The pipe admits only the service's own user and root.
TEST_F(CalendarServiceProcessTest, PipeCallsAreServedOnlyToTheServicesUser) {
    std::string pipe;
    {
        // The wiring is needed only to work out the pipe's full name. The Python caller then
        // connects by that name on its own, without the service's client code.
        testing::ServicePipeWiring wiring(*inst_);
        ASSERT_TRUE(GetPipePath());
        pipe = PipePrefix() + GetServiceName(stCalendar, false, false);
    }
    testing::TempDir dir;
    const std::string python =
        testing::PipeTextCallerCommand(dir, pipe, 4105, {"getserverversion"});
    EXPECT_EQ(ToolOutput(python), "reply 10.0.3 RHEL5.4\n");
    // Only root can change to another user with setpriv, so an ordinary user's run checks the
    // admitted caller alone.
    if (::geteuid() == 0) {
        EXPECT_EQ(ToolOutput("setpriv --reuid=nobody --regid=nogroup --clear-groups " + python),
                  "refused\n");
    }
}

// A second instance, a folder without an installation and a port that is
// none are refused with a reason and exit code 1; the running service
// goes on.
TEST_F(CalendarServiceProcessTest, StartsThatCannotWorkAreRefused) {
    testing::TempDir empty;
    testing::MailAdmInstallation other;
    struct Case {
        std::string args;
        const char* reason;
    };
    // Each case has just one thing wrong with it. The third uses an installation of its own, so
    // that a running instance cannot be the reason, and its port lies above 65535, the highest
    // there is.
    const Case cases[] = {
        {"--installdir=" + inst_->Path(), "already running"},
        {"--installdir=" + empty.Path(), "holds no installation"},
        {"--installdir=" + other.Path() + " --nodaemon --beepport=99999", "is not a port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int rc = -1;
        const std::string out =
            ToolOutput(std::string(CORVANE_CALENDARD) + " " + c.args + " 2>&1", &rc);
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }
    // A refused start must leave nothing behind: no files in the empty folder and no pid file that
    // a later start could take for a running instance.
    EXPECT_TRUE(fs::is_empty(empty.Path()));
    EXPECT_FALSE(fs::exists(other.File("var/cal.pid")));
    EXPECT_TRUE(CanConnect(port_));
}

// With a certificate the listener offers the TLS profile; a session that
// started it gets its calls served, login included.
TEST_F(CalendarServiceProcessTest, TheTLSProfileProtectsTheCalls) {
    testing::TestPKI pki;
    const std::string pem = pki.Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
    // The certificate is put in place while the service is down and the service is then started
    // anew, so that it comes up with the file present.
    ASSERT_TRUE(daemon_->Stop());
    fs::copy_file(pem, inst_->File("config/cert.pem"), fs::copy_options::overwrite_existing);
    // The destructor also runs when an assertion leaves the test early, so the later tests get a
    // service without the certificate in either case. The session is declared after this object
    // and is therefore destroyed first, before the daemon is stopped.
    struct Restore {
        ~Restore() {
            daemon_->Stop();
            fs::remove(inst_->File("config/cert.pem"));
            StartService();
        }
    } restore;
    StartService();
    TBEEPOptions options;
    // The certificate was issued by the test's own authority, which the client must be told about
    // to verify it. The connection goes to "localhost" because that is one of the names in the
    // certificate.
    options.Trust.CAFile = pki.CAFile();
    TBEEPSession session;
    ASSERT_TRUE(BEEPConnect("localhost", static_cast<std::uint16_t>(port_), session, true, false,
                            "", 0, "", "", &options))
        << session.LastError;
    std::string sid, reply;
    ASSERT_TRUE(BEEPCallCalendar(session, sid, "loginuser", kAnn, kAnnPass, "tls", ""));
    ASSERT_EQ(sid.size(), 32u) << sid;
    ASSERT_TRUE(BEEPCallCalendar(session, reply, "logoutuser", sid, "", "", ""));
    EXPECT_EQ(reply, "1");
}

// The pid file goes with the stop; after kill -9 in the middle of calls
// the store is intact and a restart serves the same owners.
TEST_F(CalendarServiceProcessTest, AfterKillNineARestartFindsTheStoreIntact) {
    // This session is left open on purpose: after the restart its id must be unknown.
    const std::string sid = Pipe("loginuser", kBoss, kBossPass, "before");
    ASSERT_EQ(sid.size(), 32u) << sid;
    testing::TempDir dir;
    // The script sends a login, waits for the answer and sends the next. A frame is its header
    // line, as many octets as the sixth word says, and the 5 of "END\r\n": "RPY 0 0 . 0 52" takes
    // 16 + 52 + 5 = 73. Its seq grows by the length of each payload. "flowing" comes after the
    // fifth answer, and a closed connection ends the script quietly.
    const std::string script = testing::WriteTestFile(dir, "flood.py", R"PY(
import base64, socket, sys, time
port, user, pw = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.create_connection(("127.0.0.1", port), timeout=20)
buf, seq = b"", 0
def frame():
    global buf
    while b"\r\n" not in buf:
        d = s.recv(4096)
        if not d: sys.exit(0)
        buf += d
    head = buf[:buf.index(b"\r\n") + 2]
    need = len(head) + int(head.split()[5]) + 5
    while len(buf) < need:
        d = s.recv(4096)
        if not d: sys.exit(0)
        buf += d
    buf = buf[need:]
frame()
def send(word, ctype, body):
    global seq
    p = b"Content-Type: " + ctype + b"\r\n\r\n" + body + b"\r\n"
    s.sendall(b"%s 0 0 . %d %d\r\n" % (word, seq, len(p)) + p + b"END\r\n")
    seq += len(p)
send(b"RPY", b"application/beep+xml", b"<greeting />")
print("ready", flush=True)
answered = 0
try:
    while True:
        f = [b"loginuser", user.encode(), pw.encode(), b"flood", b""]
        send(b"MSG", b"application/corvane-calendar", b";".join(base64.b64encode(x) for x in f))
        frame()
        answered += 1
        if answered == 5:
            print("flowing", flush=True)
except OSError:
    pass
)PY");
    testing::PeerProcess flood({testing::kPython, script, std::to_string(port_), kAnn, kAnnPass});
    std::string line;
    ASSERT_TRUE(flood.ReadLine(line, 20000));
    ASSERT_EQ(line, "ready");
    // The kill comes while logins are being served one after the other.
    ASSERT_TRUE(flood.ReadLine(line, 20000));
    ASSERT_EQ(line, "flowing");
    const int pid = daemon_->Pid();
    // Checked before a signal is sent, because kill() takes 0 for the caller's own process group
    // and 1 is the init process.
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(daemon_->Stop(SIGKILL));
    // Run between the kill and the restart, so it judges the file as the killed process left it,
    // before the service can change anything in it.
    const std::string check =
        Trim(ToolOutput("sqlite3 " + Database() + " 'PRAGMA integrity_check'"));
    EXPECT_EQ(check, "ok");
    StartService();
    EXPECT_EQ(Pipe("userloggedon", sid), "0") << "sessions do not outlive the process";
    const std::string again = Pipe("loginuser", kBoss, kBossPass, "after");
    ASSERT_EQ(again.size(), 32u) << again;
    // Both addresses must come from the file, since nobody but the administrator has logged in
    // since the restart.
    const std::string owners = Pipe("getownerlist", again, "");
    EXPECT_NE(owners.find("ann%40gw.test&"), std::string::npos) << owners;
    EXPECT_NE(owners.find("boss%40gw.test&"), std::string::npos) << owners;
    Pipe("logoutuser", again);

    // A plain stop takes the pid file with it.
    ASSERT_TRUE(daemon_->Stop());
    EXPECT_FALSE(fs::exists(inst_->File("var/cal.pid")));
    StartService();
}

// Writers that save events with a rule, an alarm and two attendees over
// BEEP as fast as the service answers; each prints the id of every save
// the service confirmed.
constexpr const char* kEventWriter = R"PY(
import base64, socket, sys
port, user, pw, tag = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
s = socket.create_connection(("127.0.0.1", port), timeout=20)
buf, seq = b"", 0
def frame():
    global buf
    while b"\r\n" not in buf:
        d = s.recv(65536)
        if not d: raise OSError("closed")
        buf += d
    head = buf[:buf.index(b"\r\n") + 2]
    need = len(head) + int(head.split()[5]) + 5
    while len(buf) < need:
        d = s.recv(65536)
        if not d: raise OSError("closed")
        buf += d
    f, buf = buf[:need - 5], buf[need:]
    return head.split()[0], f[f.index(b"\r\n\r\n") + 4:-2]
def send(word, ctype, body):
    global seq
    p = b"Content-Type: " + ctype + b"\r\n\r\n" + body + b"\r\n"
    s.sendall(b"%s 0 0 . %d %d\r\n" % (word, seq, len(p)) + p + b"END\r\n")
    seq += len(p)
def call(*args):
    send(b"MSG", b"application/corvane-calendar",
         b";".join(base64.b64encode(a.encode()) for a in args))
    kind, body = frame()
    return body.decode() if kind == b"RPY" else ""
frame()
send(b"RPY", b"application/beep+xml", b"<greeting />")
sid = call("loginuser", user, pw, tag, "")
group = call("opengroup", sid, "*", "", "")
n = 0
try:
    while True:
        n += 1
        text = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//crash//EN\r\nBEGIN:VEVENT\r\n"
                "UID:%s-%d\r\nSUMMARY:crash %s %d\r\nDTSTART:20270104T090000Z\r\n"
                "DTEND:20270104T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\n"
                "ATTENDEE;CN=A:mailto:a@gw.test\r\nATTENDEE;CN=B:mailto:b@gw.test\r\n"
                "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:soon\r\n"
                "END:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n") % (tag, n, tag, n)
        saved = call("addvcalendar", group, text, "", ";PARAMS=EvnFolder=Events&")
        if len(saved) == 12:
            print("saved", saved, flush=True)
        if n == 5:
            print("flowing", flush=True)
except OSError:
    pass
)PY";

// SIGKILL during bursts of event saves by three writers: every save the
// service confirmed is stored, and no event is stored without its rule,
// alarm or attendees.
TEST_F(CalendarServiceProcessTest, AnEventIsSavedWholeOrNotAtAllAcrossKills) {
    testing::TempDir dir;
    // Each writer sends one event at a time and prints "saved" with the id only after a reply of
    // 12 characters, so a printed id is always one the service has confirmed. An ERR counts as an
    // empty reply and prints nothing. "flowing" follows the fifth attempt, and the loop goes on
    // until the connection breaks.
    const std::string script = testing::WriteTestFile(dir, "writer.py", kEventWriter);
    std::set<std::string> confirmed;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<testing::PeerProcess>> writers;
        // All three are started before any is read, so they save side by side. The tag, for
        // example "r0w1" for round 0 and writer 1, goes into UID and title and keeps the events of
        // all rounds and writers apart.
        for (int w = 0; w < 3; ++w)
            writers.push_back(std::make_unique<testing::PeerProcess>(std::vector<std::string>{
                testing::kPython, script, std::to_string(port_), kAnn, kAnnPass,
                "r" + std::to_string(round) + "w" + std::to_string(w)}));
        std::vector<std::string> lines;
        // Waits until every writer has made five attempts. Those that were read first go on saving
        // meanwhile, so the kill falls into running saves.
        for (auto& writer : writers) {
            for (std::string line; writer->ReadLine(line, 30000);) {
                if (line == "flowing") break;
                lines.push_back(line);
            }
        }
        ASSERT_TRUE(daemon_->Stop(SIGKILL));
        // Collects what was printed between "flowing" and the kill. These last confirmations are
        // the ones most likely to be lost, so they must not be left out. Reading ends when the
        // writer closes its output after the broken connection.
        for (auto& writer : writers) {
            for (std::string line; writer->ReadLine(line, 30000);) lines.push_back(line);
            writer->Wait(30000);
        }
        // "saved " has 6 characters, and the rest of the line is the event's id.
        for (const std::string& line : lines)
            if (line.rfind("saved ", 0) == 0) confirmed.insert(line.substr(6));
        StartService();
    }
    // Keeps the test from passing with nothing to check: with no confirmed saves the number of
    // lost ones would be 0 as well.
    ASSERT_GE(confirmed.size(), 15u);
    // The restarted service may hold the database for a moment.
    const auto Sqlite = [] { return "sqlite3 -cmd '.timeout 20000' " + Database(); };
    const std::string stored = ToolOutput(Sqlite() +
                                          " \"SELECT EVN_ID FROM Event WHERE EvnTitle LIKE "
                                          "'crash %'\" 2>&1");
    ASSERT_EQ(stored.find("Error"), std::string::npos) << stored;
    std::size_t lost = 0;
    // Only this direction is checked. An event that is stored without a confirmation is allowed,
    // because the kill may fall after the save and before the reply.
    for (const std::string& id : confirmed)
        if (stored.find(id) == std::string::npos) ++lost;
    EXPECT_EQ(lost, 0u) << "saves confirmed but not stored, of " << confirmed.size();
    // Lists the events that lack their rule, or have other than one alarm or two attendees, the
    // numbers each writer sends. An event with rule and alarm but a single attendee has 1 <> 2 and
    // is listed. Unconfirmed events are included, as they too must be whole. Error output is
    // caught as well, so a failed query cannot look like an empty result.
    const std::string partial = Trim(ToolOutput(
        Sqlite() +
        " \"SELECT EVN_ID FROM Event e WHERE EvnTitle LIKE 'crash %' AND (NOT EXISTS (SELECT 1 "
        "FROM EventRecurrence r WHERE r.RCR_ID = e.EVNRCR_ID) OR (SELECT COUNT(*) FROM "
        "EventReminder WHERE RMNEVN_ID = e.EVN_ID) <> 1 OR (SELECT COUNT(*) FROM EventContact "
        "WHERE CNTEVN_ID = e.EVN_ID) <> 2)\" 2>&1"));
    // The second query runs only when the check fails, and shows for each event which part is
    // missing.
    EXPECT_EQ(partial, "") << "events stored in part (id, rule, alarms, attendees):\n"
                           << ToolOutput(Sqlite() +
                                         " \"SELECT EVN_ID, EVNRCR_ID, (SELECT COUNT(*) FROM "
                                         "EventReminder WHERE RMNEVN_ID = e.EVN_ID), (SELECT "
                                         "COUNT(*) FROM EventContact WHERE CNTEVN_ID = e.EVN_ID) "
                                         "FROM Event e WHERE EvnTitle LIKE 'crash %'\" 2>&1");
}

}  // namespace
}  // namespace corvane
