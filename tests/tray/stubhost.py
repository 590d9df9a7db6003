"""A stand-in host program for the relay tests.

The relay starts it from the folder where it looks for host programs. The file "stub-mode" in that
folder picks what it does; every byte it reads from standard input is appended to "stdin.bin", and
each start appends its process id to "pids".
"""
import os
import struct
import sys
import time

DISPOSE = b'.QES.DisposeInstance"'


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


def main():
    with open('stub-mode') as f:
        mode = f.read().strip()
    with open('pids', 'a') as f:
        f.write('%d\n' % os.getpid())
    first = True
    with open('stdin.bin', 'ab') as record:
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
                if mode != 'ignore':
                    return 0
                continue
            write(frame(body))


if __name__ == '__main__':
    sys.exit(main())
