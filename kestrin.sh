#!/usr/bin/env bash
# Kestrin's one entry point on a Debian machine: installs what is missing, builds, runs.
#   ./kestrin.sh demo    install, build, start the window on a simulated drive (headless examples
#                        without a display)
#   ./kestrin.sh test    install, build, run every test, then the threaded tests under ThreadSanitizer,
#                        then the tests of outside input under AddressSanitizer and UBSan, and the
#                        fuzz targets
#   ./kestrin.sh deps | build | bench
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libusb-1.0-0-dev procps time
  python3 python3-numpy python3-scipy python3-matplotlib lua5.4 hyperfine srecord valgrind
  qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libxkbcommon-dev libgl-dev
  xvfb xauth x11-utils openbox fonts-noto-cjk qt6-translations-l10n
  clang libclang-rt-14-dev umockdev libumockdev-dev
  dpkg-dev librsvg2-bin desktop-file-utils shared-mime-info man-db lintian
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq </dev/null
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

build() {
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)"
}

# The test programs that exercise threads (label "threads"), built with ThreadSanitizer; the first
# report fails the run.
tsan_tests() {
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$(nproc)" --target thread_tests
  # The simulated drives stand for hardware outside the processes under test: the normal build's
  # simulator keeps up with the tests' time scale, an instrumented one does not.
  KESTRIN_TEST_SIM_PROGRAM="$PWD/build/bin/veldrix-sim" \
    TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" ctest --preset tsan -L threads
}

# The tests that feed the program outside input (ctest label "inputs": files, sequences, drive
# replies, the USB path) again, built with clang under AddressSanitizer and UBSan; the same build
# carries the fuzz targets, which fuzz/run_ci.sh runs for a short fixed number of runs. Simulated
# drives run at the lower time scale of the asan test preset, which this build keeps up with. The
# first report fails the run.
asan_tests() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$(nproc)" --target input_tests fuzzers
  export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 ${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
  ctest --preset asan
  fuzz/run_ci.sh build-asan
}

case "${1:-}" in
  deps) install_missing ;;
  build) install_missing; build ;;
  demo)
    install_missing; build
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      exec build/bin/kestrin --simulate id=5,set=QVE examples/drive_qve.seq
    fi
    build/bin/kestrin-cli run examples/hello.seq
    build/bin/kestrin-cli list --simulate id=5,set=QVE --simulate id=7,set=QVD
    exec build/bin/kestrin-cli run --simulate id=5,set=QVE examples/drive_qve.seq ;;
  test)
    install_missing; build
    ctest --preset default
    tsan_tests
    asan_tests ;;
  bench)
    install_missing; build
    exec bench/run_all.sh ;;
  *) echo "usage: $0 demo|test|deps|build|bench" >&2; exit 2 ;;
esac
