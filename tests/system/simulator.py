"""What the system tests share: the simulator under test, scratch
directories, free loopback ports, and starting and stopping the simulator
as a background process.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it)."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

SIM = os.environ.get("ZEPHYRIX_SIM", "build-plain/zephyrix-sim")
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
