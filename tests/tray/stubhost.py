"""A stand-in host program for the relay tests.

The relay starts it from the folder where it looks for host programs. The file "stub-mode" in that
folder picks what it does; every byte it reads from standard input is appended to "stdin.bin", and
each start appends its process id to "pids". In the mode "digest" nothing is appended to "stdin.bin":
each frame's SHA-256 and size go to "digests" instead, and the host answers each frame with them. In
the mode "flood" the host answers its first frame with FLOOD_FRAMES frames of 1 MiB, numbered.
"""
import hashlib
import json
import os
import struct
import sys
import time

DISPOSE = b'.QES.DisposeInstance"'
FLOOD_FRAMES = 512


class Discard:
    def __enter__(self):
        return self

    def __exit__(self, *args):
        return False

    def write(self, data):
        pass

    def flush(self):
        pass


def frame(body):
    return struct.pack('<i', len(body)) + body


def write(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def read_exactly(count, record):
    data = b''
    while len(data) < count:
        chunk = os.read(0, count - len(data))
        if not chunk:
            return None
        record.write(chunk)
        record.flush()
        data += chunk
    return data


def pieces():
    # One frame split inside its header and its body, two frames in one write, an empty frame.
    first = frame('split frame \u00e9'.encode())
    write(first[:2])
    time.sleep(0.3)
    write(first[2:4])
    time.sleep(0.3)
    write(first[4:9])
    time.sleep(0.3)
    write(first[9:])
    write(frame(b'second') + frame(b'third'))
    write(frame(b'') + frame(b'after empty'))


def on_first_frame(mode):
    if mode == 'pieces':
        pieces()
    elif mode == 'negative':
        write(struct.pack('<i', -1) + frame(b'after bad header'))
    elif mode == 'stderr':
        sys.stderr.write('oops\n')
        sys.stderr.flush()
    elif mode == 'exit3':
        write(frame(b'last words'))
        sys.exit(3)
    elif mode == 'flood':
        for n in range(FLOOD_FRAMES):
            head = b'{"n":%d,"fill":"' % n
            write(frame(head + b'x' * ((1 << 20) - len(head) - 2) + b'"}'))


def main():
    with open('stub-mode') as f:
        mode = f.read().strip()
    with open('pids', 'a') as f:
        f.write('%d\n' % os.getpid())
    first = True
    digest = mode == 'digest'
    with (open('stdin.bin', 'ab') if not digest else Discard()) as record:
        while True:
            header = read_exactly(4, record)
            if header is None:
                return 0
            body = read_exactly(struct.unpack('<i', header)[0], record)
            if body is None:
                return 0
            if first:
                first = False
                on_first_frame(mode)
            if DISPOSE in body:
                with open('disposed', 'a') as f:
                    f.write('%d\n' % os.getpid())
                if mode != 'ignore':
                    return 0
                continue
            if digest:
                line = '%s %d' % (hashlib.sha256(body).hexdigest(), len(body))
                with open('digests', 'a') as f:
                    f.write(line + '\n')
                write(frame(json.dumps({'digest': line}).encode()))
                continue
            write(frame(body))


if __name__ == '__main__':
    sys.exit(main())
