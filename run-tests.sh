#!/usr/bin/env bash
# Installs what the build needs (when missing), builds build/ and build-san/
# (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)
# Other build directories may be given (the defaults are build/ and build-san/).
build="${KORVANTE_BUILD_DIR:-build}"
build_san="${KORVANTE_SAN_BUILD_DIR:-build-san}"

# ---- packages
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
command -v tmux >/dev/null 2>&1 || missing+=(tmux)
if command -v dpkg-query >/dev/null 2>&1; then
  for p in libgtest-dev libgmock-dev googletest libbenchmark-dev libvterm-dev; do
    installed "$p" || missing+=("$p")
  done
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "run-tests.sh: missing packages (${missing[*]}) and not root; install them first" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q < /dev/null
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" < /dev/null
fi

# ---- builds
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
cmake -S . -B "$build_san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTE_SANITIZE=ON \
  -DKORVANTE_BENCH=OFF
cmake --build "$build_san" -j "$jobs"

# ---- tests: both builds run even when the first fails
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for dir in "$build" "$build_san"; do
  echo "==== ctest in $dir"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure) || status=1
done
exit "$status"
