#!/usr/bin/env bash
# What a viewer gets from made case videos, measured on the files as decoded:
#   bench/case-video/measure.sh DIR       (DIR: the maker's --out folder; not part of ctest)
# still share: of the frames 2 s apart (0 and 2 s, 2 and 4 s, ...), the share decoded to the
# same picture; longest still: the longest run of such pairs one after another, in seconds
# (the keyframes every 2 s decode alike when their picture is alike; the frames between
# them need not); true peak of the audio after encoding (ebur128).
set -euo pipefail
DIR="${1:?usage: measure.sh DIR}"
echo "| file | length s | still share | longest still s | true peak dBTP |"
echo "|---|---:|---:|---:|---:|"
find "$DIR" -name '*.mp4' | sort | while read -r f; do
  len=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  fps=$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 "$f" | awk -F/ '{print $1 / $2}')
  stills=$(ffmpeg -nostdin -v error -i "$f" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, -v fps="$fps" '
    { h[NR - 1] = $6 }
    END {
      gap = 2 * fps; pairs = 0; same = 0; run = 0; best = 0
      for (n = 0; n + gap < NR; n += gap) {
        pairs++; s = (h[n] == h[n + gap]); same += s
        run = s ? run + 1 : 0; if (run > best) best = run
      }
      printf "%.3f %d", same / pairs, 2 * best }')
  tp=$(ffmpeg -nostdin -hide_banner -i "$f" -map 0:a -af ebur128=peak=true -f null - 2>&1 | awk '/True peak:/{p=1} p && /Peak:/{print $2; exit}')
  read -r share longest <<<"$stills"
  printf '| %s | %.1f | %s | %s | %s |\n' "$(basename "$f")" "$len" "$share" "$longest" "$tp"
done
