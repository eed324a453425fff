#!/usr/bin/env bash
# The constant-time check. test/ct/ct_check runs the library's operations (both conversions, the
# message key, sealing, opening authentic and forged messages) on every implementation with the
# secrets marked undefined, under valgrind's memcheck: a conditional jump or a memory address that
# depends on a secret is an error and fails the run. Two canaries must be caught, or the check
# proves nothing: ct_check_leaky plants a branch on a key bit and a table indexed by a key byte in
# the harness, and a second build (TAMBERLIN_CT_PLANT, in build-ct/<compiler>-planted) plants a
# branch on the expected tag inside the library's opening.
#
# Built Release with -g (DWARF 4: this valgrind cannot read clang's DWARF 5) by each compiler in
# CT_COMPILERS (default: g++, which builds the released binary, and clang++-14), in
# build-ct/<compiler>. Valgrind's CPUID decides which GCM implementations run; it hides ADX, so
# the ADX curve code is asked for by hand when this processor has it (valgrind decodes its
# instructions). VAES code cannot run under valgrind at all.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

bash scripts/install-deps.sh linux assurance
ensure_node_modules

start=$(date +%s)
read -r -a compilers <<<"${CT_COMPILERS:-g++ clang++-14}"
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --num-callers=30)
total=0
per_compiler=""

fail() {
  echo "constant-time check: FAILED: $*" >&2
  exit 1
}

# True when the valgrind log holds an error of the given kind whose innermost frame is in fn.
flagged() {
  local log=$1 kind=$2 fn=$3
  grep -A1 -F "$kind" "$log" | grep -q "at 0x[0-9A-F]*: .*$fn"
}

for cxx in "${compilers[@]}"; do
  dir=build-ct/$cxx
  echo "== $cxx: building in $dir and $dir-planted"
  cmake --preset ct -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target ct_check ct_check_leaky >/dev/null
  cmake --preset ct -B "$dir-planted" -DCMAKE_CXX_COMPILER="$cxx" -DTAMBERLIN_CT_PLANT=ON >/dev/null
  cmake --build "$dir-planted" -j "$(nproc)" --target ct_check >/dev/null
  check=$dir/test/ct/ct_check

  # On the processor itself first: every implementation it has gives the right bytes.
  native=$("$check" | tail -n 1) || fail "$cxx: ct_check gives wrong results on this processor (run $check)"
  echo "   natively: ${native#ct_check: }"
  extra=()
  case $native in *"curve: "*adx*) extra+=(--with-curve adx) ;; esac

  log=$dir/ct_check.valgrind.log
  rc=0
  out=$("${memcheck[@]}" --log-file="$log" "$check" "${extra[@]}") || rc=$?
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log")
  [ -n "$errors" ] || { tail -n 20 "$log" >&2; fail "$cxx: valgrind did not finish (status $rc, log: $log)"; }
  case $rc in
    0) [ "$errors" -eq 0 ] || fail "$cxx: $errors memcheck errors but status 0 (log: $log)" ;;
    1) awk 'f || /depends on uninitialised|Use of uninitialised|Invalid |Syscall param/ { f = 1 } f' "$log" |
         head -n 120 >&2
       fail "$cxx: memcheck found secret-dependent branches or addresses (full log: $log)" ;;
    2) echo "$out" | grep -v "ran " >&2; fail "$cxx: wrong results under valgrind" ;;
    *) tail -n 20 "$log" >&2; fail "$cxx: ct_check ended with status $rc under valgrind (log: $log)" ;;
  esac
  echo "$out" | sed -n 's/^ct_check: ran /   ran /p'
  line=$(echo "$out" | tail -n 1)
  paths=$(echo "$line" | sed -n 's/^ct_check: \([0-9]*\) paths ran.*/\1/p')
  [ -n "$paths" ] && [ "$paths" -gt 0 ] || fail "$cxx: no path count in the output"
  echo "   under valgrind: $paths paths clean (${line#*ran; })"

  leaky_log=$dir/ct_check_leaky.valgrind.log
  rc=0
  "${memcheck[@]}" --log-file="$leaky_log" "$dir/test/ct/ct_check_leaky" "${extra[@]}" >/dev/null || rc=$?
  [ "$rc" -eq 1 ] || fail "$cxx: the leaky variant ended with status $rc, not memcheck's 1 (log: $leaky_log)"
  flagged "$leaky_log" "Conditional jump or move depends on uninitialised value" leak_branch_on_key_bit ||
    fail "$cxx: memcheck missed the branch on a key bit (log: $leaky_log)"
  flagged "$leaky_log" "Use of uninitialised value of size" leak_table_lookup ||
    fail "$cxx: memcheck missed the table indexed by a key byte (log: $leaky_log)"
  echo "   leaky variant: both planted leaks flagged ($(grep -o 'ERROR SUMMARY: [0-9]* errors from [0-9]* contexts' "$leaky_log"))"

  planted_log=$dir-planted/ct_check.valgrind.log
  rc=0
  "${memcheck[@]}" --log-file="$planted_log" "$dir-planted/test/ct/ct_check" "${extra[@]}" >/dev/null || rc=$?
  [ "$rc" -eq 1 ] || fail "$cxx: the planted build ended with status $rc, not memcheck's 1 (log: $planted_log)"
  flagged "$planted_log" "Conditional jump or move depends on uninitialised value" Gcm::open ||
    fail "$cxx: memcheck missed the branch planted in opening (log: $planted_log)"
  echo "   planted build: the branch in opening flagged ($(grep -o 'ERROR SUMMARY: [0-9]* errors from [0-9]* contexts' "$planted_log"))"

  total=$((total + paths))
  per_compiler+="${per_compiler:+, }$cxx $paths"
done

echo "== paths per compiler: $per_compiler; $(( $(date +%s) - start ))s"
echo "constant-time check: $total paths clean; leaky variant and planted build caught"
