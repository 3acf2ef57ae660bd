#!/usr/bin/env python3
"""System tests of the monitoring uploader: zephyrix-sim uploads to a small
TCP server of the test on 127.0.0.1, as the monitoring server would see it.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it). Run one test: test_monitor.py -v MonitorTest.test_monitor_uploads_every_ten_minutes
"""

import json
import os
import re
import shutil
import socket
import threading
import time
import unittest

from simulator import SIM, run_while_progressing, scratch_directory

UNITS = ("Temperatures -degF,Flow-GPM,Pressure-PSIg,Energy-kBTU,Electricty-kW,Radiation-W/m2,"
         "Energy-based-on-30-second-intervals\r\n")


class MonitoringServer:
    """Accepts uploads on 127.0.0.1; keeps each connection's bytes and when
    the client closed it. `answer` None: never answers (and holds the
    connection until the client closes)."""

    def __init__(self, answer=b"OK\r\n"):
        self.answer = answer
        self.port = 0
        self.uploads = []
        self.lock = threading.Lock()
        self.listen()

    def listen(self):
        """Listens (again) on the same port."""
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, args=(self.listener,), daemon=True)
        self.thread.start()

    def serve(self, listener):
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with connection:
                received = b""
                last_byte = time.monotonic()
                # Every record ends with CR LF and the sensor row ends the
                # upload.
                while received.count(b"\r\n") < 17 and not received.endswith(b"\r\n") or \
                        not re.search(rb"\d{8}_\d{6},[^\r]*\r\n$", received):
                    chunk = connection.recv(65536)
                    if not chunk:
                        break
                    received += chunk
                    last_byte = time.monotonic()
                if self.answer is not None:
                    connection.sendall(self.answer)
                    closed = time.monotonic()
                else:
                    while connection.recv(65536):
                        pass
                    closed = time.monotonic()
                with self.lock:
                    self.uploads.append({"data": received.decode(), "wait": closed - last_byte})

    def close(self):
        """Stops listening: a connection is refused until listen()."""
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=30)

    def received(self):
        with self.lock:
            return list(self.uploads)


class MonitorTest(unittest.TestCase):
    def setUp(self):
        self.root = scratch_directory("zephyrix-monitor-")
        self.sandbox = os.path.join(self.root, "sandbox")
        self.server = None

    def tearDown(self):
        if self.server is not None:
            self.server.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def simulate(self, *arguments, scenario=None):
        command = [SIM, "--console", "--root", self.sandbox, "--speed", "max", "--status-interval", "0", "--http-port", "0",
                   "--trace", os.path.join(self.root, "trace.jsonl")]
        if self.server is not None:
            command += ["--monitor-port", str(self.server.port)]
        if scenario is not None:
            path = os.path.join(self.root, "scenario.txt")
            with open(path, "w") as out:
                out.write(scenario)
            command += ["--scenario", path]
        done = run_while_progressing(command + list(arguments), os.path.join(self.root, "trace.jsonl"))
        self.assertEqual(0, done.returncode, done.stderr[-2000:])
        return done

    def test_monitor_uploads_every_ten_minutes(self):
        self.server = MonitoringServer()
        run = self.simulate("--plant", "manual", "--start", "2024-03-20 10:23:00", "--duration", str(40 * 60),
                            scenario="0 T1 150\n0 T2 120\n0 T3 130\n0 T4 90\n0 T5 80\n0 T6 100\n0 T7 60\n"
                                     "0 VFS_FLOW 2.5\n")
        uploads = self.server.received()
        # Started at 10:23: 10:30, 10:40, 10:50 and 11:00, once each.
        self.assertEqual(["10:30:00", "10:40:00", "10:50:00", "11:00:00"],
                         [re.search(r"Time: (\S+)\r\n", u["data"]).group(1) for u in uploads], uploads)
        self.assertEqual(4, run.stdout.count("Sending Monitor Data"))
        self.assertEqual(4, run.stdout.count("Monitoring response: 4 bytes: OK\n"))

        for upload, slot in zip(uploads, ("103000", "104000", "105000", "110000")):
            data = upload["data"]
            # Record 1, whole.
            hour_minute = slot[:2] + ":" + slot[2:4]
            # The simulated board's wired interface is primary, with its
            # default address.
            first = ("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nVer: 520\r\nBrd: BBB\r\nIP: 192.168.1.50\r\n"
                     "Port: 9999\r\nMAC: 02:5a:58:00:00:01\r\nDate: 20/03/2024\r\nTime: " + hour_minute +
                     ":00\r\nType: energy5\r\n\r\n")
            self.assertTrue(data.startswith(first), data[:300])
            rest = data[len(first):].split("\r\n")
            self.assertEqual("", rest.pop())
            self.assertEqual(5, len(rest), rest)
            constants, settings, timers, units, sensors = rest
            self.assertRegex(constants, r"^Constants: 0\.00000,\d+\.\d{5},0\.00000,\d+\.\d{5},\d+\.\d{5}$")
            self.assertRegex(settings, r"^Settings: 0,(-?\d+,){17}0,(-?\d+,){6}-?\d+$")
            # The factory solar relay settings lead the settings record.
            self.assertTrue(settings.startswith("Settings: 0,9,4,0,35,80,120,0,160,1,"), settings)
            self.assertRegex(timers, r"^TR: \d+(,\d+){9}$")
            self.assertEqual(UNITS, units + "\r\n")
            columns = sensors.split(",")
            self.assertEqual(14, len(columns), sensors)
            self.assertEqual("20240320_" + slot, columns[0])
            for value, expected in zip(columns[1:7], (150, 120, 130, 90, 80, 100)):
                self.assertAlmostEqual(expected, float(value), delta=0.6)
            self.assertGreater(float(columns[8]), 0)
            # The factory metering mode reads pressure and T7; no meters, no
            # pyranometers.
            self.assertAlmostEqual(60, float(columns[7]), delta=0.6)
            self.assertEqual(["0.00", "0.00"], columns[12:14])
            for column in columns[1:]:
                self.assertRegex(column, r"^-?\d+\.\d\d$")

    def test_monitor_silent_server_ends_the_read_after_one_second(self):
        self.server = MonitoringServer(answer=None)
        run = self.simulate("--plant", "manual", "--start", "2024-03-20 10:29:00", "--duration", "120")
        uploads = self.server.received()
        self.assertEqual(1, len(uploads))
        self.assertIn("Timeout: Nothing to read on socket", run.stdout)
        # The connection closes one second after the last record.
        self.assertGreater(uploads[0]["wait"], 0.9)
        self.assertLess(uploads[0]["wait"], 3.0)

    def test_monitor_unreachable_server_still_closes_the_energy_interval(self):
        # The default port: nothing listens there.
        run = self.simulate("--plant", "manual", "--start", "2024-03-20 10:29:00", "--duration", str(25 * 60),
                            scenario="0 T1 150\n0 T6 100\n0 VFS_FLOW 2.5\n")
        self.assertEqual(3, run.stdout.count("Curl connection failed: CURLE_COULDNT_CONNECT"))
        self.assertEqual(3, run.stdout.count("Build monitoring Sensor Info"))
        self.assertNotIn("Successful connection", run.stdout)
        for slot in ("20240320_103000,", "20240320_104000,", "20240320_105000,"):
            self.assertIn(slot, run.stdout)
        # The intervals were closed: today's energy grew and the file holds it.
        with open(os.path.join(self.sandbox, "var/lib/zephyrix/energy.json")) as saved:
            energy = json.load(saved)
        self.assertGreater(energy["dailyEnergy"][-1]["data"], 0)

    @unittest.skipIf(os.environ.get("ZX_SANITIZE"),
                     "the 10 ms sampling loop makes a simulated day take too long under a sanitizer")
    def test_monitor_sunny_day_energy_follows_the_plant_heat(self):
        # Three hours of a sunny day, metered with the collector (T1) as the
        # hot and the loop's supply (T6) as the cold sensor. The uploads close
        # the intervals into today's total, which must come close to the heat
        # the plant delivered to the tank. The run ends just after the 13:00
        # close, so the interval still open holds half a minute at most.
        # The server is away from 10:15 to 12:15: the uploads it missed come
        # after the first one it takes again, oldest first, and all the
        # energy metered reaches it.
        os.makedirs(os.path.join(self.sandbox, "etc/zephyrix"))
        # Each section written whole: a section in the file replaces the
        # factory one.
        solar_relay = {"onDifferentialTemperature": 9, "offDifferentialTemperature": 4,
                       "usefulCollectorTemperature": 80, "useTankHighLimit": True, "tankHighLimitTemperature": 160,
                       "tankHighLimitHysteresisTemperature": 5, "useTankAverage": False, "glycolConcentration": 0,
                       "useVacationMode": False, "vacationModeTemperature": 120, "useFreezeRecirculationMode": True,
                       "freezeRecirculationTemperature": 35, "useDrainBack": False}
        settings = {"systemSettings": {"systemType": 1},
                    "operationSettings": {"solarRelaySettings": solar_relay},
                    "sensorSettings": {
                        "useGrundFosFlowSensor": True, "grundfosFlowLowRange": 10, "grundfosFlowHighRange": 200,
                        "usePulseFlowSensor": False, "pulsesPerGallon": 10, "energyFlowSensorType": 1,
                        "hotEnergyTemperatureSensorNumber": 0, "coldEnergyTemperatureSensorNumber": 5,
                        "meteringMode": 0, "mainCircuitVoltage": 240, "mainCircuitCtHighRange": 50,
                        "tankElementVoltage": 240, "tankElementCtHighRange": 20, "lineFrequency": 60,
                        "pyranometerMode": 0, "pyranmometerConstant": 1.0}}
        with open(os.path.join(self.sandbox, "etc/zephyrix/zephyrix.conf"), "w") as out:
            json.dump(settings, out)
        self.server = MonitoringServer()
        trace = os.path.join(self.root, "trace.jsonl")
        stop = threading.Event()

        def server_outage():
            """Follows the simulated time in the trace: the server goes away
            15 minutes into the run and is back two hours later."""
            start, away = None, False
            while not stop.is_set():
                try:
                    with open(trace) as lines:
                        lines.seek(max(0, os.path.getsize(trace) - 4096))
                        tail = lines.read().splitlines()
                    now = json.loads(tail[-1])["t"] if len(tail) > 1 else None
                except (OSError, ValueError, IndexError, KeyError):
                    now = None
                if now is not None:
                    start = now if start is None else start
                    if not away and now - start >= 15 * 60:
                        self.server.close()
                        away = True
                    elif away and now - start >= 135 * 60:
                        self.server.listen()
                        return
                time.sleep(0.005)

        outage = threading.Thread(target=server_outage)
        outage.start()
        try:
            self.simulate("--plant", "sunny", "--tank", "80", "--start", "2024-03-20 10:00:00",
                          "--duration", str(3 * 3600 + 30))
        finally:
            stop.set()
            outage.join()
        with open(os.path.join(self.sandbox, "var/lib/zephyrix/energy.json")) as saved:
            energy = json.load(saved)
        metered_kbtu = energy["dailyEnergy"][-1]["data"]
        with open(os.path.join(self.root, "trace.jsonl")) as lines:
            first = json.loads(lines.readline())
            for line in lines:
                last = line
        last = json.loads(last)
        delivered_kbtu = (last["plant"]["heatDeliveredBtu"] - first["plant"]["heatDeliveredBtu"]) / 1000
        ratio = metered_kbtu / delivered_kbtu
        print("monitor: metered today %.1f kBTU, plant delivered %.1f kBTU, ratio %.3f"
              % (metered_kbtu, delivered_kbtu, ratio))
        self.assertGreater(delivered_kbtu, 10)
        self.assertAlmostEqual(1.0, ratio, delta=0.1)
        # 18 slots from 10:10 to 13:00, each with its four records.
        uploads = self.server.received()
        self.assertEqual(18, len(uploads))
        self.assertIn("Settings: 0,9,4,0,35,80,120,0,160,1,", uploads[-1]["data"])
        # Slot order: 10:10, the first one after the outage, the missed ones
        # oldest first, then the rest.
        slots = [re.search(r"\r\n\d{8}_(\d{4})00,[^\r]*\r\n$", u["data"]).group(1) for u in uploads]
        every = ["%02d%02d" % divmod(minutes, 60) for minutes in range(10 * 60 + 10, 13 * 60 + 1, 10)]
        self.assertEqual(every, sorted(slots), slots)
        back = slots[1]
        missed = [s for s in every if "1010" < s < back]
        self.assertGreaterEqual(len(missed), 11, slots)
        self.assertEqual(["1010", back] + missed + [s for s in every if s > back], slots)
        # Each row's power (kBTU/h) over its ten minutes, against the file.
        uploaded_kbtu = sum(float(u["data"].rsplit("\r\n", 2)[-2].split(",")[10]) / 6 for u in uploads)
        print("monitor: slots as received %s; uploaded %.1f kBTU, energy file %.1f kBTU"
              % (" ".join(slots), uploaded_kbtu, metered_kbtu))
        self.assertAlmostEqual(1.0, uploaded_kbtu / metered_kbtu, delta=0.02)


if __name__ == "__main__":
    unittest.main()
