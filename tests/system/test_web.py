#!/usr/bin/env python3
"""System tests of the web server and REST API: start zephyrix-sim with its
web interface on 127.0.0.1 and talk to it as the web pages do.

The simulator is named by the ZEPHYRIX_SIM environment variable (ctest sets
it). Run one test: test_web.py -v WebTest.test_web_login_and_logout
"""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

from simulator import (SIM, INSTALLER_PASSWORD, free_port, installer_login, read_log, scratch_directory,
                       stop_process, wait_for_port)

ALPHABET = "abcdeghijklmnpqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
COOKIE = re.compile(r"^sessid=([" + ALPHABET + r"]{30}); path=/; HttpOnly; SameSite=Strict$")
POST_ROUTES = ["/api/settings/", "/api/settings/system/", "/api/settings/network/", "/api/override/",
               "/api/datetime/", "/api/uploadfirmware/", "/api/upgradefirmware/", "/api/logout/"]


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def json(self):
        return json.loads(self.body)


class WebTest(unittest.TestCase):
    def setUp(self):
        self.root = scratch_directory("zephyrix-web-")
        self.sandbox = os.path.join(self.root, "sandbox")
        self.port = free_port()
        self.log = open(os.path.join(self.root, "sim.log"), "w+")
        self.sim = subprocess.Popen([SIM, "--console", "--root", self.sandbox, "--plant", "manual", "--status-interval", "0",
                                     "--http-port", str(self.port)], stdout=self.log, stderr=subprocess.STDOUT)
        wait_for_port(self.sim, self.port, self.console)
        self.cookie = None

    def tearDown(self):
        stop_process(self.sim)
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def console(self):
        return read_log(self.log)

    def request(self, method, path, body=None, headers=None, cookie=True):
        """One exchange as a browser makes it; keeps the session cookie."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = dict(headers or {})
        if cookie and self.cookie:
            headers["Cookie"] = "sessid=" + self.cookie
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        reply = Reply(response.status, response.getheaders(), response.read())
        connection.close()
        set_cookie = reply.header("Set-cookie")
        if set_cookie:
            match = COOKIE.match(set_cookie)
            self.cookie = match.group(1) if match else None
        return reply

    def raw(self, text):
        """The exact bytes the server sends for a request written by hand."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as connection:
            connection.sendall(text.encode())
            received = b""
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    return received
                received += chunk

    def login(self):
        self.cookie = installer_login(self.port)

    def settings_file(self):
        path = os.path.join(self.sandbox, "etc/zephyrix/zephyrix.conf")
        if not os.path.exists(path):
            return None
        with open(path) as file:
            return json.load(file)

    def test_web_status_is_json_never_sniffed_and_starts_no_session(self):
        wire = self.raw("GET /api/status/system/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        head, _, body = wire.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        self.assertEqual(["HTTP/1.0 200", "Cache-Control: no-store", "Content-Length: %d" % len(body),
                          "Content-Type: application/json; charset=utf-8", "X-Content-Type-Options: nosniff"], lines)
        self.assertTrue(body.endswith(b"}\n"))
        self.assertIn("statusMessage", json.loads(body))
        # A name pointed at this controller by another site is refused.
        for headers in ("Host: attacker.example\r\n", "Host: 127.0.0.1\r\nOrigin: http://attacker.example\r\n"):
            self.assertTrue(self.raw("GET /api/status/system/ HTTP/1.1\r\n%s\r\n" % headers)
                            .startswith(b"HTTP/1.0 403\r\n"), headers)

    def test_web_anonymous_requests_never_log_the_installer_out(self):
        self.login()
        installer = self.cookie
        for _ in range(1001):
            reply = self.raw("GET /api/status/system/ HTTP/1.1\r\n\r\n")
            self.assertNotIn(b"Set-cookie", reply.partition(b"\r\n\r\n")[0])
        self.assertEqual(installer, self.cookie)
        self.assertEqual(200, self.request("POST", "/api/override/", {"enable": False}).status)
        # An identifier this server never issued is no session.
        self.cookie = "a" * 30
        self.assertEqual(401, self.request("POST", "/api/override/", {"enable": False}).status)

    def test_web_deep_nesting_is_refused_and_the_controller_lives_on(self):
        for body in ("[" * 200, "{" * 135, '{"password": ' + "[" * 20 + "]" * 20 + "}", "{\"password\": \"%s\"}" % (
                "p" * 2000)):
            for _ in range(3):
                reply = self.request("POST", "/api/login/", body)
                self.assertIn(reply.status, (400, 413), body[:40])
        self.assertIsNone(self.sim.poll(), self.console())
        self.assertEqual(200, self.request("GET", "/api/status/system/").status)

    def test_web_slow_clients_leave_the_status_route_served(self):
        slow = []
        for index in range(24):
            client = socket.create_connection(("127.0.0.1", self.port), timeout=60)
            if index % 3 == 0:
                client.sendall(b"GET /api/status/system/ HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # headers never end
            elif index % 3 == 1:
                client.sendall(b"POST /api/login/ HTTP/1.1\r\nContent-Length: 100\r\n\r\n{")  # body never comes
            slow.append(client)  # the rest send nothing at all
        stop = threading.Event()

        def trickle(client):
            """A header byte every half second for as long as the server listens."""
            try:
                while not stop.is_set():
                    client.sendall(b"X")
                    stop.wait(0.5)
            except OSError:
                pass
        tricklers = [threading.Thread(target=trickle, args=(client,)) for client in slow[::3]]
        for thread in tricklers:
            thread.start()
        try:
            # Another machine on the network asks for the status meanwhile.
            with socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=("127.0.0.2", 0)) as c:
                c.sendall(b"GET /api/status/system/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                reply = b""
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        break
                    reply += chunk
            self.assertTrue(reply.startswith(b"HTTP/1.0 200\r\n"), reply[:60])
            # Every slow client is cut off by the request deadline (or refused
            # beyond its address's share), trickling or not.
            for client in slow:
                client.settimeout(60)
                answer = b""
                try:
                    while True:
                        chunk = client.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
                except ConnectionResetError:
                    pass
                self.assertTrue(answer == b"" or answer[9:12] in (b"400", b"408", b"503"), answer[:60])
        finally:
            stop.set()
            for thread in tricklers:
                thread.join()
            for client in slow:
                client.close()
        self.assertEqual(200, self.request("GET", "/api/status/system/").status)

    def test_web_only_exact_routes_are_claimed(self):
        www = os.path.join(self.sandbox, "var/www")
        with open(os.path.join(www, "page.txt"), "w") as file:
            file.write("static\n")
        static = self.request("GET", "/page.txt")
        self.assertEqual((200, b"static\n"), (static.status, static.body))
        # No trailing slash, the wrong method, or a path that is no route:
        # no file of the document root (CivetWeb's 404), or a method no file
        # is read with (405).
        for method, path in (("GET", "/api/settings"), ("POST", "/api/status/system/"), ("GET", "/api/override/"),
                             ("GET", "/API/SETTINGS/")):
            wire = self.raw("%s %s HTTP/1.1\r\nContent-Length: 0\r\n\r\n" % (method, path))
            self.assertRegex(wire[:12], b"^HTTP/1.[01] 4", (method, path, wire[:40]))
        self.assertTrue(self.raw("GET /api/settings/ HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.0 200\r\n"))

    def test_web_post_routes_need_a_login(self):
        installer_login(self.port)
        self.request("GET", "/api/status/system/")
        before = self.settings_file()
        for path in POST_ROUTES:
            reply = self.request("POST", path, {"systemSettings": {"systemType": 2}, "enable": True})
            self.assertEqual(401, reply.status, path)
        self.assertEqual(before, self.settings_file())
        self.assertEqual("", self.request("GET", "/api/settings/").json()["loginSettings"]["loginPassword"])
        self.assertEqual(401, self.request("POST", "/api/login/", {"password": "pelican"}).status)

        anonymous = self.cookie
        self.assertEqual(200, self.request("POST", "/api/login/", {"password": INSTALLER_PASSWORD}).status)
        self.assertNotEqual(anonymous, self.cookie, "a login gets a fresh session id")
        self.assertIs(True, self.request("GET", "/api/session/").json()["loggedIn"])
        self.assertEqual("", self.request("GET", "/api/settings/").json()["loginSettings"]["loginPassword"])
        logged_in = self.cookie
        self.assertEqual(200, self.request("POST", "/api/logout/").status)
        self.assertNotEqual(logged_in, self.cookie)
        self.assertEqual(401, self.request("POST", "/api/settings/", {}).status)
        # The old identifier is gone with its login.
        self.cookie = logged_in
        self.assertEqual(401, self.request("POST", "/api/settings/", {}).status)

    def test_web_five_wrong_passwords_lock_the_address_out(self):
        installer_login(self.port)
        for attempt in range(5):
            self.assertEqual(401, self.request("POST", "/api/login/", {"password": "guess%d" % attempt}).status)
        locked = self.request("POST", "/api/login/", {"password": "pelican"})
        self.assertEqual(429, locked.status)
        self.assertTrue(1 <= int(locked.header("Retry-After")) <= 30)
        self.assertEqual(401, self.request("POST", "/api/settings/", {}).status)

    def test_web_partial_settings_are_merged_and_bad_documents_refused(self):
        self.login()
        before = self.request("GET", "/api/settings/").json()
        saved = self.settings_file()
        for body in ("", "   ", "{", '{"a": 1} trailing', "[1, 2]", "null", '"text"'):
            reply = self.request("POST", "/api/settings/", body)
            self.assertEqual(400, reply.status, body)
            self.assertEqual(1, reply.body.count(b"\n"), reply.body)
        self.assertEqual(saved, self.settings_file(), "nothing saved for a refused document")

        reply = self.request("POST", "/api/settings/",
                             {"operationSettings": {"solarRelaySettings": {"onDifferentialTemperature": 12}}})
        self.assertEqual((200, b"null\n"), (reply.status, reply.body))
        after = self.request("GET", "/api/settings/").json()
        solar = after["operationSettings"]["solarRelaySettings"]
        self.assertEqual(12, solar["onDifferentialTemperature"])
        solar["onDifferentialTemperature"] = before["operationSettings"]["solarRelaySettings"][
            "onDifferentialTemperature"]
        for document in (before, after):
            del document["datetimeSettings"]["displayTime"], document["datetimeSettings"]["newTime"]
        self.assertEqual(before, after, "only the posted key changed")
        saved = self.settings_file()
        self.assertEqual(12, saved["operationSettings"]["solarRelaySettings"]["onDifferentialTemperature"])

    def test_web_save_that_cannot_be_written_is_a_500_and_changes_nothing(self):
        self.login()
        before = self.request("GET", "/api/settings/").json()
        interfaces = os.path.join(self.sandbox, "etc/network/interfaces")
        interfaces_before = open(interfaces).read() if os.path.exists(interfaces) else None
        network = dict(before["networkSettings"], networkType=1 if before["networkSettings"]["networkType"] != 1 else 2,
                       addressType=0, wifiSsid="home", wifiEncryptionType=2, wifiPassphrase="long enough")
        # Nothing can be written where the settings go, whoever runs the test.
        directory = os.path.join(self.sandbox, "etc/zephyrix")
        shutil.rmtree(directory, ignore_errors=True)
        with open(directory, "w") as blocker:
            blocker.write("in the way")
        solar = {"operationSettings": {"solarRelaySettings": {"onDifferentialTemperature": 12}}}
        for path, body in (("/api/settings/", solar), ("/api/settings/system/", {"systemType": 2}),
                           ("/api/settings/network/", network)):
            reply = self.request("POST", path, body)
            self.assertEqual(500, reply.status, (path, reply.body))
            self.assertNotIn(b"\n", reply.body.rstrip(b"\n"), "one line")
            self.assertIn(b"Settings not saved", reply.body)
        after = self.request("GET", "/api/settings/").json()
        for document in (before, after):
            del document["datetimeSettings"]["displayTime"], document["datetimeSettings"]["newTime"]
        self.assertEqual(before, after, "the running settings are what the medium holds")
        self.assertIn("storageFault", self.request("GET", "/api/status/system/").json())
        self.assertIsNone(self.sim.poll(), "no restart after a network save that failed")
        self.assertEqual(interfaces_before, open(interfaces).read() if os.path.exists(interfaces) else None)

    def upload(self, name, content):
        boundary = "----zxboundary7MA4YWxkTrZu0gW"
        body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" % (boundary, name)).encode()
        body += content + ("\r\n--%s--\r\n" % boundary).encode()
        return self.request("POST", "/api/uploadfirmware/", body,
                            {"Content-Type": "multipart/form-data; boundary=" + boundary})

    def test_web_firmware_upload_and_install(self):
        self.login()
        refused = self.request("POST", "/api/upgradefirmware/")
        self.assertEqual(422, refused.status)
        self.assertIn(b"Upgrade failed: no firmware package", refused.body)
        package = bytes(range(256)) * 4096 + b"\r\n--not-the-boundary\r\n"
        reply = self.upload("firmware.deb", package)
        self.assertEqual((200, b"Uploaded file: firmware.deb\n"), (reply.status, reply.body))
        # The one slot, outside the served tree.
        slot = os.path.join(self.sandbox, "var/lib/zephyrix/upload")
        with open(os.path.join(slot, "firmware.deb"), "rb") as file:
            self.assertEqual(package, file.read())
        self.assertEqual(404, self.request("GET", "/data/firmware.deb").status)
        # Not a Debian package: the install is refused with the reason and the
        # upload removed (a real package is installed in test_package.py).
        refused = self.request("POST", "/api/upgradefirmware/")
        self.assertEqual(422, refused.status)
        self.assertIn(b"the signature check failed", refused.body)
        self.assertFalse(os.path.exists(os.path.join(slot, "firmware.deb")))

        # Any other name is refused before a byte is stored: nothing uploaded
        # is ever served, let alone run.
        for hostile in ("run.shtml", "C:/Users/me/../../../etc/passwd", "..", ".", "", "dir/", "a\\\\b",
                        "bad\x01name"):
            self.assertEqual(400, self.upload(hostile, b'<!--#exec "id" -->').status, hostile)
        for name in ("run.shtml", "passwd"):
            self.assertEqual(404, self.request("GET", "/data/" + name).status, name)
        self.assertEqual([], os.listdir(slot), "refused uploads leave no temporary file behind")
        self.assertEqual(400, self.request("POST", "/api/uploadfirmware/", "not multipart").status)
        # A page of server-side includes in the served tree is sent as it is.
        with open(os.path.join(self.sandbox, "var/www/data/run.shtml"), "w") as file:
            file.write('<!--#exec "id" -->\n')
        self.assertNotIn(b"uid=", self.request("GET", "/data/run.shtml").body)

    def test_web_datetime_and_network_settings_are_checked_first(self):
        self.login()
        for document in ({"timezone": "Mars/Olympus_Mons"}, {"timezone": "../../etc/passwd"}, {"newTime": 1500000000},
                         {"newTime": 4200000000},
                         {"timezone": "US/Pacific", "newTime": "soon"}, {"timezone": 5},
                         {"timezone": "US/Pacific", "newTime": -1}, {"timezone": "US/Pacific", "newTime": 1.5}):
            self.assertEqual(400, self.request("POST", "/api/datetime/", document).status, document)
        # Bytes that are not UTF-8 never reach the settings file.
        self.assertEqual(400, self.request("POST", "/api/datetime/", b'{"timezone": "US/East\xffern"}').status)
        self.assertEqual("US/Pacific", self.settings_file()["datetimeSettings"]["timezone"])
        reply = self.request("POST", "/api/datetime/", {"timezone": "US/Eastern"})
        self.assertEqual(200, reply.status, reply.body)
        self.assertEqual("US/Eastern", self.settings_file()["datetimeSettings"]["timezone"])
        # Setting the clock alone keeps the zone.
        reply = self.request("POST", "/api/datetime/", {"newTime": 1718900000})
        self.assertEqual(200, reply.status, reply.body)
        self.assertEqual("US/Eastern", self.settings_file()["datetimeSettings"]["timezone"])
        self.assertTrue(self.request("GET", "/api/status/system/").json()["Time"].startswith("2024/06/20"))

        for field, document in (("staticIpAddress", {"staticIpAddress": [192, 168, 1, 256]}),
                                ("subnetMask", {"subnetMask": [255, 255, 255]}),
                                ("wifiSsid", {"wifiSsid": "home\"\nnetwork={"}),
                                ("wifiPassphrase", {"wifiPassphrase": "pass\u0007"}),
                                ("networkType", {"networkType": 9})):
            reply = self.request("POST", "/api/settings/network/", document)
            self.assertEqual(400, reply.status, document)
            self.assertIn(field.encode(), reply.body)
        self.assertIsNone(self.sim.poll(), "no reboot for refused network settings")

    def test_web_override_is_applied_and_bad_types_refused(self):
        self.login()
        # A status snapshot taken just before is not served after the change.
        self.assertIs(False, self.request("GET", "/api/status/system/").json()["Override"])
        reply = self.request("POST", "/api/override/", {"enable": True, "relays": [True, False, True],
                                                          "pumps": [50, 0]})
        self.assertEqual(200, reply.status, reply.body)
        status = reply.json()
        self.assertIs(True, status["Override"])
        self.assertEqual(["ON", "OFF", "ON"], [relay["value"] for relay in status["Relays"]])
        self.assertIs(True, self.request("GET", "/api/status/system/").json()["Override"])
        refused = self.request("POST", "/api/override/", {"enable": True, "relays": [{"on": 1}, False, False],
                                                            "pumps": [0, 0]})
        self.assertEqual(400, refused.status)


if __name__ == "__main__":
    unittest.main()
