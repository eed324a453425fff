#!/bin/bash
# Runs an AArch64 program under QEMU user-mode emulation with the cross tree's C library:
#   test/arm64/qemu-run.sh PROGRAM [ARGS...]
# TAMBERLIN_QEMU_PRELOAD names an AArch64 library the program preloads (it is passed on to every
# program started below this one).
#
# A guest that dies of a signal makes QEMU write a line of its own to standard error ("qemu:
# uncaught target signal ..."), which is not the program's: it is taken out, and this script then
# dies of the same signal, so the caller sees what an AArch64 machine would show.
qemu=${TAMBERLIN_QEMU:-qemu-aarch64-static}
args=(-L "${TAMBERLIN_QEMU_SYSROOT:-/usr/aarch64-linux-gnu}")
[ -n "${TAMBERLIN_QEMU_PRELOAD:-}" ] && args+=(-E "LD_PRELOAD=$TAMBERLIN_QEMU_PRELOAD")

# A closed standard error is asked of this shell's own descriptor table (a redirection to test fd 2
# would replace it); bash, started without one, reads this script through the free descriptor 2.
# QEMU, too, would take a free descriptor 2 for a file of its own and the guest's writes would land
# there; open for reading only, it stays taken and every write to it fails with EBADF, as on a
# closed one.
stderr=$(readlink "/proc/$$/fd/2" 2>/dev/null || true)
if [ -z "$stderr" ] || [ "$stderr" = "$(readlink -f "$0")" ]; then exec "$qemu" "${args[@]}" "$@" 2</dev/null; fi

"$qemu" "${args[@]}" "$@" 0<&0 2> >(exec grep -v --line-buffered -x 'qemu: uncaught target signal [0-9]* (.*) - core dumped' >&2) &
pid=$!
for sig in TERM INT HUP; do trap "kill -$sig $pid 2>/dev/null" "$sig"; done
# Quietly: bash would name a job that died of a signal on standard error.
while :; do
  { wait "$pid"; } 2>/dev/null
  status=$?
  kill -0 "$pid" 2>/dev/null || break
done
# The filter has written everything before the status is passed on.
{ wait; } 2>/dev/null
if [ "$status" -gt 128 ]; then
  sig=$((status - 128))
  trap - "$sig"
  kill -s "$sig" $$
fi
exit "$status"
