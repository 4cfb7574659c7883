#!/usr/bin/env bash
# The plug-in's window opened and closed in Ardour's own window, rolling and recording:
#   ardour-editor-close.sh [cycles (default 40)] [bundle]
# Ardour runs on its own Xvfb display under openbox, on the dummy backend (48 kHz, 1,024
# samples), with a session of a track T1 through the plug-in recorded on R1. Each cycle
# double-clicks the plug-in in the mixer strip, waits for its window, loads a factory preset
# from Ardour's Lua window (Ardour's GUI thread, the call behind its preset box), clicks into the
# editor and at once closes the plug-in's window as the window manager does (openbox's Alt+F4:
# WM_DELETE_WINDOW).
# The run fails when Ardour ends or prints an X error. Driven with xdotool at fixed places of a
# 1600x1200 screen: a manual rig, not a CTest entry.
# Exit status: 0 all cycles clean, 1 Ardour ended or a step failed, 77 tools missing.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=ardour-common.sh
source "$here/ardour-common.sh"

cycles="${1:-40}"
bundle="${2:-$root/build/ZYVKavrel_artefacts/Release/VST3/ZYV Kavrel.vst3}"
for tool in ardour "$ardour_lua" Xvfb openbox xdotool; do
    command -v "$tool" > /dev/null || { echo "$tool is missing: skipped"; exit 77; }
done
[ -d "$bundle" ] || { echo "no bundle at $bundle" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2> /dev/null; done
    wait 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
ardour_setup_home "$work"
# No first-run wizard.
touch "$HOME/.config/ardour7/.a7"
mkdir -p "$HOME/.vst3/ZYV Kavrel.vst3"
cp -r "$bundle/." "$HOME/.vst3/ZYV Kavrel.vst3/"
find "$HOME/.vst3/ZYV Kavrel.vst3" -exec touch -h -d "@$(($(date +%s) - 60))" {} +
LD_LIBRARY_PATH="$lib_dir" "$scanner" -f "$HOME/.vst3/ZYV Kavrel.vst3" > "$work/scan.log" 2>&1
grep -q "Found Plugin" "$work/scan.log" || { echo "the scanner did not find the plug-in" >&2; exit 1; }
ZYV_SESSION_DIR="$work/close" ZYV_PLUGIN_NAME="ZYV Kavrel" timeout 120 "$ardour_lua" "$here/ardour-editor-close-session.lua" > "$work/prep.log" 2>&1
grep -q "^@@ saved" "$work/prep.log" || { echo "the session was not made:" >&2; tail -n 20 "$work/prep.log" >&2; exit 1; }

display=":$((90 + RANDOM % 100))"
export DISPLAY="$display"
Xvfb "$display" -noreset -screen 0 1600x1200x24 > "$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 2
openbox --sm-disable > "$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1
ardour -n -a "$work/close/close.ardour" > "$work/ardour.log" 2>&1 &
ardour_pid=$!
pids+=("$ardour_pid")

# Waits up to $2 tenths of a second for a visible window named $1; prints its id.
await_window() {
    local w
    for _ in $(seq 1 "$2"); do
        w=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
    done
    return 1
}

# The engine: a fresh HOME asks (a notice about the device, then the setup window): dummy backend, start.
if await_window "Audio/MIDI Setup" 100 > /dev/null || { xdotool key Return; await_window "Audio/MIDI Setup" 300 > /dev/null; }; then
    sleep 1
    xdotool mousemove 806 478 click 1; sleep 1.5     # the audio system's list
    xdotool mousemove 790 522 click 1; sleep 1.5     # "None (Dummy)"
    xdotool mousemove 1023 780 click 1               # Start
fi
await_window "close - Ardour" 600 > /dev/null || { echo "Ardour's window never came" >&2; tail -n 20 "$work/ardour.log" >&2; exit 1; }
sleep 5
xdotool mousemove 1451 324 click 1; sleep 2          # Mixer
xdotool mousemove 334 294 click 1; sleep 0.5         # global record
xdotool mousemove 283 294 click 1; sleep 1           # roll
xdotool mousemove 425 262 click 1; sleep 1           # Window menu
xdotool mousemove 447 673 click 1                    # Scripting
lua=$(await_window "Lua - Ardour" 100) || { echo "no Lua window" >&2; exit 1; }
xdotool windowmove "$lua" 800 640; sleep 1
xdotool mousemove 1108 819 click 1; sleep 0.3; xdotool key ctrl+a; sleep 0.2
xdotool type --delay 2 'local p = Session:route_by_name ("T1"):nth_plugin (0):to_insert ():plugin (0); _G.zc = (_G.zc or 0) + 1; local labels = { "Mixing & Mastering - Tight (look-ahead)", "Broadcast - EBU R 128 Programme", "Mixing & Mastering - Deep (look-ahead)" }; local ps = p:preset_by_label (labels[(_G.zc % 3) + 1]); print ("load", _G.zc, ps and ps.valid, p:load_preset (ps), Session:transport_rolling (), Session:actively_recording ())'
sleep 0.5

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
done_cycles=0
for ((i = 1; i <= cycles; i++)); do
    kill -0 "$ardour_pid" 2> /dev/null || { echo "cycle $i: Ardour has ended"; break; }
    xdotool mousemove 460 465 click --repeat 2 --delay 80 1
    w=$(await_window "T1: ZYV Kavrel" 150) || { echo "cycle $i: the plug-in's window did not open"; break; }
    sleep 1.5
    xdotool mousemove 819 1006 click 1               # Run: a preset load on Ardour's GUI thread
    sleep 0.05
    # Back in the plug-in's window, a click on a bare part of the editor (the focus goes into
    # it), and the close.
    xdotool windowactivate --sync "$w" 2> /dev/null
    xdotool mousemove 541 227 click 1
    xdotool key alt+F4
    gone=""
    for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name "T1: ZYV Kavrel" > /dev/null 2>&1 || { gone=1; break; }
        sleep 0.1
    done
    [ -n "$gone" ] || { echo "cycle $i: the plug-in's window stayed open"; break; }
    sleep 0.7
    done_cycles=$i
done
sleep 2
alive=no
kill -0 "$ardour_pid" 2> /dev/null && alive=yes
errors=$(grep -ci "X Window System error\|BadWindow\|BadDrawable\|BadMatch" "$work/ardour.log")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "closes: $done_cycles of $cycles; Ardour alive: $alive; X errors in its log: $errors"
if [ "$alive" != yes ] || [ "$done_cycles" -ne "$cycles" ] || [ "$errors" -ne 0 ]; then
    tail -n 30 "$work/ardour.log"
    exit 1
fi
