#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh: its fields, its files, and the program
# in it. Under CI (CI=true) it is also installed with apt-get, run, and removed again, leaving
# nothing behind.
#   scripts/check-package.sh jpeg-quality_<version>_amd64.deb
set -euo pipefail
deb=$(realpath "$1")
fail() {
    echo "check-package: $*" >&2
    exit 1
}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = jpeg-quality ] || fail "the package is not named jpeg-quality"
[ "$(field Section)" = graphics ] || fail "section $(field Section), not graphics"
[ "$(field Architecture)" = amd64 ] || fail "architecture $(field Architecture)"
version=$(field Version)
[ "$(basename "$deb")" = "jpeg-quality_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
for needed in fonts-ipafont-gothic qt6-translations-l10n qt6-image-formats-plugins \
    libqt6widgets6 libturbojpeg0 libheif1; do
    field Depends | grep -q "\b$needed\b" || fail "Depends lacks $needed"
done

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected=$(sort <<'LIST'
./usr/bin/jpeg-quality
./usr/share/applications/io.github.jpegquality.JpegQuality.desktop
./usr/share/bash-completion/completions/jpeg-quality
./usr/share/doc/jpeg-quality/copyright
./usr/share/icons/hicolor/128x128/apps/jpeg-quality.png
./usr/share/icons/hicolor/256x256/apps/jpeg-quality.png
./usr/share/icons/hicolor/48x48/apps/jpeg-quality.png
./usr/share/icons/hicolor/64x64/apps/jpeg-quality.png
./usr/share/icons/hicolor/scalable/apps/jpeg-quality.svg
./usr/share/man/man1/jpeg-quality.1.gz
./usr/share/metainfo/io.github.jpegquality.JpegQuality.metainfo.xml
LIST
)
[ "$files" = "$expected" ] || fail "files differ:
$(diff <(echo "$expected") <(echo "$files"))"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
[ "$("$tree/usr/bin/jpeg-quality" --version)" = "jpeg-quality $version" ] ||
    fail "the program does not say its version $version"

if [ "${CI:-}" = true ]; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
    installed=$(dpkg -L jpeg-quality)
    jpeg-quality --curve "$(dirname "$0")/../tests/data/kodak/kodim23.png" | grep -q '^.*,100,' ||
        fail "the installed program gives no curve"
    man -w jpeg-quality >/dev/null || fail "man jpeg-quality finds no page"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -qq jpeg-quality >/dev/null
    for path in $installed; do
        [ -f "$path" ] && fail "$path is left after removing the package"
    done
fi
echo "check-package: $(basename "$deb") is whole"
