// SEARCH, SORT and THREAD against real clients on loopback: the reply lines
// byte for byte on a raw connection (the UID forms, empty results, the
// refusals), a message that cannot be read answered NO without a partial
// "* SEARCH" line, and python3 imaplib with every search key, SORT and
// THREAD, each result checked against what python3's email package makes
// of the same message files.
#include "imap/IMAPSearchCommands.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "imap/testing/IMAPMailboxFixture.h"
#include "imap/testing/IMAPTestSite.h"
#include "platform/mime/RFC822Date.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/rtl/SysDateTime.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

using testing::WriteRaw;

struct FolderMessage {
    // The flags are a sum: by the FLAGS list of the script below, 1 is recent, 2 seen, 8 flagged
    // and 16 draft, so m2's 10 is seen and flagged and m6's 18 is seen and draft. A change here
    // must be repeated in the script's FLAGS and UIDS, which are written out by hand.
    const char* index;      // "key,UID,flags"
    // FillInbox makes this the file's modification time. It is independent of the Date header in
    // the text, so arrival keys (ON, SINCE) and sent keys (SENTON, SENTSINCE) give different
    // answers: m1 arrives on 5 January but is dated 3 February.
    int day, hour, minute;  // arrival in January 2009, local time
    std::string text;
};

// Six messages: subjects "Re: b", "a", "re: c", "ab", "x" and "re:x" (base
// subjects b, a, c, ab, x, x; sent 3, 1, 31 Jan, 2, 4, 5 February); UIDs
// 10 to 60; arrivals 4 to 8 January 2009.
const std::vector<FolderMessage>& Messages() {
    // Sequence, arrival and sent order all differ: by arrival the messages run 2 3 1 4 5 6, by
    // sent date 3 2 4 1 5 6. m2 and m3 arrive twenty minutes apart on either side of midnight,
    // which tests BEFORE and ON 5 January at the edge of a day. m4 has its sender in an encoded
    // word and its body in quoted-printable, so the script's UTF-8 literals match it only after
    // decoding. m5 is the one large message, and m5 and m6 share the base subject x, the one
    // thread of two.
    static const std::vector<FolderMessage> messages = {
        {"m1,10,2", 5, 9, 30,
         "From: Alice <alice@example.com>\r\nTo: joe@example.com\r\nSubject: Re: b\r\n"
         "Date: Tue, 3 Feb 2009 10:00:00 +0100\r\n\r\nQuarterly numbers attached.\r\n"},
        {"m2,20,10", 4, 23, 50,
         "From: bob@example.org\r\nTo: joe@example.com\r\nCc: Carol <carol@example.net>\r\n"
         "Subject: a\r\nDate: 1 Feb 2009 08:00:00 +0000\r\n\r\nSee the report below.\r\n"},
        {"m3,30,1", 5, 0, 10,
         "From: carol@example.net\r\nTo: joe@example.com\r\nSubject: re: c\r\nX-Spam: yes\r\n"
         "Date: Sat, 31 Jan 2009 12:00:00 -0500\r\n\r\nnothing here\r\n"},
        {"m4,40,36", 6, 12, 0,
         "From: =?utf-8?q?J=C3=B6rg?= <jorg@example.de>\r\nTo: team@example.com\r\n"
         "Bcc: joe@example.com\r\nSubject: ab\r\nDate: Mon, 2 Feb 2009 09:00:00 +0100\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe, the monthly Report\r\n"},
        {"m5,50,0", 7, 8, 0,
         "From: alice@example.com\r\nTo: joe@example.com\r\nSubject: x\r\n"
         "Date: 4 Feb 2009 10:00:00 +0000\r\n\r\n" +
             std::string(3000, 'x') + "\r\n"},
        {"m6,60,18", 8, 8, 0,
         "From: dave@example.com\r\nTo: joe@example.com\r\nSubject: re:x\r\n"
         "Date: Thu, 5 Feb 2009 10:00:00 +0000\r\n\r\nshort\r\n"},
    };
    return messages;
}

class IMAPSearchTest : public testing::IMAPMailboxFixture {
  protected:
    void SetUp() override {
        IMAPMailboxFixture::SetUp();
        InstallIMAPSearchCommands();
    }
    // Joe's inbox with the six messages; its directory.
    static std::string FillInbox() {
        std::vector<std::string> index;
        for (const FolderMessage& m : Messages()) index.push_back(m.index);
        const std::string dir = Fill("inbox", index, 60, 5);
        for (const FolderMessage& m : Messages()) {
            // The key is what stands before the first comma: for "m1,10,2" find gives 2 and the
            // constructor takes the first 2 characters, "m1". Each index must therefore hold a
            // comma.
            const std::string key(m.index, std::string_view(m.index).find(','));
            WriteRaw(dir + key + ".imap", m.text);
            // Writing the file stamps it with the present time, so the arrival time is set
            // afterwards. The script reads this time back with getmtime and turns it into a local
            // date, so the value has to be built from local time here too.
            EXPECT_TRUE(SetFileModTime(
                dir + key + ".imap",
                LocalDateTimeToUnixTime(EncodeDateTime(2009, 1, m.day, m.hour, m.minute, 0, 0))));
        }
        return dir;
    }
};

// Whole replies are compared, so an extra or missing untagged line fails a case as surely as a
// wrong number. "2:4 UNSEEN" leaves out message 2, which is seen, as keys side by side must all
// hold; "SUBJECT nothing" finds no message although m3 has the word in its body.
TEST_F(IMAPSearchTest, ReplyLines) {
    struct Case {
        std::string command;
        std::string reply;
    };
    // Element 4 is m5. Taking its size from the text keeps the LARGER case at the exact boundary
    // if the text changes.
    const std::string size5 = std::to_string(Messages()[4].text.size());
    // UID 55:* ends at the highest UID, 60. SORT goes by base subject a, ab, b, c, x, x, hence 2 4
    // 1 3 5 6, the equal pair in sequence order. THREAD puts the threads in the sent order of
    // their first messages, from 31 January for (3) to 4 February for (5 6). The refusals differ
    // by the step that makes them: a bare SORT has no first argument and gets NO before parsing,
    // while SORT (DATE) leaves no keys after "CHARSET" and gets BAD from ParseKeys. THREAD
    // REFERENCES fails IsThreadAlgorithm, again a NO.
    const Case cases[] = {
        {"a2 SEARCH ALL", "* SEARCH 1 2 3 4 5 6\r\na2 OK SEARCH Completed\r\n"},
        {"a2 UID SEARCH ALL", "* SEARCH 10 20 30 40 50 60\r\na2 OK UID SEARCH Completed\r\n"},
        {"a2 SEARCH 2:4 UNSEEN", "* SEARCH 3 4\r\na2 OK SEARCH Completed\r\n"},
        {"a2 UID SEARCH UID 55:*", "* SEARCH 60\r\na2 OK UID SEARCH Completed\r\n"},
        {"a2 SEARCH KEYWORD $Forwarded", "* SEARCH\r\na2 OK SEARCH Completed\r\n"},
        // LARGER is strict: the message of exactly that size is not larger.
        {"a2 SEARCH LARGER " + size5, "* SEARCH\r\na2 OK SEARCH Completed\r\n"},
        {"a2 SEARCH SMALLER 60", "* SEARCH\r\na2 OK SEARCH Completed\r\n"},
        {"a2 SEARCH (SEEN FLAGGED", "a2 BAD SEARCH Arguments invalid\r\n"},
        {"a2 SEARCH FROM", "a2 BAD SEARCH Arguments invalid\r\n"},
        {"a2 SEARCH CHARSET X-NO-SUCH-CHARSET SUBJECT a",
         "a2 NO [BADCHARSET] SEARCH Unknown charset\r\n"},
        {"a2 UID SORT (SUBJECT) X-NO-SUCH-CHARSET ALL",
         "a2 NO [BADCHARSET] UID SORT Unknown charset\r\n"},
        {"a2 SORT (SUBJECT) UTF-8 ALL", "* SORT 2 4 1 3 5 6\r\na2 OK SORT Completed\r\n"},
        {"a2 UID SORT (SUBJECT) UTF-8 ALL",
         "* SORT 20 40 10 30 50 60\r\na2 OK UID SORT Completed\r\n"},
        {"a2 SORT (SUBJECT) UTF-8 SUBJECT nothing", "* SORT\r\na2 OK SORT Completed\r\n"},
        {"a2 SORT", "a2 NO SORT Arguments invalid\r\n"},
        {"a2 SORT (DATE)", "a2 BAD SORT Arguments invalid\r\n"},
        {"a2 THREAD ORDEREDSUBJECT UTF-8 ALL",
         "* THREAD (3) (2) (4) (1) (5 6)\r\na2 OK THREAD Completed\r\n"},
        {"a2 UID THREAD orderedsubject UTF-8 FROM alice",
         "* THREAD (10) (50)\r\na2 OK UID THREAD Completed\r\n"},
        // No match: no THREAD line at all.
        {"a2 THREAD ORDEREDSUBJECT UTF-8 SUBJECT nothing", "a2 OK THREAD Completed\r\n"},
        {"a2 THREAD REFERENCES UTF-8 ALL", "a2 NO THREAD Arguments invalid\r\n"},
    };
    FillInbox();
    auto c = LoggedIn();
    // The search handlers have no such reply: SEARCH is turned away before them while no folder is
    // selected.
    EXPECT_EQ(c->Command("a0 SEARCH ALL"), "a0 BAD SEARCH Invalid command in this state\r\n");
    ASSERT_NE(c->Command("a1 SELECT INBOX").find("a1 OK"), std::string::npos);
    // One session and one selected folder serve all cases. The tag a2 can be used again each time,
    // since Command returns the reply before the next command goes out.
    for (const Case& k : cases) EXPECT_EQ(c->Command(k.command), k.reply) << k.command;
    c->Command("a9 LOGOUT");

    // An empty folder gives the bare line.
    Fill("inbox", {}, 0, 5);
    c = LoggedIn();
    c->Command("a1 SELECT INBOX");
    EXPECT_EQ(c->Command("a2 SEARCH ALL"), "* SEARCH\r\na2 OK SEARCH Completed\r\n");
    c->Command("a9 LOGOUT");
}

// A message whose file is there but cannot be read ends the search with
// NO: never an OK with a list that lacks it, and no list at all.
TEST_F(IMAPSearchTest, UnreadableMessageIsAnsweredNo) {
    const std::string dir = FillInbox();
    auto c = LoggedIn();
    // SELECT comes before the damage, so the session has opened the folder with all six messages
    // whole.
    ASSERT_NE(c->Command("a1 SELECT INBOX").find("a1 OK"), std::string::npos);
    std::filesystem::remove(dir + "m3.imap");
    // A directory under the message's name exists but cannot be read as a file. This also holds
    // for a process run as root, which a change of file permissions would not stop.
    std::filesystem::create_directory(dir + "m3.imap");
    // The folder's change check must not sweep the message first.
    const std::int32_t past = static_cast<std::int32_t>(std::time(nullptr)) - 3600;
    for (const char* name : {"flags.dat", "flagsext.dat"}) {
        if (std::filesystem::exists(dir + name)) {
            EXPECT_TRUE(SetFileModTime(dir + name, past));
        }
    }
    // Message 1 holds "numbers" and comes before the unreadable m3, so a search that sent what it
    // had found so far would show "* SEARCH 1". The whole reply is compared, so even that line
    // ahead of the NO would fail.
    EXPECT_EQ(c->Command("a2 SEARCH TEXT numbers"), "a2 NO SEARCH Search error\r\n");
    // The key ALL itself asks nothing of the text, but the order needs the Subject of m3.
    // HandleSortOrThread sends its line only after search and ordering have both succeeded, and
    // uses one text for a failure of either.
    EXPECT_EQ(c->Command("a3 SORT (SUBJECT) UTF-8 ALL"), "a3 NO SORT Sort error\r\n");
    EXPECT_EQ(c->Command("a4 THREAD ORDEREDSUBJECT UTF-8 ALL"), "a4 NO THREAD Thread error\r\n");
    // Keys that need no file still answer.
    EXPECT_EQ(c->Command("a5 SEARCH SEEN"), "* SEARCH 1 2 6\r\na5 OK SEARCH Completed\r\n");
    c->Command("a9 LOGOUT");
    std::filesystem::remove(dir + "m3.imap");
}

// imaplib runs every key, SORT and THREAD; the script works out each
// expected answer itself with the email package from the message files
// and prints the ones that differ.
TEST_F(IMAPSearchTest, ImaplibAgainstPythonEmail) {
    const std::string dir = FillInbox();
    // A Python list in source form, as in ['dir/m1.imap','dir/m2.imap',]; Python allows the last
    // comma. The paths go in unescaped, so the directory must hold no quote or backslash.
    std::string files = "[";
    for (const FolderMessage& m : Messages())
        files += "'" + dir + std::string(m.index, std::string_view(m.index).find(',')) + ".imap',";
    files += "]";
    // The raw string ends at the first closing parenthesis followed by a double quote, so that
    // pair must not occur in the script; its backslashes reach Python unchanged. Each entry of
    // checks pairs a key with a test on the message index i, counted from 0, and is run for
    // sequence numbers (i + 1) and for UIDs. field takes m as a default argument to bind the
    // message of its own loop turn; without it every entry would read the last message. imaplib
    // sends c.literal at the end of the next command, so the key there is given without its
    // string.
    const std::vector<std::string> lines = Python("FILES = " + files + R"(
FLAGS = [{'seen'}, {'seen', 'flagged'}, {'recent'}, {'answered', 'deleted'}, set(),
         {'seen', 'draft'}]
UIDS = [10, 20, 30, 40, 50, 60]
import datetime, email, email.header, email.policy, email.utils, imaplib, os, re, sys

msgs = []
for path in FILES:
    raw = open(path, 'rb').read()
    m = email.message_from_bytes(raw, policy=email.policy.compat32)
    def field(name, m=m):
        v = m.get(name)
        return str(email.header.make_header(email.header.decode_header(v))) if v else ''
    part = m.get_payload(decode=True) or b''
    body = part.decode(m.get_content_charset() or 'latin-1', 'replace')
    d = email.utils.parsedate(m['Date'])
    msgs.append(dict(field=field, header=raw.split(b'\r\n\r\n')[0].decode('latin-1').lower(),
                     body=body.lower(), size=os.path.getsize(path),
                     arrival=os.path.getmtime(path),
                     day=datetime.date.fromtimestamp(os.path.getmtime(path)),
                     sent=datetime.datetime(*d[:6])))

def base_subject(s):
    # RFC 5256: blanks folded, trailers, leaders and list tags off, repeated.
    s = ' '.join(s.replace('\t', ' ').split())
    while True:
        while True:
            t = re.sub(r'(\s|\(fwd\))$', '', s, flags=re.I)
            if t == s:
                break
            s = t
        while True:
            m = re.match(r'((\[[^\[\]]*\]\s*)*(re|fwd?)\s*(\[[^\[\]]*\]\s*)?:|\s)', s, re.I)
            if m:
                s = s[m.end():]
                continue
            m = re.match(r'\[[^\[\]]*\]\s*', s)
            if m and s[m.end():]:
                s = s[m.end():]
                continue
            break
        if s.lower().startswith('[fwd:') and s.endswith(']'):
            s = s[5:-1]
            continue
        return s

def day(text):
    return datetime.datetime.strptime(text, '%d-%b-%Y').date()

N = range(len(msgs))
checks = [
    ('ALL', lambda i: True),
    ('ANSWERED', lambda i: 'answered' in FLAGS[i]),
    ('DELETED', lambda i: 'deleted' in FLAGS[i]),
    ('DRAFT', lambda i: 'draft' in FLAGS[i]),
    ('FLAGGED', lambda i: 'flagged' in FLAGS[i]),
    ('RECENT', lambda i: 'recent' in FLAGS[i]),
    ('SEEN', lambda i: 'seen' in FLAGS[i]),
    ('UNANSWERED', lambda i: 'answered' not in FLAGS[i]),
    ('UNDELETED', lambda i: 'deleted' not in FLAGS[i]),
    ('UNDRAFT', lambda i: 'draft' not in FLAGS[i]),
    ('UNFLAGGED', lambda i: 'flagged' not in FLAGS[i]),
    ('UNSEEN', lambda i: 'seen' not in FLAGS[i]),
    ('NOT SEEN', lambda i: 'seen' not in FLAGS[i]),
    ('NEW', lambda i: 'recent' in FLAGS[i] and 'seen' not in FLAGS[i]),
    ('OLD', lambda i: 'recent' not in FLAGS[i]),
    ('(SEEN FLAGGED)', lambda i: {'seen', 'flagged'} <= FLAGS[i]),
    ('2:4', lambda i: 2 <= i + 1 <= 4),
    ('UID 30:50', lambda i: 30 <= UIDS[i] <= 50),
    ('FROM alice', lambda i: 'alice' in msgs[i]['field']('From').lower()),
    ('TO team', lambda i: 'team' in msgs[i]['field']('To').lower()),
    ('CC CAROL', lambda i: 'carol' in msgs[i]['field']('Cc').lower()),
    ('BCC joe', lambda i: 'joe' in msgs[i]['field']('Bcc').lower()),
    ('SUBJECT re:', lambda i: 're:' in msgs[i]['field']('Subject').lower()),
    ('SUBJECT "B"', lambda i: 'b' in msgs[i]['field']('Subject').lower()),
    ('OR FROM alice SUBJECT ab', lambda i: 'alice' in msgs[i]['field']('From').lower()
        or 'ab' in msgs[i]['field']('Subject').lower()),
    ('HEADER X-Spam yes', lambda i: 'yes' in msgs[i]['field']('X-Spam').lower()),
    ('BODY report', lambda i: 'report' in msgs[i]['body']),
    ('TEXT report', lambda i: 'report' in msgs[i]['body'] or 'report' in msgs[i]['header']),
    ('TEXT team@', lambda i: 'team@' in msgs[i]['body'] or 'team@' in msgs[i]['header']),
    ('BEFORE 5-Jan-2009', lambda i: msgs[i]['day'] < day('5-Jan-2009')),
    ('ON 5-jan-2009', lambda i: msgs[i]['day'] == day('5-Jan-2009')),
    ('SINCE 6-Jan-2009', lambda i: msgs[i]['day'] >= day('6-Jan-2009')),
    ('SENTBEFORE 2-Feb-2009', lambda i: msgs[i]['sent'].date() < day('2-Feb-2009')),
    ('SENTON 3-Feb-2009', lambda i: msgs[i]['sent'].date() == day('3-Feb-2009')),
    ('SENTSINCE 3-Feb-2009', lambda i: msgs[i]['sent'].date() >= day('3-Feb-2009')),
    ('LARGER 200', lambda i: msgs[i]['size'] > 200),
    ('SMALLER 200', lambda i: msgs[i]['size'] < 200),
    ('KEYWORD $Forwarded', lambda i: False),
    ('UNKEYWORD x', lambda i: False),
]

port = int(sys.argv[1])
c = imaplib.IMAP4('127.0.0.1', port)
c.login('joe@example.com', 'Secret1')
c.select('INBOX')

def numbers(data):
    return [int(x) for x in data[0].split()] if data and data[0] else []

def report(name, got, want):
    if got != want:
        print(name, 'got', got, 'want', want)

for key, test in checks:
    typ, data = c.search(None, key)
    report(key, numbers(data), [i + 1 for i in N if test(i)])
    typ, data = c.uid('SEARCH', key)
    report('UID ' + key, numbers(data), [UIDS[i] for i in N if test(i)])

# Strings in UTF-8 as literals: the decoded From and the decoded body.
for key, needle, test in [
        ('FROM', 'J\u00f6rg', lambda i: 'j\u00f6rg' in msgs[i]['field']('From').lower()),
        ('BODY', 'gr\u00fc\u00dfe', lambda i: 'gr\u00fc\u00dfe' in msgs[i]['body'])]:
    c.literal = needle.encode('utf-8')
    typ, data = c.search('UTF-8', key)
    report(key + ' literal', numbers(data), [i + 1 for i in N if test(i)])

def sort_key(value, n):
    # Letter case aside; equal values in sequence order.
    return (value.lower(), n)

typ, data = c.sort('(SUBJECT)', 'UTF-8', 'ALL')
report('SORT SUBJECT', numbers(data), sorted((i + 1 for i in N),
       key=lambda n: sort_key(base_subject(msgs[n - 1]['field']('Subject')), n)))
typ, data = c.sort('(REVERSE ARRIVAL)', 'UTF-8', 'ALL')
report('SORT REVERSE ARRIVAL', numbers(data),
       sorted((i + 1 for i in N), key=lambda n: msgs[n - 1]['arrival'], reverse=True))
typ, data = c.sort('(SIZE)', 'UTF-8', 'NOT DELETED')
report('SORT SIZE', numbers(data), sorted((i + 1 for i in N if 'deleted' not in FLAGS[i]),
       key=lambda n: (msgs[n - 1]['size'], n)))
typ, data = c.sort('(FROM)', 'UTF-8', 'ALL')
report('SORT FROM', numbers(data), sorted((i + 1 for i in N),
       key=lambda n: sort_key(msgs[n - 1]['field']('From'), n)))

# ORDEREDSUBJECT: by base subject, then sent date; one thread per subject;
# the threads by the sent date of their first message.
order = sorted((i + 1 for i in N), key=lambda n: (
    base_subject(msgs[n - 1]['field']('Subject')).lower(), msgs[n - 1]['sent'], n))
want = []
for n in order:
    s = base_subject(msgs[n - 1]['field']('Subject')).lower()
    if not want or want[-1][0] != s:
        want.append((s, []))
    want[-1][1].append(n)
want.sort(key=lambda t: (msgs[t[1][0] - 1]['sent'], t[1][0]))
typ, data = c.thread('ORDEREDSUBJECT', 'UTF-8', 'ALL')
got = [[int(x) for x in t.split()] for t in re.findall(r'\(([^()]*)\)', data[0].decode())]
report('THREAD', got, [t[1] for t in want])
c.logout()
print('checked')
)");
    // report prints nothing when a result agrees, and "checked" is printed last. This single line
    // therefore means that the script ran to its end without a difference; a mismatch adds a line,
    // and an exception loses "checked".
    EXPECT_EQ(lines, std::vector<std::string>{"checked"});
}

}  // namespace
}  // namespace corvane
