#!/usr/bin/env bash
# Builds a delay-load import library from the tool chain's ordinary one, so that
# a system DLL that is not one of Windows' known DLLs is loaded on first use,
# after the process has restricted its DLL search to System32.
# usage: make-delaylib.sh TRIPLE DLLNAME IMPORT_LIB OUT_LIB
set -euo pipefail
triple=$1 dll=$2 implib=$3 out=$4
def=$(mktemp)
trap 'rm -f "$def"' EXIT
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$triple-nm" "$implib" | awk '$2 == "I" && $3 ~ /^__imp_/ { print $3 }' |
    sed -e 's/^__imp_//' | if [ "${triple%%-*}" = i686 ]; then sed -e 's/^_//'; else cat; fi | sort -u
} > "$def"
if [ "${triple%%-*}" = i686 ]; then kill_at=-k; else kill_at=; fi
"$triple-dlltool" $kill_at --input-def "$def" --dllname "$dll" --output-delaylib "$out"
