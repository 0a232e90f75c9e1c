# A bundle that throws at its first evaluation ends the app with a non-zero status, the error and
# its stack on standard error.
source "$(dirname "$0")/lib.sh"

start_app --app "$source_dir/tests/e2e/apps/throws.app" --network cellular
deadline=$((SECONDS + 30))
while kill -0 "$app_pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "the app did not end"
  sleep 0.05
done
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -ne 0 ] || fail "the app ended with status 0"
grep -q 'TypeError: settings are broken at load' "$work/stderr" || fail "no error on stderr"
grep -q 'loadSettings' "$work/stderr" || fail "no stack on stderr"
echo "PASS: a failing bundle ends the app with status $status"
