#!/usr/bin/env bash
# Ardour's Lua session tool under gdb with ardour-roll-trace.py, for ardour-roll-switch.sh
# (ZYV_ARDOUR_LUA=<this script>): marks Ardour's program sets, restarts, deactivations and
# activations of the plug-in and the process calls that ran meanwhile.
#   ardour-roll-trace.sh <lua script>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lib_dir="${ZYV_ARDOUR_LIB_DIR:-/usr/lib/ardour7}"
export LD_LIBRARY_PATH="$lib_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ARDOUR_DATA_PATH="${ARDOUR_DATA_PATH:-/usr/share/ardour7}"
export ARDOUR_CONFIG_PATH="${ARDOUR_CONFIG_PATH:-/etc/ardour7}"
export ARDOUR_DLL_PATH="${ARDOUR_DLL_PATH:-$lib_dir}"
exec gdb -q -nx -batch -x "$here/ardour-roll-trace.py" --args "$lib_dir/luasession" "$@"
