#!/usr/bin/env bash
# Ardour's headless programs with the address sanitizer preloaded, to host a VST3 bundle built
# with -DZYV_ASAN=ON (an instrumented bundle needs the sanitizer's runtime loaded first):
#   ardour-asan.sh <lua script> [args]            Ardour's Lua session tool (as ZYV_ARDOUR_LUA)
#   ardour-asan.sh <path>/ardour-vst3-scanner ... its VST3 scanner (as ZYV_ARDOUR_SCAN_WRAP)
# Ardour itself is not instrumented: its own stray writes land in the sanitizer's red zones
# unseen, unless they pass through a C library call the sanitizer checks (memcpy, memset, ...);
# every access the bundle makes, to its own memory or to the host's buffers, is checked.
# A report aborts the program (signal 6). ZYV_ARDOUR_ASAN_LOG=<prefix> writes reports to
# <prefix>.<pid> instead of standard error; ASAN_OPTIONS given are added after ours.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lib_dir="${ZYV_ARDOUR_LIB_DIR:-/usr/lib/ardour7}"
runtime="$(cc -print-file-name=libasan.so)"
[ -f "$runtime" ] || { echo "ardour-asan.sh: no address sanitizer runtime ($runtime)" >&2; exit 1; }

# The shim that starts the sanitizer before glibc's locale lock is taken (see its source).
cache="${XDG_CACHE_HOME:-${TMPDIR:-/tmp}}/zyv-ardour-asan-$(id -u)"
shim="$cache/ardour-asan-first.so"
if [ ! -f "$shim" ] || [ "$here/ardour-asan-first.c" -nt "$shim" ]; then
    mkdir -p "$cache"
    cc -shared -fPIC -O2 -o "$shim.$$" "$here/ardour-asan-first.c" -ldl && mv -f "$shim.$$" "$shim"
fi

export LD_LIBRARY_PATH="$lib_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ARDOUR_DATA_PATH="${ARDOUR_DATA_PATH:-/usr/share/ardour7}"
export ARDOUR_CONFIG_PATH="${ARDOUR_CONFIG_PATH:-/etc/ardour7}"
export ARDOUR_DLL_PATH="${ARDOUR_DLL_PATH:-$lib_dir}"
export VAMP_PATH="${VAMP_PATH:-$lib_dir/vamp}"
# Leaks are not looked for: the Ardour checks end the program by a kill once the result is written.
options="detect_leaks=0:halt_on_error=1:abort_on_error=1"
[ -n "${ZYV_ARDOUR_ASAN_LOG:-}" ] && options="$options:log_path=$ZYV_ARDOUR_ASAN_LOG"
export ASAN_OPTIONS="$options${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

program="$lib_dir/luasession"
if [ $# -gt 0 ] && [ "$(basename "$1")" = ardour-vst3-scanner ]; then program="$1"; shift; fi
LD_PRELOAD="$runtime $shim${LD_PRELOAD:+ $LD_PRELOAD}" exec "$program" "$@"
