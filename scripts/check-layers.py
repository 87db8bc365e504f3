#!/usr/bin/env python3
"""Refuses an include that the layer graph does not allow.

The layers stack in one direction: platform < crypto < net < core < db <
store < mail < config < groupware. The services (smtp, imap, im, sip, web)
stand side by side on groupware: each may include the whole chain, never
another service, admin/ or cli/. admin stands on config (the chain up to
config, not groupware), and cli on admin; neither includes a service or
groupware. The start-up wiring (startup/) may include everything. This is
the graph the build links (each layer's library links only the layers below
it).

Test helpers: the shared ones live in testsupport/, a layer's own in its
testing/ folder. Only tests (*_test.cpp and other test helpers) include
them, and a test may include a helper only when its layer may include
every layer the helper reaches (through its own includes).

Another folder's internal/ headers are never included from outside that
top-level folder.

Inside groupware/ the folders stack one way too (GROUPWARE_FOLDERS, lowest
first): a file of a folder includes its own folder and the folders below
it; the folders of one floor stand side by side and include none of each
other; the layer's root files (GroupwareHooks) stand on all of them. The
layer's tests (*_test.cpp, testing/, testdata/) drive it through its top
(the call dispatcher, the test store) and are left out of this order. A
folder under groupware/ that the order does not name is refused, so that
a new folder is given its floor. The order is checked once the folders
are in place (groupware/database/ is there); the older layout is left
alone.

Prints each offending file and line and exits 1 when there is any.
"""
import os
import re
import subprocess
import sys

CHAIN = ["platform", "crypto", "net", "core", "db", "store", "mail", "config", "groupware"]
SERVICES = ["smtp", "imap", "im", "sip", "web"]
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')

# The folders of groupware/, lowest first; the folders of one floor stand
# side by side.
GROUPWARE_FOLDERS = [
    ["versit"],
    ["database"],
    ["session"],
    ["store"],
    ["convert"],
    ["calls"],
    ["imap", "directory", "service"],
]
# The folder whose presence turns the order check on.
GROUPWARE_ORDER_MARK = "groupware/database"
# Includes that point up inside groupware/ until their code moves behind a
# hook: (file, included file). The session transactions run the side
# effects of a committed run, the directory's contact sync and the
# reminders' update among them.


def below(layer):
    """The layers a layer may include besides itself."""
    if layer in CHAIN:
        return set(CHAIN[:CHAIN.index(layer)])
    if layer in SERVICES:
        return set(CHAIN)
    if layer == "admin":
        return set(CHAIN[:CHAIN.index("config") + 1])
    if layer == "cli":
        return below("admin") | {"admin"}
    if layer == "startup":
        return set(CHAIN) | set(SERVICES) | {"admin", "cli"}
    return None


LAYERS = set(CHAIN) | set(SERVICES) | {"admin", "cli", "startup"}


def is_helper(path):
    parts = path.split("/")
    return parts[0] == "testsupport" or (len(parts) > 2 and parts[1] == "testing")


def is_test(path):
    return path.endswith("_test.cpp") or is_helper(path) or "/testdata/" in path


def includes_of(path):
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return []
    out = []
    for n, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if m:
            out.append((n, m.group(1)))
    return out


def gw_folder(path):
    """The folder of a groupware file under groupware/ ('' for the root)."""
    parts = path.split("/")
    return parts[1] if len(parts) > 2 else ""


def groupware_floor(path):
    """The floor of a groupware file inside the layer: its index in
    GROUPWARE_FOLDERS, len(GROUPWARE_FOLDERS) for the root files, None for
    a folder the order does not name."""
    parts = path.split("/")
    if len(parts) == 2:
        return len(GROUPWARE_FOLDERS)
    for floor, names in enumerate(GROUPWARE_FOLDERS):
        if parts[1] in names:
            return floor
    return None


def groupware_order(files, incs):
    """Prints each include inside groupware/ that points up or sideways to
    another folder of its floor; returns how many."""
    bad = 0
    unnamed = set()
    for path in files:
        parts = path.split("/")
        if parts[0] != "groupware" or is_test(path):
            continue
        floor = groupware_floor(path)
        if floor is None:
            if parts[1] not in unnamed:
                unnamed.add(parts[1])
                print(f"{path}: groupware/{parts[1]}/ is a folder the groupware order does "
                      f"not name (GROUPWARE_FOLDERS in scripts/check-layers.py)")
                bad += 1
            continue
        for n, target in incs[path]:
            tparts = target.split("/")
            if tparts[0] != "groupware" or is_helper(target) or len(tparts) < 2:
                continue
            if gw_folder(target) == gw_folder(path):
                continue
            tfloor = groupware_floor(target)
            if tfloor is not None and tfloor < floor:
                continue
            where = gw_folder(target) or "the layer's root"
            if tfloor == floor:
                why = "a folder beside its own"
            else:
                why = "a higher folder"
            print(f"{path}:{n}: includes {why} inside groupware: {target} "
                  f"({gw_folder(path)} -> {where})")
            bad += 1
    return bad


def main():
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True,
                          text=True).stdout.strip() or os.getcwd()
    os.chdir(root)
    files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "*.h", "*.cpp",
                            "*.c"], capture_output=True, text=True).stdout.split()
    incs = {path: includes_of(path) for path in files}

    # The layers each test helper reaches, through other helpers too.
    reach = {}

    def reached(helper, seen=()):
        if helper in reach:
            return reach[helper]
        if helper in seen:
            return set()
        found = set()
        owner = helper.split("/")[0]
        if owner in LAYERS:
            found.add(owner)
        for _, target in incs.get(helper, []):
            top = target.split("/")[0]
            if is_helper(target):
                found |= reached(target, seen + (helper,))
            elif top in LAYERS:
                found.add(top)
        reach[helper] = found
        return found

    bad = 0
    for path in files:
        top = path.split("/")[0]
        test = is_test(path)
        if top == "testsupport":
            allowed = LAYERS
        else:
            allowed = below(top)
            if allowed is None:
                continue
            allowed = allowed | {top}
        for n, target in incs[path]:
            tfolder = target.split("/")[0]
            if is_helper(target):
                if not test:
                    print(f"{path}:{n}: library code includes a test helper: {target}")
                    bad += 1
                    continue
                if top == "testsupport":
                    continue
                wrong = sorted(reached(target) - allowed)
                if wrong:
                    print(f"{path}:{n}: the test helper {target} reaches {', '.join(wrong)}, "
                          f"which {top} may not include")
                    bad += 1
                continue
            if tfolder not in LAYERS:
                continue
            if tfolder not in allowed:
                print(f"{path}:{n}: includes a layer it may not: {target} ({top} -> {tfolder})")
                bad += 1
            elif tfolder != top and "/internal/" in target:
                print(f"{path}:{n}: includes another folder's internals: {target}")
                bad += 1
    if os.path.isdir(GROUPWARE_ORDER_MARK):
        bad += groupware_order(files, incs)
    if bad:
        print(f"check-layers: {bad} include(s) point the wrong way")
        return 1
    print("check-layers: every include follows the layer graph")
    return 0


if __name__ == "__main__":
    sys.exit(main())
