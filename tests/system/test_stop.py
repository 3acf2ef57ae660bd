#!/usr/bin/env python3
"""System tests of the controller's stop: SIGTERM ends zephyrix-sim as the
service stop ends the controller on the board (outputs safe, the open energy
interval saved, exit 0 within 5 s), and after a SIGKILL the service's stop
action (--safe-outputs) makes the outputs safe and the next start recovers
the checkpointed interval.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it).
"""

import json
import os
import shutil
import signal
import subprocess
import time
import unittest

from simulator import SIM, read_log, scratch_directory

RELAY_GPIOS = (66, 67, 69)


class StopTest(unittest.TestCase):
    def setUp(self):
        self.root = scratch_directory("zephyrix-stop-")
        self.sandbox = os.path.join(self.root, "sandbox")
        self.trace = os.path.join(self.root, "trace.jsonl")
        self.log = open(os.path.join(self.root, "sim.log"), "w+")
        self.sim = None

    def tearDown(self):
        if self.sim is not None and self.sim.poll() is None:
            self.sim.kill()
            self.sim.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def console(self):
        return read_log(self.log)

    def start_in_the_sun(self):
        """Midday on the sunny plant, as fast as the machine allows; returns
        once the collector loop runs and the open interval holds energy."""
        self.sim = subprocess.Popen([SIM, "--console", "--root", self.sandbox, "--plant", "sunny", "--speed", "max",
                                     "--start", "2024-06-21 12:01:00", "--http-port", "0", "--status-interval", "0",
                                     "--trace", self.trace], stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and self.sim.poll() is None:
            record = self.last_record()
            if record and record["relays"][0] and record["meteredIntervalBtu"] > 100:
                return record
            time.sleep(0.05)
        self.fail("the collector loop never ran: " + self.console()[-2000:])

    def last_record(self):
        try:
            with open(self.trace) as lines:
                whole = [line for line in lines if line.endswith("\n")]
        except FileNotFoundError:
            return None
        return json.loads(whole[-1]) if whole else None

    def relays(self):
        values = []
        for gpio in RELAY_GPIOS:
            with open(os.path.join(self.sandbox, "sys/class/gpio/gpio%d/value" % gpio)) as value:
                values.append(int(value.read()))
        return values

    def pump_speeds(self):
        speeds = []
        for pin in ("P9_14", "P9_16"):
            for parent, children, _ in os.walk(os.path.join(self.sandbox, "sys/devices")):
                for child in children:
                    if child.startswith("pwm_test_%s." % pin):
                        directory = os.path.join(parent, child)
                        with open(os.path.join(directory, "period")) as period, \
                                open(os.path.join(directory, "duty")) as duty:
                            # Wired inverted: the duty is the part not driven.
                            speeds.append(round((1 - int(duty.read()) / int(period.read())) * 100, 3))
        return speeds

    def energy_file(self):
        with open(os.path.join(self.sandbox, "var/lib/zephyrix/energy.json")) as saved:
            return json.load(saved)

    def test_stop_sigterm_leaves_outputs_safe_and_saves_the_open_interval(self):
        self.start_in_the_sun()
        self.assertEqual(1, self.relays()[0])
        sent = time.monotonic()
        self.sim.send_signal(signal.SIGTERM)
        self.assertEqual(0, self.sim.wait(timeout=30))
        self.assertLess(time.monotonic() - sent, 5.0, self.console()[-2000:])
        self.assertEqual([0, 0, 0], self.relays())
        self.assertEqual([0, 0], self.pump_speeds())
        saved = self.energy_file()
        self.assertGreaterEqual(saved["closedIntervals"], 1)
        self.assertGreater(saved["lifetimeEnergy"], 0)
        self.assertIn("Zephyrix stopped", self.console())

    def test_stop_sigkill_then_stop_action_and_checkpoint_recovered(self):
        self.start_in_the_sun()
        self.sim.send_signal(signal.SIGKILL)
        self.sim.wait(timeout=30)
        self.assertEqual(1, self.relays()[0], "a killed controller leaves relay 1 closed")
        done = subprocess.run([SIM, "--console", "--root", self.sandbox, "--safe-outputs"], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual([0, 0, 0], self.relays())
        self.assertEqual([0, 0], self.pump_speeds())
        with open(os.path.join(self.sandbox, "var/lib/zephyrix/energy-interval.json")) as checkpoint:
            open_btu = json.load(checkpoint)["intervalEnergyBtu"]
        self.assertGreater(open_btu, 0)
        again = subprocess.run([SIM, "--console", "--root", self.sandbox, "--plant", "sunny", "--speed", "max", "--start",
                                "2024-06-21 12:20:00", "--duration", "1", "--http-port", "0", "--status-interval",
                                "0"], capture_output=True, text=True, timeout=300)
        self.assertEqual(0, again.returncode, again.stderr)
        self.assertIn("Recovered %.1f BTU of an interval left open at 2024/06/21 12:" % open_btu, again.stdout)


if __name__ == "__main__":
    unittest.main()
