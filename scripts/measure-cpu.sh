#!/usr/bin/env bash
# The client's processor use in a running match: a local match server with computer players on a free UDP
# port of 127.0.0.1, one client in a private Xvfb display, and the client's utime + stime from
# /proc/<pid>/stat over a window of SECONDS (default 10), after a short warm-up. When `perf` can sample the
# client, a second window of the same length splits that time by call stack: the drawn frames (draw_frame:
# composing the court and the margin and presenting, with the events and the simulation) against
# everything else, the loop's own overhead (network polling, the rests between
# iterations). Xvfb's own work is not the client's and is not counted. The environment reaches the client:
# SDL_FRAMEBUFFER_ACCELERATION=0 measures SDL's plain X11 framebuffer instead of its OpenGL one.
#   scripts/measure-cpu.sh [BUILD [SECONDS]]
set -euo pipefail
BUILD=${1:-build}
WINDOW=${2:-10}
cd "$(dirname "$0")/.."
ROOT=$PWD
SERVER_BIN="$ROOT/$BUILD/server/wendle-server"
CLIENT_BIN="$ROOT/$BUILD/client/wendle"
for bin in "$SERVER_BIN" "$CLIENT_BIN"; do
  [ -x "$bin" ] || { echo "measure-cpu: $bin is missing (build first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "measure-cpu: Xvfb is needed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  # Only what this script started, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# A UDP port of 127.0.0.1 that nothing uses right now: the kernel's pick.
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

"$SERVER_BIN" --address 127.0.0.1 --port "$port" --bots 4 >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q "listening on" "$work/server.log" 2>/dev/null && break
  sleep 0.05
done
grep -q "listening on" "$work/server.log" || { echo "measure-cpu: the server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }

# A display of our own; Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "measure-cpu: Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$work/display")"

# The client runs in the scratch directory (its "sitrep.log" lands there) with the repository's assets.
ln -s "$ROOT/assets" "$work/assets"
(cd "$work" && exec env DISPLAY="$display" SDL_AUDIODRIVER=dummy "$CLIENT_BIN" "127.0.0.1:$port") >"$work/client.out" 2>&1 &
client=$!
pids+=($client)
sleep 3  # joined and playing: the first frames and the connection are not what is measured

ticks() { # utime + stime of a process, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}
hz=$(getconf CLK_TCK)
t0=$(ticks "$client")
start=$(date +%s.%N)
sleep "$WINDOW"
t1=$(ticks "$client")
end=$(date +%s.%N)
kill -0 "$client" 2>/dev/null || { echo "measure-cpu: the client ended early:" >&2; cat "$work/client.out" "$work/sitrep.log" >&2; exit 1; }
total=$(awk -v d="$((t1 - t0))" -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", 100 * d / hz / (e - s) }')
echo "client CPU over $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') s: $((t1 - t0)) ticks of 1/$hz s = $total% of one core"

if ! command -v perf >/dev/null || ! perf record -q -e cpu-clock -o "$work/probe.data" -- true >/dev/null 2>&1; then
  echo "perf cannot sample here: no split into drawn frames and overhead"
  exit 0
fi
perf record -q -e cpu-clock -F 2000 --call-graph dwarf,16384 -p "$client" -o "$work/perf.data" -- sleep "$WINDOW" \
  >/dev/null 2>&1 || true
# Each function's share of all samples, counting those with it anywhere on the stack; each thread's share.
perf report -i "$work/perf.data" --children --stdio --sort symbol -g none 2>/dev/null >"$work/symbols.txt" || true
perf report -i "$work/perf.data" --stdio --sort comm -n -g none 2>/dev/null >"$work/threads.txt" || true
share() { # percentage of samples whose stack holds function $1
  awk -v f="$1" '$0 ~ /^ +[0-9.]+%/ && $4 == f { sub(/%/, "", $1); print $1; found = 1; exit } END { if (!found) print 0 }' \
    "$work/symbols.txt"
}
thread_share() { # percentage of samples taken in threads whose name starts with $1
  awk -v t="$1" '$0 ~ /^ +[0-9.]+%/ && index($NF, t) == 1 { sub(/%/, "", $1); sum += $1 } END { print sum + 0 }' \
    "$work/threads.txt"
}
samples=$(awk '$0 ~ /^ +[0-9.]+%/ { sum += $3 } END { print sum + 0 }' "$work/threads.txt")
# A drawn frame is game_frame less the network work it does on every iteration (draw_frame ends in a tail
# call to SDL_UpdateWindowSurface, so the present shows under game_frame itself). SDL's OpenGL window
# framebuffer under Xvfb presents through Mesa's llvmpipe, whose rasterizer threads work for the present.
frame=$(share game_frame)
network=$(awk -v a="$(share receive_messages)" -v b="$(share send_input)" 'BEGIN { print a + b }')
compose=$(share compose_frame)
margin=$(share draw_margin)
raster=$(thread_share llvmpipe)
awk -v total="$total" -v frame="$frame" -v network="$network" -v compose="$compose" -v margin="$margin" \
    -v raster="$raster" -v samples="$samples" 'BEGIN {
  drawn = frame - network + raster
  printf "split by %s samples of a second %s window, perf attached:\n", samples, "'"$WINDOW"' s"
  printf "  drawn frames   %5.1f%% of samples = %6.2f%% of a core\n", drawn, total * drawn / 100
  printf "    compose_frame %5.2f%%, margin %5.2f%%, present and the rest of the frame %5.2f%% (of it in llvmpipe threads %5.2f%%) of a core\n",
         total * compose / 100, total * margin / 100, total * (drawn - compose - margin) / 100, total * raster / 100
  printf "  loop overhead  %5.1f%% of samples = %6.2f%% of a core (network work every iteration, rests, waits)\n",
         100 - drawn, total * (100 - drawn) / 100
}'
