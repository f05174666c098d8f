#!/usr/bin/python3
"""`dorvane send` and `dorvane receive` against an RFC 2217 server that nobody here wrote:
pyserial's PortManager (Debian's python3-serial) serving its loop:// port. The script plays
the control on the far side of that port: it takes what a send put on the line, and puts on the
line what a reception is to get.

Usage: rfc2217_peer.py DORVANE_BINARY
Exits 0 when programs and every byte value go both ways unchanged; prints what failed otherwise.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

import serial
import serial.rfc2217
import logging
LOGGER = logging.getLogger("peer") if os.environ.get("PEER_LOG") else None


class Connection:
    """The socket as PortManager writes to it, shared by both directions."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


class ControlLines:
    """The loop port as the control's end of the line: CTS, DSR and DCD held on (the loop port
    itself wires them to the client's RTS and DTR, which a send leaves low)."""

    cts = property(lambda self: True)
    dsr = property(lambda self: True)
    cd = property(lambda self: True)
    ri = property(lambda self: False)

    def __init__(self, port):
        object.__setattr__(self, "_port", port)

    def __getattr__(self, name):
        return getattr(self._port, name)

    def __setattr__(self, name, value):
        setattr(self._port, name, value)


class Server:
    """One client at a time; forwards the client's bytes to the port, and the port's bytes to
    the client only while `to_client` is set (a send must not get its own bytes back: they are
    captured instead)."""

    def __init__(self):
        self.port = serial.serial_for_url("loop://", timeout=0.05)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = "rfc2217://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.to_client = False
        self.lock = threading.Lock()
        self.captured = b""  # what the client put on the line while to_client is not set
        self.stop = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.listener.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            connection = Connection(conn)
            manager = serial.rfc2217.PortManager(ControlLines(self.port), connection,
                                                 logger=LOGGER)
            done = threading.Event()
            # One reader of the port at a time: the next connection's data must not be taken
            # by the reader of the one before, still in its last read.
            reader = threading.Thread(target=self.port_to_client,
                                      args=(connection, manager, done), daemon=True)
            reader.start()
            try:
                while True:
                    data = conn.recv(4096)
                    if not data:
                        break
                    self.port.write(b"".join(manager.filter(data)))
            except OSError:
                pass
            done.set()
            reader.join()
            conn.close()

    def port_to_client(self, conn, manager, done):
        try:
            while not done.is_set():
                manager.check_modem_lines()
                data = self.port.read(self.port.in_waiting or 1)
                if not data:
                    continue
                if self.to_client:
                    conn.write(b"".join(manager.escape(data)))
                else:
                    with self.lock:
                        self.captured += data
        except OSError:
            pass


def captured_when_complete(server, size, limit=20.0):
    """What the control got, once it holds size bytes or limit seconds have passed: the end of a
    send may still be on its way through the server's thread when the sender has exited."""
    end = time.monotonic() + limit
    while True:
        with server.lock:
            got = server.captured
        if len(got) >= size or time.monotonic() >= end:
            return got
        time.sleep(0.02)


def dorvane(binary, home, *args):
    return subprocess.run([binary, "--home", home, *args], capture_output=True, timeout=120)


def expect(what, got, wanted):
    if got == wanted:
        return
    if isinstance(got, bytes):
        sys.exit(f"FAIL {what}: got {got[:80]!r}... ({len(got)} bytes), "
                 f"wanted {wanted[:80]!r}... ({len(wanted)} bytes)")
    sys.exit(f"FAIL {what}: got {got!r}, wanted {wanted!r}")


def main():
    binary = sys.argv[1]
    server = Server()
    program = b"".join(b"N%d G1 X%d.5 Y-%d.25 F200\r\n" % (n * 10, n % 97, n % 13)
                       for n in range(1, 400))
    every_byte = bytes(range(256)) * 4
    with tempfile.TemporaryDirectory() as home:
        src = os.path.join(home, "P.NUM")
        raw = os.path.join(home, "raw.bin")
        with open(src, "wb") as f:
            f.write(program)
        with open(raw, "wb") as f:
            f.write(every_byte)

        # Sends: the handshake of the line settings without a letter, so CTS as the server
        # reports it gates every character.
        for what, args, wanted in (
                ("ASCII send", [src], program + b"\x13"),
                ("binary send", ["--binary", raw], every_byte)):
            server.to_client = False
            with server.lock:
                server.captured = b""
            r = dorvane(binary, home, "send", "--port", server.url, "--settings", "9600,8,E,1",
                        *args)
            expect(f"{what} status ({r.stderr!r})", r.returncode, 0)
            expect(what, captured_when_complete(server, len(wanted)), wanted)

        # Receptions: the control starts sending once DTR and RTS are up.
        for what, args, sent in (
                ("ASCII receive", [], program),
                ("binary receive", ["--binary"], every_byte)):
            server.port.reset_input_buffer()
            target = os.path.join(home, "T.NUM")
            result = {}

            def receive():
                result["r"] = dorvane(binary, home, "receive", "--port", server.url,
                                      "--settings", "9600,8,E,1", *args, target)

            worker = threading.Thread(target=receive)
            worker.start()
            end = time.monotonic() + 20
            while not (server.port.dtr and server.port.rts) and time.monotonic() < end:
                time.sleep(0.02)
            server.to_client = True
            server.port.write(sent)
            worker.join(60)
            server.to_client = False
            r = result.get("r")
            expect(f"{what} status ({r.stderr if r else b''!r})", r.returncode if r else -1, 0)
            with open(target, "rb") as f:
                expect(what, f.read(), sent)
        # PPR jobs from a table: what reaches the control is exactly what --print shows.
        templates = {
            "PPRheader.cnc": b"%\r\n(HEAD)\r\n",
            "PPRmain.cnc": b"?//PICTURE:part.bmp,5,5,60,45?//\r\n"
                           b"#1=?//Length,70,10,100,20?// (LENGTH)\r\nG0 X0\r\n",
            "PPRchain.cnc": b"M99\r\n",
        }
        for name, text in templates.items():
            with open(os.path.join(home, name), "wb") as f:
                f.write(text)
        jobs = os.path.join(home, "jobs.csv")
        with open(jobs, "w") as f:
            f.write("Length\n120\n90\n")
        printed = dorvane(binary, home, "ppr", "--jobs", jobs, "--print")
        expect(f"PPR print status ({printed.stderr!r})", printed.returncode, 0)
        server.to_client = False
        with server.lock:
            server.captured = b""
        r = dorvane(binary, home, "ppr", "--jobs", jobs, "--port", server.url,
                    "--settings", "9600,8,E,1")
        expect(f"PPR jobs status ({r.stderr!r})", r.returncode, 0)
        expect("PPR jobs", captured_when_complete(server, len(printed.stdout)), printed.stdout)
    server.stop.set()
    print("ok: programs, every byte value and PPR jobs through pyserial's RFC 2217 server")


if __name__ == "__main__":
    main()
