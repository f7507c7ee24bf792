#!/usr/bin/env bash
# media/rtmp-server: a private nginx streams a short case video over RTMP, as the
# Android profile plays it, and stops again.
set -uo pipefail
SERVER="${1:?usage: rtmp_server_test.sh media/rtmp-server tools/case-video/make-case-videos}"
MAKER="${2:?}"
for t in nginx ffmpeg ffprobe; do
  command -v $t >/dev/null || [ -x /usr/sbin/$t ] || { echo "SKIP: $t missing"; exit 77; }
done
[ -r /usr/lib/nginx/modules/ngx_rtmp_module.so ] || { echo "SKIP: libnginx-mod-rtmp missing"; exit 77; }

TMP=$(mktemp -d -t rtmp-test.XXXXXX)
chmod 755 "$TMP"
RUN="$TMP/run"
cleanup() { "$SERVER" stop --run "$RUN" >/dev/null 2>&1; rm -rf "$TMP"; }
trap cleanup EXIT
pass=0 fail=0
ok() { echo "ok - $1"; pass=$((pass + 1)); }
bad() { echo "FAIL - $1"; fail=$((fail + 1)); }
check() { local what="$1"; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }

FILE=T2DM_Enduring_Tablet_Case01_1280x700_V2.mp4
"$MAKER" --out "$TMP/media" --only 1 --profile android --max-seconds 6 >"$TMP/make.log" 2>&1 \
  || { cat "$TMP/make.log"; echo "FAIL - could not make the test video"; exit 1; }

# A free port: try a few random ones; a taken port makes start fail, not hang.
PORT=""
for _ in 1 2 3 4 5; do
  p=$((20000 + RANDOM % 40000))
  if timeout 30 "$SERVER" start --videos "$TMP/media/android" --run "$RUN" --port "$p" >"$TMP/start.log" 2>&1; then
    PORT=$p; break
  fi
done
[ -n "$PORT" ] || { cat "$TMP/start.log"; echo "FAIL - server did not start"; exit 1; }
ok "starts on port $PORT"
URL="rtmp://127.0.0.1:$PORT/cfx/st"

check "status reports it" bash -c "'$SERVER' status --run '$RUN' | grep -qF '$URL'"
check "config and logs stay in the run folder" test -f "$RUN/nginx.conf" -a -f "$RUN/error.log" -a -f "$RUN/nginx.pid"
again=$(timeout 30 "$SERVER" start --videos "$TMP/media/android" --run "$RUN" --port "$PORT" 2>&1) \
  && bad "second start refused" || { grep -q "already running" <<<"$again" && ok "second start refused" || bad "second start refused: $again"; }

streams=$(timeout 20 ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$URL/mp4:$FILE")
check "stream reports H.264 1280x700 and AAC ($(echo $streams))" [ "$(sort <<<"$streams" | tr '\n' ' ')" = "aac h264,1280,700 " ]
dur=$(timeout 20 ffprobe -v error -show_entries format=duration -of csv=p=0 "$URL/mp4:$FILE")
check "stream reports its duration ($dur s)" awk -v d="$dur" 'BEGIN{exit !(int(d) == 6)}'
# Play it to the end: every frame of the 6 s file arrives.
frames=$(timeout 30 ffmpeg -nostdin -v error -i "$URL/mp4:$FILE" -map 0:v -f framecrc - | grep -vc '^#')
# nginx-rtmp does not send the final sample of a file.
check "plays to the end ($frames of 90 frames)" [ "$frames" -ge 89 ]
# A seek (start 4 s in) plays from there.
frames=$(timeout 30 ffmpeg -nostdin -v error -ss 4 -i "$URL/mp4:$FILE" -map 0:v -f framecrc - | grep -vc '^#')
check "plays from a seek ($frames frames)" [ "$frames" -ge 15 -a "$frames" -le 40 ]
check "unknown stream is refused" bash -c "! timeout 20 ffprobe -v error '$URL/mp4:nope.mp4' 2>/dev/null"
check "access log records the plays" grep -q "$FILE" "$RUN/access.log"

pid=$(cat "$RUN/nginx.pid")
check "stop" timeout 30 "$SERVER" stop --run "$RUN"
check "master process gone" bash -c "! tr '\0' ' ' < /proc/$pid/cmdline 2>/dev/null | grep -q nginx"
check "port closed" bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null"
check "status says stopped" bash -c "! '$SERVER' status --run '$RUN' >/dev/null"
check "stop again is harmless" timeout 30 "$SERVER" stop --run "$RUN"

# A stale pid file naming some other live process is not taken for the server.
echo $$ > "$RUN/nginx.pid"
check "foreign pid is not stopped" bash -c "'$SERVER' stop --run '$RUN' | grep -q 'not running'"
check "this shell survived" kill -0 $$

out=$("$SERVER" start --videos "$TMP/none" --run "$RUN" 2>&1) && bad "missing videos folder refused" \
  || { grep -q "no videos folder" <<<"$out" && ok "missing videos folder refused" || bad "missing videos folder refused: $out"; }
out=$("$SERVER" start --videos "$TMP/media/android" --run "$RUN" --port 70000 2>&1) && bad "bad port refused" || ok "bad port refused"
out=$("$SERVER" frobnicate 2>&1) && bad "unknown command refused" || ok "unknown command refused"

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
