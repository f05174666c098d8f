"""bench/serve: `dorvane serve` with many simulated machines (see bench/serve)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

dorvane, machines, active, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def memory_kb(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM", "Threads"):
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


def wait_for(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.2)
    return False


def run_server(home, config, extra=()):
    server = subprocess.Popen([dorvane, "--home", home, "serve", "--config", config, *extra],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return server


def web_url(server):
    """The web view's address, from the server's first lines."""
    for _ in range(1000):
        line = server.stdout.readline().decode(errors="replace")
        if line.startswith("Web view on "):
            return line.split()[3].rstrip("/")
    raise RuntimeError("the server did not say where its web view is")


def open_page(home, url):
    """The page in headless chromium, polling as it does in an office, until closed; or, without
    chromium, the page's own requests at its rate from here."""
    chromium = shutil.which("chromium")
    if chromium:
        return subprocess.Popen([chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                 f"--user-data-dir={home}/chromium", "--remote-debugging-port=0",
                                 url + "/"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    import urllib.request
    import threading
    stop = threading.Event()

    def poll():
        while not stop.wait(1.5):
            for path in ("/api/machines", "/api/log?limit=200"):
                urllib.request.urlopen(url + path).read()
    thread = threading.Thread(target=poll)
    thread.start()

    class Poller:
        def terminate(self):
            stop.set()
            thread.join()

        def wait(self, timeout=None):
            pass
    return Poller()


with tempfile.TemporaryDirectory() as home:
    size = kb * 1024
    if machines > 0:
        # --- at rest ---
        sims = []
        sections = [f"[Serve]\nLog={home}/serve.log\n"]
        for i in range(machines):
            p, url = start_sim(home, [])
            sims.append(p)
            folder = f"{home}/idle{i}"
            os.makedirs(folder)
            sections.append(f"[Machine Idle {i}]\nPort={url}\nSettings=115200,8,N,1\nFolder={folder}\n")
        config = f"{home}/idle.ini"
        with open(config, "w") as f:
            f.write("".join(sections))
        server = run_server(home, config)
        time.sleep(5)  # every machine connected and listening
        c0, t0 = cpu_seconds(server.pid), time.monotonic()
        time.sleep(30)
        c1, t1 = cpu_seconds(server.pid), time.monotonic()
        mem = memory_kb(server.pid)
        print(f"{machines} idle machines: CPU {100 * (c1 - c0) / (t1 - t0):.2f} % of a core, "
              f"RSS {mem['VmRSS'] / 1024:.1f} MB, peak {mem['VmHWM'] / 1024:.1f} MB, "
              f"{mem['Threads']} threads")
        server.send_signal(signal.SIGTERM)
        server.wait(30)

        # --- at rest, the web view open in a browser ---
        server = run_server(home, config, ["--web", "127.0.0.1:0"])
        url = web_url(server)
        # Its echo is read no further: the server drops what nobody reads.
        page = open_page(home, url)
        time.sleep(5)
        c0, t0 = cpu_seconds(server.pid), time.monotonic()
        time.sleep(30)
        c1, t1 = cpu_seconds(server.pid), time.monotonic()
        print(f"{machines} idle machines, the web view open ("
              f"{'chromium' if shutil.which('chromium') else 'its requests from here'}, a poll every "
              f"1.5 s): CPU {100 * (c1 - c0) / (t1 - t0):.2f} % of a core")
        page.terminate()
        page.wait(10)
        server.send_signal(signal.SIGTERM)
        server.wait(30)
        stop(sims)

    # --- under load ---
    sims = []
    sections = [f"[Serve]\nLog={home}/serve-load.log\n"]
    checks = []
    for i in range(active):
        folder = f"{home}/m{i}"
        inbox = f"{home}/m{i}/in"
        control = f"{home}/control{i}"
        os.makedirs(inbox)
        data = program(1000 + i, size)
        if i % 2 == 0:
            # The control punches out a program.
            src = f"{home}/punch{i}.nc"
            with open(src, "wb") as f:
                f.write(data)
            p, url = start_sim(home, ["--program", src, "--baud", "115200"])
            checks.append(("received", f"{inbox}/O{1000 + i:04d}.NUM", data))
        else:
            # The control asks for a program.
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
    config = f"{home}/load.ini"
    with open(config, "w") as f:
        f.write("".join(sections))
    t0 = time.monotonic()
    server = run_server(home, config)
    c0 = cpu_seconds(server.pid)
    if os.environ.get("DORVANE_BENCH_PERF"):
        # A profile of the server under load (perf record, software clock): the command given.
        profiler = subprocess.Popen(os.environ["DORVANE_BENCH_PERF"].split() +
                                    ["-p", str(server.pid)])

    def arrived(check):
        kind, path, data = check
        if kind == "received":
            return os.path.exists(path) and open(path, "rb").read() == data
        files = sorted(os.listdir(path)) if os.path.isdir(path) else []
        got = b"".join(open(os.path.join(path, n), "rb").read() for n in files)
        return got == data

    line_seconds = (size + 20) * 10 / 115200
    ok = wait_for(lambda: all(arrived(c) for c in checks), 4 * line_seconds + 60)
    t1, c1 = time.monotonic(), cpu_seconds(server.pid)
    mem = memory_kb(server.pid)
    exact = sum(1 for c in checks if arrived(c))
    if os.environ.get("DORVANE_BENCH_PERF"):
        profiler.send_signal(signal.SIGINT)
        profiler.wait(60)
    print(f"{active} busy machines, {kb} KB each way at 115200 baud (line time {line_seconds:.1f} s "
          f"+ 3 s quiet): {exact}/{active} byte for byte in {t1 - t0:.1f} s, "
          f"CPU {100 * (c1 - c0) / (t1 - t0):.1f} % of a core, peak RSS {mem['VmHWM'] / 1024:.1f} MB")
    server.send_signal(signal.SIGTERM)
    server.wait(30)
    stop(sims)
    if not ok:
        sys.exit(1)
