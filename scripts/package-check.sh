#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the two Debian packages, quarn-cli and quarn, with the distribution's own tools, as CI
# does:
#   - desktop-file-validate, appstreamcli (--pedantic, no errors or warnings), man --warnings on
#     the manual page of each package, lintian on both .deb files (no errors or warnings);
#   - contents: together the packages hold exactly what `cmake --install` installs, quarn-cli
#     only its program, manual page, bash completion and documentation, and that program links
#     no Qt (neither Gui nor Widgets nor even Core) and no X;
#   - reproducibility: the same sources copied to another folder and built there give the same
#     two .deb files, byte for byte, their times all SOURCE_DATE_EPOCH;
#   - install test: apt installs quarn-cli alone into a fresh Debian 12 root (mmdebstrap, no
#     recommended packages, so Depends alone must carry it), where it decrypts, lists, checks
#     and extracts a package made by the test support code, with no desktop around it; then apt
#     installs quarn into that root, and the dialog starts.
# Needs root (the fresh root is a chroot) and the Debian mirror.
#   package-check.sh [BUILD_DIR]     default build/, as scripts/test.sh leaves it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security

bash "$root/scripts/setup.sh" --checks
debs=$(bash "$root/scripts/package.sh" "$build")
cli_deb=$(grep '/quarn-cli_[^/]*\.deb$' <<<"$debs") || true
dialog_deb=$(grep '/quarn_[^/]*\.deb$' <<<"$debs") || true
if [ -z "$cli_deb" ] || [ -z "$dialog_deb" ]; then
    echo "package.sh did not write both quarn-cli and quarn: $debs" >&2
    exit 1
fi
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

# The fresh root downloads and unpacks while the checks below use the processor. It gets
# quarn-cli alone, the way a server gets it: apt install ./quarn-cli_….deb. Its package lists
# stay, for installing the dialog into it afterwards.
mmdebstrap --variant=apt --dpkgopt=force-unsafe-io --aptopt='APT::Install-Recommends "false"' \
    --skip=cleanup/apt/lists \
    --customize-hook="chroot \"\$1\" dpkg-query -W -f='\${Package}\n' >\"$work/base-packages\"" \
    --customize-hook="copy-in $cli_deb /tmp" \
    --customize-hook="chroot \"\$1\" apt-get install --yes /tmp/$(basename "$cli_deb")" \
    bookworm "$work/root" "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
    "deb $security bookworm-security main" >"$work/mmdebstrap.log" 2>&1 &
bootstrap=$!

step "desktop entry, AppStream metadata, manual pages: $cli_deb $dialog_deb"
desktop-file-validate "$root"/res/*.desktop || fail "desktop-file-validate"
# --no-net: the screenshot's address cannot be reached from CI.
appstreamcli validate --pedantic --no-net --explain "$root"/res/*.metainfo.xml ||
    fail "appstreamcli validate"
cli_tree=$work/tree/quarn-cli
dialog_tree=$work/tree/quarn
mkdir -p "$cli_tree" "$dialog_tree"
dpkg-deb -x "$cli_deb" "$cli_tree"
dpkg-deb -x "$dialog_deb" "$dialog_tree"
appstreamcli validate-tree --pedantic --no-net "$dialog_tree" || fail "appstreamcli validate-tree"
for page in "$work"/tree/*/usr/share/man/man1/*.1.gz; do
    said=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$said" ] || fail "man --warnings -l $(basename "$page"): $said"
done

step "contents of the two packages"
files_of() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }
expected_cli="usr/bin/quarn-cli
usr/share/bash-completion/completions/quarn-cli
usr/share/doc/quarn-cli/changelog.gz
usr/share/doc/quarn-cli/copyright
usr/share/man/man1/quarn-cli.1.gz"
[ "$(files_of "$cli_tree")" = "$expected_cli" ] ||
    fail "quarn-cli holds other files than its program and its documents:
$(diff <(echo "$expected_cli") <(files_of "$cli_tree"))"
for file in usr/bin/quarn usr/share/man/man1/quarn.1.gz usr/share/doc/quarn/copyright \
    usr/share/doc/quarn/changelog.gz usr/share/applications/org.quarn.quarn.desktop \
    usr/share/metainfo/org.quarn.quarn.metainfo.xml usr/share/mime/packages/org.quarn.quarn.xml \
    usr/share/icons/hicolor/scalable/apps/org.quarn.quarn.svg; do
    [ -f "$dialog_tree/$file" ] || fail "quarn lacks $file"
done
# A file installed without a component would reach neither package.
DESTDIR=$work/installed cmake --install "$build" --prefix /usr >/dev/null
missing=$(LC_ALL=C comm -23 <(files_of "$work/installed") \
    <(cat <(files_of "$cli_tree") <(files_of "$dialog_tree") | LC_ALL=C sort))
[ -z "$missing" ] || fail "installed by cmake --install but in no package: $missing"
# quarn-cli must run where no desktop is installed: no Qt (neither Gui nor Widgets, and it
# needs not even Core), no X.
needed=$(readelf -d "$cli_tree/usr/bin/quarn-cli" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "quarn-cli links: $(echo $needed)"
desktop_libs=$(grep -E '^lib(Qt6|X|xcb|GL|EGL|fontconfig|freetype)' <<<"$needed") || true
[ -z "$desktop_libs" ] || fail "quarn-cli links Qt or desktop libraries: $(echo $desktop_libs)"

step lintian
lintian --fail-on error,warning --display-info "$cli_deb" "$dialog_deb" || fail "lintian"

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
epoch=$(sed -n 's/.*set(ENV{SOURCE_DATE_EPOCH} "\([0-9]*\)").*/\1/p' \
    "$build/packaging/CPackProjectConfig.cmake")
epoch=${SOURCE_DATE_EPOCH:-$epoch}
for deb in "$cli_deb" "$dialog_deb"; do
    name=$(basename "$deb")
    other=$copy/build/$name
    if cmp -s "$deb" "$other"; then
        echo "$name: the two builds are identical"
    else
        fail "$name built in $work/elsewhere differs"
        mkdir -p "$work/this-tree/$name" "$work/other-tree/$name"
        dpkg-deb -x "$deb" "$work/this-tree/$name"
        dpkg-deb -x "$other" "$work/other-tree/$name" || true
        diff -r "$work/this-tree/$name" "$work/other-tree/$name" || true
        diff <(dpkg-deb -I "$deb") <(dpkg-deb -I "$other") || true
    fi
    times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4 " " $5 }' |
        sort -u)
    [ "$times" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
        fail "file times in $name are not SOURCE_DATE_EPOCH ($epoch): $times"
done

step "install test: quarn-cli alone, waiting for the fresh Debian 12 root"
in_root() { chroot "$work/root" "$@"; }
packages_in_root() { in_root dpkg-query -W -f='${Package}\n' | wc -l; }
if ! wait "$bootstrap"; then
    tail -n 60 "$work/mmdebstrap.log"
    fail "mmdebstrap could not install $cli_deb into a fresh root"
else
    in_root quarn-cli --version || fail "quarn-cli --version in the fresh root"
    check=$work/root/root/check
    mkdir -m 700 "$check"
    (umask 077 && openssl rand -hex 12 >"$check/password")
    echo "the archive inside" >"$work/readme.txt"
    # keys.txt packed with bzip2, which quarn-cli decodes with libarchive, loaded only then:
    # its Depends must bring it.
    seq 1 2000 >"$work/keys.txt"
    (cd "$work" && zip -q -X "$check/site.zip" readme.txt &&
        zip -q -X -Z bzip2 "$check/site.zip" keys.txt)
    "$build/bin/quarn-make-package" "$check/site.zip" "$check/site.qn" <"$check/password"
    mv "$check/site.zip" "$work/archive.zip"
    in_root quarn-cli decrypt /root/check/site.qn --password-file /root/check/password ||
        fail "quarn-cli decrypt in the fresh root"
    cmp "$work/archive.zip" "$check/site.zip" ||
        fail "the decrypted archive differs from the one packed"
    listed=$(in_root quarn-cli list /root/check/site.qn --password-file /root/check/password) ||
        fail "quarn-cli list in the fresh root"
    grep -q ' readme\.txt$' <<<"$listed" || fail "quarn-cli list does not show readme.txt: $listed"
    in_root quarn-cli check /root/check/site.qn --password-file /root/check/password ||
        fail "quarn-cli check in the fresh root"
    echo wrong >"$check/wrong"
    status=0
    in_root quarn-cli check /root/check/site.qn --password-file /root/check/wrong || status=$?
    [ "$status" -eq 163 ] || fail "a wrong password gave exit status $status, not 163"
    in_root quarn-cli extract /root/check/site.qn -C /root/check/out \
        --password-file /root/check/password || fail "quarn-cli extract in the fresh root"
    cmp "$work/readme.txt" "$check/out/readme.txt" ||
        fail "the extracted file differs from the one packed"
    cmp "$work/keys.txt" "$check/out/keys.txt" ||
        fail "the file packed with bzip2 was not extracted as packed"
    # A server gets no desktop with quarn-cli.
    if in_root dpkg-query -W quarn >/dev/null 2>&1 || [ -e "$work/root/usr/bin/quarn" ]; then
        fail "quarn came with quarn-cli"
    fi
    desktop=$(in_root dpkg-query -W -f='${Package}\n' |
        grep -E '^(libqt6.*|qt6-.*|libx11-6|libxcb1|libgl1|fonts-.*)$') || true
    [ -z "$desktop" ] || fail "quarn-cli brought desktop packages: $(echo $desktop)"
    echo "packages in the fresh root with quarn-cli: $(packages_in_root)"
    brought=$(LC_ALL=C comm -13 <(LC_ALL=C sort "$work/base-packages") \
        <(in_root dpkg-query -W -f='${Package}\n' | LC_ALL=C sort))
    echo "of which quarn-cli brought $(wc -l <<<"$brought"): $(echo $brought)"

    step "install test: quarn into the same root"
    # As on a desktop: apt install ./quarn_….deb ./quarn-cli_….deb
    cp "$cli_deb" "$dialog_deb" "$work/root/tmp/"
    if ! in_root apt-get install --yes "/tmp/$(basename "$dialog_deb")" \
        "/tmp/$(basename "$cli_deb")" >"$work/apt-quarn.log" 2>&1; then
        tail -n 60 "$work/apt-quarn.log"
        fail "apt could not install $dialog_deb beside quarn-cli"
    fi
    [ -f "$work/root/usr/share/mime/application/x-quarn-package.xml" ] ||
        fail "the MIME type of key packages did not reach the MIME database"
    # The dialog finds its libraries, platform plugin and fonts: it is still up when stopped.
    status=0
    in_root env QT_QPA_PLATFORM=offscreen timeout 5 quarn || status=$?
    [ "$status" -eq 124 ] || fail "quarn ended with status $status in the fresh root"
    in_root sh -c 'fc-list :lang=zh-cn family | grep -q "CJK SC"' ||
        fail "no Simplified Chinese font in the fresh root"
    echo "packages in the fresh root with quarn: $(packages_in_root)"
fi

step "done"
if [ $failures -ne 0 ]; then
    echo "package checks: $failures failed"
    exit 1
fi
echo "package checks: all passed"
