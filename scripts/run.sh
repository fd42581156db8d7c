#!/bin/sh
# Builds zoneview and shows the zone on the bundled sample scene: a window
# with the four red segments, closed by any key. Arguments are passed on to
# zoneview (for example your own photo, or --zone XW1,YW1,XW2,YW2).
#
# Installs the missing Debian packages first (apt-get, through sudo when not
# root). Without a display it runs zoneview with --no-window --save and says
# where the marked picture went.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
# Configuring the release preset also looks for the test frameworks.
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES libgtest-dev libgmock-dev libbenchmark-dev

cmake --preset release >/dev/null
cmake --build --preset release --target zoneview -j "$(nproc)"

zoneview=build/release/bin/zoneview
picture=build/release/zoneview-sample.png
no_display=5  # zoneview's status when no display can be reached

if [ -n "${DISPLAY:-}" ]; then
  echo "Showing the zone; press any key in the window to close it."
  status=0
  "$zoneview" "$@" || status=$?
  [ "$status" -eq "$no_display" ] || exit "$status"
  echo "The display '$DISPLAY' cannot be reached; saving the picture instead."
fi
"$zoneview" --no-window --save "$picture" "$@"
echo "No display here: the marked picture is in $(pwd)/$picture"
