#!/usr/bin/env bash
# The Windows demo under Wine: rl4093-demo.exe runs a whole update with its scripted operator
# against the simulated instrument in its own process, in a temporary folder, and must end with
# status 0, saying so, with a run record whose result is "success" beside its dated log, and its
# service report (PDF) beside them, which qpdf finds sound and whose text, read by pdftotext, holds
# the record's serial number, versions and result. The installation notices delivered beside the
# program must be sound PDF files too.
#
#   wine_demo_test.sh DEMO_EXE WINE MODE
#
# MODE "headless": no windows (the headless interface), no X server needed.
# MODE "windows": the Win32 windows on an X server of its own (xvfb-run, see wine_windowed.sh); a
# picture of the main window must be saved at the end.
set -euo pipefail

demo=$1 wine=$2 mode=$3
scale=50             # a whole update then takes well under a minute of real time
work=$(mktemp -d)

cleanup() { rm -rf "$work"; }
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/demo.out "$work"/demo.err; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 60 "$f" >&2; }; done
  exit 1
}

args=(--auto --time-scale "$scale" --language en --dir program)
status=0
case "$mode" in
  headless)
    (cd "$work" && "$wine" "$demo" "${args[@]}" --headless >demo.out 2>demo.err) || status=$?
    ;;
  windows)
    (cd "$work" && bash "$(dirname "$0")/wine_windowed.sh" "$wine" "$demo" "${args[@]}" \
      >demo.out 2>demo.err) || status=$?
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

[ "$status" = 0 ] || fail "the demo ended with status $status"
grep -q "^rl4093-demo: update completed" "$work/demo.out" || fail "the demo does not say the update completed"

# The run's record beside its dated log: an update that succeeded (its top-level keys are the
# ones indented by two spaces; the lines may end in CR LF).
logs="$work/program/Temp_Loader"
records=("$logs"/RL4093_*.json)
[ -f "${records[0]}" ] || fail "no run record in $logs"
[ "${#records[@]}" = 1 ] || fail "more than one run record in $logs"
grep -qE $'^  "kind": "update",?\r?$' "${records[0]}" ||
  fail "the record is not an update's: $(cat "${records[0]}")"
grep -qE $'^  "result": "success",?\r?$' "${records[0]}" ||
  fail "the record's result is not success: $(cat "${records[0]}")"
log="${records[0]%.json}.log"
[ -s "$log" ] || fail "no dated log beside the record"

# The service report, checked on this side: qpdf and pdftotext are Linux tools.
report="${records[0]%.json}.pdf"
[ -s "$report" ] || fail "no service report beside the record"
qpdf --check "$report" >"$work/qpdf.out" 2>&1 || fail "qpdf finds the report unsound: $(cat "$work/qpdf.out")"
text=$(pdftotext -enc UTF-8 "$report" - | tr -s ' \n\f' '  ')
serial=$(grep -oE '"serial": [0-9]+' "${records[0]}" | grep -oE '[0-9]+$') || fail "no serial number in the record"
grep -qF "$serial" <<<"$text" || fail "the report does not hold the serial number $serial: $text"
after=$(sed -n '/"versions_after"/,/}/p' "${records[0]}" | grep -oE '[0-9]+\.[0-9]+\.[0-9]+')
[ -n "$after" ] || fail "no versions after the update in the record"
for version in $after; do
  grep -qF "$version" <<<"$text" || fail "the report does not hold the version $version: $text"
done
grep -qi "success" <<<"$text" || fail "the report does not say the update succeeded: $text"
for notice in "A lire avant installation.pdf" "RL 409x- Reading before install.pdf" \
              "Vor der Installation lesen.pdf"; do
  [ -s "$work/program/$notice" ] || fail "the notice $notice is not beside the program"
  qpdf --check "$work/program/$notice" >"$work/qpdf.out" 2>&1 ||
    fail "qpdf finds the notice $notice unsound: $(cat "$work/qpdf.out")"
done

if [ "$mode" = windows ]; then
  grep -q "^rl4093-demo: main window saved as" "$work/demo.out" || fail "no picture of the main window"
  [ -s "$work/program/rl4093-demo-main-window.png" ] || fail "the main window's picture is empty"
fi

echo "rl4093-demo.exe under Wine ($mode): the update completed, its record says success, its report holds serial number $serial"
