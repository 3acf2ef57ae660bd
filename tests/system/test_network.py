#!/usr/bin/env python3
"""System tests of the network status and the network settings: start
zephyrix-sim with its web interface and its internet probe on 127.0.0.1 and
ask as the web pages do. Probe targets are small Python servers on loopback.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it). Run one test: test_network.py -v NetworkTest.test_network_status_report
"""

import http.client
import http.server
import json
import os
import shutil
import socket
import subprocess
import threading
import time
import unittest

from simulator import SIM, free_port, installer_login, read_log, scratch_directory, stop_process, wait_for_port

ETH0_MAC = "02:5a:58:00:00:01"
WLAN0_MAC = "02:5a:58:00:00:02"


class AnsweringServer:
    """An HTTP server on 127.0.0.1 that answers every request; it notes the
    method and path of each."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_HEAD(self):
                requests.append(("HEAD", self.path))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentServer:
    """Accepts connections on 127.0.0.1 and never says a word."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.url = "http://127.0.0.1:%d/" % self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self.hold, daemon=True).start()

    def hold(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


class NetworkTest(unittest.TestCase):
    def setUp(self):
        self.root = scratch_directory("zephyrix-network-")
        self.sandbox = os.path.join(self.root, "sandbox")
        self.log = open(os.path.join(self.root, "sim.log"), "w+")
        self.sim = None
        self.cookie = None
        self.probe_target = None

    def tearDown(self):
        if self.sim is not None:
            stop_process(self.sim)
        if self.probe_target is not None:
            self.probe_target.close()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, probe_target, *arguments):
        self.probe_target = probe_target
        self.port = free_port()
        self.sim = subprocess.Popen([SIM, "--console", "--root", self.sandbox, "--plant", "manual", "--status-interval", "0",
                                     "--http-port", str(self.port), "--internet-probe", probe_target.url]
                                    + list(arguments), stdout=self.log, stderr=subprocess.STDOUT)
        wait_for_port(self.sim, self.port, self.console)

    def console(self):
        return read_log(self.log)

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Cookie": "sessid=" + self.cookie} if self.cookie else {}
        if body is not None and not isinstance(body, str):
            body = json.dumps(body)
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        status, text = response.status, response.read()
        cookie = response.getheader("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";")[0].split("=", 1)[1]
        connection.close()
        return status, text

    def login(self):
        self.cookie = installer_login(self.port)

    def sandbox_file(self, path):
        full = os.path.join(self.sandbox, path.lstrip("/"))
        if not os.path.exists(full):
            return None
        with open(full) as text:
            return text.read()

    def test_network_status_report(self):
        target = AnsweringServer()
        self.start(target, "--wlan0-address", "none")
        status, body = self.request("GET", "/api/status/network/")
        self.assertEqual(200, status, body)
        report = json.loads(body)
        print("GET /api/status/network/ ->", json.dumps(report, indent=1))

        self.assertEqual(ETH0_MAC, report["macAddress"])
        primary = report["primary"]
        self.assertEqual({"connectedLan", "connectedInternet", "connectedServer", "macAddress", "ipAddress"},
                         set(primary))
        self.assertEqual("192.168.1.50", primary["ipAddress"])
        self.assertTrue(primary["connectedLan"])
        self.assertTrue(primary["connectedInternet"])
        self.assertEqual(ETH0_MAC, primary["macAddress"])
        wireless = report["wlan0"]
        self.assertEqual("0.0.0.0", wireless["ipAddress"])
        self.assertFalse(wireless["connectedLan"])
        self.assertEqual(WLAN0_MAC, wireless["macAddress"])
        self.assertEqual(("", 0, []), (wireless["ssid"], wireless["rssi"], wireless["scanList"]))
        # One header-only request per report, to the loopback target.
        self.assertEqual([("HEAD", "/")], target.requests)

    def test_network_status_requests_share_one_slow_report(self):
        target = SilentServer()
        self.start(target)
        replies = []

        def ask():
            started = time.monotonic()
            status, body = self.request("GET", "/api/status/network/")
            replies.append((status, json.loads(body), time.monotonic() - started))

        askers = [threading.Thread(target=ask) for _ in range(3)]
        for asker in askers:
            asker.start()
        for asker in askers:
            asker.join()
        seconds = [reply[2] for reply in replies]
        print("network status wall times with the probe target silent: %s s" %
              ", ".join("%.2f" % s for s in seconds))
        for status, report, elapsed in replies:
            self.assertEqual(200, status)
            self.assertFalse(report["primary"]["connectedInternet"])
            self.assertGreater(elapsed, 4.0)
            self.assertLess(elapsed, 8.0)
        # Three requests, one report: the target saw one probe.
        self.assertEqual(1, len(target.held))

    def test_network_settings_bad_document_changes_nothing(self):
        self.start(AnsweringServer())
        self.login()
        saved = self.sandbox_file("/etc/zephyrix/zephyrix.conf")
        for field, document in (("staticIpAddress", {"addressType": 1, "staticIpAddress": [10, 0, 0, 300]}),
                                ("subnetMask", {"subnetMask": [255, 0, 255, 0]}),
                                ("wifiSsid", {"networkType": 2, "wifiEncryptionType": 0, "wifiSsid": ""}),
                                ("wifiPassphrase", {"networkType": 2, "wifiEncryptionType": 2,
                                                    "wifiSsid": "home", "wifiPassphrase": "short"})):
            status, body = self.request("POST", "/api/settings/network/", document)
            self.assertEqual(400, status, document)
            self.assertIn(field.encode(), body)
        self.assertIsNone(self.sandbox_file("/etc/network/interfaces"))
        self.assertIsNone(self.sandbox_file("/etc/wpa_supplicant/wpa_supplicant.conf"))
        self.assertEqual(saved, self.sandbox_file("/etc/zephyrix/zephyrix.conf"))
        self.assertIsNone(self.sim.poll(), "no reboot for a refused document")

    def test_network_settings_good_document_writes_files_and_reboots(self):
        self.start(AnsweringServer())
        self.login()
        document = {"networkType": 2, "addressType": 1, "staticIpAddress": [10, 0, 0, 5],
                    "gatewayIpAddress": [10, 0, 0, 1], "subnetMask": [255, 255, 255, 0], "wifiEncryptionType": 2,
                    "wifiSsid": "Solar House", "wifiPassphrase": "correct horse"}
        try:
            self.request("POST", "/api/settings/network/", document)
        except (ConnectionError, http.client.HTTPException):
            pass  # the board may restart before the answer is out
        self.assertEqual(0, self.sim.wait(timeout=30))
        self.assertIn("the controller rebooted the board", self.console())

        interfaces = self.sandbox_file("/etc/network/interfaces")
        supplicant = self.sandbox_file("/etc/wpa_supplicant/wpa_supplicant.conf")
        print("/etc/network/interfaces:\n" + interfaces)
        print("/etc/wpa_supplicant/wpa_supplicant.conf:\n" + supplicant)
        self.assertEqual("auto lo\niface lo inet loopback\n\n"
                         "iface usb0 inet static\n\taddress 192.168.7.2\n\tnetmask 255.255.255.252\n"
                         "\tnetwork 192.168.7.0\n\tgateway 192.168.7.1\n\n"
                         "allow-hotplug eth0\niface eth0 inet dhcp\n\n\n"
                         "allow-hotplug wlan0\niface wlan0 inet static\n\taddress 10.0.0.5\n\tgateway 10.0.0.1\n"
                         "\tnetmask 255.255.255.0\n\twpa-conf /etc/wpa_supplicant/wpa_supplicant.conf\n\n\n",
                         interfaces)
        self.assertEqual("ctrl_interface=/var/run/wpa_supplicant\nnetwork={\n\tssid=\"Solar House\"\n"
                         "\tkey_mgmt=WPA-PSK\n\tpsk=\"correct horse\"\n}\n", supplicant)
        saved = json.loads(self.sandbox_file("/etc/zephyrix/zephyrix.conf"))["networkSettings"]
        for key, value in document.items():
            self.assertEqual(value, saved[key], key)


if __name__ == "__main__":
    unittest.main()
