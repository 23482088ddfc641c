#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dialog through a screen reader's eyes: the real quarn on a virtual X display, on a session
# bus with the accessibility bus, driven by X input (xdotool) while a listener (pyatspi) records
# every event it sends, and Orca, where it can run, speaks. Judged by those events and by Orca's
# debug log.
#   quarn_a11y.sh QUARN_EXECUTABLE [UI_TESTS]
# UI_TESTS, the dialog's test program, runs its tests that need a live accessibility bridge.
# Runs itself again inside a private session bus.
set -euo pipefail

if [ -z "${QUARN_A11Y_SESSION:-}" ]; then
  QUARN_A11Y_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi

quarn=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2elib.sh"

start_display
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=0
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
wait_for 30 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress || fail "no accessibility bus"
# What a screen reader sets when it starts; toolkits switch their bridge on when they see it.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null

/usr/bin/python3 "$here/a11y_listener.py" quarn "$work/events.jsonl" 2>"$work/listener.log" &
pids+=($!)
wait_for 30 grep -q listening "$work/events.jsonl" || { cat "$work/listener.log" >&2; fail "the listener did not start"; }

orca_log=$work/orca.log
if command -v orca >/dev/null && [ "${QUARN_A11Y_ORCA:-1}" = 1 ]; then
  mkdir -p "$work/orca-prefs"
  # Orca writes its debug log through a buffer, flushed only now and then; on a terminal it is
  # written line by line, so it runs on one (script) with the log on its output.
  script -qfec "orca --replace --user-prefs '$work/orca-prefs' --debug-file /dev/stdout" \
    "$orca_log" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 120 grep -q "SPEECH OUTPUT" "$orca_log" || echo "e2e: Orca did not start; judged by events alone" >&2
fi
orca_speaks() { [ -s "$orca_log" ] && grep -q "SPEECH OUTPUT" "$orca_log"; }
# Orca has dealt with what it was sent: its log stayed the same for a second and a half. A person
# listens before the next key; Orca drops what it deems noise while it is far behind.
orca_quiet() {
  orca_speaks || return 0
  local before
  before=$(stat -c %s "$orca_log")
  sleep 1.5
  [ "$(stat -c %s "$orca_log")" = "$before" ]
}
listen() { wait_for 120 orca_quiet || true; }

password='Qx9#Zk'
# A whole archive: the dialog delivers nothing else.
/usr/bin/python3 -c 'import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("keys/site.key", os.urandom(200000))' "$work/archive.zip.expected"
make_package "$password" "$work/archive.zip.expected" "$work/site.qn"

if [ -n "${2:-}" ]; then
  QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$2" \
    --gtest_filter='*PasswordCharacter*' >"$work/ui_tests.log" 2>&1 ||
    { cat "$work/ui_tests.log" >&2; fail "the dialog tests failed with the bridge on"; }
  grep -q '\[  PASSED  \] 1 test' "$work/ui_tests.log" || { cat "$work/ui_tests.log" >&2; fail "the bridge test did not run"; }
fi

start_quarn

# Events recorded of the given type (regular expression) whose source has the given role.
events_of() {  # TYPE ROLE
  /usr/bin/python3 - "$work/events.jsonl" "$1" "$2" <<'PY'
import json, re, sys
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    if re.search(sys.argv[2], e.get("type", "")) and e.get("role") == sys.argv[3]:
        print(json.dumps(e, ensure_ascii=False))
PY
}
announced() { events_of 'state-changed:showing' notification | grep -qF "\"name\": \"$1\""; }
spoken() { orca_speaks || return 0; grep -F "SPEECH OUTPUT" "$orca_log" | grep -qF "$1"; }
password_focused() {
  events_of 'state-changed:focused' 'password text' | tail -1 | grep -q '"detail1": 1'
}

# --- a browse leaves the keyboard in the password field
click_dialog_units "$dialog" 294 28
wait_for 30 another_window_active "$dialog" || fail "the Open dialog did not appear"
xdotool type --delay 40 "$work/site.qn"
listen; xdotool key Return
wait_for 30 active_is "$dialog" || fail "the Open dialog did not close"
wait_for 30 password_focused || fail "no focus event for the password field after the browse"

# --- a password typed, erased and typed again where it goes; nothing of it on the bus
xdotool type --delay 60 "${password}zz"
xdotool key --delay 60 BackSpace BackSpace ctrl+a BackSpace
xdotool type --delay 60 "$password"
listen; xdotool key Return
wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear (the password went elsewhere)"
type_file_name "$work/out.zip"
listen; xdotool key Return
wait_for 60 cmp -s "$work/out.zip" "$work/archive.zip.expected" || fail "archive differs or missing"
wait_for 30 announced '解密完成' || fail "the success was not announced"
wait_for 30 spoken '解密完成' || fail "Orca did not speak the success"

# --- a wrong password, and a missing password: each announced, the same text again too
for attempt in 1 2; do
  click_dialog_units "$dialog" 140 56
  xdotool key ctrl+a
  xdotool type --delay 40 'wrong'
  listen; xdotool key Return
  wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear"
  type_file_name "$work/wrong.zip"
  listen; xdotool key Return
  wait_for 30 active_is "$dialog" || fail "the Save dialog did not close"
  wait_for 30 bash -c "[ \$(grep -c '\"name\": \"密码错误！\"' '$work/events.jsonl') -ge $attempt ]" ||
    fail "wrong password $attempt was not announced"
done
wait_for 30 spoken '密码错误' || fail "Orca did not speak the wrong password"
click_dialog_units "$dialog" 140 56
xdotool key ctrl+a BackSpace; listen; xdotool key Return
wait_for 30 announced '请填写数据包的密码！' || fail "the missing password was not announced"
wait_for 30 spoken '请填写数据包的密码' || fail "Orca did not speak the missing password"

# --- a failure: its reason is part of what is announced
rm -f "$work/out.zip"
xdotool type --delay 40 "$password"
listen; xdotool key Return
wait_for 30 another_window_active "$dialog" || fail "the Save dialog did not appear"
type_file_name "$work/gone/out.zip"
listen; xdotool key Return
wait_for 30 bash -c "grep -F '文件打开失败' '$work/events.jsonl' | grep -qF '文件夹不存在'" ||
  fail "the failure was not announced with its reason"
wait_for 30 spoken '文件夹不存在' || fail "Orca did not speak the reason"

xdotool key alt+F4
ends_within "$quarn_pid" 30 || fail "quarn did not end"

# --- nothing of the password in any event, nor in what Orca heard from the bus
# The work folder's name is random letters and digits, so two of them may match two of the
# password's (a CI run saw "Zk" in tmp.TDWxEZkwqZ): it is taken out of the text first.
/usr/bin/python3 - "$work/events.jsonl" "$password" "$work" <<'PY' || fail "the password leaked over the accessibility bus"
import json, sys
password = sys.argv[2]
work = sys.argv[3]
pieces = {password[i:i + 2] for i in range(len(password) - 1)}
leaks = []
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    if e.get("role") == "password text" and e.get("type", "").startswith("object:text-changed"):
        leaks.append(line)
    text = " ".join(str(e.get(k, "")) for k in ("name", "description", "data")).replace(work, "")
    if any(p in text for p in pieces):
        leaks.append(line)
for leak in leaks:
    print("leak:", leak.strip(), file=sys.stderr)
sys.exit(1 if leaks else 0)
PY
if orca_speaks && grep -F "SPEECH OUTPUT" "$orca_log" | sed "s|$work||g" | grep -qF "${password:0:3}"; then
  fail "Orca spoke the password"
fi
orca_speaks && echo "e2e: Orca spoke each outcome" || echo "e2e: Orca could not run here; events only"
echo "e2e: accessibility passed"
