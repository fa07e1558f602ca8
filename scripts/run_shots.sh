#!/usr/bin/env bash
# The runs of the real program under Xvfb at 1280x800, driven with xdotool on
# two cards made from tiny generated product folders (three tracks of three
# 1 s clips each): "▶ 运行此卡" on the first card (3 videos by stream copy),
# "▶ 运行此卡" on the second (20 re-encoded videos) stopped through "⏹ 停止"
# after its first video, then "▶ 运行全部" over both; as root, a third card
# (left out of the run of all) whose output disk (a memory disk) fills
# part-way, with its end box.
# Shots go to
# build/screenshots/run_*.png; the script exits non-zero on a miss. DISPLAY_NUM
# picks the X display (default: the first free one). Needs Xvfb, xdotool and
# ffmpeg (scripts/install-deps.sh). OVX_JOBS limits the build.
set -euo pipefail
cd "$(dirname "$0")/.."
B="${OVX_BUILD_DIR:-build}"
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE="${OVX_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$B" --target orlavex screen_grab -j "${OVX_JOBS:-4}" >/dev/null
for t in xdotool Xvfb ffmpeg; do
  command -v "$t" >/dev/null || { echo "needs $t (scripts/install-deps.sh)"; exit 1; }
done
B=$(cd "$B" && pwd)
OUT="$B/screenshots"
mkdir -p "$OUT"
rm -f "$OUT"/run_*.png

D=$(mktemp -d)
XVFB=""
APP=""
trap 'kill "$APP" 2>/dev/null || true; kill "$XVFB" 2>/dev/null || true; rm -rf "$D"' EXIT
mkdir -p "$D/prog" "$D/home/.config"
ln "$B/bin/orlavex" "$D/prog/orlavex" 2>/dev/null || cp "$B/bin/orlavex" "$D/prog/"
cp "$B/bin/app.png" "$D/prog/" 2>/dev/null || true
SRC="$D/素材"
# The third card's output disk: a memory disk of 2.5 GB (free enough to start
# without a question), filled up once the run has started. Root only.
SMALL="$D/小盘"
mkdir -p "$SMALL"
FULL_DISK=0
if mount -t tmpfs -o size=2500m tmpfs "$SMALL" 2>/dev/null; then
  FULL_DISK=1
else
  echo "no memory disk here (needs root): the full-disk step is left out"
fi
trap 'kill "$APP" 2>/dev/null || true; kill "$XVFB" 2>/dev/null || true; [ "$FULL_DISK" = 1 ] && umount -l "$SMALL"; rm -rf "$D"' EXIT
for p in 牙膏 面霜 洗面奶; do
  h=0
  for t in 开头 产品 结尾; do
    mkdir -p "$SRC/$p/$t"
    for i in 1 2 3; do
      # Noise keeps the re-encoded videos above the rate floor.
      ffmpeg -v error -y -f lavfi -i "testsrc2=s=320x568:r=30:d=1" -f lavfi -i "sine=f=$((300 + 100 * i)):d=1" \
        -vf "noise=alls=40:allf=t+u,hue=h=$h" -c:v libx264 -profile:v main -bf 0 -b:v 1500k -minrate 1500k \
        -maxrate 1500k -bufsize 750k -x264-params nal-hrd=cbr -video_track_timescale 30 -pix_fmt yuv420p \
        -c:a aac -ar 44100 -ac 2 -shortest "$SRC/$p/$t/c$i.mp4"
      h=$((h + 40))
    done
  done
done
python3 - "$D/prog" "$SRC" "$D/成片库" "$SMALL" "$FULL_DISK" <<'PY'
import json, os, sys
prog, src, root, small, full_disk = sys.argv[1:]
cards = []
runs = [("run-a", "牙膏", 3, False), ("run-b", "面霜", 20, True)]
if full_disk == "1":
    runs.append(("run-c", "洗面奶", 20, True))  # re-encoded: slow enough to fill its disk behind its first video
for uid, product, count, compress in runs:
    tracks = [{"name": t, "path": os.path.join(src, product, t),
               "clips": [os.path.join(src, product, t, "c%d.mp4" % i) for i in (1, 2, 3)], "count": 3}
              for t in ("开头", "产品", "结尾")]
    cards.append({"uid": uid, "enabled": product != "洗面奶", "product": product, "operator": "", "count": count,
                  "dedup_mode": "direct", "compress": compress, "name_prefix": "", "src_dir": os.path.join(src, product),
                  "out_dir": os.path.join(small if product == "洗面奶" else root, product), "tracks": tracks, "qing_border_file": "", "folder_suffix": ""})
json.dump(cards, open(os.path.join(prog, "halvane_cards.json"), "w"), ensure_ascii=False)
json.dump({"output_root": root}, open(os.path.join(prog, "halvane_settings.json"), "w"), ensure_ascii=False)
PY

N="${DISPLAY_NUM:-}"
if [ -z "$N" ]; then
  N=90
  while [ -e "/tmp/.X$N-lock" ]; do N=$((N + 1)); done
fi
Xvfb ":$N" -screen 0 1280x800x24 -nolisten tcp >"$D/xvfb.out" 2>&1 &
XVFB=$!
sleep 1
export DISPLAY=":$N" HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb
XDG_RUNTIME_DIR="$D/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR

shot() { sleep "${2:-0.8}"; "$B/tests/bin/screen_grab" "$OUT/run_$1.png"; echo "shot $1"; }
made() { find "$D/成片库/$1" -name '*.mp4' -not -path '*/.*' 2>/dev/null | wc -l; }
# Waits up to $2 tenths of a second for `made $1` to reach $3.
wait_made() {
  for _ in $(seq "$2"); do [ "$(made "$1")" -ge "$3" ] && return 0; sleep 0.1; done
  echo "$1: $(made "$1") of $3 made" >&2; return 1
}
log_has() { grep -q "$1" "$D/prog/ovx_ui.log" 2>/dev/null; }
at() { xdotool mousemove --sync "$1" "$2" click 1; }

"$D/prog/orlavex" >>"$D/app.out" 2>&1 &
APP=$!
W=""
for _ in $(seq 150); do
  W=$(xdotool search --onlyvisible --name "^Orlavex v" 2>/dev/null | head -1 || true)
  [ -n "$W" ] && break
  sleep 0.2
done
[ -n "$W" ] || { echo "no main window"; exit 1; }
for _ in $(seq 50); do
  xdotool windowmove "$W" 0 0 windowsize "$W" 1280 800
  sleep 0.2
  xdotool getwindowgeometry "$W" | grep -q "Geometry: 1280x800" && break
done
sleep 6  # the start's rescan writes over the cards' status lines
shot start 0

# One card alone: the first card's editor shows at start.
at 300 98                   # ▶ 运行此卡
wait_made 牙膏 300 3
sleep 3
shot one_done

# The second card alone, stopped after its first video.
at 100 356                  # the side list's second entry
sleep 2
at 300 98                   # ▶ 运行此卡
wait_made 面霜 600 1
shot one_running 0
at 1227 23                  # ⏹ 停止
shot stopped 0.4
for _ in $(seq 100); do log_has "stop_all" && break; sleep 0.1; done
sleep 4
shot stopped_after 0

# Both cards in one run.
after_stop=$(made 面霜)
at 1118 23                  # ▶ 运行全部
wait_made 面霜 1200 $(($(made 面霜) + 8))
shot all_running 0
# Over once the second card's count holds still for 5 s past its 20 new videos.
last=-1
for _ in $(seq 240); do
  n=$(made 面霜)
  [ "$n" -ge $((after_stop + 20)) ] && [ "$n" = "$last" ] && break
  last=$n
  sleep 5
done
shot all_done 0
echo "outputs: 牙膏 $(made 牙膏), 面霜 $(made 面霜)"

if [ "$FULL_DISK" = 1 ]; then
  # The third card alone; once it has started, its disk is filled to about
  # two videos' room, and the run stops at the first that does not fit.
  at 100 412                # the side list's third entry
  sleep 2
  at 300 98                 # ▶ 运行此卡
  sleep 0.5
  # The run writes meanwhile: take what is left less a margin, a larger
  # margin when its outputs took the room first.
  for margin in 1500000 3000000 6000000 12000000; do
    left=$(df --output=avail -B1 "$SMALL" | tail -1)
    [ "$left" -gt "$margin" ] || break
    fallocate -l $((left - margin)) "$SMALL/filler" 2>/dev/null && break
  done
  for _ in $(seq 300); do xdotool search --onlyvisible --name "输出盘满了" >/dev/null 2>&1 && break; sleep 0.2; done
  shot disk_full_box 3
  xdotool key Return
  shot disk_full_after 1.5
  echo "outputs: 洗面奶 $(find "$SMALL/洗面奶" -name '*.mp4' -not -path '*/.*' | wc -l)"
  rm -f "$SMALL/filler"
fi
grep -E "run_one|_start_worker|_on_card|stop_all|收尾失败|解锁卡片失败|启动失败|异常" "$D/prog/ovx_ui.log" || true
