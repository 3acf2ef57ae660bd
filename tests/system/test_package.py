#!/usr/bin/env python3
"""System tests of the Debian package, its service unit, the watchdog and
the firmware upgrade.

By default the package is built from the build directory of the simulator
named by ZEPHYRIX_SIM (this machine's architecture, as scripts/package.sh
native builds it). ZX_PACKAGE names a ready package instead (the armhf one in
CI); its binary then runs under qemu. Run one test:
test_package.py -v PackageTest.test_package_unit_passes_systemd_analyze_verify
"""

import http.client
import json
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

from simulator import SIM, free_port, installer_login, stop_process, wait_for_port

GIVEN_PACKAGE = os.environ.get("ZX_PACKAGE")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# The files of the package: mode and whether it is a directory.
EXPECTED_FILES = {
    "./usr/bin/zephyrix": 0o755,
    "./usr/lib/zephyrix/install-firmware": 0o755,
    "./lib/systemd/system/zephyrix.service": 0o644,
    "./lib/systemd/system/zephyrix-bootcheck.service": 0o644,
    "./etc/zephyrix/": 0o755,
    "./usr/share/zephyrix/zephyrix.conf": 0o644,
    "./var/lib/zephyrix/": 0o755,
    "./var/www/": 0o755,
    "./var/www/data/": 0o755,
    "./usr/share/doc/zephyrix/copyright": 0o644,
    "./usr/share/doc/zephyrix/changelog.gz": 0o644,
    "./usr/share/man/man8/zephyrix.8.gz": 0o644,
}

ELF_MACHINES = {"armhf": "ARM", "amd64": "Advanced Micro Devices X86-64", "arm64": "AArch64"}


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **options)


def tiny_package(directory, name, architecture, version="1.0", key=None):
    """A package with nothing but its control file, signed when a key is
    given."""
    tree = os.path.join(directory, "%s-%s-%s-%s" % (name, architecture, version, key.id if key else "unsigned"))
    os.makedirs(os.path.join(tree, "DEBIAN"))
    with open(os.path.join(tree, "DEBIAN/control"), "w") as control:
        control.write("Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Test <test@example.com>\n"
                      "Description: test\n" % (name, version, architecture))
    built = run(["dpkg-deb", "--build", "--root-owner-group", tree, tree + ".deb"])
    assert built.returncode == 0, built.stderr
    if key:
        key.sign(tree + ".deb")
    with open(tree + ".deb", "rb") as package:
        return package.read()


class SigningKey:
    """A throw-away release key in a GnuPG home of its own."""

    def __init__(self, directory, name):
        self.home = os.path.join(directory, "gnupg-" + name)
        os.makedirs(self.home, mode=0o700)
        made = self.gpg("--quiet", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                        name + " <test@zephyrix.example>", "ed25519", "sign", "never")
        assert made.returncode == 0, made.stderr
        listing = self.gpg("--with-colons", "--list-secret-keys").stdout
        self.id = [line.split(":")[4] for line in listing.splitlines() if line.startswith("sec:")][0]

    def gpg(self, *arguments):
        return run(["gpg", "--batch"] + list(arguments), env=dict(os.environ, GNUPGHOME=self.home))

    def sign(self, package):
        signed = run(["debsigs", "--sign=origin", "-k", self.id, package], env=dict(os.environ, GNUPGHOME=self.home))
        assert signed.returncode == 0, signed.stderr

    def close(self):
        """Stops the home's gpg-agent."""
        run(["gpgconf", "--kill", "all"], env=dict(os.environ, GNUPGHOME=self.home))

    def trust_under(self, root):
        """The keyring and policy our package installs, under root."""
        keyrings = os.path.join(root, "usr/share/debsig/keyrings", self.id)
        policies = os.path.join(root, "etc/debsig/policies", self.id)
        os.makedirs(keyrings)
        os.makedirs(policies)
        exported = self.gpg("--output", os.path.join(keyrings, "zephyrix.gpg"), "--export", self.id)
        assert exported.returncode == 0, exported.stderr
        with open(os.path.join(SOURCE, "packaging/debsig-policy.pol.in")) as template, \
                open(os.path.join(policies, "zephyrix.pol"), "w") as policy:
            policy.write(template.read().replace("@ZX_RELEASE_KEY_ID@", self.id))


class WebClient:
    """The firmware page's side of the exchange, with its session cookie."""

    def __init__(self, port):
        self.port = port
        self.cookie = None

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = dict(headers or {})
        if self.cookie:
            headers["Cookie"] = "sessid=" + self.cookie
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        body = response.read()
        cookie = response.getheader("Set-cookie")
        if cookie:
            self.cookie = cookie.split(";")[0].split("=", 1)[1]
        connection.close()
        return response.status, body

    def upload(self, name, content):
        boundary = "----zxpackage7MA4YWxkTrZu0gW"
        body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
                "Content-Type: application/vnd.debian.binary-package\r\n\r\n" % (boundary, name)).encode()
        body += content + ("\r\n--%s--\r\n" % boundary).encode()
        return self.request("POST", "/api/uploadfirmware/", body,
                            {"Content-Type": "multipart/form-data; boundary=" + boundary})


class PackageTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zephyrix-package-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def package(self):
        """The package under test: the given one, or one built with CPack
        from the simulator's build directory into the work directory."""
        if GIVEN_PACKAGE:
            return os.path.abspath(GIVEN_PACKAGE)
        build = os.path.dirname(os.path.abspath(SIM))
        made = run(["cpack", "-G", "DEB", "-B", self.work], cwd=build)
        self.assertEqual(0, made.returncode, made.stdout + made.stderr)
        packages = [name for name in os.listdir(self.work) if name.endswith(".deb")]
        self.assertEqual(1, len(packages), packages)
        return os.path.join(self.work, packages[0])

    def field(self, package, name):
        return run(["dpkg-deb", "--field", package, name]).stdout.strip()

    def unpack(self, package):
        root = os.path.join(self.work, "root")
        unpacked = run(["dpkg-deb", "-x", package, root])
        self.assertEqual(0, unpacked.returncode, unpacked.stderr)
        return root

    def binary_command(self, package, root):
        command = [os.path.join(root, "usr/bin/zephyrix")]
        if self.field(package, "Architecture") != run(["dpkg", "--print-architecture"]).stdout.strip():
            command = ["qemu-arm", "-L", "/"] + command
        return command

    def test_package_unpacked_binary_answers_version(self):
        package = self.package()
        root = self.unpack(package)
        answered = run(self.binary_command(package, root) + ["--version"])
        self.assertEqual((0, "5.20\n"), (answered.returncode, answered.stdout), answered.stderr)

    def test_package_contents_modes_control_and_dependencies(self):
        package = self.package()
        architecture = self.field(package, "Architecture")
        self.assertEqual("zephyrix", self.field(package, "Package"))

        # Every file and directory root's, with the modes it needs.
        listing = run(["dpkg-deb", "--contents", package]).stdout.splitlines()
        entries = {}
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            entries[path] = (mode, owner)
            self.assertEqual("root/root", owner, line)
        for path, mode in EXPECTED_FILES.items():
            self.assertIn(path, entries)
            self.assertEqual(stat.filemode(mode | (stat.S_IFDIR if path.endswith("/") else stat.S_IFREG)),
                             entries[path][0], path)

        # The web pages of the tree, when they are built, under /var/www.
        pages = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "www")
        for folder, folders, files in os.walk(pages):
            if "data" in folders and folder == pages:
                folders.remove("data")  # the controller's own directory
            for name in files:
                relative = os.path.relpath(os.path.join(folder, name), pages)
                self.assertEqual("-rw-r--r--", entries.get("./var/www/" + relative, ("missing",))[0], relative)

        # The settings file is the controller's, no conffile: an unattended
        # upgrade never stops at a question. The package ships the factory
        # settings; only the signature policy (of a signed build) is a
        # conffile.
        control = os.path.join(self.work, "control")
        run(["dpkg-deb", "--control", package, control])
        conffiles = []
        if os.path.exists(os.path.join(control, "conffiles")):
            with open(os.path.join(control, "conffiles")) as listed:
                conffiles = listed.read().split()
        for conffile in conffiles:
            self.assertRegex(conffile, r"^/etc/debsig/policies/[0-9A-F]{16}/zephyrix\.pol$")
        root = self.unpack(package)
        self.assertFalse(os.path.exists(os.path.join(root, "etc/zephyrix/zephyrix.conf")))
        with open(os.path.join(root, "usr/share/zephyrix/zephyrix.conf")) as settings:
            document = json.load(settings)
        self.assertEqual(1, document["systemSettings"]["systemType"])
        # The factory password: no hash yet, and never a password in clear.
        self.assertEqual({"loginPasswordHash": ""}, document["loginSettings"])
        self.assertNotIn("newTime", document["datetimeSettings"])

        # The binary is built for the architecture the package claims, and
        # the package depends on the package of every library it links.
        binary = os.path.join(root, "usr/bin/zephyrix")
        header = run(["readelf", "-h", binary]).stdout
        self.assertIn(ELF_MACHINES[architecture], header)
        depends = [item.split()[0] for item in self.field(package, "Depends").split(", ")]
        for needed_package in ("systemd", "debsig-verify", "apt"):
            self.assertIn(needed_package, depends)
        self.assertEqual("ifupdown, wpasupplicant", self.field(package, "Recommends"))
        needed = [line.split("[")[1].rstrip("]") for line in run(["readelf", "-d", binary]).stdout.splitlines()
                  if "(NEEDED)" in line]
        self.assertIn("libjsoncpp.so.25", needed)
        multiarch = {"armhf": "arm-linux-gnueabihf", "amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}
        for library in needed:
            owner = run(["dpkg", "-S", "/usr/lib/%s/%s" % (multiarch[architecture], library)])
            if owner.returncode != 0:
                owner = run(["dpkg", "-S", "/lib/%s/%s" % (multiarch[architecture], library)])
            self.assertEqual(0, owner.returncode, library)
            self.assertIn(owner.stdout.split(":")[0], depends, library)

        if shutil.which("lintian"):
            checked = run(["lintian", "--fail-on", "error,warning", package])
            self.assertEqual(0, checked.returncode, checked.stdout + checked.stderr)

    def test_package_signature_verifies_with_its_own_keyring_and_policy(self):
        package = self.package()
        members = run(["ar", "t", package]).stdout.split()
        if "_gpgorigin" not in members:
            self.skipTest("an unsigned package (scripts/package.sh without a key)")
        root = self.unpack(package)
        policies = os.listdir(os.path.join(root, "etc/debsig/policies"))
        self.assertEqual(1, len(policies), policies)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/debsig/keyrings", policies[0], "zephyrix.gpg")))
        verified = run(["debsig-verify", "--root", root, package])
        self.assertEqual(0, verified.returncode, verified.stdout + verified.stderr)
        # A byte changed inside the package breaks it.
        with open(package, "rb") as file:
            content = bytearray(file.read())
        content[len(content) // 2] ^= 0xFF
        changed = os.path.join(self.work, "changed.deb")
        with open(changed, "wb") as file:
            file.write(content)
        self.assertNotEqual(0, run(["debsig-verify", "--root", root, changed]).returncode)

    def test_package_unit_passes_systemd_analyze_verify(self):
        package = self.package()
        root = self.unpack(package)
        with open(os.path.join(root, "lib/systemd/system/zephyrix.service")) as unit_file:
            unit = unit_file.read()
        keys = dict(line.split("=", 1) for line in unit.splitlines() if "=" in line and not line.startswith("#"))
        self.assertEqual("/usr/bin/zephyrix", keys["ExecStart"])
        # Outputs safe once the process is gone, whatever ended it.
        self.assertEqual("/usr/bin/zephyrix --safe-outputs", keys["ExecStopPost"])
        self.assertEqual("/var", keys["WorkingDirectory"])
        self.assertEqual("always", keys["Restart"])
        self.assertEqual("notify", keys["Type"])
        self.assertLessEqual(int(keys["WatchdogSec"]) + int(keys["RestartSec"]), 60)
        # Nothing that takes away GPIO and PWM (/sys) or the clock; only the
        # device nodes the controller uses.
        for blocking in ("PrivateDevices", "ProtectKernelTunables", "ProtectClock"):
            self.assertNotIn(blocking, keys)
        self.assertEqual("closed", keys["DevicePolicy"])
        allowed = [line.split("=", 1)[1].split()[0] for line in unit.splitlines() if line.startswith("DeviceAllow=")]
        self.assertEqual(["char-spi", "char-ttyS", "char-ttyUSB", "char-rtc"], allowed)
        self.assertEqual("0077", keys["UMask"])
        self.assertIn("zephyrix-bootcheck.service", keys["After"].split())
        for capability in ("CAP_SYS_BOOT", "CAP_SYS_TIME"):
            self.assertIn(capability, keys["CapabilityBoundingSet"].split())
        self.assertIn("@clock", keys["SystemCallFilter"].split())
        self.assertIn("@reboot", keys["SystemCallFilter"].split())

        # Verified as installed: the binary and the manual page from the
        # unpacked package.
        copy = os.path.join(self.work, "zephyrix.service")
        with open(copy, "w") as out:
            out.write(unit.replace("=/usr/bin/zephyrix", "=" + os.path.join(root, "usr/bin/zephyrix")))
        environment = dict(os.environ, MANPATH=os.path.join(root, "usr/share/man"))
        verified = run(["systemd-analyze", "verify", copy], env=environment)
        self.assertEqual((0, ""), (verified.returncode, verified.stderr.strip()), verified.stdout)

    @unittest.skipIf(GIVEN_PACKAGE, "needs the simulator of this build")
    def test_package_watchdog_is_pinged_from_every_operation_pass(self):
        # The service manager's end of the notify socket. A datagram socket
        # queues ten messages: the run is short enough that every ping fits.
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        address = os.path.join(self.work, "notify")
        manager.bind(address)
        trace = os.path.join(self.work, "trace.jsonl")
        try:
            done = run([SIM, "--console", "--root", os.path.join(self.work, "sandbox"), "--speed", "max", "--plant", "manual",
                        "--duration", "8", "--trace", trace, "--status-interval", "0", "--http-port", "0"],
                       env=dict(os.environ, NOTIFY_SOCKET=address))
            self.assertEqual(0, done.returncode, done.stderr)
            manager.setblocking(False)
            messages = []
            while True:
                try:
                    messages.append(manager.recv(256).decode())
                except BlockingIOError:
                    break
        finally:
            manager.close()
        with open(trace) as lines:
            passes = sum(1 for _ in lines)
        self.assertGreaterEqual(passes, 8)
        # One ping a pass; the pass under way when the run ended may have
        # pinged before its trace record was written.
        self.assertIn(len(messages), (passes, passes + 1))
        self.assertEqual({"WATCHDOG=1"}, set(messages))

    @unittest.skipIf(GIVEN_PACKAGE, "needs the simulator of this build")
    def test_package_firmware_upload_and_install_through_the_web_route(self):
        unsigned = self.package()
        with open(unsigned, "rb") as file:
            own_unsigned = file.read()
        architecture = self.field(unsigned, "Architecture")
        release = SigningKey(self.work, "release")
        stranger = SigningKey(self.work, "stranger")
        good = tiny_package(self.work, "zephyrix", architecture, "9.1", release)
        sandbox = os.path.join(self.work, "sandbox")
        release.trust_under(sandbox)
        port = free_port()
        console = open(os.path.join(self.work, "sim.log"), "w+")
        sim = subprocess.Popen([SIM, "--console", "--root", sandbox, "--plant", "manual", "--status-interval", "0",
                                "--http-port", str(port)], stdout=console, stderr=subprocess.STDOUT)
        try:
            wait_for_port(sim, port, lambda: "no web interface")
            client = WebClient(port)
            client.cookie = installer_login(port)

            # Refused: nothing uploaded, an unsigned package (this build's
            # own), one signed by another key, a truncated one, an older one.
            # Each refused upload is removed, none lands in the served tree.
            attempts = [None, own_unsigned, tiny_package(self.work, "zephyrix", architecture, "9.1", stranger),
                        good[:-100], tiny_package(self.work, "zephyrix", architecture, "5.3", release)]
            for content in attempts:
                if content is not None:
                    self.assertEqual((200, b"Uploaded file: firmware.deb\n"), client.upload("firmware.deb", content))
                status, reason = client.request("POST", "/api/upgradefirmware/")
                self.assertEqual(422, status, reason)
                self.assertTrue(reason.startswith(b"Upgrade failed: "), reason)
                self.assertFalse(os.path.exists(os.path.join(sandbox, "var/lib/zephyrix/upload/firmware.deb")))
            status, body = client.request("GET", "/api/status/system/")
            self.assertEqual(200, status)
            document = json.loads(body)
            self.assertEqual(("5.3", "refused"), (document["lastUpgrade"]["version"], document["lastUpgrade"]["result"]))
            self.assertEqual("", document["rollbackVersion"])

            # A roll-back is asked for explicitly; there is nothing kept here.
            self.assertEqual(400, client.request("POST", "/api/upgradefirmware/", json.dumps({"rollback": "yes"}))[0])
            status, reason = client.request("POST", "/api/upgradefirmware/", json.dumps({"rollback": True}))
            self.assertEqual(422, status, reason)

            # Signed by the release key and newer: the install is recorded,
            # not run.
            self.assertEqual((200, b"Uploaded file: firmware.deb\n"), client.upload("firmware.deb", good))
            self.assertEqual((200, b"Upgrade succeeded\n"), client.request("POST", "/api/upgradefirmware/"))
        finally:
            stop_process(sim, timeout=30)
            release.close()
            stranger.close()
        console.seek(0)
        printed = console.read()
        console.close()
        marker = "zephyrix-sim: install recorded, not run: "
        recorded = [line[len(marker):] for line in printed.splitlines() if line.startswith(marker)]
        self.assertEqual(1, len(recorded), printed)
        prefix = ("/usr/bin/systemd-run --unit=zephyrix-upgrade --collect --quiet "
                  "/usr/lib/zephyrix/install-firmware /var/lib/zephyrix/firmware-")
        self.assertTrue(recorded[0].startswith(prefix), recorded[0])
        with open(os.path.join(sandbox, recorded[0].split()[-1].lstrip("/")), "rb") as pending:
            self.assertEqual(good, pending.read())

        with open(os.path.join(sandbox, "var/lib/zephyrix/upgrade.log")) as log:
            entries = [line.split(" ", 2)[2] for line in log.read().splitlines()]
        signature = "upgrade refused: the signature check failed (debsig: "
        self.assertEqual(["upgrade refused: no firmware package at /var/lib/zephyrix/upload/firmware.deb",
                          signature, signature, signature,
                          "upgrade refused: version 5.3 is not newer than the running 5.20 "
                          "(a roll-back must be asked for)",
                          "upgrade refused: no package older than 5.20 is kept for a roll-back",
                          "upgrade to zephyrix 9.1 %s started: %s" % (architecture, recorded[0])],
                         [entry[:len(signature)] if entry.startswith(signature) else entry for entry in entries])

if __name__ == "__main__":
    unittest.main()
