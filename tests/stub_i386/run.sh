#!/bin/sh
# Builds the win32 DLL-call stub natively for i386 Linux together with its test
# and runs it under qemu-i386-static. usage: run.sh SOURCE_ROOT OUTPUT_DIR
set -e
root=$1
out=$2
mkdir -p "$out"
gcc -m32 -O2 -fno-pie -no-pie -Wall -o "$out/stub_i386_test" \
  "$root/src/engine/call_export_x86.S" "$root/tests/stub_i386/check_regs.S" "$root/tests/stub_i386/stub_i386_test.c"
exec qemu-i386-static "$out/stub_i386_test"
