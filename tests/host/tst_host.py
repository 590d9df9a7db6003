"""Speaks frames with the real host program, as the tray does.

Every test starts PenvoraPkcs11 from build/bin with pipes on its standard streams, a private runtime
folder (whose log file is created, so the host's log lines can be read) and a current directory that is
not the program's own.
"""
import base64
import json
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

BIN_DIR = os.environ['PENVORA_BIN_DIR']
HOST = os.path.join(BIN_DIR, 'PenvoraPkcs11')
NAMESPACE = 'PenvoraPkcs11.1.0.0.qt.QES.'
REPLY_WITHIN = 10.0

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from procstat import wake_ups  # noqa: E402
from serverrequests import (OPERATION_NS, SOFTHSM_MODULE, STORE_FOLDER, operation, properties,  # noqa: E402
                            read_file, signed, softhsm_copy)

LUMTREE11_MODULE = os.path.join(BIN_DIR, 'Lumtree11-x64.so')


def get_certificates(serial, label):
    return ('<GetCertificates><TokenIdentification><SerialNumber>%s</SerialNumber><Label>%s</Label>'
            '</TokenIdentification></GetCertificates>' % (serial, label))


def pem_der(text):
    body = re.search(r'-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----', text, re.S).group(1)
    return base64.b64decode(''.join(body.split()))


def q(path):
    """An ElementTree path in the operation namespace."""
    return '/'.join('{%s}%s' % (OPERATION_NS, part) for part in path.split('/'))


def frame(body):
    if isinstance(body, (dict, list)):
        body = json.dumps(body, separators=(',', ':'))
    if isinstance(body, str):
        body = body.encode()
    return struct.pack('<I', len(body)) + body


def call(name, call_id=None, args=None):
    message = {'method': NAMESPACE + name, 'args': args if args is not None else []}
    if call_id is not None:
        message['id'] = call_id
    return message


def reply(name, call_id=None, error=None, result=None):
    answer = {'error': error, 'method': NAMESPACE + name, 'result': result}
    if call_id is not None:
        answer['id'] = call_id
    return answer


class Host:
    def __init__(self, home, program=HOST, args=(), stdin=subprocess.PIPE, prepare=None):
        """Runs the host in home, an empty folder that the caller removes."""
        self.home = home
        self.data = os.path.join(self.home, 'data')
        logs = os.path.join(self.data, 'Tarnwick', 'Penvora', 'Logs')
        os.makedirs(logs)
        self.log_path = os.path.join(logs, 'PenvoraPkcs11Log.txt')
        open(self.log_path, 'w').close()
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data, QT_QPA_PLATFORM='offscreen')
        # The modules' fixtures, laid out in the host's own folder; it gives their environment.
        if prepare:
            self.env.update(prepare(self))
        # A file, so that nothing the host writes there can make it wait for this process.
        self.stderr_path = os.path.join(self.home, 'stderr.txt')
        with open(self.stderr_path, 'wb') as stderr:
            self.process = subprocess.Popen([program, *args], cwd=self.home, env=self.env, stdin=stdin,
                                            stdout=subprocess.PIPE, stderr=stderr)
        self.pending = b''
        # Every byte read from standard output, frames included.
        self.received = b''

    def write(self, data):
        os.write(self.process.stdin.fileno(), data)

    def send(self, *messages):
        self.write(b''.join(frame(m) for m in messages))

    def close_input(self):
        self.process.stdin.close()

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.process.stdout], [], [], remaining)
        if not ready:
            return False
        chunk = os.read(self.process.stdout.fileno(), 65536)
        if not chunk:
            return False
        self.pending += chunk
        self.received += chunk
        return True

    def read_body(self, timeout=REPLY_WITHIN):
        deadline = time.monotonic() + timeout
        while True:
            if len(self.pending) >= 4:
                length = struct.unpack('<I', self.pending[:4])[0]
                if len(self.pending) >= 4 + length:
                    body = self.pending[4:4 + length]
                    self.pending = self.pending[4 + length:]
                    return body
            if not self._fill(deadline):
                raise AssertionError('no complete frame; have %r' % self.pending)

    def read(self, timeout=REPLY_WITHIN):
        return json.loads(self.read_body(timeout))

    def wait_end(self, timeout=REPLY_WITHIN):
        """Waits for the exit; returns the exit code and whatever else came on standard output."""
        code = self.process.wait(timeout=timeout)
        tail = self.process.stdout.read()
        self.received += tail
        rest = self.pending + tail
        self.pending = b''
        return code, rest

    def log(self):
        with open(self.log_path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            if stream is not None:
                stream.close()


class HostCase(unittest.TestCase):
    def start(self, **kwargs):
        # Removed even when the setup below fails halfway, and only after the host has ended.
        home = tempfile.mkdtemp(prefix='penvora-host-')
        self.addCleanup(shutil.rmtree, home, True)
        host = Host(home, **kwargs)
        self.addCleanup(host.close)
        return host

    def created(self, **kwargs):
        host = self.start(**kwargs)
        host.send(call('CreateInstance', '1'))
        self.assertEqual(host.read(), reply('CreateInstance', '1'))
        return host

    def assert_ends_quietly(self, host, warning):
        code, rest = host.wait_end()
        self.assertEqual(code, 0)
        self.assertEqual(rest, b'')
        self.assertIn(warning, host.log())


class FramingTest(HostCase):
    def test_get_version_reply_is_exact(self):
        host = self.created()
        host.send(call('GetVersion', '4'))
        self.assertEqual(host.read_body(),
                         b'{"error":null,"id":"4","method":"PenvoraPkcs11.1.0.0.qt.QES.GetVersion",'
                         b'"result":"2.6.1 (qt)"}')

    def test_frame_split_at_every_byte_boundary(self):
        host = self.created()
        whole = frame(call('GetVersion', 'split-00'))
        for cut in range(1, len(whole)):
            data = frame(call('GetVersion', 'split-%02d' % cut))
            host.write(data[:cut])
            time.sleep(0.005)
            host.write(data[cut:])
            self.assertEqual(host.read()['id'], 'split-%02d' % cut)

    def test_several_frames_in_one_write_are_answered_in_order(self):
        host = self.start()
        host.send(call('CreateInstance', 'a'), call('GetVersion', 'b'), call('GetVersion', 'c'),
                  call('GetVersion', 'd'))
        self.assertEqual([host.read()['id'] for _ in range(4)], ['a', 'b', 'c', 'd'])

    def test_non_ascii_body_round_trips(self):
        host = self.created()
        method = NAMESPACE + 'Neznáma'
        host.send({'method': method, 'id': 'é€'})
        answer = host.read()
        self.assertEqual(answer['id'], 'é€')
        self.assertEqual(answer['error'], 'Unknown method ' + method)


class EndTest(HostCase):
    """Each way the conversation ends: exit code 0 within a second and nothing more on standard output."""

    FIRST_MESSAGES = [
        (call('GetVersion', '1'), 'Invalid NM method: PenvoraPkcs11.1.0.0.qt.QES.GetVersion'),
        ({'method': 'PenvoraPkcs11.1.0.1.qt.QES.CreateInstance'}, 'Unsupported NM version: 1.0.1'),
        ({'method': 'PenvoraPkcs11.1.0.0.QT.QES.CreateInstance'}, 'Invalid NM host type: QT'),
        ({'method': 'PenvoraPkcs11.1.0.qt.QES.CreateInstance'}, 'Invalid NM method: PenvoraPkcs11.1.0.qt.QES.'),
        ({'method': 'Penvora.1.0.0.qt.QES.CreateInstance'}, 'Invalid NM method: Penvora.1.0.0.qt.QES.'),
        ({'method': 'PenvoraPkcs11.1.0.0.qt.qes.CreateInstance'}, 'Invalid NM method: PenvoraPkcs11.1.0.0.qt.qes.'),
        ({'method': NAMESPACE + 'CreateInstance '}, 'Invalid NM method: ' + NAMESPACE + 'CreateInstance '),
        ({}, 'Received empty JSON message'),
        ([1, 2], 'Received empty JSON message'),
        ({'id': '1'}, 'Received JSON message does not specify NM method'),
        ({'method': 5}, 'Received JSON message does not specify NM method'),
        ({'method': ''}, 'Invalid NM method: \n'),
    ]

    def test_refused_first_messages(self):
        for message, warning in self.FIRST_MESSAGES:
            with self.subTest(message=message):
                host = self.start()
                host.send(message)
                self.assert_ends_quietly(host, 'Unable to initialize NativeMessagingAdapter: AppException: ' + warning)

    def test_refused_frames(self):
        too_long = 'Incoming JSON message size %d exceedes maximum allowed size 536870912'
        cases = [
            (struct.pack('<I', 536870913), too_long % 536870913),
            (b'\xff\xff\xff\xff', too_long % 4294967295),
            (frame(b''), 'Unable to process received data as JSON message.'),
            (frame(b'{"method": '), 'Unable to process received data as JSON message.'),
            (frame(b'"text"'), 'Unable to process received data as JSON message.'),
        ]
        for data, warning in cases:
            for first in (True, False):
                with self.subTest(data=data[:8], first=first):
                    host = self.start() if first else self.created()
                    host.write(data)
                    self.assert_ends_quietly(host, 'Exiting read thread because of exception: AppException: ' + warning)

    def test_closed_input(self):
        # Before anything, after a reply, inside a header, and inside an accepted maximal body.
        for prefix, started in ((b'', False), (b'', True), (b'\x10\x00', True),
                                (struct.pack('<I', 536870912) + b'{"a"', True)):
            with self.subTest(prefix=prefix[:8], started=started):
                host = self.created() if started else self.start()
                if prefix:
                    host.write(prefix)
                    time.sleep(0.05)
                host.close_input()
                self.assert_ends_quietly(host, 'Exiting read thread because of exception: AppException: '
                                               'Error getting bytes left: 32 Broken pipe')

    def test_input_that_is_no_pipe_ends_at_once(self):
        host = self.start(stdin=subprocess.DEVNULL)
        self.assert_ends_quietly(host, 'Error getting bytes left: 95 Operation not supported')

    def test_dispose_instance_is_answered_then_the_host_ends(self):
        host = self.created()
        host.send(call('DisposeInstance', '2'))
        self.assertEqual(host.read(), reply('DisposeInstance', '2'))
        self.assert_ends_quietly(host, 'Terminating...')

    def test_terminate_is_answered_then_the_host_ends(self):
        host = self.created()
        host.send(call('Terminate', '3'))
        self.assertEqual(host.read(), reply('Terminate', '3'))
        self.assert_ends_quietly(host, 'Terminating...')

    def test_tray_dispose_without_id(self):
        host = self.created()
        host.send({'args': [], 'method': NAMESPACE + 'DisposeInstance'})
        self.assertEqual(host.read(), reply('DisposeInstance'))
        self.assert_ends_quietly(host, 'Exiting write thread without an exception')


class IdleTest(HostCase):
    def test_idle_reader_and_writer_sleep_until_input_a_reply_or_the_end(self):
        host = self.created()
        before = wake_ups(host.process.pid)
        # An idle second: threads polling every 10 ms would wake about a hundred times each.
        time.sleep(1)
        after = wake_ups(host.process.pid)
        for thread in ('ReadThread', 'WriteThread'):
            self.assertLessEqual(after[thread] - before[thread], 3, (thread, before, after))
        # Still woken by the next call, and by the end.
        host.send(call('GetVersion', '2'))
        self.assertEqual(host.read(), reply('GetVersion', '2', result='2.6.1 (qt)'))
        host.send({'args': [], 'method': NAMESPACE + 'DisposeInstance'})
        self.assertEqual(host.read(), reply('DisposeInstance'))
        code, rest = host.wait_end()
        self.assertEqual((code, rest), (0, b''))
        self.assertIn('Exiting write thread without an exception', host.log())
        self.assertIn('Interruption of ReadThread is requested.', host.log())


class DispatchTest(HostCase):
    def test_required_arguments(self):
        host = self.created()
        for name in ('GetSlots', 'GetCertificates', 'GenerateCsr', 'CreateObject', 'SetProperty'):
            for args in ([], [5], [''], [None]):
                with self.subTest(name=name, args=args):
                    host.send(call(name, 'x', args))
                    self.assertEqual(host.read(), reply(
                        name, 'x', error='Method %s requires an argument but it was not provided' % name))

    def test_unknown_methods_are_named_as_received(self):
        host = self.created()
        for method in ('PenvoraPkcs11.2.0.0.qt.QES.GetSlots', NAMESPACE + 'getversion', '', 'GetVersion'):
            with self.subTest(method=method):
                host.send({'method': method, 'id': 'u'})
                self.assertEqual(host.read(), {'error': 'Unknown method ' + method, 'id': 'u', 'method': method,
                                               'result': None})

    def test_a_huge_method_is_answered_in_full_and_logged_as_its_first_64_kib_and_its_size(self):
        # Any page can name such a method; the log must not grow by its size on every call. Its
        # answer names it twice and stays under the reply limit of 1 MiB.
        method = NAMESPACE + 'x' * (400 * 1024)
        limited = method[:65536] + ' ... (%d bytes)' % len(method)
        host = self.created()
        host.send({'method': method, 'id': 'u'})
        self.assertEqual(host.read(), {'error': 'Unknown method ' + method, 'id': 'u', 'method': method,
                                       'result': None})
        log = host.log()
        self.assertLess(len(log), len(method))
        self.assertIn('Incoming Json method name is: ' + limited + ' - at ', log)
        self.assertIn('Preparing answer method with name: ' + limited + ' - at ', log)
        self.assertIn('Method ' + limited + ' failed due to Unknown method ' + method[:65536 - 15], log)

        first = self.start()
        first_method = NAMESPACE + 'x' * (10 * 1024 * 1024)
        first.send({'method': first_method})
        self.assert_ends_quietly(first, 'Invalid NM method: %s ... (%d bytes)\n' % (first_method[:65536],
                                                                                   len(first_method)))
        self.assertLess(len(first.log()), 1024 * 1024)

    def test_ids_that_are_no_string_are_left_out(self):
        host = self.created()
        for call_id in (None, 4, ''):
            with self.subTest(id=call_id):
                message = call('GetVersion')
                if call_id is not None:
                    message['id'] = call_id
                host.send(message)
                self.assertEqual(host.read(), reply('GetVersion', result='2.6.1 (qt)'))

    def test_a_call_without_method_is_refused_and_the_host_goes_on(self):
        host = self.created()
        host.send(call('GetVersion', '2'))
        host.read()
        host.send({'id': '3'}, {'method': 7, 'id': '4'}, call('GetVersion', '5'))
        refusal = reply('GetVersion', error='The message names no method or event.')
        self.assertEqual(host.read(), refusal)
        self.assertEqual(host.read(), refusal)
        self.assertEqual(host.read(), reply('GetVersion', '5', result='2.6.1 (qt)'))

    def test_nonce_and_second_instance(self):
        host = self.created()
        host.send(call('GetNonce', 'n1'))
        first = host.read()
        self.assertRegex(first['result'], r'^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$')
        self.assertEqual(first, reply('GetNonce', 'n1', result=first['result']))
        host.send(call('CreateInstance', 'c2'), call('GetNonce', 'n2'))
        self.assertEqual(host.read(), reply('CreateInstance', 'c2'))
        self.assertNotEqual(host.read()['result'], first['result'])

    def test_set_property_failure_and_bring_to_front(self):
        host = self.created()
        properties = json.dumps({'Language': 'en', 'MinimalWindowDisplayTime': 0})
        host.send(call('SetProperty', 's', [properties]), call('BringToFront', 'b'))
        self.assertEqual(host.read(), reply('SetProperty', 's',
                                            error='JSON node ResponseSigningCertificate is missing'))
        self.assertEqual(host.read(), reply('BringToFront', 'b'))

    def test_a_refused_request_is_answered_and_the_next_call_served(self):
        host = self.created()
        host.send(call('GetSlots', 'g', ['not a signed request']), call('GetVersion', 'v'))
        refused = host.read()
        self.assertEqual(refused['id'], 'g')
        self.assertEqual(refused['method'], NAMESPACE + 'GetSlots')
        self.assertIsNone(refused['result'])
        self.assertTrue(refused['error'])
        self.assertEqual(host.read(), reply('GetVersion', 'v', result='2.6.1 (qt)'))

    def test_after_terminate_calls_are_refused(self):
        host = self.created()
        # Both frames in one write, so the second is read before the quit request is handled.
        host.send(call('Terminate', 't'), call('CreateInstance', 'c'))
        self.assertEqual(host.read(), reply('Terminate', 't'))
        code, rest = host.wait_end()
        self.assertEqual(code, 0)
        if rest:
            self.assertEqual(json.loads(rest[4:]), reply('CreateInstance', 'c',
                                                         error='The PenvoraPkcs11 is terminating!'))


class StartupTest(HostCase):
    def test_start_from_another_folder_logs_and_serves(self):
        host = self.created()
        host.send(call('GetVersion', '2'))
        host.read()
        log = host.log()
        self.assertIn('Working directory was not set before the application has started', log)
        self.assertRegex(log, r'Starting app: PenvoraPkcs11 2\.6\.1 \(\w+\)')
        self.assertIn('Incoming Json method name is: ' + NAMESPACE + 'GetVersion', log)

    def test_unknown_option_is_logged_and_the_host_serves(self):
        host = self.start(args=('--foo',))
        host.send(call('CreateInstance', '1'))
        self.assertEqual(host.read(), reply('CreateInstance', '1'))
        log = host.log()
        self.assertEqual(log.count('CommandLineParser error: '), 1)
        self.assertIn('with arguments: QList("--foo")', log)

    def test_version_option_prints_on_standard_output(self):
        host = self.start(args=('--version',))
        code, rest = host.wait_end()
        self.assertEqual(code, 0)
        self.assertRegex(rest.decode(), r'^PenvoraPkcs11 2\.6\.1 \(\w+\)\n$')

    def test_without_catalogue_the_host_ends_with_code_1(self):
        folder = tempfile.mkdtemp(prefix='penvora-nocatalogue-')
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(HOST, folder)
        for name in os.listdir(BIN_DIR):
            if name.startswith('libPenvora.so'):
                os.symlink(os.path.join(BIN_DIR, name), os.path.join(folder, name))
        host = self.start(program=os.path.join(folder, 'PenvoraPkcs11'))
        code, rest = host.wait_end()
        self.assertEqual(code, 1)
        self.assertEqual(rest, b'')
        log = host.log()
        self.assertIn('Unable to load translation file ./Penvora_en', log)
        self.assertNotIn('Starting app: ', log)


ECHO = NAMESPACE + 'Echo'


def echo(size):
    """The id of an unknown-method call whose refusal, which repeats the method and the id, has exactly size
    bytes in its compact form, and that form."""
    def refusal(call_id):
        return json.dumps({'error': 'Unknown method ' + ECHO, 'id': call_id, 'method': ECHO, 'result': None},
                          separators=(',', ':'), sort_keys=True).encode()
    call_id = 'x' * (size - len(refusal('')))
    return {'method': ECHO, 'id': call_id}, refusal(call_id)


class OutputTest(HostCase):
    def test_reply_limit(self):
        host = self.created()
        largest, written = echo(1048576)
        self.assertEqual(len(written), 1048576)
        host.send(largest, call('GetVersion', 'v'))
        self.assertEqual(host.read_body(), written)
        self.assertEqual(host.read(), reply('GetVersion', 'v', result='2.6.1 (qt)'))
        too_large, _ = echo(1048577)
        host.send(too_large, call('GetVersion', 'after'))
        self.assert_ends_quietly(host, 'Exiting write thread because of exception: AppException: '
                                       'Outgoing JSON message size 1048577 exceedes maximum allowed size 1048576')

    def test_writer_stuck_on_a_full_pipe_is_stopped_by_force(self):
        # The tray has stopped reading: the reply is far larger than the pipe holds, so the write blocks.
        host = self.created()
        message, _ = echo(1048576)
        host.send(message)
        deadline = time.monotonic() + REPLY_WITHIN
        while 'Preparing answer method with name: ' + ECHO not in host.log():
            self.assertLess(time.monotonic(), deadline, host.log())
            time.sleep(0.05)
        host.close_input()
        closed = time.monotonic()
        code, rest = host.wait_end()
        self.assertEqual(code, 0)
        self.assertGreaterEqual(time.monotonic() - closed, 1.0)
        log = host.log()
        self.assertNotIn('Read thread is still running', log)
        self.assertIn('Waiting for threads to finish execution', log)
        self.assertGreater(log.index('Write thread is still running'), log.index('Waiting for threads to finish execution'))
        self.assertIn('Application quits with exit code: 0', log)
        self.assertLess(len(rest), 4 + 1048576)


class OperationCase(HostCase):
    """A conversation up to the first operation: instance, properties and a nonce."""

    def ready(self, prepare):
        host = self.created(prepare=prepare)
        host.send(call('SetProperty', 'p', [properties(MinimalWindowDisplayTime=0)]))
        self.assertEqual(host.read(), reply('SetProperty', 'p'))
        return host

    def nonce(self, host):
        host.send(call('GetNonce', 'n'))
        return host.read()['result']

    def response(self, answer, nonce, module):
        """The response document of a successful operation reply, checked against its schema."""
        self.assertIsNone(answer['error'])
        schema = os.path.join(os.environ['PENVORA_SOURCE_DIR'], 'pkcs11', 'Schemas', 'PenvoraOperation-2026-02-04.xsd')
        check = subprocess.run(['xmllint', '--noout', '--schema', schema, '-'], input=answer['result'].encode(),
                               capture_output=True)
        self.assertEqual(check.returncode, 0, check.stderr)
        root = ElementTree.fromstring(answer['result'])
        self.assertEqual(root.findtext(q('Nonce')), nonce)
        self.assertEqual(root.findtext(q('Pkcs11OperationResponse/Pkcs11LibraryPath')), module)
        return root


def slot_record(slot):
    token = slot.find(q('TokenInfo'))
    return {'id': int(slot.findtext(q('SlotId'))), 'description': slot.findtext(q('SlotInfo/Description')),
            'token': {'token label': token.findtext(q('Label')), 'token manufacturer': token.findtext(q('Manufacturer')),
                      'token model': token.findtext(q('Model')), 'serial num': token.findtext(q('SerialNumber'))}}


def fake_module(*script):
    def prepare(host):
        path = os.path.join(host.home, 'fake-script')
        with open(path, 'w') as f:
            f.write('\n'.join(script) + '\n')
        return {'PENVORA_FAKE_PKCS11_SCRIPT': path, 'PENVORA_FAKE_PKCS11_JOURNAL': os.path.join(host.home, 'journal')}
    return prepare


FAKE_MODULE = os.environ.get('PENVORA_FAKE_PKCS11_PATH', '')
FAKE_SLOT = {'id': 1, 'description': 'Fake slot 1', 'token': {
    'token label': 'Fake token 1', 'token manufacturer': 'Penvora tests', 'token model': 'Fake', 'serial num': '1'}}


class RunningOperationTest(OperationCase):
    def test_calls_during_an_operation_are_answered_with_their_own_ids(self):
        host = self.ready(fake_module('slot 1', 'delay C_GetSlotList 1000'))
        request = signed(operation(self.nonce(host), FAKE_MODULE, '<GetSlots/>'))
        host.send(call('GetSlots', '7', [request]), call('BringToFront', '8'), call('GetCertificates', '9', ['x']))
        self.assertEqual(host.read(), reply('BringToFront', '8'))
        self.assertEqual(host.read(), reply('GetCertificates', '9', error='Another asynchronous method is already running'))
        answer = host.read(timeout=30)
        self.assertEqual(answer, reply('GetSlots', '7', result=answer['result']))
        self.assertEqual([slot_record(s) for s in ElementTree.fromstring(answer['result']).iter(q('Slot'))], [FAKE_SLOT])

    def test_module_output_stays_off_the_frames(self):
        host = self.ready(fake_module('slot 1', 'print C_Initialize module says hello',
                                      'print C_GetSlotList {"forged":1}'))
        nonce = self.nonce(host)
        host.send(call('GetSlots', 's', [signed(operation(nonce, FAKE_MODULE, '<GetSlots/>'))]))
        answer = host.read(timeout=30)
        self.assertEqual(answer['id'], 's')
        self.assertEqual([slot_record(s) for s in self.response(answer, nonce, FAKE_MODULE).iter(q('Slot'))], [FAKE_SLOT])
        host.send(call('DisposeInstance', 'd'))
        self.assertEqual(host.read(), reply('DisposeInstance', 'd'))
        self.assert_ends_quietly(host, 'Terminating...')
        # Each reply above was a whole frame and nothing followed them on standard output; what the module
        # printed went to standard error (once for each C_GetSlotList call the host makes).
        self.assertNotIn(b'forged', host.received)
        self.assertNotIn(b'module says hello', host.received)
        printed = host.stderr()
        self.assertEqual(printed.count('module says hello\n'), 1, printed)
        self.assertGreaterEqual(printed.count('{"forged":1}\n'), 1, printed)


class SignerPinTest(OperationCase):
    """The response-signing certificate holds from the moment it is set, even with empty revocation data."""

    UNTRUSTED = "The server's answer was not signed by a trusted server certificate. The operation was stopped."

    def test_only_the_set_signer_is_served(self):
        for ocsp in ('', None):
            with self.subTest(ocsp='empty' if ocsp == '' else 'fixture'):
                host = self.created(prepare=fake_module('slot 1'))
                host.send(call('SetProperty', 'p', [properties(ocsp=ocsp, MinimalWindowDisplayTime=0)]))
                self.assertEqual(host.read(), reply('SetProperty', 'p'))
                # signer1 chains to the other built-in trust group: trusted, but not the one that was set
                host.send(call('SetProperty', 'q', [properties(signer='signer1', ocsp=ocsp)]))
                refusal = host.read()
                self.assertEqual(refusal['id'], 'q')
                self.assertIsNotNone(refusal['error'], 'a second certificate was taken')
                self.assertTrue(refusal['error'].startswith(
                    'JSON node ResponseSigningCertificate has invalid value: new is different than previous'),
                    refusal['error'])
                nonce = self.nonce(host)
                host.send(call('GetSlots', 'a', [signed(operation(nonce, FAKE_MODULE, '<GetSlots/>'), 'signer1')]))
                self.assertEqual(host.read(timeout=30), reply('GetSlots', 'a', error=self.UNTRUSTED))
                nonce = self.nonce(host)
                host.send(call('GetSlots', 'b', [signed(operation(nonce, FAKE_MODULE, '<GetSlots/>'))]))
                answer = host.read(timeout=30)
                self.assertEqual([slot_record(s) for s in self.response(answer, nonce, FAKE_MODULE).iter(q('Slot'))],
                                 [FAKE_SLOT])
                host.send(call('DisposeInstance', 'd'))
                self.assertEqual(host.read(), reply('DisposeInstance', 'd'))
                self.assert_ends_quietly(host, 'Terminating...')


def softhsm_tokens(host):
    """The fixture's tokens copied into the host's folder, as the host and pkcs11-tool see them."""
    return {'SOFTHSM2_CONF': softhsm_copy(os.path.join(host.home, 'softhsm'))}


def store_copy(host):
    """The fixture's certificate store in the host's own data folder, where the module looks for it."""
    shutil.copytree(os.path.join(os.environ['LUMTREE11_STORE_FIXTURE'], 'data', STORE_FOLDER),
                    os.path.join(host.data, STORE_FOLDER))
    return {}


def softhsm_certificates():
    folder = os.environ['PENVORA_SOFTHSM_DIR']
    return [read_file(os.path.join(folder, name)) for name in ('rsa.cert.der', 'ec.cert.der')]


def store_certificates():
    folder = os.environ['LUMTREE11_STORE_FIXTURE']
    return [pem_der(read_file(os.path.join(folder, name + '.pem')).decode())
            for name in ('rsa-cng', 'ec-cng', 'nokey', 'rsa-capi')]


def tool_slots(module, env):
    """The slots as pkcs11-tool -L lists them; token fields only for initialised tokens."""
    listing = subprocess.run(['pkcs11-tool', '--module', module, '-L'], env=env, check=True, capture_output=True,
                             text=True).stdout
    slots = []
    for line in listing.splitlines():
        found = re.match(r'^Slot \d+ \((0x[0-9a-f]+)\): (.*)$', line)
        if found:
            slots.append({'id': int(found.group(1), 16), 'description': found.group(2).strip(), 'token': {}})
            continue
        found = re.match(r'^\s+(token label|token manufacturer|token model|serial num)\s*: (.*)$', line)
        if found:
            slots[-1]['token'][found.group(1)] = found.group(2).strip()
    return slots


class TokenTest(OperationCase):
    """Signed operations on real modules, checked against the fixtures and pkcs11-tool."""

    MODULES = [
        ('SoftHSM2', SOFTHSM_MODULE, softhsm_tokens, 'Penvora Test', softhsm_certificates, False),
        ('Lumtree11', LUMTREE11_MODULE, store_copy, 'CurrentUser\\My', store_certificates, True),
    ]

    def assert_slots_match(self, got, listed):
        self.assertEqual([(s['id'], s['description']) for s in got], [(s['id'], s['description']) for s in listed])
        for slot, tool in zip(got, listed):
            if tool['token']:
                self.assertEqual(slot['token'], tool['token'])

    def test_certificates_and_slots(self):
        for name, module, prepare, label, certificates, preload in self.MODULES:
            with self.subTest(module=name):
                host = self.ready(prepare)
                tool_env = dict(host.env)
                if preload and os.environ.get('PENVORA_CLIENT_PRELOAD'):
                    tool_env['LD_PRELOAD'] = os.environ['PENVORA_CLIENT_PRELOAD']
                listed = tool_slots(module, tool_env)
                token = next(s for s in listed if s['token'].get('token label') == label)

                nonce = self.nonce(host)
                request = get_certificates(token['token']['serial num'], label)
                host.send(call('GetCertificates', 'c', [signed(operation(nonce, module, request))]))
                answer = host.read(timeout=60)
                self.assertEqual(answer, reply('GetCertificates', 'c', result=answer['result']))
                root = self.response(answer, nonce, module)
                self.assertEqual(sorted(pem_der(c.text) for c in root.iter(q('Certificate'))), sorted(certificates()))
                self.assert_slots_match([slot_record(s) for s in root.iter(q('Slot'))], [token])

                nonce = self.nonce(host)
                host.send(call('GetSlots', 's', [signed(operation(nonce, module, '<GetSlots/>'))]))
                answer = host.read(timeout=60)
                self.assertEqual(answer, reply('GetSlots', 's', result=answer['result']))
                root = self.response(answer, nonce, module)
                self.assert_slots_match([slot_record(s) for s in root.iter(q('Slot'))], listed)

                host.send(call('DisposeInstance', 'd'))
                self.assertEqual(host.read(), reply('DisposeInstance', 'd'))
                self.assert_ends_quietly(host, 'Terminating...')


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
