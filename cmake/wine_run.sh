#!/usr/bin/env bash
# wine_run.sh WINE PROGRAM [ARGS...]: runs one test program of the Windows build under Wine.
# With many programs starting at once, Wine now and then fails to start one: it ends at once with a
# failure status and without a byte of output (the test program itself writes its first line before
# any test runs). Such a start is tried once more, and said so on the error output; a program that
# wrote anything has run, and its status stands.
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "wine_run.sh: Wine did not start $1 (status $status, no output); starting it once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
