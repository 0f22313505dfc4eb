#!/usr/bin/env bash
# gui/mipsmith.rc is generated from the dialog templates in gui/templates.cpp.
#   tests/windows/rc.sh           check that the committed script is current
#   tests/windows/rc.sh --write   regenerate it
# Builds gui/make_rc.cpp for this machine in build-win/make_rc/.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build-win/make_rc
mkdir -p "$out"
g++ -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Werror -I. \
  gui/make_rc.cpp gui/templates.cpp -o "$out/make_rc"
"$out/make_rc" > "$out/mipsmith.rc"
if [ "${1:-}" = --write ]; then
  cp "$out/mipsmith.rc" gui/mipsmith.rc
  echo "gui/mipsmith.rc written"
elif diff -u gui/mipsmith.rc "$out/mipsmith.rc"; then
  echo "gui/mipsmith.rc matches the templates"
else
  echo "gui/mipsmith.rc differs from the templates in gui/templates.cpp;" \
       "run tests/windows/rc.sh --write" >&2
  exit 1
fi
