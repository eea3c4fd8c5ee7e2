#!/usr/bin/env bash
# make test-win32: the shipped 32-bit build run by wine32 through qemu-i386,
# with the binfmt handler registered only for the time of the stage. Skipped,
# with the reason, where this kernel cannot register it. Arguments go to
# pytest (-k NAME: one test).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x /usr/lib/wine/wine ] || [ ! -e /usr/lib/i386-linux-gnu/wine ]; then
  echo "win32 stage: wine32 (i386) is not installed; run make setup" >&2
  exit 1
fi
if ! why=$("$top/tools/binfmt-i386.sh" on); then
  echo "win32 stage: SKIPPED: $why"
  exit 0
fi
trap '"$top/tools/binfmt-i386.sh" off' EXIT
runs="$top/build/wine32/runs"
rm -rf "$runs"
mkdir -p "$runs"
KETRA_ROOT="$top" KETRA_BUILD="$top/build/win64" KETRA_ARCH=win64 KETRA_WINE_RUNS="$runs" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -rA "$top/tests/win32" "$@"
