"""bench/soak-serve: the DNC server under random faults, with a ledger (see bench/soak-serve)."""
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

dorvane, minutes, machines, seed = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)
lock = threading.Lock()
stop_all = threading.Event()
t_start = time.monotonic()

PTY_RATE = 40_000  # bytes a second a pseudo-terminal's control punches (about 400 kbaud)
SIM_BAUD = 115200
FOOTER = b"\x13"


def now():
    return time.monotonic() - t_start


def crlf(data):
    """The lines as the server stores them: each ended by CR LF."""
    lines = data.replace(b"\r\n", b"\n").split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join(line + b"\r\n" for line in lines)


def program(machine, number, serial, size, ending):
    lines = [b"%", b"O%04d (SOAK M%d P%d)" % (number, machine, serial)]
    n, total = 10, 30
    while total < size:
        line = b"N%d G1 X%d.%03d Y-%d.%d Z-1.25 F%d" % (n, n % 500, n % 997, n % 300, n % 7,
                                                       100 + n % 1900)
        lines.append(line)
        total += len(line) + 2
        n += 10
    lines += [b"M30", b"%"]
    return ending.join(lines) + ending


def program_size(big_ok):
    r = rng.random()
    if r < 0.70:
        return rng.randint(100, 10_000)
    if r < 0.95 or not big_ok:
        return rng.randint(10_000, 200_000)
    return rng.randint(200_000, 2_000_000)


class Ledger:
    def __init__(self):
        self.punches = []  # dicts: machine, number, data (as punched), complete, cut, why, during
        self.requests = []  # dicts: machine, number, block, answer, kind
        self.faults = {}
        self.full_windows = []  # (begin, end) of the folder-full faults
        self.server_faults = []  # times of SIGKILL/SIGTERM

    def fault(self, kind):
        with lock:
            self.faults[kind] = self.faults.get(kind, 0) + 1


ledger = Ledger()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def established(port):
    """Whether a TCP connection to 127.0.0.1:port is up (the server connected to the device)."""
    hexport = f"{port:04X}"
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(":" + hexport) and fields[3] == "01":
                    return True
    except OSError:
        pass
    return False


class Server:
    def __init__(self, home, config):
        self.home, self.config = home, config
        self.proc = None
        self.rss = []  # (time, kB)
        self.starts = 0
        self.up = threading.Event()

    def start(self):
        self.proc = subprocess.Popen([dorvane, "--home", self.home, "serve", "--config", self.config],
                                     stdout=subprocess.DEVNULL, stderr=open(f"{self.home}/serve.err", "ab"))
        self.starts += 1
        self.started_at = now()
        self.up.set()

    def kill(self, sig):
        self.up.clear()
        with lock:
            ledger.server_faults.append(now())
        self.proc.send_signal(sig)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            ledger.fault("server did not end on SIGTERM within 60 s")

    def sample(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        self.rss.append((now(), int(line.split()[1]), self.starts))
        except OSError:
            pass


class Punch:
    def __init__(self, machine, number, data, kind):
        self.machine, self.number, self.data, self.kind = machine, number, data, kind
        self.begin = now()
        self.end = None
        self.complete = False
        self.cut = None  # why, when a fault cut it
        self.sent = 0
        with lock:
            ledger.punches.append(self)

    def overlaps(self, windows):
        end = self.end if self.end is not None else now()
        return any(b <= end and self.begin <= e for b, e in windows)


class PtyMachine(threading.Thread):
    """A control on the master side of a pseudo-terminal, handshake N: punches, asks, and now
    and then has its cable pulled or stalls in the middle of a program."""

    def __init__(self, index, home):
        super().__init__(daemon=True)
        self.index = index
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.fault = None  # "pull" or "stall", set by the fault thread
        self.serial = 0
        self.numbers = list(range(100 * index + 1, 100 * index + 16))
        self.known = []  # numbers punched whole

    def section(self, home):
        folder = f"{home}/folders/m{self.index}"
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        return (f"[Machine M{self.index}]\nPort={self.path}\nSettings=115200,8,N,1,N\n"
                f"Folder={folder}\n")

    def write_all(self, data, punch):
        at = 0
        chunk = 1024
        while at < len(data):
            # A fault cuts a program once it has begun (a program under way ends at the
            # soak's end too).
            if self.fault and punch is not None and at > 100:
                return False
            t0 = time.monotonic()
            try:
                n = os.write(self.master, data[at:at + chunk])
                at += n
                if punch is not None:
                    punch.sent = at
            except BlockingIOError:
                # The server does not read (it is down, or its folder is full): a control on
                # handshake N would send on into nowhere; here the line's buffer holds it.
                time.sleep(0.05)
                continue
            time.sleep(max(0.0, n / PTY_RATE - (time.monotonic() - t0)))
        return True

    def drain(self):
        try:
            while os.read(self.master, 65536):
                pass
        except (BlockingIOError, OSError):
            pass

    def punch(self):
        self.serial += 1
        number = rng.choice(self.numbers)
        ending = rng.choice([b"\r\n", b"\n"])
        data = program(self.index, number, self.serial, program_size(True), ending)
        p = Punch(self.index, number, data, "pty")
        ok = self.write_all(data, p)
        p.end = now()
        if ok:
            p.complete = True
            self.known.append(number)
        elif self.fault:
            p.cut = "cable pulled" if self.fault == "pull" else "line stalled"
            ledger.fault(p.cut)
            # Silence: a pulled cable long, a stall past the server's quiet time.
            time.sleep(20 if self.fault == "pull" else 5)
            self.fault = None
        # The server's quiet time ends the reception.
        time.sleep(3.5)

    def request(self):
        if not self.known:
            return
        number = rng.choice(self.known)
        block = rng.choice([None, None, 30, 1000])
        text = b"(LOAD O%04d)" % number if block is None else b"(LOAD O%04d N%d)" % (number, block)
        self.drain()
        r = {"machine": self.index, "number": number, "block": block, "at": now()}
        self.write_all(b"%\r\n" + text + b"\r\n%\r\n", None)
        answer = b""
        end = time.monotonic() + 60
        while time.monotonic() < end and FOOTER not in answer and not stop_all.is_set():
            try:
                got = os.read(self.master, 65536)
                answer += got
            except BlockingIOError:
                time.sleep(0.05)
            except OSError:
                time.sleep(0.2)
        r["answer"] = answer
        r["done"] = now()
        with lock:
            ledger.requests.append(r)
        time.sleep(0.5)

    def run(self):
        while not stop_all.is_set():
            try:
                if rng.random() < 0.75:
                    self.punch()
                else:
                    self.request()
            except OSError as e:
                ledger.fault(f"soak's own error ({e.strerror})")
            time.sleep(rng.uniform(0.5, 4))


class SimMachine(threading.Thread):
    """A control behind a device server over RFC 2217: `dorvane sim --listen` on a port of its
    own, started for each punch; now and then the device server is killed in the middle."""

    def __init__(self, index, home):
        super().__init__(daemon=True)
        self.index = index
        self.home = home
        self.port = free_port()
        self.kill_next = False
        self.serial = 0
        self.numbers = list(range(100 * index + 1, 100 * index + 16))
        self.sim = None

    def section(self, home):
        folder = f"{home}/folders/m{self.index}"
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        return (f"[Machine M{self.index}]\nPort=rfc2217://127.0.0.1:{self.port}\n"
                f"Settings={SIM_BAUD},8,N,1\nFolder={folder}\n")

    def run(self):
        while not stop_all.is_set():
            try:
                self.punch()
            except OSError as e:
                ledger.fault(f"soak's own error ({e.strerror})")
                time.sleep(1)

    def punch(self):
        work = f"{self.home}/../sim{self.index}"
        os.makedirs(work, exist_ok=True)
        if not stop_all.is_set():
            self.serial += 1
            number = rng.choice(self.numbers)
            ending = rng.choice([b"\r\n", b"\n"])
            data = program(self.index, number, self.serial, program_size(False), ending)
            path = f"{work}/punch.nc"
            with open(path, "wb") as f:
                f.write(data)
            try:
                self.sim = subprocess.Popen(
                    [dorvane, "--home", work, "sim", "--listen", f"127.0.0.1:{self.port}",
                     "--send-file", path, "--baud", str(SIM_BAUD), "--delay", "300",
                     "--receive-dir", f"{work}/in"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except OSError as e:
                ledger.fault(f"device server not started ({e.strerror})")
                time.sleep(1)
                return
            # The server connects within its retry interval (longer while it is down).
            deadline = time.monotonic() + 30
            while not established(self.port) and time.monotonic() < deadline and not stop_all.is_set():
                time.sleep(0.1)
            if not established(self.port):
                self.end_sim(signal.SIGTERM)
                return
            p = Punch(self.index, number, data, "rfc2217")
            line_time = 0.3 + len(data) * 10 / SIM_BAUD + 1.0
            end = time.monotonic() + line_time
            cut_at = None
            if self.kill_next:
                cut_at = time.monotonic() + rng.uniform(0.5, max(0.6, line_time - 1.0))
                self.kill_next = False
            cut = None
            while time.monotonic() < end:
                if cut_at and time.monotonic() >= cut_at:
                    cut = "device server killed"
                    self.end_sim(signal.SIGKILL)
                    ledger.fault(cut)
                    break
                if not established(self.port):
                    cut = "connection lost (server stopped)"
                    break
                time.sleep(0.05)
            p.end = now()
            if cut:
                p.cut = cut
            else:
                p.complete = True
            self.end_sim(signal.SIGTERM)
            time.sleep(rng.uniform(0.5, 4))

    def end_sim(self, sig):
        if self.sim and self.sim.poll() is None:
            self.sim.send_signal(sig)
            try:
                self.sim.wait(10)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()


def mount_tmpfs(path):
    os.makedirs(path, exist_ok=True)
    if os.geteuid() != 0:
        return "not root"
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=768m", "tmpfs", path],
                       capture_output=True, text=True)
    return None if r.returncode == 0 else (r.stderr.strip() or "mount failed")


def fill(path):
    """Fills the file system of path; the filler's name (None when none could be made)."""
    filler = f"{path}/.filler"
    try:
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    except OSError:
        return None
    for size in (1 << 20, 4096, 512):
        block = b"\0" * size
        try:
            while True:
                os.write(fd, block)
        except OSError:
            pass
    os.close(fd)
    return filler


def faults(server, ptys, sims, home, tmpfs_ok):
    kinds = ["SIGKILL", "SIGTERM", "cable pull", "device server killed", "stall"]
    if tmpfs_ok:
        kinds.append("folder full")
    while not stop_all.wait(rng.uniform(40, 90)):
        try:
            fault(server, ptys, sims, home, rng.choice(kinds))
        except OSError as e:
            ledger.fault(f"soak's own error ({e.strerror})")


def fault(server, ptys, sims, home, kind):
    if kind in ("SIGKILL", "SIGTERM"):
        ledger.fault(kind)
        server.kill(signal.SIGKILL if kind == "SIGKILL" else signal.SIGTERM)
        time.sleep(rng.uniform(0.5, 3))
        server.start()
    elif kind == "cable pull" and ptys:
        rng.choice(ptys).fault = "pull"
    elif kind == "stall" and ptys:
        rng.choice(ptys).fault = "stall"
    elif kind == "device server killed" and sims:
        rng.choice(sims).kill_next = True
    elif kind == "folder full":
        ledger.fault(kind)
        begin = now()
        filler = fill(home)
        time.sleep(rng.uniform(10, 25))
        if filler:
            os.remove(filler)
        with lock:
            ledger.full_windows.append((begin, now()))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    global dorvane
    base = tempfile.mkdtemp(prefix="dorvane-soak-serve.")
    # The program and the files shipped beside it, copied: a build during the run changes
    # nothing of it.
    os.makedirs(f"{base}/bin")
    built = os.path.dirname(os.path.abspath(dorvane))
    for name in os.listdir(built):
        source = f"{built}/{name}"
        if name == os.path.basename(dorvane) or name.endswith((".ini", ".txt", ".NUM")):
            shutil.copy2(source, f"{base}/bin/{name}")
        elif name in ("icons", "share"):
            shutil.copytree(source, f"{base}/bin/{name}")
    dorvane = f"{base}/bin/{os.path.basename(dorvane)}"
    home = f"{base}/home"
    why_no_tmpfs = mount_tmpfs(home)
    tmpfs_ok = why_no_tmpfs is None
    ser2net = shutil.which("ser2net")
    ptys = [PtyMachine(i, home) for i in range(0, machines, 2)]
    sims = [SimMachine(i, home) for i in range(1, machines, 2)]
    config = f"{base}/serve.ini"
    with open(config, "w") as f:
        f.write(f"[Serve]\nLog={base}/serve.log\n")
        for m in sorted(ptys + sims, key=lambda m: m.index):
            f.write(m.section(home))
    server = Server(home, config)
    server.start()
    time.sleep(2)
    for m in ptys + sims:
        m.start()
    fault_thread = threading.Thread(target=faults, args=(server, ptys, sims, home, tmpfs_ok),
                                    daemon=True)
    fault_thread.start()
    end = t_start + minutes * 60
    while time.monotonic() < end:
        time.sleep(5)
        server.sample()
    stop_all.set()
    for m in ptys + sims:
        m.join(120)
    fault_thread.join(120)
    # Quiet time, stores and answers under way end; then the server stops as an operator stops it.
    time.sleep(6)
    server.sample()
    server.kill(signal.SIGTERM)
    ledger.server_faults.pop()  # the last stop is no fault
    for m in sims:
        m.end_sim(signal.SIGTERM)
    good = report(base, home, ptys, sims, server, tmpfs_ok, why_no_tmpfs, ser2net)
    if not good:
        # Left for a look: the log, Serve/ and the folders.
        print(f"the run's files are kept in {base}")
        sys.exit(1)
    if tmpfs_ok:
        subprocess.run(["umount", home])
    shutil.rmtree(base, ignore_errors=True)


def report(base, home, ptys, sims, server, tmpfs_ok, why_no_tmpfs, ser2net):
    log = read(f"{base}/serve.log")
    serve_dir = f"{home}/Serve"
    failed = {}
    if os.path.isdir(serve_dir):
        for name in os.listdir(serve_dir):
            if name.startswith("Failed-"):
                failed[name] = read(f"{serve_dir}/{name}")
    leftovers = [n for n in os.listdir(serve_dir) if not n.startswith("Failed-")] \
        if os.path.isdir(serve_dir) else []
    stored = {}  # machine -> {file name: bytes}, backups too
    for m in ptys + sims:
        files = {}
        for name in os.listdir(m.folder):
            if os.path.isfile(f"{m.folder}/{name}") and not name.startswith("."):
                files[name] = read(f"{m.folder}/{name}")
        backup = f"{m.folder}/Backup"
        if os.path.isdir(backup):
            for name in os.listdir(backup):
                # The history's journal is no program.
                if name != "History.log":
                    files["Backup/" + name] = read(f"{backup}/{name}")
        stored[m.index] = files

    def in_failed(data):
        for name, content in failed.items():
            if data in content:
                return name
        return None

    complete = [p for p in ledger.punches if p.complete]
    cut = [p for p in ledger.punches if not p.complete]
    full = ledger.full_windows
    counts = dict(ok=0, kept=0, kept_full=0, lost=0, lost_full=0)
    lost_list = []
    for p in complete:
        want = crlf(p.data)
        name = f"O{p.number:04d}.NUM"
        files = stored[p.machine]
        if any(v == want for k, v in files.items() if k == name or k.startswith(f"Backup/{name}.")):
            counts["ok"] += 1
        elif (f := in_failed(want)) is not None:
            counts["kept_full" if p.overlaps(full) else "kept"] += 1
            if f.encode() not in log:
                lost_list.append(f"M{p.machine} O{p.number:04d}: kept in {f}, not named in the log")
        elif p.overlaps(full) or any(p.begin <= t <= p.end + 4 for t in ledger.server_faults):
            # Punched while the folder was full or the server went down: kept in pieces.
            head = want[:min(len(want), 200)]
            if in_failed(head) is not None:
                counts["kept_full"] += 1
            else:
                counts["lost_full"] += 1
                lost_list.append(f"M{p.machine} O{p.number:04d} ({len(want)} bytes, "
                                 f"{p.kind}, under a fault): found nowhere")
        else:
            counts["lost"] += 1
            lost_list.append(f"M{p.machine} O{p.number:04d} ({len(want)} bytes, {p.kind}): "
                             f"found nowhere")
    # Every stored file is a program that came whole: one punched whole, or one whose device
    # server or server went away only after its last byte.
    entire = {(p.machine, crlf(p.data)) for p in ledger.punches}
    wrong, cut_stored, fragments = [], [], []
    for machine, files in stored.items():
        punched = [crlf(p.data) for p in ledger.punches if p.machine == machine]
        for name, content in files.items():
            if (machine, content) in entire:
                continue
            if name.startswith("Received-") or name.startswith("Backup/Received-"):
                fragments.append(f"M{machine} {name} ({len(content)} bytes)")
            elif any(c.startswith(content[:-2]) for c in punched):
                cut_stored.append(f"M{machine} {name} ({len(content)} bytes)")
            else:
                wrong.append(f"M{machine} {name} ({len(content)} bytes)")
    # Cut programs: never stored under their number; the part that came kept and named.
    cut_kept = cut_whole = cut_not_arrived = 0
    for p in cut:
        want = crlf(p.data)
        name = f"O{p.number:04d}.NUM"
        if any(v == want for k, v in stored[p.machine].items()
               if k == name or k.startswith(f"Backup/{name}.")):
            cut_whole += 1
            continue
        f = in_failed(want[:100])
        if f is not None and f.encode() in log:
            cut_kept += 1
        else:
            cut_not_arrived += 1
    # Requests: a whole program punched before, or NOT FOUND.
    req = dict(right=0, notfound=0, wrong=0, unanswered=0)
    wrong_answers, notfound = [], []
    for r in ledger.requests:
        answer = r["answer"]
        if FOOTER not in answer:
            req["unanswered"] += 1
            continue
        body = answer[:answer.index(FOOTER)]
        if b"NOT FOUND" in body and len(body) < 80:
            req["notfound"] += 1
            notfound.append(f"not found: M{r['machine']} O{r['number']:04d}"
                            f"{'' if r['block'] is None else ' N%d' % r['block']} asked at "
                            f"{r['at']:.0f} s")
            continue
        punched = [crlf(p.data) for p in ledger.punches
                   if p.machine == r["machine"] and p.number == r["number"]]
        if r["block"] is None:
            good = body in punched
        else:
            at = body.find(b"\r\nN%d " % r["block"])
            good = at >= 0 and any(w.endswith(body[at:]) and w.startswith(body[:at]) for w in punched)
        if good:
            req["right"] += 1
        else:
            req["wrong"] += 1
            wrong_answers.append(f"M{r['machine']} O{r['number']:04d}"
                                 f"{'' if r['block'] is None else ' N%d' % r['block']}: "
                                 f"{len(body)} bytes that match no program punched whole")
    rss = server.rss
    by_run = {}
    for t, kb, run in rss:
        by_run.setdefault(run, []).append(kb)
    longest = max(by_run.values(), key=len) if by_run else []

    n_pty, n_sim = len(ptys), len(sims)
    print(f"soak-serve: {minutes:g} min, {machines} machines ({n_pty} on pseudo-terminals, handshake N; "
          f"{n_sim} over RFC 2217 on `dorvane sim --listen`); ser2net: "
          f"{'installed but not used' if ser2net else 'not installed'}; seed {seed}")
    print(f"folder-full faults: {'on a tmpfs of 768 MB' if tmpfs_ok else 'skipped (' + why_no_tmpfs + ')'}")
    print("faults injected: " + (", ".join(f"{k} {v}" for k, v in sorted(ledger.faults.items())) or "none"))
    rows = [
        ("programs punched whole", len(complete)),
        ("  stored byte for byte (in place or in Backup/)", counts["ok"]),
        ("  kept whole in Serve/Failed-* (store failed), named in the log", counts["kept"]),
        ("  punched during a fault, kept in Serve/Failed-*", counts["kept_full"]),
        ("  LOST", counts["lost"] + counts["lost_full"]),
        ("stored files that are no program punched whole", len(wrong) + len(cut_stored) + len(fragments)),
        ("  WRONG (matching nothing punched)", len(wrong)),
        ("  CUT programs stored", len(cut_stored)),
        ("  pieces stored as numberless Received-* programs", len(fragments)),
        ("programs cut by a fault", len(cut)),
        ("  in Serve/Failed-* and named in the log", cut_kept),
        ("  came whole after all (the fault hit after its last byte), stored", cut_whole),
        ("  not found (never reached the server)", cut_not_arrived),
        ("requests", len(ledger.requests)),
        ("  answered with a program punched whole", req["right"]),
        ("  answered NOT FOUND", req["notfound"]),
        ("  unanswered (server down or line cut)", req["unanswered"]),
        ("  WRONG answers", req["wrong"]),
        ("server starts", server.starts),
        ("files left in Serve/ besides Failed-*", len(leftovers)),
    ]
    width = max(len(r[0]) for r in rows)
    for label, value in rows:
        print(f"  {label:<{width}}  {value:>6}")
    if longest:
        print(f"server memory (VmRSS) over its longest run ({len(longest) * 5} s): first "
              f"{longest[0]} kB, last {longest[-1]} kB, lowest {min(longest)} kB, highest {max(longest)} kB")
    for line in (lost_list + [f"wrong: {w}" for w in wrong] + [f"cut stored: {c}" for c in cut_stored]
                 + [f"fragment: {f}" for f in fragments[:10]] + wrong_answers + notfound[:10])[:40]:
        print("  " + line)
    return not (counts["lost"] + counts["lost_full"] or wrong or cut_stored or req["wrong"])


main()
