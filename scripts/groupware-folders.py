#!/usr/bin/env python3
"""Puts the groupware layer's files into folders that stack one way.

Lowest first: versit/ (the versit texts, no store) < database/ (pooled
database access, the settings, the constant and statement tables, the text
formats, table ids and change notices) < session/ (the session table and
the session transactions) < store/ (tables, rows, rights, lookups,
attachments, recurrence expansion, reminders, the declarations of the call
routines) < convert/ (groupware items to and from versit texts, iTIP) <
calls/ (the call dispatcher and the call handlers) < imap/, directory/,
service/ side by side on top. scripts/check-layers.py checks that order (its
GROUPWARE_FOLDERS list).

FOLDERS assigns every file by its base name: Foo.h, Foo.cpp and
Foo_test.cpp go together. The files move with `git mv`; every include and
every path of a moved file (code, CMake lists, scripts, Makefile, README)
is rewritten across the whole repository; the C and C++ files that changed
are formatted again (the include order); the folders' CMakeLists.txt get
their descriptions and the statement tables' rules move with the tables;
README.md's layout row is written. A second run changes nothing.

A groupware file whose base name FOLDERS does not name (one added since)
stays in its folder: it is listed, with the lowest folder its own includes
allow, and scripts/check-layers.py then tells whether it may stay there
(move it by adding it to FOLDERS and running this again).

    python3 scripts/groupware-folders.py            # move and rewrite
    python3 scripts/groupware-folders.py --dry-run  # only list what moves
"""
import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys

# Folder: (description for its CMakeLists.txt, base names), lowest first.
FOLDERS = {
    "versit": (
        "The versit parser and its values (dates, durations, recurrence rules,\n"
        "attendees, alarms, time zones): texts only, no store.",
        ["VersitCalendar", "VersitDates", "VersitObjectFuzz", "VersitObjectPeers", "VersitPeers",
         "VersitRecurrence", "VersitStructured", "VersitTestZone", "VersitTypes", "VersitUnit",
         "VersitValues", "VersitExpansion", "VersitZones"]),
    "database": (
        "The groupware database: the pool of query slots, the settings, the\n"
        "constant and statement tables, the text formats and table ids, the\n"
        "tables' check and making, and the change notices.",
        ["GWDatabase", "GWConfig", "GWConstants", "GWTextFormats", "GWSchema",
         "ChangeNotifications"]),
    "session": (
        "Groupware sessions: the session table and objects, their rights\n"
        "records and the session transactions.",
        ["GWSessions", "GWTransactions"]),
    "store": (
        "The groupware store: folders, logins, rights, lookups, contacts (with the\n"
        "contact calls), attachments, file folders, holidays, recurrence expansion,\n"
        "reminders and the timer, mails and S/MIME, and the declarations of the\n"
        "call routines, which the conversions call as well.",
        ["GWAccountSettings", "GWAttachments", "GWCallRoutines", "GWContacts",
         "GWDefaultFolderRename", "GWEventAccess", "GWEventExpansion", "GWFileFolders",
         "GWFolderRights", "GWFolders", "GWHolidays", "GWLogin", "GWMails", "GWRecurrence",
         "GWReminders", "GWSMIME", "GWSessionFolders", "GWStoreLookups", "GWTimer"]),
    "convert": (
        "The conversions between groupware items and versit texts, and iTIP.",
        ["CalendarXML", "CompressedRTF", "ContactVersit", "ConvertFuzz", "ConvertParams",
         "EventListVersit", "EventVersit", "FileItems", "FreeBusyVersit", "ITIPProcessing",
         "ItemAttachments", "LDIFContacts", "NoteVersit", "VersitXML", "RecurrenceZones"]),
    "calls": (
        "The groupware calls: the dispatcher of the calls by name and the\n"
        "handlers of the calls (those of contacts are with the contact rows in\n"
        "store/).",
        ["GroupwareCalls", "GWDataExport", "GWEventParts", "GWEvents", "GWFolderCalls",
         "GWFolderRightCalls", "GWFreeBusy", "GWGroupAddressBook", "GWGroups", "GWHolidayCalls",
         "GWItemCalls", "GWOwnerCalls", "GWReminderCalls", "GWServerCalls", "GWTickets",
         "GWUserSessions", "GWVCalendarCalls"]),
    "imap": ("The IMAP view of groupware folders.", ["IMAPGWFolders", "IMAPGWItems", "IMAPGWLink"]),
    "directory": (
        "Directory synchronisation with LDAP directories and the local directory.",
        ["DirectoryConnection", "DirectorySync", "LDAPContacts", "LocalDirectory"]),
    "service": (
        "The groupware service process: its main object, the pipe and BEEP\n"
        "transports of the groupware calls and its work loop.",
        ["CalendarBEEP", "CalendarService"]),
}
ORDER = list(FOLDERS)
# The folders that stand side by side on the top floor.
TOP = ["imap", "directory", "service"]

# Files other than sources, by their path under groupware/: the statement
# tables go with the constant tables, and the test data with its tests.
DATA = {
    "store/data/calendar.xml": "database/data/calendar.xml",
    "store/data/calendar-custom.xml": "database/data/calendar-custom.xml",
    "store/testdata/schema-columns.txt": "database/testdata/schema-columns.txt",
    "store/testdata/statement-issues.txt": "database/testdata/statement-issues.txt",
}
# Path prefixes rewritten with the data (folders whose files all move).
DATA_PREFIXES = {"groupware/store/data/": "groupware/database/data/"}

# Blocks of CMake code that move from one folder's CMakeLists.txt to
# another's, as they stand.
CMAKE_BLOCKS = [
    ("store", "database", """\
# The statement tables go into the groupware folder: the build puts them in
# calendar/ of the build folder, the installation in share/corvane/calendar/,
# from where an installation's calendar/ folder takes them.
foreach(_f calendar.xml calendar-custom.xml)
  configure_file(data/${_f} ${CMAKE_BINARY_DIR}/calendar/${_f} COPYONLY)
endforeach()
install(FILES data/calendar.xml data/calendar-custom.xml DESTINATION share/corvane/calendar)
"""),
    ("store", "calls", """\
# The click-to-call tests answer the SIP service's pipe calls with the test
# daemon.
if(CORVANE_TESTS)
  add_dependencies(groupware_tests service_test_daemon)
  corvane_test_paths(groupware_tests
    SERVICE_TEST_DAEMON "$<TARGET_FILE:service_test_daemon>")
endif()
"""),
]

LAYER_CMAKE_HEAD = """\
# The groupware layer on top of the configuration interface. Its folders
# stack one way, lowest first: versit/ (the versit texts), database/ (the
# groupware database, settings, constant and statement tables, text
# formats), session/ (sessions and their transactions), store/ (tables,
# rows, rights, lookups, recurrence expansion), convert/ (items to and from
# versit texts), calls/ (the call handlers), and imap/, directory/ and
# service/ side by side on top; scripts/check-layers.py checks the order.
"""

README_ROW = (
    "| `groupware/` | the groupware layer on config (`GroupwareHooks` installs what it fills), "
    "its folders lowest first: `versit/` the versit parser and its values (texts only); "
    "`database/` the groupware database: the pool of query slots, the settings, the constant "
    "and statement tables (`database/data/`), the text formats and table ids, and change "
    "notifications; `session/` the sessions, their rights records and the session transactions; "
    "`store/` the groupware store: folders, logins, rights, lookups, contacts (with the contact "
    "calls), attachments, file folders, holidays, recurrence expansion, the reminder list and "
    "the timer, mails and S/MIME, and the declarations of the call routines "
    "(`GWCallRoutines.h`); `convert/` the conversions between groupware items and versit texts, "
    "and iTIP; `calls/` the call dispatcher and the other call handlers; then side by side on "
    "top `imap/` the IMAP view of groupware folders, `directory/` directory synchronisation and "
    "`service/` the groupware service process (`CalendarService`) and its BEEP handler. A "
    "folder includes only its own and the folders below it (`scripts/check-layers.py` checks "
    "it) |")
README_ROW_START = "| `groupware/` |"
README_TEXTS = [
    ("The groupware layer's database access and calls (`groupware/store/`,\n  `groupware/calls/`)",
     "The groupware layer's database access and calls (`groupware/database/`,\n"
     "  `groupware/calls/`)"),
]

CXX = (".h", ".cpp", ".c")


def git(*args, check=True):
    return subprocess.run(["git", *args], check=check, capture_output=True, text=True).stdout


def base_of(name):
    stem = name.rsplit(".", 1)[0]
    return stem[:-5] if stem.endswith("_test") else stem


def target_of(base):
    for folder, (_, bases) in FOLDERS.items():
        if base in bases:
            return folder
    return None


def plan(files):
    """The moves (old path, new path) and the files FOLDERS does not name."""
    moves, unnamed = [], []
    for path in files:
        parts = path.split("/")
        if parts[0] != "groupware" or len(parts) < 3:
            continue
        rel = "/".join(parts[1:])
        if rel in DATA:
            moves.append((path, "groupware/" + DATA[rel]))
            continue
        if len(parts) != 3 or parts[1] == "testing" or not parts[2].endswith(CXX):
            continue
        folder = target_of(base_of(parts[2]))
        if folder is None:
            unnamed.append(path)
        elif folder != parts[1]:
            moves.append((path, f"groupware/{folder}/{parts[2]}"))
    return moves, unnamed


def path_pattern():
    bases = sorted((b for _, bs in FOLDERS.values() for b in bs), key=len, reverse=True)
    folders = "|".join(ORDER)
    return re.compile(r"groupware/(" + folders + r")/(" + "|".join(bases) +
                      r")(?=(?:_test)?(?:[^A-Za-z0-9_]|$))")


def rewrite_paths(files, skip):
    """Rewrites the paths of moved files in every tracked text file; returns
    the files it changed."""
    pattern = path_pattern()
    data = {"groupware/" + old: "groupware/" + new for old, new in DATA.items()}

    def fix(m):
        return f"groupware/{target_of(m.group(2))}/{m.group(2)}"

    changed = []
    for path in files:
        if path in skip or not os.path.isfile(path) or os.path.islink(path):
            continue
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        if "groupware/" not in text:
            continue
        new = pattern.sub(fix, text)
        for old, to in list(data.items()) + list(DATA_PREFIXES.items()):
            new = new.replace(old, to)
        if new != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
            changed.append(path)
    return changed


def set_cmake_head(path, head):
    """Replaces the leading comment of a CMakeLists.txt with Head (or writes
    a new one that adds the folder's sources)."""
    body = "corvane_folder()\n"
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines(keepends=True)
        while lines and lines[0].startswith("#"):
            lines.pop(0)
        body = "".join(lines)
    comment = "".join("# " + line + "\n" for line in head.split("\n"))
    text = comment + body
    old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
    if text != old:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return True
    return False


def move_cmake_blocks():
    changed = set()
    for src, dst, block in CMAKE_BLOCKS:
        spath, dpath = f"groupware/{src}/CMakeLists.txt", f"groupware/{dst}/CMakeLists.txt"
        stext = open(spath, encoding="utf-8").read()
        dtext = open(dpath, encoding="utf-8").read()
        in_src, in_dst = block in stext, block in dtext
        if in_src:
            stext = stext.replace("\n" + block, "").replace(block, "")
            with open(spath, "w", encoding="utf-8") as f:
                f.write(stext)
            changed.add(spath)
        if not in_dst and in_src:
            with open(dpath, "w", encoding="utf-8") as f:
                f.write(dtext.rstrip("\n") + "\n\n" + block)
            changed.add(dpath)
        elif not in_dst:
            print(f"groupware-folders: the block that starts {block.splitlines()[0]!r} is in "
                  f"neither {spath} nor {dpath}: move it by hand")
    return changed


LIST = re.compile(r"`groupware/[a-z]+/[A-Za-z]+`(?:,?\s+(?:and\s+)?`[A-Za-z/]+`|,\s*`[A-Za-z/]+`)+")
ITEM = re.compile(r"`(?:groupware/([a-z]+)/)?([A-Za-z]+)`")


def qualify_names(text):
    """In a list of files that names the folder of its first one only
    (`groupware/store/GWFolders`, `GWLogin`), gives its path to each later
    file of another folder."""

    def fix_list(m):
        folder = None

        def fix_item(item):
            nonlocal folder
            if item.group(1):
                folder = item.group(1)
                return item.group(0)
            target = target_of(item.group(2))
            if target is None or target == folder:
                return item.group(0)
            folder = target
            return f"`groupware/{target}/{item.group(2)}`"

        return ITEM.sub(fix_item, m.group(0))

    return LIST.sub(fix_list, text)


def write_readme():
    path = "README.md"
    text = open(path, encoding="utf-8").read()
    lines = text.split("\n")
    rows = [i for i, line in enumerate(lines) if line.startswith(README_ROW_START)]
    if len(rows) != 1:
        print("groupware-folders: README.md has no single groupware row in its layout table; "
              "write it by hand")
    else:
        lines[rows[0]] = README_ROW
    new = "\n".join(lines)
    for old, to in README_TEXTS:
        new = new.replace(old, to)
    new = qualify_names(new)
    if new != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)
        return True
    return False


JOINED = "cmake/CorvaneJoinedTests.cmake"
DECL_SKIP = re.compile(r"(#|//|/\*|\*|}|namespace\b|template\b|TEST|INSTANTIATE_|TYPED_TEST|"
                       r"REGISTER_|extern\b|friend\b|public:|private:|protected:)")
TYPE_NAME = re.compile(r"(?:class|struct|union|enum(?:\s+class)?)\s+(?:\[\[[^]]*\]\]\s*)?(\w+)")
ALIAS = re.compile(r"using\s+(\w+)\s*=")
RAW_STRING = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
DECL_NAME = re.compile(r"(~?\w+)\s*(?:\(|=|\[|\{|;)")


def file_scope_names(path):
    """The names a test file defines at file scope (its lines that start in
    the first column), and whether it brings a namespace into that scope."""
    names, using_ns = set(), False
    text = open(path, encoding="utf-8", errors="replace").read()
    text = RAW_STRING.sub('""', text)
    for line in text.splitlines():
        if not line[:1].isalpha() and not line.startswith(("[[", "::")):
            continue
        line = line.rstrip()
        if line.startswith("using namespace"):
            using_ns = True
            continue
        if DECL_SKIP.match(line):
            continue
        m = TYPE_NAME.match(re.sub(r"^(?:\[\[[^]]*\]\]\s*|template\s*<[^>]*>\s*)", "", line))
        if m:
            names.add(m.group(1))
            continue
        m = ALIAS.match(line)
        if m:
            names.add(m.group(1))
            continue
        if line.startswith("using "):
            continue
        # The name before the first (, =, [, { or ; outside angle brackets.
        depth, flat = 0, []
        for ch in line:
            depth += ch == "<"
            depth -= ch == ">" and depth > 0
            flat.append(ch if depth == 0 else " ")
        m = DECL_NAME.search("".join(flat))
        if m and m.group(1) not in ("operator", "const", "return"):
            names.add(m.group(1))
    return names, using_ns


def own_unit_tests(folders):
    """Adds to CORVANE_OWN_UNIT_TESTS each test file of Folders (those the
    moves changed) that would meet a file-scope name of another test file
    of its folder in a joined source; returns whether the list changed."""
    text = open(JOINED, encoding="utf-8").read()
    start = text.index("set(CORVANE_OWN_UNIT_TESTS")
    end = text.index(")", start)
    listed = text[start:end].split()[1:]
    present = [p for p in listed if os.path.exists(p) or not p.startswith("groupware/")]
    own = set(present)
    added = []
    for folder in ORDER:
        d = f"groupware/{folder}"
        if folder not in folders or not os.path.isdir(d):
            continue
        seen = {}
        for name in sorted(os.listdir(d)):
            if not name.endswith("_test.cpp"):
                continue
            path = f"{d}/{name}"
            names, using_ns = file_scope_names(path)
            if path in own:
                continue
            clash = sorted(n for n in names if n in seen)
            if using_ns or clash:
                own.add(path)
                added.append(path)
                why = "brings a namespace in" if using_ns else \
                    f"shares {', '.join(clash[:3])} with {seen[clash[0]]}"
                print(f"compiled on its own: {path} ({why})")
                continue
            for n in names:
                seen.setdefault(n, path)
    if not added and present == listed:
        return False
    entries = sorted(set(present) | set(added))
    body = "set(CORVANE_OWN_UNIT_TESTS\n" + "".join(f"  {p}\n" for p in entries)
    with open(JOINED, "w", encoding="utf-8") as f:
        f.write(text[:start] + body + text[end:])
    return True


def lowest_folder(path):
    """The lowest folder of ORDER that may hold Path by its own includes."""
    floor = 0
    inc = re.compile(r'\s*#\s*include\s+"groupware/([a-z]+)/')
    for line in open(path, encoding="utf-8", errors="replace"):
        m = inc.match(line)
        if m and m.group(1) in ORDER and not path.endswith("_test.cpp"):
            floor = max(floor, ORDER.index(m.group(1)))
    return ORDER[floor]


def check_order():
    """Whether FOLDERS lists the folders in the order that
    scripts/check-layers.py checks (its GROUPWARE_FOLDERS)."""
    loaded = importlib.util.spec_from_file_location("check_layers", "scripts/check-layers.py")
    check = importlib.util.module_from_spec(loaded)
    loaded.loader.exec_module(check)
    theirs = [name for floor in check.GROUPWARE_FOLDERS for name in floor]
    if theirs != ORDER or check.GROUPWARE_FOLDERS[-1] != TOP:
        print("groupware-folders: FOLDERS and GROUPWARE_FOLDERS of scripts/check-layers.py "
              f"differ: {ORDER} / {check.GROUPWARE_FOLDERS}")
        return False
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--dry-run", action="store_true", help="list the moves, change nothing")
    args = ap.parse_args()
    root = git("rev-parse", "--show-toplevel").strip()
    os.chdir(root)
    me = os.path.relpath(os.path.abspath(__file__), root)
    if not check_order():
        return 1

    files = [f for f in git("ls-files", "-z").split("\0") if f]
    moves, unnamed = plan(files)
    for old, new in moves:
        print(f"move {old} -> {new}")
    for path in unnamed:
        if path.endswith("_test.cpp"):
            print(f"not in the table, stays: {path} (a test: keep it beside its code)")
        else:
            print(f"not in the table, stays: {path} (its includes allow "
                  f"groupware/{lowest_folder(path)}/ and above)")
    if args.dry_run:
        return 0

    clashes = [new for _, new in moves if os.path.exists(new)]
    if clashes:
        print("groupware-folders: these files are already at their new place and at the old:")
        for path in clashes:
            print("  " + path)
        return 1
    for old, new in moves:
        os.makedirs(os.path.dirname(new), exist_ok=True)
        git("mv", old, new)

    changed = set()
    for folder, (head, _) in FOLDERS.items():
        path = f"groupware/{folder}/CMakeLists.txt"
        if set_cmake_head(path, head):
            changed.add(path)
    changed |= move_cmake_blocks()
    with open("groupware/CMakeLists.txt", encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    while lines and lines[0].startswith("#") and not lines[0].startswith("# Every subfolder"):
        lines.pop(0)
    layer = LAYER_CMAKE_HEAD + "".join(lines)
    if layer != open("groupware/CMakeLists.txt", encoding="utf-8").read():
        with open("groupware/CMakeLists.txt", "w", encoding="utf-8") as f:
            f.write(layer)
        changed.add("groupware/CMakeLists.txt")

    files = [f for f in git("ls-files", "-z").split("\0") if f]
    skip = {me, "scripts/check-layers.py", "scripts/check_layers_test.py"}
    changed |= set(rewrite_paths(files, skip))
    if write_readme():
        changed.add("README.md")
    touched = {p.split("/")[1] for move in moves for p in move}
    if own_unit_tests(touched):
        changed.add(JOINED)

    # Emptied folders (git mv leaves none behind in the index, but the
    # directory may stay when it held untracked files).
    for old, _ in moves:
        d = os.path.dirname(old)
        while d.startswith("groupware/") and os.path.isdir(d) and not os.listdir(d):
            os.rmdir(d)
            d = os.path.dirname(d)

    sources = sorted(p for p in changed if p.endswith(CXX) and os.path.exists(p))
    sources += [new for _, new in moves if new.endswith(CXX) and new not in sources]
    fmt = shutil.which("clang-format-14") or shutil.which("clang-format")
    if fmt and sources:
        for i in range(0, len(sources), 50):
            subprocess.run([fmt, "-i", *sources[i:i + 50]], check=True)
    elif sources:
        print("groupware-folders: clang-format is not installed; run "
              "scripts/check-format.sh --fix")
    staged = sorted(changed | {new for _, new in moves if os.path.exists(new)})
    if staged:
        git("add", "--", *staged)
    print(f"groupware-folders: {len(moves)} file(s) moved, {len(changed)} file(s) rewritten")
    return 0


if __name__ == "__main__":
    sys.exit(main())
