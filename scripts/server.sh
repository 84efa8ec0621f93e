#!/usr/bin/env bash
# Hosts a match for other machines: runs `wendle-server` in the foreground on every interface (0.0.0.0) and
# the given UDP port, after printing this machine's IPv4 addresses and the command other players run to
# join. Ctrl-C stops the server, which first tells every player it is shutting down.
set -euo pipefail
BUILD=${1:-build}
PORT=${2:-12234}
cd "$(dirname "$0")/.."

addresses=$(ip -4 -o addr show scope global 2>/dev/null | awk '{ split($4, a, "/"); print a[1] }' || true)
[ -n "$addresses" ] || addresses=$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9]+(\.[0-9]+){3}$' || true)

echo "server: hosting a Wendle match on UDP port $PORT, all interfaces"
if [ -n "$addresses" ]; then
  echo "server: this machine's addresses: $(echo $addresses)"
  echo "server: other players join with one of:"
  for address in $addresses; do
    echo "    make play SERVER=$address:$PORT      (or: build/client/wendle $address:$PORT)"
  done
else
  echo "server: no network address found; players on this machine join with: make play SERVER=127.0.0.1:$PORT"
fi
echo "server: players on this machine: make play SERVER=127.0.0.1:$PORT"
echo "server: a firewall must let UDP port $PORT in; Ctrl-C stops the match"
exec "$BUILD/server/wendle-server" --address 0.0.0.0 --port "$PORT"
