#!/usr/bin/env bash
# The case-video maker: its scripts against the course outline, its refusals of bad
# scripts, and short videos checked with ffprobe.
set -uo pipefail
MAKER="${1:?usage: case_video_test.sh path/to/make-case-videos}"
for t in ffmpeg ffprobe; do command -v $t >/dev/null || { echo "SKIP: $t missing"; exit 77; }; done

TMP=$(mktemp -d -t case-video-test.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
pass=0 fail=0
ok() { echo "ok - $1"; pass=$((pass + 1)); }
bad() { echo "FAIL - $1"; fail=$((fail + 1)); }
check() { local what="$1"; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
probe() { ffprobe -v error "$@"; }
near() { awk -v a="$1" -v b="$2" -v e="$3" 'BEGIN{d=a-b; if(d<0)d=-d; exit !(d<=e)}'; }

# --- the scripts follow the outline: lengths, decision seconds, topics, file names
plan=$("$MAKER" --check) || bad "--check runs"
while read -r c len dec topics ipad android; do
  line=$(grep "^case$c " <<<"$plan")
  check "case $c plan" [ "$line" = "case$c length=$len ipad=$ipad android=$android decisions=$dec topics=$topics" ]
done <<'EOF2'
1 450 139,199,419 V1_C1,V1_C2,V1_C3 T2DM_Enduring_Tablet_Case01_1000x650_V2.mp4 T2DM_Enduring_Tablet_Case01_1280x700_V2.mp4
2 320 127,203,290 V2_C1,V2_C2,V2_C3 T2DM_Enduring_Tablet_Case02_1000x650_V3.mp4 T2DM_Enduring_Tablet_Case02_1280x700_V3.mp4
3 180 108,152 V3_C1,V3_C2 T2DM_Enduring_Tablet_Case03_1000x650_V2.mp4 T2DM_Enduring_Tablet_Case03_1280x700_V2.mp4
EOF2

# --- bad scripts are refused with a reason (each case: a body after the common head)
head_ok=$'length: 60\nipad: a.mp4\nandroid: b.mp4\nheader: H\n'
refuse() {
  local name="$1" text="$2" says="$3" out
  mkdir -p "$TMP/bad"; printf '%s' "$text" > "$TMP/bad/case1"
  if out=$("$MAKER" --cases "$TMP/bad" --only 1 --check 2>&1); then bad "refuses $name (accepted)"; return; fi
  if grep -qF -- "$says" <<<"$out"; then ok "refuses $name"; else bad "refuses $name: $out"; fi
}
refuse "decision outside a decision scene" "$head_ok"$'decision: 30 X\n== 0 | A\n== 25 | B\n' "not in a 'Decision point: ...' scene"
refuse "decision scene too early" "$head_ok"$'decision: 30 X\n== 0 | A\n== 10 | Decision point: x\n== 40 | B\n' "3 to 15 seconds before"
refuse "decision on the scene's last second" "$head_ok"$'decision: 30 X\n== 0 | A\n== 22 | Decision point: x\n== 30 | B\n' "not in a 'Decision point"
refuse "decision scene without a decision" "$head_ok"$'== 0 | A\n== 22 | Decision point: x\n== 30 | B\n' "holds no decision point"
refuse "decision past the end" "$head_ok"$'decision: 60 X\n== 0 | A\n' "past the end"
refuse "scenes out of order" "$head_ok"$'== 0 | A\n== 20 | B\n== 20 | C\n' "does not start after"
refuse "first scene not at 0" "$head_ok"$'== 5 | A\n' "must start at 0"
refuse "no length" $'ipad: a.mp4\nandroid: b.mp4\nheader: H\n== 0 | A\n' "no 'length:'"
refuse "file name with a slash" $'length: 60\nipad: ../a.mp4\nandroid: b.mp4\nheader: H\n== 0 | A\n' "'ipad:' must name"
refuse "unknown key" "$head_ok"$'colour: red\n== 0 | A\n' "unknown key 'colour'"
# scene kinds and their data: each refusal names the script's line (the head is lines 1-4)
refuse "trend without points" "$head_ok"$'== 0 | A\nkind: trend\nseries: A1C | % | months\n== 20 | B\n' "case1:7: a trend series needs at least one"
refuse "trend without a series" "$head_ok"$'== 0 | A\nkind: trend\nsay: hello\n' "case1:5: a trend scene needs a 'series:'"
refuse "lab row without a unit" "$head_ok"$'== 0 | A\nkind: labs\nlab: A1C | 8.4 |  | < 7\n' "case1:7: a lab row needs a unit"
refuse "flag against its range" "$head_ok"$'== 0 | A\nkind: labs\nlab: eGFR | 48 | mL/min | normal >= 60 | high\n' "case1:7: eGFR 48 is flagged high, but against 'normal >= 60' it is low"
refuse "vital flag inside its goal" "$head_ok"$'== 0 | A\nkind: vitals\nvital: BP | 128/78 | mmHg | goal < 130/80 | high\n' "case1:7: BP 128/78 is flagged high, but against 'goal < 130/80' it is inside it"
refuse "unknown kind" "$head_ok"$'== 0 | A\nkind: slideshow\n' "case1:6: unknown scene kind 'slideshow'"
refuse "a point before its series" "$head_ok"$'== 0 | A\nkind: trend\npoint: 1 | 2\n' "case1:7: a point belongs to a 'series:'"
refuse "points back in time" "$head_ok"$'== 0 | A\nkind: trend\nseries: A | % | d\npoint: 2 | 1\npoint: 1 | 1\n' "case1:9: points go forward in time"
refuse "a point that is not a number" "$head_ok"$'== 0 | A\nkind: trend\nseries: A | % | d\npoint: 2 | high\n' "case1:8: a point's time and value are numbers"
refuse "data of another kind" "$head_ok"$'== 0 | A\nkind: vitals\nvital: HR | 76 | /min |\nlab: A1C | 8 | % |\n' "case1:8: a lab line does not belong in a vitals scene"
refuse "a decision scene of another kind" "$head_ok"$'decision: 30 X\n== 0 | A\n== 22 | Decision point: x\nkind: note\n== 40 | B\n' "case1:8: a 'Decision point: ...' scene is of kind decision"
refuse "a decision kind without its title" "$head_ok"$'== 0 | A\nkind: decision\n' "case1:6: a decision scene's title starts"
refuse "a medicine's change" "$head_ok"$'== 0 | A\nkind: medicines\nmedicine: Metformin | 500 mg | by mouth | doubled\n' "case1:7: what changed is new, changed, stopped or nothing"
refuse "a patient not in the waiting room" $'length: 60\nipad: a.mp4\nandroid: b.mp4\nheader: H\npatient: 4\n== 0 | A\n' "case1:5: patient: 1, 2 or 3"
refuse "a quotation left open" "$head_ok"$'== 0 | A\nkind: consultation\n“I said this\nand more\n== 20 | B\n' "case1:7: a quotation opened here is not closed"
refuse "decision second outside a decision scene, with its line" "$head_ok"$'decision: 30 X\n== 0 | A\n== 25 | B\n' "case1:5: decision point 30 falls in scene 'B'"
out=$("$MAKER" --cases "$TMP/none" --only 2 --check 2>&1) && bad "refuses a missing script" \
  || { grep -q "cannot read" <<<"$out" && ok "refuses a missing script" || bad "refuses a missing script: $out"; }
for args in "--only 4" "--length-scale 0" "--max-seconds -1" "--profile tv" "--bogus"; do
  # shellcheck disable=SC2086
  if "$MAKER" --out "$TMP/x" $args >/dev/null 2>&1; then bad "rejects $args"; else ok "rejects $args"; fi
done

# --- the six scripts' captions as spoken: at most two lines of 42 characters, 1 to 6 s each,
# at most 17 characters a second (over the time each is shown)
"$MAKER" --captions > "$TMP/captions" 2>"$TMP/captions.err" || { cat "$TMP/captions.err"; bad "--captions runs"; }
check "no scene's narration is longer than the scene" [ ! -s "$TMP/captions.err" ]
bad_captions=$(python3 - "$TMP/captions" <<'PY'
import sys
n = 0
for row in open(sys.argv[1], encoding="utf-8"):
    c, s, at, shown, cps, *lines = row.rstrip("\n").split("\t")
    lines = [l for l in lines if l]
    n += 1
    if not (1 <= len(lines) <= 2 and all(len(l) <= 42 for l in lines) and 1 <= float(shown) <= 6.0001
            and float(cps) <= 17 and len(" ".join(lines).split()) > 1):
        print("case %s scene %s at %s s: %s s, %s/s: %s" % (c, s, at, shown, cps, " / ".join(lines)))
if n < 150:
    print("only %d captions" % n)
PY
)
check "every caption of the six scripts is set as broadcasters set them${bad_captions:+: $bad_captions}" [ -z "$bad_captions" ]

# --- the six videos' timelines: at most 15 % of 2 s frame pairs alike, no stretch of one
# picture over 6 s outside the decision scenes (the renderer works it out from the plan)
"$MAKER" --out "$TMP/plans" --no-video > "$TMP/stills" 2>&1 || { cat "$TMP/stills"; bad "--no-video runs"; }
check "six timelines" [ "$(grep -c '^planned ' "$TMP/stills")" = 6 ]
while read -r line; do
  check "moves: $line" awk -v l="$line" 'BEGIN{ match(l, /\(still share [0-9.]+, longest still [0-9.]+ s/)
    split(substr(l, RSTART, RLENGTH), f, /[ ,]+/); exit !(f[3] + 0 <= 0.15 && f[6] + 0 <= 6) }'
done < <(grep '^planned ' "$TMP/stills")

# mean luma of the caption band of the frame at second $2
band_luma() {
  ffmpeg -nostdin -v error -ss "$2" -i "$1" -frames:v 1 \
    -vf "crop=iw*0.8:ih*0.08:iw*0.1:ih*0.86,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-" -f null - \
    | sed -n 's/.*YAVG=\([0-9.]*\).*/\1/p' | head -1
}

# --- a 6 s cut of case 1 in both sizes
OUT="$TMP/out"
mkdir -p "$TMP/cases"; cp "$(dirname "$MAKER")"/cases/case1 "$TMP/cases/"
"$MAKER" --out "$OUT" --cases "$TMP/cases" --only 1 --max-seconds 6 >"$TMP/make.log" 2>&1 \
  || { cat "$TMP/make.log"; bad "makes a 6 s case 1"; }
while read -r profile file w h; do
  f="$OUT/$profile/$file"
  [ -f "$f" ] || { bad "$profile: $file exists"; continue; }
  check "$profile: duration 6 s" near "$(probe -show_entries format=duration -of csv=p=0 "$f")" 6 0.05
  check "$profile: H.264 ${w}x${h}" [ "$(probe -select_streams v -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 "$f")" = "h264,$w,$h,yuv420p" ]
  check "$profile: AAC audio" [ "$(probe -select_streams a -show_entries stream=codec_name -of csv=p=0 "$f")" = "aac" ]
  # a narration track that stops early ends the stream early over RTMP
  check "$profile: audio lasts as long as the picture" near "$(probe -select_streams a -show_entries stream=duration -of csv=p=0 "$f")" 6 0.05
  # Keyframes: first at 0, then never more than 2 s apart, up to the end.
  keys=$(probe -select_streams v -skip_frame nokey -show_entries frame=pts_time -of csv=p=0 "$f" | tr -d ,)
  check "$profile: keyframes at most 2 s apart" awk -v end=6 'NR==1 && $1!=0 {exit 1} NR>1 && $1-p>2.001 {exit 1} {p=$1} END{exit !(end-p<=2.001)}' <<<"$keys"
  # Progressive playback needs the index (moov) before the media data (mdat).
  top=$(probe -v trace "$f" 2>&1 | sed -n "s/.*type:'\(moov\|mdat\)' parent:'root'.*/\1/p" | tr '\n' ' ')
  check "$profile: moov before mdat" [ "$top" = "moov mdat " ]
  check "$profile: carries its stamp" bash -c "ffprobe -v error -show_entries format_tags=comment -of csv=p=0 '$f' | grep -q '^solvane-case-video:[0-9a-f]\{64\}$'"
  vol=$(ffmpeg -nostdin -hide_banner -i "$f" -map 0:a -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(-\?[0-9.]*\) dB/\1/p')
  check "$profile: narration is audible (max $vol dB)" awk -v v="$vol" 'BEGIN{exit !(v > -30)}'
  # true peak after encoding at most -1 dBTP
  tp=$(ffmpeg -nostdin -hide_banner -i "$f" -map 0:a -af ebur128=peak=true -f null - 2>&1 | awk '/True peak:/{p=1} p && /Peak:/{print $2; exit}')
  check "$profile: true peak $tp dBTP, at most -1" awk -v v="$tp" 'BEGIN{exit !(v != "" && v + 0 <= -1)}'
  # The first caption comes with the first words: none over the silent start, then the
  # dark caption box over the bottom of the picture while the voice speaks.
  quiet=$(ffmpeg -nostdin -hide_banner -t 0.3 -i "$f" -map 0:a -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(-\?[0-9.]*\) dB/\1/p')
  check "$profile: silent before the first words ($quiet dB)" awk -v v="$quiet" 'BEGIN{exit !(v < -60)}'
  before=$(band_luma "$f" 0.1) during=$(band_luma "$f" 2)
  check "$profile: no caption before the voice, one while it speaks (luma $before, then $during)" awk -v a="$before" -v b="$during" 'BEGIN{exit !(a > 200 && b < 100)}'
done <<'EOF2'
ipad T2DM_Enduring_Tablet_Case01_1000x650_V2.mp4 1000 650
android T2DM_Enduring_Tablet_Case01_1280x700_V2.mp4 1280 700
EOF2

# --- up-to-date files are kept; a changed script remakes them
ipad="$OUT/ipad/T2DM_Enduring_Tablet_Case01_1000x650_V2.mp4"
before=$(stat -c %Y.%i "$ipad")
again=$("$MAKER" --out "$OUT" --cases "$TMP/cases" --only 1 --max-seconds 6 2>&1)
check "second run keeps both files" [ "$(grep -c '^up to date' <<<"$again")" = 2 ]
check "second run leaves the file alone" [ "$(stat -c %Y.%i "$ipad")" = "$before" ]
other=$("$MAKER" --out "$OUT" --cases "$TMP/cases" --only 1 --max-seconds 5 --profile ipad 2>&1)
check "other options remake" grep -q '^made ' <<<"$other"
sed -i 's/^\(Waist\) 112 cm/\1 110 cm/' "$TMP/cases/case1"
"$MAKER" --out "$OUT" --cases "$TMP/cases" --only 1 --max-seconds 6 --profile ipad >"$TMP/make.log" 2>&1
check "changed script remakes" grep -q '^made ' "$TMP/make.log"
check "no part file left behind" [ -z "$(find "$OUT" -name '*.part')" ]

# --- the whole timeline, scaled: exact length, silent track without a voice
"$MAKER" --out "$TMP/scaled" --only 3 --profile android --length-scale 0.05 --no-voice >"$TMP/make.log" 2>&1 \
  || { cat "$TMP/make.log"; bad "makes a scaled case 3"; }
f="$TMP/scaled/android/T2DM_Enduring_Tablet_Case03_1280x700_V2.mp4"
check "scaled case 3 lasts 180 x 0.05 = 9 s, held for 8 frames" near "$(probe -show_entries format=duration -of csv=p=0 "$f")" 9.533 0.03
check "scaled: AAC track kept without a voice" [ "$(probe -select_streams a -show_entries stream=codec_name -of csv=p=0 "$f")" = "aac" ]
# The app's end rule: the playhead's whole second reaches the duration's. That must hold
# at the frame before the last too, since an RTMP server may not send the last one.
before_last=$(probe -select_streams v -show_entries frame=pts_time -of csv=p=0 "$f" | tr -d , | tail -n 2 | head -n 1)
check "scaled: frame before last ($before_last s) is in the duration's last second" awk -v t="$before_last" 'BEGIN{exit !(int(t) == 9)}'
vol=$(ffmpeg -nostdin -hide_banner -i "$f" -map 0:a -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(-\?[0-9.]*\) dB/\1/p')
check "scaled: silent without a voice" awk -v v="$vol" 'BEGIN{exit !(v < -60)}'
# Every scene change (seen in the title band, which never moves within a scene) falls on a
# keyframe, so a seek to a scene start shows that scene at once.
scenes=$("$MAKER" --check --only 3 | grep -c '^ ')
keys=$(probe -select_streams v -skip_frame nokey -show_entries frame=pts_time -of csv=p=0 "$f" | tr -d , | awk '{printf "%.3f\n", $1}')
changes=$(ffmpeg -nostdin -v error -i "$f" -map 0:v -vf "crop=600:40:64:78,select='gt(scene,0.02)',metadata=print:file=-" -f null - \
  | sed -n 's/.*pts_time:\([0-9.]*\).*/\1/p' | awk '{printf "%.3f\n", $1}')
check "scaled: $((scenes - 1)) scene changes ($(echo $changes))" [ "$(wc -l <<<"$changes")" = $((scenes - 1)) ]
check "scaled: each scene change is a keyframe" bash -c 'for c in $1; do grep -qx "$c" <<<"$2" || exit 1; done' _ "$changes" "$keys"

# --- the same script gives the same frames: a second, forced run decodes frame for frame alike
"$MAKER" --out "$TMP/again" --only 3 --profile android --length-scale 0.05 --no-voice --force >"$TMP/make.log" 2>&1 \
  || { cat "$TMP/make.log"; bad "makes the scaled case 3 again"; }
frames_of() { ffmpeg -nostdin -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#'; }
check "the same script gives the same frames" [ "$(frames_of "$f")" = "$(frames_of "$TMP/again/android/T2DM_Enduring_Tablet_Case03_1280x700_V2.mp4")" ]

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
