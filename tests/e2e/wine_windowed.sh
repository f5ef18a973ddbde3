#!/usr/bin/env bash
# Runs a Windows program with windows under Wine, on an X server of its own (xvfb-run) and on a
# Wine desktop of its own, and exits with 0 when the program ended with status 0, 1 otherwise. Its
# standard output and error are this script's.
#
#   wine_windowed.sh WINE PROGRAM.exe ARGS...
#
# The desktop of its own: Wine keeps one desktop for all the programs of a prefix, started by
# whichever program came first; started by a program without a display (the other tests, whose
# environment has none), it has no screen, and a window program started meanwhile would work on
# it unseen. A named desktop (explorer /desktop=NAME,SIZE) is started here with this X server's
# display. explorer does not hand back the program's exit status: a batch file beside the call
# writes it into a file. RL_SCREEN (default 1280x1024) sets the size of the screen and desktop.
set -euo pipefail

wine=$1 program=$2
shift 2
screen=${RL_SCREEN:-1280x1024}
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (Debian package xvfb)" >&2; exit 1; }

here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
windows() { printf 'Z:%s' "${1//\//\\}"; }   # a path of this system as Wine's drive Z: shows it

printf '@echo off\r\n%%*\r\nif errorlevel 1 (echo failed> "%s") else (echo ok> "%s")\r\n' \
  "$(windows "$here/status")" "$(windows "$here/status")" >"$here/run.bat"

env -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 ${screen}x24" \
  "$wine" explorer "/desktop=rl4093-$$,$screen" cmd /c "$(windows "$here/run.bat")" \
  "$(windows "$(realpath "$program")")" "$@" || true

[ "$(tr -d '\r\n ' <"$here/status" 2>/dev/null)" = ok ]
