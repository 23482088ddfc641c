#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What quarn-cli --help names must reach the documents written beside it: every command and
# option the bash completion, every exit status the manual page.
#   docs_test.sh QUARN_CLI MANUAL_PAGE COMPLETION_FILE
set -uo pipefail
cli=$1 page=$2 completion=$3
help=$("$cli" --help) || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Commands: the first word after the program's name in each usage line.
commands=$(grep -oE 'quarn-cli +[a-z][a-z-]*' <<<"$help" | awk '{ print $2 }' | sort -u)
[ -n "$commands" ] || fail "no command found in --help"
options=$(grep -oE '(^|[[:space:][|,])--?[[:alpha:]][[:alnum:]-]*' <<<"$help" |
    sed -E 's/^[[:space:][|,]*//' | sort -u)
[ -n "$options" ] || fail "no option found in --help"
for word in $commands $options; do
    grep -qE "(^|[ '=|(])$word([ '|)]|$)" "$completion" ||
        fail "the bash completion does not offer '$word', which --help names"
done

# Exit statuses: the numbers that start the lines of the "Exit status:" block, ranges such as
# 160-162 included.
codes=$(awk '/^Exit status:/ { on = 1 } on && /^$/ { exit } on' <<<"$help" |
    awk '$1 ~ /^[0-9]+(-[0-9]+)?$/ { print $1 }' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' | sort -un)
[ -n "$codes" ] || fail "no exit status found in --help"
documented=$(awk '/^\.SH "?EXIT STATUS"?/ { on = 1; next } /^\.SH/ { on = 0 } on' "$page" |
    awk '/^\.B [0-9]+$/ { print $2 }' | sort -un)
for code in $codes; do
    grep -qx "$code" <<<"$documented" ||
        fail "exit status $code, which --help names, is missing from the manual page"
done

# The outcome lines are Chinese: the page must carry them as written, not as question marks.
grep -q '解密完成' "$page" || fail "the manual page lost its Chinese text"

# The page as man shows it on a terminal of 80 columns: no line wider, examples included (a
# Chinese character takes two columns).
if command -v groff >/dev/null; then
    shown=$(LC_ALL=C.UTF-8 groff -k -mandoc -rLL=80n -rLT=80n -Tutf8 -P-cbou "$page") ||
        fail "groff could not show the manual page"
    while IFS= read -r line; do
        [ "$(LC_ALL=C.UTF-8 wc -L <<<"$line")" -le 80 ] ||
            fail "wider than 80 columns in the manual page: $line"
    done <<<"$shown"
else
    echo "note: no groff, the manual page's width is not checked"
fi

[ $failures -eq 0 ] || exit 1
echo "docs: $(wc -w <<<"$commands $options") words and $(wc -w <<<"$codes") exit statuses covered"
