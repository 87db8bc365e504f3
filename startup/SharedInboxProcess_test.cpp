// One inbox used by several writers at once, across the services as
// processes: corvane-smtpd and corvane-imapd run as daemons on one
// installation that mailadm made. While swaks hands messages to
// corvane-smtpd, two python3 imaplib sessions store flags on the inbox and
// a poplib session deletes two messages; afterwards every message that
// should be there is there once, with every flag that was stored.
#include <gtest/gtest.h>

#include "testsupport/BuildPaths.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "cli/testing/ServiceDaemon.h"
#include "net/testing/TLSTestSupport.h"
#include "startup/testing/ServiceDaemons.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Both tests run against one installation and one pair of daemons, built once for the suite. They
// stay independent through their accounts: the first test works in the inbox of lee, the second in
// those of max and ola, so the message counts each waits for do not depend on which test ran
// before. A test hands a python3 script to Python(), which puts the shared helpers in front of it
// and returns the printed lines, and the test compares these with a fixed list. A new test that
// counts messages needs an account of its own.
class SharedInboxProcessTest : public ::testing::Test {
  protected:
    // googletest calls this once, before the first test of the class. The order matters: settings
    // and certificate are in place before a daemon starts. A failing ASSERT only leaves this
    // function, so the members not yet set stay null, and TearDownTestSuite copes with that.
    static void SetUpTestSuite() {
        inst_ = new testing::MailAdmInstallation("mail.shared.test");
        pki_ = new testing::TestPKI();
        imapSSLPort_ = testing::UnusedPort();
        pop3SSLPort_ = testing::UnusedPort();
        smtpPort_ = testing::UnusedPort();
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {"create", "domain", "shared.test"},
                 {"create", "account", "lee@shared.test", "u_name", "Lee", "u_password",
                  "Lee-Pass1"},
                 {"create", "account", "max@shared.test", "u_name", "Max", "u_password",
                  "Max-Pass1"},
                 {"create", "account", "ola@shared.test", "u_name", "Ola", "u_password",
                  "Ola-Pass1"},
                 testing::LoopbackServiceSettings(0, imapSSLPort_, pop3SSLPort_, smtpPort_),
             }) {
            const testing::MailAdmRun run = inst_->Run(words);
            // The third word tells in a failure which domain or account was being made, so a
            // command added to the list needs at least three words.
            ASSERT_EQ(run.exitCode, 0) << words[2] << run.output << run.errors;
        }
        const std::string pem =
            pki_->Issue("server", "mail.shared.test", "IP:127.0.0.1,DNS:localhost");
        // Called without options, copy_file throws when the target exists, so this relies on the
        // new installation having no certificate yet.
        fs::copy_file(pem, inst_->File("config/cert.pem"));
        // The pid file of corvane-imapd is named after POP3, not IMAP. The pointers are set before
        // anything is started, so that TearDownTestSuite can stop a daemon even when the start
        // below fails halfway.
        imapd_ = new testing::ServiceDaemon(*inst_, CORVANE_IMAPD, "var/pop3.pid");
        smtpd_ = new testing::ServiceDaemon(*inst_, CORVANE_SMTPD, "var/smtp.pid");
        // A fatal failure inside a called function ends only that function; the wrapper makes it
        // end the setup as well. One port is given for each daemon, and the POP3 port is not among
        // them.
        ASSERT_NO_FATAL_FAILURE(
            testing::StartDaemons({{imapd_, imapSSLPort_}, {smtpd_, smtpPort_}}));
    }
    // Runs once after the last test, also when the setup ended early. The daemons are stopped and
    // deleted before the installation they were constructed with, so its deletion has to stay
    // last.
    static void TearDownTestSuite() {
        for (testing::ServiceDaemon* d : {imapd_, smtpd_})
            if (d) d->Stop();
        // The exchange empties the member before the object goes, so no static pointer is left
        // dangling. Deleting null does nothing, which covers whatever an unfinished setup never
        // made.
        delete std::exchange(imapd_, nullptr);
        delete std::exchange(smtpd_, nullptr);
        delete std::exchange(pki_, nullptr);
        delete std::exchange(inst_, nullptr);
    }
    // Runs Script with the ports and the CA file as its arguments.
    static std::vector<std::string> Python(const std::string& script) {
        // Each call gets a new folder, which goes away when the function returns; what a script
        // leaves in it cannot reach the next call.
        testing::TempDir dir;
        int rc = -1;
        // The helpers and the script become one program, so a script can use the names of kCommon
        // and can also redefine them. The order of the arguments must match the line in kCommon
        // that reads sys.argv[1] to sys.argv[4]: IMAP, POP3, SMTP, CA. The SMTP port stays a
        // string there because it goes straight into the swaks command line.
        testing::ClientLines lines =
            testing::RunPythonLines(dir, kCommon + script,
                                    {std::to_string(imapSSLPort_), std::to_string(pop3SSLPort_),
                                     std::to_string(smtpPort_), pki_->CAFile()},
                                    &rc);
        // An ASSERT does not compile in a function that returns a value, so a failed script is
        // recorded here and its lines still go to the caller. The exit code does not tell
        // everything: an exception in a Python thread leaves it at 0 and shows up through the
        // lines that are missing or different.
        EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
        return lines;
    }

    // The helpers of the scripts: an IMAP session over TLS, a delivery by
    // swaks, and the wait until the inbox holds a number of messages.
    static inline const std::string kCommon = R"(
import imaplib, os, poplib, re, ssl, subprocess, sys, threading, time
IMAP, POP3, SMTP, CA = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
USER, PASSWORD = 'lee@shared.test', 'Lee-Pass1'
def context():
    return ssl.create_default_context(cafile=CA)
def session(user=USER):
    c = imaplib.IMAP4_SSL('127.0.0.1', IMAP, ssl_context=context(), timeout=60)
    c.login(user, user.split('@')[0].capitalize() + '-Pass1')
    return c
def deliver(subject, user=USER):
    r = subprocess.run(['swaks', '--server', '127.0.0.1', '--port', SMTP,
                        '--from', 'ann@example.org', '--to', user, '--helo', 'client.test',
                        '--header', 'Subject: ' + subject, '--body', 'body of ' + subject],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        print('swaks failed', subject, r.stdout[-300:])
def wait_for(count, user=USER):
    deadline = time.time() + 90
    while time.time() < deadline:
        c = session(user)
        n = int(c.select('INBOX', readonly=True)[1][0])
        c.logout()
        if n >= count:
            return n
        time.sleep(0.2)
    return n
# The inbox as (uid, subject, flags), in sequence order. A message that
# another client removes while the FETCH runs makes it answer NO
# [EXPUNGEISSUED]: the listing is asked for again after a NOOP.
def listing(c):
    for attempt in range(10):
        typ, data = c.uid('FETCH', '1:*', '(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
        if typ == 'OK':
            break
        c.noop()
    out = []
    for part in data:
        if not isinstance(part, tuple):
            continue
        head = part[0].decode()
        uid = int(re.search(r'UID (\d+)', head).group(1))
        flags = set(re.search(r'FLAGS \(([^)]*)\)', head).group(1).split())
        subject = part[1].decode().strip().replace('Subject: ', '')
        out.append((uid, subject, flags))
    return out
def server_view(user):
    c = session(user)
    c.select('INBOX', readonly=True)
    letters = {'\\Seen': 'S', '\\Flagged': 'F', '\\Answered': 'R', '\\Deleted': 'T',
               '\\Draft': 'D'}
    view = sorted((s, ''.join(sorted(letters[f] for f in fl if f in letters)))
                  for u, s, fl in listing(c))
    c.logout()
    return view
# A Maildir folder: its messages as (subject, flag letters), and a new one.
def maildir_view(folder):
    view = []
    for sub in ('cur', 'new'):
        for name in os.listdir(os.path.join(folder, sub)):
            text = open(os.path.join(folder, sub, name), 'rb').read().decode()
            subject = re.search(r'^Subject: (.*?)\r?$', text, re.M).group(1)
            letters = name.split(':2,')[1] if ':2,' in name else ''
            view.append((subject, ''.join(sorted(letters))))
    return sorted(view)
def maildir_add(folder, subject):
    for sub in ('cur', 'new', 'tmp'):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    name = '%d.%s.client' % (time.time_ns(), subject)
    with open(os.path.join(folder, 'new', name), 'wb') as f:
        f.write(('From: me@example.org\r\nTo: x@shared.test\r\nSubject: %s\r\n'
                 'Date: Sat, 19 Dec 2026 12:00:00 +0000\r\n\r\nbody of %s\r\n'
                 % (subject, subject)).encode())
# Renames the Maildir message of Subject to carry Letters as its flags.
def maildir_flag(folder, subject, letters):
    for sub in ('cur', 'new'):
        for name in os.listdir(os.path.join(folder, sub)):
            text = open(os.path.join(folder, sub, name), 'rb').read().decode()
            if re.search(r'^Subject: %s\r?$' % subject, text, re.M):
                base = name.split(':2,')[0]
                os.rename(os.path.join(folder, sub, name),
                          os.path.join(folder, 'cur', base + ':2,' + letters))
def server_flag(user, subject, flag, expunge=False):
    c = session(user)
    c.select('INBOX')
    for u, s, fl in listing(c):
        if s == subject:
            c.uid('STORE', str(u), '+FLAGS', '(' + flag + ')')
    if expunge:
        c.expunge()
    c.logout()
)";

    // Static because googletest makes a new fixture object for every test while these objects last
    // for the whole suite. The class owns them through the raw pointers.
    static inline testing::MailAdmInstallation* inst_ = nullptr;
    static inline testing::ServiceDaemon* imapd_ = nullptr;
    static inline testing::ServiceDaemon* smtpd_ = nullptr;
    static inline testing::TestPKI* pki_ = nullptr;
    static inline int imapSSLPort_ = 0, pop3SSLPort_ = 0, smtpPort_ = 0;
};

// Deliveries, two sessions storing flags one message at a time and a POP3
// DELE, all at once on one inbox: nothing delivered is missing or doubled,
// no message is empty, the two deleted ones are gone, and no stored flag is
// lost. Every wait is bounded (time-outs of the clients, swaks and the
// final wait for the deliveries).
TEST_F(SharedInboxProcessTest, DeliveryFlagsAndPOP3DeleteTogetherLoseNothing) {
    // The ten pre messages are in the inbox before the threads start, so each storer can map
    // subjects to UIDs once. It stores by UID since sequence numbers shift when the POP3 session
    // removes messages. The two storers overlap on pre-1 to pre-5: a server that wrote back a
    // stale flag set would lose one of the two flags there. pop3_delete compares whole header
    // lines, so a subject such as pre-1 would not match pre-10, and its deletions take effect at
    // quit().
    const std::vector<std::string> lines = Python(R"(
for i in range(1, 11):
    deliver('pre-%d' % i)
print('before', wait_for(10))

def storer(flag, subjects):
    c = session()
    c.select('INBOX')
    uids = {s: u for u, s, f in listing(c)}
    for s in subjects:
        typ, data = c.uid('STORE', str(uids[s]), '+FLAGS', '(' + flag + ')')
        if typ != 'OK':
            print('store failed', flag, s)
        c.noop()
    c.logout()

def pop3_delete(subjects):
    p = poplib.POP3_SSL('127.0.0.1', POP3, context=context(), timeout=60)
    p.user(USER)
    p.pass_(PASSWORD)
    count = len(p.list()[1])
    for n in range(1, count + 1):
        head = b'\n'.join(p.top(n, 0)[1]).decode()
        if any('Subject: ' + s in head.splitlines() for s in subjects):
            p.dele(n)
    p.quit()

threads = [threading.Thread(target=lambda: [deliver('new-%d' % i) for i in range(1, 16)]),
           threading.Thread(target=storer, args=('\\Flagged', ['pre-%d' % i for i in range(1, 6)])),
           threading.Thread(target=storer, args=('\\Answered', ['pre-%d' % i for i in range(1, 9)])),
           threading.Thread(target=pop3_delete, args=(['pre-9', 'pre-10'],))]
for t in threads:
    t.start()
for t in threads:
    t.join(240)
    if t.is_alive():
        print('a client hung')
print('after', wait_for(23))

c = session()
c.select('INBOX')
items = listing(c)
c.logout()
subjects = sorted(s for u, s, f in items)
expected = sorted(['pre-%d' % i for i in range(1, 9)] + ['new-%d' % i for i in range(1, 16)])
print('subjects', subjects == expected, [s for s in subjects if s not in expected or subjects.count(s) > 1])
uids = [u for u, s, f in items]
print('uids ascending', uids == sorted(set(uids)))
flagged = sorted(s for u, s, f in items if '\\Flagged' in f)
answered = sorted(s for u, s, f in items if '\\Answered' in f)
print('flagged', flagged == ['pre-%d' % i for i in range(1, 6)], flagged)
print('answered', answered == ['pre-%d' % i for i in range(1, 9)], answered)
)");
    // 10 messages before, 15 delivered meanwhile and 2 deleted give 23. The list after "subjects"
    // names strangers and duplicates; a missing message gives False with an empty list. The UID
    // line is True only when the UIDs rise without a repeat.
    const std::vector<std::string> expected = {
        "before 10",
        "after 23",
        "subjects True []",
        "uids ascending True",
        "flagged True ['pre-1', 'pre-2', 'pre-3', 'pre-4', 'pre-5']",
        "answered True ['pre-1', 'pre-2', 'pre-3', 'pre-4', 'pre-5', 'pre-6', 'pre-7', 'pre-8']",
    };
    // The whole output is compared, so a line the script prints only in trouble, such as "store
    // failed" or "a client hung", fails the test too.
    EXPECT_EQ(lines, expected);
}

// The Maildir sync clients against the server, each on an account of its
// own: a first run brings the server's messages down and the local ones up
// (APPEND with UIDPLUS), a second run carries flags both ways and the
// expunges of either side (STORE \Deleted, EXPUNGE); after each run both
// sides hold the same messages with the same flags.
TEST_F(SharedInboxProcessTest, MaildirSyncClientsLeaveBothSidesEqual) {
    // Each thread starts with three messages on the server and two in the Maildir, hence 5 after
    // the first run. Then srv-1 gets F and loc-1 gets T locally, while loc-2 is marked seen and
    // srv-2 expunged on the server; the tool runs twice before the sides are compared. server_view
    // turns IMAP flags into Maildir letters and both views are sorted, so they can be compared
    // directly. Each thread collects its results in its own list, printed after the joins, which
    // keeps the order of the lines fixed.
    const std::vector<std::string> lines = Python(R"(
def password(user):
    return user.split('@')[0].capitalize() + '-Pass1'

def mbsync(user, top):
    conf = os.path.join(top, 'mbsyncrc')
    with open(conf, 'w') as f:
        f.write('IMAPAccount server\nHost localhost\nPort %d\nUser %s\nPass %s\n'
                'SSLType IMAPS\nCertificateFile %s\nAuthMechs LOGIN\n\n'
                'IMAPStore remote\nAccount server\n\n'
                'MaildirStore local\nPath %s/\nInbox %s/INBOX\n\n'
                'Channel both\nFar :remote:\nNear :local:\nPatterns INBOX\n'
                'Create Both\nExpunge Both\nSyncState *\n'
                % (IMAP, user, password(user), CA, top, top))
    r = subprocess.run(['mbsync', '-c', conf, '-a'], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        print('mbsync', r.returncode, r.stdout[-400:], r.stderr[-400:])

def offlineimap(user, top):
    conf = os.path.join(top, 'offlineimaprc')
    with open(conf, 'w') as f:
        f.write('[general]\naccounts = server\nmetadata = %s/meta\n\n'
                '[Account server]\nlocalrepository = local\nremoterepository = remote\n\n'
                '[Repository local]\ntype = Maildir\nlocalfolders = %s/mail\n\n'
                '[Repository remote]\ntype = IMAP\nremotehost = localhost\nremoteport = %d\n'
                'ssl = yes\nsslcacertfile = %s\nremoteuser = %s\nremotepass = %s\n'
                'folderfilter = lambda name: name == "INBOX"\n'
                % (top, top, IMAP, CA, user, password(user)))
    os.makedirs(os.path.join(top, 'mail'), exist_ok=True)
    r = subprocess.run(['offlineimap', '-c', conf, '-o', '-u', 'quiet'], capture_output=True,
                       text=True, timeout=120)
    if r.returncode != 0:
        print('offlineimap', r.returncode, r.stdout[-400:], r.stderr[-400:])

import tempfile
def both_sides(tool, user, inbox, said):
    name = tool.__name__
    for i in (1, 2, 3):
        deliver('srv-%d' % i, user)
    wait_for(3, user)
    top = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(__file__)))
    folder = os.path.join(top, inbox)
    for i in (1, 2):
        maildir_add(folder, 'loc-%d' % i)
    tool(user, top)
    remote = server_view(user)
    said.append('%s first %s %d' % (name, maildir_view(folder) == remote, len(remote)))
    # Flags and expunges on both sides.
    maildir_flag(folder, 'srv-1', 'F')
    maildir_flag(folder, 'loc-1', 'T')
    server_flag(user, 'loc-2', '\\Seen')
    server_flag(user, 'srv-2', '\\Deleted', expunge=True)
    tool(user, top)
    tool(user, top)
    local, remote = maildir_view(folder), server_view(user)
    said.append('%s second %s %s' % (name, local == remote, remote))

# The two tools work for accounts of their own, side by side: each spends
# most of its run in pauses of its own.
runs = [(mbsync, 'max@shared.test', 'INBOX', []),
        (offlineimap, 'ola@shared.test', 'mail/INBOX', [])]
threads = [threading.Thread(target=both_sides, args=run) for run in runs]
for t in threads:
    t.start()
for t in threads:
    t.join()
for run in runs:
    for line in run[3]:
        print(line)
)");
    // offlineimap carries the local trash flag up as \Deleted and leaves
    // the message on both sides; mbsync expunges it on both.
    const std::string after = "('loc-2', 'S'), ('srv-1', 'F'), ('srv-3', '')]";
    // True alone would also hold for two sides that are equally wrong, so the second lines spell
    // out the content. Of the five messages srv-2 is gone for both tools. mbsync drops loc-1 as
    // well and ends with three, offlineimap keeps it with its T and ends with four. The shared
    // tail has no opening bracket, because in the last line the loc-1 entry comes before it.
    const std::vector<std::string> expected = {
        "mbsync first True 5",
        "mbsync second True [" + after,
        "offlineimap first True 5",
        "offlineimap second True [('loc-1', 'T'), " + after,
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace corvane
