#!/usr/bin/env bash
# Checks the hardening of the built release executables, as checksec would:
# the Linux ELF is a PIE with a non-executable stack, full RELRO (immediate
# binding) and calls the stack protector's and FORTIFY's checking functions;
# the Windows exe asks for ASLR with high entropy and for DEP.
#
# The Linux desktop module (zevrun-desktop.so, beside the executable) gets the
# same checks, less the PIE one that only an executable can pass.
#
# Usage: tests/hardening_check.sh LINUX_EXE WINDOWS_EXE
# Needs readelf (binutils) and x86_64-w64-mingw32-objdump (binutils-mingw-w64).
# Prints one line per check and finally "hardening tests: N passed, N failed, 0 skipped";
# exits 1 when a check failed. A missing executable or tool fails its checks.

set -u
linux=${1:?linux executable}
windows=${2:?windows executable}
passed=0
failed=0

check() {  # check NAME CONDITION-COMMAND...
    local name=$1
    shift
    if "$@" >/dev/null 2>&1; then
        echo "ok   - $name"
        passed=$((passed + 1))
    else
        echo "FAIL - $name"
        failed=$((failed + 1))
    fi
}

has() { grep -Eq -- "$2" <<<"$1"; }

check_elf() {  # check_elf LABEL FILE
    local label=$1 file=$2
    local elf_segments elf_dynamic elf_symbols
    elf_segments=$(readelf -lW "$file" 2>&1)
    elf_dynamic=$(readelf -dW "$file" 2>&1)
    elf_symbols=$(readelf --dyn-syms -W "$file" 2>&1)
    check "$label: non-executable stack" bash -c 'grep -E "GNU_STACK" <<<"$1" | grep -Eq "RW +0x"' _ "$elf_segments"
    check "$label: RELRO segment" has "$elf_segments" 'GNU_RELRO'
    check "$label: immediate binding (full RELRO)" has "$elf_dynamic" '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW'
    check "$label: stack protector" has "$elf_symbols" '__stack_chk_fail'
    check "$label: FORTIFY checking functions" has "$elf_symbols" '__[a-z_]+_chk@'
}

elf_header=$(readelf -hW "$linux" 2>&1)
check "linux: position-independent executable" has "$elf_header" 'Type:[[:space:]]+DYN'
check_elf linux "$linux"
check_elf "linux desktop module" "$(dirname "$linux")/zevrun-desktop.so"

pe_headers=$(x86_64-w64-mingw32-objdump -p "$windows" 2>&1)
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    check "windows: $flag" has "$pe_headers" "^[[:space:]]+$flag\$"
done

echo "hardening tests: $passed passed, $failed failed, 0 skipped"
[ "$failed" -eq 0 ]
