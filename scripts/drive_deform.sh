#!/usr/bin/env bash
# drive_deform.sh [OPTIONS] PROGRAM [ARGS...]
#
# Runs csrbf_deform (PROGRAM, with its ARGS) as a person would, on a display of its own:
#   1. starts a private Xvfb (1280x1024x24) and the program on it;
#   2. waits until its window is up and it waits for input (main thread in poll, CPU time
#      still);
#   3. grabs the window into --before PNG, if given;
#   4. does the actions, in the order given:
#        --drag "X Y DX DY"  press the left button at window pixel (X, Y) (origin top left),
#                            move by (DX, DY) pixels in 8 steps, release;
#        --drag auto         the same from the surface: the topmost pixel of the middle column
#                            that is not background, 15 pixels further in, 70 pixels up;
#        --key K             press key K on the window;
#   5. grabs the window into --after PNG, if given, and presses q;
#   6. waits for the program to exit.
#
# The program's standard output and standard error pass through; this script's own messages go
# to standard error and start with "drive_deform:". Exit status: the program's own once it has
# been closed with q; 125 when it ended early with 0, never came up, or q did not close it.
set -uo pipefail

before= after= actions=()
while [ $# -gt 0 ]; do
  case $1 in
    --before) before=$(realpath -m "$2"); shift 2 ;;
    --after) after=$(realpath -m "$2"); shift 2 ;;
    --drag) actions+=("drag $2"); shift 2 ;;
    --key) actions+=("key $2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "drive_deform: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ]; then
  echo "usage: drive_deform.sh [--before PNG] [--after PNG] [--drag \"X Y DX DY\"|auto]..." \
    "[--key K]... PROGRAM [ARGS...]" >&2
  exit 2
fi
program=$1
shift

say() { echo "drive_deform: $*" >&2; }

[ -x "$program" ] || { say "no program at $program"; exit 125; }

# 1. A display of our own.
. "$(dirname "${BASH_SOURCE[0]}")/own_display.sh"
start_own_display

"$program" "$@" &
program_pid=$!

# 2. Up and waiting: its window exists, its main thread sits in poll and its CPU time has not
# changed for 3 samples 0.3 s apart.
cpu_time()
{
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r -a fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12]))
}
wait_idle()
{
  local last=-1 still=0 now wchan
  for _ in $(seq 600); do
    kill -0 "$program_pid" 2>/dev/null || return 1
    now=$(cpu_time "$program_pid") || now=-1
    wchan=$(cat "/proc/$program_pid/wchan" 2>/dev/null)
    if [[ $wchan == poll_schedule_timeout* ]] && [ "$now" -ge 0 ] && [ "$now" = "$last" ]; then
      still=$((still + 1))
      [ $still -ge 3 ] && return 0
    else
      still=0
    fi
    last=$now
    sleep 0.3
  done
  return 1
}
ended_early()
{
  wait "$program_pid"
  local status=$?
  program_pid=
  say "the program ended with status $status before it was closed"
  [ $status -ne 0 ] && exit $status
  exit 125
}
window=
for _ in $(seq 600); do
  kill -0 "$program_pid" 2>/dev/null || ended_early
  window=$(xdotool search --class vtk 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { say "no window"; exit 125; }
wait_idle || { kill -0 "$program_pid" 2>/dev/null || ended_early; say "never idle"; exit 125; }

grab()
{
  xwd -silent -id "$window" | "$convert" xwd:- "PNG24:$1" || { say "could not grab $1"; exit 125; }
}

# The auto drag's start: the topmost pixel of the middle column that differs from the
# background (the colour at the bottom left corner), 15 pixels further down.
surface_start()
{
  grab "$work/start.png"
  "$convert" "$work/start.png" -crop 1x480+320+0 +repage txt:- | awk -v bg="$(
    "$convert" "$work/start.png" -format '%[pixel:p{2,477}]' info:)" '
    NR > 1 {
      split($1, xy, "[,:]"); colour = $NF
      if (!found && colour != bg && xy[2] > 40) { found = 1; print 320, xy[2] + 15 }
    }'
}

# 3. and 4.
[ -n "$before" ] && grab "$before"
for action in "${actions[@]}"; do
  kill -0 "$program_pid" 2>/dev/null || ended_early
  read -r kind a b c d <<<"$action"
  if [ "$kind" = key ]; then
    xdotool key --window "$window" "$a" 2>/dev/null
  else
    if [ "$a" = auto ]; then
      read -r a b <<<"$(surface_start)"
      [ -n "$a" ] || { say "no surface in the middle column"; exit 125; }
      c=0 d=-70
    fi
    say "drag from ($a, $b) by ($c, $d)"
    xdotool mousemove --window "$window" "$a" "$b"
    sleep 0.2
    xdotool mousedown 1
    for step in 1 2 3 4 5 6 7 8; do
      sleep 0.1
      xdotool mousemove --window "$window" $((a + c * step / 8)) $((b + d * step / 8))
    done
    sleep 0.3
    xdotool mouseup 1
  fi
  wait_idle || { kill -0 "$program_pid" 2>/dev/null || ended_early; say "never idle"; exit 125; }
done

# 5. and 6. The last picture, then close it as a user would and collect the exit status.
[ -n "$after" ] && grab "$after"
close_with_q "$window"
