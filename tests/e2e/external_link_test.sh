# RNExternalLinkAccount.open from JavaScript, called twice, for each store outcome: the lines on
# standard output, and nothing at all on a system older than 16.0.
source "$(dirname "$0")/lib.sh"

app=$source_dir/tests/e2e/apps/external_link.app
try='try to open external link account'
error='ExternalLinkAccount.open() error unknown'
cannot='external link account can open: false'

run() {  # SETTINGS...: starts the app and waits until JavaScript has called open twice
  rm -f "$work/stdin" "$work/stdout" "$work/stderr"
  start_app --app "$app" --network cellular "$@"
  wait_for stderr '^OPEN CALLED TWICE' 30 >/dev/null
}

run --store can-open
wait_for stdout "^$try\$" 10 >/dev/null
stop_app
[ "$(sort "$work/stdout")" = "$(printf '%s\n' "$try" "$try")" ] || fail "can-open: $(cat "$work/stdout")"

run --store cannot-open
wait_for stdout "^$cannot\$" 10 >/dev/null
stop_app
[ "$(sort "$work/stdout")" = "$(printf '%s\n' "$cannot" "$cannot")" ] || fail "cannot-open: $(cat "$work/stdout")"

run --store open-fails
deadline=$((SECONDS + 10))
until [ "$(grep -c . "$work/stdout")" -ge 4 ]; do
  [ $SECONDS -lt $deadline ] || fail "open-fails: not four lines in time"
  sleep 0.05
done
stop_app
[ "$(sort "$work/stdout")" = "$(printf '%s\n' "$error" "$error" "$try" "$try" | sort)" ] ||
  fail "open-fails: $(cat "$work/stdout")"

# On 15.0 the call returns at once and starts nothing: the app is asked something else, answers,
# and still has printed nothing.
run --store can-open --system-version 15.0
grep -q '^OPEN CALLED TWICE on 15.0' "$work/stderr" || fail "Platform.Version is not 15.0"
send_event orientations
wait_for stderr '^\[device\] orientations: ' 10 >/dev/null
stop_app
[ ! -s "$work/stdout" ] || fail "15.0 printed: $(cat "$work/stdout")"
echo "PASS: external link account for each store outcome"
