#!/usr/bin/env python3
"""Soak: runs zephyrix-sim on the sunny plant at --speed max for DAYS
simulated days with every link busy on 127.0.0.1 (web reads and settings
saves, Modbus TCP requests, display frames over a socat pseudo-terminal pair,
uploads to a local monitoring server) and samples the controller's resident
memory, threads and open descriptors.

It fails when, after the first simulated day, a day's lowest figure stays
above the first day's highest (a floor that keeps rising is a leak; memory
gets a small allowance for the allocator's rounding), or when a row of the
status CSV is missing (one every ten minutes).

Usage: scripts/soak.sh DAYS [--sim PATH] [--pause SECONDS] [--keep]
DAYS may be a fraction (a short run under a sanitizer); growth is judged only
from the second simulated day on. Each link waits --pause real seconds (0.05)
between exchanges; the simulated time a day takes grows with the traffic, so a
month-long run on a small machine may take a longer pause.
Prints one line per simulated day and the verdict; exits 1 on a fault."""

import argparse
import datetime
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from simulator import free_port, installer_login, scratch_directory, stop_process, wait_for_port  # noqa: E402

START = datetime.datetime(2024, 6, 1, 0, 0, 0)
STATUS_LINE = re.compile(r"^(\d{4}/\d{2}/\d{2}) \d{2}:\d{2}:\d{2} ")
CSV_COPIES = ("var/www/data/status2.csv", "media/status2.csv")
CSV_TIME = "%Y/%m/%d %H:%M:%S"
MEMORY_ALLOWANCE_KB = 512
MAX_REPLY = 1 << 20
DISPLAY_FRAMES = (b"@T!", b"@E!", b"@P!", b"@W!", b"@S!", b"@V!")


def sample(pid):
    """(resident kB, threads, descriptors) of the process, or None once it
    is gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
        descriptors = len(os.listdir("/proc/%d/fd" % pid))
        return int(fields["VmRSS"].split()[0]), int(fields["Threads"]), descriptors
    except (OSError, KeyError, ValueError):
        return None


class Traffic(threading.Thread):
    """Calls one exchange again and again until stopped, counting the
    exchanges and the failures (a failure is counted, not fatal: the leak
    figures and the CSV are the verdict)."""

    def __init__(self, name, exchange, pause):
        super().__init__(daemon=True, name=name)
        self.exchange = exchange
        self.pause = pause
        self.done = 0
        self.failed = 0
        self.failures = []  # the last few: (monotonic time, what happened)
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                self.exchange()
                self.done += 1
            except (OSError, http.client.HTTPException, ValueError, AssertionError) as error:
                self.failed += 1
                self.failures = self.failures[-2:] + [(time.monotonic(), "%s: %s" % (type(error).__name__, error))]
            self.stop.wait(self.pause)


class Links:
    def __init__(self, scratch, http_port, modbus_port, panel_path):
        self.http_port = http_port
        self.modbus_port = modbus_port
        self.panel_path = panel_path
        self.cookie = None
        self.topic = 0
        self.transaction = 0
        self.panel = None
        self.rng = random.Random(7)

    def http(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=30)
        try:
            headers = {"Cookie": "sessid=" + self.cookie} if self.cookie else {}
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            data = response.read(MAX_REPLY)
            return response.status, data
        finally:
            connection.close()

    def web(self):
        path = self.rng.choice(("/api/status/system/", "/api/settings/", "/api/chart/energy/",
                                "/api/chart/system/", "/api/status/network/", "/"))
        status, _ = self.http("GET", path)
        if status != 200:
            raise AssertionError("GET %s answered %d" % (path, status))
        if self.rng.random() < 0.2:
            if self.cookie is None:
                self.cookie = installer_login(self.http_port)
            self.topic += 1
            body = json.dumps({"mqttSettings": {"baseTopic": "soak-%d" % self.topic}})
            status, _ = self.http("POST", "/api/settings/", body)
            if status == 401:
                self.cookie = None
            elif status != 200:
                raise AssertionError("settings save answered %d" % status)

    def modbus(self):
        """A few holding-register reads on one connection, then a close."""
        with socket.create_connection(("127.0.0.1", self.modbus_port), timeout=10) as connection:
            for _ in range(self.rng.randint(1, 5)):
                self.transaction = (self.transaction + 1) & 0xFFFF
                start = self.rng.choice((0, 1, 10, 100, 1000))
                connection.sendall(struct.pack(">HHHBBHH", self.transaction, 0, 6, 1, 3, start, 8))
                head = self.receive(connection, 7)
                _, _, length, _ = struct.unpack(">HHHB", head)
                if not 2 <= length <= 254:
                    raise ValueError("Modbus length %d" % length)
                self.receive(connection, length - 1)

    @staticmethod
    def receive(connection, count):
        data = b""
        while len(data) < count:
            chunk = connection.recv(count - len(data))
            if not chunk:
                raise OSError("Modbus peer closed")
            data += chunk
        return data

    def display(self):
        if self.panel is None:
            self.panel = os.open(self.panel_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        os.write(self.panel, self.rng.choice(DISPLAY_FRAMES))
        deadline = time.monotonic() + 2
        received = b""
        while time.monotonic() < deadline and not received.endswith(b"!") and len(received) < MAX_REPLY:
            try:
                received += os.read(self.panel, 4096)
            except BlockingIOError:
                time.sleep(0.02)


class MonitoringServer(threading.Thread):
    """Takes uploads on 127.0.0.1 and answers each "OK" once it pauses."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.uploads = 0

    def run(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                # The simulator sends an upload at once and, at --speed max,
                # holds simulated time still while it waits for the answer:
                # a long pause here would stretch every simulated day.
                connection.settimeout(0.1)
                received = 0
                try:
                    while received < MAX_REPLY:
                        chunk = connection.recv(65536)
                        if not chunk:
                            break
                        received += len(chunk)
                except socket.timeout:
                    pass
                try:
                    connection.sendall(b"OK\r\n")
                except OSError:
                    pass
                self.uploads += 1


def print_day(number, figures):
    if not figures:
        return
    rss, threads, fds = zip(*figures)
    print("%3d  %8d-%-8d  %3d-%-3d  %4d-%-4d  %d" % (number, min(rss), max(rss), min(threads), max(threads),
                                                  min(fds), max(fds), len(rss)), flush=True)


def missing_rows(root):
    """The ten-minute slots missing between the first and the last row of each
    CSV copy, and the row counts."""
    problems, counts = [], []
    for relative in CSV_COPIES:
        path = os.path.join(root, relative)
        with open(path, errors="replace") as data:
            rows = data.read().splitlines()[1:]
        counts.append(len(rows))
        stamps = [datetime.datetime.strptime(row.split(",", 1)[0], CSV_TIME) for row in rows]
        for before, after in zip(stamps, stamps[1:]):
            if after - before != datetime.timedelta(minutes=10):
                problems.append("%s: %s then %s" % (relative, before, after))
    return problems, counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("days", type=float)
    parser.add_argument("--sim", default=os.environ.get("ZEPHYRIX_SIM", "build-plain/zephyrix-sim"))
    parser.add_argument("--pause", type=float, default=0.05, help="real seconds between a link's exchanges")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    options = parser.parse_args()
    if not 0 < options.days <= 3650:
        parser.error("DAYS must be more than 0")
    if not 0 <= options.pause <= 60:
        parser.error("--pause must be from 0 to 60 seconds")
    os.environ["TZ"] = "US/Pacific"
    time.tzset()
    # A stop request ends the run early, with the figures reached so far.
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda number, frame: stopping.set())
    scratch = scratch_directory("zephyrix-soak-")
    root = os.path.join(scratch, "board")
    device = os.path.join(scratch, "display")
    panel = os.path.join(scratch, "panel")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + device, "pty,raw,echo=0,link=" + panel],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    monitor = MonitoringServer()
    monitor.start()
    http_port, modbus_port = free_port(), free_port()
    deadline = time.monotonic() + 30
    while not (os.path.exists(device) and os.path.exists(panel)):
        if time.monotonic() > deadline or socat.poll() is not None:
            sys.exit("soak: socat made no pseudo-terminals")
        time.sleep(0.05)
    command = [os.path.abspath(options.sim), "--console", "--root", root, "--speed", "max", "--plant", "sunny",
               "--start", START.strftime("%Y-%m-%d %H:%M:%S"), "--duration", str(round(options.days * 86400)),
               "--status-interval", "600", "--http-port", str(http_port), "--modbus-port", str(modbus_port),
               "--display-device", device, "--monitor-host", "127.0.0.1", "--monitor-port", str(monitor.port)]
    began = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, errors="replace")
    # Only the status lines matter; the rest is read and dropped.
    day = {"date": None, "number": 0}
    samples = {}
    lock = threading.Lock()

    def follow():
        for line in process.stdout:
            match = STATUS_LINE.match(line)
            if match:
                with lock:
                    if match.group(1) != day["date"]:
                        day["date"] = match.group(1)
                        day["number"] += 1

    reader = threading.Thread(target=follow, daemon=True)
    reader.start()
    links = Links(scratch, http_port, modbus_port, panel)
    wait_for_port(process, http_port, lambda: "the simulator ended with %s" % process.poll(), timeout=120)
    traffic = [Traffic(name, exchange, options.pause)
               for name, exchange in (("web", links.web), ("modbus", links.modbus), ("display", links.display))]
    for thread in traffic:
        thread.start()
    faults = []
    print("day  memory kB (min-max)  threads  descriptors  samples", flush=True)
    shown = 0
    try:
        while process.poll() is None and not stopping.is_set():
            figures = sample(process.pid)
            with lock:
                number = day["number"]
            if figures is not None and number > 0:
                samples.setdefault(number, []).append(figures)
            if number > shown + 1:
                shown += 1
                print_day(shown, samples.get(shown, []))
            time.sleep(0.5)
    finally:
        ended = time.monotonic()
        for thread in traffic:
            thread.stop.set()
        if process.poll() is None:
            stop_process(process)
        socat.terminate()
        socat.wait(timeout=10)
        monitor.listener.close()
    elapsed = time.monotonic() - began
    if stopping.is_set():
        print("soak: stopped early, in simulated day %d" % day["number"])
    elif process.returncode != 0:
        faults.append("the simulator exited with %s" % process.returncode)
    for number in sorted(samples):
        if number > shown:
            print_day(number, samples[number])
    print("soak: %d simulated days (of %g) in %.0f s" % (day["number"], options.days, elapsed))
    if len(samples) < 2:
        print("soak: growth not judged: no simulated day after the first")
    if 1 in samples:
        first = [max(column) for column in zip(*samples[1])]
        allowance = (MEMORY_ALLOWANCE_KB, 0, 0)
        for number in sorted(samples):
            if number == 1:
                continue
            lowest = [min(column) for column in zip(*samples[number])]
            for name, low, high, extra in zip(("memory", "threads", "descriptors"), lowest, first, allowance):
                if low > high + extra:
                    faults.append("day %d: the lowest %s (%d) is above day 1's highest (%d)" % (number, name, low, high))
    else:
        faults.append("no sample of the first day")
    try:
        problems, counts = missing_rows(root)
        expected = int(options.days * 144)
        print("csv rows: %s (a whole run of %g days has %d slots)"
              % (", ".join(map(str, counts)), options.days, expected))
        faults += problems[:10]
        if not stopping.is_set() and min(counts) < expected - 1:
            faults.append("CSV rows: %s, expected %d" % (counts, expected))
    except (OSError, ValueError) as error:
        faults.append("the CSV copies cannot be read: %s" % error)
    for thread in traffic:
        print("traffic %s: %d exchanges, %d failed" % (thread.name, thread.done, thread.failed))
        # Failures at the very end are the simulator going away; earlier
        # ones say what a peer met while it ran.
        for when, what in thread.failures:
            print("  %+.1f s from the end of the run: %s" % (when - ended, what[:200]))
    print("monitoring uploads received: %d" % monitor.uploads)
    for fault in faults:
        print("soak: FAULT: %s" % fault)
    if faults or options.keep:
        print("soak: the sandbox is kept in %s" % scratch)
    else:
        shutil.rmtree(scratch)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
