"""Peak memory of the PKCS#11 host reading one large frame, as a multiple of the frame's size.

For each size a fresh build/bin/PenvoraPkcs11 gets CreateInstance and then one GetVersion call whose
single argument is an ASCII string that makes the frame's body exactly that size (512 MiB is the
largest body the host takes). The host's reply is read while the frame is still being written, so
neither side waits on a full pipe. Figures are read from /proc/<pid>/status: VmRSS of the idle host
before the frame, VmHWM once the reply has come, VmRSS a second later (what the host keeps); the peak
is checked against ru_maxrss at the exit.
"""
import json
import os
import queue
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'support'))
from procstat import status_kib  # noqa: E402

BIN_DIR = os.environ['PENVORA_BIN_DIR']
HOST = os.path.join(BIN_DIR, 'PenvoraPkcs11')
NAMESPACE = 'PenvoraPkcs11.1.0.0.qt.QES.'
MIB = 1 << 20
SIZES = [64 * MIB, 512 * MIB]
REPLY_WITHIN = 300
CHUNK = MIB


def frame(message):
    body = json.dumps(message, separators=(',', ':')).encode()
    return struct.pack('<I', len(body)) + body


class Host:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix='penvora-bench-host-')
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, 'data'),
                   QT_QPA_PLATFORM='offscreen')
        self.process = subprocess.Popen([HOST], cwd=BIN_DIR, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.replies = queue.Queue()
        self.reader = threading.Thread(target=self._read_frames, daemon=True)
        self.reader.start()

    def _read_frames(self):
        pending = b''
        stream = self.process.stdout.fileno()
        while True:
            chunk = os.read(stream, 65536)
            if not chunk:
                self.replies.put(None)
                return
            pending += chunk
            while len(pending) >= 4 and len(pending) >= 4 + struct.unpack('<I', pending[:4])[0]:
                length = struct.unpack('<I', pending[:4])[0]
                self.replies.put(json.loads(pending[4:4 + length]))
                pending = pending[4 + length:]

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.process.stdin.fileno(), view):]

    def reply(self, timeout=REPLY_WITHIN):
        try:
            answer = self.replies.get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError('no reply from the host within %d s' % timeout)
        if answer is None:
            raise RuntimeError('the host ended without a reply (exit code %s)' % self.process.poll())
        return answer

    def end(self):
        """DisposeInstance, then the exit; returns ru_maxrss in KiB."""
        self.write(frame({'method': NAMESPACE + 'DisposeInstance', 'args': [], 'id': 'end'}))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                return usage.ru_maxrss
            time.sleep(0.05)
        raise RuntimeError('the host did not end after DisposeInstance')

    def close(self):
        if self.process.returncode is None:
            self.process.kill()
            self.process.wait()
        self.process.stdin.close()
        self.reader.join(5)
        self.process.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)


def write_big_frame(host, size, errors):
    prefix = ('{"method":"%sGetVersion","id":"big","args":["' % NAMESPACE).encode()
    suffix = b'"]}'
    filler = size - len(prefix) - len(suffix)
    chunk = b'x' * CHUNK
    try:
        host.write(struct.pack('<I', size) + prefix)
        for _ in range(filler // CHUNK):
            host.write(chunk)
        host.write(chunk[:filler % CHUNK] + suffix)
    except OSError as e:
        errors.append(e)


def measure(size):
    host = Host()
    try:
        host.write(frame({'method': NAMESPACE + 'CreateInstance', 'args': [], 'id': '1'}))
        created = host.reply(30)
        if created.get('error') is not None:
            raise RuntimeError('CreateInstance refused: %r' % created)
        time.sleep(0.5)
        baseline = status_kib(host.process.pid, 'VmRSS')
        errors = []
        writer = threading.Thread(target=write_big_frame, args=(host, size, errors))
        writer.start()
        answer = host.reply()
        writer.join()
        if errors:
            raise RuntimeError('writing the frame failed: %s' % errors[0])
        wanted = {'error': None, 'id': 'big', 'method': NAMESPACE + 'GetVersion', 'result': '2.6.1 (qt)'}
        if answer != wanted:
            raise RuntimeError('frame of %d bytes not answered as expected: %r' % (size, answer))
        peak = status_kib(host.process.pid, 'VmHWM')
        # The reply is written while the main thread still frees the message: let it settle.
        time.sleep(1)
        after = status_kib(host.process.pid, 'VmRSS')
        maxrss = host.end()
        return baseline, peak, after, maxrss
    finally:
        host.close()


def main():
    print('PKCS#11 host reading one frame: GetVersion with one ASCII string argument, body exactly the size')
    print('%-9s %14s %14s %16s %14s %22s' % ('frame', 'idle VmRSS', 'peak VmHWM', 'peak - idle', 'VmRSS 1 s on',
                                           '(peak - idle) / frame'))
    for size in SIZES:
        baseline, peak, after, maxrss = measure(size)
        extra = (peak - baseline) * 1024
        print('%-9s %10.1f MiB %10.1f MiB %12.1f MiB %10.1f MiB %21.2fx' % (
            '%d MiB' % (size // MIB), baseline / 1024, peak / 1024, extra / MIB, after / 1024, extra / size))
        if maxrss != peak:
            print('  (ru_maxrss at exit: %.1f MiB)' % (maxrss / 1024))
    print('512 MiB = %d bytes, the largest body the host takes: accepted and answered' % SIZES[-1])


if __name__ == '__main__':
    try:
        main()
    except RuntimeError as e:
        print('bench_host_memory: %s' % e, file=sys.stderr)
        sys.exit(1)
