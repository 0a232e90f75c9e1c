# mpv plays the sample stream through the relay, untimed: every displayed video frame is written
# as one image (--vo=image) and the decoded audio into a WAV file (--ao=pcm); the image count and
# the audio's size must equal those of the package's files played directly (see players.sh).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/players.sh"
need_command mpv
player_setup

# play NAME URL: prints the video frames and audio bytes decoded, then the exit status.
play() {
  local out=$work/mpv-$1 status=0
  mkdir "$out"
  timeout 60 mpv --no-config --msg-level=all=warn --untimed --framedrop=no --vo=image \
    --vo-image-format=jpg --vo-image-outdir="$out" --ao=pcm --ao-pcm-file="$out.wav" \
    "$2" >"$out.log" 2>&1 || status=$?
  echo "$(find "$out" -name '*.jpg' | wc -l) $(stat -c %s "$out.wav" 2>/dev/null || echo 0) $status"
}

read -r local_video local_audio _ < <(play local "$local_url")
read -r relay_video relay_audio _ < <(play relay "$relay_url")
read -r broken_video broken_audio broken_status < <(play broken "$broken_url")
check_counts "video frames" "$local_video" "$relay_video" "$broken_video"
check_counts "audio bytes" "$local_audio" "$relay_audio" "$broken_audio"

stop_app
echo "PASS: mpv decoded $relay_video video frames and $relay_audio bytes of audio through the relay" \
  "as from the files; with a segment missing $broken_video and $broken_audio (exit status $broken_status)"
