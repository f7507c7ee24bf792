#!/usr/bin/env python3
"""Silent connections from many loopback addresses against a running course server, while a
legitimate client's requests are timed. Loopback only, bounded in time and in connections.

  silent-flood.py --port P --ca CA.pem [--holders 4] [--per-holder 7000] [--addresses 80]
                  [--duration 30] [--ramp 10]

Each holder process opens its connections (TCP only: no byte is sent), from 127.0.x.y spread
over --addresses addresses, and opens a new one whenever the server ends one. After --ramp
seconds the main process times one request at a time for --duration seconds: a new TLS
connection and GET /healthz, as a participant who opens the app does. It prints the number of
requests, how many failed (no answer within 15 s, or refused), and p50 / p99 / max of the rest.
"""
import argparse
import multiprocessing as mp
import resource
import select
import socket
import ssl
import statistics
import time


def address(i):
    return "127.0.%d.%d" % (1 + i // 250, 2 + i % 250)


def holder(index, port, count, addresses, until, opened):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    count = min(count, hard - 64)
    socks = {}
    poller = select.epoll()

    def open_one(slot):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((address((index * count + slot) % addresses), 0))
            s.connect_ex(("127.0.0.1", port))
        except OSError:
            s.close()
            return False
        socks[s.fileno()] = (s, slot)
        poller.register(s.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
        return True

    for slot in range(count):
        open_one(slot)
    with opened.get_lock():
        opened.value += len(socks)
    while time.time() < until:
        for fd, ev in poller.poll(0.2):
            s, slot = socks.pop(fd)
            poller.unregister(fd)
            s.close()
            open_one(slot)  # the server ended it: take the place again
    for s, _ in socks.values():
        s.close()


def timed_request(port, ctx):
    t0 = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=15) as raw:
            with ctx.wrap_socket(raw, server_hostname="localhost") as s:
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
                got = b""
                while b"\r\n\r\n" not in got:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    got += chunk
                if not got.startswith(b"HTTP/1.1 200"):
                    return None
    except (OSError, ssl.SSLError):
        return None
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--ca", required=True)
    ap.add_argument("--holders", type=int, default=4)
    ap.add_argument("--per-holder", type=int, default=7000)
    ap.add_argument("--addresses", type=int, default=80)
    ap.add_argument("--duration", type=float, default=30)
    ap.add_argument("--ramp", type=float, default=10)
    a = ap.parse_args()
    ctx = ssl.create_default_context(cafile=a.ca)
    quiet = [t for t in (timed_request(a.port, ctx) for _ in range(20)) if t is not None]
    until = time.time() + a.ramp + a.duration
    opened = mp.Value("i", 0)
    procs = [mp.Process(target=holder, args=(i, a.port, a.per_holder, a.addresses, until, opened))
             for i in range(a.holders)]
    for p in procs:
        p.start()
    time.sleep(a.ramp)
    times, failed = [], 0
    end = time.monotonic() + a.duration
    while time.monotonic() < end:
        t = timed_request(a.port, ctx)
        if t is None:
            failed += 1
        else:
            times.append(t)
    for p in procs:
        p.join()

    def ms(v):
        return "%.1f ms" % (v * 1000)

    print("quiet: p50 %s, max %s" % (ms(statistics.median(quiet)), ms(max(quiet))) if quiet else "quiet: no answer")
    print("silent connections opened at first: %d from %d addresses" % (opened.value, a.addresses))
    if times:
        times.sort()
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        print("under the flood: %d requests, %d failed; p50 %s, p99 %s, max %s"
              % (len(times) + failed, failed, ms(statistics.median(times)), ms(p99), ms(times[-1])))
    else:
        print("under the flood: %d requests, all failed" % failed)


if __name__ == "__main__":
    main()
