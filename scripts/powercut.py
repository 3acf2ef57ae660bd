#!/usr/bin/env python3
"""Power cuts: runs zephyrix-sim on the sunny plant at --speed max while a
client keeps saving settings through the web API, kills it with SIGKILL at a
random moment, starts it again on the same root where the last run left off,
and after every kill checks what a power cut must not break:

- the settings file parses and holds the last change the API acknowledged,
  or the one in flight after it;
- the energy totals on disk never go backwards, and hold everything metered
  up to a simulated minute before the kill;
- both copies of the status CSV hold whole rows only, each with the header's
  field count, with rising times;
- no temporary file of an interrupted save survives the next start.

Usage: scripts/powercut.sh [--kills N] [--seconds S] [--seed N] [--sim PATH]
Stops after N kills (20) or S seconds (600), whichever comes first, prints
the counts and exits 1 when any check failed. Everything runs on 127.0.0.1
under one scratch directory, removed at the end unless a check failed."""

import argparse
import csv
import datetime
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import http.client

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from simulator import free_port, installer_login, scratch_directory, SESSION_COOKIE  # noqa: E402

FIRST_START = datetime.datetime(2024, 6, 21, 11, 0, 0)
CSV_COPIES = ("var/www/data/status2.csv", "media/status2.csv")
SETTINGS_FILE = "etc/zephyrix/zephyrix.conf"
ENERGY_FILE = "var/lib/zephyrix/energy.json"
CHECKPOINT_FILE = "var/lib/zephyrix/energy-interval.json"
# A file bigger than this is not one the controller wrote.
MAX_FILE_BYTES = 64 * 1024 * 1024
TEMPORARY = re.compile(r"\.tmp-[A-Za-z0-9]+$")
# Float totals: rounding in the stored figures, not metering.
BTU_SLACK = 2.0
CSV_TIME = "%Y/%m/%d %H:%M:%S"


def read_bounded(path):
    """The file's bytes, or None when it is not there."""
    try:
        with open(path, "rb") as source:
            data = source.read(MAX_FILE_BYTES + 1)
    except FileNotFoundError:
        return None
    if len(data) > MAX_FILE_BYTES:
        raise ValueError("%s is larger than %d bytes" % (path, MAX_FILE_BYTES))
    return data


def read_json(path):
    data = read_bounded(path)
    return None if data is None else json.loads(data.decode("utf-8"))


class Client(threading.Thread):
    """Logs in and saves a new MQTT base topic again and again, remembering
    the last number the API acknowledged and the one in flight."""

    def __init__(self, port, counter):
        super().__init__(daemon=True)
        self.port = port
        self.counter = counter
        self.acknowledged = None
        self.in_flight = None
        self.saves = 0
        self.stop = threading.Event()

    def post(self, cookie, document):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("POST", "/api/settings/", body=json.dumps(document),
                               headers={"Cookie": "sessid=" + cookie})
            response = connection.getresponse()
            response.read()
            fresh = SESSION_COOKIE.search(response.getheader("Set-cookie") or "")
            return response.status, fresh.group(1) if fresh else cookie
        finally:
            connection.close()

    def run(self):
        try:
            cookie = installer_login(self.port)
            while not self.stop.is_set():
                number = self.counter + 1
                self.in_flight = number
                status, cookie = self.post(cookie, {"mqttSettings": {"baseTopic": "powercut-%d" % number}})
                if status != 200:
                    raise AssertionError("settings save answered %d" % status)
                self.counter = number
                self.acknowledged = number
                self.saves += 1
        except (OSError, http.client.HTTPException, AssertionError):
            pass  # the controller is gone, or refused: the checks tell which


class PowerCuts:
    def __init__(self, sim, scratch, rng):
        self.sim = sim
        self.scratch = scratch
        self.root = os.path.join(scratch, "board")
        self.rng = rng
        self.faults = []
        self.kills = 0
        self.saves = 0
        self.minute_checks = 0
        self.recovered_lines = 0
        self.start = FIRST_START
        self.tank = 80.0
        self.counter = 0
        self.acknowledged = 0
        self.disk_total = 0.0
        self.csv_last = {}
        self.temporaries_before = set()

    def fault(self, text):
        self.faults.append("kill %d: %s" % (self.kills, text))
        print("powercut: FAULT after kill %d: %s" % (self.kills, text), flush=True)

    def run_once(self):
        try:
            recovered = self.disk_energy()[1]
        except (ValueError, TypeError, AttributeError):
            recovered = 0.0  # the check after the last kill said so
        # The last few runs' traces and consoles stay for a look at a fault.
        trace = os.path.join(self.scratch, "trace-%d.jsonl" % self.kills)
        console_path = os.path.join(self.scratch, "console-%d.txt" % self.kills)
        for old in ("trace-%d.jsonl", "console-%d.txt"):
            old_path = os.path.join(self.scratch, old % (self.kills - 3))
            if os.path.exists(old_path):
                os.unlink(old_path)
        port = free_port()
        command = [self.sim, "--console", "--root", self.root, "--speed", "max", "--plant", "sunny", "--http-port", str(port),
                   "--status-interval", "0", "--start", self.start.strftime("%Y-%m-%d %H:%M:%S"),
                   "--tank", "%.1f" % self.tank, "--trace", trace, "--tz", "US/Pacific"]
        with open(console_path, "w") as console:
            process = subprocess.Popen(command, stdout=console, stderr=subprocess.STDOUT)
            client = Client(port, self.counter)
            deadline = time.monotonic() + 60
            # The client starts once the web server answers; the kill comes at
            # a random moment after the start, some before the first save.
            while process.poll() is None and time.monotonic() < deadline:
                try:
                    socket_probe = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
                    socket_probe.connect()
                    socket_probe.close()
                    break
                except OSError:
                    time.sleep(0.02)
            client.start()
            time.sleep(self.rng.uniform(0.05, 2.5))
            if process.poll() is not None:
                self.fault("the controller ended by itself (exit %s); see %s" % (process.returncode, console.name))
            process.send_signal(signal.SIGKILL)
            process.wait()
            client.stop.set()
            client.join(timeout=60)
        self.kills += 1
        self.saves += client.saves
        with open(console_path, errors="replace") as console:
            self.recovered_lines += sum(1 for line in console if line.startswith("Recovered "))
        records = self.read_trace(trace)
        self.check_settings(client)
        self.check_energy(records, recovered)
        self.check_csv()
        self.check_temporaries()
        if records:
            last = records[-1]
            self.start = datetime.datetime.fromtimestamp(last["t"] + 1)
            self.tank = (last["plant"]["tankTop"] + last["plant"]["tankBottom"]) / 2

    @staticmethod
    def read_trace(path):
        records = []
        data = read_bounded(path) or b""
        for line in data.split(b"\n"):
            try:
                records.append(json.loads(line))
            except ValueError:
                pass  # the line the kill cut short
        return records

    def check_settings(self, client):
        if client.acknowledged is not None:
            self.acknowledged = client.acknowledged
        self.counter = max(self.counter, client.in_flight or 0)
        try:
            document = read_json(os.path.join(self.root, SETTINGS_FILE))
        except ValueError as error:
            return self.fault("the settings file does not parse: %s" % error)
        if self.acknowledged == 0:
            return
        if not isinstance(document, dict):
            return self.fault("no settings file after an acknowledged save")
        topic = document.get("mqttSettings", {}).get("baseTopic", "")
        match = re.fullmatch(r"powercut-([0-9]+)", str(topic))
        held = int(match.group(1)) if match else None
        if held is None or not self.acknowledged <= held <= self.counter:
            self.fault("the settings file holds %r; acknowledged powercut-%d, sent up to %d"
                       % (topic, self.acknowledged, self.counter))

    def disk_energy(self):
        """The metered figures the files hold, in BTU: the closed intervals,
        and the checkpoint of the open one when it belongs after them."""
        energy = read_json(os.path.join(self.root, ENERGY_FILE)) or {}
        checkpoint = read_json(os.path.join(self.root, CHECKPOINT_FILE)) or {}
        closed = float(energy.get("lifetimeEnergy", 0.0)) * 1e6
        open_interval = 0.0
        if checkpoint.get("closedIntervals", -1) >= energy.get("closedIntervals", 0):
            open_interval = float(checkpoint.get("intervalEnergyBtu", 0.0))
        return closed, open_interval

    def check_energy(self, records, recovered):
        try:
            total = sum(self.disk_energy())
        except (ValueError, TypeError, AttributeError) as error:
            return self.fault("the energy files do not parse: %s" % error)
        if total < self.disk_total - BTU_SLACK:
            self.fault("the energy total went back from %.1f to %.1f BTU" % (self.disk_total, total))
        base = self.disk_total - recovered
        self.disk_total = max(self.disk_total, total)
        if not records:
            return
        # What the controller had metered at each pass: the closed intervals
        # it started from, and what the open interval's figure grew by since
        # (the interval it recovers included), which starts again from zero
        # when an interval closes.
        metered, previous, at = 0.0, 0.0, []
        for record in records:
            value = record["meteredIntervalBtu"]
            metered += value - previous if value >= previous else value
            previous = value
            at.append((record["t"], base + metered))
        minute_before = records[-1]["t"] - 60
        earlier = [figure for t, figure in at if t <= minute_before]
        if earlier:
            self.minute_checks += 1
            if total < earlier[-1] - BTU_SLACK:
                self.fault("the files hold %.1f BTU; %.1f were metered a simulated minute before the kill "
                           "(started from %.1f closed and %.1f open; last pass at %s)"
                           % (total, earlier[-1], base, recovered, records[-1]["time"]))

    def check_csv(self):
        for relative in CSV_COPIES:
            data = read_bounded(os.path.join(self.root, relative))
            if not data:
                continue
            if not data.endswith(b"\n"):
                self.fault("%s ends in a cut row: %r" % (relative, data[-80:]))
            rows = list(csv.reader(data.decode("utf-8", errors="replace").splitlines()))
            header = rows[0]
            last = None
            for number, row in enumerate(rows[1:], start=2):
                if len(row) != len(header):
                    self.fault("%s line %d has %d fields, the header %d" % (relative, number, len(row), len(header)))
                    break
                try:
                    stamp = datetime.datetime.strptime(row[0], CSV_TIME)
                except ValueError:
                    self.fault("%s line %d has no time: %r" % (relative, number, row[0]))
                    break
                if last is not None and stamp <= last:
                    self.fault("%s line %d: %s does not follow %s" % (relative, number, stamp, last))
                    break
                last = stamp

    def check_temporaries(self):
        now = set()
        for parent, _, names in os.walk(self.root):
            now.update(os.path.join(parent, name) for name in names if TEMPORARY.search(name))
        survivors = now & self.temporaries_before
        if survivors:
            self.fault("temporary files survived a start: %s" % ", ".join(sorted(survivors)))
        self.temporaries_before = now


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--sim", default=os.environ.get("ZEPHYRIX_SIM", "build-plain/zephyrix-sim"))
    options = parser.parse_args()
    if options.kills < 1 or options.seconds <= 0:
        parser.error("--kills and --seconds must be positive")
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(1 << 30)
    os.environ["TZ"] = "US/Pacific"
    time.tzset()
    scratch = scratch_directory("zephyrix-powercut-")
    cuts = PowerCuts(os.path.abspath(options.sim), scratch, random.Random(seed))
    began = time.monotonic()
    while cuts.kills < options.kills and time.monotonic() - began < options.seconds:
        cuts.run_once()
    print("powercut: seed %d, %d kills in %.0f s, %d acknowledged settings saves, %d kills checked against the "
          "metering a minute before, %d interval checkpoints recovered, simulated time reached %s, %d faults"
          % (seed, cuts.kills, time.monotonic() - began, cuts.saves, cuts.minute_checks, cuts.recovered_lines,
             cuts.start.strftime("%Y-%m-%d %H:%M"), len(cuts.faults)))
    if cuts.faults:
        print("powercut: the sandbox is kept in %s" % scratch)
        sys.exit(1)
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
