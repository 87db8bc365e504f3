#!/usr/bin/env bash
# The mail part of `make demo`: starts the SMTP service (corvane-smtpd) as
# a daemon on the demo installation, sends one message to an account that
# mailadm made (with swaks when it is installed, else with python3's
# smtplib), waits until the message is in the account's mailbox folder,
# shows it, and stops the service. Every wait is bounded; the service is
# stopped on any failure.
#
# Usage: demo-smtp.sh SMTPD INSTALLATION ADDRESS PORT [PORT...]
# The service must come up on every PORT of 127.0.0.1 (the demo's two
# plain ports and its TLS port); the message goes through the first.
set -euo pipefail
smtpd=$1
inst=$(cd "$2" && pwd)
to=$3
shift 3
ports=("$@")
port=${ports[0]}
mailbox="$inst/mail/${to#*@}/${to%@*}"
pidfile="$inst/var/smtp.pid"

. "$(dirname "$0")/demo-service.sh"
stop() { stop_service "$pidfile" SMTP; }
trap stop EXIT

# The number of message files in the mailbox folder (0 before the first).
count() { find "$mailbox" -type f -name '*.imap' 2>/dev/null | wc -l || true; }

"$smtpd" --installdir="$inst"
for p in "${ports[@]}"; do
  for i in $(seq 1 500); do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && break
    if [ "$i" = 500 ]; then
      echo "demo: the SMTP service does not listen on 127.0.0.1:$p" >&2
      exit 1
    fi
    sleep 0.02
  done
done
echo "demo: the SMTP service listens on 127.0.0.1 ports ${ports[*]}"

before=$(count)
echo "demo: sending a message to $to through 127.0.0.1:$port"
if command -v swaks >/dev/null; then
  swaks --server 127.0.0.1 --port "$port" --helo demo.test --from demo@example.org \
    --to "$to" --header "Subject: Hello from the demo" --body "It works." --silent 2
else
  python3 - "$port" "$to" <<'EOF'
import smtplib, sys
port, to = int(sys.argv[1]), sys.argv[2]
with smtplib.SMTP('127.0.0.1', port, timeout=20) as s:
    s.ehlo('demo.test')
    s.sendmail('demo@example.org', [to],
               'From: demo@example.org\r\nTo: ' + to +
               '\r\nSubject: Hello from the demo\r\n\r\nIt works.\r\n')
EOF
fi

for _ in $(seq 1 500); do
  [ "$(count)" -gt "$before" ] && break
  sleep 0.02
done
file=$(find "$mailbox" -type f -name '*.imap' -newer "$pidfile" 2>/dev/null | sort | tail -n 1 || true)
if [ -z "$file" ]; then
  echo "demo: the message did not arrive in $mailbox" >&2
  exit 1
fi
echo "demo: delivered to $file:"
tr -d '\r' <"$file"
stop
echo "demo: the SMTP service stopped"
