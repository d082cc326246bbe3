#!/usr/bin/env bash
# Builds the simulator and replays its built-in demo scenario.  Arguments go
# to the simulator (e.g. a scenario file, --udev FILE, --summary).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh plain none >/dev/null
exec build/plain/tools/sim/qe-smart-chg-sim "$@"
