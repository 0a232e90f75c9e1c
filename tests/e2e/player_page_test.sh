# The example app's player page plays the sample stream in Debian's headless Chromium, through
# the relay: with hls.js, and with the browser's own HLS. Each run must pass 5 s of the stream with
# no error shown, no uncaught exception and no console error; a screenshot of each is kept in the
# build folder. The page and hls.min.js come only from the player folder's regular files, and
# only as the kinds it serves.
# Usage: player_page_test.sh APP SOURCE_DIR BUILT_PACKAGE SCREENSHOT_DIR
source "$(dirname "$0")/lib.sh"
package=$3
shots=$4
chromium=/usr/bin/chromium
[ -x "$chromium" ] || fail "$chromium is missing (scripts/install-deps installs it)"
command -v node >/dev/null || fail "node is missing"
[ -f "$package/player/hls.min.js" ] || fail "the built package has no player/hls.min.js"

# A copy, with links out of the player folder that must not be followed.
cp -r "$package" "$work/app"
ln -s ../main.jsbundle "$work/app/player/bundle.js"
ln -s /dev/zero "$work/app/player/zero.js"
start_app --app "$work/app" --network cellular
page=$(wait_for stderr 'Open in a browser: http' 60 | sed 's/.*Open in a browser: //')
case $page in http://localhost:*/player/index.html) ;; *) fail "the page is not on loopback: $page" ;; esac

# What the page shows, and the video's position, read each 100 ms until 5 s have played.
watch='(() => {
  const video = document.querySelector("video");
  const state = document.getElementById("state");
  if (!video || !state) return null;
  const shown = state.dataset.state;
  return {
    done: video.currentTime > 5 && (shown === "playing" || shown === "ended"),
    failed: shown === "error" || video.error ? state.textContent : null,
    state: state.textContent, engine: document.getElementById("engine").textContent,
    currentTime: video.currentTime, width: video.videoWidth, height: video.videoHeight,
  };
})()'

# name  query  the engine the page must name
while read -r name query engine; do
  [ "$query" != - ] || query=""
  out=$(node "$(dirname "$0")/player_page.js" "$chromium" "$page$query" "$shots/player_page_$name.png" \
    "$watch" 40) || fail "$name: the page did not play 5 s of the stream: $out"
  grep -q "\"engine\":\"($engine" <<<"$out" || fail "$name: the page played with another engine: $out"
  grep -q '"width":320,"height":180' <<<"$out" || fail "$name: the video is not 320x180: $out"
  echo "$name: $out"
done <<'EOF'
hls.js  -  hls.js
native  ?engine=native  the browser's own HLS
EOF

# Only the player folder's pages, scripts and style sheets; nothing else of the package.
base=${page%index.html}
for name in hls.min.js:200 index.html:200 hls.js.LICENSE:404 ../Info.plist:404 ../main.jsbundle:404 \
  %252e%252e/main.jsbundle:404 missing.js:404 bundle.js:404 zero.js:404; do
  status=$(curl -s --path-as-is -o /dev/null -w '%{http_code}' "$base${name%:*}")
  [ "$status" = "${name##*:}" ] || fail "player/${name%:*} got $status, not ${name##*:}"
done
headers=$(curl -sS -D - -o "$work/hls.min.js" "${base}hls.min.js")
grep -qi '^content-type: text/javascript; charset=utf-8' <<<"$headers" || fail "hls.min.js type: $headers"
cmp "$work/hls.min.js" "$package/player/hls.min.js" || fail "hls.min.js came back changed"

stop_app
echo "PASS: the player page plays the stream in Chromium with hls.js and natively"
