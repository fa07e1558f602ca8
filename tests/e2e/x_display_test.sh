#!/usr/bin/env bash
# The X display of a road test (x_display.sh) ends with the test however the
# test ends, and holds none of the descriptors its caller had open:
#  - a program that ends on its own: its status passed on, its screen
#    readable through the display's authority, nothing left running;
#  - the launcher killed (SIGKILL, no clean-up of its own) while its program
#    runs: server and program gone; the server held none of our descriptors;
#  - the launcher asked to end (SIGTERM): ended at once, 143, nothing left.
# Each case finds its processes by a mark in their environment; the
# launchers' folders go into this test's own (a killed one cannot remove its).
#
#   x_display_test.sh <x_display.sh> <screen_grab>
set -u
launcher="$1"
grab="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

marked() {
  grep -lzxF "OVX_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||'
}
server_of() {
  for p in $(marked "$1"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = Xvfb ] && echo "$p"
  done
}
# Generous: a loaded machine may take its time to start a server.
until_up() {
  for _ in $(seq 1 1200); do
    [ -s "$work/$1.up" ] && [ -n "$(server_of "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}
gone() {
  for _ in $(seq 1 300); do
    [ -z "$(marked "$1")" ] && return 0
    sleep 0.1
  done
  echo "still running:"
  for p in $(marked "$1"); do
    echo "  $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
    kill -KILL "$p" 2>/dev/null
  done
  return 1
}

# ---- a program that ends on its own
OVX_TEST_MARK=own TMPDIR="$work" "$launcher" 320x240x24 \
  sh -c 'QT_QPA_PLATFORM=xcb "$1" "$2" 2>/dev/null || exit 9; exit 3' sh "$grab" "$work/shot.png"
rc=$?
[ "$rc" -eq 3 ] || fail "the program's status 3 came back as $rc"
[ -s "$work/shot.png" ] || fail "no screenshot of the display"
gone own || fail "something of a run that ended is still running"

# ---- the launcher killed while its program runs; our descriptors open
exec 7>"$work/held-file"
exec 8< <(true)
OVX_TEST_MARK=killed TMPDIR="$work" "$launcher" 320x240x24 sh -c 'echo up >"$1"; exec sleep 600' sh "$work/killed.up" &
pid=$!
if until_up killed; then
  server="$(server_of killed)"
  held="$(ls -l "/proc/$server/fd" 2>/dev/null | grep -F -e "$work/held-file" -e "$(readlink /proc/$$/fd/8)")"
  [ -z "$held" ] || fail "the server holds descriptors of its caller: $held"
else
  fail "the display did not come up"
fi
kill -KILL "$pid"
wait "$pid" 2>/dev/null
gone killed || fail "a killed launcher left its server or program running"
exec 7>&- 8<&-

# ---- the launcher asked to end
OVX_TEST_MARK=ended TMPDIR="$work" "$launcher" 320x240x24 sh -c 'echo up >"$1"; exec sleep 600' sh "$work/ended.up" &
pid=$!
until_up ended || fail "the display did not come up"
kill -TERM "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 143 ] || fail "an ended launcher answered $rc, not 143"
gone ended || fail "an ended launcher left its server or program running"

[ "$failed" -eq 0 ] && echo "every display ended with its run"
exit "$failed"
