#!/usr/bin/env bash
# Renders the built page with the stand-in shell in headless Chromium and saves
# a screenshot: shoot.sh OUT.png WIDTHxHEIGHT 'query'
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1; size=${2:-1280x820}; query=${3:-}
root=$(mktemp -d); prof=$(mktemp -d)
cp -r "$here/../dist/." "$root/"
cp "$here/stub.js" "$root/stub.js"
sed -i 's#<head>#<head><meta http-equiv="Content-Security-Policy" content="default-src '"'"'self'"'"'; script-src '"'"'self'"'"'; style-src '"'"'self'"'"'"><script src="/stub.js"></script>#' "$root/index.html"
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root" >/dev/null 2>&1 &
srv=$!
trap 'kill $srv; rm -rf "$root" "$prof"' EXIT
sleep 0.5
timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
  --disable-sync --no-first-run --enable-logging=stderr --user-data-dir="$prof" --hide-scrollbars=false --window-size="${size/x/,}" \
  --virtual-time-budget=4000 --screenshot="$out" "http://127.0.0.1:$port/index.html?$query" 2>"${LOG:-/dev/null}" || true
