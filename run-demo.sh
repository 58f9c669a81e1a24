#!/usr/bin/env bash
# Builds Korvante, writes a demo BBS into a new temporary directory and runs
# the door on it in this terminal.
#   ./run-demo.sh [--remote] [korvante-demo-bbs options...]
# --remote shows the caller's view (ANSI on this terminal, no status line)
# instead of the sysop's local session.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="${KORVANTE_BUILD_DIR:-$here/build}"  # another build directory, if set

local_mode=1
demo_args=()
for arg in "$@"; do
  case "$arg" in
    --remote) local_mode=0 ;;
    *) demo_args+=("$arg") ;;
  esac
done

"$here/tools/install-build-deps.sh"

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  # A build directory of its own needs no test libraries; ./run-tests.sh
  # turns the tests on again in a shared one.
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANTE_TESTS=OFF >/dev/null
fi
# Only what the demo runs: the door, the demo-BBS writer and the stand-in
# BIMODEM.COM.
cmake --build "$build" -j "$(nproc)" --target korvante demo-bbs bimodem

demo=$(mktemp -d /tmp/korvante-demo.XXXXXX)
bimodem=()
if [ -x "$build/BIMODEM.COM" ]; then bimodem=(--bimodem "$build/BIMODEM.COM"); fi
if ! made=$("$build/korvante-demo-bbs" --out "$demo" "${bimodem[@]}" "${demo_args[@]}" 2>&1); then
  echo "$made" >&2
  exit 1
fi

# The settings the demo needs, one NAME=value a line.
while IFS= read -r setting; do
  [ -n "$setting" ] && export "$setting"
done < "$demo/door.env"
if [ "$local_mode" = 1 ]; then export KORVANTE_LOCAL=1; else unset KORVANTE_LOCAL; fi

echo "Demo BBS in $demo (node directory $demo/node1)."
echo "Settings: $(tr '\n' ' ' < "$demo/door.env")"
echo "Starting the door; choose Quit to leave."
sleep 1

cd "$demo/node1"
status=0
"$build/korvante" "$(cat "$demo/door.args")" || status=$?
echo
echo "Korvante ended with exit code $status. The demo BBS stays in $demo."
exit "$status"
