#!/bin/sh
# Stand-in for an installation's service script in the tests:
#   service.sh start|stop <short name>
# It starts the program "daemon" beside it (a link to the test daemon) for
# the service, or stops the process of the service's pid file when that
# process runs this program. A file var/nostart makes "start" do nothing.
here=$(cd "$(dirname "$0")" && pwd)
install=$(dirname "$here")
action=$1
name=$2
echo "$action $name" >> "$install/var/service.log"
case "$name" in
  smtp|pop3|control|im|cal) ;;
  *) exit 2 ;;
esac
case "$action" in
  start)
    [ -e "$install/var/nostart" ] && exit 0
    exec "$here/daemon" "--installdir=$install/" "--service=$name" >/dev/null 2>&1 ;;
  stop)
    pid=$(cat "$install/var/$name.pid" 2>/dev/null)
    [ -n "$pid" ] || exit 0
    exe=$(readlink -f "/proc/$pid/exe" 2>/dev/null)
    want=$(readlink -f "$here/daemon")
    # A stale pid file may name another program: leave it alone.
    [ "$exe" = "$want" ] || exit 0
    kill -TERM "$pid"
    exit 0 ;;
  *) exit 2 ;;
esac
