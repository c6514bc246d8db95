#!/usr/bin/env python3
"""Starts the service and times it to its first answered request.

  launch.py WORKDIR BINARY LOG PATH

Runs BINARY in WORKDIR with its output in LOG, asks 127.0.0.1:3000 for PATH
every millisecond until an HTTP status line comes back (at most 30 s), and
prints "PID MILLISECONDS". The service keeps running; the caller ends it by
that PID. The poller is ready before the service starts, so the figure holds
no start-up time of the poller itself. An answer counts only when the service
itself holds the listening socket: another program on port 3000 fails the run.
"""
import os
import socket
import subprocess
import sys
import time

POLL_SECONDS = 0.001
LIMIT_SECONDS = 30


def answered(path):
    try:
        with socket.create_connection(("127.0.0.1", 3000), timeout=5) as conn:
            conn.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
            return conn.recv(16).startswith(b"HTTP/1.1 ")
    except OSError:
        return False


def listening_inode(port):
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(f":{port:04X}") and fields[3] == "0A":  # LISTEN
                return fields[9]
    return None


def holds_port_3000(pid):
    inode = listening_inode(3000)
    if inode is None:
        return False
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(f"{fd_dir}/{fd}") == f"socket:[{inode}]":
                return True
        except OSError:
            pass
    return False


def main():
    workdir, binary, log_path, path = sys.argv[1:5]
    with open(log_path, "wb") as log:
        started = time.monotonic()
        service = subprocess.Popen([binary], cwd=workdir, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, start_new_session=True)
    while time.monotonic() - started < LIMIT_SECONDS:
        if answered(path):
            elapsed_ms = (time.monotonic() - started) * 1000
            if not holds_port_3000(service.pid):
                service.kill()
                print("launch: another program answers on port 3000", file=sys.stderr)
                return 1
            print(service.pid, f"{elapsed_ms:.1f}")
            return 0
        if service.poll() is not None:
            print(f"launch: the service exited with status {service.returncode}", file=sys.stderr)
            return 1
        time.sleep(POLL_SECONDS)
    service.kill()
    print(f"launch: no answer for {path} within {LIMIT_SECONDS} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
