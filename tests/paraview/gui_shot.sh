#!/usr/bin/env bash
# gui_shot.sh PARAVIEW SCRIPT DONE WINDOW_PNG: run ParaView's GUI with SCRIPT on the current
# display, wait until the script has written DONE, let the window draw itself, save a picture of
# the whole screen as WINDOW_PNG (ImageMagick's import) and close ParaView. Exit 1 when the
# script does not finish within 180 s or ParaView ends before it.
#
# ParaView runs with a HOME of its own (a folder next to DONE), whose settings turn off the
# welcome dialog of a first start; the user's settings are neither read nor changed.
set -u
paraview=$1 script=$2 done_file=$3 picture=$4
rm -f "$done_file" "$picture"
export HOME
HOME="$(dirname "$done_file")/paraview-home"
mkdir -p "$HOME/.config/ParaView"
printf '[General]\nGeneralSettings.ShowWelcomeDialog=false\n' \
  >"$HOME/.config/ParaView/ParaView5.11.0.ini"
"$paraview" --script="$script" &
pid=$!
for _ in $(seq 1 360); do
  [ -s "$done_file" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "ParaView ended before the script finished"; exit 1; }
  sleep 0.5
done
if [ ! -s "$done_file" ]; then
  echo "the script did not finish within 180 s"
  kill "$pid"
  exit 1
fi
# The window as large as the screen (there is no window manager to do it), then the panels
# draw once the script has returned to the event loop.
xdotool search --onlyvisible --pid "$pid" --name ParaView windowmove 0 0 windowsize 1280 1024 \
  >/dev/null 2>&1
sleep 4
import -window root "$picture"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
