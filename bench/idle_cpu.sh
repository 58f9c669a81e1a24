#!/usr/bin/env bash
# CPU time the door uses while it waits at the main menu: a demo BBS, the
# door under a pseudo-terminal (a private tmux server), 10 seconds idle, the
# door's user + system time over those 10 seconds. Expected well below 0.1 s.
# KORVANTE_IDLE_SECONDS sets another length (bench/run --short: 1); exit code
# 2 says the figure was above the target.
#
#   bench/idle_cpu.sh [BUILD_DIR]     (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
door=$build/korvante
demo=$build/korvante-demo-bbs
seconds=${KORVANTE_IDLE_SECONDS:-10}

for program in "$door" "$demo"; do
  [[ -x $program ]] || { echo "idle_cpu: $program not built" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "idle_cpu: tmux is needed" >&2; exit 1; }

work=$(mktemp -d /tmp/korvante-idle-XXXXXX)
socket=korvante-idle-$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$demo" --out "$work/bbs" --inactivity 0 --ansi 1 >/dev/null 2>&1
node=$work/bbs/node1
# Each setting quoted for the shell tmux runs (VORUR holds backslashes).
settings=$(while IFS= read -r line; do [[ -n $line ]] && printf '%q ' "$line"; done <"$work/bbs/door.env")
args=$(cat "$work/bbs/door.args")

tmux -L "$socket" new-session -d -s idle -x 80 -y 25 \
  "cd '$node' && exec env $settings '$door' $args"
pid=$(tmux -L "$socket" display-message -p -t idle '#{pane_pid}')

# Wait (up to 10 s) until the menu is on the caller's screen.
for _ in $(seq 1 50); do
  if tmux -L "$socket" capture-pane -p -t idle | grep -q 'Quit'; then break; fi
  sleep 0.2
done
tmux -L "$socket" capture-pane -p -t idle | grep -q 'Quit' || {
  echo "idle_cpu: the door did not reach its menu" >&2
  tmux -L "$socket" capture-pane -p -t idle >&2
  exit 1
}

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() {  # utime + stime of the door (fields 14 and 15 of /proc/PID/stat)
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"
}
before=$(cpu_ticks)
sleep "$seconds"
after=$(cpu_ticks)
[[ -e /proc/$pid ]] || { echo "idle_cpu: the door ended while idle" >&2; exit 1; }

cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" 'BEGIN { printf "%.3f", t / hz }')
echo "idle CPU at the main menu over ${seconds} s: ${cpu} s (target < 0.1 s)"
awk -v c="$cpu" 'BEGIN { exit !(c < 0.1) }' || { echo "idle_cpu: above target" >&2; exit 2; }
