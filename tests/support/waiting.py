"""Waiting helpers of the Python program tests."""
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
