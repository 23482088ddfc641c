#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end on a Wayland compositor with a seat: weston inside a virtual X display, whose X11
# backend takes the X input xdotool gives, and the real quarn on it through Qt's Wayland
# platform, under the title bar Qt draws itself. That title bar offers a maximise button whatever
# the window says; clicked while a long job runs, it must leave the process, the job and the
# window at its size as they were. Judged by screenshots of the compositor's output (ImageMagick),
# the files quarn holds open and its exit.
#   quarn_wayland.sh QUARN_EXECUTABLE
# Exits 77 (skipped) where weston, Qt's Wayland platform or the disk room for the job is missing.
set -euo pipefail

quarn=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2elib.sh"

skip() { echo "e2e: $*; the Wayland run is left out" >&2; exit 77; }
command -v weston >/dev/null || skip "weston is not installed"
[ -n "$(find /usr/lib/*/qt6/plugins/platforms -name 'libqwayland-generic.so' 2>/dev/null)" ] ||
  skip "Qt's Wayland platform (qt6-wayland) is missing"
[ "$(df --output=avail -k "$work" | tail -1)" -ge $(( 6 * 1024 * 1024 )) ] ||
  skip "less than 6 GiB free for the long job"

# The compositor's output, 1200 x 760, in the top-left corner of the X screen. Without a window
# manager, keys go to the X window under the pointer: weston's.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 30 display <&3 || fail "Xvfb did not start"
export DISPLAY=:$display XDG_RUNTIME_DIR=$work/runtime LANG=${QUARN_E2E_LANG:-C.UTF-8}
mkdir -p "$work/config" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
weston --backend=x11-backend.so --width=1200 --height=760 --socket=wayland-seat --idle-time=0 \
  >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for 30 test -S "$XDG_RUNTIME_DIR/wayland-seat" ||
  { cat "$work/weston.log" >&2; fail "weston did not start"; }
output_mapped() { xwininfo -root -children | grep -q '"Weston Compositor'; }
wait_for 30 output_mapped || fail "weston's output did not appear"
# The pointer enters the output from outside: one already there when the output appeared is not
# seen by weston until it leaves and comes back.
xdotool mousemove 1250 790
xdotool mousemove 600 700

# The dialog's box on the output, "LEFT TOP RIGHT BOTTOM", title bar included: the region of the
# window's colour. Sets box.
window_box() {
  import -window root "$work/output.png"
  box=$(convert "$work/output.png" -fuzz 2% -fill white -opaque '#efefef' -fill black \
    +opaque white -depth 8 pgm:- | python3 "$here/window_in_shot.py") || return 1
}
# A file dialog is open: its list is a large white area, where the dialog has only its two fields.
white_pixels() {
  import -window root "$work/output.png"
  convert "$work/output.png" -fill black +opaque white -fill white -opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}
file_dialog_open() { [ "$(white_pixels)" -gt 60000 ]; }
file_dialog_closed() { [ "$(white_pixels)" -lt 40000 ]; }
# A point of the title bar, counted from the window's right end: Qt's buttons are 22 pixels
# square and 5 apart, in the middle of the bar, the close button last.
click_title_bar() {  # PIXELS_FROM_RIGHT
  local left top right bottom
  read -r left top right bottom <<<"$box"
  xdotool mousemove $(( right - $1 )) $(( top + 15 )) click 1
  xdotool mousemove 600 700
}
start_quarn_on_wayland() {  # [PACKAGE]
  XDG_CONFIG_HOME=$work/config WAYLAND_DISPLAY=wayland-seat QT_QPA_PLATFORM=wayland \
    "$quarn" "$@" >"$work/quarn.log" 2>&1 &
  quarn_pid=$!
  pids+=($quarn_pid)
  wait_for 120 window_box || { cat "$work/quarn.log" >&2; fail "the dialog did not appear"; }
}
ends_with_status_0() {
  ends_within "$quarn_pid" "$1" || fail "quarn did not end within $1 s"
  local status=0
  wait "$quarn_pid" || status=$?
  [ "$status" -eq 0 ] || { tail -n 20 "$work/quarn.log" >&2; fail "quarn ended with status $status"; }
}

# --- the window tells the compositor its size is fixed: equal minimum and maximum. Nothing is
# typed in this run, whose protocol log would hold the keys.
WAYLAND_DEBUG=client start_quarn_on_wayland
last_size_hint() {  # REQUEST
  grep -o "$1([0-9]*, [0-9]*)" "$work/quarn.log" | tail -1 | tr -dc '0-9,'
}
min=$(last_size_hint set_min_size)
max=$(last_size_hint set_max_size)
[ -n "$min" ] && [ "$min" = "$max" ] && [ "$min" != 0,0 ] ||
  fail "the compositor was not told a fixed size: minimum ($min), maximum ($max)"
click_title_bar 16
ends_with_status_0 30

# --- the maximise button during a long job: a package of many gigabytes whose middle is a hole
# in the file (the format has no checksum, so any bytes decrypt)
mkdir "$work/keys"
head -c 60 /dev/urandom | { printf 'PK\3\4'; cat; } > "$work/small.zip"
make_package 'Secret 123' "$work/small.zip" "$work/small.qn"
head -c 32 "$work/small.qn" > "$work/keys/big.qn"
truncate -s $(( 32 + 8 * 1024 * 1024 * 1024 )) "$work/keys/big.qn"
tail -c 32 "$work/small.qn" >> "$work/keys/big.qn"
start_quarn_on_wayland "$work/keys/big.qn"
xdotool type --delay 20 'Secret 123'        # the keyboard is in the password field
xdotool key Return
wait_for 30 file_dialog_open || fail "the Save dialog did not appear"
xdotool key Return                          # the proposal, beside the package
wait_for 30 file_dialog_closed || fail "the Save dialog did not close"
wait_for 30 job_output "$work/keys" "$work/keys/big.qn" || fail "the long job did not start"
mapfile -t job < <(job_output "$work/keys" "$work/keys/big.qn")
wait_for 30 window_box || fail "the dialog is not on the output"
before=$box
read -r left top right bottom <<<"$before"
click_title_bar 39                          # maximise
# The window still answers after the compositor's answer: Enter in the password field asks
# where to save, as it does during a job, and Escape leaves the job running.
xdotool key Return
wait_for 30 file_dialog_open ||
  { tail -n 5 "$work/quarn.log" >&2; fail "quarn did not survive the maximise button"; }
xdotool key Escape
wait_for 30 file_dialog_closed || fail "the Save dialog did not close"
kill -0 "$quarn_pid" 2>/dev/null || { tail -n 5 "$work/quarn.log" >&2; fail "quarn ended"; }
read -r left top right bottom <<<"$before"
sized_as_before() {
  window_box || return 1
  local l t r b
  read -r l t r b <<<"$box"
  [ $(( r - l )) -eq $(( right - left )) ] && [ $(( b - t )) -eq $(( bottom - top )) ]
}
wait_for 30 sized_as_before || fail "the window is $box, not of its size as $before"
for file in "${job[@]}"; do
  job_output "$work/keys" "$work/keys/big.qn" | grep -qxF "$file" ||
    fail "the job was lost: $file is no longer open"
done
click_title_bar 16                          # close: the job stops, nothing stays
ends_with_status_0 5
[ "$(ls -A "$work/keys")" = big.qn ] || fail "the stopped job left files: $(ls -A "$work/keys")"
echo "e2e: passed"
