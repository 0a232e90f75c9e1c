# The test app calls every method of the app's modules from JavaScript and hears the system
# modules' events: curl requests the relay URLs it prints and checks each answer kind; the
# system events come on standard input; the app prints one CHECK line per check.
source "$(dirname "$0")/lib.sh"

start_app --app "$source_dir/tests/e2e/apps/modules.app" --network cellular
wait_for stderr '^RELAY nothing ' 30 >/dev/null
relay() { grep -m 1 "^RELAY $1 " "$work/stderr" | cut -d' ' -f3; }

# answer NAME: the status line and headers of NAME's relay URL; its body in $work/NAME.
answer() { curl -sS -m 20 -D - -o "$work/$1" "$(relay "$1")" | tr -d '\r'; }
expect() {  # HEADERS NAME REGEX...: every REGEX matches a line of HEADERS
  local headers=$1 name=$2
  shift 2
  for pattern in "$@"; do grep -qiE "$pattern" <<<"$headers" || fail "$name: no /$pattern/ in: $headers"; done
}
refuse() {  # HEADERS NAME REGEX: no line of HEADERS matches REGEX
  ! grep -qiE "$3" <<<"$1" || fail "$2: unexpected /$3/ in: $1"
}

h=$(answer data.txt)
expect "$h" data '^HTTP/1.1 200' '^content-type: text/plain$' '^content-length: 11$' '^cache-control: no-cache$' \
  '^connection: close$' '^date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT$'
[ "$(cat "$work/data.txt")" = "hello relay" ] || fail "data body: $(cat "$work/data.txt")"
h=$(answer empty.bin)
expect "$h" empty '^HTTP/1.1 200' '^content-type: application/octet-stream$' '^content-length: 0$'
h=$(answer moved)
expect "$h" redirect '^HTTP/1.1 307' '^location: https://cdn.example/new\?a=1$'
refuse "$h" redirect '^cache-control'
h=$(answer gone)
expect "$h" 'permanent redirect' '^HTTP/1.1 301' '^location: https://cdn.example/forever$'
h=$(answer missing)
expect "$h" status '^HTTP/1.1 404' '^connection: close$'
refuse "$h" status '^cache-control'
[ ! -s "$work/missing" ] || fail "the 404 has a body: $(cat "$work/missing")"
h=$(answer nothing)
expect "$h" 'status 204' '^HTTP/1.1 204' '^cache-control: no-cache$'
refuse "$h" 'status 204' '^content-length'

send_event 'open-url quorvanel://x'
send_event 'continue-activity browsing-web https://quorvanel.example/watch?v=1'
send_event "device-token 00AB10ff$(printf 'cd%.0s' {1..28})"
send_event 'remote-notification {"aps":{"content-available":1},"show":"news"}'
send_event 'register-failed no network here'
send_event 'orientations'

done_line=$(wait_for stderr '^CHECKS DONE ' 30)
wait_for stderr '^\[device\] remote-notification fetch completed: ' 10 >/dev/null
wait_for stdout '^try to open external link account$' 10 >/dev/null
wait_for stderr '^\[device\] orientations: ' 10 >/dev/null
if grep -q '^CHECK .* FAIL' "$work/stderr"; then fail "$(grep '^CHECK .* FAIL' "$work/stderr")"; fi
[ "$done_line" = "CHECKS DONE 22 0" ] || fail "not every check ran: $done_line"

# The relay that was stopped serves nothing any more.
if curl -s -m 5 -o /dev/null "$(relay data.txt)"; then fail "the stopped relay still answers"; fi

stop_app
count() { grep -cxF -- "$2" "$work/$1" || true; }
[ "$(count stderr '[device] remote-notification fetch completed: new-data')" = 1 ] ||
  fail "the fetch completion did not run exactly once with new-data"
[ "$(count stderr '[device] open-url answered true')" = 1 ] || fail "open-url was not answered true"
[ "$(count stderr '[device] continue-activity answered true')" = 1 ] || fail "continue-activity was not answered true"
[ "$(count stderr '[device] orientations: portrait portrait-upside-down landscape-left landscape-right')" = 1 ] ||
  fail "orientations are not all four"
[ "$(count stdout 'try to open external link account')" = 1 ] || fail "open did not run once"
for line in 'createRelay after 0.5 second' 'createRelay' 'createRelay success'; do
  [ "$(count stdout "$line")" = 2 ] || fail "stdout has '$line' $(count stdout "$line") times, not 2"
done
# React Native's log holds exactly the warnings that the checks provoke.
expected_warnings=(
  'ZmConfigFetcher: setConfigUrl:\(NSString \*\)string is not a recognized method; it is left out of the JavaScript interface'
  'ZmConfigFetcher.convertUrl was called with 0 arguments but expects 1 arguments'
  'ZmConfigFetcher.resolveRequestWithData was called with 1 arguments but expects 3 arguments'
  'RNExternalLinkAccount.open was called with 1 arguments but expects 0 arguments'
  'RNCPushNotificationIOS: there is no remote notification [0-9A-F-]{36} waiting to be finished'
)
warnings=$(grep '^\[react-native\]' "$work/stderr" || true)
for pattern in "${expected_warnings[@]}"; do
  [ "$(grep -cE "^\[react-native\] $pattern\$" <<<"$warnings")" = 1 ] || fail "not once in React Native's log: $pattern"
done
[ "$(grep -c . <<<"$warnings")" = ${#expected_warnings[@]} ] || fail "unexpected warnings: $warnings"
echo "PASS: $done_line"
