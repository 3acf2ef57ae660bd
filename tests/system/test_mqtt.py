#!/usr/bin/env python3
"""System tests of the MQTT client and the /metrics page: zephyrix-sim talks
to Debian's mosquitto broker started by the test on a free 127.0.0.1 port,
read with mosquitto_sub and written with mosquitto_pub as Home Assistant
would; /metrics is read with Prometheus's own text parser.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it). Run one test: test_mqtt.py -v MqttTest.test_mqtt_discovery_and_state
"""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest

from simulator import (SIM, free_port, installer_login, read_log, rerun_under_system_python, scratch_directory,
                       stop_process, wait_for_port)

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    rerun_under_system_python()
    raise

WAIT_SECONDS = 90
COOKIE = re.compile(r"sessid=([^;]+)")


class Broker:
    """A mosquitto broker on 127.0.0.1:port, without persistence: a restart
    forgets every retained message, as a broker in RAM would."""

    def __init__(self, root, port):
        self.port = port
        self.config = os.path.join(root, "mosquitto.conf")
        with open(self.config, "w") as file:
            file.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
        self.log = open(os.path.join(root, "mosquitto.log"), "a+")
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdout=self.log, stderr=subprocess.STDOUT)
        wait_for_port(self.process, self.port, lambda: "mosquitto did not start")

    def stop(self):
        if self.process is not None:
            stop_process(self.process)
            self.process = None
        self.log.flush()


class Subscriber:
    """mosquitto_sub -v on every topic; keeps each (topic, payload) line."""

    def __init__(self, port, topics=("#",)):
        command = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-v", "-q", "1"]
        for topic in topics:
            command += ["-t", topic]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.messages = []
        self.condition = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            # How mosquitto_sub -v shows an empty message (a withdrawn retained one).
            if payload == "(null)":
                payload = ""
            with self.condition:
                self.messages.append((topic, payload))
                self.condition.notify_all()

    def wait_for(self, predicate, describe, start=0):
        """The first message from index start on that satisfies predicate;
        fails after WAIT_SECONDS with describe()."""
        deadline = time.monotonic() + WAIT_SECONDS
        with self.condition:
            index = start
            while True:
                while index < len(self.messages):
                    if predicate(*self.messages[index]):
                        return index, self.messages[index]
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no such message: %s; got %s" % (describe(), self.messages[-5:]))
                self.condition.wait(left)

    def close(self):
        stop_process(self.process)
        self.process.stdout.close()


class MqttTest(unittest.TestCase):
    def setUp(self):
        self.root = scratch_directory("zephyrix-mqtt-")
        self.broker = Broker(self.root, free_port())
        self.broker.start()
        self.subscriber = Subscriber(self.broker.port)
        self.port = free_port()
        self.log = open(os.path.join(self.root, "sim.log"), "w+")
        self.sim = subprocess.Popen([SIM, "--console", "--root", os.path.join(self.root, "sandbox"), "--plant", "manual",
                                     "--status-interval", "0", "--speed", "5", "--http-port", str(self.port),
                                     "--mqtt-host", "127.0.0.1", "--mqtt-port", str(self.broker.port)],
                                    stdout=self.log, stderr=subprocess.STDOUT)
        wait_for_port(self.sim, self.port, self.console)
        self.cookie = None
        self.device = self.request("GET", "/api/status/system/")[1]["mac"].replace(":", "").lower()
        self.base = "zephyrix/" + self.device

    def tearDown(self):
        stop_process(self.sim)
        self.subscriber.close()
        self.broker.stop()
        self.broker.log.close()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def console(self):
        return read_log(self.log)

    def request(self, method, path, body=None):
        """(status, parsed JSON or text) of one exchange; keeps the cookie."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Cookie": "sessid=" + self.cookie} if self.cookie else {}
        connection.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
        response = connection.getresponse()
        text = response.read().decode()
        cookie = response.getheader("Set-cookie")
        if cookie:
            self.cookie = COOKIE.match(cookie).group(1)
        connection.close()
        try:
            return response.status, json.loads(text)
        except ValueError:
            return response.status, text

    def login(self):
        self.cookie = installer_login(self.port)

    def wait_for_topic(self, topic, payload=None, start=0):
        return self.subscriber.wait_for(lambda t, p: t == topic and (payload is None or p == payload),
                                        lambda: "%s %s" % (topic, payload), start)

    def test_mqtt_discovery_and_state(self):
        self.wait_for_topic(self.base + "/availability", "online")
        _, (_, text) = self.wait_for_topic(self.base + "/state")
        state = json.loads(text)
        status = self.request("GET", "/api/status/system/")[1]
        # The manual plant holds the inputs: the readings are the status's.
        for index, sensor in enumerate(status["TempertaureSensors"]):
            published = state["temperatures"]["T%d" % (index + 1)]
            self.assertEqual(sensor["name"], published["name"])
            self.assertAlmostEqual(sensor["value"], published["value"], delta=0.01)
        self.assertEqual([relay["value"] for relay in status["Relays"]],
                         [state["relays"]["R%d" % i]["state"] for i in (1, 2, 3)])
        self.assertEqual(status["statusMessage"], state["status"]["message"])

        prefix = "homeassistant/sensor/%s/" % self.device
        _, (_, text) = self.wait_for_topic(prefix + "energy_lifetime/config")
        energy = json.loads(text)
        self.assertEqual(("energy", "total_increasing", "kWh"),
                         (energy["device_class"], energy["state_class"], energy["unit_of_measurement"]))
        self.assertEqual(self.base + "/state", energy["state_topic"])
        device = energy["device"]
        self.assertEqual(status["version"], device["sw_version"])
        self.assertTrue(device["model"])
        self.assertRegex(device["configuration_url"], r"^http://[0-9.]+:%d/$" % self.port)
        _, (_, text) = self.wait_for_topic(prefix + "t1/config")
        t1 = json.loads(text)
        self.assertEqual(("temperature", "\u00b0F"), (t1["device_class"], t1["unit_of_measurement"]))
        self.assertEqual("{{ value_json.temperatures.T1.value }}", t1["value_template"])

        # A sensor the settings no longer fit is withdrawn: an empty retained config.
        self.login()
        settings = self.request("GET", "/api/settings/")[1]
        self.assertNotIn("password", settings["mqttSettings"])
        self.assertEqual(1, settings["sensorSettings"]["meteringMode"], "the factory metering fits a pressure sensor")
        mark = len(self.subscriber.messages)
        self.assertEqual(200, self.request("POST", "/api/settings/", {"sensorSettings": {"meteringMode": 0}})[0])
        self.wait_for_topic(prefix + "pressure/config", "", mark)
        self.wait_for_topic(prefix + "t7/config", "", mark)

    def test_mqtt_password_is_write_only(self):
        self.login()
        reply = self.request("POST", "/api/settings/", {"mqttSettings": {"username": "solar", "password": "s3cret"}})
        self.assertEqual(200, reply[0], reply)
        mqtt = self.request("GET", "/api/settings/")[1]["mqttSettings"]
        self.assertNotIn("password", mqtt)
        self.assertIs(True, mqtt["passwordSet"])
        self.assertEqual("solar", mqtt["username"])
        # A document sent back as it came keeps the stored password.
        self.assertEqual(200, self.request("POST", "/api/settings/", {"mqttSettings": mqtt})[0])
        with open(os.path.join(self.root, "sandbox/etc/zephyrix/zephyrix.conf")) as file:
            self.assertEqual("s3cret", json.load(file)["mqttSettings"]["password"])
        for refused in ({"port": 0}, {"port": "1883"}, {"baseTopic": "a/+/b"}, {"baseTopic": "a//b"},
                        {"host": "evil host"}, {"enabled": 1}, {"caFile": "relative.pem"},
                        {"password": "x" * 257}):
            status, reason = self.request("POST", "/api/settings/", {"mqttSettings": refused})
            self.assertEqual(400, status, refused)
            self.assertIn(next(iter(refused)), reason, refused)
        self.assertEqual("solar", self.request("GET", "/api/settings/")[1]["mqttSettings"]["username"])

    def test_mqtt_broker_restart_and_orderly_stop(self):
        self.wait_for_topic(self.base + "/availability", "online")
        self.broker.stop()
        self.subscriber.close()
        self.broker.start()
        self.subscriber = Subscriber(self.broker.port)
        # The broker forgot everything: the controller comes back with all of it.
        self.wait_for_topic(self.base + "/availability", "online")
        self.wait_for_topic("homeassistant/sensor/%s/energy_today/config" % self.device)
        self.wait_for_topic(self.base + "/state")
        mark = len(self.subscriber.messages)
        stop_process(self.sim, signal.SIGTERM, timeout=60)
        self.assertEqual(0, self.sim.returncode, self.console())
        self.wait_for_topic(self.base + "/availability", "offline", mark)

    def test_mqtt_commands_and_the_will_after_a_kill(self):
        # Connected first with commands off, so that the change below makes a second connection.
        self.wait_for_topic(self.base + "/availability", "online")
        self.login()
        self.assertEqual(200, self.request("POST", "/api/settings/", {"mqttSettings": {"allowCommands": True}})[0])
        # The client reconnects with the new settings and subscribes.
        deadline = time.monotonic() + WAIT_SECONDS
        while self.request("GET", "/api/status/mqtt/")[1]["connects"] < 2 or \
                not self.request("GET", "/api/status/mqtt/")[1]["connected"]:
            self.assertLess(time.monotonic(), deadline, self.request("GET", "/api/status/mqtt/"))
            time.sleep(0.1)

        def command(payload):
            mark = len(self.subscriber.messages)
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-q", "1",
                            "-t", self.base + "/override/set", "-s" if payload else "-n"], input=payload, check=True)
            return json.loads(self.wait_for_topic(self.base + "/override/result", None, mark)[1][1])

        applied = command(json.dumps({"enable": True, "relays": [True, False, True], "pumps": [0, 0]}).encode())
        self.assertEqual({"ok": True, "override": True}, applied)
        self.assertEqual(["ON", "OFF", "ON"],
                         [r["value"] for r in self.request("GET", "/api/status/system/")[1]["Relays"]])
        hostile = [b'{"enable": true, "relays": [{"on": 1}, false, false]}', b"not json", b"[1, 2]", b"",
                   b'{"enable": true}' + b" " * 5000, b"[" * 100 + b"]" * 100,
                   b'{"enable": true, "enable": false}', b'{"enable": true, "duration": 18446744073709551615}']
        for payload in hostile:
            refused = command(payload)
            self.assertIs(False, refused["ok"], payload[:40])
            self.assertTrue(refused["error"], payload[:40])
        status = self.request("GET", "/api/status/system/")[1]
        self.assertIs(True, status["Override"])
        self.assertEqual(["ON", "OFF", "ON"], [r["value"] for r in status["Relays"]])

        mark = len(self.subscriber.messages)
        self.sim.kill()
        self.sim.wait()
        self.wait_for_topic(self.base + "/availability", "offline", mark)

    def test_metrics_page_parses(self):
        self.request("GET", "/api/status/system/")
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request("GET", "/metrics")
        response = connection.getresponse()
        page = response.read().decode()
        connection.close()
        self.assertEqual(200, response.status)
        self.assertTrue(response.getheader("Content-Type").startswith("text/plain; version=0.0.4"))
        families = {family.name: family for family in text_string_to_metric_families(page)}
        temperatures = families["zephyrix_temperature_fahrenheit"]
        self.assertEqual("gauge", temperatures.type)
        labels = {sample.labels["sensor"]: sample.labels["name"] for sample in temperatures.samples}
        status = self.request("GET", "/api/status/system/")[1]
        self.assertEqual(status["TempertaureSensors"][0]["name"], labels["T1"])
        self.assertEqual("counter", families["zephyrix_solar_energy_btu"].type)
        requests = families["zephyrix_http_requests"]
        self.assertEqual("counter", requests.type)
        self.assertGreaterEqual(requests.samples[0].value, 2)
        uploads = {s.labels["outcome"] for s in families["zephyrix_monitoring_uploads"].samples}
        self.assertEqual({"sent", "failed"}, uploads)
        passes = families["zephyrix_control_passes"]
        self.assertEqual("counter", passes.type)
        self.assertGreater(passes.samples[0].value, 0)
        for name in ("zephyrix_relay_on", "zephyrix_operation_status", "zephyrix_override_active",
                     "zephyrix_uptime_seconds", "zephyrix_modbus_requests", "zephyrix_solar_energy_today_btu",
                     "zephyrix_mqtt_connected", "zephyrix_control_passes_late",
                     "zephyrix_control_pass_lateness_max_seconds", "zephyrix_mqtt_state_publish_seconds"):
            self.assertIn(name, families)


if __name__ == "__main__":
    unittest.main()
