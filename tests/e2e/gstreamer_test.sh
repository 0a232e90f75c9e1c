# GStreamer's playbin plays the sample stream through the relay: every decoded video frame and
# audio buffer is written by multifilesink as one file, and the counts must equal those of the
# package's files played directly (see players.sh).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/players.sh"
need_command gst-launch-1.0
player_setup

# play NAME URI: prints the video frames and audio buffers decoded, then the exit status.
play() {
  local out=$work/gst-$1 status=0
  mkdir "$out"
  timeout 60 gst-launch-1.0 -q playbin uri="$2" \
    video-sink="multifilesink location=$out/v%05d sync=false" \
    audio-sink="multifilesink location=$out/a%05d sync=false" >"$out.log" 2>&1 || status=$?
  echo "$(find "$out" -name 'v*' | wc -l) $(find "$out" -name 'a*' | wc -l) $status"
}

read -r local_video local_audio _ < <(play local "$local_url")
read -r relay_video relay_audio _ < <(play relay "$relay_url")
read -r broken_video broken_audio broken_status < <(play broken "$broken_url")
check_counts "video frames" "$local_video" "$relay_video" "$broken_video"
check_counts "audio buffers" "$local_audio" "$relay_audio" "$broken_audio"

stop_app
echo "PASS: playbin decoded $relay_video video frames and $relay_audio audio buffers through the relay" \
  "as from the files; with a segment missing $broken_video and $broken_audio (exit status $broken_status)"
