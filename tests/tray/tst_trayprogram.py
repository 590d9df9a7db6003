"""The tray program itself on a private X display with a system tray host: start-up, the icon, one
instance per user, its first run, the refused starts and the hand-over to the updater program. Run
under with-xvfb.sh --tray."""
import asyncio
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import websockets

sys.path.insert(0, os.path.join(os.environ['PENVORA_SOURCE_DIR'], 'tests', 'updater'))
sys.path.insert(0, os.path.join(os.environ['PENVORA_SOURCE_DIR'], 'tests', 'support'))
from test_updaterprogram import INSTALLER, KEY, Site, version_file  # noqa: E402
from waiting import end_process, wait_for  # noqa: E402

TRAY = os.environ['PENVORA_TRAY']
TRAY_DRIVER = os.environ['PENVORA_TRAY_DRIVER']
BIN_DIR = os.path.dirname(TRAY)
SHOTS = os.environ['PENVORA_SHOT_DIR']
NS = 'PenvoraPkcs11.1.0.0.qt'
CHECK_CONTEXT = json.dumps({'method': NS + '.QES.CheckContext', 'args': [], 'id': '1'})
CHECK_REPLY = '{"error":"","id":"1","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""}'
LISTENING = 'Server starts listening on 127.0.0.1:'
REFUSED = 'Unable to listen on specified address and port'
TIMEOUT = 15
# What the tray loads for its language: its own texts and the library's.
CATALOGUES = ('PenvoraTray_en.qm', 'Penvora_en.qm')


def screenshot(name):
    path = os.path.join(SHOTS, name)
    subprocess.run(['import', '-window', 'root', path], check=True)
    return path


def colours(path, geometry):
    out = subprocess.run(['convert', path, '-crop', geometry, '+repage', '-format', '%k', 'info:'],
                         check=True, capture_output=True, text=True).stdout
    return int(out)


class TrayFolder:
    """The tray program copied into a folder of its own, for a user with a fresh home."""

    def __init__(self, translation=True, program=TRAY, installed=False):
        """translation: True for the tray's and the library's catalogues, else the names to put beside it."""
        self.root = tempfile.mkdtemp(prefix='penvora-trayprogram-')
        self.bin = os.path.join(self.root, 'bin')
        os.makedirs(self.bin)
        self.program = os.path.join(self.bin, 'PenvoraTray')
        if installed:
            # The build's own output folder, as the installation lays it out.
            self.bin, self.program = BIN_DIR, TRAY
        else:
            shutil.copy2(program, self.program)
            for name in (CATALOGUES if translation is True else translation or ()):
                os.symlink(os.path.join(BIN_DIR, name), os.path.join(self.bin, name))
        home = os.path.join(self.root, 'home')
        self.runtime = os.path.join(home, '.local/share/Tarnwick/Penvora')
        os.makedirs(os.path.join(self.runtime, 'Logs'))
        self.log = os.path.join(self.runtime, 'Logs', 'PenvoraTrayLog.txt')
        open(self.log, 'w').close()
        tmp = os.path.join(self.root, 'tmp')
        os.makedirs(tmp)
        # The guard's keys are files in the temporary folder: a private one keeps this test's
        # trays apart from any other tray of this user.
        self.env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG='C.UTF-8', LC_ALL='C.UTF-8')
        for name in ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'LANGUAGE'):
            self.env.pop(name, None)
        self.autostart = os.path.join(home, '.config/autostart/tarnwick-penvora.desktop')
        self.processes = []

    def start(self, *args, cwd='/'):
        process = subprocess.Popen([self.program, *args], cwd=cwd, env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(process)
        return process

    def messages(self, log=None):
        with open(log or self.log, encoding='utf-8') as f:
            return [line.split(' - ', 4)[4].rsplit(' - at ', 1)[0] for line in f if line.count(' - ') >= 5]

    def ports(self):
        """The ports the trays listen on: a port of the list that another program holds is skipped. A try
        counts once the tray has logged the next line, since its refusal is logged only after the try."""
        messages = self.messages()
        return [int(m[len(LISTENING):]) for i, m in enumerate(messages)
                if m.startswith(LISTENING) and messages[i + 1:i + 2] not in ([], [REFUSED])]

    def close(self):
        # Ended in order, so no tray leaves its guard segment behind for a later test.
        for process in self.processes:
            if process.poll() is None:
                end_process(process, TIMEOUT)
            process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


async def check_context(port):
    async with websockets.connect('ws://127.0.0.1:%d' % port) as ws:
        await ws.send(CHECK_CONTEXT)
        return await asyncio.wait_for(ws.recv(), TIMEOUT)


def close_box():
    """Presses OK of the message box: the only window that takes the keyboard."""
    found = subprocess.run(['xdotool', 'search', '--sync', '--name', 'Tarnwick Penvora'],
                           capture_output=True, text=True, timeout=TIMEOUT)
    subprocess.run(['xdotool', 'key', 'Return'], check=True)
    return found.returncode == 0


class TrayProgramTest(unittest.TestCase):
    def setUp(self):
        self.folder = TrayFolder()
        self.addCleanup(self.folder.close)

    def test_icon_one_instance_per_user_and_restart_after_kill(self):
        folder = self.folder
        before = colours(screenshot('tray-before.png'), '120x24+1160+0')
        first = folder.start()
        self.assertTrue(wait_for(lambda: len(folder.ports()) == 1), folder.messages())
        port = folder.ports()[0]
        self.assertTrue(wait_for(lambda: colours(screenshot('tray-icon.png'), '120x24+1160+0') > before + 10))
        self.assertNotIn('Could not detect any system tray', folder.messages())

        second = folder.start()
        self.assertTrue(wait_for(lambda: 'PenvoraTray is already running' in folder.messages()))
        self.assertTrue(wait_for(lambda: 'Showing MsgInfo: Tarnwick Penvora is already running on this computer.'
                                 in folder.messages()))
        time.sleep(0.5)
        screenshot('tray-already-running.png')
        self.assertIsNone(second.poll())
        self.assertTrue(close_box())
        self.assertEqual(second.wait(TIMEOUT), 1)
        self.assertIsNone(first.poll())
        self.assertEqual(asyncio.run(check_context(port)), CHECK_REPLY)

        first.send_signal(signal.SIGKILL)
        first.wait()
        refused = folder.messages().count('PenvoraTray is already running')
        third = folder.start()
        self.assertTrue(wait_for(lambda: len(folder.ports()) == 2), folder.messages())
        self.assertEqual(folder.messages().count('PenvoraTray is already running'), refused)
        self.assertEqual(asyncio.run(check_context(folder.ports()[1])), CHECK_REPLY)
        self.assertIsNone(third.poll())

    def test_first_run_turns_autostart_on(self):
        folder = self.folder
        tray = folder.start()
        self.assertTrue(wait_for(lambda: folder.ports()), folder.messages())
        self.assertTrue(os.path.isfile(os.path.join(folder.runtime, 'firstrun.stamp')))
        with open(folder.autostart, encoding='utf-8') as f:
            entry = f.read().splitlines()
        self.assertIn('Exec="%s"' % folder.program, entry)
        self.assertIn('X-Tarnwick-Penvora-StartupApproved=020000000000000000000000', entry)
        self.assertIn('Hidden=false', entry)
        messages = folder.messages()
        self.assertIn('Starting app: PenvoraTray 2.6.1 (', ''.join(m for m in messages if m.startswith('Starting app')))
        self.assertIn('System language was found: en', messages)
        self.assertIn('Setting up delay version check up to -> 900000', messages)

        # The end of the session ends the tray in order.
        tray.terminate()
        self.assertEqual(tray.wait(TIMEOUT), 0)
        self.assertIn('Penvora Tray is exiting with exit code: 0', folder.messages())

    def test_missing_translation_ends_with_1(self):
        folder = TrayFolder(translation=False)
        self.addCleanup(folder.close)
        # The program looks in its own folder, not in the one it was started from.
        os.symlink(os.path.join(BIN_DIR, 'PenvoraTray_en.qm'), os.path.join(folder.root, 'PenvoraTray_en.qm'))
        process = folder.start(cwd=folder.root)
        self.assertEqual(process.wait(TIMEOUT), 1)
        self.assertIn('Could not find language package.', folder.messages())
        self.assertFalse(os.path.exists(os.path.join(folder.runtime, 'firstrun.stamp')))

    def test_missing_library_translation_ends_with_1(self):
        folder = TrayFolder(translation=['PenvoraTray_en.qm'])
        self.addCleanup(folder.close)
        process = folder.start()
        self.assertEqual(process.wait(TIMEOUT), 1)
        self.assertIn('Could not find language package.', folder.messages())
        self.assertFalse(os.path.exists(os.path.join(folder.runtime, 'firstrun.stamp')))

    def test_version_option_reports_and_ends_before_the_tray(self):
        process = self.folder.start('--version')
        out, _ = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 0)
        self.assertRegex(out, r'^PenvoraTray 2\.6\.1 \(\S+\)\n$')
        self.assertIn('with arguments: QList(--version)', self.folder.messages())
        self.assertFalse(os.path.exists(os.path.join(self.folder.runtime, 'firstrun.stamp')))


def tray_icon_centre():
    """The centre of the tray icon, the one window of the program that trayer embeds."""
    tree = subprocess.run(['xwininfo', '-root', '-tree'], check=True, capture_output=True, text=True).stdout
    for line in tree.splitlines():
        fields = line.split()
        if '("PenvoraTray"' in line and len(fields) >= 2:
            size, origin = fields[-2], fields[-1]
            width, height = (int(v) for v in size.split('+')[0].split('x'))
            x, y = (int(v) for v in origin.lstrip('+').split('+'))
            return x + width // 2, y + height // 2
    return None


def visible_windows():
    """The program's windows that are shown."""
    return set(subprocess.run(['xdotool', 'search', '--onlyvisible', '--class', 'PenvoraTray'],
                              capture_output=True, text=True, timeout=TIMEOUT).stdout.split())


def choose_from_menu(key):
    """Opens the icon's context menu and picks an entry by its mnemonic. The pointer goes back to the
    middle of the screen, where the boxes open: with no window manager, the keyboard goes to the
    window under the pointer."""
    x, y = tray_icon_centre()
    shown = visible_windows()
    subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'click', '3'], check=True, timeout=TIMEOUT)
    # The menu is a window of the program's own that was hidden before; it takes the keyboard once shown.
    if not wait_for(lambda: visible_windows() - shown):
        raise AssertionError('the context menu did not open')
    subprocess.run(['xdotool', 'key', key], check=True, timeout=TIMEOUT)
    subprocess.run(['xdotool', 'mousemove', '640', '400'], check=True, timeout=TIMEOUT)


class InstalledFolderTest(unittest.TestCase):
    """The tray started from the build's output folder, with the configuration file the build wrote
    there: About names the installed version, a check for updates ends with a network error."""

    def start(self, lang):
        folder = TrayFolder(installed=True)
        self.addCleanup(folder.close)
        folder.env.update(LANG=lang, LC_ALL=lang)
        for name in ('http_proxy', 'https_proxy', 'all_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY'):
            folder.env.pop(name, None)
        folder.updater_log = os.path.join(folder.runtime, 'Logs', 'PenvoraUpdaterLog.txt')
        open(folder.updater_log, 'w').close()
        tray = folder.start()
        self.assertTrue(wait_for(lambda: folder.ports() and tray_icon_centre()), folder.messages())
        return folder, tray

    def test_about_and_check_for_updates(self):
        cases = (('C.UTF-8', 'en', 'Version', 'a', 'c',
                  'Downloading the update failed. Check your internet connection and try again.'),
                 ('sk_SK.UTF-8', 'sk', 'Verzia', 'o', 's',
                  'Sťahovanie aktualizácie zlyhalo. Skontrolujte pripojenie na internet a skúste to znova.'))
        for lang, code, version, about, check, failed in cases:
            with self.subTest(lang=lang):
                folder, tray = self.start(lang)
                choose_from_menu(about)
                self.assertTrue(wait_for(lambda: subprocess.run(
                    ['xdotool', 'search', '--onlyvisible', '--name', '^Tarnwick Penvora$'],
                    capture_output=True).returncode == 0), folder.messages())
                self.assertIn('Showing MsgInfo: Tarnwick Penvora<br>%s 2.6.1' % version, folder.messages())
                time.sleep(0.5)
                screenshot('installed-about-%s.png' % code)
                subprocess.run(['xdotool', 'key', 'Return'], check=True, timeout=TIMEOUT)

                choose_from_menu(check)
                self.assertTrue(wait_for(lambda: any(m.startswith('GuiUpdater error occured: ')
                                                     for m in folder.messages(folder.updater_log)), 60),
                                folder.messages(folder.updater_log))
                updater = folder.messages(folder.updater_log)
                self.assertIn('Ready to download https://updates.penvora.invalid/version.xml', updater)
                self.assertIn('GuiUpdater error occured: ' + failed, updater)
                time.sleep(0.5)
                screenshot('installed-update-error-%s.png' % code)
                subprocess.run(['xdotool', 'key', 'Return'], check=True, timeout=TIMEOUT)
                self.assertTrue(wait_for(lambda: 'PenvoraUpdater ended with Error' in folder.messages()),
                                folder.messages())
                self.assertNotIn('Unable to find Penvora config in: ', '\n'.join(folder.messages()))
                end_process(tray, TIMEOUT)


class FailedBackgroundCheckTest(unittest.TestCase):
    """Tray with a short first delay whose version file cannot be fetched: the engine's text in the
    tray's log is the library's translation, not its key."""

    def test_engine_texts_in_the_log_are_translated(self):
        folder = TrayFolder(program=TRAY_DRIVER)
        self.addCleanup(folder.close)
        with socket.socket() as closed:
            closed.bind(('127.0.0.1', 0))
            url = 'http://127.0.0.1:%d/version.xml' % closed.getsockname()[1]
        with open(os.path.join(folder.bin, 'Penvora.conf'), 'w') as f:
            f.write('<Config><PenvoraTray><CheckUser>true</CheckUser></PenvoraTray><PenvoraUpdater><Url>%s</Url>'
                    '<Version>2.6.1</Version><DownloadUrl>%s</DownloadUrl></PenvoraUpdater></Config>\n' % (url, url))
        for name in ('http_proxy', 'all_proxy', 'HTTP_PROXY', 'ALL_PROXY'):
            folder.env.pop(name, None)
        folder.start()
        error = 'UpdaterLib error occured: '
        self.assertTrue(wait_for(lambda: any(m.startswith(error) for m in folder.messages())), folder.messages())
        self.assertIn(error + 'Downloading the update failed. Check your internet connection and try again.',
                      folder.messages())


class UpdateHandOverTest(unittest.TestCase):
    """Tray with a short first delay -> silent check finds a newer version -> the updater program's
    window -> OK -> the installer goes to the opener -> exit code 4 -> the tray ends with 0."""

    def setUp(self):
        if not KEY:
            self.skipTest('a release key is built in; its private half is not here to sign with')
        self.folder = TrayFolder(program=TRAY_DRIVER)
        self.addCleanup(self.folder.close)
        self.site = Site(self.folder.root)
        self.addCleanup(self.site.stop)
        self.site.put('new.xml', version_file('2.6.2'))
        self.site.put('Penvora.msi', INSTALLER)
        shutil.copy2(os.path.join(BIN_DIR, 'PenvoraUpdater'), self.folder.bin)
        for name in os.listdir(BIN_DIR):
            if name.endswith('.qm') and name not in CATALOGUES:
                os.symlink(os.path.join(BIN_DIR, name), os.path.join(self.folder.bin, name))
        with open(os.path.join(self.folder.bin, 'Penvora.conf'), 'w') as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Config>\n'
                    '  <PenvoraTray><CheckUser>true</CheckUser></PenvoraTray>\n'
                    '  <PenvoraUpdater><Url>%s</Url><Version>2.6.1</Version><DownloadUrl>%s</DownloadUrl>'
                    '</PenvoraUpdater>\n</Config>\n' % (self.site.url('new.xml'), self.site.url('Penvora.msi')))
        self.stubs = os.path.join(self.folder.root, 'stubs')
        os.makedirs(self.stubs)
        self.opened = os.path.join(self.folder.root, 'opened.txt')
        self.write_opener(0)
        self.updater_log_path = os.path.join(self.folder.runtime, 'Logs', 'PenvoraUpdaterLog.txt')
        open(self.updater_log_path, 'w').close()
        self.folder.env['PATH'] = self.stubs + ':' + os.environ['PATH']
        for name in ('http_proxy', 'https_proxy', 'all_proxy', 'no_proxy',
                     'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'NO_PROXY'):
            self.folder.env.pop(name, None)

    def write_opener(self, code):
        """The desktop's opener records the file and its digest and ends with code (xdg-open ends with
        3 when nothing opens the file)."""
        with open(os.path.join(self.stubs, 'xdg-open'), 'w') as f:
            f.write('#!/bin/sh\nprintf \'%%s %%s\\n\' "$1" "$(sha256sum < "$1" | cut -d\' \' -f1)" >> \'%s\'\n'
                    'exit %d\n' % (self.opened, code))
        os.chmod(os.path.join(self.stubs, 'xdg-open'), 0o700)

    def updater_log(self):
        with open(self.updater_log_path, encoding='utf-8') as f:
            return f.read()

    def offer(self):
        """Starts the tray and waits for the updater program's offer; returns the tray."""
        tray = self.folder.start()
        window = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', '^Updater$'],
                                capture_output=True, text=True, timeout=60).stdout.split()
        self.assertTrue(window, self.folder.messages())
        # The offer's OK button answers Return only once the signed answer has been checked.
        self.assertTrue(wait_for(lambda: 'GuiUpdater found new version' in self.updater_log()), self.updater_log())
        time.sleep(0.5)
        return tray

    def opened_text(self):
        if not os.path.exists(self.opened):
            return ''
        with open(self.opened) as f:
            return f.read()

    def test_newer_version_ends_the_tray_after_the_installer_starts(self):
        tray = self.offer()
        screenshot('tray-updater-offer.png')
        self.assertIsNone(tray.poll())
        subprocess.run(['xdotool', 'key', 'Return'], check=True, timeout=TIMEOUT)
        self.assertEqual(tray.wait(60), 0)
        messages = self.folder.messages()
        self.assertIn('PenvoraUpdater found new version of Penvora', messages)
        self.assertIn('Starting PenvoraUpdater in GUI mode', messages)
        self.assertIn('PenvoraUpdater returned code to exit PenvoraTray', messages)
        self.assertIn('Penvora Tray is exiting with exit code: 0', messages)
        # The opener runs detached: its file can exist before the line is written.
        self.assertTrue(wait_for(lambda: self.opened_text().endswith('\n')))
        path, digest = self.opened_text().split()
        self.assertEqual(path, os.path.join(self.folder.env['TMPDIR'], 'tarnwick', 'penvora', 'Penvora.msi'))
        self.assertEqual(digest, hashlib.sha256(INSTALLER).hexdigest())

    def test_installer_nothing_opens_keeps_the_tray(self):
        self.write_opener(3)
        tray = self.offer()
        subprocess.run(['xdotool', 'key', 'Return'], check=True, timeout=TIMEOUT)
        self.assertTrue(wait_for(lambda: 'GuiUpdater error occured: The installer could not be started.'
                                 in self.updater_log()), self.updater_log())
        time.sleep(0.5)
        screenshot('tray-updater-installer-not-started.png')
        subprocess.run(['xdotool', 'key', 'Return'], check=True, timeout=TIMEOUT)
        self.assertTrue(wait_for(lambda: 'PenvoraUpdater ended with Error' in self.folder.messages()),
                        self.folder.messages())
        self.assertIsNone(tray.poll())
        self.assertNotIn('PenvoraUpdater returned code to exit PenvoraTray', self.folder.messages())
        self.assertTrue(self.opened_text().endswith('\n'))


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], '-v'] + sys.argv[1:])
