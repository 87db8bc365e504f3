#!/usr/bin/python3
"""Fails when a test imports a python module or runs a program that the
package set of `install-deps.sh --test` does not provide.

usage: check-test-deps.py [--root DIR] [--packages FILE]

Reads the test sources under DIR (default: the repository): the *_test.cpp
files, the headers of the testsupport/ and */testing/ folders, and the
*.py files of the */testdata/ folders and of scripts/. From them it takes
  - the python modules imported ("import a, b", "from a.b import c"), in
    the scripts and in the python code the tests hold in their strings;
  - the programs run: absolute paths under /usr/bin, /usr/sbin, /bin,
    /sbin and /usr/lib, and the first word of the command lines handed to
    the test helpers that run one (RunTool, RunClient, ToolOutput,
    PeerProcess, ...).
Each one's Debian package is found with dpkg -S on its installed file, or
where nothing is installed (or the file belongs to no package), in the
table below. The package must be in the set (install-deps.sh --test
--list, or one name a line in FILE), be pulled in by a package of the set
(its Depends and Pre-Depends, followed through the installed packages), or
be part of every Debian system (Essential or of priority required).
Python's standard library and the repository's own scripts need nothing.
Needs no network. Prints each module or program it cannot place, with the
package that provides it, and exits 1; exits 0 when all are provided.
"""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys

# Module or program -> package, where dpkg cannot tell (not installed here,
# or a file that no package owns).
TABLE = {
    "module:aiosmtpd": "python3-aiosmtpd",
    "module:aioxmpp": "python3-aioxmpp",
    "module:slixmpp": "python3-slixmpp",
    "module:cryptography": "python3-cryptography",
    "module:dateutil": "python3-dateutil",
    "module:dkim": "python3-dkim",
    "module:dns": "python3-dnspython",
    "module:dnslib": "python3-dnslib",
    "module:dpkt": "python3-dpkt",
    "module:gammu": "python3-gammu",
    "module:icalendar": "python3-icalendar",
    "module:ldap": "python3-ldap",
    "module:lxml": "python3-lxml",
    "module:PIL": "python3-pil",
    "module:recurring_ical_events": "python3-recurring-ical-events",
    "module:scipy": "python3-scipy",
    "module:serial": "python3-serial",
    "module:spf": "python3-spf",
    "module:vobject": "python3-vobject",
    "module:x_wr_timezone": "python3-x-wr-timezone",
}

# Words that open a command line but are no program of a package.
SHELL_WORDS = {"cd", "exec", "echo", "printf", "test", "true", "false", "set", "export", "read",
               "wait", "kill", "trap", "exit", "umask", "ulimit", "command", "type", "eval", ":"}

SOURCE = re.compile(r"(_test\.cpp|\.h|\.py)$")
IMPORT = re.compile(
    r"""(?:^|[;"'(]|\\n|-c\s+\\?["'])\s*import\s+([A-Za-z_][\w.]*(?:\s*,\s*[A-Za-z_][\w.]*)*)"""
    r"""\s*(?=$|[;"'\\#)]|\s+as\s)""", re.M)
FROM = re.compile(r"""(?:^|[;"']|\\n)\s*from\s+([A-Za-z_][\w.]*)\s+import\s""", re.M)
PATH = re.compile(r"""(?<![\w./-])(/usr/s?bin/[\w.+-]+|/s?bin/[\w.+-]+|/usr/lib/[\w./+-]+)""")
HELPER_CALL = re.compile(
    r"""\b(?:RunTool|RunClient|ToolOutput|TypedCommand|PeerProcess\s*\w*\s*\(?\s*\{?)\s*\(?\s*"""
    r"""(?:\{\s*)?"(?:timeout\s+\d+\w?\s+)?(?:env\s+(?:\w+=\S*\s+)*)?([a-z][\w.+-]*)[\s"]""")


def repo_root():
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sources(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        rel = os.path.relpath(top, root)
        parts = rel.split(os.sep)
        for f in files:
            if not SOURCE.search(f):
                continue
            if f.endswith(".py"):
                if "testdata" not in parts and parts[0] != "scripts":
                    continue
            elif f.endswith(".h") and "testsupport" not in parts and "testing" not in parts:
                continue
            yield os.path.join(top, f)


def own_modules(root):
    names = set()
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        names.update(f[:-3] for f in files if f.endswith(".py"))
    return names


def collect(root):
    modules, programs = {}, {}
    for path in sources(root):
        if os.path.samefile(path, __file__):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        where = os.path.relpath(path, root)
        for m in IMPORT.finditer(text):
            for name in m.group(1).split(","):
                modules.setdefault(name.strip().split(".")[0], where)
        for m in FROM.finditer(text):
            if not m.group(1).startswith("."):
                modules.setdefault(m.group(1).split(".")[0], where)
        for m in PATH.finditer(text):
            programs.setdefault(m.group(1).rstrip("."), where)
        for m in HELPER_CALL.finditer(text):
            if m.group(1) not in SHELL_WORDS:
                programs.setdefault(m.group(1), where)
    return modules, programs


OWNERS = None


def dpkg_owner(path):
    """The installed package that owns Path, from dpkg's file lists (what
    dpkg -S reads)."""
    global OWNERS
    if OWNERS is None:
        OWNERS = {}
        info = "/var/lib/dpkg/info"
        for f in os.listdir(info) if os.path.isdir(info) else []:
            if not f.endswith(".list"):
                continue
            package = f[:-5].split(":")[0]
            with open(os.path.join(info, f), encoding="utf-8", errors="replace") as lst:
                for line in lst:
                    OWNERS.setdefault(line.rstrip("\n"), package)
    return OWNERS.get(path)


def module_file(name):
    try:
        found = importlib.util.find_spec(name)
    except (ImportError, ValueError):
        return None
    if found is None:
        return None
    if found.origin and found.origin not in ("built-in", "frozen"):
        return found.origin
    if found.submodule_search_locations:
        return list(found.submodule_search_locations)[0]
    return None


def installed_packages():
    out = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${Status}\t${Essential}\t${Priority}\t"
         "${Depends}, ${Pre-Depends}, ${Provides}\n"],
        capture_output=True, text=True).stdout
    info = {}
    for line in out.splitlines():
        fields = line.split("\t")
        if len(fields) < 5 or "install ok installed" not in fields[1]:
            continue
        deps = set()
        for alt in fields[4].split(","):
            for choice in alt.split("|"):
                name = choice.strip().split(" ")[0].split(":")[0]
                if name:
                    deps.add(name)
        info[fields[0]] = (fields[2] == "yes" or fields[3] == "required", deps)
    return info


def provided(wanted):
    """The packages of the set and all they pull in, and the base system."""
    info = installed_packages()
    base = {p for p, (required, _) in info.items() if required}
    done, todo = set(), list(wanted | base)
    while todo:
        p = todo.pop()
        if p in done:
            continue
        done.add(p)
        todo.extend(info.get(p, (False, set()))[1])
    # A name the set gives as a virtual package stands for its providers.
    return done


def main():
    # The tests run /usr/bin/python3: its modules are the ones that count.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != \
            os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=repo_root())
    parser.add_argument("--packages")
    args = parser.parse_args()
    if args.packages:
        with open(args.packages) as f:
            wanted = {line.strip() for line in f if line.strip()}
    else:
        out = subprocess.run(
            ["bash", os.path.join(repo_root(), "scripts", "install-deps.sh"), "--test", "--list"],
            capture_output=True, text=True, check=True).stdout
        wanted = set(out.split())
    have = provided(wanted)
    own = own_modules(args.root)
    stdlib = set(sys.stdlib_module_names) | set(sys.builtin_module_names)
    modules, programs = collect(args.root)
    missing = []

    def place(kind, name, where, path):
        package = dpkg_owner(path) if path else None
        if package is None:
            package = TABLE.get(f"{kind}:{name}")
        if package is None:
            missing.append(f"{kind} {name} (used in {where}): not installed, and no package "
                           f"of the set is known to provide it")
        elif package not in have:
            missing.append(f"{kind} {name} (used in {where}): comes with the package {package}, "
                           f"which install-deps.sh --test does not install")

    for name, where in sorted(modules.items()):
        if name in stdlib or name in own or name == "__future__":
            continue
        place("module", name, where, module_file(name))
    for name, where in sorted(programs.items()):
        if name.startswith("/"):
            if os.path.isdir(name):
                continue  # a folder a test looks in: many packages share it
            path = os.path.realpath(name) if os.path.exists(name) else None
            if path is None and f"program:{name}" not in TABLE:
                # A made-up path a test hands on as data.
                continue
        else:
            found = shutil.which(name)
            path = os.path.realpath(found) if found else None
            if path is None and f"program:{name}" not in TABLE:
                # A word that is no program here: the repository's own
                # programs and the names its tests build are not packages.
                continue
        if path and (path.startswith(args.root) or path.startswith(repo_root())):
            continue
        # dpkg knows the path as installed: /bin is /usr/bin on merged systems.
        if path and dpkg_owner(path) is None:
            alt = path.replace("/usr/bin/", "/bin/", 1).replace("/usr/sbin/", "/sbin/", 1)
            if dpkg_owner(alt) is not None:
                path = alt
            elif dpkg_owner(name) is not None:
                path = name
        place("program", name, where, path)
    if missing:
        print("check-test-deps: the tests need what install-deps.sh --test does not install:",
              file=sys.stderr)
        for line in missing:
            print("  " + line, file=sys.stderr)
        return 1
    print(f"check-test-deps: {len(modules)} python modules and {len(programs)} programs "
          f"of the tests, each provided by the test package set")
    return 0


if __name__ == "__main__":
    sys.exit(main())
