#!/usr/bin/env bash
# The account faces of the real program under Xvfb (1600x1000), driven with
# xdotool against the local stand-in service (build/tests/bin/fake_service):
# the menu logged out and in, the login with its question, a refused login,
# the reset count-down, the password change, top-up, feedback and "已收到", the
# change log, both diagnostics results (a real package on the desktop folder,
# then a desktop that cannot be written), a normal and a warn notice, log-out
# and account deletion. Shots go to build/screenshots/account_*.png; the script
# checks what the program stored (token.json, notice_seen, the package's
# entries) and what the service received, and exits non-zero on a miss.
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
rm -f "$OUT"/account_*.png

D=$(mktemp -d)
trap 'kill "${FS:-}" 2>/dev/null || true; rm -rf "$D"' EXIT
mkdir -p "$D/prog/video_data" "$D/fs" "$D/home/Desktop" "$D/home/.config"
# A hard link where it can be: the program is large and the copy only needs
# its own folder.
ln "$B/bin/orlavex" "$D/prog/orlavex" 2>/dev/null || cp "$B/bin/orlavex" "$D/prog/"
"$B/tests/bin/fake_service" --dir "$D/fs" --version 0.1.4.7 --user op --password pw1234 --email op@example.com --balance 50 \
  --notice-file "$D/notice.json" > "$D/fs.out" 2>&1 &
FS=$!
for _ in $(seq 200); do grep -q '^ca ' "$D/fs.out" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^port/{print $2}' "$D/fs.out")
printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' "$PORT" "$D/fs/cert.pem" \
  > "$D/prog/halvane_settings.json"

cat > "$D/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
# Runs inside xvfb-run. $D, $B, $OUT, $ROOT come from the environment.
set -euo pipefail
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb
desktop() { printf 'XDG_DESKTOP_DIR="%s"\n' "$1" > "$XDG_CONFIG_HOME/user-dirs.dirs"; }
desktop "$HOME/Desktop"

SHOT_PREFIX=account_
source "$ROOT/scripts/xdo_drive.sh"

# ---- 1. logged out: menu, login with its question, a refusal, the reset count-down ----
start_app
menu; shot menu_logged_out
pick -1                                   # ↪ 登录
L=$(win "登录 — Orlavex"); focus "$L"
shot login 1.5                            # with its question
typein op; key Tab; typein nope; key Return
shot login_refused 1.5
click "$L" 329 -112                       # 忘记密码？
F=$(win "忘记密码 — Orlavex"); focus "$F"
typein op@example.com; key Tab Tab space  # address, then 发送验证码
shot reset_countdown 3
key Escape; gone "忘记密码 — Orlavex"
focus "$L"; key Escape; gone "登录 — Orlavex"

# ---- 2. log in; the menu logged in; password change; top-up ----
menu; pick -1
L=$(win "登录 — Orlavex"); focus "$L"
typein op; key Tab; typein pw1234; key Return
gone "登录 — Orlavex"
menu; shot menu_logged_in
pick 2                                    # 🔑 修改密码
P=$(win "修改密码"); focus "$P"
typein pw1234; key Tab; typein newpass1; key Tab; typein newpass2; key Return
shot change_password
key Escape; gone "修改密码"
menu; pick 1                              # ⚡ 充值
T=$(win "充值"); shot topup; focus "$T"; key Return; gone "充值"

# ---- 3. feedback, change log, both diagnostics results ----
focus "$MAIN"; click "$MAIN" 737 23       # 💬 问题反馈
Q=$(win "问题反馈"); focus "$Q"
click "$Q" 60 105                         # the description
typein "AI video page: export stuck at 3/20, see /home/op/clips/a.mp4 and 192.168.1.7"
shot feedback
click "$Q" -159 -26                       # 发送
R=$(win "已收到"); shot feedback_received; focus "$R"; key Return; gone "已收到"
focus "$MAIN"; click "$MAIN" 541 23       # 📋 更新日志
C=$(win "更新日志"); shot changelog; focus "$C"; key Return; gone "更新日志"
focus "$MAIN"; click "$MAIN" 639 23       # 📦 导出诊断包
X=$(win "导出诊断包"); shot export_done 1; focus "$X"; key Escape; gone "导出诊断包"
desktop /proc                             # a desktop folder nobody may write
focus "$MAIN"; click "$MAIN" 639 23
X=$(win "导出诊断包"); shot export_failed 1; focus "$X"; key Escape; gone "导出诊断包"
desktop "$HOME/Desktop"
stop_app

# ---- 4. notices: normal, closed for good, then a warning ----
printf '{"id": "n1", "level": "info", "title": "维护通知", "text": "今晚 22:00–23:00 服务端维护，期间生成任务会排队，不扣积分。<b>不是粗体</b>"}' > "$D/notice.json"
start_app; sleep 5
shot notice_normal
click "$MAIN" -69 180                     # 知道了, at the box's lower right corner
cp "$D/prog/halvane_settings.json" "$D/settings_after_close.json"
stop_app
start_app; sleep 6
shot notice_closed_restart
stop_app
printf '{"id": 7, "level": "warn", "title": "账号提醒", "text": "检测到异地登录，如非本人操作请修改密码。"}' > "$D/notice.json"
start_app; sleep 6
shot notice_warn

# ---- 5. log-out, log in again, delete the account ----
menu; pick -1                             # ↪ 退出登录 / 切换账号
O=$(win "退出登录"); shot logout; focus "$O"; key Return
L=$(win "登录 — Orlavex"); cp "$D/prog/video_data/token.json" "$D/token_after_logout.json"
shot login_after_logout 1.5
focus "$L"; typein pw1234; key Return; gone "登录 — Orlavex"
menu; pick 3                              # 🗑 注销账号
K=$(win "注销账号"); shot delete_confirm; focus "$K"; key Return
K=$(win "注销账号"); focus "$K"; typein "确认注销"; shot delete_typed; key Return
Z=$(win "已注销"); shot deleted; focus "$Z"; key Return
L=$(win "登录 — Orlavex"); focus "$L"; key Escape; gone "登录 — Orlavex"
[ -e "$D/prog/video_data/token.json" ] && cp "$D/prog/video_data/token.json" "$D/token_after_delete.json"
stop_app
DRIVE
chmod +x "$D/drive.sh"
D="$D" B="$B" OUT="$OUT" ROOT="$ROOT" xvfb-run -a -s "-screen 0 1600x1000x24" "$D/drive.sh"

python3 - "$D" <<'PY'
import json, os, sys, zipfile, glob
d = sys.argv[1]
ok = True
def check(what, cond):
    global ok
    ok = ok and cond
    print(("ok    " if cond else "FAIL  ") + what)
reqs = [json.loads(l) for l in open(f"{d}/fs/requests.jsonl")]
paths = [r["path"] for r in reqs]
logins = [json.loads(r["body"]) for r in reqs if r["path"] == "/api/login"]
check("a refused and two good logins sent", [l["password"] for l in logins] == ["nope", "pw1234", "pw1234"])
check("a reset code asked for", any(r["path"] == "/api/forgot_code" for r in reqs))
check("the password change sent nothing (repetition differs)", "/api/password" not in paths)
fb = [json.loads(r["body"]) for r in reqs if r["path"] == "/api/feedback"]
check("one feedback, scrubbed", len(fb) == 1 and "/home/op" not in fb[0]["desc"] and "<IP>" in fb[0]["desc"])
print("      feedback:", fb[0] if fb else None)
zips = glob.glob(f"{d}/home/Desktop/诊断_0.1.4.7_*.zip")
check("one package on the desktop", len(zips) == 1)
if zips:
    with zipfile.ZipFile(zips[0]) as z:
        names = z.namelist()
        print("      entries:", ", ".join(names))
        check("package entries read back", len(names) >= 10 and all(len(z.read(n)) > 0 for n in names))
        text = z.read("版本.txt").decode("utf-8") if "版本.txt" in names else ""
        check("the version section asked the service", "已是最新（服务端 0.1.4.7）" in text and "取不到" not in text)
        check("no address or home folder in the package",
              all("127.0.0.1" not in z.read(n).decode("utf-8", "replace") and d not in z.read(n).decode("utf-8", "replace")
                  for n in names))
        print("      " + "\n      ".join(text.splitlines()[4:11]))
log = open(f"{d}/prog/ovx_ui.log", encoding="utf-8").read()
check("log: package written", "diag: 已生成 " in log)
check("log: package failed", "diag: 导出失败 " in log)
settings = json.load(open(f"{d}/settings_after_close.json"))
check("知道了 stored notice_seen n1 at once", settings.get("notice_seen") == "n1")
settings = json.load(open(f"{d}/prog/halvane_settings.json"))
check("notice_seen n1 kept to the end", settings.get("notice_seen") == "n1")
beats = [r for r in reqs if r["path"] == "/api/heartbeat"]
check("three starts beat with the stored login", len(beats) >= 3)
t = open(f"{d}/token_after_logout.json").read() if os.path.exists(f"{d}/token_after_logout.json") else None
check("token.json after log-out keeps the name only", t == '{"token": "", "username": "op", "auto_login": false}')
check("token.json gone after deletion", not os.path.exists(f"{d}/token_after_delete.json")
      and not os.path.exists(f"{d}/prog/video_data/token.json"))
dels = [json.loads(r["body"]) for r in reqs if r["path"] == "/api/delete_account"]
check("deletion confirmed with 确认注销", dels == [{"confirm": "确认注销"}])
sys.exit(0 if ok else 1)
PY
ls "$OUT"/account_*.png
