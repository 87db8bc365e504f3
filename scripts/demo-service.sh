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
  for _ in $(seq 1 500); do
    service_gone "$pid" && return 0
    sleep 0.02
  done
  echo "demo: the $name service did not stop; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

# service_gone PID: true when the process has ended; a daemon has no parent
# but init, so one that has ended but is not yet reaped (state Z) counts
# as gone.
service_gone() {
  local stat
  kill -0 "$1" 2>/dev/null || return 0
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
