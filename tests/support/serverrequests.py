"""Operation requests as a page's server sends them, signed with the development PKI, and the private
token copies that the Python program tests hand to the host."""
import base64
import json
import os
import shutil
import subprocess

OPERATION_NS = 'https://schemas.tarnwick.eu/Penvora/Pkcs11Operation/2026/02/04'
SOFTHSM_MODULE = os.environ.get('SOFTHSM2_MODULE', '/usr/lib/softhsm/libsofthsm2.so')
STORE_FOLDER = os.path.join('Tarnwick', 'Penvora', 'CurrentUser', 'My')


def read_file(path):
    with open(path, 'rb') as f:
        return f.read()


def devpki(name):
    return os.path.join(os.environ['PENVORA_DEVPKI_DIR'], name)


def signed(content, signer='signer2'):
    """Base64 of the CMS SignedData over content by signer, the server's request signer unless named."""
    cms = subprocess.run(['openssl', 'cms', '-sign', '-nodetach', '-binary', '-md', 'sha256', '-outform', 'DER',
                          '-signer', devpki(signer + '.pem'), '-inkey', devpki(signer + '.key')],
                         input=content.encode(), capture_output=True, check=True, timeout=60).stdout
    return base64.b64encode(cms).decode()


def properties(signer='signer2', ocsp=None, **more):
    """The page's properties: the response-signing certificate (the request signer unless named) with its
    OCSP answer (the fixture's unless given as text), and what else the caller sets."""
    if ocsp is None:
        ocsp = base64.b64encode(read_file(os.path.join(os.environ['PENVORA_PKI_FIXTURES_DIR'], 'ocsp-good.der')))
        ocsp = ocsp.decode()
    return json.dumps(dict(more, ResponseSigningCertificate={
        'Certificate': base64.b64encode(read_file(devpki(signer + '.der'))).decode(), 'OcspResponse': ocsp}))


def operation(nonce, module, body, show_pin_form=False):
    """The request document of one operation on the module."""
    return ('<?xml version="1.0" encoding="UTF-8"?><PenvoraOperation xmlns="%s"><Nonce>%s</Nonce><Pkcs11Operation>'
            '<Pkcs11Library><Locations><Location><Path>%s</Path><Architecture>both</Architecture></Location>'
            '</Locations><Pin1Name>PIN</Pin1Name><Pin2Name>QPIN</Pin2Name><ShowPinForm>%s</ShowPinForm>'
            '<AllowManualSelection>false</AllowManualSelection><VendorExtensions></VendorExtensions>'
            '</Pkcs11Library>%s</Pkcs11Operation></PenvoraOperation>'
            % (OPERATION_NS, nonce, module, 'true' if show_pin_form else 'false', body))


def softhsm_copy(folder):
    """A private copy of the SoftHSM2 fixture's tokens in folder; returns its SOFTHSM2_CONF."""
    tokens = os.path.join(folder, 'tokens')
    shutil.copytree(os.path.join(os.environ['PENVORA_SOFTHSM_DIR'], 'tokens'), tokens)
    config = os.path.join(folder, 'softhsm2.conf')
    with open(config, 'w') as f:
        f.write('directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n'
                % tokens)
    return config
