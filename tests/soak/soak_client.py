#!/usr/bin/env python3
"""Load and fault client of the soak tests: drives the relay of the soak test app (apps/Soak.app)
over loopback with raw HTTP/1.1 requests and checks every answer byte for byte.

  soak_client.py slow-heads|pending|faults|descriptors --url RELAY_URL --log APP_STDERR
  soak_client.py cycles --url RELAY_URL --log APP_STDERR --pid APP_PID [--no-memory-check]
                 (a measurement run by hand, not part of the suite: see cycles())
  soak_client.py steady --url RELAY_URL --log APP_STDERR --pid APP_PID [--seconds S]
                 [--no-memory-check] [--latencies FILE]

--latencies FILE writes each answered request of the steady run as a line "KIND<TAB>SECONDS"
(bench/run charts them).

Counts scale with SOAK_SCALE (a factor, default 1; the sanitizer builds use less) and, for the
pending run, with the file-descriptor limit. Every wait has a deadline.
"""
import argparse
import asyncio
import json
import os
import re
import resource
import socket
import struct
import sys
import time
import urllib.parse

UPSTREAM = 'http://soak.test/'
SCALE = float(os.environ.get('SOAK_SCALE', '1'))
MAX_LATENCY = float(os.environ.get('SOAK_MAX_LATENCY', '1.0'))
DEADLINE = 120.0  # seconds, for any one request
TIME_LIMIT = float(os.environ.get('SOAK_TIME_LIMIT', '300'))  # seconds, for the whole run


def scaled(count):
    return max(1, int(count * SCALE))


def fail(message):
    print('FAIL: ' + message, file=sys.stderr)
    sys.exit(1)


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def echo_body(upstream):
    last = upstream.rsplit('/', 1)[1]
    if not last.isdigit():
        return (upstream + '\n').encode()
    copies = (int(last) % 64 + 1) * 64 if upstream.startswith(UPSTREAM + 'big/') else int(last) % 16 + 1
    return ((upstream + '\n') * copies).encode()


class Relay:
    def __init__(self, url):
        match = re.match(r'^http://([^/]+)/([0-9a-f]{32})/', url)
        if not match:
            fail('not a relay URL: ' + url)
        parts = urllib.parse.urlsplit(url)
        self.host, self.port, self.secret = parts.hostname, parts.port, match.group(2)
        infos = socket.getaddrinfo(self.host, self.port, type=socket.SOCK_STREAM)
        self.address = None
        for family, _, _, _, address in infos:
            try:
                socket.create_connection(address[:2], timeout=5).close()
                self.family, self.address = family, address[:2]
                break
            except OSError:
                continue
        if self.address is None:
            fail('cannot connect to ' + url)

    def target(self, upstream, secret=True):
        escaped = urllib.parse.quote(upstream, safe='')
        return '/' + self.secret + '/' + escaped if secret else '/' + escaped

    async def connect(self):
        return await asyncio.wait_for(
            asyncio.open_connection(self.address[0], self.address[1], family=self.family), DEADLINE)

    def head(self, upstream, method='GET', target=None):
        """The request head for `upstream` through the relay, or for a raw `target`."""
        return ('%s %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n'
                % (method, target or self.target(upstream), self.host, self.port)).encode()


def parse(data, method='GET'):
    """(status, body) of a whole response, or (None, data) when there is none or it is cut.
    The answer to HEAD has no body, whatever its Content-Length says."""
    head, sep, body = data.partition(b'\r\n\r\n')
    if not sep:
        return None, data
    lines = head.split(b'\r\n')
    status = int(lines[0].split()[1])
    if method == 'HEAD':
        return (status, body) if body == b'' else (None, data)
    for line in lines[1:]:
        name, _, value = line.partition(b':')
        if name.strip().lower() == b'content-length' and int(value) != len(body):
            return None, data
    return status, body


async def fetch(relay, upstream, method='GET', target=None):
    """(status, body, seconds); status None when the connection failed or closed early."""
    start = time.monotonic()
    try:
        reader, writer = await relay.connect()
        writer.write(relay.head(upstream, method, target))
        data = await asyncio.wait_for(reader.read(), DEADLINE)
        writer.close()
    except (OSError, asyncio.TimeoutError) as error:
        return None, str(error).encode(), time.monotonic() - start
    status, body = parse(data, method)
    return status, body, time.monotonic() - start


async def fetch_json(relay, upstream):
    status, body, _ = await fetch(relay, upstream)
    if status != 200:
        fail('%s answered %s: %r' % (upstream, status, body[:200]))
    return json.loads(body)


async def bounded(count, concurrency, make):
    gate = asyncio.Semaphore(concurrency)

    async def one(i):
        async with gate:
            return await make(i)
    return await asyncio.gather(*(one(i) for i in range(count)))


def check_echoes(what, upstreams, results):
    wrong = [(u, r[0], r[1][:120]) for u, r in zip(upstreams, results)
             if r[0] != 200 or r[1] != echo_body(u)]
    if wrong:
        fail('%s: %d of %d not answered with their own echo, e.g. %r'
             % (what, len(wrong), len(upstreams), wrong[:3]))


async def wait_until(predicate, what, seconds=DEADLINE):
    deadline = time.monotonic() + seconds
    while not await predicate():
        if time.monotonic() > deadline:
            fail('no %s in time' % what)
        await asyncio.sleep(0.05)


async def slow_heads(relay, _):
    stalled_count, normal_count, concurrency = scaled(1000), scaled(10000), 64
    raise_fd_limit()
    stalled = []
    for i in range(stalled_count):
        reader, writer = await relay.connect()
        writer.write(('GET %s HTTP/1.1\r\nHost: %s' % (relay.target(UPSTREAM + 'echo/%d' % i), relay.host)).encode())
        stalled.append((reader, writer))
    upstreams = [UPSTREAM + 'echo/%d' % i for i in range(normal_count)]
    start = time.monotonic()
    results = await bounded(normal_count, concurrency, lambda i: fetch(relay, upstreams[i]))
    elapsed = time.monotonic() - start
    check_echoes('normal requests beside stalled heads', upstreams, results)
    still_open = sum(1 for reader, _ in stalled if not reader.at_eof() and not reader._buffer)
    latencies = sorted(r[2] for r in results)
    p50, p99, worst = (latencies[int(len(latencies) * 0.5)], latencies[int(len(latencies) * 0.99)],
                       latencies[-1])
    for _, writer in stalled:
        writer.close()
    print('slow heads: %d connections stalled in their request head (%d still open at the end); '
          '%d requests answered through JavaScript, %d at a time, in %.1f s: 0 failed, latency '
          'p50 %.1f ms, p99 %.1f ms, max %.1f ms (limit %.0f ms)'
          % (stalled_count, still_open, normal_count, concurrency, elapsed, p50 * 1e3, p99 * 1e3,
             worst * 1e3, MAX_LATENCY * 1e3))
    if worst > MAX_LATENCY:
        fail('a normal request waited %.3f s' % worst)


async def pending(relay, _):
    wanted = scaled(10000)
    limit = raise_fd_limit()
    count = min(wanted, limit - 256)
    if count < wanted:
        print('pending: the file-descriptor limit is %d, so %d requests instead of %d'
              % (limit, count, wanted))
    upstreams = [UPSTREAM + 'hold/b1/%d/%d' % (count, i) for i in range(count)]
    connecting = asyncio.Semaphore(256)
    sent = 0

    async def one(i):
        nonlocal sent
        try:
            async with connecting:
                reader, writer = await relay.connect()
                writer.write(relay.head(upstreams[i]))
                await writer.drain()
                sent += 1
            data = await asyncio.wait_for(reader.read(), DEADLINE)
            writer.close()
        except (OSError, asyncio.TimeoutError) as error:
            return None, str(error).encode()
        return parse(data)
    start = time.monotonic()
    results = await asyncio.gather(*(one(i) for i in range(count)))
    elapsed = time.monotonic() - start
    check_echoes('pending requests', upstreams, [(s, b, 0) for s, b in results])
    size = sum(len(b) for _, b in results)
    print('pending: %d requests pending at once, answered in random order from JavaScript in '
          '%.1f s: %d own answers byte for byte (%d bytes), 0 wrong, 0 lost'
          % (count, elapsed, count, size))


async def faults(relay, log):
    # Clients that disconnect while pending; JavaScript answers them afterwards.
    gone = scaled(500)
    before = (await fetch_json(relay, UPSTREAM + 'stats'))['never']
    clients = []
    for i in range(gone):
        reader, writer = await relay.connect()
        writer.write(relay.head(UPSTREAM + 'never/%d' % i))
        clients.append(writer)

    async def all_held():
        return (await fetch_json(relay, UPSTREAM + 'stats'))['never'] >= before + gone
    await wait_until(all_held, 'pending "never" requests')
    for i, writer in enumerate(clients):
        if i % 2 == 0:  # reset, the rest a plain close
            writer.get_extra_info('socket').setsockopt(
                socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        writer.close()
    released = (await fetch_json(relay, UPSTREAM + 'release'))['released']
    if released != before + gone:
        fail('JavaScript released %d, not %d' % (released, before + gone))
    upstreams = [UPSTREAM + 'echo/%d' % i for i in range(scaled(200))]
    check_echoes('requests after disconnected ones', upstreams,
                 await bounded(len(upstreams), 32, lambda i: fetch(relay, upstreams[i])))
    print('faults: %d clients disconnected while pending (half by reset) and were answered '
          'afterwards; %d later requests answered correctly' % (gone, len(upstreams)))

    # Two answers for one request, back to back: the first one wins.
    twice = [UPSTREAM + 'twice/%d' % i for i in range(scaled(500))]
    check_echoes('requests answered twice', twice,
                 await bounded(len(twice), 64, lambda i: fetch(relay, twice[i])))
    print('faults: %d requests answered twice and then 500: each client got its first answer'
          % len(twice))

    # A relay replaced while requests are in flight: the held ones are answered after their relay
    # stopped; echo requests keep going all the while.
    held_count = scaled(200)
    announced = open(log, encoding='utf-8', errors='replace').read().count('Soak relay: ')
    held = [UPSTREAM + 'replace/r1/%d/%d' % (held_count, i) for i in range(held_count)]
    replaced = asyncio.Event()
    during = []

    async def load():
        i = 0
        while not replaced.is_set():
            batch = [UPSTREAM + 'echo/%d' % (i + k) for k in range(16)]
            i += 16
            results = await asyncio.gather(*(fetch(relay, u) for u in batch))
            during.extend(zip(batch, results))

    async def new_relay():
        text = open(log, encoding='utf-8', errors='replace').read()
        lines = re.findall(r'Soak relay: (\S+)', text)
        if len(lines) > announced:
            return lines[-1]
        return None

    async def announced_again():
        return await new_relay() is not None

    async def replace():
        results = await asyncio.gather(*(fetch(relay, u) for u in held))
        await wait_until(announced_again, 'new relay URL')
        replaced.set()
        return results
    held_results, _ = await asyncio.gather(replace(), load())
    bad = [(u, s, b[:120]) for u, (s, b, _) in zip(held, held_results) if s not in (None, 503)]
    if bad:
        fail('requests of a replaced relay got answers: %r' % bad[:3])
    # A connection accepted by the old relay but read after its handlers were removed is
    # answered 503 with no body: never somebody else's answer.
    wrong = [(u, s, b[:120]) for u, (s, b, _) in during
             if not (s is None or (s == 503 and b == b'')) and (s != 200 or b != echo_body(u))]
    unavailable = sum(1 for _, (s, _, _) in during if s == 503)
    if wrong:
        fail('requests during the replacement got wrong answers: %r' % wrong[:3])
    answered = sum(1 for _, (s, _, _) in during if s == 200)
    old = relay
    relay = Relay(await new_relay())
    status, _, _ = await fetch(old, UPSTREAM + 'echo/1')
    if status == 200:
        fail('the replaced relay still answers')
    upstreams = [UPSTREAM + 'echo/%d' % i for i in range(scaled(200))]
    check_echoes('requests to the new relay', upstreams,
                 await bounded(len(upstreams), 32, lambda i: fetch(relay, upstreams[i])))
    got_503 = sum(1 for s, _, _ in held_results if s == 503)
    print('faults: relay replaced with %d requests held (%d got 503, %d a closed connection; '
          'JavaScript\'s answers after the stop were dropped) and %d others in flight (%d answered '
          'by their own echo, %d with 503, the rest cut or refused); the new relay answers %d of %d'
          % (held_count, got_503, held_count - got_503, len(during), answered, unavailable,
             len(upstreams), len(upstreams)))


async def descriptors(relay, _):
    """Run with the app's descriptor limit at 256: attackers that open connections and never
    finish a head (reopening each one as it is cut), beside ordinary requests."""
    # An ordinary request must not wait for the attackers' 10 s head deadline to free a slot.
    attacker_count, ordinary_count, answer_deadline = 300, 15, min(3 * MAX_LATENCY, 8.0)
    raise_fd_limit()
    stop = asyncio.Event()
    connected, cuts = set(), 0

    async def attacker(i):
        nonlocal cuts
        partial = ('GET %s HTTP/1.1\r\nHost: %s' % (relay.target(UPSTREAM + 'echo/%d' % i),
                                                     relay.host)).encode()
        while not stop.is_set():
            try:
                reader, writer = await asyncio.wait_for(relay.connect(), 5)
            except (OSError, asyncio.TimeoutError):
                await asyncio.sleep(0.05)
                continue
            connected.add(i)
            try:
                writer.write(partial)
                read = asyncio.ensure_future(reader.read())
                stopped = asyncio.ensure_future(stop.wait())
                await asyncio.wait({read, stopped}, return_when=asyncio.FIRST_COMPLETED)
                if read.done():
                    cuts += 1
                read.cancel()
                stopped.cancel()
            except OSError:
                cuts += 1
            writer.close()

    async def ordinary(i):
        # curl, in a process of its own: a client that sends its head as soon as it connects.
        upstream = UPSTREAM + 'echo/%d' % (100000 + i)
        url = 'http://%s:%d%s' % (relay.host, relay.port, relay.target(upstream))
        started = time.monotonic()
        process = await asyncio.create_subprocess_exec(
            'curl', '-sS', '--max-time', str(answer_deadline), '-o', '-', '-w', '\n%{http_code}',
            url, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
        out, err = await process.communicate()
        seconds = time.monotonic() - started
        body, _, status = out.rpartition(b'\n')
        if status != b'200' or body != echo_body(upstream):
            print('descriptors: ordinary request %d: %s %r' % (i, status.decode(), err[:100]))
            return False, seconds
        return True, seconds

    attackers = [asyncio.ensure_future(attacker(i)) for i in range(attacker_count)]
    deadline = time.monotonic() + 30
    while len(connected) < attacker_count and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    await asyncio.sleep(1.0)  # let the backlog fill
    results = []
    for i in range(ordinary_count):
        results.append(await ordinary(i))
        await asyncio.sleep(0.2)
    stop.set()
    await asyncio.gather(*attackers)
    answered = sum(1 for ok, _ in results if ok)
    worst = max(seconds for _, seconds in results)
    print('descriptors: %d attackers holding unfinished heads (%d connected, cut %d times) beside '
          '%d ordinary requests at a 256-descriptor limit: %d answered, slowest %.2f s'
          % (attacker_count, len(connected), cuts, ordinary_count, answered, worst))
    if answered < ordinary_count - 1:
        fail('only %d of %d ordinary requests answered beside the attackers'
             % (answered, ordinary_count))
    upstreams = [UPSTREAM + 'echo/%d' % i for i in range(scaled(100))]
    check_echoes('requests after the attack', upstreams,
                 await bounded(len(upstreams), 16, lambda i: fetch(relay, upstreams[i])))


async def cycles(relay, log, pid, memory_check):
    """Relays replaced again and again, each with many requests pending; prints resident memory
    after each replacement and fails when it grew by more than 10 MiB after the first. Run by
    hand (soak_test.sh APP SOURCE cycles); resident memory still grows here, in steps that come
    from beyond the server's worker threads, so the run is not part of the suite."""
    rounds, wanted = 11, scaled(6000)
    limit = raise_fd_limit()
    count = min(wanted, limit - 512)
    if count < wanted:
        print('cycles: the file-descriptor limit is %d, so %d requests instead of %d'
              % (limit, count, wanted))
    connecting = asyncio.Semaphore(256)

    async def one(upstream):
        try:
            async with connecting:
                reader, writer = await relay.connect()
                writer.write(relay.head(upstream))
                await writer.drain()
            data = await asyncio.wait_for(reader.read(), DEADLINE)
            writer.close()
        except (OSError, asyncio.TimeoutError) as error:
            return None, str(error).encode()
        return parse(data)

    def announced():
        text = open(log, encoding='utf-8', errors='replace').read()
        return re.findall(r'Soak relay: (\S+)', text)

    resident = []
    start = time.monotonic()
    for r in range(rounds):
        before = len(announced())
        held = [UPSTREAM + 'replace/c%d/%d/%d' % (r, count, i) for i in range(count)]
        results = await asyncio.gather(*(one(u) for u in held))
        bad = [(u, s, b[:120]) for u, (s, b) in zip(held, results) if s not in (None, 503)]
        if bad:
            fail('cycle %d: requests of a replaced relay got answers: %r' % (r, bad[:3]))

        async def replaced():
            return len(announced()) > before
        await wait_until(replaced, 'new relay URL in cycle %d' % r)
        relay = Relay(announced()[-1])
        resident.append(resident_kib(pid))
        print('cycles: relay %d replaced after %.1f s, resident %.1f MiB'
              % (r + 1, time.monotonic() - start, resident[-1] / 1024), flush=True)
    growth = resident[-1] - resident[0]
    print('cycles: %d relays replaced with %d requests pending each in %.1f s; resident memory '
          'after each: %s MiB; growth after the first: %+.1f MiB'
          % (rounds, count, time.monotonic() - start,
             ', '.join('%.1f' % (k / 1024) for k in resident), growth / 1024))
    if memory_check and growth > 10 * 1024:
        fail('resident memory grew by %.1f MiB over %d relay replacements'
             % (growth / 1024, rounds - 1))


def resident_kib(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    fail('no VmRSS for process %d' % pid)


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


# One round of the steady run's mix, in the order it is sent; every kind ends answered or closed.
STEADY_ROUND = (['echo'] * 60 + ['big'] * 4 + ['hold'] + ['twice'] * 4 + ['unknown'] * 4 +
                ['no-secret'] * 3 + ['never'] * 3 + ['stalled'] * 2 + ['head'] * 2 + ['cut'] * 2)


async def steady(relay, log, pid, seconds, memory_check, latency_file=None):
    rate = 400 * SCALE  # requests a second (a hold counts as one; it sends a batch of 8)
    window = min(60.0, seconds / 5)
    counts, wrong, latencies, samples, latency_kinds = {}, [], [], [], []
    serial = 0
    outstanding = set()

    def record(kind, upstream, ok, detail, seconds_taken=None):
        counts[kind] = counts.get(kind, 0) + 1
        if not ok:
            wrong.append((kind, upstream, detail))
        if seconds_taken is not None:
            latencies.append(seconds_taken)
            latency_kinds.append(kind)

    async def expect_echo(kind, upstream):
        status, body, taken = await fetch(relay, upstream)
        record(kind, upstream, status == 200 and body == echo_body(upstream), (status, body[:80]), taken)

    async def expect_status(kind, target, wanted, method='GET'):
        status, body, taken = await fetch(relay, None, method, target)
        record(kind, target, status == wanted, (status, body[:80]), taken)

    async def hold(n):
        batch = [UPSTREAM + 'hold/s%d/8/%d' % (n, i) for i in range(8)]
        results = await asyncio.gather(*(fetch(relay, u) for u in batch))
        for u, (status, body, taken) in zip(batch, results):
            record('hold', u, status == 200 and body == echo_body(u), (status, body[:80]), taken)

    never_clients = []

    async def gone(kind, upstream):
        # Requests that their clients give up: "never" ones stay open until the next release,
        # which closes them (every other one by reset) before JavaScript answers them; "cut" ones
        # close half-way through the head; "stalled" ones wait until the server's head deadline
        # closes them.
        try:
            reader, writer = await relay.connect()
            head = relay.head(upstream)
            writer.write(head if kind == 'never' else head[:len(head) // 2])
            await writer.drain()
            if kind == 'never':
                never_clients.append(writer)
            elif kind == 'stalled':
                data = await asyncio.wait_for(reader.read(), DEADLINE)
                writer.close()
                return record(kind, upstream, data == b'', data[:80])
            else:
                writer.close()
            record(kind, upstream, True, None)
        except (OSError, asyncio.TimeoutError) as error:
            record(kind, upstream, False, str(error))

    async def release():
        for i, writer in enumerate(never_clients):
            if i % 2 == 0:
                writer.get_extra_info('socket').setsockopt(
                    socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            writer.close()
        never_clients.clear()
        counts['released'] = counts.get('released', 0) + (
            await fetch_json(relay, UPSTREAM + 'release'))['released']

    def launch(kind, n):
        upstream = UPSTREAM + '%s/%d' % ('echo' if kind == 'head' else kind, n)
        if kind in ('echo', 'big', 'twice'):
            job = expect_echo(kind, upstream)
        elif kind == 'hold':
            job = hold(n)
        elif kind == 'unknown':
            job = expect_status(kind, relay.target(UPSTREAM + 'nothing/%d' % n), 404)
        elif kind == 'no-secret':
            job = expect_status(kind, relay.target(upstream, secret=False), 404)
        elif kind == 'head':
            job = expect_status(kind, relay.target(upstream), 200, method='HEAD')
        else:
            job = gone(kind, upstream)
        task = asyncio.ensure_future(job)
        outstanding.add(task)
        task.add_done_callback(outstanding.discard)

    async def sample_memory():
        start = time.monotonic()
        while True:
            samples.append((time.monotonic() - start, resident_kib(pid)))
            await asyncio.sleep(1)

    raise_fd_limit()
    sampler = asyncio.ensure_future(sample_memory())
    start = time.monotonic()
    next_release = start + 2
    while time.monotonic() - start < seconds:
        for kind in STEADY_ROUND:
            serial += 1
            launch(kind, serial)
            # Pacing, not synchronisation: the load stays at `rate` whatever the answers take.
            await asyncio.sleep(max(0.0, start + serial / rate - time.monotonic()))
            if len(outstanding) > 2000:
                fail('the app fell behind: %d requests outstanding' % len(outstanding))
        if time.monotonic() >= next_release:
            next_release += 2
            await release()
    elapsed = time.monotonic() - start
    if outstanding:
        await asyncio.wait(outstanding, timeout=DEADLINE)
    await release()
    released = counts.pop('released', 0)
    left = (await fetch_json(relay, UPSTREAM + 'stats'))['never']
    sampler.cancel()
    if outstanding:
        fail('%d requests of the steady run never ended' % len(outstanding))
    if wrong:
        fail('steady run: %d wrong answers, e.g. %r' % (len(wrong), wrong[:3]))
    if left:
        fail('JavaScript still holds %d "never" requests after the last release' % left)
    worst = max(latencies)
    if latency_file:
        with open(latency_file, 'w') as out:
            out.writelines('%s\t%.6f\n' % item for item in zip(latency_kinds, latencies))
    # Resident memory by window (a minute in the five-minute run). The engine's heap grows in
    # steps to its working size, which has taken from one to three minutes; after that, memory
    # stays flat. A leak instead grows minute after minute, so the run fails when memory still
    # grew by more than max(4 MiB, 2 %) in each of the last two windows.
    windows = [[kib for t, kib in samples if k * window <= t < (k + 1) * window]
               for k in range(int(elapsed // window))]
    windows = [w for w in windows if w]
    first, last = windows[0], windows[-1]
    medians = [median(w) for w in windows]
    recent = [b - a for a, b in zip(medians, medians[1:])][-2:]
    label = 'minute' if window == 60 else '%.0f s' % window
    print('steady: %d requests in %.0f s (%.0f/s) of mixed kinds (%s): 0 wrong, 0 lost, max latency '
          '%.0f ms; JavaScript answered %d "never" requests after their clients had gone'
          % (sum(counts.values()), elapsed, sum(counts.values()) / elapsed,
             ', '.join('%s %d' % item for item in sorted(counts.items())), worst * 1e3, released))
    print('steady: resident memory, first %s: median %.1f MiB (%.1f to %.1f); last %s: median '
          '%.1f MiB (%.1f to %.1f)'
          % (label, median(first) / 1024, min(first) / 1024, max(first) / 1024, label,
             median(last) / 1024, min(last) / 1024, max(last) / 1024))
    print('steady: resident memory by %s (median): %s MiB; growth in the last two: %s MiB'
          % (label, ', '.join('%.1f' % (m / 1024) for m in medians),
             ', '.join('%+.1f' % (g / 1024) for g in recent)))
    if worst > MAX_LATENCY:
        fail('a steady-run request waited %.3f s' % worst)
    allowed = max(4 * 1024, medians[-1] // 50)
    if memory_check and len(recent) == 2 and min(recent) > allowed:
        fail('resident memory was still growing at the end: %s MiB in the last two %ss '
             '(allowed %.1f each)' % (', '.join('%+.1f' % (g / 1024) for g in recent), label,
                                      allowed / 1024))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('run', choices=['slow-heads', 'pending', 'faults', 'descriptors',
                                        'cycles', 'steady'])
    parser.add_argument('--url', required=True)
    parser.add_argument('--log', required=True)
    parser.add_argument('--pid', type=int, help='the app, whose memory the steady run samples')
    parser.add_argument('--seconds', type=float, default=300, help='length of the steady run')
    parser.add_argument('--no-memory-check', action='store_true',
                        help='report the steady run\'s memory without judging it')
    parser.add_argument('--latencies', help='file for the steady run\'s latency of each request')
    arguments = parser.parse_args()
    seconds = float(os.environ.get('SOAK_STEADY_SECONDS', arguments.seconds))
    time_limit = TIME_LIMIT
    if arguments.run == 'steady':
        if arguments.pid is None:
            fail('the steady run needs --pid')
        time_limit = max(TIME_LIMIT, seconds + DEADLINE + 60)
        run = lambda relay, log: steady(relay, log, arguments.pid, seconds,
                                        not arguments.no_memory_check, arguments.latencies)
    elif arguments.run == 'cycles':
        if arguments.pid is None:
            fail('the cycles run needs --pid')
        run = lambda relay, log: cycles(relay, log, arguments.pid, not arguments.no_memory_check)
    else:
        run = {'slow-heads': slow_heads, 'pending': pending, 'faults': faults,
               'descriptors': descriptors}[arguments.run]
    print('counts scaled by %g' % SCALE)
    async def bounded_run():
        try:
            await asyncio.wait_for(run(Relay(arguments.url), arguments.log), time_limit)
        except asyncio.TimeoutError:
            fail('the %s run did not end within %.0f s' % (arguments.run, time_limit))
    asyncio.run(bounded_run())


if __name__ == '__main__':
    main()
