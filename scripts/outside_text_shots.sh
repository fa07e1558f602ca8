#!/usr/bin/env bash
# What comes from the service, shown by the real program at 1440x900 under
# Xvfb against the local stand-in service: a notice of 1,000 lines and one
# with a 1,000-character title (each closable, its "知道了" inside the
# window), an update check refused with markup in its "detail" (shown as
# text), and an account name holding "&" and markup on the chip; then the
# offer of an update whose notes run to 1,000 lines (at start-up, at 1440x900
# and on a 1024x600 screen) and an update check refused with a "detail" of
# 1,000 lines: their long texts scroll, their buttons stay on the screen.
# Shots go to build/screenshots/outside_*.png; the script exits non-zero on a
# miss.
# Needs xvfb-run and xdotool (scripts/install-deps.sh). OVX_JOBS limits the build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
B="${OVX_BUILD_DIR:-build}"
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE="${OVX_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$B" --target orlavex fake_service screen_grab -j "${OVX_JOBS:-4}" >/dev/null
command -v xdotool >/dev/null || { echo "needs xdotool (scripts/install-deps.sh)"; exit 1; }
B=$(cd "$B" && pwd)
OUT="$B/screenshots"
mkdir -p "$OUT"
rm -f "$OUT"/outside_*.png

D=$(mktemp -d); echo "run folder $D"
trap 'kill "${FS:-}" "${FS2:-}" "${FS3:-}" 2>/dev/null || true; [ -n "${OVX_KEEP:-}" ] || rm -rf "$D"' EXIT
# The generation client's data folder, where the login is kept.
mkdir -p "$D/prog/ui/video_data" "$D/fs" "$D/home/.config"
chmod 700 "$D/prog/ui/video_data"
ln "$B/bin/orlavex" "$D/prog/orlavex" 2>/dev/null || cp "$B/bin/orlavex" "$D/prog/"
cp "$B/bin/app.png" "$D/prog/"
python3 - "$D" <<'PY'
import json, sys
d = sys.argv[1]
lines = "\n".join("第 %d 行：今晚 22:00–23:00 服务端维护，期间生成任务会排队。" % i for i in range(1, 1001))
json.dump({"id": "lines", "level": "warn", "title": "维护通知（1,000 行）", "text": lines},
          open(d + "/notice_lines.json", "w"), ensure_ascii=False)
json.dump({"id": "title", "title": "很长的标题" * 200, "text": "正文只有一行。"},
          open(d + "/notice_title.json", "w"), ensure_ascii=False)
PY
cp "$D/notice_lines.json" "$D/notice.json"
python3 - "$D" <<'PY'
import sys
d = sys.argv[1]
open(d + "/notes.txt", "w").write("\n".join("第 %d 行：修复若干问题，改进出片稳定性。" % i for i in range(1, 1001)))
open(d + "/detail.txt", "w").write("\n".join("第 %d 行：服务端正在维护，检查更新暂时不可用。" % i for i in range(1, 1001)))
PY
NAME='op&co<h1>大</h1>'
MARKUP='<h1>大标题</h1><font color=red>红字</font> & <a href="https://evil.example/">点这里</a><br>第二行'
"$B/tests/bin/fake_service" --dir "$D/fs" --user "$NAME" --password pw1234 --token tok1 \
  --notice-file "$D/notice.json" --refuse-version "$MARKUP" > "$D/fs.out" 2>&1 &
FS=$!
for _ in $(seq 200); do grep -q '^ca ' "$D/fs.out" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^port/{print $2}' "$D/fs.out")
printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' "$PORT" "$D/fs/cert.pem" \
  > "$D/prog/halvane_settings.json"
# The long offer and the long refusal, each from a stand-in of its own.
mkdir -p "$D/fs2" "$D/fs3"
"$B/tests/bin/fake_service" --dir "$D/fs2" --user "$NAME" --password pw1234 --token tok1 \
  --version 9.9.9 --notes-file "$D/notes.txt" > "$D/fs2.out" 2>&1 &
FS2=$!
"$B/tests/bin/fake_service" --dir "$D/fs3" --user "$NAME" --password pw1234 --token tok1 \
  --refuse-version-file "$D/detail.txt" > "$D/fs3.out" 2>&1 &
FS3=$!
for f in fs2 fs3; do
  for _ in $(seq 200); do grep -q '^ca ' "$D/$f.out" 2>/dev/null && break; sleep 0.1; done
done
for f in fs2 fs3; do
  printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' \
    "$(awk '/^port/{print $2}' "$D/$f.out")" "$D/$f/cert.pem" > "$D/settings_$f.json"
done
cp "$D/prog/halvane_settings.json" "$D/settings_fs.json"
python3 -c 'import json,sys; print(json.dumps({"token": "tok1", "username": sys.argv[1], "auto_login": True}, ensure_ascii=False))' \
  "$NAME" > "$D/prog/ui/video_data/token.json"
chmod 600 "$D/prog/ui/video_data/token.json"

cat > "$D/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
set -euo pipefail
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb
SHOT_PREFIX=outside_
source "$ROOT/scripts/xdo_drive.sh"
fail=0

# The first notice check runs 5 s after the window is built.
start_app
shot notice_lines 5

# The update check refused with markup: the box shows it as text.
menu; pick 4                              # 🔄 检查更新
U=$(win "检查更新")
shot markup_box 2
key Return; sleep 0.5
stop_app

# A notice with a 1,000-character title, at a small window size.
cp "$D/notice_title.json" "$D/notice.json"
start_app
xdotool windowsize --sync "$MAIN" 900 560; sleep 0.5
shot notice_title 5
stop_app

# The offer of an update whose notes have 1,000 lines, right after start.
cp "$D/settings_fs2.json" "$D/prog/halvane_settings.json"
start_app
O=$(win "新版本可用")
inside_screen "$O" "the offer"
shot offer_notes 1
key Escape
stop_app
# An update check refused with a "detail" of 1,000 lines.
cp "$D/settings_fs3.json" "$D/prog/halvane_settings.json"
start_app
menu; pick 4                              # 🔄 检查更新
F=$(win "检查更新")
inside_screen "$F" "the failure box"
shot failure_detail 1
key Return; sleep 0.5
stop_app
cp "$D/settings_fs.json" "$D/prog/halvane_settings.json"
exit $fail
DRIVE
chmod +x "$D/drive.sh"
D="$D" B="$B" OUT="$OUT" ROOT="$ROOT" xvfb-run -a -n "${OVX_DISPLAY_NUM:-99}" -s "-screen 0 1440x900x24" "$D/drive.sh"
# The long offer once more, on a small screen.
cat > "$D/drive_small.sh" <<'SMALL'
#!/usr/bin/env bash
set -euo pipefail
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb
SHOT_PREFIX=outside_small_
source "$ROOT/scripts/xdo_drive.sh"
fail=0
cp "$D/settings_fs2.json" "$D/prog/halvane_settings.json"
start_app
O=$(win "新版本可用")
inside_screen "$O" "the offer"
shot offer_notes 1
key Escape
stop_app
cp "$D/settings_fs.json" "$D/prog/halvane_settings.json"
exit $fail
SMALL
chmod +x "$D/drive_small.sh"
D="$D" B="$B" OUT="$OUT" ROOT="$ROOT" xvfb-run -a -n "$(( ${OVX_DISPLAY_NUM:-99} + 1 ))" -s "-screen 0 1024x600x24" "$D/drive_small.sh"
# The service saw the update checks it refused.
grep -q '"/api/version"' "$D/fs/requests.jsonl" || { echo "FAIL  no update check reached the service"; exit 1; }
ls "$OUT"/outside_*.png
