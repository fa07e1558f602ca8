#!/usr/bin/env bash
# The real program's results feed under Xvfb against the local stand-in
# service: a program folder whose settings point at the stand-in, a stored
# login and a queue of 60 video and 10 picture tasks in every state, results
# made by ffmpeg, some covers missing (scripts/feed_fixture.py). Shots
# (build/screenshots/feed_*.png): the feed 1000 and 1400 px wide (5 and 6
# columns), the covers after the backfill, the page after "查看更早", and the
# feed after a delete, a clear and a re-download pressed on the real buttons.
# Then checks that queue, covers and results folder agree with what was done.
# Usage: scripts/feed_shots.sh  (after a build of orlavex and fake_generation)
set -euo pipefail
cd "$(dirname "$0")/.."
for t in import xdotool xvfb-run ffmpeg; do
  command -v "$t" >/dev/null || { echo "needs $t (apt-get install imagemagick xdotool xvfb ffmpeg)"; exit 1; }
done
B="${OVX_BUILD_DIR:-build}"
S="$PWD/$B/screenshots"
D=$(mktemp -d)
# OVX_KEEP=1 keeps the program folder for a look afterwards.
trap 'kill "$FG" 2>/dev/null || true; [ -n "${OVX_KEEP:-}" ] && echo "kept $D" || rm -rf "$D"' EXIT
mkdir -p "$D/prog/ui/video_data" "$D/prog/video_data" "$D/fg" "$D/results" "$D/results2" "$S"
cp "$B/bin/orlavex" "$D/prog/"
TOKEN="shots-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"$B/tests/bin/fake_generation" --dir "$D/fg" --token "$TOKEN" --balance 100 --clip > "$D/fg.out" 2>&1 &
FG=$!
for _ in $(seq 300); do grep -q '^origin ' "$D/fg.out" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^port/{print $2}' "$D/fg.out")
CA=$(awk '/^ca/{print $2}' "$D/fg.out")
ORIGIN=$(awk '/^origin/{print $2}' "$D/fg.out")
printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' "$PORT" "$CA" > "$D/prog/halvane_settings.json"
for v in "$D/prog/video_data" "$D/prog/ui/video_data"; do
  printf '{"token": "%s", "username": "op", "auto_login": true}' "$TOKEN" > "$v/token.json"
  chmod 600 "$v/token.json"
done
printf '{\n "last_block": "video",\n "out_dir": "%s"\n}' "$D/results" > "$D/prog/ui/video_data/config.json"
python3 scripts/feed_fixture.py "$D/prog/ui/video_data" "$D/results" "$ORIGIN" > "$D/fixture.json"

# The window at the screen's corner; positions are inside it.
# The window at the screen's corner; positions are inside it at 1400 x 900,
# where the feed is 1150 px wide (5 columns).
cat > "$D/run.sh" <<RUN
#!/bin/bash
set -u
shot() { import -window root -crop "\${2:-1400x900}+0+0" "$S/feed_\$1.png"; }
click() { xdotool mousemove "\$1" "\$2" click 1; sleep "\${3:-1}"; }
OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb "$D/prog/orlavex" >> "$D/app.out" 2>&1 &
APP=\$!
W=\$(xdotool search --sync --onlyvisible --name "Orlavex" | head -1)
xdotool windowmove "\$W" 0 0 windowsize "\$W" 1400 900
sleep 2
shot 1_start                       # covers still being made
sleep 8
shot 2_covers                      # after the backfill
xdotool windowsize "\$W" 1265 900  # the feed's body 1000 wide
sleep 3
shot 3_w1000 1265x900
xdotool windowsize "\$W" 1665 900  # the feed's body 1400 wide
sleep 3
shot 4_w1400 1665x900
xdotool windowsize "\$W" 1400 900
sleep 3
shot 5_back
click 1025 269                     # ⬇重下 on the fourth card (gen-vid-057)
for _ in \$(seq 60); do [ -f "$D/results/gen-vid-057.mp4" ] && break; sleep 0.5; done
sleep 2
shot 6_redownloaded
click 320 270 2                    # the first card's delete (gen-vid-060)
shot 7_delete_box
click 658 452 2                    # 删除 in the box
shot 8_deleted
xdotool mousemove 700 300 click --repeat 40 --delay 30 5
sleep 1
shot 9_bottom
click 813 477 3                    # 查看更早（还有 9 条）
xdotool mousemove 700 300 click --repeat 40 --delay 30 5
sleep 1
shot 10_more
click 1273 513 3                   # 清记录
shot 11_cleared
click 1367 543 2                   # 更改: the folder chooser
shot 12_chooser
xdotool type --delay 20 "$D/results2"
xdotool key Return
sleep 2
shot 13_outdir

kill \$APP; wait \$APP 2>/dev/null || true
RUN
chmod +x "$D/run.sh"
xvfb-run -a -s "-screen 0 1700x1000x24" "$D/run.sh"
cp "$D/fixture.json" "$S/feed_fixture.json"
python3 - "$D" <<'PY'
import json, os, sys
d = sys.argv[1]
v = f"{d}/prog/ui/video_data"
fx = json.load(open(f"{d}/fixture.json"))
ok = True
def check(what, cond):
    global ok
    ok = ok and bool(cond)
    print(("ok    " if cond else "FAIL  ") + what)
queue = [json.loads(l) for l in open(f"{v}/queue.jsonl") if l.strip()]
covers = set(os.listdir(f"{v}/covers"))
missing = [t for t in fx["backfill"] if f"{t}.jpg" not in covers and t != "gen-vid-060"]
check(f"every backfilled cover made (missing: {missing})", not missing)
check("the re-download is in the results folder", os.path.isfile(f"{d}/results/gen-vid-057.mp4"))
check("no part file left", not [f for f in os.listdir(f"{d}/results") if f.endswith(".part")])
ids = [r.get("task_id") for r in queue]
check("the deleted task is gone, with its result and cover",
      "gen-vid-060" not in ids and not os.path.exists(f"{d}/results/gen-vid-060.mp4")
      and "gen-vid-060.jpg" not in covers)
check("only unfinished tasks left after the clear",
      queue and all(r.get("status") not in ("done", "failed") for r in queue))
cfg = json.load(open(f"{v}/config.json"))
check("the results folder changed", os.path.samefile(cfg.get("out_dir", "/"), f"{d}/results2"))
ledger = [json.loads(l) for l in open(f"{v}/ledger.jsonl") if l.strip()]
check("the ledger booked no task twice",
      len({(r.get("task_id"), r.get("status")) for r in ledger}) == len(ledger))
check("no partial cover left", not [c for c in covers if ".part." in c])
out = open(f"{d}/app.out", "rb").read()
token = open(f"{v}/token.json").read()
check("no log holds the token", json.loads(token)["token"].encode() not in out)
sys.exit(0 if ok else 1)
PY
echo "shots: $S/feed_*.png"
