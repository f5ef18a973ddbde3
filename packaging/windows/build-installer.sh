#!/usr/bin/env bash
# Builds the Windows installer rl4093-loader-setup.exe from the Windows build's programs.
#
#   build-installer.sh BIN_DIR OUT_DIR VERSION [DRIVER_DIR]
#
# BIN_DIR     the Windows build's programs (build-win/bin): rl4093-loader.exe, rl4093-tool.exe and
#             whatever help notices (*.pdf) lie beside them
# OUT_DIR     receives rl4093-loader-setup.exe, the staged files (stage/) and, for crash reports,
#             the programs' debug information (debug/NAME.debug, which the installed programs name
#             in their .gnu_debuglink section)
# VERSION     the loader's version figure, "6.20"
# DRIVER_DIR  the release's USB driver package (the folder holding DPInstx64.exe), installed as
#             the "DriverUSB" folder and run at install time
#
# The installed programs are copies stripped of their debug information and symbols (both kept in
# debug/ for crash reports): the build's own programs keep theirs for the tests and the debugger.
set -euo pipefail

[ $# -ge 3 ] && [ $# -le 4 ] || { sed -n '2,16p' "$0" >&2; exit 2; }
bin=$1 out=$2 version=$3 driver=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
objcopy=${OBJCOPY:-x86_64-w64-mingw32-objcopy}
strip=${STRIP:-x86_64-w64-mingw32-strip}
makensis=${MAKENSIS:-makensis}

fail() { echo "build-installer: $*" >&2; exit 1; }
for tool in "$objcopy" "$strip" "$makensis"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (make windows-deps)"
done
[ -z "$driver" ] || [ -f "$driver/DPInstx64.exe" ] || fail "no DPInstx64.exe in the driver folder $driver"

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/stage debug=$out/debug
rm -rf "$stage" "$debug"
mkdir -p "$stage" "$debug"

install_lines=() uninstall_lines=()
add() {  # add NAME: a staged file, installed into the install folder and removed again
  install_lines+=("  File \"$stage/$1\"")
  uninstall_lines+=("  Delete \"\$INSTDIR\\$1\"")
}

# Each program under the name it is installed by: the loader's own file name is the one its About
# box and window title read the date of.
for pair in rl4093-loader.exe:RL4093-loader.exe rl4093-tool.exe:rl4093-tool.exe; do
  from=$bin/${pair%%:*} name=${pair##*:}
  [ -f "$from" ] || fail "$from is missing (make windows)"
  cp "$from" "$stage/$name"
  "$objcopy" --only-keep-debug "$stage/$name" "$debug/$name.debug"
  "$strip" --strip-all "$stage/$name"
  (cd "$debug" && "$objcopy" --add-gnu-debuglink="$name.debug" "$stage/$name")
  add "$name"
done

# The help notices beside the programs, whatever their names.
shopt -s nullglob
for pdf in "$bin"/*.pdf; do
  cp "$pdf" "$stage/"
  add "$(basename "$pdf")"
done
shopt -u nullglob

defines=()
if [ -n "$driver" ]; then
  cp -r "$driver" "$stage/DriverUSB"
  install_lines+=("  File /r \"$stage/DriverUSB\"")
  uninstall_lines+=("  RMDir /r \"\$INSTDIR\\DriverUSB\"")
  defines+=(-DDRIVER)
fi

{
  echo "; Written by build-installer.sh: the staged files."
  echo "!macro InstallFiles"
  printf '%s\n' "${install_lines[@]}"
  echo "!macroend"
  echo "!macro UninstallFiles"
  printf '%s\n' "${uninstall_lines[@]}"
  echo "!macroend"
} >"$stage/files.nsh"

setup=$out/rl4093-loader-setup.exe
"$makensis" -NOCD -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" \
  -DOUTFILE="$setup" "${defines[@]}" "$here/rl4093-loader.nsi"
echo "build-installer: $setup"
