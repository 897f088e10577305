#!/bin/sh
# The station window after a simulated run of four programmers, the third with a
# stuck data bit, as the operator sees it: the real program under Xvfb with a
# window manager, the modules' labels typed into their rows as a scanner would
# (Enter moves to the next row) and "Запись всех" pressed, with xdotool. Needs
# xvfb, openbox, xdotool and imagemagick.
#   docs/station-screenshot.sh [program] [output dir]
# Writes station.png.
set -e
for p in xvfb xauth openbox xdotool imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing; }
BIN=$(realpath "${1:-build/tvn2520ver}")
OUT=$(realpath "${2:-docs}")
SIM="${SIM_STATION:-usb*4,3/stuck-bit=3:0}"
# The settings file (the working directory's, named after the program) asks for
# the modules' serial numbers; the journal goes beside it.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
printf '[Journal]\nAskModule=1\n' > "$(basename "$BIN").ini"

xvfb-run -a -s "-screen 0 1024x768x24" sh -c "
  openbox >/dev/null 2>&1 &
  sleep 1
  '$BIN' --station '--simulate=$SIM' >/dev/null 2>&1 &
  pid=\$!
  win=\$(xdotool search --sync --onlyvisible --name 'Станция' | head -n 1)
  xdotool windowactivate --sync \$win
  sleep 1
  # The first row's field has the focus; each Enter moves to the next row, the
  # last one to \"Запись всех\", which the space bar presses.
  for label in ТВН-00417 ТВН-00418 ТВН-00419 ТВН-00420; do
    xdotool type --delay 150 \"\$label\"
    xdotool key Return
    sleep 0.3
  done
  xdotool key space
  sleep 8
  xdotool mousemove 1020 760
  sleep 1
  eval \$(xdotool getwindowgeometry --shell \$win)
  import -window root -crop 904x492+\$((X - 3))+\$((Y - 41)) +repage '$OUT/station.png'
  kill \$pid
"
