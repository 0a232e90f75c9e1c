# The example app serves its sample HLS stream through the relay, answered from JavaScript:
# ffprobe and ffmpeg read it and decode every frame; curl sees each answer kind.
source "$(dirname "$0")/lib.sh"

start_app --app "$source_dir/examples/Quorvanel.app" --network cellular
url=$(wait_for stderr 'Sample stream: http' 60 | sed 's/.*Sample stream: //')
case $url in http://localhost:*) ;; *) fail "the stream is not on loopback: $url" ;; esac

# Every frame decodes: 6 seconds at 25 frames per second.
frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of default=noprint_wrappers=1:nokey=1 "$url" | sed -n 1p) || fail "ffprobe could not read $url"
[ "$frames" -eq 150 ] || fail "ffprobe decoded $frames video frames, not 150"
ffmpeg -v error -xerror -i "$url" -f null - || fail "ffmpeg could not decode the stream"

# The playlist comes back rewritten to relay URLs, not cached.
headers=$(curl -sS -D - -o "$work/playlist" "$url")
grep -q '^HTTP/1.1 200' <<<"$headers" || fail "playlist status: $headers"
grep -qi '^content-type: application/vnd.apple.mpegurl' <<<"$headers" || fail "playlist type: $headers"
grep -qi '^cache-control: no-cache' <<<"$headers" || fail "playlist cache-control: $headers"
grep -qi '^connection: close' <<<"$headers" || fail "playlist connection: $headers"
grep -q '^http://localhost:.*segment0.ts$' "$work/playlist" || fail "playlist not rewritten: $(cat "$work/playlist")"

# A path the app does not serve is answered 404 by JavaScript; a request without the relay's
# secret is answered 404 by the relay and never reaches JavaScript.
base=${url%%/file*}
status=$(curl -s -o /dev/null -w '%{http_code}' "$base/file:///etc/passwd")
[ "$status" = 404 ] || fail "an unknown path got $status"
root=${url%/*/file*}
status=$(curl -s -o /dev/null -w '%{http_code}' "$root/file:///etc/passwd")
[ "$status" = 404 ] || fail "a request without the secret got $status"
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$url")
[ "$status" = 501 ] || fail "POST got $status"
# HEAD is answered as GET, without the body.
head=$(curl -sS -I "$url") || fail "HEAD failed"
grep -q '^HTTP/1.1 200' <<<"$head" || fail "HEAD status: $head"
grep -qi '^content-length: [1-9]' <<<"$head" || fail "HEAD content-length: $head"

stop_app
echo "PASS: stream through the relay, $frames frames"
