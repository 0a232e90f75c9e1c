# The example app built with React Native's own JavaScript (a Metro bundle of react-native) runs
# on the shell's bridge: it mounts, its NativeEventEmitter listener answers the relay so that
# ffprobe decodes the sample stream, `views` shows what it rendered, the launch URL reaches
# Linking.getInitialURL and an opened URL its Linking listener, and an error thrown in a component reaches standard error through
# ExceptionsManager with its stack. Usage: react_native_app_test.sh APP SOURCE_DIR APP_PACKAGE
source "$(dirname "$0")/lib.sh"
package=$3

start_app --app "$package" --network cellular --launch-url 'quorvanel://start/here?x=1'
wait_for stderr '^Running "Quorvanel"' 60 >/dev/null
wait_for stderr '^Launch URL: quorvanel://start/here\?x=1$' 30 >/dev/null
url=$(wait_for stderr 'Sample stream: http' 60 | sed 's/.*Sample stream: //')
case $url in http://localhost:*) ;; *) fail "the stream is not on loopback: $url" ;; esac

probe=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of default=noprint_wrappers=1:nokey=1 "$url") || fail "ffprobe could not read $url"
frames=${probe%%$'\n'*}
[ "$frames" -eq 150 ] || fail "ffprobe decoded $frames video frames, not 150"

# The tree as the renderer built it, after the relay URL has been rendered.
for attempt in $(seq 1 100); do
  send_event views
  wait_for stderr '^\[device\] views: ' 10 >/dev/null
  grep -qF "RCTRawText {\"text\":\"$url\"}" "$work/stderr" && break
  sleep 0.1
done
tree=$(grep '^\[device\]   ' "$work/stderr")
grep -qE '^\[device\]   1 RCTRootView \{\}$' <<<"$tree" || fail "no root view: $tree"
grep -qE '^\[device\]         [0-9]+ VastPlayer \{"adTagUrl":"https://ads.invalid/vast.xml","contentCurrentTime":0,"height":220,"onPauseRequest":true,"onResumeRequest":true\}$' <<<"$tree" \
  || fail "no VastPlayer with its props: $tree"
grep -qF 'RCTRawText {"text":"Quorvanel"}' <<<"$tree" || fail "no title: $tree"
grep -qF "RCTRawText {\"text\":\"$url\"}" <<<"$tree" || fail "the relay URL is not rendered: $tree"

# An opened URL reaches Linking's listener; this one makes a component throw while rendering.
send_event 'open-url quorvanel://open/throw'
wait_for stderr '^Opened URL: quorvanel://open/throw$' 30 >/dev/null
wait_for stderr '^Error: A component failed to render' 30 >/dev/null
wait_for stderr '^    Fault@file://.*main\.jsbundle:[0-9]+:[0-9]+$' 30 >/dev/null
wait_for stderr '^    callFunctionReturnFlushedQueue@' 30 >/dev/null

stop_app
echo "PASS: the Metro bundle mounts, answers the relay ($frames frames) and reports its errors"
