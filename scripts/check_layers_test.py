#!/usr/bin/python3
"""Runs scripts/check-layers.py on small trees and checks what it refuses.

Each case writes a few sources into a fresh git repository (the check
lists its files with git) and runs the check there: the order inside
groupware/ (down or within a folder only, the top floor side by side, the
root on top, tests left out, a folder the order does not name refused) and
that the order is not checked while the older layout is in place.
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers.py")

# The folders every tree of the new layout has, so that the check is on.
NEW_LAYOUT = {
    "groupware/database/Pool.h": [],
    "groupware/session/Sessions.h": ["groupware/database/Pool.h"],
}


def run_check(files):
    """Writes Files (path: the paths it includes) into a repository and
    runs the check; returns its exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["git", "init", "-q", root], check=True)
        for path, includes in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write("#pragma once\n")
                for target in includes:
                    f.write(f'#include "{target}"\n')
        done = subprocess.run([sys.executable, CHECK], cwd=root, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class GroupwareOrderTest(unittest.TestCase):
    def test_refuses_what_points_up_or_sideways(self):
        cases = [
            # (what, the file and its include, the text the refusal holds)
            ("store includes calls", "groupware/store/Rows.cpp", "groupware/calls/Handlers.h",
             "groupware/store/Rows.cpp:2: includes a higher folder inside groupware"),
            ("database includes session", "groupware/database/Pool.cpp",
             "groupware/session/Sessions.h", "(database -> session)"),
            ("versit includes convert", "groupware/versit/Text.cpp", "groupware/convert/Items.h",
             "(versit -> convert)"),
            ("imap includes directory beside it", "groupware/imap/View.cpp",
             "groupware/directory/Sync.h", "a folder beside its own"),
            ("a folder includes the root", "groupware/service/Main.cpp",
             "groupware/GroupwareHooks.h", "the layer's root"),
            ("session includes directory", "groupware/session/GWTransactions.cpp",
             "groupware/directory/LDAPContacts.h", "(session -> directory)"),
        ]
        for what, path, target, text in cases:
            with self.subTest(what):
                files = dict(NEW_LAYOUT)
                files[path] = [target]
                files.setdefault(target, [])
                status, out = run_check(files)
                self.assertEqual(status, 1, out)
                self.assertIn(text, out)

    def test_allows_what_points_down(self):
        files = dict(NEW_LAYOUT)
        files.update({
            "groupware/versit/Text.h": [],
            "groupware/store/Rows.h": ["groupware/session/Sessions.h", "groupware/versit/Text.h"],
            "groupware/store/Rows.cpp": ["groupware/store/Rows.h", "groupware/database/Pool.h"],
            "groupware/convert/Items.h": ["groupware/store/Rows.h"],
            "groupware/calls/Handlers.cpp": ["groupware/convert/Items.h"],
            "groupware/imap/View.cpp": ["groupware/calls/Handlers.h"],
            "groupware/calls/Handlers.h": [],
            "groupware/directory/Sync.cpp": ["groupware/convert/Items.h"],
            "groupware/service/Main.cpp": ["groupware/calls/Handlers.h"],
            "groupware/GroupwareHooks.h": [],
            "groupware/GroupwareHooks.cpp": [
                "groupware/GroupwareHooks.h", "groupware/imap/View.h",
                "groupware/directory/Sync.h", "groupware/service/Main.h"],
            # Tests drive the layer from its top.
            "groupware/testing/CallSite.h": ["groupware/calls/Handlers.h"],
            "groupware/store/Rows_test.cpp": [
                "groupware/testing/CallSite.h", "groupware/calls/Handlers.h",
                "groupware/GroupwareHooks.h"],
        })
        status, out = run_check(files)
        self.assertEqual(status, 0, out)

    def test_refuses_a_folder_the_order_does_not_name(self):
        files = dict(NEW_LAYOUT)
        files["groupware/extras/Tool.cpp"] = ["groupware/database/Pool.h"]
        status, out = run_check(files)
        self.assertEqual(status, 1, out)
        self.assertIn("groupware/extras/ is a folder the groupware order does not name", out)

    def test_older_layout_is_not_checked(self):
        # Without groupware/database/ the store still holds the database
        # and includes the sessions, which include it back.
        files = {
            "groupware/store/Pool.h": [],
            "groupware/store/EventCalls.cpp": ["groupware/convert/Items.h"],
            "groupware/convert/Items.h": [],
            "groupware/session/Sessions.h": ["groupware/store/Pool.h"],
        }
        status, out = run_check(files)
        self.assertEqual(status, 0, out)

    def test_layers_are_still_checked(self):
        files = dict(NEW_LAYOUT)
        files["groupware/store/Rows.cpp"] = ["smtp/SMTPService.h"]
        files["smtp/SMTPService.h"] = []
        status, out = run_check(files)
        self.assertEqual(status, 1, out)
        self.assertIn("(groupware -> smtp)", out)


if __name__ == "__main__":
    unittest.main()
