# Shared helpers of the real-player tests (after lib.sh): the example app serves a copy of its
# package, which also has broken.m3u8, the sample stream with its middle segment missing. A test
# plays the package's files directly, the stream through the relay and the broken stream through
# the relay with one player and counts what the player decoded: the relay must give exactly the
# local count, and the broken stream less. Exit codes are not trusted, since players end with 0
# after a segment failed.
player_setup() {
  cp -r "$source_dir/examples/Quorvanel.app" "$work/app"
  sed 's/^segment1\.ts$/missing.ts/' "$work/app/media/stream.m3u8" >"$work/app/media/broken.m3u8"
  # Readable to a player that runs as another user.
  chmod 711 "$work"
  chmod -R a+rX "$work/app"
  start_app --app "$work/app" --network cellular
  relay_url=$(wait_for stderr 'Sample stream: http' 60 | sed 's/.*Sample stream: //')
  broken_url=${relay_url%stream.m3u8}broken.m3u8
  local_url=file://$work/app/media/stream.m3u8
}

# need_command NAME: a player that scripts/install-deps installs must be there.
need_command() {
  command -v "$1" >/dev/null || fail "$1 is missing (scripts/install-deps installs it)"
}

# check_counts WHAT LOCAL RELAY BROKEN [SLACK]: the relay's count is the local one, give or take
# SLACK (default 0), and the broken stream's is lower than that.
check_counts() {
  local what=$1 local_count=$2 relay_count=$3 broken_count=$4 slack=${5:-0}
  [ "$local_count" -gt 0 ] || fail "$what: nothing decoded from the local files"
  [ "$relay_count" -ge $((local_count - slack)) ] && [ "$relay_count" -le $((local_count + slack)) ] ||
    fail "$what: $relay_count through the relay, $local_count from the local files (slack $slack)"
  [ "$broken_count" -lt $((local_count - slack)) ] ||
    fail "$what: $broken_count with a segment missing, not fewer than the $local_count in full"
}
