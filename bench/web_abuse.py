"""bench/web-abuse: the web view under attack while the machines work (see bench/web-abuse)."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

dorvane = sys.argv[1]
slow_count, upload_count, download_count, quick_count = (int(a) for a in sys.argv[2:6])
ACTIVE = 16
KB = 60
TOKEN = "bench-token-0123456789"


def memory_kb(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def program(number, size):
    lines = [b"%", b"O%04d (BENCH)" % number]
    n = 10
    while sum(len(l) + 2 for l in lines) < size:
        lines.append(b"N%d G1 X%d.%03d Y-%d.5 Z-1.25 F1200" % (n, n % 500, n % 1000, n % 77))
        n += 10
    lines += [b"M30", b"%"]
    return b"\r\n".join(lines) + b"\r\n"


def start_sim(home, args):
    p = subprocess.Popen([dorvane, "--home", home, "sim", "--listen", "127.0.0.1:0"] + args,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = p.stdout.readline().decode()
    assert line.startswith("Listening on "), line
    return p, line.split()[-1]


def stop(processes):
    for p in processes:
        p.send_signal(signal.SIGTERM)
    for p in processes:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()


def connect(port, source, timeout=5):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


class Attack:
    """Every attacker a thread, each bounded in count and ended by `until`."""

    def __init__(self, port, until, big_ref):
        self.port, self.until, self.big_ref = port, until, big_ref
        self.threads = []
        self.got = {"slow connected": 0, "slow closed by the server": 0, "upload MB sent": 0.0,
                    "upload answers": {}, "downloads asked": 0, "quick": 0, "quick answers": {}}
        self.lock = threading.Lock()

    def count(self, key, n=1, sub=None):
        with self.lock:
            if sub is None:
                self.got[key] += n
            else:
                self.got[key][sub] = self.got[key].get(sub, 0) + n

    def slow(self, i):
        # A head that never ends: a byte now and then.
        try:
            s = connect(self.port, f"127.0.1.{1 + i % 200}")
            s.sendall(b"GET /api/machines HTTP/1.1\r\n")
            self.count("slow connected")
            while time.monotonic() < self.until:
                time.sleep(5)
                s.sendall(b"X")
        except OSError:
            self.count("slow closed by the server")

    def connected(self, source, head, timeout=60):
        """A connection that the server took, with head sent: tried again while it refuses."""
        while time.monotonic() < self.until:
            try:
                s = connect(self.port, source, timeout=timeout)
                s.sendall(head)
                # A connection refused at accept is closed by the server at once: look.
                time.sleep(0.3)
                s.setblocking(False)
                try:
                    if s.recv(1, socket.MSG_PEEK) == b"":
                        raise ConnectionResetError
                except BlockingIOError:
                    pass
                s.settimeout(timeout)
                return s
            except OSError:
                time.sleep(0.2)
        raise TimeoutError("never taken")

    def upload(self, i):
        # 64 MB announced with the token, half of it sent, then held.
        sent = 0
        try:
            s = self.connected(f"127.0.2.{1 + i}",
                               b"PUT /api/machines/Busy%%201/programs/HELD%d.NUM HTTP/1.1\r\n"
                               b"Host: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
                               b"Content-Length: 67108864\r\n\r\n" % (i, TOKEN.encode()))
            chunk = b"N10 G1 X1\r\n" * 6000
            while sent < 32 * 1024 * 1024 and time.monotonic() < self.until:
                s.sendall(chunk)
                sent += len(chunk)
            self.count("upload MB sent", sent / 1048576)
            sent = 0
            while time.monotonic() < self.until:
                s.settimeout(max(0.1, self.until - time.monotonic()))
                try:
                    answer = s.recv(100)
                except socket.timeout:
                    continue
                self.count("upload answers", sub=answer.split(b" ")[1].decode() if answer else "closed")
                break
        except OSError as e:
            self.count("upload MB sent", sent / 1048576)
            self.count("upload answers", sub=type(e).__name__)

    def download(self, i):
        # Requests for a 60 MB program, pipelined, never read.
        try:
            head = (b"GET " + self.big_ref + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            s = self.connected(f"127.0.3.{1 + i}", head * 20)
            self.count("downloads asked")
            while time.monotonic() < self.until:
                time.sleep(0.5)
        except OSError:
            pass

    def quick(self, i, n):
        for k in range(n):
            if time.monotonic() >= self.until:
                return
            try:
                s = connect(self.port, f"127.0.4.{1 + (i * 7 + k) % 250}")
                s.sendall(b"GET /api/machines HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                answer = s.recv(20)
                self.count("quick")
                self.count("quick answers", sub=answer[9:12].decode() if answer else "closed")
                s.close()
            except OSError as e:
                self.count("quick answers", sub=type(e).__name__)

    def start(self):
        for i in range(slow_count):
            self.threads.append(threading.Thread(target=self.slow, args=(i,), daemon=True))
        for i in range(upload_count):
            self.threads.append(threading.Thread(target=self.upload, args=(i,), daemon=True))
        for i in range(download_count):
            self.threads.append(threading.Thread(target=self.download, args=(i,), daemon=True))
        workers = 8
        for i in range(workers):
            self.threads.append(threading.Thread(target=self.quick, args=(i, quick_count // workers),
                                                 daemon=True))
        for t in self.threads:
            t.start()

    def join(self):
        for t in self.threads:
            t.join(max(0.1, self.until - time.monotonic() + 5))


def run(attack):
    with tempfile.TemporaryDirectory() as home:
        size = KB * 1024
        sims, checks = [], []
        sections = [f"[Serve]\nLog={home}/serve.log\nWebToken={TOKEN}\n"]
        for i in range(ACTIVE):
            folder, inbox, control = f"{home}/m{i}", f"{home}/m{i}/in", f"{home}/control{i}"
            os.makedirs(inbox)
            data = program(1000 + i, size)
            if i % 2 == 0:
                src = f"{home}/punch{i}.nc"
                with open(src, "wb") as f:
                    f.write(data)
                p, url = start_sim(home, ["--program", src, "--baud", "115200"])
                checks.append(("received", f"{inbox}/O{1000 + i:04d}.NUM", data))
            else:
                with open(f"{folder}/O{1000 + i:04d}.NUM", "wb") as f:
                    f.write(data)
                req = f"{home}/request{i}.nc"
                with open(req, "wb") as f:
                    f.write(b"(LOAD O%04d)\r\n" % (1000 + i))
                p, url = start_sim(home, ["--program", req, "--baud", "115200",
                                          "--receive-dir", control])
                checks.append(("sent", control, data + b"\x13"))
            sims.append(p)
            sections.append(f"[Machine Busy {i}]\nPort={url}\nSettings=115200,8,N,1\n"
                            f"Folder={folder}\nReceiveFolder={inbox}\n")
        # The big program the downloads ask for.
        with open(f"{home}/m1/BIG.NUM", "wb") as f:
            f.write(b"N10 G1 X1 Y1\r\n" * (60 * 1024 * 1024 // 14))
        config = f"{home}/load.ini"
        with open(config, "w") as f:
            f.write("".join(sections))
        t0 = time.monotonic()
        server = subprocess.Popen([dorvane, "--home", home, "serve", "--config", config,
                                   "--web", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        port = None
        for _ in range(1000):
            line = server.stdout.readline().decode(errors="replace")
            if line.startswith("Web view on "):
                port = int(line.split()[3].rstrip("/").rsplit(":", 1)[1])
                break
        # Whatever the server echoes is read and dropped, so that it never waits on us.
        threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()
        line_seconds = (size + 20) * 10 / 115200
        limit = 4 * line_seconds + 60
        attacker = None
        if attack:
            attacker = Attack(port, time.monotonic() + min(limit, 45), b"/api/machines/Busy%201/programs/BIG.NUM")
            attacker.start()

        def arrived(check):
            kind, path, data = check
            if kind == "received":
                return os.path.exists(path) and open(path, "rb").read() == data
            files = sorted(os.listdir(path)) if os.path.isdir(path) else []
            return b"".join(open(os.path.join(path, n), "rb").read() for n in files) == data

        # The well-behaved client: the page's requests, one after the other, timed.
        times, failures = [], 0
        done_at = None
        end = time.monotonic() + limit
        while time.monotonic() < end:
            start = time.monotonic()
            try:
                req = urllib.request.Request(f"http://127.0.0.1:{port}/api/machines")
                urllib.request.urlopen(req, timeout=10).read()
                times.append(time.monotonic() - start)
            except OSError:
                failures += 1
            if done_at is None and all(arrived(c) for c in checks):
                done_at = time.monotonic()
                if not attack or time.monotonic() >= attacker.until:
                    break
            if attack and done_at is not None and time.monotonic() >= attacker.until:
                break
            time.sleep(0.1)
        mem = memory_kb(server.pid)
        exact = sum(1 for c in checks if arrived(c))
        if attacker:
            attacker.until = 0
            attacker.join()
        server.send_signal(signal.SIGTERM)
        server.wait(30)
        stop(sims)
        times.sort()

        def pct(p):
            return 1000 * times[min(len(times) - 1, int(p * len(times)))] if times else float("nan")
        return {
            "transfers byte for byte": f"{exact}/{ACTIVE}",
            "transfers' time (s)": f"{(done_at or time.monotonic()) - t0:.1f}",
            "peak RSS (MB)": f"{mem['VmHWM'] / 1024:.1f}",
            "API p50 (ms)": f"{pct(0.5):.1f}",
            "API p99 (ms)": f"{pct(0.99):.1f}",
            "API worst (ms)": f"{1000 * times[-1]:.1f}" if times else "nan",
            "API answers / failures": f"{len(times)} / {failures}",
        }, (attacker.got if attacker else None)


quiet, _ = run(False)
loud, got = run(True)
print(f"{'':28} {'quiet':>14} {'under attack':>14}")
for key in quiet:
    print(f"{key:28} {quiet[key]:>14} {loud[key]:>14}")
print("attack:", ", ".join(f"{k} {v if not isinstance(v, float) else round(v, 1)}"
                           for k, v in got.items()))
