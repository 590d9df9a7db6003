"""What /proc tells of a process: its memory, its processor time and its threads' wake-ups."""
import os


def status_kib(pid, field):
    """A field of /proc/PID/status in KiB, e.g. VmRSS or VmHWM."""
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    raise KeyError(field)


def reset_peak(pid):
    """From here on VmHWM is the peak since now."""
    with open('/proc/%d/clear_refs' % pid, 'w') as f:
        f.write('5')


def cpu_seconds(pid):
    """User and system time of the process so far, in seconds."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(') ', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def wake_ups(pid):
    """Voluntary context switches of each thread, by thread name."""
    counts = {}
    for task in os.listdir('/proc/%d/task' % pid):
        with open('/proc/%d/task/%s/comm' % (pid, task)) as f:
            name = f.read().strip()
        with open('/proc/%d/task/%s/status' % (pid, task)) as f:
            for line in f:
                if line.startswith('voluntary_ctxt_switches:'):
                    counts[name] = counts.get(name, 0) + int(line.split()[1])
    return counts
