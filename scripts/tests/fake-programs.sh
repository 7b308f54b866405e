# Sourced by the script tests: writes small stand-in programs into a folder.

# fake_pe FILE MACHINE: a file with just the DOS and PE headers of a Windows
# program for MACHINE (8664 for x64, 014c for x86).
fake_pe() {
  local file=$1 machine=$2
  {
    printf 'MZ'; head -c 58 /dev/zero
    printf '\x40\x00\x00\x00'            # e_lfanew = 0x40
    printf 'PE\x00\x00'
    printf "\\x${machine:2:2}\\x${machine:0:2}"
    head -c 18 /dev/zero
  } >"$file"
}

# fake_foreign_elf FILE: an ELF program for a machine no x86 kernel runs, so
# that starting it fails with "Exec format error", as an i386 program does on a
# kernel without 32-bit support.
fake_foreign_elf() {
  local file=$1
  printf '\x7fELF\x01\x01\x01\x00' >"$file"
  head -c 8 /dev/zero >>"$file"
  printf '\x02\x00\x28\x00\x01\x00\x00\x00' >>"$file"   # ET_EXEC, EM_ARM
  head -c 36 /dev/zero >>"$file"
  chmod +x "$file"
}

# recording_loader FILE LOG: a stand-in Wine loader that writes its name and
# arguments to LOG.
recording_loader() {
  local file=$1 log=$2
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$(basename "$file")" "$log" >"$file"
  chmod +x "$file"
}
