#!/usr/bin/env bash
# Lets this kernel start 32-bit x86 programs through qemu-i386-static, for the
# win32 stage only: while the handler is registered, a new 64-bit Wine prefix
# also sets up its 32-bit side (minutes instead of seconds), so it is removed
# again as soon as the stage ends.
#   binfmt-i386.sh on    register (exit 3 with one line when it cannot be done)
#   binfmt-i386.sh off   remove what "on" registered
set -uo pipefail
dir=/proc/sys/fs/binfmt_misc
name=ketra-i386
qemu=/usr/bin/qemu-i386-static
sudo_if() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo -n "$@"; fi; }

case "${1:-}" in
on)
  [ -x "$qemu" ] || { echo "binfmt: $qemu is missing (make setup installs qemu-user-static)"; exit 3; }
  if [ ! -e "$dir/register" ]; then
    sudo_if mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null
  fi
  [ -e "$dir/register" ] || { echo "binfmt: binfmt_misc is not available on this kernel or in this container"; exit 3; }
  [ -e "$dir/$name" ] && exit 0
  # Another handler for i386 ELF (qemu-user-binfmt, say) already does the job.
  if grep -ls "^interpreter .*qemu-i386" "$dir"/* >/dev/null 2>&1; then exit 0; fi
  # 32-bit x86 ELF executables and shared objects; F: the interpreter is opened
  # now, so it works inside any mount namespace or chroot later.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  if ! printf '%s' ":$name:M::$magic:$mask:$qemu:F" | sudo_if tee "$dir/register" >/dev/null 2>&1; then
    echo "binfmt: registering $qemu with binfmt_misc was refused (no rights to $dir/register)"
    exit 3
  fi
  ;;
off)
  [ -e "$dir/$name" ] && echo -1 | sudo_if tee "$dir/$name" >/dev/null
  ;;
*)
  echo "usage: $0 on|off" >&2
  exit 2
  ;;
esac
exit 0
