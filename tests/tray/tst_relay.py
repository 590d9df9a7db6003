"""The tray's WebSocket relay driven by a real WebSocket client, with stand-in host programs."""
import asyncio
import hashlib
import http.server
import json
import os
import pwd
import queue
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from waiting import end_group  # noqa: E402
from procstat import cpu_seconds, reset_peak, status_kib  # noqa: E402

RELAY_HOST = os.environ['PENVORA_RELAY_HOST']
STUB_HOST = os.path.abspath(os.environ['PENVORA_STUB_HOST'])
FIXED_PORTS = [2378, 3546, 4384, 5147, 5692, 6378, 7678, 7681, 9799, 9796]
NS = 'PenvoraPkcs11.1.0.0.qt'
CHECK_CONTEXT = json.dumps({'method': NS + '.QES.CheckContext', 'args': [], 'id': '1'})
CHECK_REPLY = '{"error":"","id":"1","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""}'
BAD_REPLY = '{"error":"Bad context!","id":"1","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""}'
CREATE_INSTANCE = '{"method":"%s.QES.CreateInstance","args":[],"id":"2"}' % NS
GET_VERSION = '{"method":"%s.QES.GetVersion","args":[],"id":"3"}' % NS
NOT_RUNNING = 'Unable to send message to Penvora. Penvora is not running!'
TIMEOUT = 10


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def process_gone(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().split(') ')[-1].startswith('Z')
    except OSError:
        # Reaped between the open and the read (ESRCH), or before the open.
        return True


def frames(data):
    """The frames of a byte stream: (header bytes, body bytes) each."""
    result = []
    while data:
        length = struct.unpack('<i', data[:4])[0]
        result.append((data[:4], data[4:4 + length]))
        data = data[4 + length:]
    return result


class Relay:
    """The relay host program with its own folder of host programs and its own log."""

    def __init__(self, ports=None, mode='echo', hosts=('PenvoraPkcs11',), config=None, fixed_ports=False,
                 descriptors=None, logger=False):
        self.dir = tempfile.mkdtemp(prefix='penvora-relay-')
        for name in hosts:
            path = os.path.join(self.dir, name)
            with open(path, 'w') as f:
                f.write('#!/bin/sh\nexec %s %s "$@"\n' % (sys.executable, STUB_HOST))
            os.chmod(path, 0o755)
        with open(self.path('stub-mode'), 'w') as f:
            f.write(mode)
        if config is not None:
            with open(self.path('Penvora.conf'), 'w') as f:
                f.write(config)
        # Without a port list the relay tries the tray's own. A few free ports, in case another test
        # takes the first one between the look-up and the relay's listen.
        self.ports = FIXED_PORTS if fixed_ports else ports or [free_port() for _ in range(3)]
        command = [RELAY_HOST, '--dir', self.dir]
        if not fixed_ports:
            command += ['--ports', ','.join(map(str, self.ports))]
        env = dict(os.environ)
        # logger: the relay logs through the tray's file logger, into its file in a runtime folder of its own
        self.logger_file = None
        if logger:
            command.append('--logger')
            env['XDG_DATA_HOME'] = self.path('data')
            logs = self.path('data/Tarnwick/Penvora/Logs')
            os.makedirs(logs)
            self.logger_file = os.path.join(logs, 'PenvoraTrayLog.txt')
            open(self.logger_file, 'w').close()
        self.log = open(self.path('relay.log'), 'w')
        # descriptors: soft and hard limit of the relay's open descriptors
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))) if descriptors else None
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        preexec_fn=limit, env=env)
        self.listening = self.process.stdout.readline().strip() == 'listening'
        started = [l for l in self.log_lines() if l.startswith('Server starts listening on 127.0.0.1:')]
        self.port = int(started[-1].rsplit(':', 1)[1]) if self.listening else None

    def path(self, name):
        return os.path.join(self.dir, name)

    def url(self):
        return 'ws://127.0.0.1:%d' % self.port

    def read(self, name, mode='r'):
        try:
            with open(self.path(name), mode) as f:
                return f.read()
        except FileNotFoundError:
            return b'' if 'b' in mode else ''

    def log_lines(self):
        if self.logger_file:
            # "time - pid - thread - letter - message - at function in file line n"
            with open(self.logger_file, encoding='utf-8', errors='replace') as f:
                return [l.split(' - ', 4)[-1].rsplit(' - at ', 1)[0] for l in f.read().splitlines()]
        return self.read('relay.log').splitlines()

    def logged(self, line):
        return line in self.log_lines()

    def host_pids(self):
        return [int(p) for p in self.read('pids').split()]

    def stdin_frames(self):
        return frames(self.read('stdin.bin', 'rb'))

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.log.close()
        for pid in self.host_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 60))


async def receive_until_closed(ws):
    messages = []
    try:
        while True:
            messages.append(await asyncio.wait_for(ws.recv(), TIMEOUT))
    except websockets.ConnectionClosed:
        return messages


class RelayCase(unittest.TestCase):
    def start(self, **kwargs):
        relay = Relay(**kwargs)
        self.addCleanup(relay.close)
        self.addCleanup(self.assert_healthy, relay)
        self.assertTrue(relay.listening, relay.read('relay.log'))
        return relay

    def assert_healthy(self, relay):
        """The relay survived the test, and no sanitizer found a fault in it."""
        self.assertIsNone(relay.process.poll(), relay.read('relay.log'))
        log = relay.read('relay.log')
        self.assertNotIn('AddressSanitizer', log)
        self.assertNotIn('runtime error:', log)

    async def checked_connection(self, relay):
        ws = await websockets.connect(relay.url(), max_size=None)
        await ws.send(CHECK_CONTEXT)
        self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), CHECK_REPLY)
        return ws

    async def create_and_close(self, relay):
        ws = await self.checked_connection(relay)
        await ws.send(CREATE_INSTANCE)
        self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), CREATE_INSTANCE)
        await ws.close()


class RelayTest(RelayCase):
    def test_texts_reach_the_host_unchanged_and_frames_come_back_in_order(self):
        relay = self.start()
        texts = [
            CREATE_INSTANCE,
            '{ "id" : "3",\n  "method": "%s.QES.GetVersion", "args": [ ] }' % NS,
            'not json at all',
            '{"method":"%s.QES.Say","args":["\u017elu\u0165ou\u010dk\u00fd k\u00f4\u0148 \U0001f511"],"id":"4"}' % NS,
            '{"args":["%s"],"id":"5"}' % ('x' * 69978),
        ]

        async def talk():
            ws = await self.checked_connection(relay)
            for text in texts:
                await ws.send(text)
            echoed = [await asyncio.wait_for(ws.recv(), TIMEOUT) for _ in texts]
            await ws.close()
            return echoed

        self.assertEqual(run(talk()), texts)
        received = relay.stdin_frames()
        bodies = [body for _, body in received]
        self.assertEqual(bodies[:len(texts)], [t.encode('utf-8') for t in texts])
        big = received[len(texts) - 1]
        self.assertEqual(len(big[1]), 70000)
        self.assertEqual(big[0], bytes([0x70, 0x11, 0x01, 0x00]))

    def test_closing_the_socket_disposes_the_host(self):
        relay = self.start()

        run(self.create_and_close(relay))
        self.assertTrue(wait_for(lambda: relay.logged('Penvora exited with code: 0')), relay.log_lines())
        last = relay.stdin_frames()[-1][1]
        self.assertEqual(json.loads(last), {'args': [], 'method': NS + '.QES.DisposeInstance'})
        self.assertIn('Terminating Penvora', relay.log_lines())
        self.assertTrue(process_gone(relay.host_pids()[0]))

    def test_a_connection_dropped_without_closing_handshake_disposes_the_host(self):
        relay = self.start()

        async def talk():
            ws = await self.checked_connection(relay)
            ws.transport.abort()

        run(talk())
        self.assertTrue(wait_for(lambda: relay.logged('Penvora exited with code: 0')), relay.log_lines())
        self.assertIn(b'.QES.DisposeInstance"', relay.stdin_frames()[-1][1])

    def test_a_host_that_ignores_dispose_is_killed_after_five_seconds(self):
        relay = self.start(mode='ignore')

        # Timed from before the connection, so a slow return from the client cannot shorten it.
        began = time.monotonic()
        run(self.create_and_close(relay))
        pid = relay.host_pids()[0]
        self.assertTrue(wait_for(lambda: process_gone(pid), 20))
        elapsed = time.monotonic() - began
        self.assertGreater(elapsed, 4.5)
        self.assertLess(elapsed, 15)
        self.assertIn(b'.QES.DisposeInstance"', relay.stdin_frames()[-1][1])
        # The relay logs the end a moment after the process is reaped; a busy machine widens that gap.
        self.assertTrue(wait_for(lambda: relay.logged('Penvora terminated unexpectedly')), relay.log_lines())

    def test_a_stopped_host_holds_up_no_other_page(self):
        relay = self.start()

        async def talk():
            first = await self.checked_connection(relay)
            await first.send(CREATE_INSTANCE)
            self.assertEqual(await asyncio.wait_for(first.recv(), TIMEOUT), CREATE_INSTANCE)
            stopped = relay.host_pids()[0]
            os.kill(stopped, signal.SIGSTOP)
            await first.close()
            # the tray has told the stopped host to end and waits for it
            while not relay.logged('Terminating Penvora'):
                await asyncio.sleep(0.05)
            second = await self.checked_connection(relay)
            await second.send(GET_VERSION)
            answered = await asyncio.wait_for(second.recv(), TIMEOUT)
            alive_when_answered = not process_gone(stopped)
            await second.close()
            return stopped, answered, alive_when_answered

        stopped, answered, alive_when_answered = run(talk())
        self.assertEqual(answered, GET_VERSION)
        self.assertTrue(alive_when_answered, 'the other page was served only after the stopped host was killed')
        self.assertTrue(wait_for(lambda: process_gone(stopped), 20))
        self.assertTrue(wait_for(lambda: relay.logged('Penvora terminated unexpectedly')), relay.log_lines())

    def test_no_host_outlives_the_relay(self):
        relay = Relay()
        self.addCleanup(relay.close)
        self.assertTrue(relay.listening, relay.read('relay.log'))

        async def talk():
            ws = await self.checked_connection(relay)
            await ws.send(CREATE_INSTANCE)
            self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), CREATE_INSTANCE)
            os.kill(relay.host_pids()[0], signal.SIGSTOP)
            await ws.close()

        run(talk())
        stopped = relay.host_pids()[0]
        self.assertTrue(wait_for(lambda: relay.logged('Terminating Penvora')), relay.log_lines())
        # The relay quits while it waits for the stopped host.
        relay.process.terminate()
        self.assertEqual(relay.process.wait(20), 0)
        self.assertTrue(process_gone(stopped), 'the stopped host outlived the relay')

    def test_first_text_other_than_check_context_ends_the_connection(self):
        relay = self.start()

        async def talk():
            ws = await websockets.connect(relay.url())
            await ws.send('{"method":"%s.QES.CreateInstance","args":[],"id":"1"}' % NS)
            return await receive_until_closed(ws)

        self.assertEqual(run(talk()), [])
        self.assertIn(NOT_RUNNING, relay.log_lines())
        self.assertEqual(relay.host_pids(), [])

    def test_texts_after_the_end_of_the_connection_start_no_host(self):
        relay = self.start()

        def masked(text):
            body = text.encode()
            return bytes([0x81, 0x80 | len(body)]) + bytes(4) + body

        # Both texts in one segment, so the relay reads the second before the handler is deleted.
        with socket.create_connection(('127.0.0.1', relay.port), timeout=TIMEOUT) as s:
            s.sendall(b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                      b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n')
            answer = b''
            while b'\r\n\r\n' not in answer:
                answer += s.recv(4096)
            self.assertTrue(answer.startswith(b'HTTP/1.1 101'), answer)
            s.sendall(masked(CREATE_INSTANCE) + masked(CHECK_CONTEXT))
            while s.recv(4096):
                pass
        self.assertIn(NOT_RUNNING, relay.log_lines())
        self.assertNotIn('Starting PenvoraPkcs11', relay.log_lines())

    def test_host_chosen_by_the_application(self):
        missing = 'executable does not exist in path:'
        cases = [
            ('Penvora.1.0.0.qt', ('Penvora',), 'Starting Penvora'),
            ('PenvoraPkcs11.1.0.0.qt', ('Penvora',), 'PenvoraPkcs11 %s %%s/PenvoraPkcs11' % missing),
            ('Penvora.2.0.0.web', ('PenvoraPkcs11',), 'Penvora %s %%s/Penvora' % missing),
            ('penvorapkcs11.1.0.0.qt', ('PenvoraPkcs11',), 'Unknown application to run! (penvorapkcs11)'),
        ]
        for namespace, hosts, line in cases:
            with self.subTest(namespace=namespace, hosts=hosts):
                relay = self.start(hosts=hosts)
                check = json.dumps({'method': namespace + '.QES.CheckContext', 'args': [], 'id': '9'})
                follow_up = json.dumps({'method': namespace + '.QES.Next', 'args': [], 'id': '10'})
                starts = line.startswith('Starting')

                async def talk():
                    ws = await websockets.connect(relay.url())
                    await ws.send(check)
                    reply = await asyncio.wait_for(ws.recv(), TIMEOUT)
                    try:
                        await ws.send(follow_up)
                    except websockets.ConnectionClosed:
                        pass
                    if starts:
                        rest = [await asyncio.wait_for(ws.recv(), TIMEOUT)]
                        await ws.close()
                        return reply, rest
                    return reply, await receive_until_closed(ws)

                reply, rest = run(talk())
                self.assertEqual(json.loads(reply), {'error': '', 'id': '9', 'result': '',
                                                     'method': namespace + '.QES.CheckContext'})
                lines = relay.log_lines()
                self.assertIn(line.replace('%s', relay.dir), lines)
                self.assertEqual(rest, [follow_up] if starts else [])
                self.assertEqual(len(relay.host_pids()), 1 if starts else 0)
                if missing in line:
                    self.assertIn(NOT_RUNNING, lines)

    def test_host_that_cannot_start_ends_the_connection(self):
        relay = self.start()
        os.chmod(relay.path('PenvoraPkcs11'), 0o644)

        async def talk():
            ws = await self.checked_connection(relay)
            return await receive_until_closed(ws)

        self.assertEqual(run(talk()), [])
        self.assertIn('Failed to start Penvora', relay.log_lines())
        self.assertEqual(relay.host_pids(), [])

    def test_repeated_check_context_is_answered_without_a_second_host(self):
        relay = self.start()
        number_id = json.dumps({'method': NS + '.QES.CheckContext', 'args': [], 'id': 2})

        async def talk():
            ws = await self.checked_connection(relay)
            await ws.send(number_id)
            reply = await asyncio.wait_for(ws.recv(), TIMEOUT)
            await ws.send('{"method":"%s.QES.Ping","args":[]}' % NS)
            echo = await asyncio.wait_for(ws.recv(), TIMEOUT)
            await ws.close()
            return reply, echo

        reply, echo = run(talk())
        self.assertEqual(reply, '{"error":"","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""}')
        self.assertEqual(echo, '{"method":"%s.QES.Ping","args":[]}' % NS)
        self.assertEqual(len(relay.host_pids()), 1)
        self.assertNotIn(b'CheckContext', relay.read('stdin.bin', 'rb'))

    def test_host_end_and_output(self):
        cases = [
            ('exit3', ['last words'], 'Penvora exited with code: 3'),
            ('negative', [], 'Invalid frame length from STDOUT'),
        ]
        for mode, expected, line in cases:
            with self.subTest(mode=mode):
                relay = self.start(mode=mode)

                async def talk():
                    ws = await self.checked_connection(relay)
                    await ws.send(CREATE_INSTANCE)
                    return await receive_until_closed(ws)

                self.assertEqual(run(talk()), expected)
                self.assertIn(line, relay.log_lines())
                self.assertIn('Socket is going to be closed.', relay.log_lines())

    def test_standard_error_is_logged_and_the_connection_goes_on(self):
        relay = self.start(mode='stderr')

        async def talk():
            ws = await self.checked_connection(relay)
            await ws.send(CREATE_INSTANCE)
            echo = await asyncio.wait_for(ws.recv(), TIMEOUT)
            self.assertTrue(wait_for(lambda: relay.logged('Something wrote into - STDERR - oops')),
                            relay.log_lines())
            await ws.send('{"method":"%s.QES.Again","args":[],"id":"3"}' % NS)
            again = await asyncio.wait_for(ws.recv(), TIMEOUT)
            await ws.close()
            return echo, again

        echo, again = run(talk())
        self.assertIn('CreateInstance', echo)
        self.assertIn('Again', again)


class FrameReaderTest(RelayCase):
    def test_split_joined_and_empty_frames(self):
        relay = self.start(mode='pieces')
        first = CREATE_INSTANCE

        async def talk():
            ws = await self.checked_connection(relay)
            await ws.send(first)
            received = [await asyncio.wait_for(ws.recv(), TIMEOUT) for _ in range(5)]
            await ws.close()
            return received

        self.assertEqual(run(talk()), ['split frame \u00e9', 'second', 'third', 'after empty', first])


class ClientCheckTest(RelayCase):
    CONFIG = '''<?xml version="1.0" encoding="UTF-8"?>
<Config>
  <PenvoraTray><CheckUser>%s</CheckUser></PenvoraTray>
  <PenvoraUpdater><Url>https://u.example/v.xml</Url><Version>2.6.1</Version>
  <DownloadUrl>https://u.example/p.msi</DownloadUrl></PenvoraUpdater>
</Config>
'''

    def test_same_user_passes(self):
        cases = [
            ('no configuration', None, 'Unable to find Penvora config in: '),
            ('check on', self.CONFIG % 'true', 'Performing WebSocket client check'),
            ('check off', self.CONFIG % ' False ', 'Skipping WebSocket client check'),
        ]
        for name, config, line in cases:
            with self.subTest(name):
                relay = self.start(config=config)

                async def talk():
                    ws = await self.checked_connection(relay)
                    self.assertTrue(wait_for(relay.host_pids))
                    await ws.close()

                run(talk())
                lines = relay.log_lines()
                self.assertTrue(any(l.startswith(line) for l in lines), lines)
                authorized = 'WebSocket client is authorized to communicate with this server' in lines
                self.assertEqual(authorized, name != 'check off')
                self.assertEqual(len(relay.host_pids()), 1)

    def test_a_hundred_pages_at_once_are_all_answered(self):
        relay = self.start(config=self.CONFIG % 'true', hosts=())

        async def page():
            async with websockets.connect(relay.url()) as ws:
                await ws.send(CHECK_CONTEXT)
                return await asyncio.wait_for(ws.recv(), 60)

        async def talk():
            return await asyncio.gather(*(page() for _ in range(100)))

        self.assertEqual(run(talk()), [CHECK_REPLY] * 100)
        lines = relay.log_lines()
        self.assertEqual(lines.count('WebSocket client is authorized to communicate with this server'), 100)

    def test_ipv4_mapped_client_passes(self):
        relay = self.start()

        async def talk():
            sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            sock.connect(('::ffff:127.0.0.1', relay.port))
            ws = await websockets.connect(relay.url(), sock=sock)
            await ws.send(CHECK_CONTEXT)
            reply = await asyncio.wait_for(ws.recv(), TIMEOUT)
            await ws.close()
            return reply

        self.assertEqual(run(talk()), CHECK_REPLY)
        self.assertIn('WebSocket client is authorized to communicate with this server', relay.log_lines())


class LimitTest(RelayCase):
    def test_idle_connections_beyond_the_descriptor_limit(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 1300:
            self.skipTest('this test needs 1300 descriptors of its own')
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        relay = self.start(descriptors=1024)

        def refused():
            return any(l.startswith('Unable to accept new connection (ERROR ') for l in relay.log_lines())

        def descriptors():
            return len(os.listdir('/proc/%d/fd' % relay.process.pid))

        idle = []
        base = descriptors()
        try:
            for n in range(1100):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(('127.0.0.1', relay.port))
                idle.append(s)
                # In batches that the relay takes before more come: a connection that finds the backlog
                # full may be lost to both sides, and then never takes a descriptor.
                if (n + 1) % 25 == 0 and not refused():
                    self.assertTrue(wait_for(lambda: refused() or descriptors() >= base + n + 1 - 3, 60),
                                    (n, descriptors(), relay.log_lines()[-3:]))
            self.assertTrue(wait_for(refused, 60), (relay.log_lines()[-5:], descriptors()))
            # Out of descriptors, the relay waits instead of spinning.
            before, began = cpu_seconds(relay.process.pid), time.monotonic()
            time.sleep(2)
            busy = (cpu_seconds(relay.process.pid) - before) / (time.monotonic() - began)
            self.assertLess(busy, 0.5)
        finally:
            for s in idle:
                s.close()

        async def talk():
            ws = await self.checked_connection(relay)
            await ws.close()

        run(talk())
        self.assertIn('Accepting new connections again', relay.log_lines())

    def test_a_text_beyond_the_host_frame_limit_closes_the_connection(self):
        relay = self.start()
        with socket.create_connection(('127.0.0.1', relay.port), timeout=TIMEOUT) as s:
            s.sendall(b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                      b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n')
            answer = b''
            while b'\r\n\r\n' not in answer:
                answer += s.recv(4096)
            self.assertTrue(answer.startswith(b'HTTP/1.1 101'), answer)
            # A masked text frame one byte longer than a host takes; its body is never sent.
            s.sendall(bytes([0x81, 0x80 | 127]) + struct.pack('>Q', 536870913) + b'\x01\x02\x03\x04')
            closing = answer.split(b'\r\n\r\n', 1)[1]
            while len(closing) < 4:
                chunk = s.recv(4096)
                if not chunk:
                    break
                closing += chunk
        # a close frame with the status "message too big"
        self.assertEqual(closing[:1], b'\x88', closing)
        self.assertEqual(struct.unpack('>H', closing[2:4])[0], 1009)


MIB = 1 << 20
# Under the sanitizers freed memory is held back a while: peaks are not the relay's own.
SANITIZED = bool(os.environ.get('PENVORA_SANITIZED'))


def big_text(size, n=0):
    """A call of exactly size bytes, told apart by n."""
    head = '{"method":"%s.QES.GetVersion","id":"%d","args":["' % (NS, n)
    return head + 'x' * (size - len(head) - 3) + '"]}'


def digest_reply(text):
    data = text.encode()
    return json.dumps({'digest': '%s %d' % (hashlib.sha256(data).hexdigest(), len(data))})


def listen_backlog(port):
    """The backlog of the socket listening on 127.0.0.1:port, as the kernel's socket diagnostics give it
    (for a listening socket the write-queue field holds its backlog)."""
    netlink_sock_diag, sock_diag_by_family, nlm_f_request_dump, nlmsg_error, nlmsg_done = 4, 20, 0x301, 2, 3
    # inet_diag_req_v2: family, protocol, ext, pad, states; then inet_diag_sockid
    request = struct.pack('=BBBxI', socket.AF_INET, socket.IPPROTO_TCP, 0, 1 << 10)
    request += struct.pack('>HH', port, 0) + bytes(32) + struct.pack('=I', 0) + bytes(8)
    header = struct.pack('=IHHII', 16 + len(request), sock_diag_by_family, nlm_f_request_dump, 1, 0)
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, netlink_sock_diag) as s:
        s.sendto(header + request, (0, 0))
        backlogs = []
        while True:
            data = s.recv(65536)
            offset = 0
            while offset < len(data):
                length, kind = struct.unpack_from('=IH', data, offset)
                if kind in (nlmsg_done, nlmsg_error):
                    return backlogs[0] if len(backlogs) == 1 else backlogs
                # inet_diag_msg: family, state, timer, retrans, sockid (48 bytes), expires, rqueue, wqueue
                source_port, = struct.unpack_from('>H', data, offset + 16 + 4)
                wqueue, = struct.unpack_from('=I', data, offset + 16 + 4 + 48 + 8)
                if source_port == port:
                    backlogs.append(wqueue)
                offset += (length + 3) & ~3


class HeavyPageTest(RelayCase):
    """Large texts and pages or hosts that stop reading: memory stays a small multiple of a text and
    of the 64 MiB that may wait for a side, and nothing is lost."""

    async def created(self, relay):
        # No pings: a page held back by the relay cannot answer them.
        ws = await websockets.connect(relay.url(), max_size=None, ping_interval=None)
        await ws.send(CHECK_CONTEXT)
        self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), CHECK_REPLY)
        await ws.send(CREATE_INSTANCE)
        return ws

    async def relay_cost(self, relay, send):
        """The reply to what send(ws) sends from a page whose host runs, and the relay's peak over its
        idle memory meanwhile (bytes)."""
        ws = await self.created(relay)
        self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), digest_reply(CREATE_INSTANCE))
        reset_peak(relay.process.pid)
        idle = status_kib(relay.process.pid, 'VmRSS')
        await send(ws)
        reply = await asyncio.wait_for(ws.recv(), 60)
        peak = status_kib(relay.process.pid, 'VmHWM')
        await ws.close()
        return reply, (peak - idle) * 1024

    def test_a_64_mib_text_reaches_the_host_byte_for_byte_at_a_small_multiple_of_its_size(self):
        relay = self.start(mode='digest')
        text = big_text(64 * MIB)

        async def send(ws):
            # In pieces, as browsers send long texts; the whole frame's own cost is Qt's.
            await ws.send(text[i:i + MIB] for i in range(0, len(text), MIB))

        reply, extra = run(self.relay_cost(relay, send))
        self.assertEqual(reply, digest_reply(text))
        if not SANITIZED:
            self.assertLess(extra, 3 * len(text), 'the relay took %.1f times the text' % (extra / len(text)))

    def test_a_text_in_one_frame_costs_no_more_than_its_copy_and_decoding_while_pages_come_and_go(self):
        relay = self.start(mode='digest')
        text = big_text(64 * MIB)
        others = []

        async def send(ws):
            sending = asyncio.ensure_future(ws.send(text))
            # Pages that connect while the frame comes in take small blocks of the relay's after the
            # frame's first pieces in the socket's buffer; they stay until the frame has been decoded.
            while not sending.done():
                others.append(await websockets.connect(relay.url()))
                await asyncio.sleep(0.005)
            await sending

        async def talk():
            cost = await self.relay_cost(relay, send)
            for other in others:
                await other.close()
            return cost

        reply, extra = run(talk())
        self.assertEqual(reply, digest_reply(text))
        self.assertGreater(len(others), 1)
        if not SANITIZED:
            # Qt holds the whole frame, copies it out and decodes it to UTF-16 while the copy lives.
            self.assertLess(extra, 3.25 * len(text), 'the relay took %.2f times the text' % (extra / len(text)))

    def test_a_long_text_is_logged_as_its_first_64_kib_and_its_size(self):
        relay = self.start()
        text = '{"args":["%s"]}' % ('y' * (10 * MIB - 13))

        async def talk():
            ws = await websockets.connect(relay.url(), max_size=None)
            await ws.send(text)
            return await receive_until_closed(ws)

        self.assertEqual(run(talk()), [])
        prefix = 'Unable to parse json message: '
        lines = [l for l in relay.log_lines() if l.startswith(prefix)]
        self.assertEqual(len(lines), 1, [l[:80] for l in lines])
        logged = lines[0][len(prefix):]
        self.assertEqual(len(logged.encode()), 65536 + len(' ... (10485760 bytes)'))
        self.assertEqual(logged, text[:65536] + ' ... (10485760 bytes)')
        self.assertIn(NOT_RUNNING, relay.log_lines())

    def test_a_stopped_host_holds_the_page_back_and_loses_nothing(self):
        relay = self.start(mode='digest')
        count = 100

        async def talk():
            ws = await self.created(relay)
            self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), digest_reply(CREATE_INSTANCE))
            host = relay.host_pids()[0]
            reset_peak(relay.process.pid)
            os.kill(host, signal.SIGSTOP)
            wanted = []

            async def send_all():
                for n in range(count):
                    text = big_text(10 * MIB, n)
                    wanted.append(digest_reply(text))
                    await ws.send(text)

            sending = asyncio.ensure_future(send_all())
            # Longer than the 5 s after which Qt's WebSocket gives up on a frame that gets no byte.
            await asyncio.sleep(8)
            held_back = not sending.done()
            os.kill(host, signal.SIGCONT)
            await asyncio.wait_for(sending, 120)
            replies = [await asyncio.wait_for(ws.recv(), 60) for _ in range(count)]
            peak = status_kib(relay.process.pid, 'VmHWM')
            await ws.close()
            return held_back, replies, wanted, peak * 1024

        held_back, replies, wanted, peak = run(talk())
        self.assertTrue(held_back, 'the page sent 1 GB while its host was stopped')
        self.assertEqual(replies, wanted)
        if not SANITIZED:
            self.assertLess(peak, 300 * MIB)

    def test_a_page_that_does_not_read_holds_the_host_back_and_loses_nothing(self):
        relay = self.start(mode='flood')

        async def talk():
            ws = await websockets.connect(relay.url(), max_size=None, max_queue=4, ping_interval=None)
            await ws.send(CHECK_CONTEXT)
            self.assertEqual(await asyncio.wait_for(ws.recv(), TIMEOUT), CHECK_REPLY)
            reset_peak(relay.process.pid)
            idle = status_kib(relay.process.pid, 'VmRSS')
            await ws.send(CREATE_INSTANCE)
            # The host writes 512 MiB at once; the page reads nothing for a while.
            await asyncio.sleep(5)
            waiting = status_kib(relay.process.pid, 'VmHWM')
            numbers = []
            for _ in range(512):
                numbers.append(json.loads(await asyncio.wait_for(ws.recv(), 60))['n'])
            last = await asyncio.wait_for(ws.recv(), TIMEOUT)
            await ws.close()
            return (waiting - idle) * 1024, numbers, last

        extra, numbers, last = run(talk())
        if not SANITIZED:
            self.assertLess(extra, 200 * MIB)
        self.assertEqual(numbers, list(range(512)))
        self.assertEqual(last, CREATE_INSTANCE)

    def test_pages_wait_in_a_backlog_as_long_as_the_system_allows(self):
        relay = self.start()
        with open('/proc/sys/net/core/somaxconn') as f:
            somaxconn = int(f.read())
        self.assertEqual(listen_backlog(relay.port), somaxconn)


class DescriptorTest(RelayCase):
    @unittest.skipIf(SANITIZED,
                     "UBSan's vptr check probes vtables with a pipe(): out of descriptors it flags sound objects")
    def test_a_host_that_finds_no_descriptor_left_costs_its_page_the_failure_and_one_log_line(self):
        relay = self.start(descriptors=160, logger=True)
        outcomes = []

        async def page():
            try:
                ws = await websockets.connect(relay.url(), open_timeout=60)
            except (OSError, asyncio.TimeoutError, websockets.InvalidHandshake):
                outcomes.append('no connection')
                return
            try:
                await ws.send(CHECK_CONTEXT)
                reply = await asyncio.wait_for(ws.recv(), 60)
                if reply != CHECK_REPLY:
                    outcomes.append('refused')
                    return
                await ws.send(CREATE_INSTANCE)
                # Held open a moment, so that the hosts of other pages run at the same time.
                echo = await asyncio.wait_for(ws.recv(), 60)
                self.assertEqual(echo, CREATE_INSTANCE)
                await asyncio.sleep(0.5)
                outcomes.append('served')
            except websockets.ConnectionClosed:
                outcomes.append('closed after the reply')
            finally:
                await ws.close()

        async def talk():
            await asyncio.gather(*(page() for _ in range(100)))

        run(talk())
        failed = outcomes.count('closed after the reply')
        self.assertGreater(failed, 0, 'no host start ran out of descriptors: %s' % outcomes)
        self.assertTrue(wait_for(lambda: relay.log_lines().count('Failed to start Penvora') >= failed))
        self.assertEqual(relay.log_lines().count('Failed to start Penvora'), failed)


PAGE = '''<!DOCTYPE html><html><body><script>
const received = [];
const report = () => fetch('/result', {method: 'POST', body: JSON.stringify(received)});
const ws = new WebSocket('ws://127.0.0.1:%d');
ws.onopen = () => ws.send(%s);
ws.onmessage = (event) => {
  received.push(event.data);
  if (received.length === 1) ws.send(%s); else report();
};
ws.onclose = () => { received.push('closed'); report(); };
</script></body></html>
'''


class PageServer(http.server.ThreadingHTTPServer):
    """Serves the page and keeps what the page reports back."""

    def __init__(self, page):
        self.page = page.encode()
        self.reports = queue.Queue()
        super().__init__(('127.0.0.1', 0), PageHandler)


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.end_headers()
        self.wfile.write(self.server.page)

    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        self.server.reports.put(json.loads(body))
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


class BrowserTest(RelayCase):
    def test_page_in_chromium_passes_the_check_and_reaches_the_host(self):
        relay = self.start()
        server = PageServer(PAGE % (relay.port, json.dumps(CHECK_CONTEXT), json.dumps(CREATE_INSTANCE)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        profile = tempfile.mkdtemp(prefix='penvora-chromium-')
        self.addCleanup(shutil.rmtree, profile, True)
        command = ['chromium', '--headless', '--disable-gpu', '--no-first-run',
                   '--disable-background-networking', '--disable-component-update', '--disable-sync',
                   '--user-data-dir=' + profile, 'http://127.0.0.1:%d/' % server.server_address[1]]
        if os.geteuid() == 0:
            command.insert(1, '--no-sandbox')
        # A session of its own, so that its children end with it before the profile is removed.
        browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.addCleanup(end_group, browser)

        self.assertEqual(server.reports.get(timeout=60), [CHECK_REPLY, CREATE_INSTANCE], relay.log_lines())
        self.assertIn('WebSocket client is authorized to communicate with this server', relay.log_lines())


CLIENT = '''
import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1]) as ws:
        await ws.send(sys.argv[2])
        print(await asyncio.wait_for(ws.recv(), 10))
        try:
            await asyncio.wait_for(ws.recv(), 10)
        except websockets.ConnectionClosed:
            print("closed")
asyncio.run(main())
'''


class RealHostTest(RelayCase):
    def test_the_real_host_answers_through_the_relay(self):
        # The host is a GUI program (its busy window); there is no display here.
        os.environ['QT_QPA_PLATFORM'] = 'offscreen'
        relay = self.start(hosts=())
        # The host finds its translation and library in its own folder, so link rather than copy it.
        os.symlink(os.path.join(os.environ['PENVORA_BIN_DIR'], 'PenvoraPkcs11'), relay.path('PenvoraPkcs11'))

        async def talk():
            ws = await self.checked_connection(relay)
            await ws.send('{"method":"%s.QES.CreateInstance","args":[],"id":"2"}' % NS)
            created = await asyncio.wait_for(ws.recv(), TIMEOUT)
            await ws.send('{"method":"%s.QES.GetVersion","args":[],"id":"3"}' % NS)
            version = await asyncio.wait_for(ws.recv(), TIMEOUT)
            await ws.close()
            return created, version

        try:
            created, version = run(talk())
        except websockets.exceptions.ConnectionClosed:
            self.fail(relay.log_lines())
        self.assertEqual(json.loads(created), {'error': None, 'id': '2', 'method': NS + '.QES.CreateInstance',
                                               'result': None})
        self.assertEqual(version, '{"error":null,"id":"3","method":"%s.QES.GetVersion","result":"2.6.1 (qt)"}' % NS)
        self.assertTrue(wait_for(lambda: relay.logged('Penvora exited with code: 0')), relay.log_lines())


@unittest.skipUnless(os.geteuid() == 0, 'needs root to add a user and run a client as that user')
class OtherUserTest(RelayCase):
    def setUp(self):
        self.user = 'pvt%d' % os.getpid()
        # Other tests may hold the lock of the user database for a moment.
        for _ in range(20):
            if subprocess.run(['useradd', '--no-create-home', '--shell', '/usr/sbin/nologin', self.user]).returncode == 0:
                break
            time.sleep(0.5)
        else:
            self.fail('useradd failed')
        self.addCleanup(subprocess.run, ['userdel', self.user], check=False)

    def test_client_of_another_user_is_refused(self):
        relay = self.start()
        client = subprocess.run(
            ['runuser', '-u', self.user, '--', sys.executable, '-c', CLIENT, relay.url(), CHECK_CONTEXT],
            cwd='/', capture_output=True, text=True, timeout=60)
        self.assertEqual(client.stdout.splitlines(), [BAD_REPLY, 'closed'], client.stderr)
        lines = relay.log_lines()
        self.assertIn('WebSocket client is NOT authorized to communicate with this server', lines)
        self.assertIn('Penvora Tray is running under user: %d' % os.geteuid(), lines)
        self.assertIn('Connecting application is running under user: %d' % pwd.getpwnam(self.user).pw_uid, lines)
        self.assertEqual(relay.host_pids(), [])


class PortTest(unittest.TestCase):
    def hold(self, port):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(('127.0.0.1', port))
        except OSError:
            s.close()
            raise
        s.listen()
        self.addCleanup(s.close)
        return s

    def start(self, ports=None):
        relay = Relay(ports=ports, fixed_ports=ports is None)
        self.addCleanup(relay.close)
        return relay

    def relay_behind_taken_first_port(self):
        """The relay with 2378 held by this test. Test runs of other build trees on this machine may
        hold the fixed ports for a moment, so a try that finds them taken is repeated."""
        for _ in range(60):
            try:
                holder = self.hold(2378)
            except OSError:
                time.sleep(1)
                continue
            relay = Relay(fixed_ports=True)
            if relay.port == 3546:
                self.addCleanup(relay.close)
                return relay
            relay.close()
            holder.close()
            time.sleep(1)
        self.fail('ports 2378 and 3546 stayed taken by other programs')

    def test_first_fixed_port_taken(self):
        relay = self.relay_behind_taken_first_port()
        self.assertEqual(relay.log_lines(), [
            'Server starts listening on 127.0.0.1:2378',
            'Unable to listen on specified address and port',
            'Server starts listening on 127.0.0.1:3546',
        ])

        async def talk():
            ws = await websockets.connect(relay.url())
            await ws.send(CHECK_CONTEXT)
            reply = await asyncio.wait_for(ws.recv(), TIMEOUT)
            await ws.close()
            return reply

        self.assertEqual(run(talk()), CHECK_REPLY)

    def test_all_ports_taken(self):
        # Held from the moment they are chosen, so no other connection can take one in between.
        ports = [self.hold(0).getsockname()[1] for _ in range(10)]
        relay = self.start(ports=ports)
        self.assertFalse(relay.listening)
        lines = relay.log_lines()
        self.assertEqual(lines.count('Unable to listen on specified address and port'), 10)
        self.assertEqual([l for l in lines if l.startswith('Server starts')],
                         ['Server starts listening on 127.0.0.1:%d' % p for p in ports])
        time.sleep(0.2)
        self.assertIsNone(relay.process.poll())


if __name__ == '__main__':
    unittest.main(verbosity=2)
