#!/usr/bin/env python3
"""Writes cmake/test-costs.txt from the output of a ctest run.

ctest starts the suites listed there first, the longest first, on a clean
clone as well (cmake/CorvaneListSuites.cmake). Measure on two cores with
the sanitizer build made, then write the table:

    taskset -c 0,1 ctest --test-dir build -j 2 | tee ctest.log
    python3 scripts/test-costs.py ctest.log > cmake/test-costs.txt

A test of a suite split into parts (<layer>/<suite>#<n>) adds its time to
the suite's; a test of small suites sharing a process (<layer>/<a>+<b>+...)
shares its time evenly among them; tests run side by side in one CTest
test (<layer>/<a>,<b>,...) each get its whole time. Suites of less than
MIN_SECONDS are left out: their order matters little, and ctest orders
them by its own timings.
"""

import re
import sys
from collections import defaultdict

MIN_SECONDS = 3

HEADER = """\
# The running times of the test suites that take seconds: whole seconds
# on two cores (taskset -c 0,1 ctest -j 2) in the sanitizer build. ctest
# starts these first, the longest first, so that on a machine with few
# cores a long suite does not start last while the other cores idle. Write
# it again with scripts/test-costs.py when suites grow or shrink much.
"""

LINE = re.compile(r"^\s*\d+/\d+\s+Test\s+#\d+:\s+(\S+)\s.*?\s([0-9.]+)\s+sec\s*$")


def suite_times(lines):
    times = defaultdict(float)
    for line in lines:
        m = LINE.match(line)
        if not m:
            continue
        name, seconds = m.group(1), float(m.group(2))
        layer, _, rest = name.partition("/")
        # Tests run side by side (<a>,<b>,...) each took about as long as
        # their group: each is given the group's time.
        for member in rest.split(","):
            member = re.sub(r"#\d+$", "", member)
            suites = member.split("+")
            for suite in suites:
                times[f"{layer}/{suite}"] += seconds / len(suites)
    return times


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test-costs.py <ctest output>")
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        times = suite_times(f)
    sys.stdout.write(HEADER)
    for name, seconds in sorted(times.items(), key=lambda item: (-item[1], item[0])):
        if seconds >= MIN_SECONDS:
            sys.stdout.write(f"{name} {round(seconds)}\n")


if __name__ == "__main__":
    main()
