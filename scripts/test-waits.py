#!/usr/bin/env python3
"""Writes cmake/test-waits.txt: the test suites that mostly wait.

A suite waits when most of its running time passes with none of its
processes on a processor: a service's answer, a timer, a peer's pause.
ctest runs the tests of such suites side by side, a few in one CTest test
(cmake/CorvaneListSuites.cmake), so that on a machine with two cores their
waiting overlaps instead of holding the two slots. With the sanitizer
build made, on four processors as the list was made (six tests at a
time: a test waiting for its services while the processors are busy
gains from the overlap as well):

    taskset -c 0-3 python3 scripts/test-waits.py build > cmake/test-waits.txt

Every CTest test runs once, JOBS at a time; its processor time is that of
all its processes, the services it starts included, where the script may
make a control group of its own (root, cgroup cpuacct or v2), else of the
processes the test waited for. A test holding several suites (a pack, or
tests already side by side) is measured suite by suite. A suite is listed
when it waits at least MIN_IDLE seconds and for at least IDLE_SHARE of its
running time. The figures behind the list go to standard error.
"""

import concurrent.futures
import json
import os
import subprocess
import sys
import time

JOBS = 6
MIN_IDLE = 1.5
IDLE_SHARE = 0.4

HEADER = """\
# The test suites that spend most of their running time waiting (a
# service's answer, a timer, a peer's pause) rather than computing: ctest
# runs their tests side by side, a few in one CTest test. Written by
# scripts/test-waits.py from the sanitizer build.
"""


class CpuGroup:
    """Processor time of a process and everything it starts, through a
    control group; None when the machine lets us make none."""

    ROOTS = ("/sys/fs/cgroup/cpuacct", "/sys/fs/cgroup/unified", "/sys/fs/cgroup")

    def __init__(self, name):
        self.path = None
        for root in self.ROOTS:
            v1 = os.path.exists(os.path.join(root, "cpuacct.usage"))
            v2 = os.path.exists(os.path.join(root, "cgroup.controllers"))
            if not (v1 or v2):
                continue
            path = os.path.join(root, name)
            try:
                os.mkdir(path)
            except OSError:
                continue
            self.path, self.v1 = path, v1
            break

    def enter(self):
        if self.path:
            with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

    def seconds(self):
        if not self.path:
            return None
        try:
            if self.v1:
                with open(os.path.join(self.path, "cpuacct.usage")) as f:
                    return int(f.read()) / 1e9
            with open(os.path.join(self.path, "cpu.stat")) as f:
                for line in f:
                    key, value = line.split()
                    if key == "usage_usec":
                        return int(value) / 1e6
        except OSError:
            return None
        return None

    def remove(self):
        if not self.path:
            return
        for _ in range(50):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.1)  # a service still on its way out


def run(command, env, cwd, tag):
    group = CpuGroup(f"corvane-test-waits-{os.getpid()}-{tag}")
    start = time.monotonic()
    child = subprocess.Popen(
        command, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, preexec_fn=group.enter if group.path else None)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    cpu = group.seconds()
    if cpu is None:
        cpu = usage.ru_utime + usage.ru_stime
    group.remove()
    return wall, cpu, status


def runs_of(test):
    """(suite names, command) of each run a CTest test stands for."""
    command = test["command"]
    name = test["name"]
    layer = name.split("/", 1)[0]
    if command[0].endswith("side-by-side.sh"):
        program, pairs = command[1], command[2:]
        members = [(pairs[i], pairs[i + 1]) for i in range(0, len(pairs), 2)]
    else:
        program = command[0]
        members = [(name, command[1].split("=", 1)[1])]
    out = []
    for member, gfilter in members:
        suites = member.split("/", 1)[1].split("#")[0].split("+")
        if len(suites) == 1:
            out.append(([f"{layer}/{suites[0]}"], [program, f"--gtest_filter={gfilter}"]))
        else:
            for suite in suites:
                out.append(([f"{layer}/{suite}"], [program, f"--gtest_filter={suite}.*"]))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test-waits.py <build folder>")
    listing = subprocess.run(
        ["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    jobs = []
    for test in json.loads(listing)["tests"]:
        env = dict(os.environ)
        cwd = None
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for pair in prop["value"]:
                    key, _, value = pair.partition("=")
                    env[key] = value
            elif prop["name"] == "WORKING_DIRECTORY":
                cwd = prop["value"]
        for suites, command in runs_of(test):
            jobs.append((suites, command, env, cwd))
    totals = {}
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        futures = {pool.submit(run, command, env, cwd, i): suites
                   for i, (suites, command, env, cwd) in enumerate(jobs)}
        for future in concurrent.futures.as_completed(futures):
            wall, cpu, _ = future.result()
            for suite in futures[future]:
                w, c = totals.get(suite, (0.0, 0.0))
                totals[suite] = (w + wall, c + cpu)
    sys.stdout.write(HEADER)
    for suite in sorted(totals):
        wall, cpu = totals[suite]
        idle = wall - cpu
        if idle >= MIN_IDLE and idle >= IDLE_SHARE * wall:
            sys.stdout.write(f"{suite}\n")
    # The figures behind the list, the longest waits first.
    for suite, (wall, cpu) in sorted(totals.items(), key=lambda item: item[1][1] - item[1][0]):
        if wall - cpu >= 1:
            sys.stderr.write(f"{wall - cpu:7.2f} s waiting of {wall:7.2f} s  {suite}\n")


if __name__ == "__main__":
    main()
