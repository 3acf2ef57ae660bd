#!/usr/bin/env python3
"""System tests of zephyrix-sim: start the simulator from outside with
scenario files and read its trace, as a script or a user would.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it). Run one test: test_simulator.py -v SimulatorTest.test_cut_t1_lead
"""

import json
import os
import re
import shutil
import subprocess
import unittest

from simulator import SIM, run_while_progressing, scratch_directory

RELAY_1 = 0
DIFFERENTIAL_OPERATION = 2
HIGH_LIMIT = 3
NO_DIFFERENTIAL = 5
T1_MALFUNCTION = 21
OPEN_LOOP_RESIDENTIAL = 1
ZCOM_SYSTEM = 5


class Run:
    """One finished simulator run: its exit status, console and trace."""

    def __init__(self, status, stdout, stderr, trace):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.trace = trace

    def passes_between(self, first, last):
        """The trace records from `first` to `last` seconds of the run."""
        start = self.trace[0]["t"]
        return [r for r in self.trace if first <= r["t"] - start <= last]


class SimulatorTest(unittest.TestCase):
    def setUp(self):
        # On the RAM file system when there is one, as the simulator's own
        # sandboxes: the controller rewrites the board's files all the time.
        self.root = scratch_directory("zephyrix-system-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, relative, text):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)
        return path

    def write_settings(self, **solar_relay):
        """A settings file in the sandbox: an open-loop residential system with
        the factory solar relay and sensor settings but for the keys given. A
        section in the file replaces the factory one whole, so each section
        written is complete."""
        solar_relay_settings = {
            "onDifferentialTemperature": 9, "offDifferentialTemperature": 4, "usefulCollectorTemperature": 80,
            "useTankHighLimit": True, "tankHighLimitTemperature": 160, "tankHighLimitHysteresisTemperature": 5,
            "useTankAverage": False, "glycolConcentration": 0, "useVacationMode": False,
            "vacationModeTemperature": 120, "useFreezeRecirculationMode": True,
            "freezeRecirculationTemperature": 35, "useDrainBack": False}
        solar_relay_settings.update(solar_relay)
        sensor_settings = {
            "useGrundFosFlowSensor": True, "grundfosFlowLowRange": 10, "grundfosFlowHighRange": 200,
            "usePulseFlowSensor": False, "pulsesPerGallon": 10, "energyFlowSensorType": 1,
            "hotEnergyTemperatureSensorNumber": 0, "coldEnergyTemperatureSensorNumber": 5, "meteringMode": 1,
            "mainCircuitVoltage": 240, "mainCircuitCtHighRange": 50, "tankElementVoltage": 240,
            "tankElementCtHighRange": 20, "lineFrequency": 60, "pyranometerMode": 0, "pyranmometerConstant": 1.0}
        settings = {"systemSettings": {"systemType": 1},
                    "operationSettings": {"solarRelaySettings": solar_relay_settings},
                    "sensorSettings": sensor_settings}
        self.write("sandbox/etc/zephyrix/zephyrix.conf", json.dumps(settings, indent=2))

    def simulate(self, *arguments, scenario=None, console=True):
        command = [SIM] + (["--console"] if console else []) + ["--root", os.path.join(self.root, "sandbox"), "--speed", "max",
                   "--trace", os.path.join(self.root, "trace.jsonl"), "--status-interval", "0",
                   "--http-port", "0"]
        if scenario is not None:
            command += ["--scenario", self.write("scenario.txt", scenario)]
        command += list(arguments)
        trace_path = os.path.join(self.root, "trace.jsonl")
        done = run_while_progressing(command, trace_path)
        trace = []
        if os.path.exists(trace_path):
            with open(trace_path) as lines:
                trace = [json.loads(line) for line in lines]
        return Run(done.returncode, done.stdout, done.stderr, trace)

    def assertRan(self, run):
        self.assertEqual(0, run.status, run.stderr)
        self.assertTrue(run.trace, "no trace records")

    def test_bad_scenario_line_is_refused_with_its_number(self):
        run = self.simulate("--plant", "manual", "--duration", "10",
                            scenario="# fine\n0 T1 100\n5 T8 100\n")
        self.assertEqual(2, run.status)
        self.assertIn("line 3", run.stderr)
        self.assertIn("T8", run.stderr)
        self.assertEqual([], run.trace)

    def test_bad_options_exit_2_and_help_exits_0(self):
        for arguments in (["--speed", "0"], ["--plant", "cloudy"], ["--start", "2024-02-30 00:00:00"],
                          ["--http-port", "70000"], ["--frobnicate"]):
            run = self.simulate(*arguments)
            self.assertEqual(2, run.status, arguments)
            self.assertIn("zephyrix-sim: ", run.stderr)
        done = subprocess.run([SIM, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(0, done.returncode)
        for option in ("--root", "--start", "--tz", "--speed", "--duration", "--plant", "--scenario",
                       "--trace", "--http-port", "--modbus-port", "--monitor-host"):
            self.assertIn(option, done.stdout)

    def test_trace_has_one_record_per_pass_with_every_field(self):
        # The controller runs in the zone of its settings (the factory zone
        # when there is no file): this one names the zone of --tz.
        self.write("sandbox/etc/zephyrix/zephyrix.conf",
                   json.dumps({"datetimeSettings": {"timezone": "US/Eastern"}}))
        run = self.simulate("--plant", "manual", "--duration", "30", "--start", "2024-07-04 12:00:00",
                            "--tz", "US/Eastern")
        self.assertRan(run)
        # One pass a second.
        self.assertIn(len(run.trace), (30, 31))
        self.assertEqual(list(range(run.trace[0]["t"], run.trace[0]["t"] + len(run.trace))),
                         [r["t"] for r in run.trace])
        first = run.trace[0]
        self.assertEqual("2024/07/04 12:00:00", first["time"])
        self.assertEqual(7, len(first["T"]))
        for value in first["T"]:
            self.assertAlmostEqual(70.0, value, delta=0.5)
        self.assertEqual({"vfs", "pulse"}, set(first["flow"]))
        self.assertIn("pressure", first)
        self.assertEqual([0, 0, 0], first["relays"])
        self.assertEqual(2, len(first["pumps"]))
        self.assertIsInstance(first["status"], int)
        self.assertIsInstance(first["message"], str)
        self.assertIs(False, first["override"])
        self.assertNotIn("plant", first)
        self.assertIn("passes", run.stdout)

    def test_factory_differential_keeps_relay_open_for_5_f(self):
        # No settings file: the factory on differential is above 5 F.
        run = self.simulate("--plant", "manual", "--duration", "60",
                            scenario="0 T1 90\n0 T2 85\n")
        self.assertRan(run)
        for record in run.trace:
            self.assertEqual(0, record["relays"][RELAY_1], record)
        self.assertEqual(NO_DIFFERENTIAL, run.trace[-1]["status"])

    def test_manual_scenario_reproduces_differential_on_off(self):
        self.write_settings(onDifferentialTemperature=18, offDifferentialTemperature=5,
                            usefulCollectorTemperature=80)
        scenario = """
            0   T2 82
            0   T1 90      # D 8: below the on differential
            20  T1 101     # D 19: on
            40  T1 88      # D 6: stays on
            60  T1 86      # D 4: off
            80  T1 99      # D 17: stays off
            100 T2 50      # collector 79 F with D 49: too cold to be useful
            100 T1 79
            120 T1 81      # useful again: on
        """
        run = self.simulate("--plant", "manual", "--duration", "140", scenario=scenario)
        self.assertRan(run)
        expected = [(2, 18, 0, NO_DIFFERENTIAL), (22, 38, 1, DIFFERENTIAL_OPERATION),
                    (42, 58, 1, DIFFERENTIAL_OPERATION), (62, 78, 0, NO_DIFFERENTIAL),
                    (82, 98, 0, NO_DIFFERENTIAL), (102, 118, 0, 6), (122, 138, 1, DIFFERENTIAL_OPERATION)]
        for first, last, relay, status in expected:
            records = run.passes_between(first, last)
            self.assertTrue(records)
            for record in records:
                self.assertEqual((relay, status), (record["relays"][RELAY_1], record["status"]),
                                 "at %s" % record["time"])
        # The temperatures are those the controller's sensors read.
        self.assertAlmostEqual(81.0, run.trace[-1]["T"][0], delta=0.5)
        self.assertAlmostEqual(50.0, run.trace[-1]["T"][1], delta=0.5)

    def test_steps_at_the_start_are_scaled_with_the_loaded_sensor_settings(self):
        # Factory scaling (no file), and a file whose flow sensor has
        # another range than the factory one.
        for settings_file, flow in ((False, 5.0), (True, 2.5)):
            shutil.rmtree(os.path.join(self.root, "sandbox"), ignore_errors=True)
            if settings_file:
                self.write_settings()
            run = self.simulate("--plant", "manual", "--duration", "5", scenario="0 VFS_FLOW %s\n" % flow)
            self.assertRan(run)
            for record in run.trace:
                self.assertAlmostEqual(flow, record["flow"]["vfs"], delta=0.05 * flow, msg=settings_file)

    def test_steps_at_time_0_are_the_board_at_power_on(self):
        # The selector closed when the controller starts makes a ZCOM system
        # of the loaded one; a step a second later is a change while running.
        for step, system_type in (("0 ZCOM closed", ZCOM_SYSTEM), ("0 ZCOM open", OPEN_LOOP_RESIDENTIAL)):
            shutil.rmtree(os.path.join(self.root, "sandbox"), ignore_errors=True)
            self.write_settings()
            run = self.simulate("--plant", "manual", "--duration", "3", scenario=step + "\n0 T1 150\n")
            self.assertRan(run)
            with open(os.path.join(self.root, "sandbox/etc/zephyrix/zephyrix.conf")) as saved:
                self.assertEqual(system_type, json.load(saved)["systemSettings"]["systemType"], step)
            # The sensor steps of time 0 are there from the first pass on.
            self.assertAlmostEqual(150, run.trace[0]["T"][0], delta=0.6)

    def test_controller_console_goes_to_a_log_file_and_the_terminal_keeps_the_simulators_lines(self):
        run = self.simulate("--plant", "manual", "--start", "2024-03-20 10:05:00", "--duration", "600",
                            "--status-interval", "300", console=False)
        self.assertRan(run)
        log = os.path.join(self.root, "sandbox", "zephyrix-console.log")
        self.assertIn("zephyrix-sim: controller console in " + log, run.stdout)
        lines = run.stdout.splitlines()
        # The simulator's own lines, the status lines and the banner; none of
        # the controller's (the energy meter's, the workers').
        self.assertTrue(all(line.startswith(("zephyrix-sim: ", "Zephyrix Controller Application")) or
                            re.match(r"^\d{4}/\d\d/\d\d ", line) for line in lines), run.stdout)
        self.assertEqual(2, len([line for line in lines if re.match(r"^\d{4}/", line)]), run.stdout)
        self.assertEqual("", run.stderr)
        with open(log) as console:
            text = console.read()
        self.assertIn("MonitorThread started", text)
        self.assertIn("Build monitoring Sensor Info", text)

    def test_sub_second_steps_happen_at_their_own_time(self):
        # A 50 ms press of S1 between two plant steps: the 10 ms sampling
        # loop sees it only if the press and the release are not applied
        # together.
        run = self.simulate("--plant", "manual", "--duration", "5",
                            scenario="3.20 S1 press\n3.25 S1 release\n")
        self.assertRan(run)
        self.assertEqual(1, run.stdout.count("S1 button pressed"), run.stdout)

    @unittest.skipIf(os.environ.get("ZX_SANITIZE"),
                     "under a sanitizer the two runs take too long")
    def test_max_speed_run_repeats_byte_for_byte(self):
        scenario = """
            120.25  T2 open
            150.5   T2 78.25
            200.125 PULSE_FLOW 2
            300.01  T1 short
            300.51  T1 120
        """
        outputs = []
        for _ in range(2):
            shutil.rmtree(os.path.join(self.root, "sandbox"), ignore_errors=True)
            run = self.simulate("--duration", "900", "--start", "2024-03-20 10:00:00", scenario=scenario)
            self.assertRan(run)
            with open(os.path.join(self.root, "trace.jsonl"), "rb") as trace, \
                    open(os.path.join(self.root, "sandbox/var/www/data/status2.csv"), "rb") as log:
                outputs.append((trace.read(), log.read()))
        self.assertEqual(901, outputs[0][0].count(b"\n"))
        self.assertTrue(outputs[0][1])
        self.assertEqual(outputs[0][0], outputs[1][0], "the traces differ")
        self.assertEqual(outputs[0][1], outputs[1][1], "the logs differ")

    def test_cut_t1_lead_opens_relay_1_with_status_21(self):
        scenario = """
            0  T1 150
            0  T2 80
            20 T1 open
            40 T1 150
        """
        run = self.simulate("--plant", "manual", "--duration", "60", scenario=scenario)
        self.assertRan(run)
        for record in run.passes_between(2, 18) + run.passes_between(42, 58):
            self.assertEqual((1, DIFFERENTIAL_OPERATION), (record["relays"][RELAY_1], record["status"]))
        for record in run.passes_between(22, 38):
            self.assertEqual((0, T1_MALFUNCTION), (record["relays"][RELAY_1], record["status"]))
            self.assertEqual(0, record["pumps"][0])
            self.assertEqual("Collector sensor T1 is malfunctioning.\nSolar operation on R1 is disabled",
                             record["message"])

    def test_sim_s1_copy_refused_without_media_at_media(self):
        scenario = """
            0  MEDIA unmounted
            5  S1 press
            6  S1 release
            8  MEDIA mounted
            10 S1 press
        """
        run = self.simulate("--plant", "manual", "--duration", "15", scenario=scenario)
        self.assertRan(run)
        refused = run.stdout.find("S1 copy refused: no removable media is mounted at /media")
        self.assertNotEqual(-1, refused, run.stdout)
        # Mounted again, the next press copies (or reports why it could not).
        self.assertEqual(-1, run.stdout.find("S1 copy of", 0, refused), run.stdout)
        self.assertNotEqual(-1, run.stdout.find("S1 copy of", refused), run.stdout)
        self.assertEqual(1, run.stdout.count("S1 copy refused"), run.stdout)

    @unittest.skipIf(os.environ.get("ZX_SANITIZE"),
                     "the 10 ms sampling loop makes a simulated day take too long under a sanitizer")
    def test_sunny_day_runs_the_solar_pump_from_morning_to_evening_below_the_high_limit(self):
        # The daylight part of a day, from before the pump starts until the
        # collector has cooled (about 100 s here: every simulated second costs
        # a hundred passes of the 10 ms sampling loop). The tank reaches the
        # high limit in the afternoon.
        high_limit = 140
        self.write_settings(tankHighLimitTemperature=high_limit)
        hours = 11
        run = self.simulate("--plant", "sunny", "--tank", "80", "--start", "2024-03-20 06:45:00",
                            "--duration", str(hours * 3600))
        self.assertRan(run)
        # One record per operation pass: a pass a second.
        seconds = [r["t"] for r in run.trace]
        self.assertEqual(list(range(seconds[0], seconds[0] + len(seconds))), seconds)
        self.assertGreaterEqual(len(run.trace), hours * 3600)

        closed = [r for r in run.trace if r["relays"][RELAY_1]]
        self.assertTrue(closed, "relay 1 never closed")
        first_on, last_on = closed[0]["time"][11:], closed[-1]["time"][11:]
        self.assertTrue("07:00:00" <= first_on <= "09:00:00", first_on)
        self.assertTrue("15:00:00" <= last_on <= "17:15:00", last_on)
        self.assertGreater(len(closed), 5 * 3600, "relay 1 closed for hours, not minutes")
        for record in run.passes_between(len(run.trace) - 1800, len(run.trace)):
            self.assertEqual(0, record["relays"][RELAY_1], record["time"])

        # The controller stopped the loop at the tank's high limit and kept
        # the tank (T2 as it reads it, the plant's tank bottom) from passing it.
        self.assertIn(HIGH_LIMIT, [r["status"] for r in run.trace])
        self.assertLessEqual(max(r["T"][1] for r in run.trace), high_limit + 0.5)
        self.assertLessEqual(max(r["plant"]["tankBottom"] for r in run.trace), high_limit + 0.5)

        start, end = run.trace[0]["plant"], run.trace[-1]["plant"]
        self.assertGreater(end["tankTop"], start["tankTop"] + 20)
        self.assertGreater(end["tankBottom"], start["tankBottom"] + 20)
        self.assertGreater(end["heatDeliveredBtu"], 20000)

if __name__ == "__main__":
    unittest.main()
