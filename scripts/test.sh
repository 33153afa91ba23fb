#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero on any failure.
#   1. the whole suite on the offscreen platform;
#   2. the whole suite again with every pool of one thread, as on a one-CPU machine;
#   3. the window tests against a real X server (Xvfb), once as they come and once pinned to
#      one CPU;
#   4. the whole suite built with AddressSanitizer + UndefinedBehaviorSanitizer;
#   5. a bounded libFuzzer run of each fuzz target (scripts/fuzz.sh), from its seeds;
#   6. the Debian package built and checked (scripts/check-package.sh; under CI also installed,
#      run and removed).
# Under CI (CI=true) compiler warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

werror=()
[ "${CI:-}" = true ] && werror=(-DJPEGQUALITY_WERROR=ON)

scripts/build.sh -DJPEGQUALITY_BUILD_TESTS=ON "${werror[@]}"
echo "== all tests, offscreen platform"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== all tests, every pool of one thread"
JPEGQUALITY_THREADS=1 QT_QPA_PLATFORM=offscreen \
    ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== window tests against a real X server (Xvfb)"
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    ctest --test-dir build --output-on-failure -L ui

echo "== window tests against a real X server, pinned to one CPU"
QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    taskset -c "$(taskset -cp $$ | sed 's/.*: *//; s/[,-].*//')" \
    ctest --test-dir build --output-on-failure -L ui

echo "== all tests, AddressSanitizer + UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan scripts/build.sh -DJPEGQUALITY_BUILD_TESTS=ON -DJPEGQUALITY_SANITIZE=ON \
    "${werror[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt" \
    QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

echo "== fuzzing every path that reads outside bytes"
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

echo "== the Debian package"
deb=$(scripts/package.sh)
scripts/check-package.sh "$deb"
