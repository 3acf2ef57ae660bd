#!/usr/bin/env python3
"""System tests of the display link: zephyrix-sim serves its display port,
linked to one end of a socat pseudo-terminal pair; the test plays the panel on
the other end, frame by frame.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it). Run one test: test_display.py -v DisplayTest.test_display_command_table
"""

import json
import os
import select
import shutil
import signal
import subprocess
import time
import unittest

from simulator import SIM, scratch_directory, stop_process
DISPLAY_EPOCH = 315532800
FACTORY_SOLAR_FORM = "9,4,0,80,120,0,160,1"  # on/off differential ... use high limit


class DisplayTest(unittest.TestCase):
    def setUp(self):
        self.root = scratch_directory("zephyrix-display-")
        self.sandbox = os.path.join(self.root, "sandbox")
        self.device = os.path.join(self.root, "display")
        self.panel_path = os.path.join(self.root, "panel")
        self.socat = None
        self.sim = None
        self.panel = None
        self.start_socat()

    def tearDown(self):
        if self.panel is not None:
            os.close(self.panel)
        if self.sim is not None:
            stop_process(self.sim, signal.SIGINT, timeout=20)
        self.stop_socat()
        shutil.rmtree(self.root, ignore_errors=True)

    def start_socat(self):
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.device, "pty,raw,echo=0,link=" + self.panel_path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_for(lambda: os.path.exists(self.device) and os.path.exists(self.panel_path), "socat's ptys")

    def stop_socat(self):
        if self.socat is not None:
            self.socat.terminate()
            self.socat.wait(timeout=10)
            self.socat = None

    def wait_for(self, condition, what, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return
            time.sleep(0.02)
        self.fail("timed out waiting for " + what)

    def output(self, name):
        with open(os.path.join(self.root, name), errors="replace") as text:
            return text.read()

    def start_sim(self, *arguments, scenario=None):
        command = [SIM, "--console", "--root", self.sandbox, "--plant", "manual", "--status-interval", "0", "--http-port", "0",
                   "--display-device", self.device, "--trace", os.path.join(self.root, "trace.jsonl")]
        if scenario is not None:
            path = os.path.join(self.root, "scenario.txt")
            with open(path, "w") as out:
                out.write(scenario)
            command += ["--scenario", path]
        command += list(arguments)
        with open(os.path.join(self.root, "stdout"), "w") as stdout, \
                open(os.path.join(self.root, "stderr"), "w") as stderr:
            self.sim = subprocess.Popen(command, stdout=stdout, stderr=stderr)
        self.wait_for(lambda: "Zephyrix Controller Application" in self.output("stdout") or self.sim.poll() is not None,
                      "the simulator to start")
        self.assertIsNone(self.sim.poll(), self.output("stderr"))
        self.open_panel()
        # What the thread wrote to the port when it started.
        self.banner = self.read_for(0.3)

    def open_panel(self):
        if self.panel is not None:
            os.close(self.panel)
        self.panel = os.open(self.panel_path, os.O_RDWR | os.O_NOCTTY)

    def read_for(self, seconds):
        received = b""
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.panel], [], [], 0.02)
            if ready:
                received += os.read(self.panel, 4096)
        return received

    def ask(self, frame, quiet=0.4):
        """Sends frame bytes; returns the first reply, or b"" when none comes
        within `quiet` seconds."""
        os.write(self.panel, frame)
        received = b""
        end = time.time() + 10
        while time.time() < end:
            ready, _, _ = select.select([self.panel], [], [], quiet if not received else 0.05)
            if not ready:
                if not received or received.endswith(b"!"):
                    break
                continue
            received += os.read(self.panel, 4096)
            if received.startswith(b"@") and received.endswith(b"!"):
                break
        return received

    def trace(self):
        with open(os.path.join(self.root, "trace.jsonl")) as lines:
            return [json.loads(line) for line in lines if line.endswith("\n")]

    def test_display_command_table(self):
        self.start_sim("--speed", "1", "--tz", "UTC", "--start", "2020-01-01 00:00:00",
                       scenario="0 T1 150\n0 T2 120\n0 T3 130\n0 T4 90\n0 T5 80\n0 T6 100\n0 T7 60\n")
        started = time.time()
        self.assertEqual(b"starting display listening\r\n", self.banner)
        # The display time counts from 1980; the clock started at 2020-01-01
        # 00:00:00 UTC a moment ago.
        reply = self.ask(b"@T!")
        self.assertRegex(reply, rb"^@T\d+!$")
        self.assertGreaterEqual(int(reply[2:-1]), 1262304000)
        self.assertLessEqual(int(reply[2:-1]), 1262304000 + int(time.time() - started) + 2)

        table = [
            (b"@t!", rb"^@T126230\d{4}!$"),
            (b"@H!", rb"^$"),
            (b"@h!", rb"^$"),
            (b"@!", rb"^@Failed!$"),
            (b"@E!", rb"^@E0,0,0,0,0,0,0,0!$"),
            (b"@e!", rb"^@E0,0,0,0,0,0,0,0!$"),
            # The network form: the joined SSID (none on the simulated
            # board) and the configured passphrase (none from the factory).
            (b"@W!", rb"^@W,!$"),
            (b"@w!", rb"^@W,!$"),
            (b"@UT1,2,3,4,5!", rb"^@Updated!$"),
            (b"@UN!", rb"^@Failed!$"),
            (b"@UNhome,secret!", rb"^@Failed!$"),
            (b"@U!", rb"^@Failed!$"),
            (b"@UX!", rb"^@Failed!$"),
            (b"@u!", rb"^@Failed!$"),
            (b"@v0!", rb"^@Failed!$"),
            (b"@Q!", rb"^@Failed!$"),
            # Factory solar settings, no address on the wireless interface,
            # the factory gateway and mask, DHCP, WPA, no drain-back, no
            # override, operation status 2 (T1 30 F above T2: differential
            # operation).
            (b"@P!", rb"^@P9,4,0,80,120,0,160,1,0,0,0,0,192,168,1,1,255,255,255,0,0,2,0,0,2!$"),
            (b"@p!", rb"^@P9,4,0,80,120,0,160,1,0,0,0,0,192,168,1,1,255,255,255,0,0,2,0,0,2!$"),
        ]
        for frame, expected in table:
            with self.subTest(frame=frame):
                self.assertRegex(self.ask(frame), expected)

        # Leading bytes are skipped; the status form has the readings.
        for frame in (b"xx@S!", b"@s!"):
            reply = self.ask(frame)
            self.assertRegex(reply, rb"^@S[^!]*!$")
            fields = reply[2:-1].decode().split(",")
            self.assertEqual(14, len(fields), reply)
            for value, expected in zip(fields[:7], (150, 120, 130, 90, 80, 100, 60)):
                self.assertAlmostEqual(expected, float(value), delta=0.6)
                self.assertRegex(value, r"^-?\d+\.\d{6}$")
            self.assertEqual(["0.000000"] * 5, fields[7:12])
            self.assertEqual("0", fields[12])
            self.assertEqual("2", fields[13])

    def test_display_updates_apply_whole_or_not_at_all(self):
        self.start_sim("--speed", "10", scenario="0 T1 100\n0 T2 95\n")
        settings_file = os.path.join(self.sandbox, "etc/zephyrix/zephyrix.conf")
        self.assertFalse(os.path.exists(settings_file))

        # A garbled update changes nothing, live or saved.
        self.assertEqual(b"@Failed!", self.ask(b"@UO18,5,abc!"))
        self.assertEqual(b"@Failed!", self.ask(b"@UO18,5,50,82,120,0,160,1!"))
        self.assertTrue(self.ask(b"@P!").startswith(b"@P" + FACTORY_SOLAR_FORM.encode() + b","))
        self.assertFalse(os.path.exists(settings_file))

        self.assertEqual(b"@Updated!", self.ask(b"@UO18,5,50,82,120,0,160,1,0!"))
        self.assertTrue(self.ask(b"@P!").startswith(b"@P18,5,50,82,120,0,160,1,"))
        with open(settings_file) as saved:
            solar = json.load(saved)["operationSettings"]["solarRelaySettings"]
        self.assertEqual((18, 5, 50, 82, 120, False, 160, True, False),
                         (solar["onDifferentialTemperature"], solar["offDifferentialTemperature"],
                          solar["glycolConcentration"], solar["usefulCollectorTemperature"],
                          solar["vacationModeTemperature"], solar["useVacationMode"],
                          solar["tankHighLimitTemperature"], solar["useTankHighLimit"], solar["useDrainBack"]))

        # The override drives the relays and pumps until its 30 s run out.
        self.assertEqual(b"@Updated!", self.ask(b"@V1,1,0,1,60.5,40,30!"))
        asked = len(self.trace())
        self.wait_for(lambda: any(r["override"] for r in self.trace()[asked:]), "the override in the trace")
        driven = [r for r in self.trace()[asked:] if r["override"]][-1]
        self.assertEqual([1, 0, 1], driven["relays"])
        self.assertEqual([60.5, 40.0], driven["pumps"])
        status = self.ask(b"@S!").decode()[2:-1].split(",")
        self.assertEqual(["60.500000", "40.000000", "1"], status[10:13])

        # A garbled override frame leaves the override as it is.
        self.assertEqual(b"@Failed!", self.ask(b"@V1,0,1,0,10,10,x!"))
        self.assertEqual(b"@Failed!", self.ask(b"@V1,0,1!"))
        status = self.ask(b"@S!").decode()[2:-1].split(",")
        self.assertEqual(["60.500000", "40.000000", "1"], status[10:13])

        self.wait_for(lambda: not self.trace()[-1]["override"], "the override to time out", timeout=30)
        ended = self.trace()[-1]
        self.assertEqual([0, 0], [int(p) for p in ended["pumps"]])
        self.assertEqual(0, ended["relays"][1])

        self.assertEqual(b"@Updated!", self.ask(b"@V1,0,1,0,25,0,600!"))
        self.assertEqual(b"@Updated!", self.ask(b"@V0!"))
        self.assertEqual("0", self.ask(b"@S!").decode()[2:-1].split(",")[12])

    def test_display_noise_and_a_hung_up_line(self):
        self.start_sim("--speed", "1")
        # An over-long body is dropped; the next frame is served.
        self.assertEqual(b"", self.ask(b"@" + b"x" * 300, quiet=0.5))
        reply = self.ask(b"yy!@E!")
        self.assertEqual(b"@E0,0,0,0,0,0,0,0!", reply)
        self.assertIn("dropped a frame longer than 256 bytes", self.output("stderr"))

        # The line hangs up (the ptys vanish); the thread reports it once and
        # opens the port again when it is back.
        os.close(self.panel)
        self.panel = None
        self.stop_socat()
        time.sleep(3)
        self.start_socat()
        self.open_panel()
        self.wait_for(lambda: "open again" in self.output("stderr"), "the port to be opened again")
        self.assertEqual(b"@E0,0,0,0,0,0,0,0!", self.ask(b"@E!"))
        self.assertEqual(1, self.output("stderr").count("display port /dev/ttyO1 lost"), self.output("stderr"))
        self.assertIsNone(self.sim.poll())


if __name__ == "__main__":
    unittest.main()
