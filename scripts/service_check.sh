#!/usr/bin/env bash
# The real program against the local stand-in service, under Xvfb: a program
# folder whose settings point at the stand-in, a stored login with auto-login,
# and a newer version on offer. Prints what the stand-in received and writes
# the screenshot to build/screenshots/service_offer.png.
# Usage: scripts/service_check.sh  (after a build of orlavex and fake_service)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v import >/dev/null || { echo "needs imagemagick's import (apt-get install imagemagick)"; exit 1; }
B="${OVX_BUILD_DIR:-build}"
D=$(mktemp -d)
trap 'kill "$FS" 2>/dev/null || true; rm -rf "$D"' EXIT
mkdir -p "$D/prog/video_data" "$D/fs" "$B/screenshots"
cp "$B/bin/orlavex" "$D/prog/"
TOKEN="check-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
"$B/tests/bin/fake_service" --dir "$D/fs" --version 0.1.5.0 --notes "修复若干问题，提升稳定性" \
  --user op --password pw --token "$TOKEN" --balance 50 > "$D/fs.out" 2>&1 &
FS=$!
for _ in $(seq 100); do grep -q '^ca ' "$D/fs.out" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^port/{print $2}' "$D/fs.out")
printf '{"service_base": "https://127.0.0.1:%s", "service_ca_file": "%s"}' "$PORT" "$D/fs/cert.pem" \
  > "$D/prog/halvane_settings.json"
printf '{"token": "%s", "username": "op", "auto_login": true}' "$TOKEN" > "$D/prog/video_data/token.json"
chmod 644 "$D/prog/video_data/token.json"

cat > "$D/run.sh" <<RUN
#!/bin/sh
date +%s.%N > "$D/started"
OVX_NO_CLOSE_PROMPT=1 QT_QPA_PLATFORM=xcb "$D/prog/orlavex" > "$D/app.out" 2>&1 &
APP=\$!
sleep 8
import -window root "$PWD/$B/screenshots/service_offer.png"
kill \$APP
wait \$APP 2>/dev/null || true
RUN
chmod +x "$D/run.sh"
xvfb-run -a -s "-screen 0 1600x1000x24" "$D/run.sh"

python3 - "$D" "$TOKEN" <<'PY'
import json, os, stat, sys
d, token = sys.argv[1], sys.argv[2]
start = float(open(f"{d}/started").read())
reqs = [json.loads(l) for l in open(f"{d}/fs/requests.jsonl")]
dev = json.load(open(f"{d}/prog/video_data/device.json"))
ok = True
def check(what, cond):
    global ok
    ok = ok and cond
    print(("ok    " if cond else "FAIL  ") + what)
for r in reqs:
    print(f"{r['t'] - start:6.2f}s {r['method']} {r['path']} {r['body']}")
beats = [r for r in reqs if r["path"] == "/api/heartbeat"]
check("a heartbeat within 5 s", any(r["t"] - start <= 5 for r in beats))
if beats:
    h = dict(beats[0]["headers"])
    check("heartbeat body", beats[0]["body"] == '{"feature": "\\u5ba2\\u6237\\u7aef"}')
    check("bearer token", h.get("Authorization") == "Bearer " + token)
    check("device id of device.json", h.get("X-Device-Id") == dev["id"])
    check("client version", h.get("X-Client-Version") == "0.1.4.7")
check("version asked", any(r["path"] == "/api/version" for r in reqs))
mode = stat.S_IMODE(os.stat(f"{d}/prog/video_data/token.json").st_mode)
check("token.json is 0600", mode == 0o600)
leaks = []
for root, _, files in os.walk(f"{d}/prog"):
    for f in files:
        if f == "token.json":
            continue
        if token.encode() in open(os.path.join(root, f), "rb").read():
            leaks.append(f)
if token.encode() in open(f"{d}/app.out", "rb").read():
    leaks.append("app.out")
check("no log holds the token", not leaks)
sys.exit(0 if ok else 1)
PY
echo "screenshot: $B/screenshots/service_offer.png"
