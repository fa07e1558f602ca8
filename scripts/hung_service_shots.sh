#!/usr/bin/env bash
# The real program at 1440x900 under Xvfb against a stand-in service that
# answers the password change, the account deletion, the feedback and the
# update check one byte a second: each dialog says it is waiting and can be
# closed (the box then says the call may have reached the service), each call
# ends within its deadline (a change, sent once, saying it may have happened;
# the update check with its reason), and a termination request ends the
# program while a call waits. Then against one that makes the password change
# and the deletion and loses their answers: each said to have maybe happened,
# and the operator's second try, refused for the old login, saying that the
# change probably took effect (shots hung_lost_*). Shots go to
# build/screenshots/hung_*.png; the script exits non-zero on a miss. Needs
# xvfb-run and xdotool (scripts/install-deps.sh).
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
trap 'kill "${FS:-}" "${FS2:-}" 2>/dev/null || true; [ -n "${OVX_KEEP:-}" ] || rm -rf "$D"' EXIT
mkdir -p "$D/prog/ui/video_data" "$D/fs" "$D/fs2" "$D/home/.config"
chmod 700 "$D/prog/ui/video_data"
ln "$B/bin/orlavex" "$D/prog/orlavex" 2>/dev/null || cp "$B/bin/orlavex" "$D/prog/"
cp "$B/bin/app.png" "$D/prog/"
"$B/tests/bin/fake_service" --dir "$D/fs" --user op --password pw1234 --token tok1 \
  --trickle /api/password,/api/feedback,/api/delete_account --trickle-version 1000 > "$D/fs.out" 2>&1 &
FS=$!
"$B/tests/bin/fake_service" --dir "$D/fs2" --user op --password pw1234 --token tok1 \
  --lose-answer /api/password,/api/delete_account > "$D/fs2.out" 2>&1 &
FS2=$!
# The settings that point the program at each stand-in; the first in force.
for fs in fs fs2; do
  for _ in $(seq 200); do grep -q '^ca ' "$D/$fs.out" 2>/dev/null && break; sleep 0.1; done
  printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' "$(awk '/^port/{print $2}' "$D/$fs.out")" \
    "$D/$fs/cert.pem" > "$D/$fs.settings.json"
done
cp "$D/fs.settings.json" "$D/prog/halvane_settings.json"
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

# Left to wait, a change ends within the call's deadline, sent once and said
# to have maybe happened.
change_password
sleep 33
shot password_too_slow 0.5
focus "$P"; key Escape; gone "修改密码"
focus "$MAIN"; click "$MAIN" 737 23       # 💬 问题反馈
Q=$(win "问题反馈"); focus "$Q"
click "$Q" 60 105
typein "the export stays at 3/20"
click "$Q" -159 -26                       # 发送
sleep 33
R=$(xdotool search --onlyvisible --name "^问题反馈\$" | tail -1)
shot feedback_too_slow 0.5; focus "$R"; key Return
Q=$(win "问题反馈"); focus "$Q"; key Escape; gone "问题反馈"
menu; pick 3                              # 🗑 注销账号
K=$(win "注销账号"); focus "$K"; key Return
K=$(win "注销账号"); focus "$K"; typein "确认注销"; key Return
sleep 33
K=$(win "注销账号"); shot delete_too_slow 0.5; focus "$K"; key Return; gone "注销账号"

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

# Changes made and their answers lost; the second try meets the refusal of
# the old login.
cp "$D/fs2.settings.json" "$D/prog/halvane_settings.json"
printf '{"token": "tok1", "username": "op", "auto_login": true}' > "$D/prog/ui/video_data/token.json"
start_app
menu; pick 2                              # 🔑 修改密码
P=$(win "修改密码"); focus "$P"
typein pw1234; key Tab; typein newpass1; key Tab; typein newpass1; key Return
shot lost_password_maybe 2
focus "$P"; key Return                    # 确定 once more
sleep 2
W=$(xdotool search --onlyvisible --name "^修改密码\$" | tail -1)
shot lost_password_probably 0.5; focus "$W"; key Return; gone "修改密码"
menu; pick -1                             # ↪ 登录: the new password holds
L=$(win "登录 — Orlavex"); focus "$L"
typein op; key Tab; typein newpass1; key Return; gone "登录 — Orlavex"
for try in maybe probably; do
  menu; pick 3                            # 🗑 注销账号
  K=$(win "注销账号"); focus "$K"; key Return
  K=$(win "注销账号"); focus "$K"; typein "确认注销"; key Return
  sleep 2
  K=$(win "注销账号"); shot "lost_delete_$try" 0.5; focus "$K"; key Return
done
L=$(win "登录 — Orlavex"); focus "$L"; key Escape; gone "登录 — Orlavex"
stop_app
exit $fail
DRIVE
chmod +x "$D/drive.sh"
D="$D" B="$B" OUT="$OUT" ROOT="$ROOT" xvfb-run -a -n "${OVX_DISPLAY_NUM:-99}" -s "-screen 0 1440x900x24" "$D/drive.sh"
# A change is sent once per try of the operator, never again by itself.
python3 - "$D" <<'PY'
import json, sys
ok = True
for fs, tries in (("fs", (("/api/password", 3), ("/api/feedback", 2), ("/api/delete_account", 1))),
                  ("fs2", (("/api/password", 2), ("/api/delete_account", 2)))):
    reqs = [json.loads(l)["path"] for l in open(f"{sys.argv[1]}/{fs}/requests.jsonl")]
    for path, n in tries:
        good = reqs.count(path) == n
        ok = ok and good
        print(("ok    " if good else "FAIL  ") + f"{fs}: {path} sent {reqs.count(path)} times (tries: {n})")
sys.exit(0 if ok else 1)
PY
ls "$OUT"/hung_*.png
