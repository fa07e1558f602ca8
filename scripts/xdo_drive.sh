# Helpers of the scripts that drive the real program under Xvfb with xdotool
# (account_shots.sh, faces_shots.sh, hung_service_shots.sh,
# outside_text_shots.sh): sourced by their drive script, which sets D (the
# run's folder), B (the build folder), OUT (the shots' folder) and SHOT_PREFIX
# (the shots' name prefix).

shot() { sleep "${2:-0.8}"; "$B/tests/bin/screen_grab" "$OUT/${SHOT_PREFIX}$1.png"; echo "shot $1"; }
# The id of the visible window titled exactly $1 (waits up to 20 s).
win() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1 || true)
    if [ -n "$id" ]; then
      echo "window '$1': $(xdotool getwindowgeometry "$id" | tr '\n' ' ')" >&2
      echo "$id"; return 0
    fi
    sleep 0.2
  done
  echo "no window '$1'" >&2; return 1
}
gone() { for _ in $(seq 100); do xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0; sleep 0.2; done; echo "window '$1' stays" >&2; return 1; }
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; sleep 0.2; }
# Clicks at (dx, dy) inside window $1; negative values count from its right / bottom edge.
# The offsets the scripts use are those of the window as it opens (1024x620)
# and of the dialogs' own fixed layouts.
click() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  local px=$2 py=$3
  [ "$px" -lt 0 ] && px=$((WIDTH + px))
  [ "$py" -lt 0 ] && py=$((HEIGHT + py))
  xdotool mousemove --sync $((X + px)) $((Y + py)) click 1
  sleep 0.4
}
typein() { xdotool type --delay 40 "$1"; sleep 0.2; }
key() { xdotool key --delay 80 "$@"; sleep 0.3; }
start_app() {
  "$D/prog/orlavex" >> "$D/app.out" 2>&1 &
  APP=$!
  MAIN=$(win "Orlavex v0.1.4.7")
  sleep 2
}
stop_app() { kill "$APP"; wait "$APP" 2>/dev/null || true; sleep 0.5; }
# The account chip of the side bar, then its menu.
menu() { focus "$MAIN"; click "$MAIN" 117 143; sleep 0.8; }
# Picks the menu entry $1 steps down from the head (negative: up from the last).
pick() {
  if [ "$1" -lt 0 ]; then key $(printf 'Up %.0s' $(seq $((-$1)))); else key $(printf 'Down %.0s' $(seq "$1")); fi
  key Return
}
# Window $1 lies inside the screen, its lowest part (the buttons) included;
# says so as "ok", or as "FAIL" and sets fail=1 ($2 names it).
inside_screen() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  read -r SW SH < <(xdotool getdisplaygeometry)
  if [ "$Y" -lt 0 ] || [ $((Y + HEIGHT)) -gt "$SH" ] || [ "$X" -lt 0 ] || [ $((X + WIDTH)) -gt "$SW" ]; then
    echo "FAIL  $2 lies outside the ${SW}x${SH} screen: ${WIDTH}x${HEIGHT} at $X,$Y"; fail=1
  else
    echo "ok    $2 inside the ${SW}x${SH} screen: ${WIDTH}x${HEIGHT} at $X,$Y"
  fi
}
