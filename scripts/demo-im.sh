#!/usr/bin/env bash
# The IM and SIP part of `make demo`: starts the IM and SIP daemon
# (corvane-imd) as a daemon on the demo installation, XMPP and SIP on the
# loopback ports the settings name, and waits until both listen. Then one
# account logs in over XMPP (STARTTLS against the demo certificate, SASL
# DIGEST-MD5) and sends the other a message, which the other, logged in
# too, receives (demo-xmpp.py); two SIP user agents register as the two
# accounts with digest and the first calls the second: INVITE, ACK and BYE
# through the proxy (demo-sip-call.py). The call then shows in the system
# call log and in both accounts' monthly call logs, which are printed.
# Last the daemon is stopped. Every wait is bounded; the daemon is stopped
# on any failure, and the script fails when a step does. The password is
# read from a file and never shown.
#
# Usage: demo-im.sh IMD INSTALLATION FROM TO PASSWORD-FILE XMPPPORT SIPPORT
set -euo pipefail
imd=$1
inst=$(cd "$2" && pwd)
from=$3
to=$4
passwordfile=$5
xmpp=$6
sip=$7
pidfile="$inst/var/im.pid"
here=$(dirname "$0")

. "$here/demo-service.sh"
stop() { stop_service "$pidfile" "IM and SIP"; }
trap stop EXIT

rm -f "$pidfile"
"$imd" --installdir="$inst"
deadline=$((SECONDS + 15))
until [ -s "$pidfile" ] && (exec 3<>"/dev/tcp/127.0.0.1/$xmpp") 2>/dev/null &&
  (exec 3<>"/dev/tcp/127.0.0.1/$sip") 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "demo: the IM and SIP service does not listen on 127.0.0.1: XMPP $xmpp, SIP $sip" >&2
    exit 1
  fi
  sleep 0.1
done
echo "demo: the IM and SIP service listens on 127.0.0.1: XMPP $xmpp, SIP $sip (UDP and TCP)"

timeout 60 /usr/bin/python3 "$here/demo-xmpp.py" --server "127.0.0.1:$xmpp" \
  --ca "$inst/config/cert.pem" --password-file "$passwordfile" --from "$from" --to "$to"
timeout 60 /usr/bin/python3 "$here/demo-sip-call.py" --proxy "127.0.0.1:$sip" \
  --password-file "$passwordfile" --caller "$from" --callee "$to"

# The call is logged when its BYE has gone through.
month=$(date +%Y%m)
deadline=$((SECONDS + 10))
for user in "${from%@*}" "${to%@*}"; do
  log="$inst/mail/${to#*@}/$user/~sip/calls/$month.log"
  until [ -s "$log" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "demo: the call is not in $log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "demo: the call log of $user ($log):"
  cat "$log"
done
echo "demo: the system call log (logs/sip/calls.log):"
cat "$inst/logs/sip/calls.log"

stop
echo "demo: the IM and SIP service stopped"
