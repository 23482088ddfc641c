# SPDX-License-Identifier: MIT
# What the end-to-end scripts share: a virtual X display with a window manager, packages made by
# openssl alone, and ways to wait for and look at windows. Source it after `set -euo pipefail`.

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # QUARN_E2E_KEEP names a folder to keep the run's files in (logs, events, screenshots).
  if [ -n "${QUARN_E2E_KEEP:-}" ]; then rm -rf "$QUARN_E2E_KEEP"; cp -r "$work" "$QUARN_E2E_KEEP"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A failure tells what quarn logged last (the package it chose, the job's end); with
# QUARN_E2E_KEEP, the screen as the failure found it is kept with the run's files.
fail() {
  echo "e2e: $*" >&2
  if [ -s "$work/quarn.log" ]; then
    echo "e2e: quarn's last log lines:" >&2
    tail -n 8 "$work/quarn.log" | sed 's/^/  /' >&2
  fi
  if [ -n "${QUARN_E2E_KEEP:-}" ] && [ -n "${DISPLAY:-}" ]; then
    import -window root "$work/failure-screen.png" 2>/dev/null || true
    xdotool getmouselocation >"$work/failure-mouse.txt" 2>/dev/null || true
  fi
  exit 1
}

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
# A window of quarn's other than those given is active and mapped: a file dialog or a question
# that keys now go to. Not merely "another window": between two windows none may be active, and
# keys sent then are lost.
another_window_active() {  # WINDOW...
  local active window
  active=$(xdotool getactivewindow) || return 1
  for window in "$@"; do [ "$active" != "$window" ] || return 1; done
  [ "$(xdotool getwindowpid "$active")" = "$quarn_pid" ] &&
    xwininfo -id "$active" | grep -q 'Map State: IsViewable'
}

# A point of the dialog given in dialog units (the window is 323 x 200 of them).
click_dialog_units() {  # WINDOW X Y
  local width height
  eval "$(xdotool getwindowgeometry --shell "$1")"
  width=$WIDTH; height=$HEIGHT
  xdotool mousemove --window "$1" $(( $2 * width / 323 )) $(( $3 * height / 200 )) click 1
}

# Chooses PACKAGE with the browse button and the Open dialog; the keyboard is then in the
# password field.
# A file dialog's name field completes what is typed: on a busy machine its list of matches may
# still be open when Enter comes, and takes the key for itself, closing only the list. Enter is
# pressed again, as a person would, while the file dialog is still the active window.
accept_file_dialog() {
  xdotool key Return
  if ! wait_for 5 active_is "$dialog" && another_window_active "$dialog"; then
    xdotool key Return
  fi
}

browse_to() {  # PACKAGE
  local chosen round
  chosen=$(grep -c -F "Chose package file: $1" "$work/quarn.log" || true)
  for round in 1 2; do
    click_dialog_units "$dialog" 294 28        # the browse button at the end of the path field
    wait_for 30 another_window_active "$dialog" || fail "the Open dialog did not appear"
    type_file_name "$1"
    accept_file_dialog
    wait_for 30 active_is "$dialog" || fail "the Open dialog did not close"
    # The dialog logs the package it took: the name typed, not one that completion or keys lost
    # on a busy machine made of it. A person seeing another path would browse again.
    wait_for 15 chose_package "$1" "$chosen" && return
    echo "e2e: the Open dialog did not give $1; browsing again" >&2
  done
  fail "the Open dialog did not give $1"
}
chose_package() {  # PACKAGE COUNT_BEFORE
  [ "$(grep -c -F "Chose package file: $1" "$work/quarn.log")" -gt "$2" ]
}

# Answers the Save dialog that the Decrypt command opens with OUTPUT.
save_as() {  # OUTPUT
  wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear"
  type_file_name "$1"
  accept_file_dialog
}

# A file dialog's window can be active a moment before its name field has the keyboard, and keys
# sent then are lost: the name is typed once the dialog has settled. The pointer goes to the
# screen's corner first, away from the name field and from its completion list.
type_file_name() {  # NAME
  xdotool mousemove 0 0
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 20 "$1"
}

# The display (1024x768 unless a size is given), a window manager; quarn's settings folder stays
# empty unless something writes.
start_display() {  # [WIDTHxHEIGHT]
  exec 3< <(Xvfb -displayfd 1 -screen 0 "${1:-1024x768}x24" -nolisten tcp 2>/dev/null)
  pids+=($!)
  read -r -t 30 display <&3 || fail "Xvfb did not start"
  export DISPLAY=:$display
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  export XDG_RUNTIME_DIR=$work/runtime LANG=${QUARN_E2E_LANG:-C.UTF-8}
  mkdir -p "$work/config" "$work/wm-config" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  XDG_CONFIG_HOME=$work/wm-config openbox >/dev/null 2>&1 &
  pids+=($!)
  # xprop succeeds on a missing property too; a window mapped while the window manager is still
  # starting may never be managed, nor shown.
  wait_for 30 wm_running || fail "no window manager"
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# Starts quarn with the arguments given and waits for its window: sets quarn_pid and dialog.
start_quarn() {
  XDG_CONFIG_HOME=$work/config "$quarn" "$@" >"$work/quarn.log" 2>&1 &
  quarn_pid=$!
  pids+=($quarn_pid)
  # The first start on a fresh machine may build the font cache of the large CJK fonts.
  wait_for 120 xdotool search --onlyvisible --pid "$quarn_pid" --name 'Tarvo' ||
    { cat "$work/quarn.log" >&2; fail "the dialog did not appear"; }
  dialog=$(xdotool search --onlyvisible --pid "$quarn_pid" --name 'Tarvo' | head -1)
  wait_for 10 active_is "$dialog" || xdotool windowactivate --sync "$dialog"
}

# Prints, one a line, the files quarn has open in FOLDER other than those given (the package,
# what an earlier job had open): a job under way holds its output open there, as a hidden
# temporary or, where the file system has unnamed files, as "FOLDER/#INODE (deleted)". Fails when
# there is none.
job_output() {  # FOLDER [KNOWN_FILE...]
  local folder fd target known found=1
  folder=$(realpath "$1")
  shift
  for fd in /proc/"$quarn_pid"/fd/*; do
    target=$(readlink "$fd") || continue
    [[ $target == "$folder"/* ]] || continue
    for known in "$@"; do [ "$target" != "$(realpath "$known")" ] || continue 2; done
    echo "$target"
    found=0
  done
  return $found
}

# Waits at most $2 seconds for process $1 to end.
ends_within() { wait_for "$2" bash -c "! kill -0 $1"; }
