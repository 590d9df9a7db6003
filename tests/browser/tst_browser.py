"""A page in headless Chromium reaches PKCS#11 tokens through the real tray and host: the page asks the
tray for its context, makes an instance, sets the properties, and for each operation takes a nonce,
fetches the request that this test's server signs with the development PKI, and sends it. SoftHSM2
and the Lumtree11 folder store are the tokens; the PIN forms are answered on the display with
xdotool. Run under with-xvfb.sh."""
import base64
import html.parser
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.environ['PENVORA_SOURCE_DIR'], 'tests', 'support'))
from serverrequests import (OPERATION_NS as XML_NS, SOFTHSM_MODULE, STORE_FOLDER, operation,  # noqa: E402
                            properties, signed, softhsm_copy)
from waiting import end_group, end_process, wait_for  # noqa: E402

BIN_DIR = os.environ['PENVORA_BIN_DIR']
SOURCE_DIR = os.environ['PENVORA_SOURCE_DIR']
SOFTHSM = os.environ['PENVORA_SOFTHSM_DIR']
STORE = os.environ['LUMTREE11_STORE_FIXTURE']
SHOTS = os.environ['PENVORA_SHOT_DIR']
LUMTREE11_MODULE = os.path.join(BIN_DIR, 'Lumtree11-x64.so')
FIXED_PORTS = [2378, 3546, 4384, 5147, 5692, 6378, 7678, 7681, 9799, 9796]
NS = 'PenvoraPkcs11.1.0.0.qt.QES.'
LISTENING = 'Server starts listening on 127.0.0.1:'
PAGE_DEADLINE = 100
CSR_LABEL = 'browser-csr'
OBJECT_LABEL = 'browser-data'
OBJECT_VALUE = b'Written by a page'

STEPS = [
    {'name': 'SoftHsmSlots', 'method': 'GetSlots', 'module': SOFTHSM_MODULE},
    {'name': 'SoftHsmCertificates', 'method': 'GetCertificates', 'module': SOFTHSM_MODULE,
     'tokenFrom': 'SoftHsmSlots', 'label': 'Penvora Test'},
    {'name': 'StoreSlots', 'method': 'GetSlots', 'module': LUMTREE11_MODULE},
    {'name': 'StoreCertificates', 'method': 'GetCertificates', 'module': LUMTREE11_MODULE,
     'tokenFrom': 'StoreSlots', 'label': None},
    # Both write private objects, so both log in through the PIN form.
    {'name': 'Csr', 'method': 'GenerateCsr', 'module': SOFTHSM_MODULE, 'tokenFrom': 'SoftHsmSlots',
     'label': 'Penvora Test', 'pinForm': True},
    {'name': 'NewObject', 'method': 'CreateObject', 'module': SOFTHSM_MODULE, 'tokenFrom': 'SoftHsmSlots',
     'label': 'Penvora Test', 'pinForm': True},
    # Its request is sent once more right after its reply, with no nonce taken in between: only the single
    # use of a nonce can refuse the second sending.
    {'name': 'LastSlots', 'method': 'GetSlots', 'module': SOFTHSM_MODULE},
    {'name': 'Replay', 'method': 'GetSlots', 'replay': 'LastSlots'},
]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, check=True, timeout=60, **kwargs)


def attribute(kind, number, value):
    return '<%s><Attribute>%d</Attribute><Value>%s</Value></%s>' % (kind, number, value, kind)


def boolean(number, value=True):
    return attribute('BoolAttribute', number, 'true' if value else 'false')


def der(tag, content):
    if len(content) < 0x80:
        return bytes([tag, len(content)]) + content
    length = len(content).to_bytes((len(content).bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(length)]) + length + content


def common_name(text):
    """The DER Name with the one common name."""
    return der(0x30, der(0x31, der(0x30, bytes.fromhex('0603550403') + der(0x0C, text.encode()))))


def operation_body(step, serial, label):
    token = ('<TokenIdentification><SerialNumber>%s</SerialNumber><Label>%s</Label></TokenIdentification>'
             % (serial, label))
    if step['method'] == 'GetSlots':
        return '<GetSlots/>'
    if step['method'] == 'GetCertificates':
        return '<GetCertificates>%s</GetCertificates>' % token
    if step['method'] == 'GenerateCsr':
        public = (attribute('UnsignedLongAttribute', 0x121, '2048') + boolean(0x10A) + boolean(0x1)
                  + attribute('StringAttribute', 0x3, CSR_LABEL))
        private = (boolean(0x108) + boolean(0x1) + boolean(0x2) + attribute('StringAttribute', 0x3, CSR_LABEL)
                   + attribute('ByteArrayAttribute', 0x102, 'b1'))
        return ('<GenerateCsr>%s<GenerateKeyPairMechanism>0</GenerateKeyPairMechanism>'
                '<PublicKeyAttributes>%s</PublicKeyAttributes><PrivateKeyAttributes>%s</PrivateKeyAttributes>'
                '<CsrType>PKCS10</CsrType><CsrSubject>%s</CsrSubject>'
                '<CsrAttributes><EnrollmentCspProvider>Penvora browser test</EnrollmentCspProvider></CsrAttributes>'
                '<CsrDigestMechanism>592</CsrDigestMechanism><CsrSigningMechanism>1</CsrSigningMechanism>'
                '</GenerateCsr>' % (token, public, private, common_name('Penvora browser').hex()))
    attributes = (attribute('UnsignedLongAttribute', 0x0, '0') + boolean(0x1) + boolean(0x2)
                  + attribute('StringAttribute', 0x3, OBJECT_LABEL)
                  + attribute('ByteArrayAttribute', 0x11, OBJECT_VALUE.hex()))
    return '<CreateObject>%s<ObjectAttributes>%s</ObjectAttributes></CreateObject>' % (token, attributes)


def read(path, mode='rb'):
    with open(path, mode) as f:
        return f.read()


def request(step, nonce, serial='', label=''):
    return operation(nonce, step['module'], operation_body(step, serial, label), step.get('pinForm', False))


class PageServer(http.server.ThreadingHTTPServer):
    """The page's own server on loopback: the page, its properties and its signed requests."""

    def __init__(self, ports):
        config = {'ports': ports, 'steps': [{k: v for k, v in s.items() if k != 'module'} for s in STEPS]}
        self.page = read(os.path.join(os.path.dirname(__file__), 'page.html'), 'r').replace(
            '/*CONFIG*/', json.dumps(config)).encode()
        self.done = threading.Event()
        self.state = None
        super().__init__(('127.0.0.1', 0), PageHandler)

    def url(self):
        return 'http://127.0.0.1:%d/' % self.server_address[1]


class PageHandler(http.server.BaseHTTPRequestHandler):
    def reply(self, body, kind='text/plain'):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == '/':
            self.reply(self.server.page, 'text/html; charset=utf-8')
        elif url.path == '/properties':
            self.reply(properties(Language='en', MinimalWindowDisplayTime=300), 'application/json')
        elif url.path == '/request':
            step = next(s for s in STEPS if s['name'] == query['step'])
            document = request(step, query['nonce'], query.get('serial', ''), query.get('label', ''))
            self.reply(signed(document))
        elif url.path == '/hold':
            # The page's load ends with this image, so the browser dumps the page once it is done.
            self.server.done.wait(PAGE_DEADLINE)
            self.send_response(204)
            self.end_headers()
        else:
            self.send_error(404)

    def do_POST(self):
        self.server.state = self.rfile.read(int(self.headers['Content-Length'])).decode()
        self.server.done.set()
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


class DumpedPage(html.parser.HTMLParser):
    """The texts of the page's elements that have an id."""

    def __init__(self, text):
        super().__init__()
        self.texts = {}
        self.current = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        element_id = dict(attrs).get('id')
        if element_id:
            self.current = element_id
            self.texts[element_id] = ''

    def handle_endtag(self, tag):
        self.current = None

    def handle_data(self, data):
        if self.current:
            self.texts[self.current] += data


class PinAnswerer(threading.Thread):
    """The person at the keyboard: types the PIN into each PIN form that opens, with a picture of it."""

    def __init__(self, pin):
        super().__init__(daemon=True)
        self.pin = pin
        self.stop = threading.Event()
        self.answered = []
        self.failures = []

    def forms(self):
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Tarnwick Penvora$'],
                               capture_output=True, text=True, timeout=30).stdout.split()
        # The busy window has the same title; the PIN form is the dialog above it.
        return [w for w in found if '_NET_WM_WINDOW_TYPE_DIALOG' in subprocess.run(
            ['xprop', '-id', w, '_NET_WM_WINDOW_TYPE'], capture_output=True, text=True, timeout=30).stdout]

    def answer(self, window):
        """Whether the form took the PIN and closed; a form still open is tried again."""
        number = len(self.answered) + 1
        time.sleep(0.5)
        run(['xdotool', 'windowfocus', '--sync', window])
        focused = run(['xdotool', 'getwindowfocus'], text=True).stdout.strip()
        if focused != window:
            self.failures.append('form %s is not focused but %s' % (window, focused))
            return False
        # Whatever an earlier try left in the field goes first.
        run(['xdotool', 'key', 'ctrl+a', 'BackSpace'])
        run(['xdotool', 'type', '--delay', '30', self.pin])
        time.sleep(0.3)
        shot = os.path.join(SHOTS, 'pin-form-%d.png' % number)
        run(['import', '-window', 'root', shot])
        place = dict(line.split('=') for line in run(['xdotool', 'getwindowgeometry', '--shell', window],
                                                      text=True).stdout.split())
        run(['xdotool', 'key', 'Return'])
        if not wait_for(lambda: window not in self.forms(), 10, 0.2):
            self.failures.append('form %s stayed open after the PIN' % window)
            return False
        self.answered.append((shot, self.brightness(shot, place)))
        return True

    @staticmethod
    def brightness(shot, place):
        """The mean grey level, 0 to 1, of the form inside its shadow border."""
        inside = '%dx%d+%d+%d' % (int(place['WIDTH']) - 40, int(place['HEIGHT']) - 40,
                                  int(place['X']) + 20, int(place['Y']) + 20)
        return float(run(['convert', shot, '-crop', inside, '+repage', '-colorspace', 'Gray',
                          '-format', '%[fx:mean]', 'info:'], text=True).stdout)

    def run(self):
        answered = set()
        while not self.stop.is_set():
            try:
                for window in self.forms():
                    if window not in answered and self.answer(window):
                        answered.add(window)
            except subprocess.SubprocessError as e:
                self.failures.append(str(e))
            self.stop.wait(0.2)


class Workspace:
    """A user with a fresh home: the tray's runtime folder, a copy of the store and of the SoftHSM2 tokens."""

    def __init__(self, root):
        self.root = root
        home = os.path.join(self.root, 'home')
        data = os.path.join(home, '.local', 'share')
        self.logs = os.path.join(data, 'Tarnwick', 'Penvora', 'Logs')
        os.makedirs(self.logs)
        for name in ('PenvoraTrayLog.txt', 'PenvoraPkcs11Log.txt'):
            open(os.path.join(self.logs, name), 'w').close()
        self.store = os.path.join(data, STORE_FOLDER)
        shutil.copytree(os.path.join(STORE, 'data', STORE_FOLDER), self.store)
        self.softhsm_conf = softhsm_copy(os.path.join(self.root, 'softhsm'))
        self.pin = read(os.path.join(SOFTHSM, 'pin'), 'r')
        tmp = os.path.join(self.root, 'tmp')
        os.makedirs(tmp)
        # A private temporary folder keeps the tray's single-instance guard apart from other trays.
        self.env = dict(os.environ, HOME=home, TMPDIR=tmp, XDG_DATA_HOME=data, SOFTHSM2_CONF=self.softhsm_conf,
                        LANG='C.UTF-8', LC_ALL='C.UTF-8')
        for name in ('XDG_CONFIG_HOME', 'LANGUAGE', 'QT_QPA_PLATFORM', 'LUMTREE11_LOG_FILE_PATH'):
            self.env.pop(name, None)

    def messages(self, log='PenvoraTrayLog.txt'):
        with open(os.path.join(self.logs, log), encoding='utf-8', errors='replace') as f:
            return [line.split(' - ', 4)[4].rsplit(' - at ', 1)[0] for line in f if line.count(' - ') >= 5]

    def token_tool(self, *args):
        return subprocess.run(['pkcs11-tool', '--module', SOFTHSM_MODULE, '--token-label', 'Penvora Test',
                               '--login', '--pin', self.pin, *args], env=self.env, capture_output=True,
                              timeout=60)


def certificate_ders(pem_texts):
    return sorted(base64.b64decode(''.join(re.findall(r'^[A-Za-z0-9+/=]+$', text, re.M))) for text in pem_texts)


def translation(key):
    """The English text of the key (that a key has one text per catalogue is the translations test's check)."""
    folder = os.path.join(SOURCE_DIR, 'translations', 'Penvora_en')
    for name in sorted(os.listdir(folder)):
        if name.endswith('.ts'):
            for message in ET.parse(os.path.join(folder, name)).iter('message'):
                if message.findtext('source') == key:
                    return message.findtext('translation')
    raise KeyError(key)


class BrowserTokenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root = tempfile.mkdtemp(prefix='penvora-browser-')
        cls.addClassCleanup(shutil.rmtree, root, True)
        cls.work = Workspace(root)
        cls.tray = subprocess.Popen([os.path.join(BIN_DIR, 'PenvoraTray')], cwd='/', env=cls.work.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(end_process, cls.tray)
        cls.port = cls.tray_port()
        cls.server = PageServer(FIXED_PORTS[FIXED_PORTS.index(cls.port):])
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)
        cls.addClassCleanup(cls.server.done.set)

        cls.pins = PinAnswerer(cls.work.pin)
        cls.pins.start()
        cls.dom, cls.browser_errors = cls.browse()
        cls.pins.stop.set()
        cls.pins.join()
        cls.page = DumpedPage(cls.dom).texts

    @classmethod
    def tray_port(cls):
        def port():
            messages = cls.work.messages()
            starts = [i for i, m in enumerate(messages) if m.startswith(LISTENING)]
            if not starts:
                return None
            # A port that could not be taken is followed by its failure line; one that was taken, by the
            # tray's next line of another kind.
            after = messages[starts[-1] + 1:starts[-1] + 2]
            if not after or after[0].startswith('Unable to listen'):
                return None
            return int(messages[starts[-1]][len(LISTENING):])

        if not wait_for(lambda: port() is not None):
            raise AssertionError('the tray listens on none of its ports: %s' % cls.work.messages())
        return port()

    @classmethod
    def browse(cls):
        profile = os.path.join(cls.work.root, 'chromium')
        command = ['chromium', '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                   '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
                   '--virtual-time-budget=5000', '--dump-dom', cls.server.url()]
        if os.geteuid() == 0:
            command.insert(1, '--no-sandbox')
        # A session of its own, so that its children end with it before the profile is removed.
        browser = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, HOME=os.path.join(cls.work.root, 'home')),
                                   start_new_session=True)
        cls.addClassCleanup(end_group, browser)
        try:
            out, errors = browser.communicate(timeout=PAGE_DEADLINE + 30)
        except subprocess.TimeoutExpired:
            end_group(browser)
            out, errors = browser.communicate()
            errors += '\n(the browser was killed after %d seconds)' % (PAGE_DEADLINE + 30)
        return out, errors[-3000:]

    def record(self, name):
        self.assertIn(name, self.page, self.diagnostics())
        return json.loads(self.page[name])

    def reply(self, name, method=None):
        reply = json.loads(self.record(name)['reply'])
        self.assertEqual(reply['method'], NS + (method or name), reply)
        return reply

    def result(self, name, method):
        """The response document of an operation that succeeded, with its nonce checked."""
        reply = self.reply(name, method)
        self.assertIsNone(reply['error'], self.diagnostics())
        document = ET.fromstring(reply['result'])
        self.assertEqual(document.tag, '{%s}PenvoraOperation' % XML_NS)
        self.assertEqual(self.find(document, 'Nonce').text, self.record(name)['nonce'])
        return document

    def find(self, element, path):
        return element.find('/'.join('{%s}%s' % (XML_NS, p) for p in path.split('/')))

    def findall(self, element, path):
        return element.findall('.//{%s}%s' % (XML_NS, path))

    def diagnostics(self):
        return '\npage state: %s\nDOM: %s\nbrowser: %s\ntray log: %s\nhost log: %s' % (
            self.page.get('state'), self.dom, self.browser_errors, self.work.messages()[-30:],
            self.work.messages('PenvoraPkcs11Log.txt')[-40:])

    def test_page_reaches_the_host_through_the_tray(self):
        self.assertEqual(self.page.get('state'), 'done', self.diagnostics())
        self.assertEqual(self.server.state, 'done')
        check = self.record('CheckContext')
        self.assertEqual(check['port'], self.port)
        self.assertEqual(check['reply'], '{"error":"","id":"1","method":"%sCheckContext","result":""}' % NS)
        for name in ('CreateInstance', 'SetProperty'):
            self.assertEqual(json.loads(self.record(name)['reply'])['error'], None, name)
        self.assertEqual(self.reply('GetVersion')['result'], '2.6.1 (qt)')
        tray = self.work.messages()
        self.assertIn('WebSocket client is authorized to communicate with this server', tray)
        # Closing the socket ends the host in order.
        self.assertTrue(wait_for(lambda: 'Penvora exited with code: 0' in self.work.messages()), tray)

    def test_slots_of_both_modules(self):
        softhsm = self.result('SoftHsmSlots', 'GetSlots')
        self.assertEqual(self.find(softhsm, 'Pkcs11OperationResponse/Pkcs11LibraryPath').text, SOFTHSM_MODULE)
        labels = [e.text or '' for e in self.findall(softhsm, 'Label')]
        # SoftHSM2 adds a slot with a fresh token after its initialised ones.
        self.assertEqual(sorted(labels), ['', 'Penvora Second', 'Penvora Test'])
        store = self.result('StoreSlots', 'GetSlots')
        self.assertEqual(self.find(store, 'Pkcs11OperationResponse/Pkcs11LibraryPath').text, LUMTREE11_MODULE)
        self.assertEqual(len(self.findall(store, 'Slot')), 1)
        self.assertEqual([e.text for e in self.findall(store, 'TokenInfoRv')], ['0'])

    def test_certificates_are_those_of_the_tokens(self):
        softhsm = self.result('SoftHsmCertificates', 'GetCertificates')
        self.assertEqual(self.findall(softhsm, 'Label')[0].text, 'Penvora Test')
        self.assertEqual(certificate_ders(e.text for e in self.findall(softhsm, 'Certificate')),
                         sorted(read(os.path.join(SOFTHSM, n)) for n in ('rsa.cert.der', 'ec.cert.der')))

        store = self.result('StoreCertificates', 'GetCertificates')
        files = sorted(n for n in os.listdir(self.work.store) if n.endswith(('.cer', '.pem')))
        expected = sorted(run(['openssl', 'x509', '-in', os.path.join(self.work.store, n), '-outform', 'DER'])
                          .stdout for n in files)
        self.assertEqual(len(expected), 4)
        self.assertEqual(certificate_ders(e.text for e in self.findall(store, 'Certificate')), expected)

    def test_csr_verifies_and_holds_the_key_made_on_the_token(self):
        document = self.result('Csr', 'GenerateCsr')
        self.assertEqual(self.findall(document, 'Label')[0].text, 'Penvora Test')
        csr = os.path.join(self.work.root, 'request.pem')
        with open(csr, 'w') as f:
            f.write(self.find(document, 'Pkcs11OperationResponse/GenerateCsr/CSR').text)
        verified = subprocess.run(['openssl', 'req', '-in', csr, '-verify', '-noout', '-subject'],
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn('verify OK', verified.stdout + verified.stderr)
        self.assertIn('CN = Penvora browser', verified.stdout)
        in_request = run(['openssl', 'req', '-in', csr, '-pubkey', '-noout']).stdout
        on_token = os.path.join(self.work.root, 'token-key.der')
        read_key = self.work.token_tool('--read-object', '--type', 'pubkey', '--label', CSR_LABEL, '-o', on_token)
        self.assertEqual(read_key.returncode, 0, read_key.stderr)
        self.assertEqual(run(['openssl', 'pkey', '-pubin', '-inform', 'DER', '-in', on_token]).stdout, in_request)

    def test_created_object_is_on_the_token(self):
        document = self.result('NewObject', 'CreateObject')
        self.assertEqual(self.findall(document, 'Label')[0].text, 'Penvora Test')
        listed = self.work.token_tool('-O', '--type', 'data')
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertRegex(listed.stdout.decode(), r"label:\s+'%s'\n.*\n.*\n\s+flags:.* private" % OBJECT_LABEL)
        value = os.path.join(self.work.root, 'object.bin')
        read_object = self.work.token_tool('--read-object', '--type', 'data', '--label', OBJECT_LABEL, '-o', value)
        self.assertEqual(read_object.returncode, 0, read_object.stderr)
        self.assertEqual(read(value), OBJECT_VALUE)
        # Private: without the login the token shows no such object.
        anonymous = subprocess.run(['pkcs11-tool', '--module', SOFTHSM_MODULE, '--token-label', 'Penvora Test',
                                    '-O', '--type', 'data'], env=self.work.env, capture_output=True, timeout=60)
        self.assertNotIn(OBJECT_LABEL.encode(), anonymous.stdout)

    def test_replayed_request_is_refused_for_its_used_nonce(self):
        # The same signed request was served the first time, so only its used nonce refuses it now.
        self.result('LastSlots', 'GetSlots')
        self.assertEqual(self.record('Replay')['replayOf'], 'LastSlots')
        replay = self.reply('Replay', 'GetSlots')
        self.assertEqual(replay['error'], translation('CommunicationMismatchNonce'))
        self.assertIsNone(replay['result'])

    def test_each_login_asked_for_the_pin_on_the_display(self):
        # A try that failed under load was repeated; what went wrong shows only when a form stayed unanswered.
        self.assertEqual(len(self.pins.answered), 2, '%s%s' % (self.pins.failures, self.diagnostics()))
        # The form is drawn in the light theme, not as an unstyled see-through window.
        for shot, brightness in self.pins.answered:
            self.assertGreater(brightness, 0.7, shot)


if __name__ == '__main__':
    unittest.main(verbosity=2)
