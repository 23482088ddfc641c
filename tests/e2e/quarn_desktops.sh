#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end on desktops that differ from the default: a small screen, a dark theme (beside the
# default light one, whose colours must stay exactly as they are) and a Wayland compositor without
# a seat. The real quarn on virtual X displays with a window manager, driven by X input (xdotool)
# and judged by screenshots (ImageMagick) and its exit.
#   quarn_desktops.sh QUARN_EXECUTABLE
# QUARN_E2E_LANG picks the locale (C.UTF-8 by default); QUARN_E2E_SHOTS names a folder to keep
# the framed window in, in each theme and state.
set -euo pipefail

quarn=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2elib.sh"

python3 -c 'import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("keys/site.key", os.urandom(20000))' "$work/archive.zip.expected"
make_package 'Secret 123' "$work/archive.zip.expected" "$work/site.qn"

close_quarn() {
  wait_for 10 active_is "$dialog" || xdotool windowactivate --sync "$dialog"
  xdotool key alt+F4
  ends_within "$quarn_pid" 30 || fail "quarn did not end"
  local status=0
  wait "$quarn_pid" || status=$?
  [ "$status" -eq 0 ] || { tail -n 40 "$work/quarn.log" >&2; fail "quarn ended with status $status"; }
}

# --- a small screen: the whole frame, title bar included, is on it, near its middle
start_display 640x480
start_quarn
# The frame as "x y width height": the window's place on the screen (xwininfo; xdotool adds the
# frame's offset to it) and the frame's extents around it.
frame_on_screen() {
  local left right top bottom x y width height
  read -r left right top bottom < <(xprop -id "$dialog" _NET_FRAME_EXTENTS |
    sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)$/\1 \2 \3 \4/p')
  [ -n "$bottom" ] || return 1
  read -r x y width height < <(xwininfo -id "$dialog" | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
  frame="$(( x - left )) $(( y - top )) $(( width + left + right )) $(( height + top + bottom ))"
  read -r fx fy fw fh <<<"$frame"
  [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $(( fx + fw )) -le 640 ] && [ $(( fy + fh )) -le 480 ]
}
wait_for 30 frame_on_screen || fail "the frame ($frame) is not wholly on the 640x480 screen"
read -r fx fy fw fh <<<"$frame"
centre_off_x=$(( 2 * fx + fw - 640 )); centre_off_y=$(( 2 * fy + fh - 480 ))
[ "${centre_off_x#-}" -le 16 ] && [ "${centre_off_y#-}" -le 16 ] ||
  fail "the frame ($frame) is not centred on the 640x480 screen"
close_quarn

# --- the status colours in the default light theme and in a dark one
start_display
# The status area, 247 x 87 dialog units at 49, 93: its window colour, the colour of its letters,
# their contrast and how many pixels are exactly COLOUR.
status_colours() {  # [COLOUR]
  local width height
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  width=$WIDTH; height=$HEIGHT
  import -window "$dialog" "$work/status.png"
  convert "$work/status.png" \
    -crop "$(( 247 * width / 323 ))x$(( 87 * height / 200 ))+$(( 49 * width / 323 ))+$(( 93 * height / 200 ))" \
    -format %c histogram:info:- | python3 "$here/status_colours.py" "$@"
}
keep_shot() {  # NAME
  if [ -n "${QUARN_E2E_SHOTS:-}" ]; then
    xdotool mousemove 0 0
    import -frame -window "$dialog" "$QUARN_E2E_SHOTS/$1.png"
  fi
}
# Light: the letters of each status are exactly its colour. Dark: they stand out at least 4.5:1,
# normal ones in the theme's text colour (light), red ones still red, green ones still green.
status_reads() {  # THEME STATE COLOUR
  local window ink contrast exact
  read -r window ink contrast exact < <(status_colours "$3")
  if [ "$1" = light ]; then
    [ "$exact" -gt 100 ]
  else
    python3 -c 'import sys; sys.exit(not float(sys.argv[1]) >= 4.5)' "$contrast" || return 1
    case $2 in
      normal) python3 -c 'import sys; sys.exit(not int(sys.argv[1][2:4], 16) > 0xc0)' "$ink" ;;
      red) python3 -c 'import sys; r, g = int(sys.argv[1][0:2], 16), int(sys.argv[1][2:4], 16)
sys.exit(not r - g > 80)' "$ink" ;;
      green) python3 -c 'import sys; r, g = int(sys.argv[1][0:2], 16), int(sys.argv[1][2:4], 16)
sys.exit(not g - r > 40)' "$ink" ;;
    esac
  fi
}
check_theme() {  # THEME
  start_quarn
  wait_for 30 status_reads "$1" normal 000000 ||
    fail "$1 theme: 请选择数据文件包 does not read: $(status_colours 000000)"
  keep_shot "$1-normal"
  click_dialog_units "$dialog" 273 56          # Decrypt, with no package chosen
  wait_for 30 status_reads "$1" red ff0000 ||
    fail "$1 theme: the red status does not read: $(status_colours ff0000)"
  keep_shot "$1-red"
  browse_to "$work/site.qn"
  xdotool type --delay 20 'Secret 123'
  xdotool key Return
  save_as "$work/$1.zip"
  wait_for 60 cmp -s "$work/$1.zip" "$work/archive.zip.expected" || fail "archive differs or missing"
  wait_for 30 status_reads "$1" green 458b00 ||
    fail "$1 theme: the green status does not read: $(status_colours 458b00)"
  keep_shot "$1-green"
  close_quarn
}
check_theme light
if [ -n "$(find /usr/lib/*/qt6/plugins/platformthemes -name 'libqgtk3.so' 2>/dev/null)" ]; then
  QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark check_theme dark
else
  echo "e2e: Qt's GTK platform theme (qt6-gtk-platformtheme) is missing; the dark theme is left out" >&2
fi

# --- a Wayland compositor without a seat (weston's headless backend): X serves where there is
# one (as XWayland would), else the one line that says there is no display; never a crash
if ! command -v weston >/dev/null; then
  echo "e2e: weston is not installed; the compositor without a seat is left out" >&2
else
  weston --backend=headless-backend.so --socket=wayland-seatless --idle-time=0 \
    >"$work/weston.log" 2>&1 &
  pids+=($!)
  wait_for 30 test -S "$XDG_RUNTIME_DIR/wayland-seatless" ||
    { cat "$work/weston.log" >&2; fail "weston did not start"; }
  status=0
  env -u DISPLAY WAYLAND_DISPLAY=wayland-seatless "$quarn" "$work/site.qn" \
    >"$work/seatless.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -q 'no display' "$work/seatless.log" ||
    { cat "$work/seatless.log" >&2; fail "without X, the seatless compositor gave status $status"; }
  # The password field has the focus at once: where the crash came.
  WAYLAND_DISPLAY=wayland-seatless start_quarn "$work/site.qn"
  xdotool type --delay 20 'Secret 123'
  xdotool key Return
  wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear on X"
  xdotool key Escape
  wait_for 30 active_is "$dialog" || fail "the Save dialog did not close"
  close_quarn
fi
echo "e2e: passed"
