#!/usr/bin/env bash
# The README's first-day picture: the real program under Xvfb at 1280x800 with
# a tiny generated product folder (three track folders of three 1 s clips; the
# 「产品」 ones coded as a phone codes them, so they do not join the others as
# they are), the card made from it as "+ 添加工作流" makes it with
# 「临时统一（压体积）」 ticked, after one run of 3 videos through "▶ 运行此卡".
# Writes docs/first-day.png (a paletted PNG at 1280x800) and keeps the full
# shot in build/screenshots/first_day.png. DISPLAY_NUM picks the X display
# (default: the first free one). Needs xvfb-run, xdotool and ffmpeg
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
mkdir -p "$OUT" docs

D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/prog" "$D/home/.config"
ln "$B/bin/orlavex" "$D/prog/orlavex" 2>/dev/null || cp "$B/bin/orlavex" "$D/prog/"
SRC="$D/素材/牙膏"
h=0
for t in 开头 产品 结尾; do
  mkdir -p "$SRC/$t"
  for i in 1 2 3; do
    if [ "$t" = 产品 ]; then
      # As a phone makes them: 29.97 fps, H.264 high with B-frames, AAC at 48 kHz.
      ffmpeg -v error -y -f lavfi -i "testsrc2=s=1080x1920:r=30000/1001:d=1" -f lavfi -i "sine=f=$((300 + 100 * i)):d=1" \
        -vf "hue=h=$h" -c:v libx264 -profile:v high -bf 2 -pix_fmt yuv420p -c:a aac -ar 48000 -ac 2 -shortest "$SRC/$t/c$i.mp4"
    else
      # The program's standard: 1080x1920, 30 fps (time base 1/30), H.264 main without
      # B-frames, stereo AAC at 44.1 kHz.
      ffmpeg -v error -y -f lavfi -i "testsrc2=s=1080x1920:r=30:d=1" -f lavfi -i "sine=f=$((300 + 100 * i)):d=1" \
        -vf "hue=h=$h" -c:v libx264 -profile:v main -bf 0 -video_track_timescale 30 -pix_fmt yuv420p -c:a aac -ar 44100 -ac 2 -shortest "$SRC/$t/c$i.mp4"
    fi
    h=$((h + 40))
  done
done
python3 - "$D/prog" "$SRC" "$D/成片库" <<'PY'
import json, os, sys
prog, src, root = sys.argv[1:]
tracks = [{"name": t, "path": os.path.join(src, t),
           "clips": [os.path.join(src, t, "c%d.mp4" % i) for i in (1, 2, 3)], "count": 3}
          for t in ("开头", "产品", "结尾")]
card = {"uid": "first-day", "enabled": True, "product": "牙膏", "operator": "", "count": 3, "dedup_mode": "direct",
        "compress": True,
        "name_prefix": "", "src_dir": src, "out_dir": os.path.join(root, "牙膏"), "tracks": tracks,
        "qing_border_file": "", "folder_suffix": ""}
json.dump([card], open(os.path.join(prog, "halvane_cards.json"), "w"), ensure_ascii=False)
json.dump({"output_root": root}, open(os.path.join(prog, "halvane_settings.json"), "w"), ensure_ascii=False)
PY

cat > "$D/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
# Runs inside xvfb-run. $D, $B, $OUT come from the environment.
set -euo pipefail
export HOME="$D/home" XDG_CONFIG_HOME="$D/home/.config" OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb
"$D/prog/orlavex" >> "$D/app.out" 2>&1 &
APP=$!
W=""
for _ in $(seq 150); do
  W=$(xdotool search --onlyvisible --name "^Orlavex v" 2>/dev/null | head -1 || true)
  [ -n "$W" ] && break
  sleep 0.2
done
[ -n "$W" ] || { echo "no main window"; kill "$APP"; exit 1; }
for _ in $(seq 50); do
  xdotool windowmove "$W" 0 0 windowsize "$W" 1280 800
  sleep 0.2
  xdotool getwindowgeometry "$W" | grep -q "Geometry: 1280x800" && break
done
sleep 3
# "▶ 运行此卡" of the card's editor, which the window shows at start.
xdotool mousemove --sync 300 98 click 1
made=0
for _ in $(seq 300); do
  made=$(find "$D/成片库" -name '*.mp4' 2>/dev/null | wc -l)
  [ "$made" -ge 3 ] && break
  sleep 0.4
done
echo "outputs: $made"
sleep 10  # the clip check and the estimate that follow the run
xdotool mousemove 640 700
"$B/tests/bin/screen_grab" "$OUT/first_day.png"
find "$D/成片库" -name '*.mp4' | sed "s|$D/||"
kill "$APP"; wait "$APP" 2>/dev/null || true
DRIVE
chmod +x "$D/drive.sh"
D="$D" B="$B" OUT="$OUT" xvfb-run ${DISPLAY_NUM:+-n "$DISPLAY_NUM"} -a -s "-screen 0 1280x800x24" "$D/drive.sh"
# A paletted copy for the README, at the window's own 1280x800.
ffmpeg -v error -y -i "$OUT/first_day.png" \
  -vf "split[a][b];[a]palettegen=max_colors=128[p];[b][p]paletteuse=dither=none" \
  docs/first-day.png
ls -l docs/first-day.png
