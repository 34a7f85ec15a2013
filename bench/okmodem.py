#!/usr/bin/env python3
"""A modem that answers every command "OK" (a dial "NO CARRIER") on a
pseudo-terminal, for benchmarks that need a port but no call.

    okmodem.py LINK     makes LINK a symbolic link to the pty; runs until killed
"""
import os
import pty
import select
import sys
import tty

link = sys.argv[1]
master, slave = pty.openpty()
tty.setraw(slave)
if os.path.lexists(link):
    os.unlink(link)
os.symlink(os.ttyname(slave), link)
pending = b""
try:
    while True:
        select.select([master], [], [])
        pending += os.read(master, 4096)
        while b"\r" in pending:
            line, pending = pending.split(b"\r", 1)
            line = line.strip().upper()
            if not line:
                continue
            answer = b"NO CARRIER" if line.startswith(b"ATD") else b"OK"
            os.write(master, b"\r\n" + answer + b"\r\n")
finally:
    os.unlink(link)
