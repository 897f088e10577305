#!/bin/sh
# Screenshots of the main window, taken as an operator would see them: the real
# program under Xvfb with a window manager, the question answered and a button
# pressed with xdotool. Needs xvfb, openbox, xdotool and imagemagick.
#   docs/screenshots.sh [program] [output dir]
# Update layout: update-ok.png and update-failed.png after a simulated update.
# Full layout (--full): full-layout.png as it comes up, full-layout-page.png
# after "Первую страницу".
set -e
# What the screenshots need beyond the build (Debian 12, as root).
for p in xvfb xauth openbox xdotool imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing; }
BIN=$(realpath "${1:-build/tvn2520ver}")
OUT=$(realpath "${2:-docs}")

# shoot OPTIONS X Y AFTER.png [BEFORE.png]
# Starts the program with OPTIONS, answers the question, takes BEFORE.png (if
# named), clicks at (X, Y) from the window position xdotool reports (about 20
# pixels below the top of the client area under openbox)
# and takes AFTER.png once the window has settled.
shoot() {
  xvfb-run -a -s "-screen 0 1024x768x24" sh -c "
    openbox >/dev/null 2>&1 &
    sleep 1
    '$BIN' $1 >/dev/null 2>&1 &
    pid=\$!
    xdotool search --sync --name 'Загрузка и подготовка данных' >/dev/null
    sleep 1
    # Answer \"Да\" (the default button) until the main window shows.
    win=
    for i in 1 2 3 4 5 6 7 8 9 10; do
      win=\$(xdotool search --onlyvisible --name 'Обновление модуля' | head -n 1)
      [ -n \"\$win\" ] && break
      q=\$(xdotool search --onlyvisible --name 'Загрузка и подготовка данных' | head -n 1)
      [ -n \"\$q\" ] && xdotool windowactivate --sync \$q key Return
      sleep 1
    done
    sleep 1
    eval \$(xdotool getwindowgeometry --shell \$win)
    xdotool mousemove 1020 760
    sleep 0.5
    if [ -n '$5' ]; then
      import -window root -crop 803x482+\$((X - 3))+\$((Y - 41)) +repage '$OUT/$5'
    fi
    xdotool mousemove \$((X + $2)) \$((Y + $3))
    sleep 0.5
    xdotool click 1
    sleep 5
    xdotool mousemove 1020 760
    sleep 1
    import -window root -crop 803x482+\$((X - 3))+\$((Y - 41)) +repage '$OUT/$4'
    kill \$pid
  "
}

# The update button " Запись \"Обновления\"".
shoot "--simulate=${SIM_OK:-lpt,2520}" 136 161 update-ok.png
shoot "--simulate=${SIM_FAILED:-lpt,2520,stuck-bit=3:0}" 136 161 update-failed.png
# "Первую страницу" in the group "Вывести на экран".
shoot "--simulate=${SIM_FULL:-usb,2520} --full" 341 176 full-layout-page.png full-layout.png
