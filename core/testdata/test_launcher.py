# Stand-in for the service launcher in the tests: serves var/corvaned.sock
# of an installation, reads one "service <type> <action> <wait>" line per
# connection and starts or stops the test daemon for that service.
#
#   test_launcher.py <installation folder> <daemon program> [--dry]
#
# It prints "ready" once it listens. Every request line goes to
# var/launcher.log; with --dry nothing is started or stopped. A start runs
# the daemon (which detaches); a stop sends SIGTERM to the process of the
# pid file when that process runs the daemon program. With the wait flag
# the reply comes once the new state is reached (at most 5 s).
import os
import signal
import socket
import subprocess
import sys
import time

install = sys.argv[1].rstrip("/") + "/"
daemon = os.path.realpath(sys.argv[2])
dry = "--dry" in sys.argv[3:]
names = {0: "smtp", 1: "pop3", 2: "control", 3: "im", 4: "cal"}
var = install + "var/"
path = var + "corvaned.sock"


def pid_of(name):
    try:
        with open(var + name + ".pid") as f:
            return int(f.read().strip() or "0")
    except (OSError, ValueError):
        return 0


def runs_daemon(pid):
    try:
        return pid > 1 and os.path.realpath("/proc/%d/exe" % pid) == daemon
    except OSError:
        return False


def alive(name):
    pid = pid_of(name)
    return runs_daemon(pid) and os.path.exists(var + ".pipe.Corvane" + {
        "smtp": "SMTP", "pop3": "POP3", "control": "Control", "im": "IM",
        "cal": "Calendar"}[name])


def wait_for(cond):
    end = time.time() + 5
    while time.time() < end and not cond():
        time.sleep(0.02)


def handle(line):
    with open(var + "launcher.log", "a") as log:
        log.write(line + "\n")
    words = line.split()
    if len(words) != 4 or words[0] != "service":
        return "ERR"
    service, action, wait = int(words[1]), int(words[2]), words[3] == "1"
    name = names.get(service)
    if name is None:
        return "ERR"
    if dry:
        return "OK"
    if action == 0:
        subprocess.run([daemon, "--installdir=" + install, "--service=" + name],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=20)
        if wait:
            wait_for(lambda: alive(name))
    elif action == 1:
        pid = pid_of(name)
        if runs_daemon(pid):
            os.kill(pid, signal.SIGTERM)
            if wait:
                wait_for(lambda: not runs_daemon(pid))
    return "OK"


os.makedirs(var, exist_ok=True)
try:
    os.unlink(path)
except OSError:
    pass
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(5)
print("ready", flush=True)
while True:
    conn, _ = server.accept()
    with conn:
        conn.settimeout(10)
        try:
            conn.sendall(b"corvaned test launcher\r\n")
            data = b""
            while b"\n" not in data and len(data) < 256:
                chunk = conn.recv(256)
                if not chunk:
                    break
                data += chunk
            reply = handle(data.decode("ascii", "replace").strip())
            conn.sendall((reply + "\r\n").encode())
        except OSError:
            pass
