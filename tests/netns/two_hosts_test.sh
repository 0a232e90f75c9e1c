# Two hosts of the test's own: network namespaces A and B joined by a veth pair. The app runs in
# A with the soak test app; B is the second host on the phone's Wi-Fi network.
#   Wi-Fi mode: B reaches JavaScript only with the relay's secret in the URL; without it (or with
#   a wrong one) the relay answers 404 and JavaScript hears nothing.
#   Cellular mode: B cannot connect at all.
# Exits 77 (skipped) where the machine does not allow making namespaces.
app_bin=$1
source_dir=$2
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "no ip command"
command -v curl >/dev/null || skip "no curl"

ns_a=quorvanel-a-$$ ns_b=quorvanel-b-$$ veth_a=qva$$ veth_b=qvb$$
addr_a=10.200.0.1 addr_b=10.200.0.2
drop_namespaces() {
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
}
trap drop_namespaces EXIT
if ! error=$(ip netns add "$ns_a" 2>&1); then skip "ip netns add fails: $error"; fi
ip netns add "$ns_b"
ip link add "$veth_a" netns "$ns_a" type veth peer name "$veth_b" netns "$ns_b"
ip -n "$ns_a" addr add "$addr_a/24" dev "$veth_a"
ip -n "$ns_b" addr add "$addr_b/24" dev "$veth_b"
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set "$veth_a" up
ip -n "$ns_b" link set "$veth_b" up

source "$(dirname "$0")/../e2e/lib.sh" "$app_bin" "$source_dir"
trap 'cleanup; drop_namespaces' EXIT
app_bin=ip  # start_app runs "ip netns exec A quorvanel ..."
package=$source_dir/tests/soak/apps/Soak.app

# in_b CURL-ARGS...: curl from host B, printing the status code (000 when it could not connect).
in_b() { ip netns exec "$ns_b" curl -s --max-time 10 -o "$work/body" -w '%{http_code}' "$@" || true; }
stats() {
  [ "$(in_b "${url}stats")" = 200 ] || fail "stats with the secret did not reach JavaScript"
  sed 's/.*"heard":\([0-9]*\).*/\1/' "$work/body"
}

# Wi-Fi: the relay URL carries A's address on the Wi-Fi interface.
start_app netns exec "$ns_a" "$1" --app "$package" --network wifi --interface "$veth_a"
url=$(wait_for stderr 'Soak relay: http' 60 | sed 's/.*Soak relay: //')
case $url in "http://$addr_a:"*) ;; *) fail "the relay URL does not use host A's Wi-Fi address: $url" ;; esac
authority=${url#http://}; authority=${authority%%/*}
escaped=${url#http://"$authority"/*/}
secret=${url#http://"$authority"/}; secret=${secret%%/*}

heard=$(stats)
[ "$(in_b "${url}echo/3")" = 200 ] || fail "a request with the secret was not answered 200"
[ "$(cat "$work/body")" = "$(printf 'http://soak.test/echo/3\n%.0s' 1 2 3 4)" ] ||
  fail "the answer to host B is not its echo: $(cat "$work/body")"
for without in "http://$authority/${escaped}stats" "http://$authority/${escaped}echo/3" \
  "http://$authority/0123456789abcdef0123456789abcdef/${escaped}stats" \
  "http://$authority/${secret%?}/${escaped}stats" "http://$authority/" "http://$authority/$secret"; do
  status=$(in_b "$without")
  [ "$status" = 404 ] || fail "$without got $status, not 404"
done
after=$(stats)
[ "$after" -eq $((heard + 2)) ] ||
  fail "JavaScript heard $((after - heard - 2)) requests without the secret"
stop_app
echo "Wi-Fi: host B reached JavaScript with the secret; 6 requests without it got 404 and JavaScript heard none"

# Cellular: the relay is on A's loopback only; B cannot connect to its port.
rm -f "$work/stdin"
start_app netns exec "$ns_a" "$1" --app "$package" --network cellular --interface "$veth_a"
url=$(wait_for stderr 'Soak relay: http' 60 | sed 's/.*Soak relay: //')
port=${url#http://*:}; port=${port%%/*}
[ "$(ip netns exec "$ns_a" curl -s --max-time 10 -o /dev/null -w '%{http_code}' "${url}stats")" = 200 ] ||
  fail "the relay does not answer on host A itself: $url"
for target in "http://$addr_a:$port/" "${url/localhost/$addr_a}stats"; do
  status=$(in_b "$target")
  [ "$status" = 000 ] || fail "host B connected to $target in cellular mode (status $status)"
done
stop_app
echo "Cellular: host B could not connect to port $port of host A"
echo "PASS: two hosts"
