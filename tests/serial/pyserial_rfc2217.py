#!/usr/bin/python3
"""pyserial's RFC 2217 client (a client written elsewhere) against `dorvane sim`.

Usage: pyserial_rfc2217.py DORVANE_BINARY SAMPLE_PROGRAM
Exits 0 when the client sees the modem lines, drives DTR and RTS, and exchanges every byte
value both ways; prints what failed otherwise.
"""
import os
import subprocess
import sys
import tempfile
import time

import serial


def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"FAIL {what}: got {got!r}, wanted {wanted!r}")


def start_sim(binary, home, *options):
    sim = subprocess.Popen([binary, "--home", home, "sim", "--listen", "127.0.0.1:0", *options],
                           stdout=subprocess.PIPE, text=True)
    line = sim.stdout.readline()
    if not line.startswith("Listening on "):
        sim.kill()
        sys.exit(f"FAIL sim did not start: {line!r}")
    return sim, line.split()[-1]


def read_exactly(port, count, limit_s=10):
    data = b""
    end = time.monotonic() + limit_s
    while len(data) < count and time.monotonic() < end:
        data += port.read(count - len(data))
    return data


def program_bytes(path):
    with open(path, "rb") as f:
        text = f.read().replace(b"\r\n", b"\n")
    return text.replace(b"\n", b"\r\n")


def main():
    binary, sample = sys.argv[1], sys.argv[2]
    all_bytes = bytes(range(256))
    with tempfile.TemporaryDirectory() as home:
        raw = os.path.join(home, "raw.bin")
        with open(raw, "wb") as f:
            f.write(all_bytes * 2)

        # Lines, DTR/RTS and the program it sends.
        sim, url = start_sim(binary, home, "--baud", "115200", "--dsr-off-after", "300")
        try:
            port = serial.serial_for_url(url, baudrate=9600, parity="E", timeout=0.5,
                                         do_not_open=True)
            port.dtr = False
            port.rts = False
            port.open()
            expect("CTS", port.cts, True)
            expect("DSR", port.dsr, True)
            expect("DCD", port.cd, True)
            expect("silent before DTR and RTS", port.read(10), b"")
            port.dtr = True
            port.rts = True
            program = program_bytes(sample)
            expect("program", read_exactly(port, len(program)), program)
            port.write(all_bytes + all_bytes[:44])
            port.flush()
            end = time.monotonic() + 5
            while port.dsr and time.monotonic() < end:
                time.sleep(0.05)
            expect("DSR after 300 characters", port.dsr, False)
            port.close()
        finally:
            sim.terminate()
            sim.wait(10)
        received_dir = os.path.join(home, "SimReceived")
        names = sorted(os.listdir(received_dir))
        expect("reception files", len(names), 1)
        with open(os.path.join(received_dir, names[0]), "rb") as f:
            expect("bytes received by the control", f.read(), all_bytes + all_bytes[:44])

        # Every byte value from the control.
        sim, url = start_sim(binary, home, "--baud", "115200", "--send-file", raw)
        try:
            port = serial.serial_for_url(url, baudrate=115200, timeout=0.5, do_not_open=True)
            port.dtr = False
            port.rts = False
            port.open()
            port.dtr = True
            port.rts = True
            expect("bytes sent by the control", read_exactly(port, 512), all_bytes * 2)
            port.close()
        finally:
            sim.terminate()
            sim.wait(10)
    print("pyserial RFC 2217 client and dorvane sim agree")


if __name__ == "__main__":
    main()
