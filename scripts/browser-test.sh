#!/usr/bin/env bash
# Opens the simulator's HTML reports in headless Chromium (tests/browser):
# installs the npm packages of tests/browser/package-lock.json when they
# are missing or the lock file changed (npm ci, no install scripts run),
# then runs node's test runner on them.  Screenshots of what the tests
# looked at are left in BUILD/browser-screenshots.
#
#   scripts/browser-test.sh [BUILD]     BUILD defaults to build/plain
#
# QE_CHROMIUM names the browser (default: chromium on PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
sim=$build/tools/sim/qe-smart-chg-sim
[ -x "$sim" ] || { echo "browser-test: $sim is not built (scripts/build.sh plain none)" >&2; exit 1; }
dir=tests/browser
stamp=$dir/node_modules/.qe-package-lock.json
if ! cmp -s "$dir/package-lock.json" "$stamp"; then
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
  cp "$dir/package-lock.json" "$stamp"
fi
QE_SIM_BINARY=$PWD/$sim QE_SCREENSHOT_DIR=$PWD/$build/browser-screenshots node --test "$dir/"
