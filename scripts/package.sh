#!/usr/bin/env bash
# Installs what is missing, builds the program for release and makes its Debian package,
# jpeg-quality_<version>_amd64.deb in the project's folder (and its path on stdout):
#   scripts/package.sh && sudo apt-get install ./jpeg-quality_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package >&2
BUILD_DIR=build-package scripts/build.sh -DCMAKE_BUILD_TYPE=Release \
    -DJPEGQUALITY_BUILD_TESTS=OFF -DJPEGQUALITY_BUILD_BENCH=OFF >&2
rm -f build-package/jpeg-quality_*.deb
(cd build-package && cpack -G DEB >&2)
package=$(ls build-package/jpeg-quality_*.deb)
cp "$package" .
echo "$PWD/$(basename "$package")"
