#!/usr/bin/env python3
"""Browser tests of the web pages: zephyrix-sim serves them on a free port
of 127.0.0.1 and Debian's Chromium, driven by playwright-core
(pages_browser.mjs), uses them as a person would.

The pages are built first (scripts/build-pages.sh, quick when up to date).
Set ZX_PAGES_SCREENSHOTS=DIR to have the sunny-day and stopped-controller tests
save screenshots.
Run one test: test_pages.py -v PagesTest.test_pages_override_closes_relay_2
"""

import json
import os
import re
import shutil
import subprocess
import time
import unittest
import urllib.request

from simulator import FACTORY_PASSWORD, INSTALLER_PASSWORD, SIM, free_port, installer_login, scratch_directory, stop_process

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def degrees(text):
    """The number of a temperature as the page shows it ("100.0 °F")."""
    return float(re.match(r"\s*(-?[0-9.]+)", text).group(1))


def seconds_left(banner):
    minutes, seconds = re.search(r"ends in (\d+):(\d\d)", banner).groups()
    return int(minutes) * 60 + int(seconds)


class PagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([os.path.join(REPO, "scripts", "build-pages.sh")], check=True, timeout=600)

    def setUp(self):
        self.root = scratch_directory("zephyrix-pages-")
        self.sim = None

    def tearDown(self):
        if self.sim is not None:
            stop_process(self.sim)
            self.console.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, relative, text):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)
        return path

    def start(self, *arguments, scenario=None, factory_password=False):
        """Starts the simulator with its web server and waits until it answers;
        the installer's password is set unless the factory one is wanted."""
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        command = [SIM, "--console", "--root", os.path.join(self.root, "sandbox"), "--http-port", str(self.port),
                   "--trace", os.path.join(self.root, "trace.jsonl"), "--status-interval", "0"]
        if scenario is not None:
            command += ["--scenario", self.write("scenario.txt", scenario)]
        command += list(arguments)
        self.console = open(os.path.join(self.root, "console.txt"), "w")
        self.sim = subprocess.Popen(command, stdout=self.console, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120
        while True:
            self.assertIsNone(self.sim.poll(), "the simulator ended: " + self.console_text())
            try:
                with urllib.request.urlopen(self.base + "/api/status/system/", timeout=2) as answer:
                    if answer.status == 200:
                        break
            except OSError:
                pass
            self.assertLess(time.monotonic(), deadline, "no web server on " + self.base)
            time.sleep(0.2)
        if not factory_password:
            installer_login(self.port)

    def console_text(self):
        self.console.flush()
        with open(os.path.join(self.root, "console.txt")) as text:
            return text.read()[-3000:]

    def browser(self, action, **options):
        done = subprocess.run(["node", os.path.join(HERE, "pages_browser.mjs"), action, self.base, json.dumps(options)],
                              capture_output=True, text=True, timeout=240)
        self.assertEqual(0, done.returncode, done.stderr)
        result = json.loads(done.stdout.strip().splitlines()[-1])
        # The simulator's console tells why a page could not be used.
        self.assertNotIn("failed", result, "%s\nsimulator console:\n%s" % (result.get("failed"), self.console_text()))
        self.assertEqual([], result["errors"], self.console_text())
        return result

    def trace(self):
        with open(os.path.join(self.root, "trace.jsonl")) as lines:
            return [json.loads(line) for line in lines if line.strip()]

    def test_pages_dashboard_shows_and_follows_the_scenario(self):
        # T1 flips between 100 and 140 °F every simulated minute for long
        # enough: however late the page is ready on a busy machine, it shows
        # one value and then follows the next flip.
        flips = "".join("%d T1 %d\n" % (minute * 60, 140 if minute % 2 else 100) for minute in range(60))
        self.start("--plant", "manual", "--speed", "5", scenario=flips)
        seen = self.browser("dashboard", changeTimeoutMs=120000)
        self.assertEqual("T1 · Collector", seen["firstName"])
        shown = sorted((degrees(seen["first"]), degrees(seen["second"])))
        self.assertAlmostEqual(100.0, shown[0], delta=0.6)
        self.assertAlmostEqual(140.0, shown[1], delta=0.6)
        self.assertIn("°F", seen["first"])
        # 100 °F or 140 °F in Celsius, as the next flip may have come.
        celsius = degrees(seen["celsius"])
        self.assertTrue(abs(celsius - 37.8) <= 0.4 or abs(celsius - 60.0) <= 0.4, seen["celsius"])
        self.assertIn("°C", seen["celsius"])
        self.assertFalse(seen["staleShown"])
        print("dashboard: %d bytes transferred, first full render %.0f ms; files %s"
              % (seen["weight"]["bytes"], seen["renderMs"], seen["weight"]["files"]))

    def test_pages_alarm_banner_follows_a_sensor_fault(self):
        self.start("--plant", "manual", "--speed", "5", scenario="0 T1 100\n20 T1 open\n400 T1 100\n")
        seen = self.browser("alarms")
        self.assertIn("T1", seen["text"])
        self.assertTrue(seen["onNetwork"])

    def test_pages_login_and_a_setting_that_survives_reload(self):
        self.start("--plant", "manual", "--speed", "1")
        seen = self.browser("settings", password=INSTALLER_PASSWORD, onDifferential=12)
        self.assertEqual("Wrong password.", seen["wrongMessage"])
        self.assertFalse(seen["settingsShownAfterWrong"])
        self.assertEqual("9", seen["before"])
        self.assertEqual("Saved.", seen["savedMessage"])
        self.assertEqual("12", seen["afterReload"])
        self.assertEqual({"scrollY": 0, "focused": "BODY"}, seen["opened"])
        self.assertIn("On differential", seen["refusedMessage"])
        with open(os.path.join(self.root, "sandbox", "etc", "zephyrix", "zephyrix.conf")) as saved:
            settings = json.load(saved)
        solar = settings["operationSettings"]["solarRelaySettings"]
        self.assertEqual(12, solar["onDifferentialTemperature"])
        # The rest of the group went back as it was.
        self.assertEqual(4, solar["offDifferentialTemperature"])
        self.assertEqual(160, solar["tankHighLimitTemperature"])
        self.assertEqual(["loginPasswordHash"], list(settings["loginSettings"]))
        self.assertNotIn(INSTALLER_PASSWORD, json.dumps(settings))

    def test_pages_first_factory_login_asks_for_a_new_password_first(self):
        self.start("--plant", "manual", "--speed", "1", factory_password=True)
        seen = self.browser("firstLogin", password=FACTORY_PASSWORD, newPassword="barn owl 42")
        self.assertFalse(seen["settingsBeforeChange"])
        self.assertIn("Choose a password other than the factory one", seen["factoryRefused"])
        self.assertTrue(seen["settingsAfterChange"])
        self.assertTrue(seen["newPasswordLogsIn"])
        self.assertEqual(401, seen["factoryLoginAfter"])

    def test_pages_override_closes_relay_2_and_counts_down(self):
        self.start("--plant", "manual", "--speed", "1")
        # Five minutes, not the controller's one-hour default: the page's
        # duration reaches the override.
        seen = self.browser("override", password=INSTALLER_PASSWORD, seconds=300)
        first, second = seconds_left(seen["banner1"]), seconds_left(seen["banner2"])
        self.assertLessEqual(first, 300)
        self.assertGreater(first, 280)
        self.assertLess(second, first)
        self.assertEqual(["OFF", "ON", "OFF"], seen["relays"])
        self.assertTrue(seen["bannerOnDashboard"])
        passes = self.trace()
        overridden = [p for p in passes if p["override"]]
        self.assertTrue(overridden, "no pass under the override")
        self.assertTrue(any(p["relays"][1] == 1 for p in overridden))
        # Ended from the banner: relay 2 opens again.
        deadline = time.monotonic() + 10
        while not (passes[-1]["override"] is False and passes[-1]["relays"][1] == 0):
            self.assertLess(time.monotonic(), deadline, passes[-1])
            time.sleep(0.5)
            passes = self.trace()

    def seed_energy(self, start_epoch):
        """Ten days and three months of metered energy before the run."""
        day = 86400
        daily = [{"time": start_epoch - (10 - i) * day, "data": 40.0 + 6 * (i % 4)} for i in range(10)]
        monthly = [{"time": start_epoch - (3 - i) * 30 * day, "data": 0.9 + 0.2 * i} for i in range(3)]
        self.write("sandbox/var/lib/zephyrix/energy.json",
                   json.dumps({"dailyEnergy": daily, "monthlyEnergy": monthly, "lifetimeEnergy": 12.5}))

    def test_pages_charts_draw_after_a_sunny_hour(self):
        # 2024-03-20 09:00 US/Pacific
        self.seed_energy(1710950400)
        self.start("--plant", "sunny", "--speed", "120", "--start", "2024-03-20 09:00:00")
        # Eight ten-minute points (an hour back from the newest and one more)
        # take 80 minutes: 40 seconds at this speed.
        deadline = time.monotonic() + 120
        while True:
            with urllib.request.urlopen(self.base + "/api/chart/system/", timeout=5) as answer:
                points = len(json.load(answer)["tempSensorHistory"]["series"][0]["data"])
            if points >= 8:
                break
            self.assertLess(time.monotonic(), deadline, "no hour of history")
            time.sleep(1)
        shots = os.environ.get("ZX_PAGES_SCREENSHOTS")
        seen = self.browser("charts", password=INSTALLER_PASSWORD, screenshots=shots and os.path.abspath(shots))
        drawn = {title: (flag, canvases) for title, flag, canvases in seen["drawn"]}
        self.assertEqual((True, 1), drawn["Temperatures, last six hours"])
        self.assertEqual((True, 1), drawn["Loop flow and solar power, last six hours"])
        self.assertEqual((True, 1), drawn["Solar energy per day, last 30 days"])
        self.assertGreaterEqual(seen["points"], 6)
        self.assertRegex(seen["labels"][0], r"^\d\d:\d\d$")
        # Time, then every series with a value: no "—" waiting for a hover.
        temperatures, flow = seen["legends"][0], seen["legends"][1]
        self.assertRegex(temperatures[0], r"^\d\d:\d\d$")
        self.assertTrue(all(re.match(r"^-?\d+\.\d °F$", value) for value in temperatures[1:]), temperatures)
        self.assertRegex(flow[2], r"^\d+\.\d kBTU/h$")
        figures = seen["figures"]
        self.assertRegex(figures["power"], r"^\d+\.\d\d kW$")
        self.assertRegex(figures["today"], r"^\d+\.\d kWh$")
        self.assertRegex(figures["todayOther"], r"^\d+\.\d kBTU$")
        self.assertRegex(figures["todayAfterChoice"], r"^\d+\.\d kBTU$")
        # A sunny morning warms the tank top.
        self.assertRegex(figures["tank"], r"^\+\d+\.\d °F$")
        self.assertEqual("T1 · Collector", figures["firstSensor"])
        self.assertEqual("The sun is heating the tank: the collector pump runs.", figures["words"])

    def test_pages_phone_width_has_no_horizontal_scrolling(self):
        self.start("--plant", "sunny", "--speed", "1", "--start", "2024-03-20 12:00:00")
        seen = self.browser("phone", password=INSTALLER_PASSWORD)
        for view, width in seen["scrollWidths"].items():
            self.assertLessEqual(width, seen["viewportWidth"], view)
        for link in ("Dashboard", "Charts", "Settings", "Override", "Network", "Maintenance"):
            self.assertIn(link, seen["reached"])

    def test_pages_two_browsers_saving_different_groups_keep_each_others_values(self):
        self.start("--plant", "manual", "--speed", "1")
        seen = self.browser("twoGroups", password=INSTALLER_PASSWORD)
        stored = seen["stored"]["operationSettings"]
        solar, relay2 = stored["solarRelaySettings"], stored["relayTwoSettings"]
        self.assertEqual((14, 5, 30), (solar["onDifferentialTemperature"], solar["offDifferentialTemperature"],
                                       solar["glycolConcentration"]))
        self.assertEqual((130, 7), (relay2["onTemperature"], relay2["hysteresis"]))
        # The laptop is told of the value the phone changed, and shows it.
        self.assertIn("Changed on the controller since this page loaded: On differential", seen["laptopSolar"])
        self.assertEqual("14", seen["laptopShows"])
        self.assertTrue(seen["waitedWhileSaving"])

    def test_pages_three_digit_readings_fit_the_schematic_on_a_phone(self):
        self.start("--plant", "manual", "--speed", "1",
                   scenario="".join("0 T%d 104.3\n" % sensor for sensor in (1, 2, 3, 6)))
        boxes = self.browser("schematicPhone")["boxes"]
        self.assertGreaterEqual(len([box for box in boxes if "104.3" in box["text"]]), 4, boxes)
        self.assertEqual([], [box for box in boxes if not box["inside"]])

    def test_pages_skip_link_focuses_the_view_without_leaving_it(self):
        self.start("--plant", "manual", "--speed", "1")
        seen = self.browser("skipLink")
        self.assertEqual("Skip to content", seen["first"])
        self.assertEqual(("main", "#/network", "Network"), (seen["focused"], seen["hash"], seen["title"]))

    def test_pages_ended_session_logs_in_in_place_and_saves_the_kept_edit(self):
        self.start("--plant", "manual", "--speed", "1")
        seen = self.browser("endedSession", password=INSTALLER_PASSWORD)
        self.assertIn("session ended", seen["askedWith"])
        self.assertEqual("Log in", seen["account"])
        self.assertTrue(seen["dialogGone"])
        self.assertEqual(("15", 15), (seen["shown"], seen["stored"]))

    def test_pages_saves_tell_a_lost_answer_a_refused_fraction_and_a_rounded_value(self):
        self.start("--plant", "manual", "--speed", "1")
        seen = self.browser("savesTold", password=INSTALLER_PASSWORD, outage=True)
        self.assertEqual(200, seen["forwarded"])
        self.assertIn("may or may not have been saved", seen["lost"])
        self.assertIn("the change was saved", seen["followedUp"])
        self.assertIn("whole number", seen["fraction"])
        self.assertIn("On differential is stored as 2.8 °C (5 °F)", seen["rounded"])
        self.assertEqual(5, seen["stored"])
        self.assertIn("not saved", seen["asked"])
        self.assertEqual(("#/settings", "4"), (seen["hash"], seen["kept"]))

    def test_pages_unit_switch_keeps_values_typed_and_not_saved(self):
        self.start("--plant", "manual", "--speed", "1")
        seen = self.browser("unitSwitch", password=INSTALLER_PASSWORD, on=133, hysteresis=9)
        before, celsius = seen["before"], seen["celsius"]
        self.assertNotEqual(133, before["onTemperature"])
        self.assertNotEqual(9, before["hysteresis"])
        # Typed: converted, a temperature with its offset, a difference without.
        self.assertEqual("°C", celsius["unit"])
        self.assertAlmostEqual((133 - 32) * 5 / 9, float(celsius["on"]), delta=0.051)
        self.assertAlmostEqual(9 * 5 / 9, float(celsius["hysteresis"]), delta=0.051)
        # Untouched: the stored value in the new unit.
        self.assertAlmostEqual((before["offTemperature"] - 32) * 5 / 9, float(celsius["off"]), delta=0.051)
        self.assertIn("not saved", seen["leaveAsked"])
        fahrenheit = seen["fahrenheit"]
        self.assertEqual(("°F", "133", "9", str(before["offTemperature"])),
                         (fahrenheit["unit"], fahrenheit["on"], fahrenheit["hysteresis"], fahrenheit["off"]))
        self.assertEqual("Saved.", seen["saved"])
        stored = seen["stored"]
        self.assertEqual((133, 9, before["offTemperature"]), (stored["onTemperature"], stored["hysteresis"], stored["offTemperature"]))

    def test_pages_every_select_shows_its_chosen_text_whole(self):
        self.start("--plant", "manual", "--speed", "1")
        widths = [320, 360, 390, 1280]
        seen = self.browser("selectsFit", password=INSTALLER_PASSWORD, widths=widths)
        self.maxDiff = None
        self.assertEqual([], ["%(width)d px, %(view)s, %(label)s: %(option)r needs %(needs)d px on a line, has %(inner)d px"
                              " (%(lines)s lines in %(height)d px)" % cut for cut in seen["cut"]])
        # Measured: the top bar's, the dashboard's, the override's, the
        # network's and the settings' own.
        for select in ("units", "energy-unit", "override-duration", "net-type", "net-security", "system-type"):
            self.assertIn(select, seen["measured"])
        self.assertTrue(any(name.startswith("f-simpleDifferentialMode-") for name in seen["measured"]), seen["measured"])
        for view_width, scroll_width in seen["scrollWidths"].items():
            self.assertLessEqual(scroll_width, int(view_width.rsplit("-", 1)[1]), view_width)

    def test_pages_override_form_opens_with_the_outputs_as_they_are(self):
        # A hot collector over a cool tank: relay 1 runs.
        self.start("--plant", "manual", "--speed", "1", scenario="0 T1 180\n0 T2 90\n0 T3 95\n")
        self.assertEqual([True, False, False], self.browser("overrideOpens", password=INSTALLER_PASSWORD)["relays"])

    def test_pages_stopped_controller_greys_everything_and_says_since_when(self):
        # From late morning: the screenshots at noon show an hour of history.
        self.start("--plant", "sunny", "--speed", "120", "--start", "2024-03-20 10:50:00")
        shots = os.environ.get("ZX_PAGES_SCREENSHOTS")
        seen = self.browser("stopped", pid=self.sim.pid, outage=True, screenshots=shots and os.path.abspath(shots))
        self.assertGreater(seen["movingBefore"], 0, "the loop did not run at noon")
        self.assertEqual(0, seen["moving"])
        self.assertEqual([True, True, True], seen["greyed"])
        # The time of the page's last answer, in the controller's clock and
        # zone (this runner's may differ).
        since = re.search(r"since (\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) (\S+)", seen["banner"])
        self.assertIsNotNone(since, seen["banner"])
        self.assertEqual(seen["cardTime"], since.group(1))
        self.assertTrue(since.group(1).startswith("2024/03/20 1"), since.group(1))
        self.assertEqual(("PDT", "PDT"), (since.group(2), seen["last"]["zone"].split("[")[0]))

    def test_pages_axe_finds_no_serious_problem_in_any_view_light_or_dark(self):
        self.start("--plant", "sunny", "--speed", "60", "--start", "2024-03-20 10:00:00")
        results = self.browser("axe", password=INSTALLER_PASSWORD)["results"]
        self.assertEqual(12, len(results))
        serious = {view: [v for v in found if v["impact"] in ("serious", "critical")] for view, found in results.items()}
        self.assertEqual({view: [] for view in results}, serious)
        print("axe: " + json.dumps(results))


if __name__ == "__main__":
    unittest.main()
