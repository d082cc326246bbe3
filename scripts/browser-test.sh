#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Opens the simulator's HTML reports and its traces in headless Chromium
# (tests/browser):
# installs chromium and Node with apt when missing (scripts/deps.sh), the
# npm packages of tests/browser/package-lock.json when they are missing or
# the lock file changed (npm ci, no install scripts run), then runs node's
# test runner on them.  Screenshots of what the tests
# looked at are left in BUILD/browser-screenshots.
#
#   scripts/browser-test.sh [BUILD]     BUILD defaults to build/plain
#
# QE_CHROMIUM names the browser (default: chromium on PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
-h | --help)
  echo "usage: scripts/browser-test.sh [BUILD]: the HTML report's tests in headless Chromium (BUILD: build/plain)"
  exit 0
  ;;
esac
# shellcheck source=scripts/deps.sh
. scripts/deps.sh
qe_install_packages "${qe_browser_packages[@]}"
build=${1:-build/plain}
sim=$build/tools/sim/qe-smart-chg-sim
[ -x "$sim" ] || { echo "browser-test: $sim is not built (scripts/build.sh plain none)" >&2; exit 1; }
dir=tests/browser
stamp=$dir/node_modules/.qe-package-lock.json
if ! cmp -s "$dir/package-lock.json" "$stamp"; then
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
  cp "$dir/package-lock.json" "$stamp"
fi
# The comparison's page compares the module with a test variant of it
# (cmake/module_variants.cmake: hot and cold once a minute).
variant=$build/module_variants/qe_smart_chg_interval60.so
[ -f "$variant" ] || { echo "browser-test: $variant is not built" >&2; exit 1; }
QE_SIM_BINARY=$PWD/$sim QE_VARIANT_MODULE=$PWD/$variant QE_SCREENSHOT_DIR=$PWD/$build/browser-screenshots node --test "$dir/"
