# The relay's opt-in options through the real app and real clients: byte ranges (curl -r, ffmpeg
# seeking in an MP4 whose index is at its end), keep-alive (curl with several URLs), request
# details, a streamed answer, a client that hangs up and a request that times out.
source "$(dirname "$0")/lib.sh"

cp -r "$source_dir/tests/e2e/apps/relay_options.app" "$work/app"
mkdir -p "$work/app/media"
# Six seconds, a key frame each second, the index ("moov") written last: a player must seek.
ffmpeg -v error -f lavfi -i testsrc=duration=6:size=160x120:rate=25 -c:v mpeg4 -g 25 \
  "$work/app/media/clip.mp4" || fail "ffmpeg could not make the clip"
clip=$work/app/media/clip.mp4
size=$(stat -c %s "$clip")

start_app --app "$work/app" --network cellular
wait_for stderr '^RELAY never ' 30 >/dev/null
relay() { grep -m 1 "^RELAY $1 " "$work/stderr" | cut -d' ' -f3; }
! grep -q 'CHECK .* FAIL' "$work/stderr" || fail "$(grep 'CHECK .* FAIL' "$work/stderr")"

# Byte ranges: 206 with its window, 416 past the end, 200 for several ranges.
headers=$(curl -sS -m 20 -r 100-199 -D - -o "$work/part" "$(relay clip)" | tr -d '\r')
grep -q '^HTTP/1.1 206' <<<"$headers" || fail "range: $headers"
grep -qi "^content-range: bytes 100-199/$size\$" <<<"$headers" || fail "range: $headers"
grep -qi '^accept-ranges: bytes$' <<<"$headers" || fail "range: $headers"
cmp "$work/part" <(tail -c +101 "$clip" | head -c 100) || fail "the range's bytes differ"
curl -sS -m 20 -r -64 -o "$work/tail" "$(relay clip)"
cmp "$work/tail" <(tail -c 64 "$clip") || fail "the suffix range's bytes differ"
status=$(curl -s -m 20 -r "$size-" -o /dev/null -w '%{http_code}' "$(relay clip)")
[ "$status" = 416 ] || fail "a range past the end got $status"
status=$(curl -s -m 20 -r 0-1,5-6 -o "$work/whole" -w '%{http_code}' "$(relay clip)")
[ "$status" = 200 ] && cmp -s "$work/whole" "$clip" || fail "several ranges got $status"

# Seeking: ffmpeg reads the index at the end and starts at 4 s.
ffmpeg -v error -ss 4 -i "$(relay clip)" -f framemd5 "$work/seeked" || fail "ffmpeg could not seek"
frames=$(grep -vc '^#' "$work/seeked")
[ "$frames" -ge 40 ] && [ "$frames" -le 60 ] || fail "seeking to 4 s of 6 s decoded $frames frames"

# Keep-alive: three requests on one connection, answered in order.
curl -sS -m 20 -v -o /dev/null -o /dev/null -o /dev/null "$(relay details)" "$(relay details)" \
  "$(relay clip)" 2>"$work/keepalive" || fail "keep-alive requests failed"
reused=$(grep -c 'Re-using existing connection' "$work/keepalive" || true)
[ "$reused" -ge 2 ] || fail "the connection was not reused: $(grep -i 'connect' "$work/keepalive")"
! grep -qi '^< connection: close' "$work/keepalive" || fail "keep-alive answers say Connection: Close"

# Request details; the answer is the bytes of a DataView's window.
body=$(curl -sS -m 20 -H 'X-Token: t0k' "$(relay details)")
[ "$body" = GET ] || fail "details body: $body"
wait_for stderr '^DETAILS GET t0k$' 10 >/dev/null
curl -sS -m 20 -I "$(relay details)" >/dev/null
wait_for stderr '^DETAILS HEAD -$' 10 >/dev/null

# A streamed answer: chunked on a persistent connection.
headers=$(curl -sS -m 20 -D - -o "$work/stream" "$(relay stream)" | tr -d '\r')
grep -qi '^transfer-encoding: chunked$' <<<"$headers" || fail "stream: $headers"
grep -qi '^x-stream: yes$' <<<"$headers" || fail "stream: $headers"
[ "$(cat "$work/stream")" = 'part1 part2' ] || fail "stream body: $(cat "$work/stream")"
wait_for stderr '^STREAM done$' 10 >/dev/null

# A client that hangs up: JavaScript hears of it. A request nobody answers: 504 after 2 s.
curl -s -m 1 -o /dev/null "$(relay hang)" || true
wait_for stderr '^CANCELLED hang$' 10 >/dev/null
status=$(curl -s -m 20 -o /dev/null -w '%{http_code}' "$(relay never)")
[ "$status" = 504 ] || fail "an unanswered request got $status"
wait_for stderr '^CANCELLED never$' 10 >/dev/null

! grep -q 'CHECK .* FAIL' "$work/stderr" || fail "$(grep 'CHECK .* FAIL' "$work/stderr")"
! grep -q 'not a supported event' "$work/stderr" || fail "$(grep 'not a supported event' "$work/stderr")"
stop_app
echo "PASS: ranges, seeking, keep-alive, details, streams, hang-ups and timeouts through the relay"
