"""bench/web-log: the web view's log over a large log file (see bench/web-log)."""
import http.client
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

dorvane, megabytes = sys.argv[1], int(sys.argv[2])
machines = [f"Mill{i:02d}" for i in range(1, 16)] + ["Lathe"]
rare = "Grinder"  # a machine whose lines are all at the start of the log


def write_log(path):
    header = "time\tmachine\tdirection\tfile\tbytes\tseconds\tresult\n"
    with open(path, "w") as f:
        f.write(header)
        for i in range(20):
            f.write(f"2025-01-02 06:00:{i:02d}\t{rare}\treceived\tO{i:04d}.NUM\t1200\t0.4\tstored\n")
        n = 0
        block = []
        while f.tell() < megabytes * 1024 * 1024:
            for m in machines:
                n += 1
                block.append(f"2026-03-{1 + n // 400000:02d} 07:{n // 60 % 60:02d}:{n % 60:02d}\t{m}\t"
                             f"{'received' if n % 3 else 'request'}\tO{n % 9000 + 1000:04d}.NUM\t"
                             f"{n % 200000}\t{n % 90}.5\tstored as O{n % 9000 + 1000:04d}.NUM\n")
            if len(block) >= 16000:
                f.write("".join(block))
                block.clear()
        f.write("".join(block))


def main():
    with tempfile.TemporaryDirectory(prefix="dorvane-web-log-") as home:
        log = os.path.join(home, "serve.log")
        write_log(log)
        size = os.path.getsize(log)
        folder = os.path.join(home, "programs")
        os.mkdir(folder)
        config = os.path.join(home, "serve.ini")
        with open(config, "w") as f:
            f.write(f"[Serve]\nLog={log}\n")
            # Machines whose device servers are not there: each says so once, the log barely
            # grows.
            for i, m in enumerate(machines + [rare]):
                f.write(f"[Machine {m}]\nPort=rfc2217://127.0.0.{i + 1}:9\nSettings=115200,8,N,1\n"
                        f"Folder={folder}\n")
        server = subprocess.Popen([dorvane, "--home", home, "serve", "--config", config,
                                   "--web", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        said = []
        try:
            port = None
            for line in server.stdout:
                said.append(line.decode(errors="replace"))
                found = re.search(rb"Web view on http://127\.0\.0\.1:(\d+)/", line)
                if found:
                    port = int(found.group(1))
                    break
            assert port, "the web view did not say where it listens:\n" + "".join(said)
            print(f"web-log: a log of {size / 1048576:.0f} MB, {len(machines)} machines "
                  f"evenly and {rare} only at its start; median, fastest and slowest of 21")
            for query in ("/api/log?limit=1000&machine=Mill07", "/api/log?limit=1000",
                          "/api/log?limit=200", f"/api/log?limit=1000&machine={rare}"):
                times = []
                rows = older = None
                for _ in range(21):
                    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                    start = time.perf_counter()
                    c.request("GET", query)
                    r = c.getresponse()
                    body = r.read()
                    times.append((time.perf_counter() - start) * 1000)
                    assert r.status == 200, (r.status, body[:200])
                    rows = len(json.loads(body))
                    older = r.getheader("X-Older-Lines")
                    c.close()
                print(f"  {query:<45} {len(body):>8} bytes, {rows:>5} lines, older: {older}: "
                      f"{statistics.median(times):7.1f} ms ({min(times):.1f} to {max(times):.1f})")
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(30)


main()
