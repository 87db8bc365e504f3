// Service discovery and the conference rooms of corvane-imd, started once
// for the suite on free loopback ports with an IM services file (a
// conference service, a public room, a file-transfer proxy and a hidden
// gateway) and a rooms.xml of one stored room. python3-slixmpp's disco
// plugin asks the server, the services and the rooms; its SOCKS5 plugin
// finds the proxy through the server's items and asks it for its stream
// host; a browse request goes as a raw query. The last test restarts the
// daemon and finds the persistent rooms again, with rooms.xml judged by
// xmllint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/TLSTestSupport.h"
#include "testsupport/BuildPaths.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

// Used for creating the account in SetUpTestSuite and again for the login in Ask. If the two
// differed, the client would print "failed" and never reach "done".
constexpr const char* kPassword = "Jabber-Pass1";

// Each section name is a JID that the disco tests ask for or expect in a list, and the name= text
// comes back word for word. The conference section has no category or type, and the lobby section
// has no ns line; the tests state what the daemon answers in those cases.
constexpr const char* kServices =
    "[conference.im.test]\r\n"
    "name=Chat rooms\r\n"
    "ns=http://jabber.org/protocol/muc\r\n"
    "\r\n"
    "[lobby@conference.im.test]\r\n"
    "type=public\r\n"
    "name=The Lobby\r\n"
    "\r\n"
    "[proxy.im.test]\r\n"
    "category=proxy\r\n"
    "type=bytestreams\r\n"
    "name=File proxy\r\n"
    "ns=http://jabber.org/protocol/bytestreams\r\n"
    "\r\n"
    "[secret.im.test]\r\n"
    "category=gateway\r\n"
    "type=private\r\n"
    "name=Hidden\r\n";

// John has a resource, a nick and a role, while jane has just an affiliation. That difference
// drives the expected values: the room is listed as "Club (2)" because both count, but browsing it
// shows Johnny alone. The attribute name Pasword is also the one the XPath in the restart test
// asks for, so the two must stay equal.
constexpr const char* kStoredRooms =
    "<Rooms><RoomObject JID='club@conference.im.test' Name='Club' ServiceNodeName="
    "'conference.im.test'><Participants>"
    "<Participant JID='john@im.test/pc' Nick='Johnny' Role='3' Affiliation='4'/>"
    "<Participant JID='jane@im.test' Affiliation='2'/></Participants>"
    "<RoomAttrib Persistent='1' PasswordProtected='1' Pasword='club-secret'/>"
    "</RoomObject></Rooms>";

// A slixmpp client: argv port, CA file, JID, password, then requests
// "info:JID", "items:JID", "browse:JID" and "proxies". It prints one line
// per answer part ("identity JID category type name", "feature JID var",
// "item JID jid name", "browse JID name type", "bitem JID jid name ns...",
// "proxy JID host port", "error REQUEST condition") and "done" at the end.
constexpr const char* kDisco = R"PY(
import sys, slixmpp
import xml.etree.ElementTree as ET
port, ca, jid, password = sys.argv[1:5]
requests = sys.argv[5:]
class Disco(slixmpp.ClientXMPP):
    def __init__(s):
        super().__init__(jid, password)
        s.register_plugin('xep_0030')
        s.register_plugin('xep_0065')
        s.add_event_handler('session_start', s.started)
        s.add_event_handler('failed_auth', s.failed)
    def failed(s, e):
        print('failed', flush=True)
        s.disconnect()
    async def started(s, e):
        for request in requests:
            kind, _, target = request.partition(':')
            try:
                if kind == 'info':
                    r = (await s['xep_0030'].get_info(jid=target, timeout=15))['disco_info']
                    for cat, typ, lang, name in r['identities']:
                        print('identity', target, cat, typ or '-', name or '-', flush=True)
                    for var in r['features']:
                        print('feature', target, var, flush=True)
                elif kind == 'items':
                    r = (await s['xep_0030'].get_items(jid=target, timeout=15))['disco_items']
                    for item, node, name in r['items']:
                        print('item', target, item, name or '-', flush=True)
                elif kind == 'proxies':
                    found = await s['xep_0065'].discover_proxies(timeout=15)
                    for proxy, (host, hport) in found.items():
                        print('proxy', proxy, host, hport, flush=True)
                elif kind == 'browse':
                    iq = s.Iq()
                    iq['to'] = target
                    iq['type'] = 'get'
                    iq.append(ET.fromstring("<query xmlns='jabber:iq:browse'/>"))
                    r = await iq.send(timeout=15)
                    q = r.xml.find('{jabber:iq:browse}query')
                    print('browse', target, q.get('name', '-'), q.get('type', '-'), flush=True)
                    for item in q:
                        ns = [n.text for n in item if n.tag.endswith('}ns')]
                        print(' '.join(['bitem', target, item.get('jid', '-'),
                                        item.get('name', '-')] + ns), flush=True)
            except slixmpp.exceptions.IqError as ex:
                print('error', request, ex.condition, flush=True)
            except Exception as ex:
                print('error', request, type(ex).__name__, flush=True)
        print('done', flush=True)
        s.disconnect()
c = Disco()
c.ca_certs = ca
c.ssl_context.load_verify_locations(ca)
c.connect(('127.0.0.1', int(port)), force_starttls=True)
c.process(forever=False)
)PY";

// One installation, PKI and daemon serve the whole suite through static members, because
// googletest builds a new fixture object for each test. The first three tests just query the
// daemon, so each sees the rooms as set up here; the restart test changes the running process.
class IMRoomsProcessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.im.test");
        pki_ = new testing::TestPKI();
        // Kept in a member because each client connects to this port and the restart listens on it
        // again. The other free ports are needed just so that the daemon's listeners do not
        // collide with something on the machine.
        port_ = testing::FreeLoopbackPort();
        const auto free = [] { return std::to_string(testing::FreeLoopbackPort()); };
        // The domain has to exist before the account inside it. The SOCKS port is the fixed 7777,
        // not a free one, because the proxy test expects that number in the stream host.
        const std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "im.test"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_im_port", std::to_string(port_), "c_system_services_im_sslport",
             free(), "c_system_services_im_altport", free(), "c_system_services_sip_port", free(),
             "c_system_services_sip_sslport", free(), "c_system_services_socks_port", "7777",
             "c_system_log_services_im", "1"},
            {"create", "account", "john@im.test", "u_password", kPassword},
        };
        // Every step has at least three words, so words[2] is valid; it names the domain, the
        // first property or the account in the failure message. A failed step ends the setup here,
        // with daemon_ still null.
        for (const std::vector<std::string>& words : steps) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "im.test", "DNS:im.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        // Both files must be in place before StartDaemon, since the tests expect the services and
        // the stored room from the first start on.
        testing::WriteRaw(inst_->File("config/imservices.dat"), kServices);
        testing::WriteRaw(inst_->File("config/rooms.xml"), kStoredRooms);
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        StartDaemon();
    }
    // Shared by the suite setup and the restart test. ASSERT_TRUE returns from this helper alone:
    // the failure is recorded, but the caller carries on with its next line.
    static void StartDaemon() {
        std::string out;
        ASSERT_TRUE(daemon_->StartListening(port_, out)) << out;
    }
    // Also has to work after a setup that stopped half way, hence the null check; delete accepts
    // null by itself. Stop is checked with EXPECT so that the deletes still run when it fails.
    static void TearDownTestSuite() {
        if (daemon_ != nullptr) {
            EXPECT_TRUE(daemon_->Stop());
        }
        // The daemon object was built from *inst_, so it goes before the installation.
        delete daemon_;
        delete pki_;
        delete inst_;
    }

    // The lines of the disco client for Requests, "done" checked and cut.
    std::vector<std::string> Ask(const std::vector<std::string>& requests) {
        // The order is the one the script unpacks from sys.argv[1:5]: port, CA file, JID,
        // password. Requests follow from argv[5], so Ask({"proxies"}) puts "proxies" there.
        std::vector<std::string> args = {std::to_string(port_), pki_->CAFile(), "john@im.test",
                                         kPassword};
        args.insert(args.end(), requests.begin(), requests.end());
        testing::ClientLines lines = testing::RunPythonLines(dir_, kDisco, args);
        EXPECT_FALSE(lines.empty());
        // The script catches a failing request, prints an "error" line and still ends with "done",
        // so such a failure passes here and must show in the caller's own checks. What this
        // catches is a refused login, whose last line is "failed", or a script that died early.
        // The empty test comes first because back() needs an element.
        if (!lines.empty() && lines.back() == "done") {
            lines.pop_back();
        } else {
            ADD_FAILURE() << "the client did not finish: "
                          << (lines.empty() ? std::string() : lines.back());
        }
        return lines;
    }
    // The lines that start with Prefix, sorted (the plugin keeps sets).
    static std::vector<std::string> With(const std::vector<std::string>& lines,
                                         const std::string& prefix) {
        // Callers end the prefix with a space so that the target matches as a whole word: "item
        // im.test " picks the server's items and not those of a longer JID. Duplicates are kept,
        // so an item listed twice breaks the comparison with the expected lines.
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.starts_with(prefix)) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string XPath(const std::string& expr) {
        // Starts at -1 so that the check below fails unless ToolOutput stores a real exit code.
        // The expression needs quoting because it holds brackets and single quotes, and 2>&1
        // brings xmllint's error text into the failure message.
        int code = -1;
        const std::string out =
            testing::ToolOutput("xmllint --xpath " + testing::ShellQuote(expr) + " " +
                                    testing::ShellQuote(inst_->File("config/rooms.xml")) + " 2>&1",
                                &code);
        EXPECT_EQ(code, 0) << expr << ": " << out;
        // Cuts the one newline that ends the output, so "2\n" compares equal to "2". The empty
        // test guards back().
        return out.empty() || out.back() != '\n' ? out : out.substr(0, out.size() - 1);
    }

    // A fresh directory for each test, handed to the Python runner; the state that outlives a test
    // is in the statics below.
    testing::TempDir dir_;
    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static int port_;
};

// The null start values matter: TearDownTestSuite reads daemon_ to tell whether setup got as far
// as creating it.
testing::MailAdmInstallation* IMRoomsProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMRoomsProcessTest::daemon_ = nullptr;
testing::TestPKI* IMRoomsProcessTest::pki_ = nullptr;
int IMRoomsProcessTest::port_ = 0;

using Lines = std::vector<std::string>;

TEST_F(IMRoomsProcessTest, DiscoPluginFindsTheServerItsServicesAndRooms) {
    // One login carries all six requests. The answers come back in a single list and are told
    // apart by the target JID, the second word of each line.
    const Lines lines =
        Ask({"info:im.test", "items:im.test", "info:conference.im.test", "items:conference.im.test",
             "info:lobby@conference.im.test", "info:secret.im.test"});
    const Lines server = With(lines, "identity im.test ");
    // Has to be an ASSERT, because server[0] is read next. The message gives the total number of
    // lines, which tells a silent client from a wrong answer.
    ASSERT_EQ(server.size(), 1u) << lines.size();
    // Compares category and type but leaves the name open; the space after "im" keeps a longer
    // type from matching.
    EXPECT_TRUE(server[0].starts_with("identity im.test server im ")) << server[0];
    const Lines features = With(lines, "feature im.test ");
    // An exact count, with three of the eight features checked by name below. A feature added to
    // or dropped from the server's answer changes this number.
    EXPECT_EQ(features.size(), 8u);
    for (const char* var : {"jabber:iq:roster", "jabber:iq:browse", "jabber:iq:private"})
        EXPECT_TRUE(std::ranges::count(features, "feature im.test " + std::string(var)) == 1)
            << var;
    // The hidden gateway is left out of the server's list but answers on
    // its own domain.
    EXPECT_EQ(With(lines, "item im.test "),
              (Lines{"item im.test conference.im.test Chat rooms",
                     "item im.test lobby@conference.im.test The Lobby",
                     "item im.test proxy.im.test File proxy"}));
    EXPECT_EQ(With(lines, "identity secret.im.test "),
              Lines{"identity secret.im.test gateway private Hidden"});
    // The "-" is what the script prints for an empty type.
    EXPECT_EQ(With(lines, "identity conference.im.test "),
              Lines{"identity conference.im.test conference - Chat rooms"});
    EXPECT_EQ(With(lines, "feature conference.im.test "),
              Lines{"feature conference.im.test http://jabber.org/protocol/muc"});
    // The stored room and the public room of the services file, each
    // with its participant count.
    EXPECT_EQ(With(lines, "item conference.im.test "),
              (Lines{"item conference.im.test club@conference.im.test Club (2)",
                     "item conference.im.test lobby@conference.im.test The Lobby (0)"}));
    EXPECT_EQ(With(lines, "identity lobby@conference.im.test "),
              Lines{"identity lobby@conference.im.test conference public The Lobby"});
    // The lobby is expected to offer the same namespace as its conference service, though its own
    // section lists none.
    EXPECT_EQ(With(lines, "feature lobby@conference.im.test "),
              Lines{"feature lobby@conference.im.test http://jabber.org/protocol/muc"});
    // This is where a request that failed inside the script comes to light, since Ask accepts it.
    // The message is evaluated just when the check fails, so index 0 then exists.
    EXPECT_TRUE(With(lines, "error ").empty()) << With(lines, "error ")[0];
}

TEST_F(IMRoomsProcessTest, SocksPluginFindsTheProxyAndItsStreamHost) {
    const Lines lines = Ask({"proxies"});
    // The host and port match the bind address and c_system_services_socks_port given in the
    // setup. On a mismatch the first line is printed, which may be the script's "error proxies"
    // line.
    EXPECT_EQ(With(lines, "proxy "), Lines{"proxy proxy.im.test 127.0.0.1 7777"})
        << (lines.empty() ? "" : lines[0]);
}

TEST_F(IMRoomsProcessTest, BrowseListsRoomsAndParticipants) {
    const Lines lines = Ask({"browse:conference.im.test", "browse:club@conference.im.test"});
    // Sorted order puts club before conference, whatever the order of the requests. Here "-" means
    // that the query element has no type attribute.
    EXPECT_EQ(With(lines, "browse "), (Lines{"browse club@conference.im.test Chat rooms -",
                                             "browse conference.im.test Chat rooms -"}))
        << "the room carries the identity of its service entry";
    // The script appends the text of each ns child after the name. The lobby line ends at its
    // count, so no ns child is expected for it.
    EXPECT_EQ(With(lines, "bitem conference.im.test "),
              (Lines{"bitem conference.im.test club@conference.im.test Club (2) "
                     "http://jabber.org/protocol/muc",
                     "bitem conference.im.test lobby@conference.im.test The Lobby (0)"}));
    // Stored members who never joined have no nick and no occupant JID.
    EXPECT_EQ(With(lines, "bitem club@conference.im.test "),
              Lines{"bitem club@conference.im.test club@conference.im.test/Johnny Johnny"});
}

// Runs last: the daemon is restarted.
TEST_F(IMRoomsProcessTest, PersistentRoomsSurviveARestart) {
    const std::string file = inst_->File("config/rooms.xml");
    // The file is examined after the daemon has stopped, so nothing is writing to it during the
    // checks. The start further down also needs the port released.
    ASSERT_TRUE(daemon_->Stop());
    int code = -1;
    const std::string lint =
        testing::ToolOutput("xmllint --noout " + testing::ShellQuote(file) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << lint;
    // The setup wrote one room, club. The second is the lobby, known until now from the services
    // file, so a count of 2 shows that the daemon rewrote the file.
    EXPECT_EQ(XPath("count(/Rooms/RoomObject)"), "2");
    // XPath string() gives an empty text for a missing attribute, so a lost password fails on the
    // value.
    EXPECT_EQ(XPath("string(/Rooms/RoomObject[@JID='club@conference.im.test']/RoomAttrib/"
                    "@Pasword)"),
              "club-secret");
    // The lobby is expected to have its Participants element even with nobody in it.
    EXPECT_EQ(XPath("count(//RoomObject[@JID='lobby@conference.im.test']/Participants)"), "1");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600. The file holds the
    // room password in clear text, so no one but the owner may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    StartDaemon();
    const Lines lines = Ask({"items:conference.im.test"});
    // The lobby now stands in both rooms.xml and the services file and must still be listed once.
    // Club keeps its count of 2, so its stored participants came through the rewrite and the
    // reload.
    EXPECT_EQ(With(lines, "item conference.im.test "),
              (Lines{"item conference.im.test club@conference.im.test Club (2)",
                     "item conference.im.test lobby@conference.im.test The Lobby (0)"}))
        << "no second public room";
    EXPECT_EQ(XPath("count(/Rooms/RoomObject)"), "2");
    // The password never went to the IM log.
    std::error_code ec;
    // With the error_code overload, a directory that cannot be opened yields an end iterator
    // instead of an exception. The text searched for is the stored room's password from
    // kStoredRooms, not the account's.
    for (const auto& e : fs::directory_iterator(inst_->File("logs"), ec))
        EXPECT_EQ(testing::ReadRaw(e.path()).find("club-secret"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace corvane
