#!/usr/bin/python3
"""The work of bench/transfer: see that script for what is measured.

Usage: transfer.py DORVANE_BINARY SIZE_KB
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

DORVANE = sys.argv[1]
SIZE = int(sys.argv[2]) * 1024
SETTINGS_N = "115200,8,N,1,N"
SETTINGS_X = "115200,8,N,1,X"
RUNS = 3
WAIT_S = 30.0  # how long each waiting process is watched


def program(size):
    """A part program of about size bytes, CR LF line ends."""
    lines = []
    total = 0
    n = 0
    while total < size:
        n += 1
        line = b"N%d G1 X%d.%03d Y-%d.%03d Z-1.500 F1200\r\n" % (n * 10, n % 500, n % 1000,
                                                              n % 300, n % 997)
        lines.append(line)
        total += len(line)
    return b"".join(lines)


class Pty:
    """A pseudo-terminal pair in raw mode; the slave stays open here so that its settings hold."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def collect(fd, count, out):
    """Reads count bytes from fd; notes when the last one came."""
    got = bytearray()
    while len(got) < count:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    out["data"] = bytes(got)
    out["last"] = time.monotonic()


def send_run(name, command, data, stdio_pty=False):
    p = Pty()
    out = {}
    reader = threading.Thread(target=collect, args=(p.master, len(data), out))
    reader.start()
    start = time.monotonic()
    if stdio_pty:
        fd = os.open(p.name, os.O_RDWR | os.O_NOCTTY)
        proc = subprocess.Popen(command(p.name), stdin=fd, stdout=fd, stderr=subprocess.DEVNULL)
        os.close(fd)
    else:
        proc = subprocess.Popen(command(p.name), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    reader.join(120)
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    wall = time.monotonic() - start
    p.close()
    ok = out.get("data") == data
    seconds = out.get("last", time.monotonic()) - start
    cpu = usage.ru_utime + usage.ru_stime
    return name, seconds, wall, cpu, ok


def receive_run(name, command, data, target, trailer=b"", stdio_pty=False, settle=0.5):
    p = Pty()
    if stdio_pty:
        fd = os.open(p.name, os.O_RDWR | os.O_NOCTTY)
        proc = subprocess.Popen(command(p.name), stdin=fd, stdout=fd, stderr=subprocess.DEVNULL,
                                cwd=os.path.dirname(target))
        os.close(fd)
    else:
        proc = subprocess.Popen(command(p.name), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    time.sleep(settle)  # the receiver opens its port
    start = time.monotonic()
    view = memoryview(data + trailer)
    while view:
        written = os.write(p.master, view[:4096])
        view = view[written:]
    written_at = time.monotonic()
    if trailer == b"" and not command(p.name)[0].endswith("dorvane"):
        time.sleep(0.5)
        os.close(p.master)  # the hang-up ends cat
    proc.wait(120)
    p.close()
    with open(target, "rb") as f:
        ok = f.read() == data
    return name, written_at - start, ok


def run_seconds(pid):
    """CPU time of the process's threads to the nanosecond (/proc/PID/task/*/schedstat): the
    clock ticks of /proc/PID/stat are 10 ms, too coarse for a process that sleeps."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def waiting_cpu(command, wait_s=WAIT_S):
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3.0)  # start-up is not waiting, nor is the line that says what it waits for
    before = run_seconds(proc.pid)
    time.sleep(wait_s)
    after = run_seconds(proc.pid)
    alive = proc.poll() is None
    proc.send_signal(signal.SIGINT)
    proc.wait(30)
    return after - before, alive


def median_of(run, *args, **kwargs):
    """Runs a measurement RUNS times; the run with the median time, ok only if every run was."""
    results = sorted((run(*args, **kwargs) for _ in range(RUNS)), key=lambda r: r[1])
    middle = list(results[len(results) // 2])
    middle[-1] = all(r[-1] for r in results)
    return tuple(middle)


def row(name, seconds, size, ok, extra=""):
    rate = size / seconds / 1e6 if seconds > 0 else 0
    print(f"  {name:<24} {seconds:8.3f} s  {rate:8.3f} MB/s  {'ok' if ok else 'DIFFERENT'}{extra}")


def main():
    data = program(SIZE)
    home = tempfile.mkdtemp(prefix="dorvane-bench-transfer.")
    src = os.path.join(home, "P.NUM")
    with open(src, "wb") as f:
        f.write(data)
    lines = data.count(b"\n")
    print(f"Transfer bench: {len(data)} bytes, {lines} lines, pseudo-terminal, "
          f"line {SETTINGS_N}")

    print(f"Send (time from start until the last byte reached the other side; median of "
          f"{RUNS} runs):")
    runs = [
        median_of(send_run, "dorvane send", lambda pts: [DORVANE, "--home", home, "send", "--port", pts,
                                               "--settings", SETTINGS_N, "--no-footer", src],
                 data),
        median_of(send_run, "dorvane send, XON/XOFF", lambda pts: [DORVANE, "--home", home, "send",
                                               "--port", pts, "--settings", SETTINGS_X,
                                               "--no-footer", src],
                 data),
        median_of(send_run, "ascii-xfr -s -n", lambda pts: ["ascii-xfr", "-s", "-n", src], data,
                 stdio_pty=True),
        median_of(send_run, "cat", lambda pts: ["sh", "-c", f'cat "{src}" > "{pts}"'], data),
    ]
    for name, seconds, wall, cpu, ok in runs:
        row(name, seconds, len(data), ok,
            f"  (process ended after {wall:.3f} s, CPU {cpu:.3f} s = "
            f"{100 * cpu / wall:.1f} % of a core)")

    print(f"Receive (time to write the data into the other side, which the reader must keep "
          f"up with; median of {RUNS} runs):")
    targets = {n: os.path.join(home, n) for n in ("dorvane.NUM", "asciixfr.NUM", "cat.NUM")}
    runs = [
        median_of(receive_run, "dorvane receive",
                    lambda pts: [DORVANE, "--home", home, "receive", "--port", pts,
                                 "--settings", SETTINGS_N, targets["dorvane.NUM"]],
                    data, targets["dorvane.NUM"]),
        median_of(receive_run, "ascii-xfr -r -n", lambda pts: ["ascii-xfr", "-r", "-n", "asciixfr.NUM"],
                    data, targets["asciixfr.NUM"], trailer=b"\x1a", stdio_pty=True),
        median_of(receive_run, "cat", lambda pts: ["sh", "-c", f'cat "{pts}" > "{targets["cat.NUM"]}"'],
                    data, targets["cat.NUM"]),
    ]
    for name, seconds, ok in runs:
        row(name, seconds, len(data), ok)

    print(f"CPU while waiting ({WAIT_S:.0f} s; goal: at most 0.05 % of a core each):")
    sim = subprocess.Popen([DORVANE, "--home", home, "sim", "--listen", "127.0.0.1:0",
                            "--cts-off"], stdout=subprocess.PIPE, text=True)
    url = sim.stdout.readline().split()[-1]
    used, alive = waiting_cpu([DORVANE, "--home", home, "send", "--port", url, "--settings",
                               "9600,8,E,1", src])
    sim.kill()
    sim.wait()
    print(f"  dorvane send, CTS held off by dorvane sim over RFC 2217: {used:.4f} CPU s"
          f" ({100 * used / WAIT_S:.3f} % of a core)"
          f"{'' if alive else '  (ENDED EARLY)'}")
    p = Pty()
    used, alive = waiting_cpu([DORVANE, "--home", home, "receive", "--port", p.name,
                               "--settings", SETTINGS_N, os.path.join(home, "wait.NUM")])
    p.close()
    print(f"  dorvane receive, no data on a pseudo-terminal:            {used:.4f} CPU s"
          f" ({100 * used / WAIT_S:.3f} % of a core)"
          f"{'' if alive else '  (ENDED EARLY)'}")


if __name__ == "__main__":
    main()
