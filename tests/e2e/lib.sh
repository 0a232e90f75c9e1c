# Shared helpers of the end-to-end tests: start the app, wait for what it prints, end it.
# Every wait has a deadline; a missed deadline fails the test with what the app printed.
set -euo pipefail

app_bin=$1
source_dir=$2
work=$(mktemp -d)
app_pid=""

fail() {
  echo "FAIL: $*" >&2
  echo "--- app stderr:" >&2
  cat "$work/stderr" >&2 2>/dev/null || true
  echo "--- app stdout:" >&2
  cat "$work/stdout" >&2 2>/dev/null || true
  exit 1
}

cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_app ARGS...: starts the app with its stdin on a pipe that the test holds open (fd 9).
start_app() {
  mkfifo "$work/stdin"
  "$app_bin" "$@" <"$work/stdin" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!
  exec 9>"$work/stdin"
}

# send_event LINE: one system event on the app's standard input.
send_event() { printf '%s\n' "$1" >&9; }

# wait_for FILE REGEX [SECONDS]: waits until FILE (stdout or stderr) has a line matching REGEX and
# prints the first such line.
wait_for() {
  local file=$work/$1 pattern=$2 deadline=$((SECONDS + ${3:-30}))
  until grep -E -m 1 -- "$pattern" "$file" 2>/dev/null; do
    kill -0 "$app_pid" 2>/dev/null || fail "the app ended while waiting for /$pattern/ on $1"
    [ $SECONDS -lt $deadline ] || fail "no line /$pattern/ on $1 in time"
    sleep 0.05
  done
}

# stop_app: SIGTERM, then the exit status must be 0 within the deadline.
stop_app() {
  kill -TERM "$app_pid"
  local deadline=$((SECONDS + 20)) status=0
  while kill -0 "$app_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the app did not end on SIGTERM"
    sleep 0.05
  done
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "the app ended with status $status on SIGTERM"
}
