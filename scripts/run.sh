#!/usr/bin/env bash
# Sets up, builds and opens Orvanta on a bundled example tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: set DISPLAY (or run under xvfb-run) to open Orvanta; it was built as build/app/orvanta."
  exit 0
fi
exec "$root/build/app/orvanta" "$root/examples/globins.nhx" "$@"
