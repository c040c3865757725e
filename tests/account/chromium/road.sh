#!/usr/bin/env bash
# The sign-in road once through headless Chromium: the local account service and the app from a dev
# build, Chromium playing the user. Needs chromium and node (not in CI). Prints the pages and the app's
# final status, which must show "authenticated":true.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=${1:-$root/build/dev}
work=$(mktemp -d)
trap 'kill "${app:-}" 2>/dev/null; rm -rf "$work"' EXIT
export TESSALOOM_ACCOUNT_DATA=$work/data
source "$root/scripts/account"
account_start "$build/account/tessaloom-account"
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=$work LOCALAPPDATA=$work/app BROWSER=true OSTREL_FILE_ASSOCIATION=off \
  "$build/src/tessaloom" 2>"$work/app.err" >"$work/ipc.txt" &
app=$!
for _ in $(seq 50); do [[ -s "$work/ipc.txt" ]] && break; sleep 0.1; done
read -r _ url tok <"$work/ipc.txt"
ipc() { curl -s -H "Authorization: Bearer $tok" -H 'Content-Type: application/json' -d "${2:-{\}}" "$url/ipc/$1"; echo; }
ipc open_login_page
sleep 0.3
# The page the app hands the browser (in its private runtime folder), which sends it on to the address.
page="file://$(ls "$work"/com.dunmere.ostrel/sign-in-*.html)"
timeout 60 node "$(dirname "${BASH_SOURCE[0]}")/drive.js" "$page" "$work/profile"
sleep 0.5
ipc auth_status
