"""What the system tests share: the simulator under test, scratch
directories, free loopback ports, and starting and stopping the simulator
as a background process.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it)."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

SIM = os.environ.get("ZEPHYRIX_SIM", "build-plain/zephyrix-sim")
FACTORY_PASSWORD = "pelican"
# The password the tests set in place of the factory one, which only lets
# the installer set a new one.
INSTALLER_PASSWORD = "installer's test pass"
SESSION_COOKIE = re.compile(r"sessid=([A-Za-z0-9]+)")
SYSTEM_PYTHON = "/usr/bin/python3"


def rerun_under_system_python():
    """Debian's Python modules (pymodbus, prometheus_client) are installed for
    /usr/bin/python3: a script that cannot import them under another Python
    starts again under that one. Returns only when it already runs there."""
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and os.path.exists(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)


def scratch_directory(prefix):
    """A new directory for one test, on the RAM file system when there is one,
    as the simulator's own sandboxes: the controller rewrites the board's
    files all the time."""
    ram = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    return tempfile.mkdtemp(prefix=prefix, dir=ram)


def read_log(log):
    """Everything written so far to a simulator's log file, open for w+."""
    log.flush()
    log.seek(0)
    return log.read()


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(process, port, describe, timeout=60):
    """Waits until something listens on 127.0.0.1:port; fails with
    describe() when the process ends or the time is up first."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            if process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("nothing listens on port %d: %s" % (port, describe()))
            time.sleep(0.05)


def run_while_progressing(command, progress_path, stall_seconds=180):
    """Runs a simulator to its end and returns what subprocess.run(command,
    capture_output=True, text=True) would. A busy machine makes a run at
    --speed max slow, not wrong: the run is bounded by its progress, not by
    the wall clock. It is killed (and the test fails) only when the file at
    progress_path, its trace, has not grown for stall_seconds."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    last_size, last_change = None, time.monotonic()
    while True:
        try:
            stdout, stderr = process.communicate(timeout=2)
            return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)
        except subprocess.TimeoutExpired:
            pass
        try:
            size = os.path.getsize(progress_path)
        except OSError:
            size = None
        if size != last_size:
            last_size, last_change = size, time.monotonic()
        elif time.monotonic() - last_change > stall_seconds:
            process.kill()
            _, stderr = process.communicate()
            raise AssertionError("the simulator made no progress for %d s: %s" % (stall_seconds, stderr[-2000:]))


def wait_for_listener(process, port, describe, timeout=120):
    """Waits until a socket listens on 127.0.0.1:port, as the kernel's table
    of TCP sockets shows it: no connection is made, so a server that counts
    its peers sees none. Fails with describe() when the process ends or the
    time is up first."""
    wanted = ("0100007F:%04X" % port, "00000000:%04X" % port)
    deadline = time.monotonic() + timeout
    while True:
        with open("/proc/net/tcp") as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if len(fields) > 3 and fields[1] in wanted and fields[3] == "0A":
                    return
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("nothing listens on port %d: %s" % (port, describe()))
        time.sleep(0.05)


def stop_process(process, signal_number=signal.SIGTERM, timeout=10):
    """Ends a background process with the signal, killing it if it does not
    end in time."""
    if process.poll() is not None:
        return
    process.send_signal(signal_number)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def installer_login(port, password=INSTALLER_PASSWORD):
    """Sets the installer's password on the simulator's web interface at
    127.0.0.1:port (from the factory one, if that is still in force) and
    returns the value of a session cookie logged in with it."""
    def post(path, document):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            connection.request("POST", path, body=json.dumps(document))
            response = connection.getresponse()
            body = response.read()
            cookie = SESSION_COOKIE.search(response.getheader("Set-cookie") or "")
            return response.status, body, cookie.group(1) if cookie else None
        finally:
            connection.close()

    status, body, cookie = post("/api/password/", {"password": FACTORY_PASSWORD, "newPassword": password})
    if status == 401:
        status, body, cookie = post("/api/login/", {"password": password})
    if status != 200 or cookie is None:
        raise AssertionError("no installer login: %d %r" % (status, body))
    return cookie
