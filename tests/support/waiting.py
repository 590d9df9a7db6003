"""Waiting helpers of the Python program tests."""
import os
import signal
import subprocess
import time


def wait_for(condition, timeout=20, interval=0.1):
    """Whether the condition came true within the timeout."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(interval)
    return condition()


def end_process(process, timeout=20):
    """Asks the process to end and kills it when it does not."""
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def group_members(group):
    """The live (not yet dead) processes of the process group."""
    members = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name) as f:
                # The command name in parentheses may hold spaces; the fields after it are fixed.
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] not in ('Z', 'X'):
            members.append(int(name))
    return members


def end_group(process, timeout=20):
    """Kills a process started with start_new_session=True together with every process of its group, and
    waits until none is left, so that no child goes on writing into folders that are removed next."""
    # Once the leader is reaped, its number names the group only while a member lives.
    if process.returncode is None or group_members(process.pid):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()
    wait_for(lambda: not group_members(process.pid), timeout, 0.05)
