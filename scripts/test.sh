#!/usr/bin/env bash
# Sets everything up, builds, and runs every test through CTest inside one virtual X display
# (the player's tests need a real X server; the others use Qt's offscreen platform).
# Usage: scripts/test.sh [preset]   (preset: default, sanitize or tsan; default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/setup.sh "$preset"
export SDL_AUDIODRIVER=dummy
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset "$preset" --timeout 600
