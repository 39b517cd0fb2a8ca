# Sourced by drive_demo.sh and drive_deform.sh: a virtual display of their own for the program
# they drive, and the clean-up of everything they start.
#
# The caller defines say() (its messages) before calling start_own_display, and sets
# program_pid once its program runs; close_with_q ends the caller. start_own_display checks the tools, makes the scratch
# folder $work, starts Xvfb (1280x1024x24) and exports its DISPLAY; it exits 125 when any of
# that fails. On exit the program and Xvfb (only these, by their ids) are stopped and $work is
# removed.

convert=/usr/bin/convert # a stand-in convert may come first on PATH

own_display_cleanup()
{
  [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}

start_own_display()
{
  local tool
  for tool in Xvfb xdotool xwd "$convert"; do
    command -v "$tool" >/dev/null || { say "$tool is not installed"; exit 125; }
  done
  work=$(mktemp -d)
  xvfb_pid=
  program_pid=
  trap own_display_cleanup EXIT
  trap 'exit 125' INT TERM

  # Xvfb writes its display number to fd 3 once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    say "Xvfb did not start:"
    cat "$work/xvfb.log" >&2
    exit 125
  fi
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
  unset XAUTHORITY
}

# close_with_q WINDOW: presses q on the program's window, as a user closes it, and exits with
# the program's status once it has ended (125 when it has not within 30 s). VTK closes the
# window on the key press; xdotool then complains that the key release has no window to go to,
# which is expected, so its messages are shown only if the window stays.
close_with_q()
{
  xdotool key --window "$1" q 2>"$work/xdotool.log"
  for _ in $(seq 300); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    say "did not close after q"
    cat "$work/xdotool.log" >&2
    exit 125
  fi
  local status=0
  wait "$program_pid" || status=$?
  program_pid=
  exit $status
}
