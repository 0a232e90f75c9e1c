# The relay as a library of another program: `cmake --install` into a fresh prefix, then
# examples/embed built against it twice, with find_package(ZmRelay CONFIG) and with pkg-config
# (zmrelay.pc); each build's program must answer a relay URL from its C++ delegate.
#   embed_test.sh BUILD-DIR SOURCE-DIR CXX-COMPILER [SANITIZE]
set -euo pipefail
build_dir=$1
source_dir=$2
compiler=$3
sanitize=${4:-}
work=$(mktemp -d)
pid=""
cleanup() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$work/out" "$work/err" >&2 2>/dev/null || true
  exit 1
}

flags=""
[ -z "$sanitize" ] || flags="-fsanitize=$sanitize -fno-omit-frame-pointer"

cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" ||
  fail "cmake --install failed: $(cat "$work/install.log")"
for header in zmlib_react_player/zm_relay.h platform/network/http_server.h \
  platform/device/device.h platform/dispatch/dispatch.h; do
  [ -f "$work/prefix/include/$header" ] || fail "no include/$header installed"
done

cmake -S "$source_dir/examples/embed" -B "$work/embed" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" >"$work/configure.log" 2>&1 ||
  fail "configuring examples/embed failed: $(cat "$work/configure.log")"
cmake --build "$work/embed" >"$work/build.log" 2>&1 ||
  fail "building examples/embed failed: $(cat "$work/build.log")"

export PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig
[ "$(pkg-config --modversion zmrelay)" = "$(sed -n 's/^project(quorvanel VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")" ] ||
  fail "zmrelay.pc has version $(pkg-config --modversion zmrelay)"
# shellcheck disable=SC2046,SC2086 # the flags are split on purpose
"$compiler" -std=c++20 $flags -o "$work/relay_embed_pc" "$source_dir/examples/embed/main.cpp" \
  $(pkg-config --cflags --libs zmrelay) 2>"$work/pc.log" ||
  fail "building with pkg-config failed: $(cat "$work/pc.log")"

upstream='https://example.com/show/1.m3u8?token=a%20b'
for program in "$work/embed/relay_embed" "$work/relay_embed_pc"; do
  "$program" "$upstream" >"$work/out" 2>"$work/err" &
  pid=$!
  deadline=$((SECONDS + 30))
  until grep -q '^http://' "$work/out"; do
    kill -0 "$pid" 2>/dev/null || fail "$program ended before printing its relay URL"
    [ $SECONDS -lt $deadline ] || fail "$program printed no relay URL in time"
    sleep 0.05
  done
  url=$(head -n 1 "$work/out")
  case $url in
    http://localhost:*|http://127.0.0.1:*) ;;
    *) fail "the relay URL $url is not on loopback" ;;
  esac
  body=$(curl -sS --max-time 10 -w '|%{http_code}|%{content_type}' "$url") ||
    fail "curl could not fetch $url"
  [ "$body" = "Answered from C++ for $upstream"$'\n'"|200|text/plain; charset=utf-8" ] ||
    fail "$program answered '$body'"
  # Without the relay's secret, the delegate is never asked.
  base=$(printf '%s' "$url" | sed -E 's|^(http://[^/]+)/.*|\1|')
  status=$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' "$base/$upstream") ||
    fail "curl could not fetch $base/$upstream"
  [ "$status" = 404 ] || fail "without the secret: $status, not 404"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "$program ended with status $status on SIGTERM"
  echo "PASS: $(basename "$program") answered from C++ through the installed relay library"
done
