#!/usr/bin/env bash
# Builds Korvante, writes a demo BBS into a new temporary directory and runs
# the door on it in this terminal, or serves it to callers.
#   ./run-demo.sh [--remote] [korvante-demo-bbs options...]
#   ./run-demo.sh --web [PORT] [korvante-demo-bbs options...]
#   ./run-demo.sh --telnet [PORT] [korvante-demo-bbs options...]
# --remote shows the caller's view (ANSI on this terminal, no status line)
# instead of the sysop's local session. --web serves the BBS (two nodes, the
# real transfer program as BIMODEM.COM) to a web browser at
# http://127.0.0.1:PORT/ (default 8023), --telnet to a terminal program at
# 127.0.0.1 port PORT (default 2323); both run until Ctrl-C.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="${KORVANTE_BUILD_DIR:-$here/build}"  # another build directory, if set

mode=local
port=
demo_args=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --remote) mode=remote ;;
    --web | --telnet)
      mode=${1#--}
      if [ "$#" -gt 1 ] && [[ "$2" =~ ^[0-9]+$ ]]; then
        port=$2
        shift
      fi
      ;;
    *) demo_args+=("$1") ;;
  esac
  shift
done
if [ -n "$port" ] && { [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; }; then
  echo "run-demo.sh: $port is not a port number" >&2
  exit 2
fi

# Two nodes of a demo BBS with the real transfer program, served on
# 127.0.0.1 by the guide's front end until Ctrl-C, which stops everything
# started here.
serve() {
  local demo made
  demo=$(mktemp -d /tmp/korvante-demo.XXXXXX)
  for node in 1 2; do
    local only=()
    if [ "$node" = 2 ]; then only=(--node-only); fi
    if ! made=$("$build/korvante-demo-bbs" --out "$demo" --node "$node" --node-count 2 \
                  --bimodem "$build/korvante-transfer" "${only[@]}" "${demo_args[@]}" 2>&1); then
      echo "$made" >&2
      exit 1
    fi
  done
  export KORVANTE_LAUNCHER="$build/korvante-node" KORVANTE_SETTINGS="$demo/door.env"
  export KORVANTE_CALLER=1 KORVANTE_DRIVES="$(cat "$demo/door.args")"
  export KORVANTE_NODES="$demo/node1 $demo/node2" KORVANTE_LOG="$demo/sysop.log"
  local server address listen_port
  echo "Demo BBS in $demo (nodes $demo/node1 and $demo/node2)."
  if [ "$1" = web ]; then
    listen_port=${port:-8023}
    export KORVANTE_WEB_PORT="$listen_port" KORVANTE_WEB_LISTEN=127.0.0.1
    export KORVANTE_WEB_PAGE="$build/web" KORVANTE_WEB_SOCKET="$demo/web.sock"
    setsid sh "$here/docs/examples/websockify.sh" >"$demo/bridge.log" 2>&1 &
    server=$!
    address="Open http://127.0.0.1:$KORVANTE_WEB_PORT/ in a web browser. Ctrl-C stops the BBS."
  else
    listen_port=${port:-2323}
    setsid socat TCP-LISTEN:"$listen_port",bind=127.0.0.1,reuseaddr,fork,max-children=4 \
      EXEC:"$KORVANTE_LAUNCHER --user $KORVANTE_CALLER --env $KORVANTE_SETTINGS --drives $KORVANTE_DRIVES $KORVANTE_NODES",nofork \
      >"$demo/bridge.log" 2>&1 &
    server=$!
    address="Call it with a terminal program: telnet 127.0.0.1 $listen_port (ZMODEM: lrzsz's sz
and rz, or a BBS terminal program's). Ctrl-C stops the BBS."
  fi
  # The server and every caller's door run in a process group of their own.
  trap 'kill -TERM -- -"$server" 2>/dev/null || true' INT TERM HUP EXIT
  # The address is said once the port listens (read from the kernel's table,
  # since a test connection would be a call).
  local hex listening=0
  hex=$(printf '%04X' "$listen_port")
  for _ in $(seq 100); do
    if grep -q "^ *[0-9]*: 0100007F:$hex 00000000:0000 0A" /proc/net/tcp 2>/dev/null; then
      listening=1
      break
    fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$listening" = 0 ]; then
    echo "run-demo.sh: nothing listens on 127.0.0.1 port $listen_port:" >&2
    cat "$demo/bridge.log" >&2
    exit 1
  fi
  echo "$address"
  local status=0
  wait "$server" || status=$?
  trap - INT TERM HUP EXIT
  kill -TERM -- -"$server" 2>/dev/null || true
  # The doors end their calls as at a hang-up; what is still there after
  # five seconds is killed.
  for _ in $(seq 50); do
    kill -0 -- -"$server" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- -"$server" 2>/dev/null || true
  echo
  echo "The demo BBS stopped. It stays in $demo (BBS log: $demo/data/BBS.LOG)."
  if [ "$status" != 0 ] && [ "$status" -lt 128 ]; then
    echo "The server ended with status $status:" >&2
    cat "$demo/bridge.log" >&2
  fi
}

"$here/tools/install-build-deps.sh"

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# The page's target appears only once its npm packages are there: a build
# directory without the page may have been configured before them, so --web
# configures it again.
reconfigure=0
if [ "$mode" = web ] && [ ! -f "$build/web/index.html" ]; then reconfigure=1; fi
if [ ! -f "$build/CMakeCache.txt" ] || [ "$reconfigure" = 1 ]; then
  # A build directory of its own needs no test libraries; ./run-tests.sh
  # turns the tests on again in a shared one.
  tests=()
  if [ ! -f "$build/CMakeCache.txt" ]; then tests=(-DKORVANTE_TESTS=OFF); fi
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${tests[@]}" >/dev/null
fi
if [ "$mode" = local ] || [ "$mode" = remote ]; then
  # Only what the demo runs: the door, the demo-BBS writer and the stand-in
  # BIMODEM.COM.
  cmake --build "$build" -j "$(nproc)" --target korvante demo-bbs bimodem
else
  # The callers' door: the launcher in front, the real transfer program
  # behind it, and for --web the page.
  cmake --build "$build" -j "$(nproc)" --target korvante demo-bbs transfer node
  if [ "$mode" = web ] && ! cmake --build "$build" --target web; then
    echo "run-demo.sh: the web page cannot be built: node or the npm packages of web/ are" \
      "missing (tools/install-build-deps.sh installs them)" >&2
    exit 1
  fi
  serve "$mode"
  exit 0
fi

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
if [ "$mode" = local ]; then export KORVANTE_LOCAL=1; else unset KORVANTE_LOCAL; fi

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
