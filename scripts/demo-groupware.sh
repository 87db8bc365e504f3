#!/usr/bin/env bash
# The groupware part of `make demo`: starts the groupware service
# (corvane-calendard) as a daemon on the demo installation with its BEEP
# listener on a loopback port, waits until it answers, has mailadm make
# the groupware tables through the running service, then runs the
# groupware client (groupware-client.py) over BEEP as an account: it saves
# an event and a contact, reads both back and checks them, lists the event
# folder and logs out. Last the service is stopped. Every wait is bounded;
# the service is stopped on any failure, and the script fails when a step
# does. The password is read from a file and never shown; the client shows
# no session key.
#
# Usage: demo-groupware.sh CALENDARD MAILADM INSTALLATION ADDRESS PASSWORD-FILE BEEPPORT
set -euo pipefail
calendard=$1
mailadm=$2
inst=$(cd "$3" && pwd)
address=$4
passwordfile=$5
beep=$6
pidfile="$inst/var/cal.pid"
pipe="$inst/var/.pipe.CorvaneCalendar"
here=$(dirname "$0")

. "$here/demo-service.sh"
stop() { stop_service "$pidfile" groupware; }
trap stop EXIT

rm -f "$pidfile"
"$calendard" --installdir="$inst" --beepport="$beep"
deadline=$((SECONDS + 10))
until [ -S "$pipe" ] && (exec 3<>"/dev/tcp/127.0.0.1/$beep") 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "demo: the groupware service does not listen on 127.0.0.1:$beep" >&2
    exit 1
  fi
  sleep 0.1
done
echo "demo: the groupware service listens on 127.0.0.1: BEEP $beep, and on its pipe"

"$mailadm" -p "$inst" create tables 2 "calendar/groupware.db;;;;7;3"
echo "demo: the groupware tables are made in calendar/groupware.db"

timeout 60 /usr/bin/python3 "$here/groupware-client.py" --beep "127.0.0.1:$beep" \
  --user "$address" --password-file "$passwordfile"

stop
echo "demo: the groupware service stopped"
