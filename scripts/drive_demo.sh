#!/usr/bin/env bash
# drive_demo.sh [--timeout SECONDS] PROGRAM PICTURE
#
# Runs one demo program as a person would on a display of its own, and keeps its last picture:
#   1. starts a private Xvfb (1280x1024x24) and the program on it, in the program's own
#      directory (the programs read their textures from the working directory);
#   2. waits until the animation has ended and the program waits for input: its main thread
#      blocks in poll and its CPU time stops rising;
#   3. grabs the program's window with xwd into PICTURE (PNG);
#   4. presses q on the window, which closes it through VTK's standard interaction;
#   5. waits for the program to exit.
#
# The program's standard output and standard error pass through unchanged; this script's own
# messages go to standard error and start with "drive_demo:".
# Exit status: the program's own, once it has shown its last picture and been closed; when it
# ends before that, its own status if not 0; 125 otherwise: it ended with 0 before waiting for
# input, never became idle within SECONDS (default 1800), showed no window, the grab failed or
# q did not close it.
set -uo pipefail

timeout=1800
if [ "${1:-}" = "--timeout" ]; then
  timeout=$2
  shift 2
fi
if [ $# -ne 2 ]; then
  echo "usage: drive_demo.sh [--timeout SECONDS] PROGRAM PICTURE" >&2
  exit 2
fi
program=$(realpath -s "$1") # a symbolic link runs in its own directory
picture=$(realpath -m "$2")
name=$(basename "$program")

say() { echo "drive_demo: $name: $*" >&2; }

[ -x "$program" ] || { say "no program at $program"; exit 125; }

# 1. A display of our own.
. "$(dirname "${BASH_SOURCE[0]}")/own_display.sh"
start_own_display

(cd "$(dirname "$program")" && exec "$program") &
program_pid=$!

# 2. Wait for the interaction phase: main thread in poll, CPU time unchanged for 4 samples
# a second apart (a program that only waits for a busy X server would show CPU time rising
# again within that time).
cpu_time()
{
  # Fields 14 and 15 of /proc/PID/stat (user and system ticks of the whole process); the
  # command name in field 2 may hold spaces, so cut after its closing parenthesis.
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  local fields
  read -r -a fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12]))
}
start=$SECONDS
last=-1
still=0
while :; do
  if ! kill -0 "$program_pid" 2>/dev/null; then
    wait "$program_pid"
    status=$?
    program_pid=
    say "ended with status $status before waiting for input"
    [ $status -ne 0 ] && exit $status
    exit 125
  fi
  now=$(cpu_time "$program_pid") || now=-1
  wchan=$(cat "/proc/$program_pid/wchan" 2>/dev/null)
  # The kernel may name the wait channel poll_schedule_timeout.constprop.0 or the like.
  if [[ $wchan == poll_schedule_timeout* ]] && [ "$now" -ge 0 ] && [ "$now" = "$last" ]; then
    still=$((still + 1))
    [ $still -ge 4 ] && break
  else
    still=0
  fi
  last=$now
  if [ $((SECONDS - start)) -ge "$timeout" ]; then
    say "still busy after $timeout s"
    exit 125
  fi
  sleep 1
done

# 3. The program's window (class vtk), grabbed as it is on the screen.
window=$(xdotool search --class vtk 2>/dev/null | head -n 1)
if [ -z "$window" ]; then
  say "waits for input but shows no window"
  exit 125
fi
if ! xwd -silent -id "$window" | "$convert" xwd:- "PNG24:$picture"; then
  say "could not grab window $window"
  exit 125
fi

# 4. Close it as a user would, then 5. collect the exit status.
close_with_q "$window"
