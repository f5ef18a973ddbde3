#!/bin/bash
# The Debian package as a technician's system meets it.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
# Makes the package with cpack from BUILD_DIR into a scratch folder, then checks its file list and
# control fields (dpkg-deb), the udev rule, the desktop entry (desktop-file-validate), the manual
# pages (groff), and installs it into a throw-away root (dpkg -x) where the installed programs
# answer --version and the installed demo runs an update with the user's own program folder.
set -u

build=$1
source=$2
version=$3

scratch=$(mktemp -d "$build/package-test-XXXXXX")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -eq 0 ]; then
    rm -rf "$scratch"
    echo "package test: all checks passed"
    exit 0
  fi
  echo "package test: $failures check(s) failed; files left in $scratch"
  exit 1
}

# ---- The package -----------------------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack did not make the package"
  finish
fi
arch=$(dpkg --print-architecture)
deb="$scratch/rl4093-loader_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  ls "$scratch"
  fail "no $(basename "$deb")"
  finish
fi

# ---- Its files -------------------------------------------------------------------------------
dpkg-deb -c "$deb" >"$scratch/contents.txt"
# "-rwxr-xr-x root/root 123 2024-01-01 00:00 ./usr/bin/rl4093-tool" -> mode, owner, path
sed -E 's/^([^ ]+) ([^ ]+) +[0-9]+ [^ ]+ [^ ]+ (.*)$/\1 \2 \3/' "$scratch/contents.txt" >"$scratch/files.txt"
expect_file() {  # PATH MODE
  grep -qxF -- "$2 root/root ./$1" "$scratch/files.txt" || fail "no $1 with mode $2 owned by root"
}
for program in rl4093-loader rl4093-tool rl4093-sim rl4093-demo; do
  expect_file "usr/bin/$program" -rwxr-xr-x
done
for notice in "A lire avant installation.pdf" "RL 409x- Reading before install.pdf" \
  "Vor der Installation lesen.pdf"; do
  grep -qF "./usr/share/rl4093-loader/$notice" "$scratch/files.txt" || fail "no notice $notice"
done
for file in usr/lib/udev/rules.d/60-rl4093.rules usr/share/applications/rl4093-loader.desktop \
  usr/share/icons/hicolor/scalable/apps/rl4093-loader.svg usr/share/doc/rl4093-loader/copyright \
  usr/share/man/man1/rl4093-tool.1.gz usr/share/man/man1/rl4093-sim.1.gz \
  usr/share/man/man1/rl4093-demo.1.gz usr/share/man/man1/rl4093-loader.1.gz; do
  expect_file "$file" -rw-r--r--
done
# Nothing of the build tree or of the developer's machine.
if grep -vE '\./usr/(bin|lib/udev/rules\.d|share/(rl4093-loader|applications|icons|man|doc))(/|$)' \
  "$scratch/files.txt" | grep -vE ' \./(usr/?|usr/lib/?|usr/lib/udev/?|usr/share/?)?$'; then
  fail "files outside the package's folders (above)"
fi

# ---- Its control fields ----------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = rl4093-loader ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty"
# Computed from what the programs link: the Qt widgets, the serial port library, the C library.
for library in libqt6widgets6 libserialport0 libc6; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# ---- The installed tree ----------------------------------------------------------------------
root="$scratch/root"
mkdir -p "$root"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"

# The programs are stripped; the build keeps its own whole.
for program in rl4093-loader rl4093-tool rl4093-sim rl4093-demo; do
  if readelf -S "$root/usr/bin/$program" | grep -qE '\.(debug_info|symtab)'; then
    fail "$program is not stripped in the package"
  fi
  readelf -S "$build/bin/$program" | grep -q '\.debug_info' ||
    fail "$program of the build tree lost its debug information"
done

# ---- The udev rule ---------------------------------------------------------------------------
rule="$root/usr/lib/udev/rules.d/60-rl4093.rules"
# uaccess must be tagged before 73-seat-late.rules applies it.
number=$(basename "$rule" | cut -d- -f1)
[ "$number" -lt 73 ] || fail "the rule's number $number comes after 73-seat-late.rules"
# The product description of the instrument's converter, as the simulated instrument gives it.
product=$(sed -n 's/.*kDescription4093 = "\(.*\)";/\1/p' "$source/sim/instrument.h")
[ -n "$product" ] || fail "no kDescription4093 in sim/instrument.h"
# One rule a line: continuation lines joined, comments and blank lines dropped.
sed -e ':a' -e '/\\$/N; s/\\\n[[:space:]]*//; ta' "$rule" | grep -vE '^[[:space:]]*(#|$)' \
  >"$scratch/rules.txt"
# Every key of every rule is KEY[{ATTR}] OP "VALUE", as udev reads them.
key='[A-Z_]+(\{[^}]*\})?[[:space:]]*(==|!=|=|\+=|-=|:=)[[:space:]]*"[^"]*"'
grep -vxE "[[:space:]]*$key([[:space:]]*,[[:space:]]*$key)*[[:space:]]*" "$scratch/rules.txt" &&
  fail "rules udev cannot read (above)"
has() { grep -F -- "$1" | grep -F -- "$2"; }
# The rule's product pattern (a udev glob, which a shell pattern reads alike) must take the
# instrument's description and leave the generic converter's alone.
pattern=$(grep -oE 'ATTRS\{product\}=="[^"]*"' "$scratch/rules.txt" | sort -u)
[ "$(wc -l <<<"$pattern")" = 1 ] || fail "the rules match more than one product pattern: $pattern"
glob=${pattern#*==\"}; glob=${glob%\"}
# shellcheck disable=SC2053
[[ $product == $glob ]] || fail "the product pattern '$glob' does not take '$product'"
# shellcheck disable=SC2053
[[ "USB <-> Serial Converter" == $glob || "FT232R USB UART" == $glob ]] &&
  fail "the product pattern '$glob' takes a generic FTDI converter"
match_instrument() { grep -F 'ATTRS{idVendor}=="0403"' | grep -F "$pattern"; }
tty_rule=$(grep -F 'SUBSYSTEM=="tty"' "$scratch/rules.txt" | match_instrument)
[ -n "$tty_rule" ] || fail "no tty rule matched on vendor 0403 and the product '$product'"
has 'TAG+="uaccess"' 'ENV{ID_MM_DEVICE_IGNORE}="1"' <<<"$tty_rule" >/dev/null ||
  fail "the tty rule lacks uaccess or ID_MM_DEVICE_IGNORE: $tty_rule"
grep -F 'SUBSYSTEM=="tty"' "$scratch/rules.txt" |
  grep -qF 'SYMLINK+="rl4093-$env{ID_SERIAL_SHORT}"' || fail "no /dev/rl4093-<serial> link"
latency=$(grep -F 'SUBSYSTEM=="usb-serial"' "$scratch/rules.txt" | match_instrument)
grep -qF 'ATTR{latency_timer}="1"' <<<"$latency" ||
  fail "no latency timer of 1 ms on the instrument's usb-serial port"
# No other FTDI converter is touched, and no port is opened to everyone.
grep -vF "$pattern" "$scratch/rules.txt" | grep -E 'TAG|ATTR\{|ID_MM' &&
  fail "a rule changes devices that are not the instrument's (above)"
grep -E 'MODE|GROUP' "$scratch/rules.txt" && fail "the rule sets a mode or a group (above)"

# ---- The desktop entry -----------------------------------------------------------------------
desktop="$root/usr/share/applications/rl4093-loader.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refused the desktop entry"
else
  echo "desktop-file-validate not installed: the desktop entry is not validated"
fi
for line in 'Exec=rl4093-loader' 'Icon=rl4093-loader' 'Terminal=false'; do
  grep -qxF "$line" "$desktop" || fail "the desktop entry lacks $line"
done
for localized in 'Name[de]=' 'Name[fr]=' 'Comment[de]=' 'Comment[fr]='; do
  grep -qF "$localized" "$desktop" || fail "the desktop entry lacks $localized"
done

# ---- The manual pages ------------------------------------------------------------------------
for page in rl4093-tool rl4093-sim rl4093-demo rl4093-loader; do
  packed="$root/usr/share/man/man1/$page.1.gz"
  gzip -t "$packed" || fail "$page.1.gz is no gzip file"
  if command -v groff >/dev/null; then
    warnings=$(zcat "$packed" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "groff warns about $page.1: $warnings"
    zcat "$packed" | groff -man -Tutf8 2>/dev/null | grep -q "$page" ||
      fail "$page.1 does not name its program"
  fi
done

# ---- The installed programs ------------------------------------------------------------------
# The system's libraries are those of the installed system; only the programs come from the root.
out=$("$root/usr/bin/rl4093-tool" --version 2>&1)
[ "$out" = "rl4093-tool $version" ] || fail "rl4093-tool --version said: $out"
out=$("$root/usr/bin/rl4093-loader" --version 2>&1)
[ "$out" = "rl4093-loader $version" ] || fail "rl4093-loader --version said: $out"
# The port check runs from the installed tree: all is well (0) or each problem on a line (1).
out=$("$root/usr/bin/rl4093-tool" doctor 2>&1)
status=$?
if [ "$status" -gt 1 ] || [ -z "$out" ]; then
  fail "rl4093-tool doctor ended with $status: $out"
fi

# The installed demo cannot write beside itself: it works in the user's folder of the installed
# loader and gives the loader the notices installed with it. A clean-up is the demo's shortest run.
home="$scratch/home"
mkdir -p "$home"
if ! env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/rl4093-demo" --auto --headless --cleanup --time-scale 20 >"$scratch/demo.log" 2>&1; then
  tail -20 "$scratch/demo.log"
  fail "the installed demo's clean-up failed"
fi
demo="$home/.local/share/rl4093-loader/demo-program"
[ -d "$demo/version" ] || fail "the installed demo made no program folder in $demo"
[ -f "$demo/RL 409x- Reading before install.pdf" ] ||
  fail "the installed demo did not find the installed notices"
[ -e "$root/usr/bin/demo-program" ] && fail "the installed demo wrote beside itself"

finish
