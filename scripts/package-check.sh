#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Debian package with the distribution's own tools, as CI does:
#   - desktop-file-validate, appstreamcli (--pedantic, no errors or warnings), man --warnings on
#     both manual pages, lintian on the .deb (no errors or warnings);
#   - reproducibility: the same sources copied to another folder and built there give the same
#     .deb, byte for byte, its times all SOURCE_DATE_EPOCH;
#   - install test: apt installs the .deb into a fresh Debian 12 root (mmdebstrap, no
#     recommended packages, so Depends alone must carry it), where quarn-cli decrypts a package
#     made by the test support code and the dialog starts.
# Needs root (the fresh root is a chroot) and the Debian mirror.
#   package-check.sh [BUILD_DIR]     default build/, as scripts/test.sh leaves it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security

bash "$root/scripts/setup.sh" --checks
deb=$(bash "$root/scripts/package.sh" "$build")
cmake --build "$build" --target quarn-make-package >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-package-check.XXXXXX")
bootstrap=""
cleanup() {
    if [ -n "$bootstrap" ] && kill "$bootstrap" 2>/dev/null; then wait "$bootstrap" || true; fi
    # --one-file-system: should a bootstrap die half way, nothing it mounted is followed.
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

started=$SECONDS
failures=0
step() { echo "== $* ($((SECONDS - started)) s)"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The fresh root downloads and unpacks while the checks below use the processor.
# The .deb goes in the way a person installs it: apt install ./quarn_….deb.
mmdebstrap --variant=apt --dpkgopt=force-unsafe-io --aptopt='APT::Install-Recommends "false"' \
    --customize-hook="copy-in $deb /tmp" \
    --customize-hook="chroot \"\$1\" apt-get install --yes /tmp/$(basename "$deb")" \
    bookworm "$work/root" "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
    "deb $security bookworm-security main" >"$work/mmdebstrap.log" 2>&1 &
bootstrap=$!

step "desktop entry, AppStream metadata, manual pages: $deb"
desktop-file-validate "$root"/res/*.desktop || fail "desktop-file-validate"
# --no-net: the screenshot's address cannot be reached from CI.
appstreamcli validate --pedantic --no-net --explain "$root"/res/*.metainfo.xml ||
    fail "appstreamcli validate"
mkdir "$work/tree"
dpkg-deb -x "$deb" "$work/tree"
appstreamcli validate-tree --pedantic --no-net "$work/tree" || fail "appstreamcli validate-tree"
for page in "$work"/tree/usr/share/man/man1/*.1.gz; do
    said=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$said" ] || fail "man --warnings -l $(basename "$page"): $said"
done
[ "$(ls "$work"/tree/usr/share/man/man1 | wc -l)" -eq 2 ] || fail "two manual pages expected"

step lintian
lintian --fail-on error,warning --display-info "$deb" || fail "lintian"

step "reproducibility: a second build in another folder"
# Laid out as the README says, the build folder inside the sources: the generated sources name
# the headers by a path relative to the build folder.
copy=$work/elsewhere/quarn
mkdir -p "$copy"
git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$copy"
cmake -S "$copy" -B "$copy/build" -G Ninja -DQUARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$copy/build" >"$work/elsewhere/build.log" 2>&1 ||
    { cat "$work/elsewhere/build.log"; fail "second build"; }
(cd "$copy/build" && cpack -G DEB >/dev/null 2>&1)
other=$copy/build/$(basename "$deb")
if cmp -s "$deb" "$other"; then
    echo "the two .deb files are identical"
else
    fail "the .deb built in $work/elsewhere differs"
    mkdir "$work/other-tree"
    dpkg-deb -x "$other" "$work/other-tree"
    diff -r "$work/tree" "$work/other-tree" || true
    diff <(dpkg-deb -I "$deb") <(dpkg-deb -I "$other") || true
fi
epoch=$(sed -n 's/.*set(ENV{SOURCE_DATE_EPOCH} "\([0-9]*\)").*/\1/p' \
    "$build/packaging/CPackProjectConfig.cmake")
epoch=${SOURCE_DATE_EPOCH:-$epoch}
times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4 " " $5 }' | sort -u)
[ "$times" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
    fail "file times in the .deb are not SOURCE_DATE_EPOCH ($epoch): $times"

step "install test: waiting for the fresh Debian 12 root"
if ! wait "$bootstrap"; then
    tail -n 60 "$work/mmdebstrap.log"
    fail "mmdebstrap could not install $deb into a fresh root"
else
    in_root() { chroot "$work/root" "$@"; }
    in_root quarn-cli --version || fail "quarn-cli --version in the fresh root"
    mkdir -m 700 "$work/root/root/check"
    (umask 077 && openssl rand -hex 12 >"$work/root/root/check/password")
    echo "the archive inside" >"$work/readme.txt"
    (cd "$work" && zip -q -X "$work/root/root/check/site.zip" readme.txt)
    "$build/bin/quarn-make-package" "$work/root/root/check/site.zip" \
        "$work/root/root/check/site.qn" <"$work/root/root/check/password"
    mv "$work/root/root/check/site.zip" "$work/archive.zip"
    in_root quarn-cli decrypt /root/check/site.qn --password-file /root/check/password ||
        fail "quarn-cli decrypt in the fresh root"
    cmp "$work/archive.zip" "$work/root/root/check/site.zip" ||
        fail "the decrypted archive differs from the one packed"
    echo wrong >"$work/root/root/check/wrong"
    status=0
    in_root quarn-cli check /root/check/site.qn --password-file /root/check/wrong || status=$?
    [ "$status" -eq 163 ] || fail "a wrong password gave exit status $status, not 163"
    [ -f "$work/root/usr/share/mime/application/x-quarn-package.xml" ] ||
        fail "the MIME type of key packages did not reach the MIME database"
    # The dialog finds its libraries, platform plugin and fonts: it is still up when stopped.
    status=0
    in_root env QT_QPA_PLATFORM=offscreen timeout 5 quarn || status=$?
    [ "$status" -eq 124 ] || fail "quarn ended with status $status in the fresh root"
    in_root sh -c 'fc-list :lang=zh-cn family | grep -q "CJK SC"' ||
        fail "no Simplified Chinese font in the fresh root"
    in_root dpkg-query -W -f='${Package}\n' | wc -l | sed 's/^/packages in the fresh root: /'
fi

step "done"
if [ $failures -ne 0 ]; then
    echo "package checks: $failures failed"
    exit 1
fi
echo "package checks: all passed"
