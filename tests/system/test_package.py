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

# The files of the package: mode and whether it is a directory.
EXPECTED_FILES = {
    "./usr/bin/zephyrix": 0o755,
    "./usr/lib/zephyrix/install-firmware": 0o755,
    "./lib/systemd/system/zephyrix.service": 0o644,
    "./etc/zephyrix/": 0o755,
    "./etc/zephyrix/zephyrix.conf": 0o600,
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


def tiny_package(directory, name, architecture):
    """A package with nothing but its control file."""
    tree = os.path.join(directory, name + "-" + architecture)
    os.makedirs(os.path.join(tree, "DEBIAN"))
    with open(os.path.join(tree, "DEBIAN/control"), "w") as control:
        control.write("Package: %s\nVersion: 1.0\nArchitecture: %s\nMaintainer: Test <test@example.com>\n"
                      "Description: test\n" % (name, architecture))
    built = run(["dpkg-deb", "--build", "--root-owner-group", tree, tree + ".deb"])
    assert built.returncode == 0, built.stderr
    with open(tree + ".deb", "rb") as package:
        return package.read()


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

        # The settings file is a conffile (an upgrade keeps the board's) and
        # holds the factory settings.
        control = os.path.join(self.work, "control")
        run(["dpkg-deb", "--control", package, control])
        with open(os.path.join(control, "conffiles")) as conffiles:
            self.assertEqual(["/etc/zephyrix/zephyrix.conf"], conffiles.read().split())
        root = self.unpack(package)
        with open(os.path.join(root, "etc/zephyrix/zephyrix.conf")) as settings:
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
        self.assertIn("systemd", depends)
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

    def test_package_unit_passes_systemd_analyze_verify(self):
        package = self.package()
        root = self.unpack(package)
        with open(os.path.join(root, "lib/systemd/system/zephyrix.service")) as unit_file:
            unit = unit_file.read()
        keys = dict(line.split("=", 1) for line in unit.splitlines() if "=" in line and not line.startswith("#"))
        self.assertEqual("/usr/bin/zephyrix", keys["ExecStart"])
        self.assertEqual("/var", keys["WorkingDirectory"])
        self.assertEqual("always", keys["Restart"])
        self.assertEqual("notify", keys["Type"])
        self.assertLessEqual(int(keys["WatchdogSec"]) + int(keys["RestartSec"]), 60)
        # Nothing that takes away GPIO (/sys), the device nodes or the clock.
        for blocking in ("PrivateDevices", "ProtectKernelTunables", "ProtectClock", "DevicePolicy", "DeviceAllow"):
            self.assertNotIn(blocking, keys)
        for capability in ("CAP_SYS_BOOT", "CAP_SYS_TIME"):
            self.assertIn(capability, keys["CapabilityBoundingSet"].split())
        self.assertIn("@clock", keys["SystemCallFilter"].split())
        self.assertIn("@reboot", keys["SystemCallFilter"].split())

        # Verified as installed: the binary and the manual page from the
        # unpacked package.
        copy = os.path.join(self.work, "zephyrix.service")
        with open(copy, "w") as out:
            out.write(unit.replace("ExecStart=/usr/bin/zephyrix",
                                   "ExecStart=" + os.path.join(root, "usr/bin/zephyrix")))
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
            done = run([SIM, "--root", os.path.join(self.work, "sandbox"), "--speed", "max", "--plant", "manual",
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
        package = self.package()
        with open(package, "rb") as file:
            good = file.read()
        architecture = self.field(package, "Architecture")
        other = "armhf" if architecture != "armhf" else "amd64"
        sandbox = os.path.join(self.work, "sandbox")
        port = free_port()
        console = open(os.path.join(self.work, "sim.log"), "w+")
        sim = subprocess.Popen([SIM, "--root", sandbox, "--plant", "manual", "--status-interval", "0",
                                "--http-port", str(port)], stdout=console, stderr=subprocess.STDOUT)
        try:
            wait_for_port(sim, port, lambda: "no web interface")
            client = WebClient(port)
            client.cookie = installer_login(port)

            # Refused: nothing uploaded, not a package, another product's,
            # one for another architecture. Each refused upload is removed.
            attempts = [None, b"<html>firmware</html>\n", tiny_package(self.work, "solar-monitor", architecture),
                        tiny_package(self.work, "zephyrix", other)]
            for content in attempts:
                if content is not None:
                    self.assertEqual((200, b"Uploaded file: firmware.deb\n"), client.upload("firmware.deb", content))
                self.assertEqual((200, b"Upgrade failed\n"), client.request("POST", "/api/upgradefirmware/"))
                self.assertFalse(os.path.exists(os.path.join(sandbox, "var/www/data/firmware.deb")))

            # This build's own package: the install is recorded, not run.
            self.assertEqual((200, b"Uploaded file: firmware.deb\n"), client.upload("firmware.deb", good))
            self.assertEqual((200, b"Upgrade succeeded\n"), client.request("POST", "/api/upgradefirmware/"))
        finally:
            stop_process(sim, timeout=30)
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
        self.assertEqual(["upgrade refused: firmware.deb is not a Debian package",
                          "upgrade refused: firmware.deb is the package \"solar-monitor\", not zephyrix",
                          "upgrade refused: firmware.deb is built for \"%s\", this controller is %s"
                          % (other, architecture),
                          "upgrade to zephyrix %s %s started: %s"
                          % (self.field(package, "Version"), architecture, recorded[0])],
                         [entry.split(" (")[0] if entry.startswith("upgrade refused: firmware.deb is not") else entry
                          for entry in entries])


if __name__ == "__main__":
    unittest.main()
