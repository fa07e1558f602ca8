#!/usr/bin/env bash
# Runs a program on an X display of its own: an Xvfb started for it and ended
# with it however the run ends (the program's own end, a failure, a signal,
# CTest's time-out killing this script or its whole tree). The server holds
# no descriptor of ours but /dev/null and its log, and a parent-death signal
# ends it even when this script gets a SIGKILL and runs no clean-up.
#
#   x_display.sh <screen, e.g. 1600x1000x24> <program> [arguments]
#
# The program gets DISPLAY and XAUTHORITY for that server and a private
# XDG_RUNTIME_DIR; its exit status is this script's (1 when no server
# started; 128 + n when a signal n ended the run).
set -u
if [ $# -lt 2 ]; then
  echo "usage: x_display.sh <screen WxHxD> <program> [arguments]" >&2
  exit 2
fi
screen="$1"
shift

dir="$(mktemp -d)" || exit 1
chmod 700 "$dir"
xvfb=""
prog=""
clean_up() {
  # The program first: it is the server's client, and it may be the one
  # stuck. Then the server, asked, and made to go when it does not.
  if [ -n "$prog" ]; then
    kill -KILL "$prog" 2>/dev/null
    wait "$prog" 2>/dev/null
  fi
  if [ -n "$xvfb" ]; then
    kill -TERM "$xvfb" 2>/dev/null
    for _ in $(seq 1 50); do
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap clean_up EXIT
for sig in HUP INT TERM; do
  n=$(kill -l "$sig")
  trap "exit $((128 + n))" "$sig"
done

# The server reads every cookie of its authority file, whatever display the
# entry names; the display is known only once the server has found a free
# one (-displayfd: no two servers race for a number), so the client's entry
# is added then.
cookie="$(mcookie)"
auth="$dir/Xauthority"
xauth -q -f "$auth" add :0 . "$cookie" 2>/dev/null

# Descriptors above the standard three are closed in the server's shell
# before it becomes the server: whatever the caller had open (CTest's pipes,
# a terminal, a lock) is not held by an X server that may outlive it.
(
  for fd in /proc/self/fd/*; do
    fd="${fd##*/}"
    [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-"
  done
  exec setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -auth "$auth" \
    </dev/null >"$dir/xvfb.log" 2>&1 3>"$dir/display"
) &
xvfb=$!

display=""
for _ in $(seq 1 1200); do
  read -r display <"$dir/display" 2>/dev/null
  [ -n "$display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "x_display.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$auth" add ":$display" . "$cookie"
mkdir -m 700 "$dir/run"

# The program in the background, so that a signal to this script is acted on
# at once rather than when the program ends.
DISPLAY=":$display" XAUTHORITY="$auth" XDG_RUNTIME_DIR="$dir/run" \
  setpriv --pdeathsig KILL "$@" &
prog=$!
wait "$prog"
rc=$?
prog=""
exit "$rc"
