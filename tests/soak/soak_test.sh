# Soak runs against the real executable with the soak test app:
#   soak_test.sh APP SOURCE RUN [SCALE [CLIENT OPTIONS...]]
# RUN is slow-heads, pending, faults or steady (see soak_client.py); SCALE the default count
# factor, which SOAK_SCALE in the environment overrides; the client options go to soak_client.py.
# SOAK_SKIP=1 in the environment skips the run (exit 77). Both processes get the hard
# file-descriptor limit, except in the descriptors run, where the app gets 256.
if [ "${SOAK_SKIP:-0}" = 1 ]; then
  echo "SKIP: soak runs are off by SOAK_SKIP=1"
  exit 77
fi
source "$(dirname "$0")/../e2e/lib.sh"
run=$3
export SOAK_SCALE=${SOAK_SCALE:-${4:-1}}

ulimit -n "$(ulimit -Hn)"
[ "$run" = descriptors ] && ulimit -Sn 256  # the client raises its own again
start_app --app "$source_dir/tests/soak/apps/Soak.app" --network cellular
url=$(wait_for stderr 'Soak relay: http' 60 | sed 's/.*Soak relay: //')
python3 "$source_dir/tests/soak/soak_client.py" "$run" --url "$url" --log "$work/stderr" \
  --pid "$app_pid" "${@:5}" ||
  fail "the $run run failed"
stop_app
echo "PASS: soak $run"
