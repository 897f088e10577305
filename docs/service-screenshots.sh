#!/bin/sh
# Screenshots of the configuration window and the parameters window over the
# simulated bench, under Xvfb with a window manager so the frames show. Needs
# xvfb, openbox and the build's tvn-window-shots.
#   docs/service-screenshots.sh [tool] [output dir] [simulate value]
set -e
for p in xvfb xauth openbox; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing; }
BIN=$(realpath "${1:-build/tools/tvn-window-shots}")
OUT=$(realpath "${2:-docs}")
SIM="${3:-lpt,2520}"
# The image load leaves its temporary file in the current directory.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
xvfb-run -a -s "-screen 0 1024x768x24" sh -c "
  openbox >/dev/null 2>&1 &
  sleep 1
  '$BIN' '$OUT' --simulate=$SIM
"
