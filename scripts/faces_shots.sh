#!/usr/bin/env bash
# The service faces of the real program at 1440x900 under Xvfb, driven with
# xdotool against the local stand-in service (build/tests/bin/fake_service): a
# server notice over the window, the login dialog after a refusal, the reset
# dialog after a refused code request, the change-password dialog with a
# refusal of 300 characters, and "🔄 检查更新" once the service is gone; the
# program's icon in a system tray (trayer) with its menu open. Shots go to
# build/screenshots/faces_*.png; the script exits non-zero on a miss.
# Needs xvfb-run, xdotool and trayer (scripts/install-deps.sh). OVX_JOBS limits the build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
B="${OVX_BUILD_DIR:-build}"
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE="${OVX_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$B" --target orlavex fake_service screen_grab -j "${OVX_JOBS:-4}" >/dev/null
for t in xdotool trayer; do command -v $t >/dev/null || { echo "needs $t (scripts/install-deps.sh)"; exit 1; }; done
B=$(cd "$B" && pwd)
OUT="$B/screenshots"
mkdir -p "$OUT"
rm -f "$OUT"/faces_*.png

D=$(mktemp -d)
trap 'kill "${FS:-}" 2>/dev/null || true; rm -rf "$D"' EXIT
mkdir -p "$D/prog/video_data" "$D/fs" "$D/home/.config"
ln "$B/bin/orlavex" "$D/prog/orlavex" 2>/dev/null || cp "$B/bin/orlavex" "$D/prog/"
cp "$B/bin/app.png" "$D/prog/"
REFUSAL=$(printf '新密码没有通过检查：%.0s' $(seq 30))
"$B/tests/bin/fake_service" --dir "$D/fs" --version 0.1.4.7 --user op --password pw1234 --email op@example.com \
  --notice '{"id": "n1", "level": "info", "title": "维护通知", "text": "今晚 22:00–23:00 服务端维护，期间生成任务会排队，不扣积分。"}' \
  --refuse-password "$REFUSAL" > "$D/fs.out" 2>&1 &
FS=$!
for _ in $(seq 200); do grep -q '^ca ' "$D/fs.out" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^port/{print $2}' "$D/fs.out")
printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' "$PORT" "$D/fs/cert.pem" \
  > "$D/prog/halvane_settings.json"

cat > "$D/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
set -euo pipefail
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb
SHOT_PREFIX=faces_
source "$ROOT/scripts/xdo_drive.sh"

trayer --edge bottom --align right --widthtype request --height 32 --transparent false --tint 0xd0d0d0 &
TRAY=$!
sleep 1
start_app

menu; pick -1                             # ↪ 登录
L=$(win "登录 — Orlavex"); focus "$L"
typein op; key Tab; typein nope; key Return
shot login 1.5
click "$L" 329 -112                       # 忘记密码？
F=$(win "忘记密码 — Orlavex"); focus "$F"
typein nobody@example.com; key Tab Tab space
shot reset 2
key Escape; gone "忘记密码 — Orlavex"
focus "$L"; key Escape; gone "登录 — Orlavex"

menu; pick -1
L=$(win "登录 — Orlavex"); focus "$L"
typein op; key Tab; typein pw1234; key Return
gone "登录 — Orlavex"
menu; pick 2                              # 🔑 修改密码
P=$(win "修改密码"); focus "$P"
typein pw1234; key Tab; typein newpass1; key Tab; typein newpass1; key Return
shot change_password 1.5
key Escape; gone "修改密码"

# Logged in, the start's heartbeat brings the notice; the first notice check
# runs 5 s after the window is built.
stop_app; start_app
shot notice 5

kill "$FS_PID"; sleep 0.5                 # the service is gone
menu; pick 4                              # 🔄 检查更新
U=$(win "检查更新")
shot update_failed 3
key Return; sleep 0.5                     # the box has the focus

# The tray: the icon in trayer's panel, its menu on a right click.
T=$(xdotool search --onlyvisible --class trayer | head -1)
eval "$(xdotool getwindowgeometry --shell "$T")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
shot tray_menu 1
key Escape
kill "$APP" "$TRAY"; wait "$APP" 2>/dev/null || true
if grep -q "桌面没有系统托盘" "$D/prog/ovx_ui.log"; then echo "FAIL  the tray was not found"; exit 1; fi
echo "ok    the tray was found (no '桌面没有系统托盘' in the log)"
DRIVE
chmod +x "$D/drive.sh"
D="$D" B="$B" OUT="$OUT" ROOT="$ROOT" FS_PID="$FS" xvfb-run -a -s "-screen 0 1440x900x24" "$D/drive.sh"
ls "$OUT"/faces_*.png
