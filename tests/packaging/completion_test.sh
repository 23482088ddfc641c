#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of quarn-cli, run the way bash runs it: completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
source /usr/share/bash-completion/bash_completion || exit 1
source "$completion" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir keys
touch a.qn B.QN notes.txt keys/c.qn

# Completes the line given as words, the cursor at the end of the last one; prints the
# candidates sorted, on one line.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quarn_cli quarn-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

failures=0
# Each case: the words after quarn-cli, as the shell would quote them, then => and the candidates.
while read -r line; do
    eval "words=(${line%%=>*})"
    expected=${line#*=>}
    expected=${expected# }
    got=$(complete_words quarn-cli "${words[@]}")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: quarn-cli ${line%%=>*}<TAB> gave '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
done <<'CASES'
'' => cat check decrypt extract list
de => decrypt
-- => --help --version
- => --help --version -h -v
decrypt '' => B.QN a.qn keys
decrypt --password-stdin '' => B.QN a.qn keys
decrypt --password-file notes.txt '' => B.QN a.qn keys
decrypt --password-file '' => B.QN a.qn keys notes.txt
decrypt a.qn -o '' => B.QN a.qn keys notes.txt
decrypt a.qn --output k => keys
decrypt a.qn '' =>
decrypt keys/ => keys/c.qn
decrypt - => --force --keep-damaged --output --password-file --password-stdin --verbose -o
decrypt a.qn --k => --keep-damaged
check -- => --password-file --password-stdin --quick --threads --verbose
check a.qn --threads '' => 1 2 4 8
check --threads 4 '' => B.QN a.qn keys
list -- => --json --password-file --password-stdin --verbose
extract - => --directory --force --password-file --password-stdin --threads --verbose -C
extract a.qn --threads 8 -C '' => keys
extract a.qn -C '' => keys
extract a.qn '' =>
cat '' => B.QN a.qn keys
cat - => --password-file --password-stdin --verbose
cat a.qn '' =>
frob '' =>
CASES

[ $failures -eq 0 ] || exit 1
echo "completion: all cases passed"
