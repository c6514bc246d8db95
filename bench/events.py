#!/usr/bin/env python3
"""Event streams under load: STREAMS open streams on the service while one client
sends a steady stream of position batches. For each batch, the time from its
answer to its event on every stream (p50 / p99; an event may come before the
answer, since it goes out at commit), and the service's resident memory per
idle stream. Writes a Markdown section to standard output.

Runs alone against a service on 127.0.0.1:PORT that has issues:
  bench/events.py --pid PID [--port 3000] [--streams 1000] [--batches 200] [--rate 20]
"""
import argparse
import json
import multiprocessing
import os
import resource
import selectors
import socket
import time

REQUEST = b"GET /api/events HTTP/1.1\r\nHost: bench\r\n\r\n"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def reader(port, count, batches, ready, start, results):
    """Opens `count` streams, tells `ready`, then notes when each positions event
    arrives, by its order, until every stream has seen `batches` of them."""
    selector = selectors.DefaultSelector()
    streams = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port))
        sock.sendall(REQUEST)
        sock.setblocking(False)
        state = {"text": b"", "opened": False, "seen": 0, "times": []}
        selector.register(sock, selectors.EVENT_READ, state)
        streams.append(sock)
    opened = 0
    while opened < count:
        for key, _ in selector.select():
            state = key.data
            state["text"] += key.fileobj.recv(65536)
            if not state["opened"] and b": connected" in state["text"]:
                state["opened"] = True
                state["text"] = b""
                opened += 1
    ready.put(count)
    start.wait()
    done = 0
    while done < count:
        for key, _ in selector.select(timeout=30):
            now = time.monotonic()
            state = key.data
            chunk = key.fileobj.recv(65536)
            if not chunk:
                raise RuntimeError("a stream ended")
            before = state["seen"]
            *whole, state["text"] = (state["text"] + chunk).split(b"\n\n")
            state["seen"] += sum(b"event: positions" in message for message in whole)
            state["times"].extend([now] * (state["seen"] - before))
            if before < batches <= state["seen"]:
                done += 1
    results.put([state["times"][:batches] for state in (k.data for k in selector.get_map().values())])
    for sock in streams:
        sock.close()


def first_column(port):
    """A status and ten of its issues, from the issue list."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET /api/issues/ HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
    raw = b""
    while chunk := sock.recv(1 << 20):
        raw += chunk
    sock.close()
    header, _, body = raw.partition(b"\r\n\r\n")
    if b"chunked" in header.lower():
        joined, rest = b"", body
        while True:
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line, 16)
            if size == 0:
                break
            joined, rest = joined + rest[:size], rest[size + 2 :]
        body = joined
    issues = json.loads(body)["data"]
    status = issues[0]["status_id"]
    return status, [i["id"] for i in issues if i["status_id"] == status][:10]


def read_answer(sock):
    """One answer with a Content-Length, whole."""
    raw = b""
    while b"\r\n\r\n" not in raw:
        raw += sock.recv(65536)
    header, _, body = raw.partition(b"\r\n\r\n")
    length = int(header.lower().split(b"content-length:")[1].split(b"\r\n")[0])
    while len(body) < length:
        body += sock.recv(65536)
    return header + b"\r\n\r\n" + body


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--streams", type=int, default=1000)
    parser.add_argument("--batches", type=int, default=200)
    parser.add_argument("--rate", type=float, default=20, help="batches per second")
    parser.add_argument("--readers", type=int, default=4)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    status, ids = first_column(args.port)
    time.sleep(1)
    before_kib = rss_kib(args.pid)
    ready, results, start = multiprocessing.Queue(), multiprocessing.Queue(), multiprocessing.Event()
    share = [args.streams // args.readers + (i < args.streams % args.readers) for i in range(args.readers)]
    readers = [
        multiprocessing.Process(target=reader, args=(args.port, n, args.batches, ready, start, results))
        for n in share
    ]
    for process in readers:
        process.start()
    for _ in readers:
        ready.get(timeout=120)
    time.sleep(1)
    idle_kib = rss_kib(args.pid)
    start.set()

    sender = socket.create_connection(("127.0.0.1", args.port))
    answered = []
    for n in range(args.batches):
        order = ids[n % len(ids) :] + ids[: n % len(ids)]
        body = json.dumps({"status_id": status, "positions": order}).encode()
        sender.sendall(
            b"POST /api/issues/positions HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
            + f"Content-Length: {len(body)}\r\n\r\n".encode() + body
        )
        answer = read_answer(sender)
        answered.append(time.monotonic())
        if not answer.startswith(b"HTTP/1.1 200 "):
            raise RuntimeError(answer.decode(errors="replace"))
        time.sleep(max(0, (n + 1) / args.rate - (answered[-1] - answered[0])))
    sender.close()

    delays = []
    for _ in readers:
        for times in results.get(timeout=120):
            delays.extend((arrived - answered[n]) * 1000 for n, arrived in enumerate(times))
    for process in readers:
        process.join()
    p50, p99 = percentile(delays, 50), percentile(delays, 99)
    per_stream = (idle_kib - before_kib) / args.streams
    print()
    print(f"### Event streams: {args.streams} open, {args.batches} position batches at {args.rate:g}/s")
    print()
    print(f"- From a batch's answer to its event on every stream: p50 {p50:.1f} ms, p99 {p99:.1f} ms "
          f"(target p99 ≤ 100 ms: {'met' if p99 <= 100 else 'missed'}); {len(delays)} events, "
          f"the earliest {min(delays):.1f} ms (an event leaves at commit, before the answer).")
    print(f"- Resident memory per idle stream: {per_stream:.1f} KiB ({before_kib // 1024} MiB before, "
          f"{idle_kib // 1024} MiB with the streams open; target ≤ 16 KiB: "
          f"{'met' if per_stream <= 16 else 'missed'}).")


if __name__ == "__main__":
    main()
