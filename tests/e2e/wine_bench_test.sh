#!/usr/bin/env bash
# A bench of three simulated instruments in the Windows demo under Wine, the second cancelling its
# data transfer: the demo ends with a status that says not every instrument was updated, each
# instrument leaves its own run record (its serial number, its result), and the Windows history,
# which reads the records folder, lists the three runs with their results.
#
#   wine_bench_test.sh DEMO_EXE TOOL_EXE WINE
set -euo pipefail

demo=$1 tool=$2 wine=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/demo.out "$work"/demo.err "$work"/history.out; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

status=0
(cd "$work" && "$wine" "$demo" --auto --headless --instruments 3 --fault 2:can=150 \
  --time-scale 50 --language en --dir program >demo.out 2>demo.err) || status=$?
[ "$status" = 1 ] || fail "the demo ended with status $status, not 1 (one instrument not updated)"
grep -q "^rl4093-demo: 2 of 3 instruments updated" "$work/demo.out" ||
  fail "the demo does not say two of three instruments were updated"

# One record per instrument, each with its own serial number and result.
records=("$work"/program/Temp_Loader/RL4093_*.json)
[ "${#records[@]}" = 3 ] || fail "${#records[@]} run records, not 3"
declare -A result
for r in "${records[@]}"; do
  serial=$(grep -oE '"serial": [0-9]+' "$r" | grep -oE '[0-9]+$') || fail "no serial in $r"
  result[$serial]=$(grep -oE '^  "result": "[a-z-]+"' "$r" | grep -oE '"[a-z-]+"$' | tr -d '"')
done
[ "${result[4093117]:-}" = success ] || fail "instrument 4093117: ${result[4093117]:-no record}"
[ "${result[4093118]:-}" = aborted ] || fail "instrument 4093118: ${result[4093118]:-no record}"
[ "${result[4093119]:-}" = success ] || fail "instrument 4093119: ${result[4093119]:-no record}"

# The history of the Windows build reads the records folder.
(cd "$work" && "$wine" "$tool" history --csv --records 'program\Temp_Loader' \
  --settings 'program\RL4093-loader.ini' >history.out 2>&1) || fail "rl4093-tool history failed"
tr -d '\r' <"$work/history.out" >"$work/history.csv"
[ "$(wc -l <"$work/history.csv")" = 4 ] || fail "the history does not list three runs"
for serial in 4093117 4093118 4093119; do
  grep -qE "^[^,]*,[^,]*,$serial,update,${result[$serial]}," "$work/history.csv" ||
    fail "the history does not list $serial's run as ${result[$serial]}"
done
echo "the Windows bench under Wine: 2 of 3 instruments updated, three records, the history lists them"
