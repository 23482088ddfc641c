#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real quarn on a virtual X display with a window manager, driven only by X input
# events (xdotool) and judged by the files on disk and screenshots (ImageMagick).
#   quarn_e2e.sh QUARN_EXECUTABLE
# QUARN_E2E_LANG picks the locale (C.UTF-8 by default); QUARN_E2E_SCREENSHOT names a file to keep
# the framed window in once it shows its success.
set -euo pipefail

quarn=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2elib.sh"

start_display

# A whole archive: the dialog delivers nothing else.
python3 -c 'import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("keys/site.key", os.urandom(200000))' "$work/archive.zip.expected"
make_package 'Secret 123' "$work/archive.zip.expected" "$work/site.qn"

start_quarn

# --- a package decrypted: browse, password, Enter, Save dialog
browse_to "$work/site.qn"
click_dialog_units "$dialog" 140 56          # the password field
xdotool type --delay 20 'Secret 123'
xdotool key Return
save_as "$work/out.zip"
wait_for 60 cmp -s "$work/out.zip" "$work/archive.zip.expected" || fail "archive differs or missing"
wait_for 30 shows_colour "$dialog" 'rgb(69,139,0)' || fail "no green status"
if [ -n "${QUARN_E2E_SCREENSHOT:-}" ]; then
  xdotool mousemove 0 0
  import -frame -window "$dialog" "$QUARN_E2E_SCREENSHOT"
fi

# --- another package after a job: its password, typed at once, replaces the one left in the field
make_package 'Other 456' "$work/archive.zip.expected" "$work/other.qn"
browse_to "$work/other.qn"
xdotool type --delay 20 'Other 456'
xdotool key Return
save_as "$work/other.zip"
wait_for 60 cmp -s "$work/other.zip" "$work/archive.zip.expected" ||
  fail "the second package's archive differs or is missing: its password was not replaced"
browse_to "$work/site.qn"                    # the steps below use the first package

# --- a wrong password over an existing file, replace agreed: the file stays as it was
printf 'keep me' > "$work/keep.zip"
click_dialog_units "$dialog" 140 56
xdotool key ctrl+a
xdotool type --delay 20 'wrong'
xdotool key Return
wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear again"
save=$(xdotool getactivewindow)
type_file_name "$work/keep.zip"
xdotool key Return
wait_for 30 another_window_active "$save" "$dialog" || fail "no replace question"
xdotool key alt+y
wait_for 60 shows_colour "$dialog" 'rgb(255,0,0)' || fail "no red status"
[ "$(cat "$work/keep.zip")" = 'keep me' ] || fail "the existing file was changed"

# --- a failure shows under its status which file failed and why
click_dialog_units "$dialog" 140 56
xdotool key ctrl+a
xdotool type --delay 20 'Secret 123'
xdotool key Return
wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear for the failure"
type_file_name "$work/gone/out.zip"
xdotool key Return
wait_for 30 active_is "$dialog" || fail "the Save dialog did not close"
# The reason is the second line of the status, in black under the red one: ink in the lower
# part of the status area, which the one-line status alone leaves empty.
reason_drawn() {
  local width height
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  width=$WIDTH; height=$HEIGHT
  import -window "$dialog" "$work/failure.png"
  local ink
  ink=$(convert "$work/failure.png" -crop "$(( 247 * width / 323 ))x$(( 40 * height / 200 ))+$(( 49 * width / 323 ))+$(( 110 * height / 200 ))" \
    -colorspace Gray -threshold 50% -negate -format '%[fx:round(mean*w*h)]' info:)
  [ "$ink" -gt 100 ]
}
wait_for 60 shows_colour "$dialog" 'rgb(255,0,0)' || fail "no red status for the failure"
wait_for 30 reason_drawn || fail "no reason under the status"
if [ -n "${QUARN_E2E_SHOTS:-}" ]; then
  xdotool mousemove 0 0
  import -frame -window "$dialog" "$QUARN_E2E_SHOTS/failure.png"
  click_dialog_units "$dialog" 294 28
  wait_for 30 another_window_active "$dialog" || fail "the Open dialog did not appear"
  sleep 2
  import -frame -window "$(xdotool getactivewindow)" "$QUARN_E2E_SHOTS/open.png"
  xdotool key Escape
  wait_for 30 active_is "$dialog" || fail "the Open dialog did not close"
fi

# --- Alt+F4 ends the process, and nothing was stored
wait_for 10 active_is "$dialog" || xdotool windowactivate --sync "$dialog"
xdotool key alt+F4
ends_within "$quarn_pid" 30 || fail "quarn did not end"
wait "$quarn_pid" || fail "quarn ended with status $?"
[ -z "$(ls -A "$work/config")" ] || fail "settings were written: $(ls -A "$work/config")"
[ ! -e "$work/gone" ] || fail "a folder was made for the failed archive"

# --- a package given on the command line, in a session whose Wayland display has gone (the X
# display serves), decrypted with Enter in the Save dialog: the archive lands beside the package
mkdir "$work/keys"
cp "$work/site.qn" "$work/keys/site.qn"
cd "$work/keys"
WAYLAND_DISPLAY=wayland-gone XDG_SESSION_TYPE=wayland start_quarn site.qn
cd - >/dev/null
xdotool type --delay 20 'Secret 123'       # the keyboard is in the password field
xdotool key Return
wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear for the given package"
xdotool key Return                          # the proposal as it stands
wait_for 30 active_is "$dialog" || fail "the Save dialog did not take the proposal"
wait_for 60 cmp -s "$work/keys/site.zip" "$work/archive.zip.expected" ||
  fail "the archive of the given package is not beside it"
wait_for 30 shows_colour "$dialog" 'rgb(69,139,0)' || fail "no green status for the given package"
xdotool key alt+F4
ends_within "$quarn_pid" 30 || fail "quarn did not end"

# --- a long job: a package of many gigabytes whose middle is a hole in the file (the format has
# no checksum, so any bytes decrypt); its job would take far longer than the test waits. Its
# archive is damaged, which only the end of the job could tell.
long_package() {  # PACKAGE
  local payload=$work/small.payload
  head -c 60 /dev/urandom | { printf 'PK\3\4'; cat; } > "$work/small.zip"
  make_package 'Secret 123' "$work/small.zip" "$work/small.qn"
  tail -c +17 "$work/small.qn" > "$payload"            # five blocks
  head -c 32 "$work/small.qn" > "$1"                   # header and the first block
  truncate -s $(( 32 + 8 * 1024 * 1024 * 1024 )) "$1"  # 8 GiB of hole
  tail -c 32 "$payload" >> "$1"                        # the last two blocks: a valid padding
}
if [ "$(df --output=avail -k "$work" | tail -1)" -lt $(( 6 * 1024 * 1024 )) ]; then
  echo "e2e: less than 6 GiB free; the long jobs are left out" >&2
else
  long_package "$work/keys/big.qn"
  decrypt_long() {  # TARGET: starts the long job, Save dialog answered with TARGET
    click_dialog_units "$dialog" 140 56
    xdotool key ctrl+a
    xdotool type --delay 20 'Secret 123'
    xdotool key Return
    wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear for the long job"
    type_file_name "$1"
    xdotool key Return
    wait_for 30 active_is "$dialog" || fail "the Save dialog did not close"
  }
  # Closing during the job: the process is gone long before the job could have ended. The job
  # is under way when its output is open.
  start_quarn "$work/keys/big.qn"
  decrypt_long "$work/keys/long.zip"
  wait_for 30 job_output "$work/keys" "$work/keys/big.qn" || fail "the long job did not start"
  xdotool key alt+F4
  ends_within "$quarn_pid" 5 || fail "quarn was still running 5 s after closing during a long job"
  [ "$(ls -A "$work/keys")" = "$(printf 'big.qn\nsite.qn\nsite.zip')" ] ||
    fail "closing during the job left files: $(ls -A "$work/keys")"

  # Enter during a job, a new target confirmed, then a close: the first job was stopped at once,
  # and the close ends the process long before the old bound of ten seconds.
  start_quarn "$work/keys/big.qn"
  decrypt_long "$work/keys/first.zip"
  wait_for 30 job_output "$work/keys" "$work/keys/big.qn" || fail "the first long job did not start"
  mapfile -t first < <(job_output "$work/keys" "$work/keys/big.qn")
  decrypt_long "$work/keys/second.zip"
  wait_for 30 job_output "$work/keys" "$work/keys/big.qn" "${first[@]}" ||
    fail "the second long job did not start"
  xdotool key alt+F4
  ends_within "$quarn_pid" 5 || fail "quarn was still running 5 s after Enter during a job and a close"
  [ "$(ls -A "$work/keys")" = "$(printf 'big.qn\nsite.qn\nsite.zip')" ] ||
    fail "the stopped jobs left files: $(ls -A "$work/keys")"
fi
echo "e2e: passed"
