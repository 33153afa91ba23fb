#!/usr/bin/env bash
# Installs the Debian packages a group of tasks needs, and only those missing.
#   scripts/install-deps.sh build|run|package|test
set -euo pipefail

build=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libturbojpeg0-dev libjpeg62-turbo-dev libgif-dev libpng-dev libtiff-dev libheif-dev libjxl-dev libxcb1-dev)
# A font with Japanese glyphs, so the title and the button read right, and Qt's own Japanese
# texts for its dialogs.
run=("${build[@]}" fonts-ipafont-gothic qt6-translations-l10n qt6-image-formats-plugins)
# The Debian package's tools: dpkg-shlibdeps finds its libraries' packages.
package=("${run[@]}" dpkg-dev file)
# Reference JPEG tools and ImageMagick (test oracles), an X server for the real-window run, the
# sanitizer/fuzzer toolchain and the benchmark library.
# The manual page is checked with groff, the metainfo with appstreamcli, the completion with bash.
test=("${package[@]}" groff-base appstream libjpeg-turbo-progs libjxl-devtools imagemagick xvfb xauth clang libclang-rt-14-dev libbenchmark-dev)

case "${1:-}" in
build) wanted=("${build[@]}") ;;
run) wanted=("${run[@]}") ;;
package) wanted=("${package[@]}") ;;
test) wanted=("${test[@]}") ;;
*)
    echo "usage: $0 build|run|package|test" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
