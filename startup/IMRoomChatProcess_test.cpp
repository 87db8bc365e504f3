// Multi-user chat of corvane-imd, started once for the suite on free
// loopback ports with a conference service that logs its rooms.
// Three python3-slixmpp clients (john, jane, bob) with the MUC plugin
// join, change nick, talk, set subjects, invite, administer and destroy
// rooms; each test is one scenario of the script below, which prints
// what every client received, one line per stanza:
//
//   <who> presence <nick> <available|unavailable> <affiliation> <role> <codes> [nick=N] [jid=J]
//   <who> message <from> <type> body=<text> subject=<text|-> [invite=<from> password=<pw>]
//   <who> message-error <condition>      (an error message from a room)
//   <who> <step> <result>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The script receives a single password and logs in john, jane and bob with it, so the three
// accounts have to share one.
constexpr const char* kPassword = "Jabber-Pass1";

constexpr const char* kServices =
    "[conference.im.test]\r\n"
    "name=Chat rooms\r\n"
    "ns=http://jabber.org/protocol/muc\r\n"
    "history=logged;rooms/{Name}@{service}.log;0\r\n";

// main connects the three clients, waits up to 20 seconds for their sessions and hands them to
// run, which takes the branch named by the scenario. The handlers print what arrives, prefixed A
// for john, B for jane and C for bob, while run prints the "-- name" markers that cut the output
// into steps. Leave out the settle before a marker and late stanzas are counted to the next step.
// A refused join gives two lines, "error ..." from the presence handler and "refused ..." from
// join.
constexpr const char* kScenarios = R"PY(
import sys, os, asyncio, hashlib, slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath
from slixmpp.exceptions import IqError, PresenceError
port, ca, password, rooms_file, scenario = sys.argv[1:6]
MUC = '{http://jabber.org/protocol/muc#user}'
R = '@conference.im.test'

class Client(slixmpp.ClientXMPP):
    def __init__(s, who, jid):
        super().__init__(jid, password)
        s.who = who
        s.ready = asyncio.Event()
        s.register_plugin('xep_0030')
        s.register_plugin('xep_0045')
        s.register_plugin('xep_0004')
        s.register_plugin('xep_0199')
        s.add_event_handler('session_start', s.started)
        s.register_handler(Callback('p', MatchXPath('{jabber:client}presence'), s.presence))
        s.register_handler(Callback('m', MatchXPath('{jabber:client}message'), s.message))
    async def started(s, e):
        s.send_presence()
        s.ready.set()
    def out(s, *words):
        print(s.who, *words, flush=True)
    def presence(s, p):
        if p['from'].domain != 'conference.im.test':
            return
        if p['type'] == 'error':
            s.out('error', p['error']['condition'])
            return
        x = p.xml.find(MUC + 'x')
        if x is None:
            return
        item = x.find(MUC + 'item')
        codes = ','.join(sorted(st.get('code') for st in x.findall(MUC + 'status'))) or '-'
        words = [p['from'].resource, 'unavailable' if p['type'] == 'unavailable' else 'available',
                 item.get('affiliation'), item.get('role'), codes]
        if item.get('nick'):
            words.append('nick=' + item.get('nick'))
        if item.get('jid'):
            words.append('jid=' + item.get('jid'))
        actor = item.find(MUC + 'actor')
        if actor is not None:
            words.append('actor=' + (actor.get('nick') or '-'))
        reason = item.find(MUC + 'reason')
        if reason is None:
            reason = x.find(MUC + 'reason')
        if reason is not None:
            words.append('reason=' + (reason.text or ''))
        if x.find(MUC + 'destroy') is not None or p.xml.find('.//' + MUC + 'destroy') is not None:
            words.append('destroyed')
        s.out('presence', *words)
    def message(s, m):
        if m['type'] == 'error':
            if m['from'].domain == 'conference.im.test':
                s.out('message-error', m['error']['condition'])
            return
        subject = m.xml.find('{jabber:client}subject')
        words = [str(m['from']), m['type'], 'body=' + m['body'],
                 'subject=' + ('-' if subject is None else (subject.text or ''))]
        inv = m.xml.find(MUC + 'x/' + MUC + 'invite')
        if inv is not None:
            words = [str(m['from']), 'invite', 'from=' + inv.get('from'),
                     'reason=' + (inv.findtext(MUC + 'reason') or ''),
                     'password=' + (m.xml.findtext(MUC + 'x/' + MUC + 'password') or '-')]
        s.out('message', *words)
    async def ping(s):
        try:
            await s['xep_0199'].send_ping('im.test', timeout=30)
        except IqError:
            pass
    async def pings(s):
        await s.ping()
        await s.ping()
    async def join(s, room, nick, pw=None):
        joining = asyncio.ensure_future(
            s['xep_0045'].join_muc_wait(room + R, nick, password=pw, timeout=30))
        # The room's answers to the join came before the second ping's
        # (see settle); what has not come then is no answer. The wait is
        # only for the join's own task to see the answer it already has.
        await s.pings()
        done, _ = await asyncio.wait([joining], timeout=0.5)
        if not done:
            joining.cancel()
            s.out('silence', room)
            return
        try:
            joining.result()
            s.out('joined', room, nick)
        except PresenceError as e:
            s.out('refused', room, e.condition)
        except asyncio.TimeoutError:
            s.out('silence', room)
    async def iq(s, step, call):
        try:
            r = await call
            s.out(step, 'ok' if r is None else r)
        except IqError as e:
            s.out(step, 'error', e.condition)
        except ValueError:
            s.out(step, 'empty')

def rooms_digest():
    try:
        with open(rooms_file, 'rb') as f:
            return hashlib.sha1(f.read()).hexdigest()
    except OSError:
        return 'missing'

clients = []

# Until what the clients sent so far has had all its effects: the server
# handles a session's stanzas in order, one thread per session, and sends
# what a stanza makes it send to any session (or write to the room files)
# before it reads that session's next stanza; what it queued for a session
# goes out after the answers to the stanzas it read in the same turn, so
# before the answer to a ping sent after those answers came. Each client
# in turn pings twice, and the round is done twice: the first round lets
# every client's last stanza take effect, the second brings every client
# what that queued.
async def settle():
    for _ in range(2):
        for c in clients:
            await c.pings()

async def form(c, room, values):
    f = await c['xep_0045'].get_room_config(room + R)
    fields = f.get_fields()
    print(c.who, 'form', ' '.join(sorted(k + '=' + str(v['value']) for k, v in fields.items()
                                          if k.startswith('muc#owner_'))), flush=True)
    reply = c['xep_0004'].make_form(ftype='submit')
    for k, v in values.items():
        reply.add_field(var=k, value=v)
    await c['xep_0045'].set_room_config(room + R, reply)

async def run(a, b, c):
    muc = lambda x: x['xep_0045']
    if scenario == 'entry':
        await a.join('lounge', 'Alpha'); await settle()
        await b.join('lounge', 'Beta'); await settle()
        print('-- nick', flush=True)
        b.send_presence(pto='lounge' + R + '/Bee'); await settle()
        print('-- conflict', flush=True)
        await c.join('lounge', 'ALPHA'); await settle()
        print('-- leave', flush=True)
        muc(b).leave_muc('lounge' + R, 'Bee'); await settle()
    elif scenario == 'talk':
        await a.join('talk', 'Alpha'); await b.join('talk', 'Beta'); await settle()
        print('-- groupchat', flush=True)
        b.send_message(mto='talk' + R, mbody='hello all', mtype='groupchat'); await settle()
        print('-- private', flush=True)
        b.send_message(mto='talk' + R + '/Alpha', mbody='psst', mtype='chat'); await settle()
        print('-- subject', flush=True)
        muc(b).set_subject('talk' + R, 'Plans'); await settle()
        print('-- voice', flush=True)
        await a.iq('devoice', muc(a).set_role('talk' + R, 'Beta', 'visitor', reason='quiet'))
        await settle()
        b.send_message(mto='talk' + R, mbody='muted?', mtype='groupchat'); await settle()
        print('-- invite', flush=True)
        muc(c).invite('talk' + R, 'jane@im.test', reason='not from an outsider'); await settle()
        muc(a).invite('talk' + R, 'bob@im.test', reason='come'); await settle()
        print('-- late', flush=True)
        await c.join('talk', 'Gamma'); await settle()
    elif scenario == 'admin':
        await a.join('council', 'Alpha')
        await form(a, 'council', {'muc#owner_persistentroom': '1'})
        await b.join('council', 'Beta')
        await c.join('council', 'Gamma'); await settle()
        await a.iq('devoice', muc(a).set_role('council' + R, 'Gamma', 'visitor'))
        await settle()
        print('-- visitor-set', flush=True)
        print('digest', rooms_digest(), flush=True)
        await c.iq('c-ban', muc(c).set_affiliation('council' + R, 'outcast',
                                                   jid='stranger@im.test'))
        await c.iq('c-outcasts', muc(c).get_affiliation_list('council' + R, 'outcast'))
        await b.iq('b-kick-owner', muc(b).set_role('council' + R, 'Alpha', 'none'))
        print('digest', rooms_digest(), flush=True)
        print('-- kick', flush=True)
        await a.iq('kick', muc(a).set_role('council' + R, 'Gamma', 'none', reason='enough'))
        await settle()
        print('-- ban', flush=True)
        await a.iq('ban', muc(a).set_affiliation('council' + R, 'outcast', jid='jane@im.test',
                                                 reason='gone'))
        await settle()
        await a.iq('outcasts', muc(a).get_affiliation_list('council' + R, 'outcast'))
        print('digest', rooms_digest(), flush=True)
        await b.join('council', 'Beta'); await settle()
        print('-- destroy', flush=True)
        await c.join('council', 'Gamma'); await settle()
        await a.iq('destroy', muc(a).destroy('council' + R, reason='closing'))
        await settle()
        print('digest', rooms_digest(), flush=True)
    elif scenario == 'config':
        await a.join('club', 'Alpha'); await settle()
        await form(a, 'club', {'muc#owner_roomname': 'The Club', 'muc#owner_membersonly': '1',
                               'muc#owner_passwordprotectedroom': '1',
                               'muc#owner_roomsecret': 'sesame',
                               'muc#owner_persistentroom': '1'})
        await settle()
        await form(a, 'club', {})
        print('-- refused', flush=True)
        await b.join('club', 'Beta')
        await b.join('club', 'Beta', 'wrong')
        await b.join('club', 'Beta', 'sesame')
        print('-- member', flush=True)
        await a.iq('member', muc(a).set_affiliation('club' + R, 'member', jid='jane@im.test'))
        await b.join('club', 'Beta', 'sesame'); await settle()
        await b.iq('b-form', muc(b).get_room_config('club' + R))
        print('-- invite', flush=True)
        muc(a).invite('club' + R, 'bob@im.test', reason='join us'); await settle()
    elif scenario == 'log':
        await a.join('logged', 'Alpha'); await b.join('logged', 'Beta'); await settle()
        b.send_message(mto='logged' + R, mbody='two\nlines & more', mtype='groupchat')
        await settle()
        b.send_message(mto='logged' + R + '/Alpha', mbody='not logged', mtype='chat')
        await c.join('logged', 'Gamma'); await settle()
        c.send_message(mto='logged' + R, mbody='<b>bold</b>', mtype='groupchat'); await settle()
        muc(c).leave_muc('logged' + R, 'Gamma'); await settle()

async def main():
    # A resource of its own per scenario: the sessions of the one before
    # may still be ending.
    clients.extend(Client(who, user + '@im.test/' + scenario)
                   for who, user in (('A', 'john'), ('B', 'jane'), ('C', 'bob')))
    for c in clients:
        c.ca_certs = ca
        c.ssl_context.load_verify_locations(ca)
        c.connect(('127.0.0.1', int(port)), force_starttls=True)
    await asyncio.wait_for(asyncio.gather(*[c.ready.wait() for c in clients]), 20)
    await run(*clients)
    # Each disconnect ends once the server has closed its side.
    await asyncio.gather(*[c.disconnect() for c in clients])
    print('done', flush=True)
    os._exit(0)

asyncio.get_event_loop().run_until_complete(main())
)PY";

// The daemon is shared, so each scenario has a room of its own: lounge, talk, council, club and
// logged. A second scenario in the same room could find settings, bans or a subject left by the
// first, and would not get the 201 of a new room. A test calls Run once and then picks the lines
// of one client and one step out of the result with Of.
class IMRoomChatProcessTest : public ::testing::Test {
  protected:
    // Ports, accounts, certificate and service file are all written before the daemon starts. A
    // failed ASSERT returns at once and leaves the later pointers null, which TearDownTestSuite
    // allows for.
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.im.test");
        pki_ = new testing::TestPKI();
        // Held in port_ because the daemon's setting, the wait for its start and the clients'
        // argument must name the same port.
        port_ = testing::FreeLoopbackPort();
        const auto free = [] { return std::to_string(testing::FreeLoopbackPort()); };
        // These run in order, one command per inner list, and the domain has to come before its
        // accounts. The message below reads words[2], so a command needs three words or more.
        std::vector<std::vector<std::string>> steps = {
            {"create", "domain", "im.test"},
            {"modify", "system", "c_system_services_bindipaddress", "127.0.0.1",
             "c_system_services_im_port", std::to_string(port_), "c_system_services_im_sslport",
             free(), "c_system_services_im_altport", free(), "c_system_services_sip_port", free(),
             "c_system_services_sip_sslport", free(), "c_system_services_socks_port", free()},
        };
        // The names must match the users that main in the script logs in as A, B and C.
        for (const char* user : {"john", "jane", "bob"})
            steps.push_back(
                {"create", "account", std::string(user) + "@im.test", "u_password", kPassword});
        for (const std::vector<std::string>& words : steps) {
            const testing::MailAdmRun run = inst_->Run(words);
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        // Issued by the CA whose file Run hands to the clients, which force STARTTLS. It names the
        // domain of the JIDs as well as the address they connect to.
        fs::copy_file(pki_->Issue("server", "im.test", "DNS:im.test,IP:127.0.0.1"),
                      inst_->File("config/cert.pem"));
        // Written ahead of the start, so that the conference service and its log setting are there
        // when the daemon comes up.
        testing::WriteRaw(inst_->File("config/imservices.dat"), kServices);
        daemon_ = new testing::ServiceDaemon(*inst_, CORVANE_IMD, "var/im.pid");
        std::string out;
        // Fatal, because without a listener each scenario would just run into its own time limit.
        ASSERT_TRUE(daemon_->StartListening(port_, out)) << out;
    }
    static void TearDownTestSuite() {
        if (daemon_ != nullptr) {
            EXPECT_TRUE(daemon_->Stop());
        }
        // The daemon holds on to what it was given from *inst_, so it is deleted ahead of the
        // installation.
        delete daemon_;
        delete pki_;
        delete inst_;
    }

    // The lines of Scenario, "done" checked and cut.
    std::vector<std::string> Run(const std::string& scenario) {
        // The order follows the unpacking of sys.argv[1:6] in the script. The path of rooms.xml
        // goes along because the admin scenario hashes the file between its steps; once Run has
        // returned, just the final state could be read.
        const std::vector<std::string> args = {std::to_string(port_), pki_->CAFile(), kPassword,
                                               inst_->File("config/rooms.xml"), scenario};
        testing::ClientLines lines = testing::RunPythonLines(dir_, kScenarios, args);
        // "done" is printed after the clients have disconnected, as the script's last line. An
        // exception or a time limit on the way leaves it out. The check for an empty list has to
        // come first, since back() on an empty vector is undefined.
        if (!lines.empty() && lines.back() == "done") {
            lines.pop_back();
        } else {
            // Not fatal, so the caller still gets the lines and its own comparisons show which
            // step fell short.
            ADD_FAILURE() << "the scenario did not finish: "
                          << (lines.empty() ? std::string() : lines.back());
        }
        return lines;
    }
    // The lines of one client (prefix cut) between the marker "-- From"
    // (the start when empty) and the next marker.
    static std::vector<std::string> Of(const std::vector<std::string>& lines,
                                       const std::string& who, const std::string& from = {}) {
        std::vector<std::string> out;
        // With no marker asked for, collection starts at the first line.
        bool on = from.empty();
        for (const std::string& line : lines) {
            if (line.starts_with("-- ")) {
                // With from = "nick", the line "-- nick" switches collection on and the following
                // "-- conflict" switches it off. With an empty from, the first marker ends the
                // collection, since "-- " alone equals no marker that the script prints.
                on = line == "-- " + from;
                continue;
            }
            // The name and its blank are cut, so "A presence Beta ..." comes out as "presence Beta
            // ...". Lines without a client's name, such as "digest ...", are left out here and
            // have to be picked from the full list.
            if (on && line.starts_with(who + " ")) out.push_back(line.substr(who.size() + 1));
        }
        return out;
    }
    // Lines without the client's own "joined" notes, which its plugin
    // gives once the subject came, before or after what follows it.
    static std::vector<std::string> Heard(std::vector<std::string> lines) {
        // "refused ..." and "silence ..." stay in, so a join that failed still shows up in the
        // comparison.
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("joined "); });
        return lines;
    }
    // Lines in order: for the actor of a change, whose answer and the
    // room's presences reach it in either order.
    static std::vector<std::string> Sorted(std::vector<std::string> lines) {
        // The expected lists have to be written in the same byte order: "ban ok", then "outcasts
        // ...", then "presence ...".
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // Puts one line of output on each row of a failure message.
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string s;
        for (const std::string& line : lines) s += line + "\n";
        return s;
    }

    // Not static: gtest builds a new fixture object for each test, so the script gets a fresh
    // directory every time.
    testing::TempDir dir_;
    // Static because the suite's set-up and tear-down run without a fixture object.
    static testing::MailAdmInstallation* inst_;
    static testing::ServiceDaemon* daemon_;
    static testing::TestPKI* pki_;
    static int port_;
};

// Null until the set-up fills them in, which is how the tear-down can tell that no daemon was
// made.
testing::MailAdmInstallation* IMRoomChatProcessTest::inst_ = nullptr;
testing::ServiceDaemon* IMRoomChatProcessTest::daemon_ = nullptr;
testing::TestPKI* IMRoomChatProcessTest::pki_ = nullptr;
int IMRoomChatProcessTest::port_ = 0;

using Lines = std::vector<std::string>;

TEST_F(IMRoomChatProcessTest, EntryNickChangeConflictAndLeave) {
    // John enters as Alpha and jane as Beta, who then becomes Bee; bob tries the nick ALPHA. In a
    // presence line the fifth word holds the status codes, sorted and joined by commas, or "-"
    // when there are none.
    const Lines lines = Run("entry");
    // The ending of what john, as owner, sees of jane. The resource is the scenario's name, which
    // main uses for the sessions.
    const std::string jane = " jid=jane@im.test/entry";
    // The first one in becomes owner and moderator: 201 on its own
    // presence, then the (empty) subject and its arrival.
    EXPECT_EQ(Heard(Of(lines, "A")),
              (Lines{"presence Alpha available owner moderator 110,201 "
                     "jid=john@im.test/entry",
                     "message lounge@conference.im.test groupchat body= subject=",
                     "message lounge@conference.im.test groupchat body=Alpha has "
                     "arrived subject=-",
                     "presence Beta available none participant -" + jane,
                     "message lounge@conference.im.test groupchat body=Beta has "
                     "arrived subject=-"}))
        << Joined(lines);
    // The newcomer: its own presence, the others', the subject, the
    // arrival; only owners see real JIDs.
    EXPECT_EQ(Heard(Of(lines, "B")),
              (Lines{"presence Beta available none participant 110",
                     "presence Alpha available owner moderator -",
                     "message lounge@conference.im.test groupchat body= subject=",
                     "message lounge@conference.im.test groupchat body=Beta has "
                     "arrived subject=-"}))
        << Joined(lines);
    // The order counts here: the old nick goes with 303 and the new nick, the room announces the
    // change, and the new nick appears. Affiliation and role carry over. Jane sends nothing but a
    // presence to the new room address, with no leave and join.
    EXPECT_EQ(Of(lines, "A", "nick"),
              (Lines{"presence Beta unavailable none participant 303 nick=Bee" + jane,
                     "message lounge@conference.im.test groupchat body=Beta has changed nickname "
                     "to Bee subject=-",
                     "presence Bee available none participant -" + jane}))
        << Joined(lines);
    // A nick in use in another letter case: conflict, nobody hears of it.
    EXPECT_EQ(Of(lines, "C", "conflict"), (Lines{"error conflict", "refused lounge conflict"}));
    // Bob's refused join must not have produced a presence or an arrival message for the
    // occupants.
    EXPECT_TRUE(Of(lines, "A", "conflict").empty()) << Joined(Of(lines, "A", "conflict"));
    // She leaves under her new nick, and the announcement comes ahead of the presence. The role
    // drops to none, and the "-" shows that a plain leave has no status code, unlike a kick or a
    // ban.
    EXPECT_EQ(Of(lines, "A", "leave"),
              (Lines{"message lounge@conference.im.test groupchat body=Bee has left subject=-",
                     "presence Bee unavailable none none -" + jane}))
        << Joined(lines);
}

TEST_F(IMRoomChatProcessTest, MessagesSubjectVoiceAndInvitations) {
    // John is Alpha and the owner, jane is Beta, and bob stays outside until the last step, when
    // he enters as Gamma. The steps build on one another: the subject and the lost voice are what
    // the latecomer is expected to find.
    const Lines lines = Run("talk");
    const std::string room = "talk@conference.im.test";
    // The sender gets her own message back like the other occupant, and both see it come from her
    // address in the room, not from her account.
    for (const char* who : {"A", "B"})
        EXPECT_EQ(Of(lines, who, "groupchat"),
                  Lines{"message " + room + "/Beta groupchat body=hello all subject=-"})
            << who;
    // A private message reaches only the occupant with that nick.
    EXPECT_EQ(Of(lines, "A", "private"),
              Lines{"message " + room + "/Beta chat body=psst subject=-"});
    // Jane sent the private message, and no copy of it comes back to her.
    EXPECT_TRUE(Of(lines, "B", "private").empty());
    // A participant may set the subject; a newcomer gets it.
    EXPECT_EQ(Of(lines, "B", "subject"),
              Lines{"message " + room + "/Beta groupchat body= subject=Plans"});
    // Voice taken away: everyone sees the new role and the reason; the
    // visitor's message reaches nobody, and the room tells it so.
    EXPECT_EQ(Sorted(Of(lines, "A", "voice")),
              (Lines{"devoice ok",
                     "presence Beta available none visitor - jid=jane@im.test/talk reason=quiet"}));
    // Her own copy of the presence carries no jid, as she is not an owner. The list compared for
    // john just above has no "muted?" line, so that comparison is also the proof that the message
    // was not passed on.
    EXPECT_EQ(Of(lines, "B", "voice"), (Lines{"presence Beta available none visitor - reason=quiet",
                                              "message-error forbidden"}));
    // An outsider's invitation goes nowhere; an occupant's is relayed
    // from the room with the inviter's JID.
    EXPECT_TRUE(Of(lines, "B", "invite").empty()) << Joined(Of(lines, "B", "invite"));
    // The closing dash means that the invitation has no password element; this room has no
    // password.
    EXPECT_EQ(Of(lines, "C", "invite"),
              Lines{"message " + room + " invite from=john@im.test/talk reason=come password=-"});
    const Lines late = Heard(Of(lines, "C", "late"));
    // The range taken below runs to begin() + 5, so a shorter list has to stop the test here.
    ASSERT_GE(late.size(), 5u) << Joined(lines);
    // A newcomer gets his own presence, then the occupants, the current subject and the notice of
    // his arrival. Beta is still a visitor, and real JIDs are absent because bob is no owner.
    // Lines after the fifth are left unchecked.
    EXPECT_EQ(Lines(late.begin(), late.begin() + 5),
              (Lines{"presence Gamma available none participant 110",
                     "presence Alpha available owner moderator -",
                     "presence Beta available none visitor -",
                     "message " + room + " groupchat body= subject=Plans",
                     "message " + room + " groupchat body=Gamma has arrived subject=-"}));
}

TEST_F(IMRoomChatProcessTest, KickBanDestroyAndAVisitorsSetChangesNothing) {
    // The room is first made persistent, which puts it in rooms.xml, and Gamma loses his voice
    // before the first digest is taken. The four digests then frame single changes: [0] before the
    // refused attempts, [1] after them, [2] after the ban and [3] after the destroy.
    const Lines lines = Run("admin");
    Lines digests;
    // Digest lines carry no client's name, so they are read from the whole output. 7 is the length
    // of "digest ".
    for (const std::string& line : lines)
        if (line.starts_with("digest ")) digests.push_back(line.substr(7));
    // The indexes up to 3 are used below, and a scenario that was cut short prints fewer.
    ASSERT_EQ(digests.size(), 4u) << Joined(lines);
    // The visitor's ban is refused, its list empty; a participant kicking
    // the owner is refused too; rooms.xml untouched.
    EXPECT_EQ(Of(lines, "C", "visitor-set"), (Lines{"c-ban error not-allowed", "c-outcasts []"}));
    // Jane holds no affiliation in the room, john is its owner.
    EXPECT_EQ(Of(lines, "B", "visitor-set"), Lines{"b-kick-owner error not-allowed"});
    // The script hashes the bytes of the file, so equal digests mean that the refused requests did
    // not lead to a changed file.
    EXPECT_EQ(digests[0], digests[1]);
    // The part that the three views of the kick have in common. They differ in the codes and in
    // whether the JID is shown.
    const std::string kicked = "presence Gamma unavailable none none ";
    EXPECT_EQ(Of(lines, "B", "kick"), Lines{kicked + "307 actor=Alpha reason=enough"});
    // 110 marks a presence as being about its receiver, so it is in bob's copy and not in jane's.
    // The codes are sorted as text, which puts it ahead of 307.
    EXPECT_EQ(Of(lines, "C", "kick"), Lines{kicked + "110,307 actor=Alpha reason=enough"});
    // As owner john also sees the JID. "kick ok" is his request's answer: the script's iq helper
    // prints "ok" when the call returns None.
    EXPECT_EQ(Sorted(Of(lines, "A", "kick")),
              (Lines{"kick ok", kicked + "307 jid=bob@im.test/admin actor=Alpha reason=enough"}));
    // 301 and the affiliation outcast tell a ban from a kick, which shows 307 and none. "silence
    // council" comes from jane's second join: the script gives up once two pings have been
    // answered and half a second more has brought no reply.
    EXPECT_EQ(Of(lines, "B", "ban"),
              (Lines{"presence Beta unavailable outcast none 110,301", "silence council"}))
        << "a banned user's join is not answered";
    EXPECT_EQ(Sorted(Of(lines, "A", "ban")),
              (Lines{"ban ok", "outcasts ['jane@im.test/admin']",
                     "presence Beta unavailable outcast none 301 jid=jane@im.test/admin"}));
    // A ban on a persistent room has to reach rooms.xml while the room is in use, not just when it
    // closes.
    EXPECT_NE(digests[1], digests[2]) << "the ban is saved";
    // Destroyed: every occupant hears of itself with the destroy element.
    const Lines destroyed = Of(lines, "C", "destroy");
    // back() needs at least one line. Bob is in the room at this point because a kick, unlike a
    // ban, does not keep him from entering again as Gamma.
    ASSERT_FALSE(destroyed.empty());
    // The reason "closing" is not in the line: the script looks for a reason under item and
    // directly under x, not inside the destroy element, whose presence it reports with the word
    // "destroyed".
    EXPECT_EQ(destroyed.back(), "presence Gamma unavailable none none - destroyed");
    const Lines owner = Of(lines, "A", "destroy");
    // Counted rather than compared as a list, because john's answer and his own presence come in
    // either order and the lines of bob's return stand before them. The count of 1 also catches a
    // notice sent twice.
    EXPECT_EQ(std::count(owner.begin(), owner.end(), "destroy ok"), 1) << Joined(owner);
    EXPECT_EQ(
        std::count(owner.begin(), owner.end(), "presence Alpha unavailable none none - destroyed"),
        1)
        << Joined(owner);
    EXPECT_NE(digests[2], digests[3]) << "the destroyed room leaves rooms.xml";
}

TEST_F(IMRoomChatProcessTest, FormPasswordAndMembersOnly) {
    // John sets name, password, members-only and persistence, then fetches the form again to see
    // what was kept. Jane's three tries show the order of the checks: she is no member from the
    // start, yet hears not-authorized until the password is right, and registration-required after
    // that.
    const Lines lines = Run("config");
    const Lines a = Of(lines, "A");
    // Built by a lambda called on the spot, so that the list can be const. The script prints a
    // form line each time it fetches the form, with the muc#owner_ fields sorted by name.
    const Lines forms = [&] {
        Lines out;
        for (const std::string& line : a)
            if (line.starts_with("form ")) out.push_back(line);
        return out;
    }();
    ASSERT_EQ(forms.size(), 2u) << Joined(lines);
    // Before the first submit, the room's name is its own address.
    EXPECT_NE(forms[0].find("muc#owner_roomname=club@conference.im.test"), std::string::npos);
    // Submitted as "1" and printed as True, because the client library reads boolean form fields
    // as Python values.
    EXPECT_NE(forms[1].find("muc#owner_membersonly=True"), std::string::npos) << forms[1];
    EXPECT_NE(forms[1].find("muc#owner_roomname=The Club"), std::string::npos);
    // The same word is then tried by jane and expected in bob's invitation.
    EXPECT_NE(forms[1].find("muc#owner_roomsecret=sesame"), std::string::npos);
    // No password, a wrong one, then the right one without membership.
    EXPECT_EQ(Of(lines, "B", "refused"),
              (Lines{"error not-authorized", "refused club not-authorized", "error not-authorized",
                     "refused club not-authorized", "error registration-required",
                     "refused club registration-required"}));
    // Between the refused step and this one john made jane a member; the password that failed her
    // last time now lets her in.
    const Lines member = Of(lines, "B", "member");
    // Guards front() and back() below.
    ASSERT_FALSE(member.empty());
    // 110 shows that this is her own presence, and "member" that the grant was applied on entry.
    EXPECT_EQ(member.front(), "presence Beta available member participant 110");
    // "empty" is the script's word for a ValueError, which the plugin raises when the answer holds
    // no form. A refusal by an error answer would read "b-form error ..." instead.
    EXPECT_EQ(member.back(), "b-form empty") << "only an owner gets the form";
    // The invitation to a protected room carries its password.
    EXPECT_EQ(Of(lines, "C", "invite"),
              Lines{"message club@conference.im.test invite from=john@im.test/config "
                    "reason=join us password=sesame"});
}

TEST_F(IMRoomChatProcessTest, RoomLogLines) {
    const Lines lines = Run("log");
    // Shows that the scenario came as far as bob's entry; what he received is not compared here.
    EXPECT_FALSE(Of(lines, "C").empty());
    // The name follows from the template in kServices, with the room and the service filled in.
    const std::string text =
        testing::ReadRaw(inst_->File("logs/rooms/logged@conference.im.test.log"));
    Lines got;
    std::size_t from = 0;
    // Splits at line feeds and demands one at the very end. For "ab\ncd\n" the pieces are taken at
    // 0 and 3, then from becomes 6, the length, and the loop stops. A carriage return would stay
    // in its piece and make the comparison below fail.
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
        got.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    // Each line opens with the time; continuation lines with a blank.
    Lines rest;
    // Takes the time off first lines and keeps continuation lines as they are. "[14:05] <Beta>
    // two" becomes "<Beta> two", and " lines & more" keeps its blank, which shows that it belongs
    // to the line before.
    for (const std::string& line : got) {
        if (line.starts_with(" ")) {
            rest.push_back(line);
            continue;
        }
        // The checks below read indexes 0 to 7, the eight characters of "[hh:mm] ". A shorter line
        // has to stop the test before that.
        ASSERT_GE(line.size(), 8u) << line;
        EXPECT_TRUE(line[0] == '[' && std::isdigit(line[1]) && std::isdigit(line[2]) &&
                    line[3] == ':' && std::isdigit(line[4]) && std::isdigit(line[5]) &&
                    line[6] == ']' && line[7] == ' ')
            << line;
        rest.push_back(line.substr(8));
    }
    // The leaves of the sessions' ends may follow.
    ASSERT_GE(rest.size(), 7u) << text;
    // Cuts off what the clients' disconnects may have added, as their moment is not fixed; the
    // seven lines before it are.
    rest.resize(7);
    // The text between jane's message and bob's entry is missing on purpose: she sent "not logged"
    // to Alpha alone, and a private message must not reach the log. Markup such as <b> and the
    // ampersand are written as they were sent, without escapes.
    EXPECT_EQ(rest,
              (Lines{"%% Alpha has arrived", "%% Beta has arrived", "<Beta> two", " lines & more",
                     "%% Gamma has arrived", "<Gamma> <b>bold</b>", "%% Gamma has left"}))
        << text;
}

}  // namespace
}  // namespace corvane
