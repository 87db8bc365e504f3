#!/usr/bin/env bash
# The reading part of `make demo`, after the mail part (demo-smtp.sh) has
# delivered its message: starts the POP3 and IMAP service (corvane-imapd)
# as a daemon on the demo installation, waits until it listens on its four
# ports, then, as the account that received the message, reads it over
# IMAP after STARTTLS and over POP3 after STLS (both checking the demo's
# certificate, which names 127.0.0.1), flags it and moves it into a new
# folder Archive over IMAP, shows the flags it has there, and stops the
# service. Every wait is bounded; the service is stopped on any failure,
# and the script fails when a step does.
#
# Usage: demo-imap.sh IMAPD INSTALLATION USER PASSWORD POP3 POP3S IMAP IMAPS
# (the four ports of 127.0.0.1 the service must come up on).
set -euo pipefail
imapd=$1
inst=$(cd "$2" && pwd)
user=$3
password=$4
pop3=$5
pop3s=$6
imap=$7
imaps=$8
pidfile="$inst/var/pop3.pid"
cafile="$inst/config/cert.pem"

. "$(dirname "$0")/demo-service.sh"
stop() { stop_service "$pidfile" 'POP3/IMAP'; }
trap stop EXIT

rm -f "$pidfile"
"$imapd" --installdir="$inst"
# One deadline of ten seconds for all four ports.
deadline=$((SECONDS + 10))
for p in "$pop3" "$pop3s" "$imap" "$imaps"; do
  until (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "demo: the POP3/IMAP service does not listen on 127.0.0.1:$p" >&2
      exit 1
    fi
    sleep 0.02
  done
done
echo "demo: the POP3/IMAP service listens on 127.0.0.1: POP3 $pop3, POP3S $pop3s, IMAP $imap, IMAPS $imaps"

# Each client step has its own time limit; a step that fails or answers
# anything but OK ends the demo with its reason.
timeout 60 python3 - "$cafile" "$user" "$password" "$pop3" "$imap" <<'EOF'
import imaplib, poplib, ssl, sys

cafile, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
pop3, imap = int(sys.argv[4]), int(sys.argv[5])
context = ssl.create_default_context(cafile=cafile)


def check(answer, what):
    if answer[0] != "OK":
        sys.exit("demo: %s failed: %r" % (what, answer))
    return answer[1]


def log_in():
    try:
        m = imaplib.IMAP4("127.0.0.1", imap, timeout=20)
        m.starttls(context)
        m.login(user, password)
    except (OSError, imaplib.IMAP4.error) as e:
        sys.exit("demo: IMAP LOGIN after STARTTLS failed: %s" % e)
    return m


# IMAP: the subject of the newest message in INBOX and its UID.
m = log_in()
count = int(check(m.select("INBOX"), "SELECT INBOX")[0])
if count < 1:
    sys.exit("demo: INBOX is empty")
data = check(m.fetch(str(count), "(UID FLAGS BODY[HEADER.FIELDS (SUBJECT)])"), "FETCH")
meta, header = data[0]
uid = meta.split(b"UID ")[1].split()[0].rstrip(b")").decode()
subject = header.decode("utf-8", "replace").strip()
print("demo: read over IMAP (STARTTLS) from INBOX, message %d (UID %s): %s" % (count, uid, subject))
m.logout()

# POP3: the maildrop's size and the message, left on the server.
try:
    p = poplib.POP3("127.0.0.1", pop3, timeout=20)
    p.stls(context)
    p.user(user)
    p.pass_(password)
except (OSError, poplib.error_proto) as e:
    sys.exit("demo: POP3 USER/PASS after STLS failed: %s" % e)
messages, octets = p.stat()
print("demo: POP3 (STLS) STAT: +OK %d %d" % (messages, octets))
lines = p.retr(messages)[1]
if not any(l.startswith(b"Subject:") for l in lines):
    sys.exit("demo: RETR %d gave no Subject line" % messages)
p.quit()

# IMAP: flag the message, copy it into Archive, expunge it from INBOX by
# its UID and read the flags back in Archive.
m = log_in()
check(m.select("INBOX"), "SELECT INBOX")
check(m.uid("STORE", uid, "+FLAGS", r"(\Flagged)"), "UID STORE +FLAGS (\\Flagged)")
answer = m.create("Archive")
if answer[0] != "OK" and b"ALREADYEXISTS" not in answer[1][0]:
    check(answer, "CREATE Archive")
check(m.uid("COPY", uid, "Archive"), "UID COPY to Archive")
check(m.uid("STORE", uid, "+FLAGS", r"(\Deleted)"), "UID STORE +FLAGS (\\Deleted)")
check(m.uid("EXPUNGE", uid), "UID EXPUNGE " + uid)
archived = int(check(m.select("Archive"), "SELECT Archive")[0])
flags = check(m.fetch(str(archived), "(FLAGS)"), "FETCH in Archive")[0].decode()
if "\\Flagged" not in flags:
    sys.exit("demo: the message in Archive is not flagged: " + flags)
print("demo: moved into Archive; its flags there: " + flags)
left = int(check(m.select("INBOX"), "SELECT INBOX")[0])
print("demo: INBOX now holds %d message(s)" % left)
m.logout()
EOF

stop
echo "demo: the POP3/IMAP service stopped"
