#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real quarn on a virtual X display with a window manager, driven only by X input
# events (xdotool) and judged by the files on disk and screenshots (ImageMagick).
#   quarn_e2e.sh QUARN_EXECUTABLE
# QUARN_E2E_LANG picks the locale (C.UTF-8 by default); QUARN_E2E_SCREENSHOT names a file to keep
# the framed window in once it shows its success.
set -euo pipefail

quarn=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "e2e: $*" >&2; exit 1; }

# Runs the command until it succeeds, for at most $1 seconds.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# A package made by openssl alone: D = MD5(P), K = MD5(D|S), IV = MD5(K|D|S), AES-128-CBC.
make_package() {  # PASSWORD ARCHIVE PACKAGE
  local salt digest key iv
  salt=0102030405060708
  digest=$(printf '%s' "$1" | openssl dgst -md5 -r | cut -c1-32)
  key=$(printf '%s%s' "$digest" "$salt" | xxd -r -p | openssl dgst -md5 -r | cut -c1-32)
  iv=$(printf '%s%s%s' "$key" "$digest" "$salt" | xxd -r -p | openssl dgst -md5 -r | cut -c1-32)
  { printf 'QRN3\0\0\0\0'; printf '%s' "$salt" | xxd -r -p;
    openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$2"; } > "$3"
}

# Pixels of the window's screenshot within a small distance of the colour.
count_colour() {  # WINDOW COLOUR
  import -window "$1" "$work/shot.png"
  convert "$work/shot.png" -fuzz 10% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:round(mean*w*h)]' info:
}
shows_colour() { [ "$(count_colour "$1" "$2")" -gt 100 ]; }

active_is() { [ "$(xdotool getactivewindow)" = "$1" ]; }
active_is_not() { ! active_is "$1"; }

# A point of the dialog given in dialog units (the window is 323 x 200 of them).
click_dialog_units() {  # WINDOW X Y
  local width height
  eval "$(xdotool getwindowgeometry --shell "$1")"
  width=$WIDTH; height=$HEIGHT
  xdotool mousemove --window "$1" $(( $2 * width / 323 )) $(( $3 * height / 200 )) click 1
}

# --- the display, a window manager, the program
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 30 display <&3 || fail "Xvfb did not start"
export DISPLAY=:$display
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$work/runtime LANG=${QUARN_E2E_LANG:-C.UTF-8}
mkdir -p "$work/config" "$work/wm-config" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
XDG_CONFIG_HOME=$work/wm-config openbox >/dev/null 2>&1 &
pids+=($!)
wait_for 30 xprop -root _NET_SUPPORTING_WM_CHECK || fail "no window manager"

# A whole archive: the dialog delivers nothing else.
python3 -c 'import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("keys/site.key", os.urandom(200000))' "$work/archive.zip.expected"
make_package 'Secret 123' "$work/archive.zip.expected" "$work/site.qn"

XDG_CONFIG_HOME=$work/config "$quarn" >"$work/quarn.log" 2>&1 &
quarn_pid=$!
pids+=($quarn_pid)
# The first start on a fresh machine may build the font cache of the large CJK fonts.
wait_for 120 xdotool search --onlyvisible --name 'Tarvo' || { cat "$work/quarn.log" >&2; fail "the dialog did not appear"; }
dialog=$(xdotool search --onlyvisible --name 'Tarvo' | head -1)
wait_for 10 active_is "$dialog" || xdotool windowactivate --sync "$dialog"

# --- a package decrypted: browse, password, Enter, Save dialog
click_dialog_units "$dialog" 294 28          # the browse button at the end of the path field
wait_for 30 active_is_not "$dialog" || fail "the Open dialog did not appear"
xdotool type --delay 20 "$work/site.qn"
xdotool key Return
wait_for 30 active_is "$dialog" || fail "the Open dialog did not close"
click_dialog_units "$dialog" 140 56          # the password field
xdotool type --delay 20 'Secret 123'
xdotool key Return
wait_for 30 active_is_not "$dialog" || fail "the Save dialog did not appear"
xdotool key ctrl+a
xdotool type --delay 20 "$work/out.zip"
xdotool key Return
wait_for 60 cmp -s "$work/out.zip" "$work/archive.zip.expected" || fail "archive differs or missing"
wait_for 30 shows_colour "$dialog" 'rgb(69,139,0)' || fail "no green status"
if [ -n "${QUARN_E2E_SCREENSHOT:-}" ]; then
  xdotool mousemove 0 0
  import -frame -window "$dialog" "$QUARN_E2E_SCREENSHOT"
fi

# --- a wrong password over an existing file, replace agreed: the file stays as it was
printf 'keep me' > "$work/keep.zip"
click_dialog_units "$dialog" 140 56
xdotool key ctrl+a
xdotool type --delay 20 'wrong'
xdotool key Return
wait_for 30 active_is_not "$dialog" || fail "the Save dialog did not appear again"
save=$(xdotool getactivewindow)
xdotool key ctrl+a
xdotool type --delay 20 "$work/keep.zip"
xdotool key Return
wait_for 30 active_is_not "$save" || fail "no replace question"
xdotool key alt+y
wait_for 60 shows_colour "$dialog" 'rgb(255,0,0)' || fail "no red status"
[ "$(cat "$work/keep.zip")" = 'keep me' ] || fail "the existing file was changed"

# --- Alt+F4 ends the process, and nothing was stored
wait_for 10 active_is "$dialog" || xdotool windowactivate --sync "$dialog"
xdotool key alt+F4
wait_for 30 bash -c "! kill -0 $quarn_pid" || fail "quarn did not end"
wait "$quarn_pid" || fail "quarn ended with status $?"
[ -z "$(ls -A "$work/config")" ] || fail "settings were written: $(ls -A "$work/config")"
echo "e2e: passed"
