#!/usr/bin/env bash
# Program switches while Ardour rolls in real time, measured on what Ardour records:
#   ardour-roll-switch.sh [options]
# A session at 48 kHz on Ardour's dummy backend (period 1,024 samples) plays a generated source
# from disk on tracks T1..TN, each through its own instance of the plug-in; tracks R1..RN record
# each T's post-fader output. While rolling, the Lua thread (Ardour's GUI thread in the headless
# tool) loads the long preset into every instance, waits, loads the base preset again, and so on,
# logging each load call. ardour-roll-switch.py then finds in every take, against the known
# source, the lags, the exact silences, the raw input ('d') and processed ('g') runs, skips and
# repeats, and prints a table per load and a summary.
#
# Options:
#   --plugin NAME      the plug-in (default "ZYV Kavrel"; "ZYV Control Shape" for the control)
#   --bundle PATH      its VST3 bundle (default: the build's, found by the plug-in's name)
#   --base LABEL       base preset (default "Broadcast - EBU R 128 Programme"; control "Default")
#   --long LABEL       long preset (default "Mixing & Mastering - Deep (look-ahead)"; control "Long")
#   --signal KIND      noise (default), tone or music
#   --switches N       round trips base -> long -> base (default 10)
#   --instances N      source tracks, each with its own instance and recorder (default 1)
#   --hold S / --back S  seconds in the long preset / back in the base (default 4 / 1.5)
#   --period N         the dummy backend's period (default 1024)
#   --busy             keep the Lua thread busy in bursts of 50-200 ms between loads
#   --keep             keep the work folder (session, takes, logs) and print its path
# Environment: ZYV_ARDOUR_LUA (default ardour7-lua) runs the Lua side; ardour-roll-trace.sh there
# adds gdb's marks of program sets, restarts and blocks (slower: each block stops once in gdb).
# The analysis is checked on made-up takes by ardour-roll-switch-check.py.
# Exit status: 0 when the run and the analysis ran (whatever they found), 1 when they could not,
# 2 on bad usage, 77 when Ardour's tools are missing. Ardour's own crashes are retried (3 times).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=ardour-common.sh
source "$here/ardour-common.sh"

plugin="ZYV Kavrel" bundle="" base="" long="" signal="noise" switches=10 instances=1
hold=4 back=1.5 period=1024 busy="" keep=""
usage() { sed -n '2,28p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --plugin) plugin="${2:?}"; shift 2 ;;
        --bundle) bundle="${2:?}"; shift 2 ;;
        --base) base="${2:?}"; shift 2 ;;
        --long) long="${2:?}"; shift 2 ;;
        --signal) signal="${2:?}"; shift 2 ;;
        --switches) switches="${2:?}"; shift 2 ;;
        --instances) instances="${2:?}"; shift 2 ;;
        --hold) hold="${2:?}"; shift 2 ;;
        --back) back="${2:?}"; shift 2 ;;
        --period) period="${2:?}"; shift 2 ;;
        --busy) busy=1; shift ;;
        --keep) keep=1; shift ;;
        *) usage ;;
    esac
done
case "$signal" in noise | tone | music) ;; *) usage ;; esac
for n in "$switches" "$instances" "$period"; do [[ "$n" =~ ^[1-9][0-9]*$ ]] || usage; done
for s in "$hold" "$back"; do [[ "$s" =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage; done
if [ "$plugin" = "ZYV Control Shape" ]; then
    : "${bundle:=$root/build/tests/ZYVControlShape_artefacts/Release/VST3/ZYV Control Shape.vst3}"
    : "${base:=Default}" "${long:=Long}"
else
    : "${bundle:=$root/build/ZYVKavrel_artefacts/Release/VST3/$plugin.vst3}"
    : "${base:=Broadcast - EBU R 128 Programme}" "${long:=Mixing & Mastering - Deep (look-ahead)}"
fi
if ! command -v "$ardour_lua" > /dev/null || [ ! -x "$scanner" ]; then
    echo "Ardour's Lua session tool or VST3 scanner is missing (Debian package ardour): skipped"
    exit 77
fi
[ -d "$bundle" ] || { echo "no bundle at $bundle" >&2; exit 1; }

work="$(mktemp -d)"
cleanup() { if [ -n "$keep" ]; then echo "kept in $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
ardour_setup_home "$work"
ardour_install_bundle "$bundle" "$work/scan.log"

# numpy is installed for the system's Python, which a pyenv shim may hide.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
lead=3 tail=3
# Room for every switch, the load calls' own time and the tail, with a margin.
seconds="$(python3 -c "print(int($lead + $switches * ($hold + $back) * 1.25 + $tail + 15))")"
"$py" "$here/ardour-roll-switch.py" gen "$signal" "$seconds" "$work/source.wav" || exit 1
export ZYV_SESSION_NAME="roll" ZYV_PLUGIN_NAME="$plugin" ZYV_BASE_PRESET="$base" ZYV_LONG_PRESET="$long"
export ZYV_INSTANCES="$instances" ZYV_PERIOD="$period" ZYV_SWITCHES="$switches" ZYV_BUSY="$busy"
export ZYV_SOURCE_WAV="$work/source.wav" ZYV_SOURCE_FRAMES=$((seconds * 48000))
export ZYV_HOLD_SECONDS="$hold" ZYV_BACK_SECONDS="$back" ZYV_LEAD_SECONDS="$lead" ZYV_TAIL_SECONDS="$tail"

echo "plug-in '$plugin' ($bundle), base '$base', long '$long', $signal, $switches switches, $instances instance(s), period $period${busy:+, busy}"
echo "load before: $(uptime)"
limit=$((seconds * 2 + 120))
for ((attempt = 1; attempt <= 4; attempt++)); do
    export ZYV_SESSION_DIR="$work/roll"
    rm -rf "$ZYV_SESSION_DIR"
    log="$work/run.log"
    timeout -s KILL "$limit" "$ardour_lua" "$here/ardour-roll-switch.lua" > "$log" 2>&1
    rc=$?
    # A crash while closing, after the save, leaves everything the analysis needs.
    grep -q "^@@ saved" "$log" && break
    if [ "$rc" -le 128 ] || [ "$attempt" -ge 4 ]; then break; fi
    echo "  (Ardour died of signal $((rc - 128)); run again)"
done
echo "load after:  $(uptime)"
if ! grep -q "^@@ saved" "$log"; then
    echo "the run did not finish (exit $rc):" >&2
    tail -n 30 "$log" >&2
    exit 1
fi
"$py" "$here/ardour-roll-switch.py" analyse "$log" "$work/source.wav" "$ZYV_SESSION_DIR/interchange/roll/audiofiles" || exit 1
