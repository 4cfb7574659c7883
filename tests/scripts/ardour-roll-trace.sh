#!/usr/bin/env bash
# Ardour's Lua session tool under gdb with ardour-roll-trace.py, for ardour-roll-switch.sh
# (ZYV_ARDOUR_LUA=<this script>): marks Ardour's program sets, restarts, deactivations and
# activations of the plug-in and the process calls that ran meanwhile.
#   ardour-roll-trace.sh <lua script>
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ZYV_ARDOUR_GDB_SCRIPT="$here/ardour-roll-trace.py" exec bash "$here/ardour-lua-traced.sh" "$@"
