#!/usr/bin/env python3
"""The updater program as a user, an installer script and the tray run it: its command line, its
exit codes, its console dialogue over pipes and a terminal, and its window under X."""
import hashlib
import os
import pty
import pwd
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

BIN = os.environ["PENVORA_BIN_DIR"]
SOURCE = os.environ["PENVORA_SOURCE_DIR"]
KEY = os.environ.get("PENVORA_UPDATE_SIGNING_KEY", "")
SHOTS = os.environ.get("PENVORA_SCREENSHOT_DIR", os.getcwd())

INSTALLER = bytes(range(256)) * 300
NOTICE = ("<p>New <b>features</b> for signing.</p>", "<p>Nové <b>funkcie</b> pre podpisovanie.</p>")


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def version_file(version, notice=True):
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Penvora><url>https://www.example.com/penvora</url>"
    text += "<version>%s</version>" % version
    if notice:
        en, sk = (n.replace("<", "&lt;").replace(">", "&gt;") for n in NOTICE)
        text += "<notice><en>%s</en><sk>%s</sk></notice>" % (en, sk)
    return (text + "</Penvora>\n").encode()


class Site:
    """The loopback update server with files signed by the build's development key."""

    def __init__(self, folder):
        self.root = os.path.join(folder, "www")
        os.makedirs(self.root)
        self.log = os.path.join(folder, "requests.log")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "tests/updater/updateserver.py"), "--root", self.root,
             "--log", self.log], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def url(self, name, host="127.0.0.1"):
        return "http://%s:%d/%s" % (host, self.port, name)

    def put(self, name, data, signature_of=None):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)
        signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", KEY],
                                   input=data if signature_of is None else signature_of,
                                   stdout=subprocess.PIPE, check=True).stdout
        with open(os.path.join(self.root, name + ".sig"), "w") as f:
            f.write(signature.hex())

    def requests(self):
        try:
            with open(self.log) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class Proxy:
    """squid on a free loopback port, asking for basic authentication of one user; it finds the
    update server under the name updates.penvora.test, which the program cannot bypass as loopback."""

    def __init__(self, user, password):
        self.folder = tempfile.mkdtemp(prefix="penvora-squid-")
        os.chmod(self.folder, 0o755)
        hashed = subprocess.run(["openssl", "passwd", "-apr1", password], stdout=subprocess.PIPE,
                                check=True, text=True).stdout.strip()
        self._write("passwd", "%s:%s\n" % (user, hashed))
        self._write("hosts", "127.0.0.1 updates.penvora.test\n")
        self.service = "penvoraprogram%d" % os.getpid()
        # The port is free when the kernel names it, but another program may bind it before squid does;
        # squid then ends, and a new port is tried.
        for _ in range(5):
            if self._start():
                return
        raise RuntimeError("squid did not start")

    def _start(self):
        """Whether squid listens on a new free port, which it has logged."""
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        config = ("http_port 127.0.0.1:{port}\npid_filename {d}/squid.pid\ncache_log {d}/cache.log\n"
                  "access_log none\ncache deny all\ncoredump_dir {d}\nnetdb_filename none\n"
                  "shutdown_lifetime 0 seconds\nhosts_file {d}/hosts\n"
                  "auth_param basic program /usr/lib/squid/basic_ncsa_auth {d}/passwd\n"
                  "auth_param basic realm penvora-test\nacl authenticated proxy_auth REQUIRED\n"
                  "http_access allow authenticated\nhttp_access deny all\n").format(port=self.port, d=self.folder)
        if os.geteuid() == 0:
            config += "cache_effective_user proxy\n"
            user_entry = pwd.getpwnam("proxy")
            for name in [""] + os.listdir(self.folder):
                os.chown(os.path.join(self.folder, name), user_entry.pw_uid, user_entry.pw_gid)
        self._write("squid.conf", config)
        log = os.path.join(self.folder, "cache.log")
        if os.path.exists(log):
            os.remove(log)
        self.process = subprocess.Popen(["/usr/sbin/squid", "-N", "-n", self.service, "-f",
                                         os.path.join(self.folder, "squid.conf")])
        # A connection alone could reach another program that took the port.
        accepting = "Accepting HTTP Socket connections at "
        own = " local=127.0.0.1:%d " % self.port
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            text = read_text(log) if os.path.exists(log) else ""
            if any(accepting in line and own in line for line in text.splitlines()):
                return True
            if self.process.poll() is not None:
                self._remove_segments()
                return False
            time.sleep(0.1)
        text = read_text(log) if os.path.exists(log) else ""
        self.stop()
        raise RuntimeError("squid did not listen on port %d: %s" % (self.port, text))

    def _write(self, name, text):
        with open(os.path.join(self.folder, name), "w") as f:
            f.write(text)

    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._remove_segments()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _remove_segments(self):
        for name in os.listdir("/dev/shm"):
            if name.startswith(self.service + "-"):
                os.remove(os.path.join("/dev/shm", name))


class UpdaterProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not KEY:
            raise unittest.SkipTest("a release key is built in; its private half is not here to sign with")
        cls.folder = tempfile.mkdtemp(prefix="penvora-updater-")
        cls.site = Site(cls.folder)
        cls.site.put("new.xml", version_file("2.6.2"))
        cls.site.put("same.xml", version_file("2.6.1"))
        cls.site.put("tampered.xml", version_file("2.6.3"), signature_of=version_file("2.6.2"))
        cls.site.put("Penvora.msi", INSTALLER)
        cls.site.put("tampered.msi", INSTALLER[:-1] + b"x", signature_of=INSTALLER)

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(dir=self.folder)
        self.install = os.path.join(self.home, "install")
        os.makedirs(self.install)
        # The program works in its own folder, so it is copied; libraries and translations are linked.
        shutil.copy2(os.path.join(BIN, "PenvoraUpdater"), self.install)
        for name in os.listdir(BIN):
            if name.endswith((".so", ".qm")):
                os.symlink(os.path.join(BIN, name), os.path.join(self.install, name))
        self.stubs = os.path.join(self.home, "stubs")
        os.makedirs(self.stubs)
        self.opened = os.path.join(self.home, "opened.txt")
        self.write_opener(0)
        self.tmp = os.path.join(self.home, "tmp")
        os.makedirs(self.tmp)
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
                    and k not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(PATH=self.stubs + ":" + os.environ["PATH"], TMPDIR=self.tmp, HOME=self.home,
                        XDG_DATA_HOME=os.path.join(self.home, "data"))

    def write_opener(self, code):
        """The desktop's opener: records the file and its digest, then ends with code (xdg-open ends
        with 3 when nothing on the desktop opens the file)."""
        with open(os.path.join(self.stubs, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s %%s\\n' \"$1\" \"$(sha256sum < \"$1\" | cut -d' ' -f1)\" >> '%s'\n"
                    "exit %d\n" % (self.opened, code))
        os.chmod(os.path.join(self.stubs, "xdg-open"), stat.S_IRWXU)

    def configure(self, version_url, installer="Penvora.msi"):
        with open(os.path.join(self.install, "Penvora.conf"), "w") as f:
            f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n"
                    "  <PenvoraTray><CheckUser>true</CheckUser></PenvoraTray>\n"
                    "  <PenvoraUpdater><Url>%s</Url><Version>2.6.1</Version><DownloadUrl>%s</DownloadUrl>"
                    "</PenvoraUpdater>\n</Config>\n" % (version_url, self.site.url(installer)))

    def run_program(self, args, stdin=b""):
        result = subprocess.run([os.path.join(self.install, "PenvoraUpdater")] + args, input=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env, timeout=60,
                                cwd=self.home)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def opened_installers(self, expected=False):
        # The opener is started detached and may still be running when the program has ended.
        deadline = time.monotonic() + (20 if expected else 0.3)
        while True:
            text = ""
            if os.path.exists(self.opened):
                with open(self.opened) as f:
                    text = f.read()
            if (expected and text.endswith("\n")) or time.monotonic() > deadline:
                return [line.split() for line in text.splitlines()]
            time.sleep(0.05)

    def assert_installer_opened(self):
        opened = self.opened_installers(expected=True)
        self.assertEqual(len(opened), 1, opened)
        path, digest = opened[0]
        self.assertEqual(path, os.path.join(self.tmp, "tarnwick", "penvora", "Penvora.msi"))
        self.assertEqual(digest, hashlib.sha256(INSTALLER).hexdigest())


class CommandLine(UpdaterProgram):
    def test_exit_codes_without_a_check(self):
        cases = [
            ([], 0, "Usage:"),
            (["-h"], 0, "-l <language>"),
            (["-v"], 0, "PenvoraUpdater 2.6.1 ("),
            (["--foo"], 1, ""),
            (["-l"], 1, ""),
            (["-l", "de", "-c"], 1, ""),
            (["-l", "../en", "-c"], 1, ""),
            (["-c"], 1, "Unable to find Penvora config in: "),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                got, out, err = self.run_program(args)
                self.assertEqual(got, code, out + err)
                self.assertIn(text, out)
        self.assertEqual(self.site.requests(), [])

    def test_log_of_a_run(self):
        logs = os.path.join(self.env["XDG_DATA_HOME"], "Tarnwick", "Penvora", "Logs")
        os.makedirs(logs)
        log = os.path.join(logs, "PenvoraUpdaterLog.txt")
        open(log, "w").close()
        self.configure(self.site.url("new.xml"))
        self.assertEqual(self.run_program(["-lsk", "-s"])[0], 2)
        self.assertEqual(self.run_program(["-l", "de", "-c"])[0], 1)
        with open(log) as f:
            text = f.read()
        for line in ("Starting app: PenvoraUpdater 2.6.1 (", "with arguments: QList(\"-lsk\", \"-s\")", "sk language is set to app",
                     "ConsoleUpdater is set to silent mode", "Application exiting with exitcode: 2",
                     './ PenvoraUpdater_ "de" .qm was not found'):
            self.assertIn(line, text)
        self.assertEqual(text.count("Application exiting with exitcode: "), 1)

    def test_help_speaks_the_chosen_language(self):
        code, out, _ = self.run_program(["-lsk"])
        self.assertEqual(code, 0)
        self.assertIn("Spustí konzolovú verziu aktualizátora.", out)
        self.assertIn("Penvora Updater", out)

    def test_silent_mode(self):
        note = "Note: Find out what is new on the product page: https://www.example.com/penvora"
        cases = [
            (["-s"], "new.xml", 2, ["A new version 2.6.2.0.0.0 is available.", note]),
            (["-g", "-s"], "new.xml", 2, ["A new version 2.6.2.0.0.0 is available.", note]),
            (["-lsk", "-s"], "same.xml", 3, ["Penvora je aktuálny."]),
            (["-s"], "same.xml", 3, ["Penvora is up to date."]),
            (["-s"], "tampered.xml", 1, []),
            (["-s"], "missing.xml", 1, []),
        ]
        for args, served, code, lines in cases:
            with self.subTest(args=args, served=served):
                self.configure(self.site.url(served))
                got, out, err = self.run_program(args)
                self.assertEqual(got, code, out + err)
                self.assertEqual([line for line in out.splitlines() if line], lines)
        self.assertNotIn("/Penvora.msi", self.site.requests())


class Console(UpdaterProgram):
    def test_answers_to_the_question(self):
        cases = [(b"y", 4), (b"Y\n", 4), (b"x\ny", 4), (b"n\n", 2), (b"", 2), (b"xx\n", 2)]
        for answer, code in cases:
            with self.subTest(answer=answer):
                if os.path.exists(self.opened):
                    os.remove(self.opened)
                self.configure(self.site.url("new.xml"))
                got, out, err = self.run_program(["-c"], stdin=answer)
                self.assertEqual(got, code, out + err)
                self.assertIn("Download and install the new version now? [y/n] ", out)
                if code == 4:
                    self.assert_installer_opened()
                    self.assertIn("\rPenvora.msi... [75/75] KB", out)
                else:
                    self.assertEqual(self.opened_installers(), [])

    def test_tampered_installer_is_not_opened(self):
        self.configure(self.site.url("new.xml"), installer="tampered.msi")
        code, out, err = self.run_program(["-c"], stdin=b"y\n")
        self.assertEqual(code, 1, out + err)
        self.assertIn("\nThe downloaded update could not be verified and was rejected.\n", out)
        self.assertEqual(self.opened_installers(), [])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "tarnwick", "penvora", "tampered.msi")))

    def test_installer_that_cannot_be_started_is_an_error(self):
        empty = os.path.join(self.home, "nothing")
        os.makedirs(empty)
        self.env["PATH"] = empty
        self.configure(self.site.url("new.xml"))
        code, out, err = self.run_program(["-c"], stdin=b"y")
        self.assertEqual(code, 1, out + err)
        self.assertIn("\nThe installer could not be started.\n", out)

    def test_installer_nothing_opens_is_an_error(self):
        self.write_opener(3)
        self.configure(self.site.url("new.xml"))
        code, out, err = self.run_program(["-c"], stdin=b"y")
        self.assertEqual(code, 1, out + err)
        self.assertTrue(out.endswith("\nThe installer could not be started.\n"), out)
        self.assert_installer_opened()

    def test_console_errors_are_written(self):
        self.configure(self.site.url("tampered.xml"))
        code, out, _ = self.run_program(["-c"])
        self.assertEqual(code, 1)
        self.assertIn("\nThe downloaded update could not be verified and was rejected.\n", out)


class ProxyLogin(UpdaterProgram):
    def setUp(self):
        super().setUp()
        self.proxy = Proxy("alice", "s3cret-word")
        self.addCleanup(self.proxy.stop)
        self.env["http_proxy"] = self.proxy.url()
        self.configure(self.site.url("new.xml", host="updates.penvora.test"))

    def converse(self, answers, end_at=None):
        """Runs the console mode on a terminal, typing each answer once its prompt appears (or ending
        the program at the prompt end_at); returns the exit code, everything the terminal showed and
        the terminal's echo flag afterwards."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen([os.path.join(self.install, "PenvoraUpdater"), "-c"], stdin=terminal,
                                   stdout=terminal, stderr=subprocess.DEVNULL, env=self.env, cwd=self.home)
        shown = b""
        pending = list(answers)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.1)
            if ready:
                try:
                    shown += os.read(controller, 4096)
                except OSError:
                    break
            if pending and shown.endswith(pending[0][0]):
                prompt, answer = pending.pop(0)
                if prompt == b"Password: ":
                    self.wait_for_echo_off(terminal, process)
                os.write(controller, answer)
            if end_at and shown.endswith(end_at):
                end_at = None
                time.sleep(0.2)
                process.terminate()
            if process.poll() is not None and not ready:
                break
        if process.poll() is None:
            process.kill()
            process.wait()
            self.fail("the program did not end; the terminal showed: %r" % shown)
        code = process.returncode
        echo = bool(termios.tcgetattr(terminal)[3] & termios.ECHO)
        os.close(controller)
        os.close(terminal)
        return code, shown.decode(errors="replace"), echo

    def wait_for_echo_off(self, terminal, process):
        # The prompt is written before the echo is switched off; a user types after both.
        for _ in range(200):
            if not termios.tcgetattr(terminal)[3] & termios.ECHO or process.poll() is not None:
                return
            time.sleep(0.01)

    def test_password_is_typed_without_echo(self):
        code, shown, echo = self.converse([(b"Username: ", b"alice\n"), (b"Password: ", b"s3cret-word\n"),
                                           (b"[y/n] ", b"n\n")])
        self.assertEqual(code, 2, shown)
        self.assertIn("The proxy server requires authentication.", shown)
        self.assertIn("Username: alice", shown)
        self.assertNotIn("s3cret-word", shown)
        self.assertIn("A new version 2.6.2.0.0.0 is available.", shown)
        self.assertTrue(echo)

    def test_echo_comes_back_when_ended_at_the_password(self):
        code, shown, echo = self.converse([(b"Username: ", b"alice\n")], end_at=b"Password: ")
        self.assertEqual(code, -signal.SIGTERM, shown)
        self.assertTrue(echo)

    def test_refused_or_missing_credentials(self):
        code, shown, echo = self.converse([(b"Username: ", b"alice\n"), (b"Password: ", b"wrong\n"),
                                           (b"Username: ", b"alice\n"), (b"Password: ", b"wrong\n")])
        self.assertNotIn("A new version", shown)
        self.assertEqual(code, 1, shown)
        self.assertTrue(echo)
        code, out, _ = self.run_program(["-c"])
        self.assertEqual(code, 1, out)
        self.assertIn("Downloading the update failed.", out)

    def test_silent_mode_asks_nothing(self):
        code, out, _ = self.run_program(["-s"])
        self.assertEqual(code, 1)
        self.assertEqual(out.strip(), "")


class Window(UpdaterProgram):
    """Needs an X display and xdotool; run under the project's private Xvfb."""

    def setUp(self):
        if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
            self.skipTest("needs an X display and xdotool")
        super().setUp()
        self.env["DISPLAY"] = os.environ["DISPLAY"]

    TITLES = {"en": "Updater", "sk": "Aktualizátor"}

    def wait_in_log(self, log, text):
        deadline = time.monotonic() + 30
        while text not in read_text(log):
            self.assertLess(time.monotonic(), deadline, read_text(log))
            time.sleep(0.05)

    def shoot(self, window, name):
        shot = os.path.join(SHOTS, name)
        subprocess.run(["import", "-window", window, shot], check=True, timeout=30)
        print("screenshot:", shot, flush=True)

    def offer(self, language):
        """Starts the program's window in language with a newer version announced and waits for the
        offer; returns the process, its window and its log."""
        os.makedirs(SHOTS, exist_ok=True)
        if os.path.exists(self.opened):
            os.remove(self.opened)
        self.configure(self.site.url("new.xml"))
        logs = os.path.join(self.env["XDG_DATA_HOME"], "Tarnwick", "Penvora", "Logs")
        os.makedirs(logs, exist_ok=True)
        log = os.path.join(logs, "PenvoraUpdaterLog.txt")
        open(log, "w").close()
        process = subprocess.Popen([os.path.join(self.install, "PenvoraUpdater"), "-l" + language, "-g"],
                                   env=self.env, cwd=self.home)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                 "^%s$" % self.TITLES[language]],
                                stdout=subprocess.PIPE, text=True, timeout=30).stdout.split()[0]
        # The offer's OK button answers Return only once the signed answer has been checked.
        self.wait_in_log(log, "GuiUpdater found new version")
        time.sleep(0.5)
        return process, window, log

    def test_ok_on_the_offer_installs_and_ends_the_tray(self):
        for language in self.TITLES:
            with self.subTest(language=language):
                process, window, _ = self.offer(language)
                self.shoot(window, "program-offer-%s.png" % language)
                subprocess.run(["xdotool", "key", "Return"], check=True, timeout=30)
                self.assertEqual(process.wait(30), 4)
                self.assert_installer_opened()

    def test_installer_nothing_opens_is_an_error_to_read(self):
        self.write_opener(3)
        said = {"en": "The installer could not be started.", "sk": "Inštalátor sa nepodarilo spustiť."}
        for language in self.TITLES:
            with self.subTest(language=language):
                process, window, log = self.offer(language)
                subprocess.run(["xdotool", "key", "Return"], check=True, timeout=30)
                self.wait_in_log(log, "GuiUpdater error occured: " + said[language])
                time.sleep(0.5)
                self.shoot(window, "program-installer-not-started-%s.png" % language)
                self.assertIsNone(process.poll())
                subprocess.run(["xdotool", "key", "Return"], check=True, timeout=30)
                self.assertEqual(process.wait(30), 1)
                self.assert_installer_opened()


if __name__ == "__main__":
    unittest.main()
