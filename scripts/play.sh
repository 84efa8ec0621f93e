#!/usr/bin/env bash
# Plays Wendle. With a server (`play.sh BUILD HOST:PORT`, `make play SERVER=HOST:PORT`) it only runs the
# client against that server. Without one it plays against a local match server: starts `wendle-server` in
# the background unless one is already listening on port 12234, runs the client from the repository root
# (where assets/ lives, and where "sitrep.log" is written), and stops the server it started -- only that
# one -- once the client window is closed. The server's log goes to $BUILD/wendle-server.log. More players:
# run `make play` again in other terminals.
set -euo pipefail
BUILD=${1:-build}
SERVER=${2:-}
cd "$(dirname "$0")/.."

if [ -n "$SERVER" ]; then
  exec "$BUILD/client/wendle" "$SERVER"
fi

PORT=12234
SERVER="$BUILD/server/wendle-server"
SERVER_LOG="$BUILD/wendle-server.log"
server_pid=""

stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port_taken() {
  command -v ss >/dev/null 2>&1 && [ -n "$(ss -Hlun "sport = :$PORT" 2>/dev/null)" ]
}

if port_taken; then
  echo "play: a match server is already listening on port $PORT; joining it"
else
  "$SERVER" --address 127.0.0.1 --port "$PORT" >"$SERVER_LOG" 2>&1 &
  server_pid=$!
  # Wait (up to 5 s) until it listens, or until it gives up because the port is taken after all.
  for _ in $(seq 100); do
    if grep -q "listening on" "$SERVER_LOG" 2>/dev/null; then break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid" 2>/dev/null || true
      server_pid=""
      echo "play: could not start wendle-server (see $SERVER_LOG); trying any server already on port $PORT"
      break
    fi
    sleep 0.05
  done
  [ -n "$server_pid" ] && echo "play: started wendle-server (pid $server_pid, log $SERVER_LOG)"
fi

status=0
"$BUILD/client/wendle" || status=$?
stop_server
exit "$status"
