#!/usr/bin/env python3
"""System tests of the controller's records: the CSV data log that zephyrix-sim
leaves in its sandbox, and the metering of the open interval against the
plant's own delivered heat.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it).
"""

import csv
import json
import os
import shutil
import unittest

from simulator import SIM, run_while_progressing, scratch_directory


class RecordsTest(unittest.TestCase):
    def setUp(self):
        self.root = scratch_directory("zephyrix-records-")
        self.sandbox = os.path.join(self.root, "sandbox")
        self.trace_path = os.path.join(self.root, "trace.jsonl")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def simulate(self, start, seconds):
        command = [SIM, "--console", "--root", self.sandbox, "--speed", "max", "--status-interval", "0",
                   "--plant", "sunny", "--start", start, "--duration", str(seconds),
                   "--trace", self.trace_path, "--http-port", "0"]
        done = run_while_progressing(command, self.trace_path)
        self.assertEqual(0, done.returncode, done.stderr)
        with open(self.trace_path) as lines:
            return [json.loads(line) for line in lines]

    def read_csv(self, relative):
        with open(os.path.join(self.sandbox, relative), newline="") as data:
            return list(csv.reader(data))

    def test_records_one_hour_of_sun_logged_and_metered(self):
        # The log thread looks at the clock every 5 s: the 12:00 slot is
        # taken within a few seconds of it.
        trace = self.simulate("2024-06-21 11:00:00", 3615)
        for relative in ("var/www/data/status2.csv", "media/status2.csv"):
            rows = self.read_csv(relative)
            self.assertEqual(7, len(rows), relative)  # the header and one row per 10 minutes
            self.assertTrue(all(len(row) == 39 for row in rows), relative)
            stamps = [row[0] for row in rows[1:]]
            self.assertEqual(["2024/06/21 11:%02d:00" % m for m in (10, 20, 30, 40, 50)] + ["2024/06/21 12:00:00"],
                             stamps)
        # The uploader closes the interval into today's total every ten
        # minutes (nothing listens at the simulator's default monitoring
        # port: the close happens all the same).
        delivered = trace[-1]["plant"]["heatDeliveredBtu"] - trace[0]["plant"]["heatDeliveredBtu"]
        with open(os.path.join(self.sandbox, "var/lib/zephyrix/energy.json")) as saved:
            today_kbtu = json.load(saved)["dailyEnergy"][-1]["data"]
        metered = today_kbtu * 1000 + trace[-1]["meteredIntervalBtu"]
        self.assertGreater(delivered, 5000)  # an hour of midday sun on two collectors
        self.assertAlmostEqual(1.0, metered / delivered, delta=0.1)


if __name__ == "__main__":
    unittest.main()
