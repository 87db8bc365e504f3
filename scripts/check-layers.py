#!/usr/bin/env python3
"""Refuses an include that points from a lower folder to a higher one.

The folders stack in one direction: platform < crypto < net < core < db <
store < mail < api < cli, and the services (smtp, imap, groupware, sip, im,
web) above them all. A file may include its own folder and lower ones;
testsupport/ is for tests only. Prints each offending file and line and
exits 1 when there is any.
"""
import os
import re
import subprocess
import sys

ORDER = ["platform", "crypto", "net", "core", "db", "store", "mail", "api", "cli"]
SERVICES = ["smtp", "imap", "groupware", "sip", "im", "web"]
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def rank(folder):
    if folder in ORDER:
        return ORDER.index(folder)
    if folder in SERVICES:
        return len(ORDER)
    return None


def main():
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True,
                          text=True).stdout.strip() or os.getcwd()
    os.chdir(root)
    files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "*.h", "*.cpp",
                            "*.c"], capture_output=True, text=True).stdout.split()
    bad = 0
    for path in files:
        top = path.split("/")[0]
        is_test = path.endswith("_test.cpp") or "TestSupport" in path or "/testdata/" in path
        here = rank(top)
        if here is None:
            continue
        try:
            lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
        except OSError:
            continue
        for n, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            tfolder = target.split("/")[0]
            if tfolder == "testsupport":
                if not is_test:
                    print(f"{path}:{n}: library code includes test support: {target}")
                    bad += 1
                continue
            there = rank(tfolder)
            if there is None:
                continue
            if there > here:
                print(f"{path}:{n}: includes a higher layer: {target} ({top} < {tfolder})")
                bad += 1
            elif there < here and "/internal/" in target:
                print(f"{path}:{n}: includes another folder's internals: {target}")
                bad += 1
    if bad:
        print(f"check-layers: {bad} include(s) point the wrong way")
        return 1
    print("check-layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
