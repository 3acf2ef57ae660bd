#!/usr/bin/env python3
"""Benchmark: a sunny simulated day (06:00 to 20:00) on one sandbox, stopped
ten times with SIGTERM and five times with SIGKILL, each stop followed by a
new start where the last run left off. Prints the heat the controller metered
against the heat the plant delivered (the trace's plant.heatDeliveredBtu),
and the relay and pump outputs of the simulated board after a SIGTERM and
after a SIGKILL followed by the service's stop action (--safe-outputs).

Usage: scripts/bench-restarts.py [path/to/zephyrix-sim]
Everything runs on 127.0.0.1 and under one scratch directory, removed at the
end."""

import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DAY_START = datetime.datetime(2024, 6, 21, 6, 0, 0)
DAY_END = datetime.datetime(2024, 6, 21, 20, 0, 0)
# Ten SIGTERMs and five SIGKILLs, then a last run to the end of the day.
STOPS = ["TERM", "TERM", "KILL"] * 5
RELAY_GPIOS = (66, 67, 69)
PUMP_PWMS = ("P9_14", "P9_16")


def read_records(path):
    records = []
    try:
        with open(path) as lines:
            for line in lines:
                try:
                    records.append(json.loads(line))
                except ValueError:
                    pass  # the line a kill cut short
    except FileNotFoundError:
        pass
    return records


def last_time(path):
    """The epoch second of the newest whole trace record, without reading the
    whole file."""
    try:
        with open(path, "rb") as trace:
            trace.seek(0, os.SEEK_END)
            size = trace.tell()
            trace.seek(max(0, size - 8192))
            for line in reversed(trace.read().split(b"\n")):
                try:
                    return json.loads(line)["t"]
                except (ValueError, KeyError):
                    continue
    except FileNotFoundError:
        pass
    return None


def outputs(root):
    relays = []
    for gpio in RELAY_GPIOS:
        with open(os.path.join(root, "sys/class/gpio/gpio%d/value" % gpio)) as value:
            relays.append(value.read().strip())
    pumps = []
    for name in PUMP_PWMS:
        directory = None
        for parent, children, _ in os.walk(os.path.join(root, "sys/devices")):
            for child in children:
                if child.startswith("pwm_test_%s." % name):
                    directory = os.path.join(parent, child)
        with open(os.path.join(directory, "period")) as period, open(os.path.join(directory, "duty")) as duty:
            # The pump outputs are wired inverted: the duty is the part not driven.
            pumps.append("%.0f%%" % ((1 - int(duty.read()) / int(period.read())) * 100))
    return "relays 1..3 %s, pumps %s" % (" ".join(relays), " ".join(pumps))


def run_segment(sim, root, trace, start, tank, stop, until):
    command = [sim, "--root", root, "--speed", "max", "--plant", "sunny", "--http-port", "0",
               "--status-interval", "0", "--start", start.strftime("%Y-%m-%d %H:%M:%S"), "--tank", "%.1f" % tank,
               "--trace", trace, "--tz", "US/Pacific"]
    if stop is None:
        command += ["--duration", str(int((until - start).total_seconds()))]
    with open(os.path.join(root, "console.txt"), "a") as console:
        process = subprocess.Popen(command, stdout=console, stderr=subprocess.STDOUT)
        target = int(time.mktime(until.timetuple()))
        while stop is not None and process.poll() is None:
            newest = last_time(trace)
            if newest is not None and newest >= target:
                sent = time.monotonic()
                process.send_signal(signal.SIGTERM if stop == "TERM" else signal.SIGKILL)
                process.wait(timeout=30)
                return time.monotonic() - sent, process.returncode
            time.sleep(0.02)
        process.wait()
        return None, process.returncode


def main():
    sim = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-plain/zephyrix-sim")
    os.environ["TZ"] = "US/Pacific"
    time.tzset()
    ram = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    scratch = tempfile.mkdtemp(prefix="bench-restarts-", dir=ram)
    root = os.path.join(scratch, "board")
    os.makedirs(root)
    try:
        span = (DAY_END - DAY_START) / (len(STOPS) + 1)
        start, tank = DAY_START, 80.0
        delivered, stop_seconds, shown = 0.0, [], set()
        for index, stop in enumerate(STOPS + [None]):
            until = DAY_START + span * (index + 1) if stop else DAY_END
            trace = os.path.join(scratch, "trace-%02d.jsonl" % index)
            took, status = run_segment(sim, root, trace, start, tank, stop, until)
            records = read_records(trace)
            if not records:
                sys.exit("bench-restarts: run %d left no trace; see %s/console.txt" % (index, root))
            delivered += records[-1]["plant"]["heatDeliveredBtu"]
            if stop == "TERM":
                stop_seconds.append(took)
                if status != 0:
                    print("bench-restarts: run %d exited %s after SIGTERM" % (index, status))
            if stop and stop not in shown:
                shown.add(stop)
                print("after SIG%s at %s: %s" % (stop, records[-1]["time"], outputs(root)))
                if stop == "KILL":
                    done = subprocess.run([sim, "--root", root, "--safe-outputs"], capture_output=True, text=True)
                    print("  then --safe-outputs (exit %d): %s" % (done.returncode, outputs(root)))
            last = records[-1]
            start = datetime.datetime.fromtimestamp(last["t"] + 1)
            tank = (last["plant"]["tankTop"] + last["plant"]["tankBottom"]) / 2
            final_open = last["meteredIntervalBtu"]
        with open(os.path.join(root, "var/lib/zephyrix/energy.json")) as saved:
            days = json.load(saved)["dailyEnergy"]
        today = [day["data"] for day in days
                 if datetime.datetime.fromtimestamp(day["time"]).date() == DAY_START.date()]
        metered = (today[-1] if today else 0.0) * 1000 + final_open
        with open(os.path.join(root, "console.txt")) as console:
            recovered = [line.strip() for line in console if line.startswith("Recovered ")]
        print("sunny day %s to %s, %d SIGTERM and %d SIGKILL restarts"
              % (DAY_START.strftime("%H:%M"), DAY_END.strftime("%H:%M"), STOPS.count("TERM"), STOPS.count("KILL")))
        print("delivered by the plant: %.0f BTU" % delivered)
        print("metered by the controller: %.0f BTU (%.1f %%)" % (metered, 100 * metered / delivered))
        if stop_seconds and None not in stop_seconds:
            print("SIGTERM to exit: longest %.2f s" % max(stop_seconds))
        print("start-ups that recovered a checkpoint: %d%s" % (len(recovered), (", e.g. " + recovered[0]) if recovered else ""))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
