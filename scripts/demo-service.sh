# Sourced by the demo's service scripts (demo-smtp.sh, demo-imap.sh).
#
# stop_service PIDFILE NAME: ends the daemon whose pid PIDFILE holds with
# SIGTERM and waits for it at most ten seconds, then kills it; nothing
# when there is no pid file or the process is gone.
stop_service() {
  local pidfile=$1 name=$2 pid
  [ -s "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "demo: the $name service did not stop; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}
