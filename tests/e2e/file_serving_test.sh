# The example app answers only regular files inside its media folder: no escape through a twice
# encoded "..", no symbolic link out of the folder, no device; its segments still come whole.
source "$(dirname "$0")/lib.sh"

cp -r "$source_dir/examples/Quorvanel.app" "$work/app"
ln -s /etc/passwd "$work/app/media/passwd.ts"
ln -s /dev/zero "$work/app/media/zero.ts"
start_app --app "$work/app" --network cellular
url=$(wait_for stderr 'Sample stream: http' 60 | sed 's/.*Sample stream: //')
segment=$(curl -sS "$url" | grep -m 1 'segment1.ts$') || fail "no segment in the playlist"

curl -sS -o "$work/segment1.ts" "$segment" || fail "segment1.ts could not be read"
cmp "$work/segment1.ts" "$work/app/media/segment1.ts" || fail "segment1.ts came back changed"

for name in %252e%252e/%252e%252e/%252e%252e/%252e%252e/%252e%252e/%252e%252e/etc/passwd \
  passwd.ts zero.ts; do
  status=$(curl -s -m 10 -o /dev/null -w '%{http_code}' "${segment%segment1.ts}$name")
  [ "$status" = 404 ] || fail "media/$name got $status, not 404"
done

stop_app
echo "PASS: only the media folder's regular files are served"
