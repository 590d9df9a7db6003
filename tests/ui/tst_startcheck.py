"""The programs started where they cannot open a window: one plain line on standard error, the same
line in the log, and exit code 1. The tray on a display without a system tray says so and waits.
Run under with-xvfb.sh without a tray host; the tray listens on its fixed ports."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ['PENVORA_SOURCE_DIR'], 'tests', 'support'))
from waiting import end_process, wait_for  # noqa: E402

BIN_DIR = os.environ['PENVORA_BIN_DIR']
TIMEOUT = 20
PROGRAMS = (('PenvoraTray', []), ('PenvoraPkcs11', []), ('PenvoraUpdater', ['-g']))


def embedded_icon():
    tree = subprocess.run(['xwininfo', '-root', '-tree'], capture_output=True, text=True).stdout
    return '("PenvoraTray" "PenvoraTray")  22x22' in tree


class StartCheckTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='penvora-startcheck-')
        self.addCleanup(shutil.rmtree, self.root, True)
        self.logs = os.path.join(self.root, 'home', '.local', 'share', 'Tarnwick', 'Penvora', 'Logs')
        os.makedirs(self.logs)
        os.makedirs(os.path.join(self.root, 'tmp'))
        self.env = dict(os.environ, HOME=os.path.join(self.root, 'home'), TMPDIR=os.path.join(self.root, 'tmp'),
                        LANG='C.UTF-8', LC_ALL='C.UTF-8')
        for name in ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'QT_QPA_PLATFORM', 'WAYLAND_DISPLAY'):
            self.env.pop(name, None)

    def log(self, program):
        with open(os.path.join(self.logs, program + 'Log.txt'), encoding='utf-8') as f:
            return f.read()

    def test_without_a_display(self):
        cases = [('no DISPLAY', None, 'DISPLAY is not set'),
                 ('no such display', ':4242', 'the display :4242 cannot be opened')]
        for case, display, reason in cases:
            for program, args in PROGRAMS:
                with self.subTest(case=case, program=program):
                    env = dict(self.env)
                    env.pop('DISPLAY', None)
                    if display:
                        env['DISPLAY'] = display
                    open(os.path.join(self.logs, program + 'Log.txt'), 'w').close()
                    done = subprocess.run([os.path.join(BIN_DIR, program), *args], env=env, cwd='/',
                                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                          timeout=TIMEOUT)
                    line = '%s needs a display: %s' % (program, reason)
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stderr, line + '\n')
                    self.assertEqual(done.stdout, '')
                    self.assertIn(' - W - ' + line + ' - at ', self.log(program))

    def test_tray_without_a_system_tray_waits(self):
        tray = subprocess.Popen([os.path.join(BIN_DIR, 'PenvoraTray')], env=self.env, cwd='/',
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        self.addCleanup(tray.stderr.close)
        self.addCleanup(end_process, tray, TIMEOUT)
        self.assertEqual(tray.stderr.readline(),
                         'PenvoraTray: Could not detect any system tray; the icon appears once the desktop offers one\n')
        self.assertIsNone(tray.poll())
        # Once a system tray appears, the icon goes into it.
        trayer = subprocess.Popen(['trayer', '--edge', 'top', '--align', 'right', '--widthtype', 'pixel',
                                   '--width', '120', '--height', '24'],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, trayer, TIMEOUT)
        self.assertTrue(wait_for(embedded_icon, 30))
        self.assertIsNone(tray.poll())


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], '-v'] + sys.argv[1:])
