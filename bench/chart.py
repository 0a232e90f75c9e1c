#!/usr/bin/env python3
"""Draws the charts of bench/run as SVG files, with the standard library only.

  chart.py --results FILE --latencies FILE --out DIR

--results holds the figures of bench/run as KEY=VALUE lines (see bench/run); --latencies the
steady soak run's requests as "KIND<TAB>SECONDS" lines (tests/soak/soak_client.py --latencies).
Writes DIR/bench-throughput.svg (requests per second of each road beside its peer, with the
ratios) and DIR/bench-latency.svg (latency percentiles of the steady run by kind of request). The
titles carry the date and the number of cores of the run.
"""
import argparse
import math
import os
import sys
from xml.sax.saxutils import escape

WIDTH = 860
FONT = 'font-family="DejaVu Sans, Verdana, sans-serif"'
RELAY_COLOUR = '#0072B2'
PEER_COLOUR = '#E69F00'
PERCENTILES = [(0.5, 'p50', '#56B4E9'), (0.9, 'p90', '#0072B2'), (0.99, 'p99', '#009E73'),
               (0.999, 'p99.9', '#E69F00'), (1.0, 'max', '#D55E00')]


def read_results(path):
    results = {}
    with open(path) as lines:
        for line in lines:
            key, sep, value = line.strip().partition('=')
            if sep:
                results[key] = value
    return results


def number(results, key):
    try:
        value = float(results.get(key, ''))
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def text(x, y, content, size=12, anchor='start', weight='normal', colour='#222'):
    return ('<text x="%.1f" y="%.1f" font-size="%d" text-anchor="%s" font-weight="%s" fill="%s" %s>'
            '%s</text>' % (x, y, size, anchor, weight, colour, FONT, escape(content)))


def svg(height, body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '<rect width="100%%" height="100%%" fill="white"/>\n%s\n</svg>\n'
            % (WIDTH, height, WIDTH, height, '\n'.join(body)))


def heading(results, title, subtitle):
    stamp = '%s, %s cores' % (results.get('date', '?'), results.get('cores', '?'))
    return [text(20, 28, '%s (%s)' % (title, stamp), size=16, weight='bold'),
            text(20, 48, subtitle, size=11, colour='#555')]


def throughput_chart(results):
    nginx, relay, bridge = (number(results, k) for k in ('nginx', 'relay', 'bridge'))
    app, node = number(results, 'app'), number(results, 'node')
    roads = [
        ('1 KiB answered natively', ('relay, native delegate', relay), ('nginx, 1 KiB file', nginx),
         'of nginx (target 0.8)'),
        ('1 KiB through the bridge', ('relay, through the bridge', bridge),
         ('relay, native delegate', relay), 'of native (target 0.7)'),
        ('1 KiB answered from JavaScript', ('the app: relay through JavaScript', app),
         ('Node.js http server', node), 'of Node.js (target 2)'),
    ]
    top = max([v for _, (_, a), (_, b), _ in roads for v in (a, b) if v] or [1])
    bar_left, bar_width, bar_height = 270, 400, 18
    body = heading(results, 'Relay throughput beside its peers',
                   'wrk, one connection per request, %s connections, %s server threads, %s s a run, '
                   'loopback; load average %s at the start'
                   % (results.get('connections', '?'), results.get('threads', '?'),
                      results.get('seconds', '?'), results.get('load', '?')))
    y = 78
    for group, (name, value), (peer_name, peer), target in roads:
        ratio = ': %.2f %s' % (value / peer, target) if value and peer else ''
        body.append(text(20, y, group + ratio, size=13, weight='bold'))
        y += 10
        for bar_name, bar_value, colour in ((name, value, RELAY_COLOUR),
                                            (peer_name, peer, PEER_COLOUR)):
            body.append(text(bar_left - 10, y + 13, bar_name, anchor='end'))
            if bar_value is None:
                body.append(text(bar_left, y + 13, 'not measured', colour='#888'))
            else:
                length = max(1.0, bar_width * bar_value / top)
                body.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>'
                            % (bar_left, y, length, bar_height, colour))
                body.append(text(bar_left + length + 6, y + 13, '{:,.0f}/s'.format(bar_value)))
            y += bar_height + 4
        y += 18
    notes = []
    big_rate, big_ms = number(results, 'big_rate'), number(results, 'big_ms')
    if big_rate is not None:
        notes.append('4 MiB answers: %.1f requests/s = %.2f GB/s of body' %
                     (big_rate, big_rate * 4194304 / 1e9))
    if big_ms is not None:
        notes.append('4 MiB answered from JavaScript: %.1f ms to the last byte (median of 9)' % big_ms)
    if notes:
        body.append(text(20, y, '; '.join(notes), size=11, colour='#555'))
        y += 10
    return svg(y + 12, body)


def percentile(sorted_values, p):
    if p >= 1.0:
        return sorted_values[-1]
    return sorted_values[min(len(sorted_values) - 1, max(0, math.ceil(p * len(sorted_values)) - 1))]


def latency_chart(results, samples):
    by_kind = {}
    for kind, seconds in samples:
        by_kind.setdefault(kind, []).append(seconds * 1e3)
    every = sorted(ms for values in by_kind.values() for ms in values)
    rows = [('all requests', every)] + [(k, sorted(v)) for k, v in
                                         sorted(by_kind.items(), key=lambda item: -len(item[1]))]
    low = min(v for v in every if v > 0) if any(v > 0 for v in every) else 0.1
    decade_low = math.floor(math.log10(low))
    decade_high = max(decade_low + 1, math.ceil(math.log10(max(every))))
    bar_left, bar_width, bar_height = 220, 560, 9

    def x_of(ms):
        ms = max(ms, 10 ** decade_low)
        return bar_left + bar_width * (math.log10(ms) - decade_low) / (decade_high - decade_low)

    seconds = number(results, 'soak_seconds') or 0
    body = heading(results, 'Latency in the steady soak run',
                   '%s requests of mixed kinds in %.0f s (%.0f/s), from connect to the last byte, '
                   'client on loopback; load average %s at the start'
                   % ('{:,}'.format(len(every)), seconds, len(every) / seconds if seconds else 0,
                      results.get('load', '?')))
    legend_x = 20
    for _, name, colour in PERCENTILES:
        body.append('<rect x="%d" y="60" width="12" height="12" fill="%s"/>' % (legend_x, colour))
        body.append(text(legend_x + 16, 70, name, size=11))
        legend_x += 70
    top = 90
    row_height = bar_height * len(PERCENTILES) + 16
    axis_bottom = top + row_height * len(rows)
    for decade in range(decade_low, decade_high + 1):
        x = x_of(10 ** decade)
        body.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>'
                    % (x, top - 6, x, axis_bottom))
        label = ('%g ms' % (10 ** decade)) if decade >= 0 else ('%.*f ms' % (-decade, 10 ** decade))
        body.append(text(x, axis_bottom + 16, label, size=11, anchor='middle', colour='#555'))
    y = top
    for name, values in rows:
        body.append(text(bar_left - 10, y + row_height / 2, name, size=12, anchor='end',
                         weight='bold' if name == 'all requests' else 'normal'))
        body.append(text(bar_left - 10, y + row_height / 2 + 14, '{:,}'.format(len(values)),
                         size=10, anchor='end', colour='#777'))
        for i, (p, _, colour) in enumerate(PERCENTILES):
            ms = percentile(values, p)
            bar_y = y + i * bar_height
            length = max(1.0, x_of(ms) - bar_left)
            body.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>'
                        % (bar_left, bar_y, length, bar_height - 1, colour))
            body.append(text(bar_left + length + 4, bar_y + bar_height - 1,
                             '%.1f' % ms if ms < 100 else '%.0f' % ms, size=9))
        y += row_height
    body.append(text(bar_left + bar_width / 2, axis_bottom + 34, 'milliseconds, log scale',
                     size=11, anchor='middle', colour='#555'))
    return svg(axis_bottom + 46, body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--results', required=True)
    parser.add_argument('--latencies')
    parser.add_argument('--out', required=True)
    arguments = parser.parse_args()
    results = read_results(arguments.results)
    os.makedirs(arguments.out, exist_ok=True)
    written = []
    path = os.path.join(arguments.out, 'bench-throughput.svg')
    with open(path, 'w') as out:
        out.write(throughput_chart(results))
    written.append(path)
    if arguments.latencies:
        samples = []
        with open(arguments.latencies) as lines:
            for line in lines:
                kind, _, seconds = line.strip().partition('\t')
                try:
                    samples.append((kind, float(seconds)))
                except ValueError:
                    continue
        if samples:
            path = os.path.join(arguments.out, 'bench-latency.svg')
            with open(path, 'w') as out:
                out.write(latency_chart(results, samples))
            written.append(path)
        else:
            print('chart.py: no latencies in %s' % arguments.latencies, file=sys.stderr)
    print('charts: ' + ', '.join(written))


if __name__ == '__main__':
    main()
