#!/usr/bin/env bash
# The Windows installer under Wine: built from the Windows build's programs with a stand-in driver
# package, installed silently into a folder of the test prefix over an older installation's
# settings, the installed loader answers --version, and the silent uninstaller leaves nothing
# behind (folder, Start-menu entry, Add/Remove Programs key).
#
#   wine_installer_test.sh BUILD_INSTALLER BIN_DIR PROBE_EXE WINE WINEPREFIX VERSION
#
# The stand-in driver installer is the argument probe (tests/platform/args_probe.cpp): it writes
# the arguments it got to RL_ARGS_REPORT and ends with RL_PROBE_EXIT.
set -euo pipefail

build_installer=$1 bin=$2 probe=$3 wine=$4 prefix=$5 version=$6
work=$(mktemp -d)
folder_name="rl4093-installer-test-$$"
install_dos="C:\\$folder_name\\RL4093-Loader"
install_dir="$prefix/drive_c/$folder_name/RL4093-Loader"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/RL4093 Loader.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\RL4093-loader'
settings_tail=$'\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n2\r\n*\r\n26 1a\r\n4711\r\n***\r\n'

cleanup() {
  rm -rf "$work" "$prefix/drive_c/$folder_name"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
windows() { printf 'Z:%s' "${1//\//\\}"; }   # a path of this system as Wine's drive Z: shows it
# A value of the Add/Remove Programs key; nothing when the key or the value is not there.
registered() {
  local answer
  answer=$("$wine" reg query "$key" /v "$1" 2>/dev/null) && tr -d '\r' <<<"$answer"
  return 0
}

# ---- The installer, with a driver package ------------------------------------------------------
mkdir -p "$work/driver"
cp "$probe" "$work/driver/DPInstx64.exe"
bash "$build_installer" "$bin" "$work/out" "$version" "$work/driver" >"$work/build.out" 2>"$work/build.err" ||
  fail "the installer could not be built"
setup="$work/out/rl4093-loader-setup.exe"
[ -s "$setup" ] || fail "no rl4093-loader-setup.exe"

# The programs it carries are stripped copies that name their debug file, which holds what was
# taken out; the build's own programs are untouched.
for pair in rl4093-loader.exe:RL4093-loader.exe rl4093-tool.exe:rl4093-tool.exe; do
  built="$bin/${pair%%:*}" staged="$work/out/stage/${pair##*:}" debug="$work/out/debug/${pair##*:}.debug"
  sections=$(x86_64-w64-mingw32-objdump -h "$staged")
  if grep -q ' \.debug_' <<<"$sections"; then fail "$staged keeps debug sections"; fi
  grep -q ' \.gnu_debuglink' <<<"$sections" || fail "$staged does not name its debug file"
  x86_64-w64-mingw32-objdump -h "$debug" | grep -q ' \.debug_info' || fail "$debug holds no debug information"
  x86_64-w64-mingw32-objdump -h "$built" | grep -q ' \.debug_info' || fail "the build's $built was stripped"
  [ "$(stat -c %s "$staged")" -lt "$(($(stat -c %s "$built") / 4))" ] ||
    fail "$staged is not much smaller than $built"
done

# ---- Silent install over an older installation that still asked for the driver ---------------
mkdir -p "$install_dir"
printf '1%s' "$settings_tail" >"$install_dir/RL4093-loader.ini"
RL_ARGS_REPORT=$(windows "$work/driver-args.txt") RL_PROBE_EXIT=0x00000001 \
  "$wine" "$setup" /S "/D=$install_dos" >"$work/setup.out" 2>"$work/setup.err" ||
  fail "the silent installation ended with status $?"

for name in RL4093-loader.exe rl4093-tool.exe uninstall.exe DriverUSB/DPInstx64.exe; do
  [ -f "$install_dir/$name" ] || fail "$name is not installed"
done
shopt -s nullglob
for pdf in "$bin"/*.pdf; do
  cmp -s "$pdf" "$install_dir/$(basename "$pdf")" || fail "the help notice $(basename "$pdf") is not installed"
done
shopt -u nullglob
[ -f "$shortcut" ] || fail "no Start-menu entry"
registered DisplayVersion | grep -q "$version" || fail "Add/Remove Programs does not show version $version"
registered InstallLocation | grep -qF "$install_dos" || fail "Add/Remove Programs does not show $install_dos"
registered QuietUninstallString | grep -qF "$install_dos\\uninstall.exe\" /S" ||
  fail "Add/Remove Programs has no silent uninstall command"

# The driver package ran silently, and the loader will not run it again; the other settings stay.
[ "$(cat "$work/driver-args.txt" 2>/dev/null)" = "2:/S" ] ||
  fail "the driver installer did not run with /S alone: $(cat "$work/driver-args.txt" 2>/dev/null)"
printf '0%s' "$settings_tail" >"$work/settings-expected"
cmp -s "$work/settings-expected" "$install_dir/RL4093-loader.ini" ||
  fail "the settings after the driver's installation: $(od -c "$install_dir/RL4093-loader.ini")"

# ---- The installed loader --------------------------------------------------------------------
"$wine" "$install_dos\\RL4093-loader.exe" --version >"$work/version.out" 2>"$work/version.err" ||
  fail "RL4093-loader.exe --version ended with status $?"
[ "$(tr -d '\r' <"$work/version.out")" = "rl4093-loader $version" ] ||
  fail "RL4093-loader.exe --version printed: $(cat "$work/version.out")"

# ---- Silent uninstall, as Add/Remove Programs runs it -------------------------------------------
# The uninstaller hands over to a copy of itself in the temporary folder and returns at once: what
# it leaves is looked at once that copy has finished or a minute has passed.
"$wine" "$install_dos\\uninstall.exe" /S >"$work/uninstall.out" 2>"$work/uninstall.err" ||
  fail "the silent uninstallation ended with status $?"
# The key goes last, just after the folder.
for _ in $(seq 600); do
  [ ! -e "$install_dir" ] && [ ! -e "$shortcut" ] && break
  sleep 0.1
done
for _ in $(seq 20); do
  [ -z "$(registered DisplayName)" ] && break
  sleep 0.5
done
[ ! -e "$install_dir" ] || fail "the uninstaller left $(cd "$install_dir" && find . | tr '\n' ' ')"
[ ! -e "$prefix/drive_c/$folder_name" ] || [ -z "$(ls -A "$prefix/drive_c/$folder_name")" ] ||
  fail "something is left beside the install folder"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
[ -z "$(registered DisplayName)" ] || fail "the uninstaller left the Add/Remove Programs key"

echo "rl4093-loader-setup.exe under Wine: silent install, --version and silent uninstall passed"
