#!/usr/bin/env bash
# The real program's generation page under Xvfb against the local stand-in
# service with generation routes: a program folder whose settings point at the
# stand-in and a stored login. Shots (build/screenshots/video_*.png): the
# generation block with the model column and account card in the side bar,
# the image form, the confirmation box, the status after a submission, and the
# watch resumed after a restart. Then checks that the results folder holds
# the served file and that queue, ledger and cover agree.
# Usage: scripts/video_shots.sh  (after a build of orlavex and fake_generation)
set -euo pipefail
cd "$(dirname "$0")/.."
for t in import xdotool xvfb-run; do
  command -v "$t" >/dev/null || { echo "needs $t (apt-get install imagemagick xdotool xvfb)"; exit 1; }
done
B="${OVX_BUILD_DIR:-build}"
S="$PWD/$B/screenshots"
D=$(mktemp -d)
trap 'kill "$FG" 2>/dev/null || true; rm -rf "$D"' EXIT
mkdir -p "$D/prog/ui/video_data" "$D/prog/video_data" "$D/fg" "$D/results" "$S"
cp "$B/bin/orlavex" "$D/prog/"
TOKEN="shots-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"$B/tests/bin/fake_generation" --dir "$D/fg" --token "$TOKEN" --balance 100 --runs 3 > "$D/fg.out" 2>&1 &
FG=$!
for _ in $(seq 100); do grep -q '^origin ' "$D/fg.out" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^port/{print $2}' "$D/fg.out")
CA=$(awk '/^ca/{print $2}' "$D/fg.out")
printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' "$PORT" "$CA" > "$D/prog/halvane_settings.json"
for v in "$D/prog/video_data" "$D/prog/ui/video_data"; do
  printf '{"token": "%s", "username": "op", "auto_login": true}' "$TOKEN" > "$v/token.json"
  chmod 600 "$v/token.json"
done
printf '{\n "last_block": "video",\n "out_dir": "%s"\n}' "$D/results" > "$D/prog/ui/video_data/config.json"

# Positions inside the 1400x900 window at the screen's corner.
cat > "$D/run.sh" <<RUN
#!/bin/bash
set -u
shot() { import -window root "$S/video_\$1.png"; }
start() {
  OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb "$D/prog/orlavex" >> "$D/app.out" 2>&1 &
  APP=\$!
  W=\$(xdotool search --sync --onlyvisible --name "Orlavex" | head -1)
  xdotool windowmove "\$W" 0 0 windowsize "\$W" 1400 900
  sleep 5
}
stop() { kill \$APP; wait \$APP 2>/dev/null || true; }
click() { xdotool mousemove "\$1" "\$2" click 1; sleep "\${3:-1}"; }
start
shot 1_block
click 117 306                      # the TT Image 2 card
shot 2_image_form
click 117 235                      # back to the video card
click 816 653                      # the prompt editor: a prompt of our own
xdotool key ctrl+a
xdotool type --delay 20 'Fast dialogue, no subtitles. She says "a long line of more than sixteen"'
click 1337 769 2                   # 提交
click 690 431                      # 查看提示词详情
shot 3_confirm
click 604 431 3                    # 提交 in the box
shot 4_submitted
# Closed before the task's second poll (15 s later): it is still pending.
stop
start
shot 5_resumed
for _ in \$(seq 60); do ls "$D/results"/*.mp4 >/dev/null 2>&1 && break; sleep 1; done
sleep 2
shot 6_done
stop
RUN
chmod +x "$D/run.sh"
xvfb-run -a -s "-screen 0 1400x900x24" "$D/run.sh"
python3 - "$D" <<'PY'
import json, os, sys
d = sys.argv[1]
v = f"{d}/prog/ui/video_data"
ok = True
def check(what, cond):
    global ok
    ok = ok and bool(cond)
    print(("ok    " if cond else "FAIL  ") + what)
queue = [json.loads(l) for l in open(f"{v}/queue.jsonl") if l.strip()]
ledger = [json.loads(l) for l in open(f"{v}/ledger.jsonl") if l.strip()] if os.path.exists(f"{v}/ledger.jsonl") else []
results = sorted(os.listdir(f"{d}/results"))
check("one task in the queue", len(queue) == 1)
if queue:
    r = queue[0]
    print("record:", json.dumps(r, ensure_ascii=False))
    check("the task is done", r.get("status") == "done")
    check("its result is in the results folder", r.get("out") in results)
    check("one ledger row for it", [x.get("task_id") for x in ledger].count(r.get("task_id")) == 1)
    covers = os.listdir(f"{v}/covers") if os.path.isdir(f"{v}/covers") else []
    check("its cover exists", any(r.get("task_id", "?") in c for c in covers))
print("results:", results)
out = open(f"{d}/app.out", "rb").read()
token = open(f"{v}/token.json").read()
check("no log holds the token", json.loads(token)["token"].encode() not in out)
sys.exit(0 if ok else 1)
PY
echo "shots: $S/video_*.png"
