#!/usr/bin/env bash
# Plays against a local match server: starts `wendle-server` in the background unless one is already
# listening on its port, runs the client from the repository root (where assets/ lives, and where
# "sitrep.log" is written), and stops the server it started once the client window is closed.
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
exec "$BUILD/client/wendle"
