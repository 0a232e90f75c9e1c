# VLC plays the sample stream through the relay: every displayed video frame goes into a
# YUV4MPEG2 file (--vout=yuv) and the decoded audio into a WAV file (--aout=afile), and the frame
# count and the audio's size must equal those of the package's files played directly (see
# players.sh). VLC refuses to run as root, so there it runs as the user nobody. It shows the
# frames in real time, and the last one or two of a run may not reach the picture file before it
# ends (148 or 149 of the 150 in a row, 147 seen once), so the video counts may differ by
# kFrameSlack frames; the audio must match to the byte. A missing segment is 50 frames.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/players.sh"
need_command cvlc
kFrameSlack=3
as_player=()
if [ "$(id -u)" -eq 0 ]; then
  as_player=(runuser -u nobody --)
fi
player_setup

# play NAME URL: prints the video frames and audio bytes decoded, then the exit status.
play() {
  local out=$work/vlc-$1 status=0
  mkdir "$out"
  [ ${#as_player[@]} -eq 0 ] || chown nobody "$out"
  timeout 60 "${as_player[@]}" env HOME="$out" XDG_CONFIG_HOME="$out" XDG_CACHE_HOME="$out" \
    cvlc --quiet --play-and-exit --no-drop-late-frames --no-skip-frames \
    --vout=yuv --yuv-yuv4mpeg2 --yuv-file="$out/video.y4m" \
    --aout=afile --audiofile-file="$out/audio.wav" "$2" >"$out.log" 2>&1 || status=$?
  echo "$(y4m_frames "$out/video.y4m") $(stat -c %s "$out/audio.wav" 2>/dev/null || echo 0) $status"
}

# y4m_frames FILE: the number of frames in a YUV4MPEG2 file of 4:2:0 pictures, from its size:
# the header line, then per frame the line "FRAME" and width x height x 3/2 bytes.
y4m_frames() {
  [ -s "$1" ] || { echo 0; return; }
  local header width height
  header=$(head -n 1 "$1")
  width=$(grep -o ' W[0-9]*' <<<"$header" | tr -d ' W')
  height=$(grep -o ' H[0-9]*' <<<"$header" | tr -d ' H')
  local frame=$((6 + width * height * 3 / 2)) body=$(($(stat -c %s "$1") - ${#header} - 1))
  [ $((body % frame)) -eq 0 ] || fail "$1: $body bytes after the header are no whole frames of $frame"
  echo $((body / frame))
}

read -r local_video local_audio _ < <(play local "$local_url")
read -r relay_video relay_audio _ < <(play relay "$relay_url")
read -r broken_video broken_audio broken_status < <(play broken "$broken_url")
check_counts "video frames" "$local_video" "$relay_video" "$broken_video" "$kFrameSlack"
check_counts "audio bytes" "$local_audio" "$relay_audio" "$broken_audio"

stop_app
echo "PASS: VLC decoded $relay_video video frames and $relay_audio bytes of audio through the relay" \
  "as from the files; with a segment missing $broken_video and $broken_audio (exit status $broken_status)"
