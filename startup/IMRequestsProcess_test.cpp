// The iq requests of corvane-imd, started once for the suite on free
// loopback ports, judged by python3-slixmpp and its plugins: ping,
// software version, last activity, vCards, private storage, privacy lists
// (a default list that refuses a contact's messages while its owner is
// away), in-band registration with its refusals and password change, and
// the legacy iq:auth log-in; the plain requests it has no plugin for
// (jabber:iq:time, the message archive) go as raw stanzas.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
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
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

// ann and bob are created with this password, and Run passes it on when no other is given. The
// script holds one more, Second-Pass2, which its password scenario sets; the log-in after the
// change has to repeat that text.
constexpr const char* kPassword = "Jabber-Pass1";

// argv: port, CA file, JID, password, scenario. Prints one line per
// finding; "error <condition>" stands for an error answer.
constexpr const char* kScript = R"PY(
import asyncio, signal, sys, slixmpp
import xml.etree.ElementTree as ET
from slixmpp.exceptions import IqError
from slixmpp.stanza import StreamFeatures
from slixmpp.xmlstream import ElementBase
port, ca, jid, password, scenario = sys.argv[1:6]
signal.alarm(60)  # a lost answer ends the run, not the suite

class Note(ElementBase):
    name = 'note'
    namespace = 'corvane:test:notes'
    plugin_attrib = 'note'
    interfaces = {'text'}
    sub_interfaces = {'text'}

def out(*words):
    print(' '.join(str(w) for w in words), flush=True)

def condition(e):
    return 'error ' + e.iq['error']['condition']

class Client(slixmpp.ClientXMPP):
    def __init__(s):
        super().__init__(jid, password)
        for p in ('xep_0012', 'xep_0016', 'xep_0049', 'xep_0054', 'xep_0077', 'xep_0092',
                  'xep_0199', 'xep_0202'):
            s.register_plugin(p)
        s['xep_0049'].register(Note)
        s.add_event_handler('session_start', s.started)
        s.add_event_handler('failed_auth', s.failed)
        s.add_event_handler('message', s.message)
        if scenario.startswith('register'):
            s.add_event_handler('register', s.register)
        s.done = False

    def failed(s, e):
        out('failed')
        s.disconnect()

    async def ask(s, xml):
        iq = s.Iq(xml=ET.fromstring(xml))
        try:
            return await iq.send(timeout=20)
        except IqError as e:
            out(condition(e))
            return None

    async def register(s, form):
        iq = s.Iq()
        iq['type'] = 'set'
        iq['register']['username'] = s.boundjid.user if scenario == 'register' else scenario[9:]
        iq['register']['password'] = password
        try:
            await iq.send(timeout=20)
            out('registered')
        except IqError as e:
            out(condition(e))
        s.disconnect()

    def message(s, m):
        if m['type'] == 'error':
            out('bounced', m['id'], m['error']['condition'])
            s.disconnect()

    async def started(s, e):
        out('ready', s.boundjid.full)
        try:
            await getattr(s, 'run_' + scenario.replace('-', '_'))()
        except IqError as e:
            out(condition(e))
        if scenario != 'blocked':
            s.disconnect()

    async def run_server(s):
        r = await s['xep_0199'].send_ping('im.test')
        out('ping', r['type'])
        v = await s['xep_0092'].get_version('im.test')
        out('version', v['software_version']['name'], '|', v['software_version']['version'],
            '|', bool(v['software_version']['os']))
        t = await s.ask("<iq xmlns='jabber:client' type='get' to='im.test'>"
                        "<query xmlns='jabber:iq:time'/></iq>")
        out('time', t.xml.find('{jabber:iq:time}query/{jabber:iq:time}utc').text)
        try:
            await s['xep_0202'].get_entity_time('im.test')
        except IqError as e:
            out('xmpp-time', condition(e))
        last = await s['xep_0012'].get_last_activity('im.test')
        out('uptime', int(last['last_activity']['seconds']) >= 0)
        try:
            await s['xep_0012'].get_last_activity('bob@im.test')
        except IqError as e:
            out('last-of-stranger', condition(e))
        card = await s['xep_0054'].get_vcard('im.test')
        out('server-card', card['vcard_temp']['FN'])
        mine = s['xep_0054'].make_vcard()
        mine['FN'] = 'Ann Example'
        await s['xep_0054'].publish_vcard(mine)
        n = Note()
        n['text'] = 'remember me'
        await s['xep_0049'].store(n)
        r = await s['xep_0049'].retrieve('note')
        out('private', r['private']['note']['text'])
        await s['xep_0049'].store(Note())
        r = await s['xep_0049'].retrieve('note')
        out('private-after-delete', repr(r['private']['note']['text']))
        await s.ask("<iq xmlns='jabber:client' type='get' to='bob@im.test'>"
                    "<query xmlns='jabber:iq:private'><x xmlns='a:b'/></query></iq>")
        await s.ask("<iq xmlns='jabber:client' type='get' to='im.test'>"
                    "<query xmlns='corvane:unknown'/></iq>")
        s.send_message(mto='bob@im.test', mbody='archived\nhello', mtype='chat')
        r = await s.ask("<iq xmlns='jabber:client' type='get'><retrieve xmlns='urn:xmpp:archive' "
                        "with='bob@im.test'><set xmlns='http://jabber.org/protocol/rsm'>"
                        "<max>10</max></set></retrieve></iq>")
        chat = r.xml.find('{urn:xmpp:archive}chat')
        for item in chat:
            tag = item.tag.split('}')[1]
            if tag in ('from', 'to'):
                body = item.find('{urn:xmpp:archive}body')
                out('archive', tag, item.get('jid'), repr(body.text))

    async def run_vcard(s):
        card = await s['xep_0054'].get_vcard('ann@im.test')
        out('card', card['vcard_temp']['FN'])
        try:
            await s['xep_0054'].get_vcard('nobody@im.test')
        except IqError as e:
            out('card-of-nobody', condition(e))

    async def run_privacy(s):
        loop = asyncio.get_running_loop()
        def call(method, *args):
            f = loop.create_future()
            method(*args, callback=lambda iq: f.set_result(iq))
            return f
        # The plugin's list stanza (its edit_list builds it but never
        # sends it).
        iq = s.Iq()
        iq['type'] = 'set'
        iq['privacy']['list']['name'] = 'quiet'
        iq['privacy']['list'].add_item('bob@im.test', 'deny', '1', itype='jid', message=True)
        iq['privacy']['list'].add_item('', 'allow', '2')
        edited = await iq.send(timeout=20)
        out('edit', edited['type'])
        made = await call(s['xep_0016'].make_default, 'quiet')
        out('default', made['type'])
        lists = await call(s['xep_0016'].get_privacy_lists)
        out('lists', lists['privacy']['default']['name'],
            [l['name'] for l in lists['privacy']['lists']])
        one = await call(s['xep_0016'].get_list, 'quiet')
        out('items', [(i['type'], i['value'], i['action'], i['message'])
                      for i in one['privacy']['list']['items']])
        missing = await call(s['xep_0016'].get_list, 'missing')
        out('missing', missing['type'], missing['error']['condition'])

    async def run_blocked(s):
        m = s.make_message(mto='ann@im.test', mbody='let me in')
        m['id'] = 'knock'
        m.send()

    async def run_password(s):
        await s['xep_0077'].change_password('Second-Pass2')
        out('changed')

    async def run_legacy(s):
        r = await s['xep_0199'].send_ping('im.test')
        out('ping', r['type'])

c = Client()
if scenario.startswith('register'):
    c['xep_0077'].force_registration = True
    # Its registration requests go out before a session exists.
    c._always_send_everything = True
if scenario.startswith('legacy'):
    # Legacy iq:auth in place of SASL.
    c.register_plugin('xep_0078')
    def hide(stanza):
        if isinstance(stanza, StreamFeatures):
            for m in stanza.xml.findall('{urn:ietf:params:xml:ns:xmpp-sasl}mechanisms'):
                stanza.xml.remove(m)
        return stanza
    c.add_filter('in', hide)
c.ca_certs = ca
c.ssl_context.load_verify_locations(ca)
c.connect(('127.0.0.1', int(port)), force_starttls=True)
c.process(forever=False)
)PY";

// The installation, the certificates and the daemon are shared by the tests below, so what one
// test stores is there for the next: ann's vCard, her default privacy list and the newbie account
// outlive the test that made them. A new test should not assume untouched accounts. The Python
// clients, by contrast, are started afresh for each Run.
class IMRequestsProcessTest : public ::testing::Test {
  protected:
    // The order is set by what the steps need: the accounts need the domain, and the ports and the
    // certificate have to be in place before the daemon starts. A failed ASSERT leaves the
    // function at once, with the later pointers still null.
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.im.test");
        pki_ = new testing::TestPKI();
        // The number is kept because three places have to agree on it: the setting written below,
        // the wait for the listener and the port argument of the clients.
        port_ = testing::FreeLoopbackPort();
        const auto free = [] { return std::to_string(testing::FreeLoopbackPort()); };
        // One inner list is the command line of one run. The failure message below prints
        // words[2], so an entry needs at least three words; here that is the domain, the name of
        // the first setting or the account address.
        std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "im.test"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_im_port", std::to_string(port_), "c_system_services_im_sslport",
             free(), "c_system_services_im_altport", free(), "c_system_services_sip_port", free(),
             "c_system_services_sip_sslport", free(), "c_im_general_accountregistration", "1",
             "c_im_userhistory", "1"},
        };
        for (const char* user : {"ann", "bob"})
            steps.push_back(
                {"create", "account", std::string(user) + "@im.test", "u_password", kPassword});
        for (const std::vector<std::string>& words : steps) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        fs::copy_file(pki_->Issue("server", "im.test", "DNS:im.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        // Starts at -1 so that a start which sets no exit code does not pass for a success.
        int rc = -1;
        const std::string out = daemon_->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        // The exit code alone is not taken as proof that the daemon serves. The clients connect
        // right away, so both a process id and an open port are awaited first.
        ASSERT_TRUE(Eventually(
            [] { return daemon_->Pid() > 1 && testing::LoopbackPortOpen(port_); }, 30000))
            << out;
    }
    static void TearDownTestSuite() {
        // Null when the set-up ended before the daemon object was made. The deletes below need no
        // such check, since deleting a null pointer does nothing.
        if (daemon_) {
            EXPECT_TRUE(daemon_->Stop());
        }
        // The daemon was built on *inst_, so it goes before the installation.
        delete daemon_;
        delete pki_;
        delete inst_;
    }

    // Starts a Python process on the script and returns the lines it printed. The scenario picks
    // the code: "server" leads to run_server once the session starts, "legacy" also hides the SASL
    // mechanisms so that the client turns to iq:auth, and names that begin with "register" are
    // dealt with before a session exists and have no run_ method.
    static testing::ClientLines Run(const std::string& jid, const std::string& scenario,
                                    const std::string& password = kPassword) {
        // One directory per call, not per test: two of the tests have Run going in two threads at
        // once.
        testing::TempDir dir;
        return testing::RunPythonLines(
            dir, kScript, {std::to_string(port_), pki_->CAFile(), jid, password, scenario});
    }
    // Lets a test check what the server left on disk: IMFile("ann", "private.dat") gives
    // mail/im.test/ann/~im/private.dat inside the installation.
    static std::string IMFile(const std::string& user, const std::string& name) {
        return inst_->File("mail/im.test/" + user + "/~im/" + name);
    }

    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static int port_;
};

testing::MailAdmInstallation* IMRequestsProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMRequestsProcessTest::daemon_ = nullptr;
testing::TestPKI* IMRequestsProcessTest::pki_ = nullptr;
int IMRequestsProcessTest::port_ = 0;

using Lines = testing::ClientLines;

// Compares whole lines and ignores their order. "last-of-stranger error forbidden" therefore does
// not count as "error forbidden", so labelled and bare error lines can stand side by side in one
// output.
bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The server's own answers, ann's stored vCard and private data as bob and
// ann read them, and ann's message back from her history.
TEST_F(IMRequestsProcessTest, ServerAnswersAndStoredData) {
    // One session makes the requests in turn, and later ones build on earlier ones: the private
    // note is stored, read, replaced by an empty one and read again. An error answer that the
    // scenario does not catch itself ends it there, so the lines after that point are missing.
    const Lines lines = Run("ann@im.test/desk", "server");
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_TRUE(Has(lines, "ready ann@im.test/desk")) << all;
    EXPECT_TRUE(Has(lines, "ping result")) << all;
    EXPECT_TRUE(Has(lines, "version Corvane IM / VoIP | 10.0.3 RHEL5.4 | True")) << all;
    // Searched by prefix because the rest is the server's clock. The prefix takes in the blank,
    // and "xmpp-time error ..." does not begin with it.
    const auto time = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.starts_with("time "); });
    ASSERT_NE(time, lines.end()) << all;
    // "time " takes 5 characters and a stamp of the form YYYYMMDDThh:mm:ss takes 17: eight digits
    // of date, the T and eight characters of time. The T therefore sits at index 5 + 8 = 13.
    EXPECT_EQ(time->size(), 5u + 17u) << *time;
    EXPECT_EQ((*time)[5 + 8], 'T') << *time;
    // urn:xmpp:time is no namespace of ours.
    EXPECT_TRUE(Has(lines, "xmpp-time error feature-not-implemented")) << all;
    // The script prints the outcome of a comparison with zero, as the number of seconds differs
    // from run to run.
    EXPECT_TRUE(Has(lines, "uptime True")) << all;
    // Neither the set-up nor the scenario makes ann and bob contacts of each other, so she is
    // refused his last activity.
    EXPECT_TRUE(Has(lines, "last-of-stranger error forbidden")) << all;
    EXPECT_TRUE(Has(lines, "server-card Instant Messaging")) << all;
    EXPECT_TRUE(Has(lines, "private remember me")) << all;
    // The quotes come from repr, which keeps an empty text visible in the output.
    EXPECT_TRUE(Has(lines, "private-after-delete ''")) << all;
    // Nobody reads another user's private storage.
    EXPECT_TRUE(Has(lines, "error not-allowed")) << all;
    // The answer to the query in the corvane:unknown namespace. The same condition for
    // urn:xmpp:time is printed behind a label and cannot satisfy this check.
    EXPECT_TRUE(Has(lines, "error feature-not-implemented")) << all;
    // The body went out with a bare line feed and comes back with CR LF. The backslashes are
    // doubled because the script prints the repr of the text, which spells \r and \n as two
    // characters each. The jid on the entry is ann's own, though the message went to bob.
    EXPECT_TRUE(Has(lines, "archive to ann@im.test 'archived\\r\\nhello'")) << all;
    // Storing the empty note replaced "remember me"; a single empty line is left in the file.
    EXPECT_EQ(testing::ReadRaw(IMFile("ann", "private.dat")), "\r\n");

    // Has to follow ann's run, which published the card with this name.
    const Lines bob = Run("bob@im.test/home", "vcard");
    EXPECT_TRUE(Has(bob, "card Ann Example")) << ::testing::PrintToString(bob);
    EXPECT_TRUE(Has(bob, "card-of-nobody error item-not-found")) << ::testing::PrintToString(bob);
}

// Ann's default list refuses bob's messages: bob is answered "not-allowed"
// while ann is away, and nothing waits in her offline queue.
TEST_F(IMRequestsProcessTest, ADefaultPrivacyListRefusesAContact) {
    // The scenario stores the list "quiet", makes it the default and reads both back. Its reads go
    // through callbacks that receive an error answer as an ordinary stanza, so the request for an
    // absent list is printed instead of raised. The client then disconnects, which leaves ann away
    // when bob writes.
    const Lines ann = Run("ann@im.test/desk", "privacy");
    const std::string all = ::testing::PrintToString(ann);
    EXPECT_TRUE(Has(ann, "edit result")) << all;
    EXPECT_TRUE(Has(ann, "default result")) << all;
    EXPECT_TRUE(Has(ann, "lists quiet ['quiet']")) << all;
    // A tuple is type, value, action and the message flag. Bob's message meets the item of order 1
    // and is denied; other traffic falls to the second, which names no type or value and so fits
    // everything. Its False means that no stanza kind is singled out, not that messages are
    // exempt.
    EXPECT_TRUE(Has(ann, "items [('jid', 'bob@im.test', 'deny', True), ('', '', 'allow', False)]"))
        << all;
    EXPECT_TRUE(Has(ann, "missing error item-not-found")) << all;
    // This client stays connected after sending and leaves when the error for the id knock
    // arrives. With no bounce, the script's alarm ends it after 60 seconds and the expected line
    // is absent.
    const Lines bob = Run("bob@im.test/home", "blocked");
    EXPECT_TRUE(Has(bob, "bounced knock not-allowed")) << ::testing::PrintToString(bob);
    // Looked up on disk as well, since a bounce to bob does not by itself show that no copy was
    // queued for ann.
    EXPECT_EQ(testing::ReadRaw(IMFile("ann", "pending.dat")).find("let me in"), std::string::npos);
}

// Registration of a new user under TLS, the names it refuses, a password
// change, and the log-ins with the old and the new password.
TEST_F(IMRequestsProcessTest, InBandRegistrationAndPasswordChange) {
    struct TCase {
        const char* Scenario;
        const char* Answer;
    };
    // No log-in takes place here: the script takes the name from the JID, prints the answer to the
    // registration and disconnects.
    const Lines registered = Run("newbie@im.test", "register", "Newbie-Pass1");
    EXPECT_TRUE(Has(registered, "registered")) << ::testing::PrintToString(registered);
    // Logging in with the registered password also shows that the new account works. An error
    // answer to the change would print its condition in place of "changed".
    const Lines changed = Run("newbie@im.test/r", "password", "Newbie-Pass1");
    EXPECT_TRUE(Has(changed, "changed")) << ::testing::PrintToString(changed);
    // The old password's refusal comes after the pause that follows a
    // wrong password; the names registration refuses and the new
    // password are tried meanwhile.
    std::future<Lines> old = std::async(
        std::launch::async, [] { return Run("newbie@im.test/r", "legacy", "Newbie-Pass1"); });
    // The script cuts the first nine characters, the length of "register:", so "register:../x"
    // asks for the name ../x. ann is refused because that account exists, the other three because
    // of the name itself, and the two reasons have different conditions.
    const TCase refused[] = {
        {"register:ann", "error forbidden"},
        {"register:../x", "error not-acceptable"},
        {"register:a;b", "error not-acceptable"},
        {"register:a/b", "error not-acceptable"},
    };
    for (const TCase& c : refused) {
        const Lines lines = Run("newbie@im.test", c.Scenario, "Newbie-Pass1");
        EXPECT_TRUE(Has(lines, c.Answer)) << c.Scenario << ::testing::PrintToString(lines);
    }
    // Where "../x" would land if it were joined to the domain's directory: mail/im.test/../x is
    // mail/x.
    EXPECT_FALSE(fs::exists(inst_->File("mail/x")));
    EXPECT_FALSE(fs::exists(inst_->File("mail/im.test/a;b")));
    const Lines again = Run("newbie@im.test/r", "legacy", "Second-Pass2");
    EXPECT_TRUE(Has(again, "ping result")) << ::testing::PrintToString(again);
    // get() waits for the other client to end. "failed" is what the script's failed_auth handler
    // prints before it disconnects.
    EXPECT_TRUE(Has(old.get(), "failed"));
}

// The legacy log-in binds the resource it names; a wrong password is
// refused.
TEST_F(IMRequestsProcessTest, LegacyLogin) {
    // The wrong password waits out its pause while the right one logs in.
    std::future<Lines> bad =
        std::async(std::launch::async, [] { return Run("bob@im.test/old", "legacy", "wrong"); });
    const Lines ok = Run("bob@im.test/old", "legacy");
    EXPECT_TRUE(Has(ok, "ready bob@im.test/old")) << ::testing::PrintToString(ok);
    EXPECT_TRUE(Has(ok, "ping result")) << ::testing::PrintToString(ok);
    // Kept in a variable because a future hands out its value once, while the lines are needed for
    // the check and for its message.
    const Lines refused = bad.get();
    EXPECT_TRUE(Has(refused, "failed")) << ::testing::PrintToString(refused);
}

}  // namespace
}  // namespace corvane
