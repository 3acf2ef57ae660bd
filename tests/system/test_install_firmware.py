#!/usr/bin/env python3
"""Tests of the firmware installer script (packaging/install-firmware): the
upgrade that rolls itself back and the boot check.

dpkg, dpkg-query, debsig-verify, apt-get and systemctl are played by small scripts first in
PATH, over a state directory in a temporary directory: nothing is installed
on this machine. dpkg-deb is the real one. A test package's Description
names how it misbehaves: "unsigned" (debsig-verify finds no signature),
"missing-deps" (apt finds a dependency missing),
"dpkg-fails" (dpkg -i fails), "no-start" (its controller never reports
ready).
"""

import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "install-firmware")

FAKES = {
    "dpkg": r"""#!/bin/sh
for package; do :; done
version=$(/usr/bin/dpkg-deb --field "$package" Version)
echo "dpkg -i $version" >>"$FAKE/calls"
if /usr/bin/dpkg-deb --field "$package" Description | grep -q dpkg-fails; then
    echo "iU " >"$FAKE/status"
    echo "$version" >"$FAKE/installed"
    exit 1
fi
echo "ii " >"$FAKE/status"
echo "$version" >"$FAKE/installed"
/usr/bin/dpkg-deb --field "$package" Description >"$FAKE/installed-description"
""",
    "dpkg-query": r"""#!/bin/sh
case "$*" in
*Status-Abbrev*) printf '%s' "$(cat "$FAKE/status")" ;;
*) printf '%s' "$(cat "$FAKE/installed")" ;;
esac
""",
    "debsig-verify": r"""#!/bin/sh
for package; do :; done
if /usr/bin/dpkg-deb --field "$package" Description | grep -q unsigned; then
    echo "debsig: Origin Signature check failed. This deb might not be signed."
    exit 13
fi
echo "debsig: Verified package from 'Zephyrix firmware release key' (zephyrix)"
""",
    "apt-get": r"""#!/bin/sh
for package; do :; done
if /usr/bin/dpkg-deb --field "$package" Description | grep -q missing-deps; then
    echo " zephyrix : Depends: libmissing9 but it is not installable"
    exit 100
fi
echo "Inst zephyrix (local-deb)"
""",
    "systemctl": r"""#!/bin/sh
echo "systemctl $*" >>"$FAKE/calls"
if [ "$1" = is-active ]; then
    if grep -q no-start "$FAKE/installed-description" 2>/dev/null; then echo activating; exit 3; fi
    echo active
fi
""",
}


class InstallFirmwareTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zephyrix-installer-")
        self.fake = os.path.join(self.work, "fake")
        self.bin = os.path.join(self.work, "bin")
        self.state = os.path.join(self.work, "state")
        os.makedirs(self.bin)
        for name, text in FAKES.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as script:
                script.write(text)
            os.chmod(path, 0o755)
        self.fresh_board()

    def fresh_board(self):
        """5.20 installed cleanly, nothing kept, nothing called yet."""
        for directory in (self.fake, self.state):
            shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(self.fake)
        os.makedirs(os.path.join(self.state, "firmware"))
        self.installed("5.20", "ii ")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def installed(self, version, status, description="good"):
        for name, value in (("installed", version), ("status", status), ("installed-description", description)):
            with open(os.path.join(self.fake, name), "w") as file:
                file.write(value + "\n")

    def package(self, path, version, description="good"):
        tree = os.path.join(self.work, "tree-" + version + "-" + description)
        os.makedirs(os.path.join(tree, "DEBIAN"), exist_ok=True)
        with open(os.path.join(tree, "DEBIAN/control"), "w") as control:
            control.write("Package: zephyrix\nVersion: %s\nArchitecture: all\nMaintainer: T <t@example.com>\n"
                          "Description: %s\n" % (version, description))
        built = subprocess.run(["dpkg-deb", "--build", "--root-owner-group", tree, path], capture_output=True)
        self.assertEqual(0, built.returncode, built.stderr)
        return path

    def run_script(self, *arguments):
        environment = dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"], FAKE=self.fake,
                           ZEPHYRIX_STATE_DIRECTORY=self.state, ZEPHYRIX_READY_SECONDS="4")
        done = subprocess.run(["sh", SCRIPT] + list(arguments), capture_output=True, text=True, timeout=120,
                              env=environment)
        self.assertEqual(0, done.returncode, done.stderr)

    def outcome(self):
        with open(os.path.join(self.state, "upgrade.outcome")) as file:
            return dict(line.split("=", 1) for line in file.read().splitlines())

    def calls(self):
        path = os.path.join(self.fake, "calls")
        if not os.path.exists(path):
            return []
        with open(path) as file:
            return [line for line in file.read().splitlines() if not line.startswith("systemctl is-active")]

    def kept(self):
        return sorted(os.listdir(os.path.join(self.state, "firmware")))

    def test_upgrade_outcomes_and_roll_back(self):
        ready_timeout = "the new controller did not report ready within 4 s"
        cases = [
            # description, running package kept, result, reason start, dpkg calls, kept afterwards
            ("good", True, "succeeded", "", ["dpkg -i 5.21", "systemctl restart zephyrix.service"],
             ["zephyrix_5.20.deb", "zephyrix_5.21.deb"]),
            ("unsigned", True, "refused",
             "the signature check failed (debsig: Origin Signature check failed", [], ["zephyrix_5.20.deb"]),
            ("missing-deps", True, "refused",
             "dependencies not met on this board:  zephyrix : Depends: libmissing9", [], ["zephyrix_5.20.deb"]),
            ("dpkg-fails", True, "rolled back", "dpkg failed, see ",
             ["dpkg -i 5.21", "dpkg -i 5.20", "systemctl restart zephyrix.service"], ["zephyrix_5.20.deb"]),
            ("no-start", True, "rolled back", ready_timeout,
             ["dpkg -i 5.21", "systemctl restart zephyrix.service", "dpkg -i 5.20",
              "systemctl restart zephyrix.service"], ["zephyrix_5.20.deb"]),
            ("no-start", False, "failed", ready_timeout, ["dpkg -i 5.21", "systemctl restart zephyrix.service"], []),
        ]
        for description, kept, result, reason, calls, kept_after in cases:
            with self.subTest(description=description, kept=kept):
                self.fresh_board()
                if kept:
                    self.package(os.path.join(self.state, "firmware/zephyrix_5.20.deb"), "5.20")
                pending = self.package(os.path.join(self.state, "firmware-abc123.deb"), "5.21", description)
                self.run_script(pending)
                outcome = self.outcome()
                self.assertEqual(("5.21", result), (outcome["version"], outcome["result"]))
                self.assertTrue(outcome["reason"].startswith(reason), outcome["reason"])
                self.assertEqual(calls, self.calls())
                self.assertEqual(kept_after, self.kept())
                self.assertFalse(os.path.exists(pending))
                if result == "rolled back":
                    with open(os.path.join(self.fake, "installed")) as installed:
                        self.assertEqual("5.20", installed.read().strip())

    def test_boot_check_repairs_a_half_installed_package_and_removes_pending_ones(self):
        self.package(os.path.join(self.state, "firmware/zephyrix_5.20.deb"), "5.20")
        self.package(os.path.join(self.state, "firmware/factory.deb"), "5.1")
        stale = self.package(os.path.join(self.state, "firmware-x1y2z3.deb"), "5.21")

        # A clean board: nothing installed, the stale package removed.
        self.run_script("--boot-check")
        self.assertEqual([], self.calls())
        self.assertFalse(os.path.exists(stale))
        self.assertFalse(os.path.exists(os.path.join(self.state, "upgrade.outcome")))

        # Half installed: the kept package of that version goes in again; with
        # none of that version, the newest kept one.
        for version, reinstalled in (("5.20", "5.20"), ("5.21", "5.20")):
            with self.subTest(half_installed=version):
                with open(os.path.join(self.fake, "calls"), "w"):
                    pass
                self.installed(version, "iU ")
                self.run_script("--boot-check")
                self.assertEqual(["dpkg -i " + reinstalled], self.calls())
                outcome = self.outcome()
                self.assertEqual((reinstalled, "repaired"), (outcome["version"], outcome["result"]))

        # Only the factory package left.
        os.remove(os.path.join(self.state, "firmware/zephyrix_5.20.deb"))
        self.installed("5.21", "iU ")
        self.run_script("--boot-check")
        self.assertEqual(("5.1", "repaired"), (self.outcome()["version"], self.outcome()["result"]))


if __name__ == "__main__":
    unittest.main()
