// Sessions that write one mailbox at the same time never change a UID:
// python3 imaplib clients APPEND, STORE and UID EXPUNGE in joe's INBOX side
// by side, round after round. UIDVALIDITY stays as it was, every APPENDUID
// keeps naming its own message, and every message a UID EXPUNGE removed
// stays removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/IMAPFetchCommand.h"
#include "imap/IMAPIdleAppend.h"
#include "imap/IMAPSearchCommands.h"
#include "imap/testing/IMAPMailboxFixture.h"

namespace corvane {
namespace {

// The client script appends, stores, fetches and expunges by UID, so the fixture adds the command
// modules for that to the plain mailbox set-up.
class IMAPConcurrentUIDsTest : public testing::IMAPMailboxFixture {
  protected:
    void SetUp() override {
        // The base class prepares the installation first; the three modules are then in place
        // before a client connects.
        IMAPMailboxFixture::SetUp();
        InstallIMAPIdleAppend();
        InstallIMAPSearchCommands();
        InstallIMAPFetchCommand();
    }
};

// Argument 4: the number of sessions, 5: the rounds of each.
constexpr char kWriters[] = R"PY(
import imaplib, re, sys, threading
port, sessions, rounds = int(sys.argv[1]), int(sys.argv[4]), int(sys.argv[5])
problems, kept, expunged, validities = [], {}, set(), set()
guard = threading.Lock()
start = threading.Barrier(sessions)

def note(text):
    with guard:
        problems.append(text)

def uid_of(data):
    m = re.search(rb'\[APPENDUID (\d+) (\d+)\]', data[0])
    return (int(m.group(1)), int(m.group(2))) if m else (None, None)

def writer(n):
    m = imaplib.IMAP4('127.0.0.1', port, timeout=60)
    m.login('joe@example.com', 'Secret1')
    m.select('INBOX')
    first = int(m.response('UIDVALIDITY')[1][0])
    with guard:
        validities.add(first)
    start.wait()
    for r in range(rounds):
        subject = 's%d-%d' % (n, r)
        typ, data = m.append('INBOX', None, None,
                             ('Subject: %s\r\n\r\nbody %s\r\n' % (subject, subject)).encode())
        validity, uid = uid_of(data)
        if typ != 'OK' or uid is None:
            note('%s: APPEND %s %s' % (subject, typ, data))
            continue
        if validity != first:
            note('%s: APPENDUID validity %d, at SELECT %d' % (subject, validity, first))
        typ, data = m.uid('STORE', str(uid), '+FLAGS.SILENT', '(\\Flagged)')
        if typ != 'OK':
            note('%s: STORE %s %s' % (subject, typ, data))
        if r % 2:
            m.uid('STORE', str(uid), '+FLAGS.SILENT', '(\\Deleted)')
            typ, data = m.uid('EXPUNGE', str(uid))
            if typ == 'OK':
                with guard:
                    expunged.add(uid)
            else:
                note('%s: UID EXPUNGE %s %s' % (subject, typ, data))
        else:
            with guard:
                kept[uid] = subject
        typ, data = m.uid('FETCH', str(uid), '(BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
        got = b''.join(x[1] for x in data if isinstance(x, tuple))
        if r % 2 == 0 and subject.encode() not in got:
            note('%s: UID %d now holds %r' % (subject, uid, data))
        m.noop()
    m.logout()

threads = [threading.Thread(target=writer, args=(n,)) for n in range(sessions)]
for t in threads: t.start()
for t in threads: t.join()

m = imaplib.IMAP4('127.0.0.1', port, timeout=60)
m.login('joe@example.com', 'Secret1')
m.select('INBOX')
validities.add(int(m.response('UIDVALIDITY')[1][0]))
typ, data = m.uid('FETCH', '1:*', '(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
found = {}
for x in data:
    if isinstance(x, tuple):
        uid = int(re.search(rb'UID (\d+)', x[0]).group(1))
        found[uid] = x[1].decode().split(':', 1)[1].strip()
m.logout()
if len(validities) != 1:
    note('UIDVALIDITY changed: %s' % sorted(validities))
for uid, subject in sorted(kept.items()):
    if found.get(uid) != subject:
        note('UID %d: %s expected, %s found' % (uid, subject, found.get(uid)))
for uid in sorted(expunged):
    if uid in found:
        note('UID %d expunged but still there' % uid)
if len(found) != len(kept):
    note('%d messages, %d expected' % (len(found), len(kept)))
print('\n'.join(problems) if problems else 'consistent')
)PY";

// Every session selects INBOX, then waits at a barrier so that all of them start writing together.
// In each round a writer appends a message, flags it by the UID from APPENDUID, expunges it if the
// round is odd, and otherwise fetches it to compare the subject. A last session then reads the
// whole mailbox and compares it with what the writers noted.
TEST_F(IMAPConcurrentUIDsTest, WritersSideBySideKeepEveryUID) {
    // The mailbox has to start without messages, because the script reports a problem when the
    // final number differs from the number of messages kept.
    Fill("inbox", {}, 0, 7);
    // The tap has to exist before the clients run, or an error logged meanwhile would be missed.
    testing::ErrorLogTap errors;
    int rc = -1;
    // The two values arrive as argv[4] and argv[5]: 5 sessions of 25 rounds, numbered 0 to 24.
    // Each session keeps its 13 even rounds and expunges its 12 odd ones, so of 125 messages 65
    // have to remain.
    const std::vector<std::string> lines = site_->RunPythonClient(kWriters, &rc, {"5", "25"});
    EXPECT_EQ(rc, 0);
    // The script prints this single word only when its list of problems is empty. Otherwise each
    // problem is a line of its own, and a failed comparison shows them all.
    EXPECT_EQ(lines, std::vector<std::string>{"consistent"});
    // Looks at the same run from the server's side: a violation written to the error log fails the
    // test even if no client noticed a wrong UID.
    EXPECT_EQ(errors.Text().find("UID violation"), std::string::npos) << errors.Text();
}

}  // namespace
}  // namespace corvane
