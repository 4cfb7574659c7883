#!/usr/bin/env bash
# Ardour's Lua session tool under gdb, for the Ardour check (ZYV_ARDOUR_LUA=<this script>): every
# call a plug-in makes into Ardour's VST3 component handler is printed to stderr with the thread it
# came on ("@@ handler <call> thread <n> '<name>' [a process thread]"), and a crash prints the
# backtraces of all threads before the exit status says which signal it was.
#   ardour-lua-traced.sh <lua script>
# ZYV_ARDOUR_GDB_SCRIPT names another gdb script to run instead (ardour-roll-trace.sh sets it).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lib_dir="${ZYV_ARDOUR_LIB_DIR:-/usr/lib/ardour7}"
export LD_LIBRARY_PATH="$lib_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ARDOUR_DATA_PATH="${ARDOUR_DATA_PATH:-/usr/share/ardour7}"
export ARDOUR_CONFIG_PATH="${ARDOUR_CONFIG_PATH:-/etc/ardour7}"
export ARDOUR_DLL_PATH="${ARDOUR_DLL_PATH:-$lib_dir}"
exec gdb -q -nx -batch -x "${ZYV_ARDOUR_GDB_SCRIPT:-$here/ardour-handler-trace.py}" --args "$lib_dir/luasession" "$@"
