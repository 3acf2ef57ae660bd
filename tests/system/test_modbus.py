#!/usr/bin/env python3
"""System tests of the Modbus server: zephyrix-sim serves Modbus TCP on
loopback or Modbus RTU on a socat pseudo-terminal pair, and real masters,
mbpoll and pymodbus, read it.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it). pymodbus is Debian's (python3-pymodbus, installed by
scripts/bootstrap.sh): under another interpreter the script starts itself
again under /usr/bin/python3. Run one test:
test_modbus.py -v ModbusTest.test_modbus_tcp_registers
"""

import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import termios
import time
import tty
import unittest

from simulator import SIM, free_port, rerun_under_system_python, scratch_directory, stop_process, wait_for_listener

try:
    from pymodbus.client import ModbusSerialClient, ModbusTcpClient
    from pymodbus.exceptions import ConnectionException
except ImportError:
    rerun_under_system_python()
    raise

REGISTER_START = 30001
READY_LINE = "Zephyrix Controller Application, Version"

# The manual plant's inputs: a collector hot enough to close relay 1, a
# storage tank below it, one sensor below freezing.
SCENARIO = "0 T1 140.37\n0 T2 72.456\n0 T3 -3.75\n0 PRESSURE 20.25\n"


def crc16(frame):
    crc = 0xFFFF
    for byte in frame:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return frame + struct.pack("<H", crc)


def signed(register):
    return register - 0x10000 if register >= 0x8000 else register


def mbpoll_registers(output):
    """{address: signed value} from mbpoll's "[30001]: 	70" lines."""
    return {int(a): signed(int(v)) for a, v in re.findall(r"^\[(\d+)\]:\s+(\d+)", output, re.M)}


class Simulator:
    """zephyrix-sim running in the background, its console in files."""

    def __init__(self, root, arguments):
        self.stdout_path = os.path.join(root, "sim.out")
        self.stderr_path = os.path.join(root, "sim.err")
        scenario = os.path.join(root, "scenario.txt")
        with open(scenario, "w") as out:
            out.write(SCENARIO)
        command = [SIM, "--console", "--root", os.path.join(root, "sandbox"), "--plant", "manual", "--scenario", scenario,
                   "--status-interval", "0", "--http-port", "0"] + list(arguments)
        with open(self.stdout_path, "w") as stdout, open(self.stderr_path, "w") as stderr:
            self.process = subprocess.Popen(command, stdout=stdout, stderr=stderr)

    def wait_ready(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if READY_LINE in self.stdout():
                return
            if self.process.poll() is not None:
                raise AssertionError("zephyrix-sim ended: " + self.stderr())
            time.sleep(0.05)
        raise AssertionError("zephyrix-sim did not start")

    def stdout(self):
        with open(self.stdout_path, errors="replace") as text:
            return text.read()

    def stderr(self):
        with open(self.stderr_path, errors="replace") as text:
            return text.read()

    def stop(self):
        stop_process(self.process)

    def listening_ports(self):
        """The TCP ports the simulator process listens on."""
        inodes = set()
        fd_directory = "/proc/%d/fd" % self.process.pid
        for fd in os.listdir(fd_directory):
            try:
                target = os.readlink(os.path.join(fd_directory, fd))
            except OSError:
                continue
            match = re.match(r"socket:\[(\d+)\]", target)
            if match:
                inodes.add(match.group(1))
        ports = set()
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as lines:
                for line in list(lines)[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and fields[9] in inodes:
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        return ports


class ModbusTest(unittest.TestCase):
    def setUp(self):
        self.root = scratch_directory("zephyrix-modbus-")
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            process.stop() if isinstance(process, Simulator) else process.kill()
            if not isinstance(process, Simulator):
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *arguments):
        simulator = Simulator(self.root, arguments)
        self.processes.append(simulator)
        simulator.wait_ready()
        return simulator

    def start_tcp(self, *arguments):
        """A simulator serving Modbus TCP, once its port listens (the ready
        line comes before the link's thread has bound it)."""
        port = free_port()
        simulator = self.start("--modbus-port", str(port), *arguments)
        wait_for_listener(simulator.process, port, simulator.stderr)
        return simulator, port

    def trace_values(self, simulator):
        """The controller's own readings that 30001..30022 carry, from its
        latest pass in the trace."""
        with open(os.path.join(self.root, "trace.jsonl")) as lines:
            import json
            record = [json.loads(line) for line in lines][-1]
        return record["T"] + [record["flow"]["vfs"], record["pressure"], record["flow"]["pulse"]]

    def assertSplitOf(self, value, integer_part, hundredths, what):
        """A reading (rounded to 3 places in the trace) and its two registers:
        the integer part truncated toward zero and the hundredths of |v|."""
        self.assertEqual(int(value), integer_part, what)
        self.assertTrue(0 <= hundredths <= 99, what)
        rebuilt = abs(integer_part) + hundredths / 100.0
        self.assertTrue(-0.0006 <= abs(value) - rebuilt < 0.0106, "%s: %r read as %d, %d" %
                        (what, value, integer_part, hundredths))

    def assertMap(self, registers, simulator):
        readings = self.trace_values(simulator)
        for index, value in enumerate(readings):
            self.assertSplitOf(value, registers[2 * index], registers[2 * index + 1], "register %d" %
                               (REGISTER_START + 2 * index))
        self.assertEqual([1, 0, 0], registers[22:25])
        self.assertEqual((-3, 74), (registers[4], registers[5]))
        self.assertEqual((72, 45), (registers[2], registers[3]))

    def mbpoll(self, *arguments, timeout=20):
        done = subprocess.run(["mbpoll", "-a", "1", "-0", "-t", "4", "-1", "-o", "3"] + list(arguments),
                              capture_output=True, text=True, timeout=timeout)
        return done.stdout + done.stderr

    def test_modbus_tcp_registers(self):
        simulator, port = self.start_tcp("--speed", "1", "--trace", os.path.join(self.root, "trace.jsonl"))
        out = self.mbpoll("-m", "tcp", "-p", str(port), "-r", "30001", "-c", "25", "127.0.0.1")
        by_address = mbpoll_registers(out)
        self.assertEqual(list(range(30001, 30026)), sorted(by_address), out)
        self.assertMap([by_address[a] for a in range(30001, 30026)], simulator)
        out = self.mbpoll("-m", "tcp", "-p", str(port), "-r", "30020", "-c", "10", "127.0.0.1")
        self.assertIn("Illegal data address", out)

        client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
        self.assertTrue(client.connect())
        try:
            reply = client.read_holding_registers(REGISTER_START, 25, slave=1)
            self.assertFalse(reply.isError(), reply)
            self.assertMap([signed(r) for r in reply.registers], simulator)
            reply = client.read_holding_registers(30023, 3, slave=1)
            self.assertEqual([1, 0, 0], reply.registers)
            reply = client.read_holding_registers(30020, 10, slave=1)
            self.assertTrue(reply.isError())
            self.assertEqual(2, reply.exception_code)
            reply = client.read_input_registers(REGISTER_START, 1, slave=1)
            self.assertTrue(reply.isError())
            self.assertEqual(1, reply.exception_code)
            # The connection serves on after the refusals.
            self.assertEqual(25, len(client.read_holding_registers(REGISTER_START, 25, slave=1).registers))
        finally:
            client.close()
        self.assertIn("Expecting read holding registers, got 0x4", simulator.stdout())

    def start_rtu(self):
        """socat's pseudo-terminal pair: the simulator's RS-485 port on one
        end, the master's device the other."""
        board_end = os.path.join(self.root, "board-tty")
        master_end = os.path.join(self.root, "master-tty")
        socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + board_end, "pty,raw,echo=0,link=" + master_end],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(socat)
        deadline = time.monotonic() + 10
        while not (os.path.exists(board_end) and os.path.exists(master_end)):
            self.assertLess(time.monotonic(), deadline, "socat made no pseudo-terminals")
            time.sleep(0.02)
        simulator = self.start("--speed", "1", "--modbus-rtu-device", board_end,
                               "--trace", os.path.join(self.root, "trace.jsonl"))
        return simulator, master_end

    def rtu_master(self, device, timeout=2):
        """pymodbus as the bus master, one try per request."""
        client = ModbusSerialClient(device, baudrate=9600, bytesize=8, parity="N", stopbits=1, timeout=timeout,
                                    retries=0)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        return client

    def raw_line(self, device):
        """The master's end of the line as a raw descriptor."""
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        tty.setraw(fd)
        termios.tcflush(fd, termios.TCIOFLUSH)
        return fd

    @staticmethod
    def read_bytes(fd, count, timeout=5):
        received = b""
        deadline = time.monotonic() + timeout
        while len(received) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if ready:
                received += os.read(fd, count - len(received))
        return received

    def test_modbus_rtu_registers_and_bad_crc(self):
        simulator, device = self.start_rtu()
        out = self.mbpoll("-m", "rtu", "-b", "9600", "-d", "8", "-s", "1", "-P", "none", "-r", "30001", "-c", "25",
                          device)
        by_address = mbpoll_registers(out)
        self.assertEqual(list(range(30001, 30026)), sorted(by_address), out)
        self.assertMap([by_address[a] for a in range(30001, 30026)], simulator)

        client = ModbusSerialClient(device, baudrate=9600, bytesize=8, parity="N", stopbits=1, timeout=3)
        self.assertTrue(client.connect())
        try:
            reply = client.read_holding_registers(REGISTER_START, 25, slave=1)
            self.assertFalse(reply.isError(), reply)
            self.assertMap([signed(r) for r in reply.registers], simulator)
            self.assertEqual(2, client.read_holding_registers(30020, 10, slave=1).exception_code)
            self.assertEqual(1, client.read_input_registers(REGISTER_START, 1, slave=1).exception_code)
        finally:
            client.close()

        # A damaged frame gets no answer; the good one after it does.
        good = crc16(bytes([1, 3, 0x75, 0x47, 0, 3]))  # 30023 x 3
        damaged = good[:-1] + bytes([good[-1] ^ 0xFF])
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(fd)
            termios.tcflush(fd, termios.TCIOFLUSH)
            os.write(fd, damaged)
            time.sleep(0.2)  # the two frames apart on the line, as a master's retry would be
            os.write(fd, good)
            reply = b""
            deadline = time.monotonic() + 5
            while len(reply) < 11 and time.monotonic() < deadline:
                reply += os.read(fd, 64)
            self.assertEqual(crc16(bytes([1, 3, 6, 0, 1, 0, 0, 0, 0])), reply)
        finally:
            os.close(fd)
        self.assertIn("bad CRC", simulator.stdout())

    def test_modbus_rtu_answers_beside_a_silent_slave(self):
        # The master polls slave 2, which is off the bus, then us: nothing
        # may stay waiting for slave 2's reply and take our request for it.
        simulator, device = self.start_rtu()
        master = self.rtu_master(device)
        polls = 6
        answered = 0
        for _ in range(polls):
            self.assertTrue(master.read_holding_registers(30023, 3, slave=2).isError())
            reply = master.read_holding_registers(30023, 3, slave=1)
            answered += 0 if reply.isError() else 1
        self.assertEqual(polls, answered, "answered %d of %d polls beside a silent slave" % (answered, polls))
        self.assertNotIn("Close Modbus Connection", simulator.stdout())

    def test_modbus_rtu_line_noise_before_a_request(self):
        # A stray byte 50 ms before each request is a frame of its own,
        # dropped; the request is answered and the port stays open.
        simulator, device = self.start_rtu()
        master = self.rtu_master(device)
        noise = self.raw_line(device)
        polls = 6
        answered = 0
        for stray in range(polls):
            os.write(noise, bytes([0x55 + stray]))
            time.sleep(0.05)
            reply = master.read_holding_registers(REGISTER_START, 25, slave=1)
            answered += 0 if reply.isError() else 1
        self.assertEqual(polls, answered, "answered %d of %d polls after line noise" % (answered, polls))
        self.assertNotIn("Close Modbus Connection", simulator.stdout())
        self.assertIn("bad CRC", simulator.stdout())

    def test_modbus_rtu_no_reply_to_a_broadcast(self):
        # Broadcasts of several functions, each followed by the master's
        # turnaround pause, then a request of our own: the first bytes back
        # must be the reply to that request.
        simulator, device = self.start_rtu()
        line = self.raw_line(device)
        broadcasts = [
            bytes([0, 3, 0x75, 0x31, 0, 25]),  # read holding registers
            bytes([0, 4, 0x75, 0x31, 0, 1]),  # read input registers
            bytes([0, 6, 0x75, 0x31, 0, 7]),  # write a register
            bytes([0, 16, 0x75, 0x31, 0, 1, 2, 0, 7]),  # write registers
            bytes([0, 0x2B, 0x0E, 1, 0]),  # device identification
        ]
        for body in broadcasts:
            os.write(line, crc16(body))
            time.sleep(0.1)
        os.write(line, crc16(bytes([1, 3, 0x75, 0x47, 0, 3])))  # 30023 x 3
        reply = self.read_bytes(line, 11)
        self.assertEqual(11, len(reply), reply.hex())
        self.assertEqual(bytes([1, 3, 6]), reply[:3], reply.hex())
        self.assertEqual(crc16(reply[:-2]), reply)
        self.assertEqual(b"", self.read_bytes(line, 1, timeout=0.3))

    def test_modbus_four_masters_at_once_and_a_fifth_refused(self):
        simulator, port = self.start_tcp("--speed", "1")
        masters = []
        for _ in range(4):
            client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
            self.assertTrue(client.connect())
            self.addCleanup(client.close)
            masters.append(client)
        # All four are served in turns while every one stays connected.
        for _ in range(3):
            for client in masters:
                self.assertFalse(client.read_holding_registers(REGISTER_START, 25, slave=1).isError())
        # A fifth is closed at once rather than left waiting in the backlog:
        # its read meets the end of the stream, not the time-out.
        fifth = socket.create_connection(("127.0.0.1", port), timeout=30)
        try:
            self.assertEqual(b"", fifth.recv(16))
        finally:
            fifth.close()
        self.assertIn("4 masters connected, refusing more", simulator.stdout())
        # A master that leaves frees its slot for the next one.
        masters[0].close()
        deadline = time.monotonic() + 10
        while True:
            newcomer = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
            try:
                if newcomer.connect() and not newcomer.read_holding_registers(REGISTER_START, 25, slave=1).isError():
                    break
            except ConnectionException:
                pass
            finally:
                newcomer.close()
            self.assertLess(time.monotonic(), deadline, "the slot of the master that left was not freed")
            time.sleep(0.05)
        for client in masters[1:]:
            self.assertFalse(client.read_holding_registers(30023, 3, slave=1).isError())

    def test_modbus_silent_master_dropped_after_its_idle_time(self):
        # 20 times real time: the 60 s of silence take 3 real seconds.
        simulator, port = self.start_tcp("--speed", "20")
        silent = socket.create_connection(("127.0.0.1", port), timeout=30)
        began = time.monotonic()
        try:
            self.assertEqual(b"", silent.recv(16))
        finally:
            silent.close()
        self.assertTrue(2.0 <= time.monotonic() - began <= 20.0, time.monotonic() - began)
        self.assertIn("silent for 60 s", simulator.stdout())
        # The slot is free again.
        client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
        self.assertTrue(client.connect())
        try:
            self.assertFalse(client.read_holding_registers(REGISTER_START, 25, slave=1).isError())
        finally:
            client.close()

    def test_modbus_failed_listen_reported_once_and_retried(self):
        port = free_port()
        taken = socket.socket()
        taken.bind(("127.0.0.1", port))
        taken.listen(1)
        try:
            simulator = self.start("--modbus-port", str(port), "--speed", "20")
            time.sleep(2)  # some 40 retries, one every simulated second
        finally:
            taken.close()
        self.assertEqual(1, simulator.stderr().count("Unable to listen"), simulator.stderr())
        client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
        deadline = time.monotonic() + 10
        while not client.connect():
            self.assertLess(time.monotonic(), deadline, "the port was never taken up again")
            time.sleep(0.05)
        try:
            self.assertFalse(client.read_holding_registers(REGISTER_START, 25, slave=1).isError())
        finally:
            client.close()

    def test_modbus_off_nothing_listening(self):
        # The settings ask for TCP; the simulator's command line does not.
        os.makedirs(os.path.join(self.root, "sandbox/etc/zephyrix"))
        with open(os.path.join(self.root, "sandbox/etc/zephyrix/zephyrix.conf"), "w") as out:
            out.write('{"modbusSettings": {"modbusCommunication": 2}}')
        simulator = self.start("--speed", "1")
        self.assertEqual(set(), simulator.listening_ports())
        self.assertNotIn("ModbusThread started", simulator.stdout())


if __name__ == "__main__":
    unittest.main()
