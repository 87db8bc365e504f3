#!/usr/bin/env python3
"""Fails when a process that the tests started is still running after them.

usage: check-test-processes.py --marker TEXT [--since FILE] [--wait SECONDS]

A process counts as the tests' when
  - its environment holds CORVANE_TEST_RUN=TEXT (the run sets it for the
    test command, and every process started from a test inherits it unless
    it was given an environment of its own), or
  - it started after FILE was last modified and its command line or its
    working folder names one of the tests' temporary folders
    (.../corvane-test-*, corvane-dovecot-*, corvane-postfix-*): servers
    started with a clean environment, or
  - its parent counts.
Processes that end within SECONDS (default 10; servers told to stop may
still be on their way out) are not reported. Zombies are not counted, nor
this script and the processes it runs under. Prints each process left
(pid, parent, command line) and exits 1; exits 0 when there is none.
"""

import argparse
import os
import re
import sys
import time

TEMP_FOLDER = re.compile(r"/corvane-(test|dovecot|postfix)-[A-Za-z0-9]{6}(/|\s|$|')")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def boot_time():
    for line in (read("/proc/stat") or b"").splitlines():
        if line.startswith(b"btime "):
            return int(line.split()[1])
    return 0


def stat_fields(pid):
    data = read(f"/proc/{pid}/stat")
    if data is None:
        return None
    # The command name is in parentheses and may hold blanks and ')'.
    rest = data[data.rfind(b")") + 2:].split()
    return rest  # rest[0] is the state, rest[1] the parent, rest[19] the start


def own_ancestry():
    pids = set()
    pid = os.getpid()
    while pid > 1 and pid not in pids:
        pids.add(pid)
        fields = stat_fields(pid)
        if fields is None:
            break
        pid = int(fields[1])
    return pids


def find(marker, since):
    ticks = os.sysconf("SC_CLK_TCK")
    boot = boot_time()
    wanted = b"CORVANE_TEST_RUN=" + marker.encode()
    skip = own_ancestry()
    procs = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        fields = stat_fields(pid)
        if fields is None or fields[0] in (b"Z", b"X") or pid in skip:
            continue
        cmdline = (read(f"/proc/{pid}/cmdline") or b"").replace(b"\0", b" ").decode(
            errors="replace").strip()
        if not cmdline:
            continue  # a kernel thread
        procs[pid] = (int(fields[1]), boot + int(fields[19]) / ticks, cmdline)
    ours = set()
    for pid, (_, started, cmdline) in procs.items():
        environ = read(f"/proc/{pid}/environ") or b""
        if wanted in environ.split(b"\0"):
            ours.add(pid)
            continue
        if since is None or started < since:
            continue
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            cwd = ""
        if TEMP_FOLDER.search(cmdline) or TEMP_FOLDER.search(cwd + "/"):
            ours.add(pid)
    # And what they started.
    grew = True
    while grew:
        grew = False
        for pid, (parent, _, _) in procs.items():
            if pid not in ours and parent in ours:
                ours.add(pid)
                grew = True
    return {pid: procs[pid] for pid in ours}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--marker", required=True)
    parser.add_argument("--since")
    parser.add_argument("--wait", type=float, default=10)
    args = parser.parse_args()
    since = os.stat(args.since).st_mtime if args.since else None
    until = time.monotonic() + args.wait
    while True:
        left = find(args.marker, since)
        if not left or time.monotonic() >= until:
            break
        time.sleep(0.2)
    if not left:
        print("check-test-processes: no process of the tests is left")
        return 0
    print(f"check-test-processes: {len(left)} process(es) started by the tests are still running:",
          file=sys.stderr)
    for pid in sorted(left):
        parent, _, cmdline = left[pid]
        print(f"  pid {pid} (parent {parent}): {cmdline[:300]}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
