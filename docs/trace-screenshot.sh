#!/bin/sh
# The README's picture of a line trace: a simulated update on the printer-port
# programmer traced with --trace, the stretch around its first P9 wait (the
# fourth clock of the NOP after a start of programming, held high while the
# Zad circuit counts) cut out and shown in GTKWave under Xvfb.
#   docs/trace-screenshot.sh [tool] [output dir]
set -e
# What the screenshot needs beyond the build (Debian 12, as root).
for p in gtkwave xvfb xauth openbox imagemagick python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing; }
CLI=$(realpath "${1:-build/tvn2520ver-cli}")
OUT=$(realpath "${2:-docs}")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$CLI" update --simulate=lpt,2520 --trace update.vcd --journal journal.csv >/dev/null 2>&1

# The first clock held high for at least 1 ms with the voltage on, with 150 us
# on either side, as a VCD of its own (levels at its start, times from 0).
python3 - <<'PY'
lines, ids, body, now, changes = [], {}, False, 0, []
for raw in open("update.vcd"):
    s = raw.rstrip("\n")
    if not body:
        lines.append(s)
        if s.startswith("$var"):
            ids[s.split()[3]] = s.split()[4]
        body = s.startswith("$enddefinitions")
        continue
    if s.startswith("#"):
        now = int(s[1:])
    elif s:
        changes.append((now, s[1:], s[0]))
name, idOf = ids, {v: k for k, v in ids.items()}
level, rise, window = {}, None, None
for t, i, v in changes:
    if name[i] == "PGC":
        if v == "1":
            rise = t
        elif rise is not None and t - rise >= 1000000 and level.get(idOf["VPP_stage2"]) == "1":
            window = (rise - 150000, t + 150000)
            break
    level[i] = v
start, end = window
state = {}
with open("p9.vcd", "w") as f:
    f.write("\n".join(lines) + "\n#0\n")
    for t, i, v in changes:
        if t <= start:
            state[i] = v
    for i, v in state.items():
        f.write(v + i + "\n")
    last = 0
    for t, i, v in changes:
        if start < t <= end:
            if t - start != last:
                last = t - start
                f.write("#%d\n" % last)
            f.write(v + i + "\n")
    f.write("#%d\n" % (end - start))
PY

cat > show.tcl <<'TCL'
gtkwave::addSignalsFromList {tarrowgate.PGC tarrowgate.PGD_out tarrowgate.PGD_in tarrowgate.VPP_stage1 tarrowgate.VPP_stage2 tarrowgate.ZAD}
gtkwave::/Time/Zoom/Zoom_Full
TCL
xvfb-run -a -s "-screen 0 1024x400x24" sh -c "
  openbox >/dev/null 2>&1 &
  sleep 1
  gtkwave -S show.tcl p9.vcd >/dev/null 2>&1 &
  sleep 4
  import -window root '$OUT/trace-p9.png'
  kill \$! 2>/dev/null || true
"
echo "$OUT/trace-p9.png"
