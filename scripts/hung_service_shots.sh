#!/usr/bin/env bash
# The real program at 1440x900 under Xvfb against a stand-in service that
# answers the password change, the feedback and the update check one byte a
# second: each dialog says it is waiting and can be closed (the box then says
# the call may have reached the service), each call ends with its reason
# within its deadline, and a termination request ends the program while a
# call waits. Shots go to build/screenshots/hung_*.png; the script exits
# non-zero on a miss. Needs xvfb-run and xdotool (scripts/install-deps.sh).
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
rm -f "$OUT"/hung_*.png

D=$(mktemp -d); echo "run folder $D"
trap 'kill "${FS:-}" 2>/dev/null || true; [ -n "${OVX_KEEP:-}" ] || rm -rf "$D"' EXIT
mkdir -p "$D/prog/ui/video_data" "$D/fs" "$D/home/.config"
chmod 700 "$D/prog/ui/video_data"
ln "$B/bin/orlavex" "$D/prog/orlavex" 2>/dev/null || cp "$B/bin/orlavex" "$D/prog/"
cp "$B/bin/app.png" "$D/prog/"
"$B/tests/bin/fake_service" --dir "$D/fs" --user op --password pw1234 --token tok1 \
  --trickle /api/password,/api/feedback --trickle-version 1000 > "$D/fs.out" 2>&1 &
FS=$!
for _ in $(seq 200); do grep -q '^ca ' "$D/fs.out" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^port/{print $2}' "$D/fs.out")
printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' "$PORT" "$D/fs/cert.pem" \
  > "$D/prog/halvane_settings.json"
printf '{"token": "tok1", "username": "op", "auto_login": true}' > "$D/prog/ui/video_data/token.json"
chmod 600 "$D/prog/ui/video_data/token.json"

cat > "$D/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
set -euo pipefail
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb
SHOT_PREFIX=hung_
source "$ROOT/scripts/xdo_drive.sh"
fail=0
change_password() {
  menu; pick 2                            # 🔑 修改密码
  P=$(win "修改密码"); focus "$P"
  typein pw1234; key Tab; typein newpass1; key Tab; typein newpass1; key Return
}

start_app
# The password change waits; the dialog answers and closes, and says so.
change_password
shot password_waiting 1.5
focus "$P"; key Escape; sleep 1          # the box that follows has the same title
W=$(win "修改密码"); shot password_closed 1; focus "$W"; key Return; gone "修改密码"

# The feedback sends and waits; closing it stops the wait, and says so.
focus "$MAIN"; click "$MAIN" 737 23       # 💬 问题反馈
Q=$(win "问题反馈"); focus "$Q"
click "$Q" 60 105
typein "the export stays at 3/20"
click "$Q" -159 -26                       # 发送
shot feedback_sending 1.5
focus "$Q"; key Escape; sleep 1          # the box that follows has the same title
R=$(win "问题反馈"); shot feedback_closed 3; focus "$R"; key Return; gone "问题反馈"

# Left to wait, the change ends with its reason within the call's deadline.
change_password
sleep 33
shot password_too_slow 0.5
focus "$P"; key Escape; gone "修改密码"

# A termination request while a change waits ends the program at once.
change_password
sleep 1
kill -TERM "$APP"
for _ in $(seq 50); do kill -0 "$APP" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APP" 2>/dev/null; then
  echo "FAIL  the program still runs 5 s after SIGTERM"; fail=1; kill -KILL "$APP"
else
  echo "ok    SIGTERM ended the program while the password change waited"
fi
wait "$APP" 2>/dev/null || true
tail -1 "$D/prog/ovx_ui.log" | grep -q '\[EXIT\]' && echo "ok    the UI log ends with [EXIT]" \
  || { echo "FAIL  the UI log does not end with [EXIT]"; fail=1; }

# The operator's update check ends with its reason too.
start_app
menu; pick 4                              # 🔄 检查更新
sleep 33
shot update_too_slow 0.5
stop_app
exit $fail
DRIVE
chmod +x "$D/drive.sh"
D="$D" B="$B" OUT="$OUT" ROOT="$ROOT" xvfb-run -a -n "${OVX_DISPLAY_NUM:-99}" -s "-screen 0 1440x900x24" "$D/drive.sh"
ls "$OUT"/hung_*.png
