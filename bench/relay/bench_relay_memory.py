"""What one page's large text costs the tray and the host, and what it costs the other pages meanwhile.

The real build/bin/PenvoraTray with the real PenvoraPkcs11, in a network namespace of this benchmark's
own (so that the tray's fixed ports are free), once with the tray's log file (logging on) and once
without. For each case a page sends one text of TEXT_MIB MiB, in one frame or in frames of 1 MiB:
  - "refused": as its first text, before CheckContext (it names no namespace, is logged and ends the
    connection), and
  - "relayed": a GetVersion call after CheckContext and CreateInstance, whose one argument makes up the
    size, answered by the host.
Figures: the tray's peak RSS over the idle tray (VmHWM after /proc/PID/clear_refs, less VmRSS before)
as a multiple of the text; for "relayed" also the host's peak over its idle RSS as a multiple of its
frame; and, while the text is on its way, the slowest GetVersion round trip of another page that is
already connected and the slowest CheckContext of pages that connect anew. The large text is sent by
a child process, so that its masking does not hold up the other page's client. Asserts nothing.
"""
import asyncio
import ctypes
import fcntl
import json
import multiprocessing
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'support'))
from procstat import reset_peak, status_kib  # noqa: E402

BIN_DIR = os.environ['PENVORA_BIN_DIR']
NS = 'PenvoraPkcs11.1.0.0.qt.QES.'
MIB = 1 << 20
TEXT_MIB = 100
PORT = 2378
CLONE_NEWNET = 0x40000000


def call(name, call_id, args=()):
    return json.dumps({'method': NS + name, 'args': list(args), 'id': call_id}, separators=(',', ':'))


CHECK = call('CheckContext', '1')
CREATE = call('CreateInstance', '2')


def children(pid):
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    fields = f.read().rsplit(') ', 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def private_loopback():
    """A network namespace of this process with its loopback up; False where that is not allowed."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack('16sH14x', b'lo', 0)
        flags = struct.unpack('16sH14x', fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack('16sH14x', b'lo', flags | iff_up))
    return True


class Tray:
    def __init__(self, logged):
        self.root = tempfile.mkdtemp(prefix='penvora-bench-memory-')
        logs = os.path.join(self.root, 'home/.local/share/Tarnwick/Penvora/Logs')
        os.makedirs(logs)
        self.log = os.path.join(logs, 'PenvoraTrayLog.txt')
        if logged:
            open(self.log, 'w').close()
        env = {k: v for k, v in os.environ.items() if k not in ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'LANGUAGE')}
        env.update(HOME=os.path.join(self.root, 'home'), LANG='C.UTF-8', LC_ALL='C.UTF-8', QT_QPA_PLATFORM='offscreen')
        self.process = subprocess.Popen([os.path.join(BIN_DIR, 'PenvoraTray')], cwd='/', env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not self.listening():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise SystemExit('bench_relay_memory: the tray does not listen on %d' % PORT)
            time.sleep(0.1)

    def listening(self):
        with socket.socket() as s:
            return s.connect_ex(('127.0.0.1', PORT)) == 0

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


URL = 'ws://127.0.0.1:%d' % PORT


def send_big(kind, fragmented, ready, go, done, measured):
    """In a child process: one page sends the large text, then waits for its end."""

    async def run():
        ws = await websockets.connect(URL, max_size=None, ping_interval=None, close_timeout=60)
        if kind == 'relayed':
            await ws.send(CHECK)
            await ws.recv()
            await ws.send(CREATE)
            await ws.recv()
            head = '{"method":"%sGetVersion","id":"big","args":["' % NS
            text = head + 'x' * (TEXT_MIB * MIB - len(head) - 3) + '"]}'
        else:
            text = '{"args":["' + 'x' * (TEXT_MIB * MIB - 13) + '"]}'
        ready.set()
        while not go.is_set():
            await asyncio.sleep(0.01)
        if fragmented:
            await ws.send(text[i:i + MIB] for i in range(0, len(text), MIB))
        else:
            await ws.send(text)
        try:
            await asyncio.wait_for(ws.recv(), 120)
        except websockets.ConnectionClosed:
            pass
        done.set()
        # Open until the host's peak is read.
        while not measured.is_set():
            await asyncio.sleep(0.01)
        await ws.close()

    asyncio.run(run())


async def other_pages(done):
    """The slowest GetVersion round trip of a page that is there already, and the slowest CheckContext
    reply of pages that connect (for an application without a host), until the large text is through
    (ms)."""
    ws = await websockets.connect(URL, ping_interval=None)
    await ws.send(CHECK)
    await ws.recv()
    await ws.send(CREATE)
    await ws.recv()
    worst_version = worst_check = 0.0
    n = 0
    while not done.is_set():
        n += 1
        began = time.monotonic()
        await ws.send(call('GetVersion', str(n)))
        await ws.recv()
        worst_version = max(worst_version, time.monotonic() - began)
        if n % 10 == 0:
            began = time.monotonic()
            # An application without a host: the tray answers it and ends the connection.
            async with websockets.connect(URL, ping_interval=None) as fresh:
                await fresh.send('{"method":"PenvoraBench.1.0.0.qt.QES.CheckContext","args":[],"id":"c"}')
                await fresh.recv()
            worst_check = max(worst_check, time.monotonic() - began)
        await asyncio.sleep(0.005)
    await ws.close()
    return worst_version * 1000, worst_check * 1000


def measure(tray, kind, fragmented):
    before = set(children(tray.process.pid))
    ready, go, done, measured = (multiprocessing.Event() for _ in range(4))
    sender = multiprocessing.Process(target=send_big, args=(kind, fragmented, ready, go, done, measured), daemon=True)
    # The other page first, so that its host is not taken for the large text's.
    loop = asyncio.new_event_loop()
    task = loop.create_task(other_pages(done))
    loop.run_until_complete(asyncio.sleep(1))
    sender.start()
    while not ready.is_set():
        loop.run_until_complete(asyncio.sleep(0.05))
    # The sender's host has started and settled; the text is not on its way yet.
    loop.run_until_complete(asyncio.sleep(0.5))
    hosts = [p for p in children(tray.process.pid) if p not in before]
    big_host = max(hosts) if kind == 'relayed' and hosts else None
    reset_peak(tray.process.pid)
    idle = status_kib(tray.process.pid, 'VmRSS')
    if big_host:
        reset_peak(big_host)
        host_idle = status_kib(big_host, 'VmRSS')
    go.set()
    worst_version, worst_check = loop.run_until_complete(task)
    tray_peak = status_kib(tray.process.pid, 'VmHWM')
    host_ratio = None
    if big_host:
        try:
            host_ratio = (status_kib(big_host, 'VmHWM') - host_idle) * 1024 / (TEXT_MIB * MIB)
        except (OSError, KeyError):
            host_ratio = None
    measured.set()
    sender.join(120)
    loop.close()
    return (tray_peak - idle) * 1024 / (TEXT_MIB * MIB), host_ratio, worst_version, worst_check


def main():
    if not private_loopback():
        # The tray takes fixed ports, which other programs here may hold.
        print('bench_relay_memory: skipped, no network namespace of its own (needs root or user namespaces)')
        return
    multiprocessing.set_start_method('fork')
    print('One page sends one text of %d MiB; the tray and host are the build\'s (private network namespace).'
          % TEXT_MIB)
    print('%-8s %-9s %-12s %14s %14s %18s %18s' % ('logging', 'text', 'frames', 'tray peak/text',
                                                   'host peak/frame', 'other GetVersion', 'new CheckContext'))
    for logged in (False, True):
        tray = Tray(logged)
        try:
            for kind in ('refused', 'relayed'):
                for fragmented in (False, True):
                    tray_ratio, host_ratio, version_ms, check_ms = measure(tray, kind, fragmented)
                    print('%-8s %-9s %-12s %13.2fx %14s %15.1f ms %15.1f ms' % (
                        'on' if logged else 'off', kind, '1 MiB each' if fragmented else 'one',
                        tray_ratio, '-' if host_ratio is None else '%.2fx' % host_ratio, version_ms, check_ms))
                    sys.stdout.flush()
        finally:
            tray.close()
    print('(targets: tray peak <= 3x the text, host <= 2x its frame, other pages answered within 100 ms)')


if __name__ == '__main__':
    main()
