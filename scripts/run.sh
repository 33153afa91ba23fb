#!/usr/bin/env bash
# Installs what is missing, builds, and opens the tool. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
BUILD_TARGET=jpeg-quality scripts/build.sh
exec build/app/jpeg-quality "$@"
