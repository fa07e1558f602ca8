#!/usr/bin/env bash
# The card editor of the real program under Xvfb at 1440x900: a "qing" card
# whose ad-review picture has a long file name and whose source and output
# folders are long, the editor opened from the side list. Shots go to
# build/screenshots/editor_*.png: the window as it opens (the card's editor
# shows at once), after the window at 1280 x 800 and back, and the editor of a
# card of the dedup block at 1440 x 900 and 1280 x 800. Needs xvfb-run, xdotool and ffmpeg
# (scripts/install-deps.sh). OVX_JOBS limits the build.
set -euo pipefail
cd "$(dirname "$0")/.."
B="${OVX_BUILD_DIR:-build}"
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE="${OVX_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$B" --target orlavex screen_grab -j "${OVX_JOBS:-4}" >/dev/null
for t in xdotool xvfb-run ffmpeg; do
  command -v "$t" >/dev/null || { echo "needs $t (scripts/install-deps.sh)"; exit 1; }
done
B=$(cd "$B" && pwd)
OUT="$B/screenshots"
mkdir -p "$OUT"
rm -f "$OUT"/editor_*.png

D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/prog" "$D/home/.config"
ln "$B/bin/orlavex" "$D/prog/orlavex" 2>/dev/null || cp "$B/bin/orlavex" "$D/prog/"
LONG="第七批投放素材_春季新品推广_抖音快手小红书通投/长长的子文件夹名字_素材整理/长长的子文件夹名字_素材整理/长长的子文件夹名字_素材整理"
SRC="$D/素材/$LONG"
OUTDIR="$D/成片库/$LONG"
PIC="$D/广审图_春季新品推广横版定稿最终版_春季新品推广横版定稿最终版_春季新品推广横版定稿最终版_v3.png"
mkdir -p "$SRC/开头" "$SRC/结尾" "$OUTDIR"
for t in 开头 结尾; do
  for i in 1 2 3; do
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=360x640:r=25:d=1" -c:v libx264 -pix_fmt yuv420p "$SRC/$t/c$i.mp4"
  done
done
# Transparent with an opaque red bar, as an ad-review picture should be.
ffmpeg -v error -y -f lavfi -i "color=c=black@0.0:s=600x200,format=rgba" -f lavfi -i "color=c=red:s=520x60,format=rgba" \
  -filter_complex "[0][1]overlay=40:70:format=auto,format=rgba" -frames:v 1 "$PIC"
python3 - "$D/prog/halvane_cards.json" "$SRC" "$OUTDIR" "$PIC" <<'PY'
import json, os, sys
path, src, out, pic = sys.argv[1:]
tracks = [{"name": t, "path": os.path.join(src, t),
           "clips": [os.path.join(src, t, "c%d.mp4" % i) for i in (1, 2, 3)], "count": 3}
          for t in ("开头", "结尾")]
card = {"uid": "shot-long", "product": "春季新品", "dedup_mode": "qing", "count": 10,
        "src_dir": src, "out_dir": out, "out_dir_manual": True, "qing_border_file": pic, "tracks": tracks}
# The same footage on a card of the dedup block, whose editor holds the effect area.
final = dict(card, uid="shot-final", product="春季新品-去重", dedup_mode="final", qing_border_file="")
json.dump([card, final], open(path, "w"), ensure_ascii=False)
PY

cat > "$D/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
# Runs inside xvfb-run. $D, $B, $OUT come from the environment.
set -euo pipefail
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb
shot() { sleep "${2:-1}"; "$B/tests/bin/screen_grab" "$OUT/editor_$1.png"; echo "shot $1"; }
"$D/prog/orlavex" >> "$D/app.out" 2>&1 &
APP=$!
W=""
for _ in $(seq 150); do
  W=$(xdotool search --onlyvisible --name "^Orlavex v" 2>/dev/null | head -1 || true)
  [ -n "$W" ] && break
  sleep 0.2
done
[ -n "$W" ] || { echo "no main window"; kill "$APP"; exit 1; }
# Sizes the window and waits until it has that size (a loaded machine may
# still be placing it when asked first).
size_to() {
  for _ in $(seq 50); do
    xdotool windowmove "$W" 0 0 windowsize "$W" "$1" "$2"
    sleep 0.2
    xdotool getwindowgeometry "$W" | grep -q "Geometry: $1x$2" && return 0
  done
  echo "the window does not take $1x$2" >&2
}
size_to 1440 900
# The window may be slow to take a new size while it starts on a loaded
# machine: give it time before the first shot.
shot 1_editor 8
size_to 1280 800
shot 2_editor_1280 2
size_to 1440 900
shot 3_editor_again 2
# "去重版块", then its card's entry in the side list.
xdotool mousemove --sync 173 73 click 1
sleep 2
xdotool mousemove --sync 100 300 click 1
shot 4_final_1440 6
size_to 1280 800
shot 5_final_1280 3
xdotool getwindowgeometry "$W"
kill "$APP"; wait "$APP" 2>/dev/null || true
DRIVE
chmod +x "$D/drive.sh"
D="$D" B="$B" OUT="$OUT" xvfb-run -a -s "-screen 0 1440x900x24" "$D/drive.sh"
ls "$OUT"/editor_*.png
