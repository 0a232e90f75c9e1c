# The command line: --help and --version answer on standard output with status 0, --launch-url
# reaches Linking.getInitialURL() as a cold-start deep link, malformed values end with status 2,
# and JavaScript's console lines keep their level on standard error.
source "$(dirname "$0")/lib.sh"
app_dir=$source_dir/tests/e2e/apps/launch_url.app

# run_once ARGS...: runs the app to its end (it must end by itself); sets status.
run_once() {
  status=0
  timeout 30 "$app_bin" "$@" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
}

run_once --help
[ "$status" -eq 0 ] || fail "--help ended with status $status"
[ ! -s "$work/stderr" ] || fail "--help wrote to standard error"
for word in --app --network --interface --system-version --store --screen --launch-url --help \
  --version open-url continue-activity device-token register-failed remote-notification \
  notification-settings orientations; do
  grep -q -e "$word" "$work/stdout" || fail "--help does not list $word"
done

run_once --network cellular --version
[ "$status" -eq 0 ] || fail "--version ended with status $status"
version=$(sed -n 's/^project(quorvanel VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
[ "$(cat "$work/stdout")" = "quorvanel $version" ] || fail "--version printed '$(cat "$work/stdout")'"

for arguments in "--launch-url" "--launch-url noscheme" "--launch-url=:x" "--launch-url 1a://x" \
  "--launch-url quorvanel://a%zz"; do
  # shellcheck disable=SC2086 # the arguments are split on purpose
  run_once --app "$app_dir" --network cellular $arguments
  [ "$status" -eq 2 ] || fail "'$arguments' ended with status $status, not 2"
  grep -q -e '--launch-url' "$work/stderr" || fail "'$arguments': no message on stderr"
  grep -q '^usage: ' "$work/stderr" || fail "'$arguments': no usage on stderr"
done

# expect_line TEXT: the app's standard error has exactly the line TEXT.
expect_line() { grep -q -x -F -e "$1" "$work/stderr" || fail "no line '$1' on stderr"; }

url='quorvanel://show/42?from=mail&t=a%20b#top'
start_app --app "$app_dir" --network cellular --launch-url "$url"
wait_for stderr '^Initial URL: ' >/dev/null
expect_line "Initial URL: \"$url\""
expect_line 'log line 1'
expect_line 'info line'
expect_line 'debug line'
expect_line '[warn] warn line {"kind":"w"}'
expect_line '[error] error line'
expect_line '[error] Assertion failed: assert line'
! grep -q 'Uncaught' "$work/stderr" || fail "the bundle threw"
stop_app

# Without the option, the launch has no options: the initial URL is null.
rm -f "$work/stdin"
start_app --app "$app_dir" --network cellular
wait_for stderr '^Initial URL: ' >/dev/null
expect_line 'Initial URL: null'
stop_app
echo "PASS: --help, --version, --launch-url and console levels"
