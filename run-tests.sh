#!/usr/bin/env bash
# Installs what the build needs (when missing), builds build/ and build-san/
# (AddressSanitizer + UndefinedBehaviorSanitizer), runs every test in both and
# each benchmark of build/ once (bench/run --short).
# With clang it then builds the fuzz targets (build-fuzz/) and fuzzes each
# for KORVANTE_FUZZ_SECONDS seconds (default 20; 0 leaves fuzzing out).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=${KORVANTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Other build directories may be given (the defaults are build/ and build-san/).
build="${KORVANTE_BUILD_DIR:-build}"
build_san="${KORVANTE_SAN_BUILD_DIR:-build-san}"
build_fuzz="${KORVANTE_FUZZ_BUILD_DIR:-build-fuzz}"
fuzz_seconds="${KORVANTE_FUZZ_SECONDS:-20}"

# ---- packages
"$here/tools/install-build-deps.sh"

# ---- style: a source the formatter would change fails the run (at the end,
# so the tests still tell what else is wrong)
format_status=0
"$here/tools/check-format.sh" || format_status=1

# ---- builds
# Warnings fail the build here (KORVANTE_WERROR=OFF in the environment lets a
# newer compiler's new warnings through on a machine of one's own).
werror="-DKORVANTE_WERROR=${KORVANTE_WERROR:-ON}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTE_TESTS=ON "$werror"
cmake --build "$build" -j "$jobs"
cmake -S . -B "$build_san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTE_SANITIZE=ON -DKORVANTE_TESTS=ON \
  -DKORVANTE_BENCH=OFF "$werror"
cmake --build "$build_san" -j "$jobs"

# ---- tests: both builds run even when the first fails
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for dir in "$build" "$build_san"; do
  echo "==== ctest in $dir"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure) || status=1
done

# ---- benchmarks: each once, for one iteration, so that a broken one shows
# here; their figures are measured by bench/run alone, never checked here.
echo "==== benchmarks (short run) in $build"
"$here/bench/run" --short "$build" || status=1

# ---- fuzzing: every target for a short bounded time, from the kept corpus
if [ "$fuzz_seconds" != 0 ]; then
  if command -v clang++ >/dev/null 2>&1; then
    echo "==== fuzzing each target for ${fuzz_seconds}s"
    if CC=clang CXX=clang++ cmake -S . -B "$build_fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DKORVANTE_FUZZ=ON -DKORVANTE_BENCH=OFF &&
       cmake --build "$build_fuzz" -j "$jobs" --target fuzz_all; then
      "$here/fuzz/run.sh" --build "$build_fuzz" --time "$fuzz_seconds" \
        --parallel "${KORVANTE_FUZZ_PARALLEL:-$jobs}" || status=1
    else
      echo "fuzz build failed"
      status=1
    fi
  else
    echo "==== no clang++: fuzzing left out"
  fi
fi
[ "$format_status" = 0 ] || { echo "FAILED: tools/check-format.sh"; status=1; }
exit "$status"
