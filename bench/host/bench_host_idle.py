"""The processor time of idle PKCS#11 hosts (target: under 0.05 % of a core each).

HOSTS fresh build/bin/PenvoraPkcs11 processes get CreateInstance over their pipes and are then left
alone for IDLE_SECONDS; their user and system time over that span, from /proc/<pid>/stat, is printed
per host as a share of one core, with the voluntary context switches of their reader and writer
threads (a thread that polled every 10 ms would show about 100 a second).
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'support'))
from procstat import cpu_seconds, wake_ups  # noqa: E402

BIN_DIR = os.environ['PENVORA_BIN_DIR']
HOST = os.path.join(BIN_DIR, 'PenvoraPkcs11')
HOSTS = 5
IDLE_SECONDS = 10
CLOCK_TICKS = os.sysconf('SC_CLK_TCK')


def frame(message):
    body = json.dumps(message, separators=(',', ':')).encode()
    return struct.pack('<I', len(body)) + body


def start_host(home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, 'data'), QT_QPA_PLATFORM='offscreen')
    host = subprocess.Popen([HOST], cwd=BIN_DIR, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    os.write(host.stdin.fileno(), frame({'method': 'PenvoraPkcs11.1.0.0.qt.QES.CreateInstance', 'args': [],
                                         'id': '1'}))
    answer = b''
    while len(answer) < 4 or len(answer) < 4 + struct.unpack('<I', answer[:4])[0]:
        chunk = os.read(host.stdout.fileno(), 65536)
        if not chunk:
            raise SystemExit('bench_host_idle: the host ended without answering CreateInstance')
        answer += chunk
    return host


def main():
    home = tempfile.mkdtemp(prefix='penvora-bench-idle-')
    hosts = []
    try:
        hosts = [start_host(home) for _ in range(HOSTS)]
        time.sleep(1)
        before = [(cpu_seconds(h.pid), wake_ups(h.pid)) for h in hosts]
        began = time.monotonic()
        time.sleep(IDLE_SECONDS)
        elapsed = time.monotonic() - began
        print('%d idle PKCS#11 hosts after CreateInstance, over %.1f s:' % (HOSTS, elapsed))
        print('%-6s %16s %22s %22s' % ('host', 'CPU of a core', 'ReadThread wake-ups/s', 'WriteThread wake-ups/s'))
        for n, (host, (cpu, switches)) in enumerate(zip(hosts, before), 1):
            now = wake_ups(host.pid)
            share = (cpu_seconds(host.pid) - cpu) / elapsed * 100
            rates = [(now.get(t, 0) - switches.get(t, 0)) / elapsed for t in ('ReadThread', 'WriteThread')]
            print('%-6d %15.3f%% %22.1f %22.1f' % (n, share, *rates))
        print('(target: under 0.05 %% of a core per host; /proc counts whole clock ticks of %.0f ms)'
              % (1000 / CLOCK_TICKS))
    finally:
        for host in hosts:
            host.kill()
            host.wait()
            host.stdin.close()
            host.stdout.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    main()
