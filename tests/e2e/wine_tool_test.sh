#!/usr/bin/env bash
# The Windows service tool under Wine against the Linux simulator: the simulated instrument serves
# a pseudo-terminal, the Wine prefix's COM5 leads to it, and rl4093-tool.exe reads the instrument's
# serial number, erases the application partition, sends an image into it with XMODEM-1K, reads
# back the version the instrument took from the image it received, and the simulator's dump of the
# partition is compared with the image byte for byte.
#
#   wine_tool_test.sh SIM TOOL_EXE DOSDEVICES WINE
set -euo pipefail

sim=$1 tool=$2 dosdevices=$3 wine=$4
scale=20             # program time runs this much faster than real time, on both sides
serial=4093555       # the serial number the simulated instrument is given
work=$(mktemp -d)
com="$dosdevices/com5"
sim_pid=""

cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -f "$com"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# Runs the tool under Wine in the work folder: NAME.out and NAME.err keep what it printed.
tool() {
  local name=$1
  shift
  (cd "$work" && "$wine" "$tool" "$@" >"$name.out" 2>"$name.err")
}

"$sim" --link "$work/line" --time-scale "$scale" --serial "$serial" --dump "$work/dump" \
  >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do
  grep -q "^ready " "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended before it was ready"
  sleep 0.1
done
grep -q "^ready " "$work/sim.out" || fail "the simulator did not get ready"
ln -sfn "$work/line" "$com"

# A read: the answer of the instrument's shell comes back whole, with the number it was given.
tool serial exchange --port COM5 --time-scale "$scale" --mode 0 --timeout 30 \
  'btb -f /usr/share/btb/.fsetup snum.val\r' || fail "exchange ended with status $?"
grep -q "snum.val=$serial" "$work/serial.out" || fail "no serial number in the answer"

# The partition is erased (the erase outlasts its exchange; a prompt exchange waits for its end).
tool erase exchange --port COM5 --time-scale "$scale" --mode 2 --timeout 300 'boot -e /dev/hd/hdc\r' ||
  fail "erase ended with status $?"
tool prompt exchange --port COM5 --time-scale "$scale" --mode 0 --timeout 60 '\r' ||
  fail "prompt ended with status $?"

# An image of 4022 bytes (four 1-KB blocks, the last one padded) that names its version in its
# bytes, past the first block, as a release does.
head -c 2500 /dev/urandom >"$work/app.bin"
printf 'RL4093-VERSION=2.3.47\0' >>"$work/app.bin"
head -c 1500 /dev/urandom >>"$work/app.bin"
tool send send1k --port COM5 --time-scale "$scale" --image app.bin \
  --command 'xmodem -r -k /dev/hd/hdc\r' || fail "send1k ended with status $?"
[ "$(tr -d '\r' <"$work/send.out")" = "0" ] || fail "send1k did not report 0"
grep -q "4096 bytes written to /dev/hd/hdc" "$work/send.err" ||
  fail "the instrument did not report the four blocks written"

# What the instrument received: the version it read in the image's bytes.
tool version exchange --port COM5 --time-scale "$scale" --mode 0 --timeout 30 \
  'cat /usr/etc/.build\r' || fail "exchange ended with status $?"
grep -q "Version 02r03b47" "$work/version.out" || fail "the received image does not name 2.3.47"

# What the partition holds, byte for byte: the image, then the rest of its last 1-KB block as the
# tool padded it (zero bytes) and the instrument stored it.
kill -USR1 "$sim_pid"
for _ in $(seq 100); do
  grep -q "^dumped " "$work/sim.out" && break
  sleep 0.1
done
grep -q "^dumped " "$work/sim.out" || fail "the simulator did not dump its partitions"
dump="$work/dump/hdc.bin"
size=$(stat -c %s "$work/app.bin")
[ "$(stat -c %s "$dump")" = 4096 ] || fail "the partition holds $(stat -c %s "$dump") bytes, not 4096"
cmp -n "$size" "$work/app.bin" "$dump" >/dev/null || fail "the partition differs from the image sent"
[ "$(tail -c +$((size + 1)) "$dump" | tr -d '\0' | wc -c)" = 0 ] ||
  fail "the padding of the last block is not all zero bytes"

echo "rl4093-tool.exe under Wine: exchange and send1k against the simulator passed, partition identical"
