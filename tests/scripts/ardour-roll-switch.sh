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
#   --plugin NAME      the plug-in (default "ZYV Kavrel"; "ZYV Control Shape" for the control;
#                      "ZYV Control Editor", a plain framework editor, for --gui's control: run it
#                      with ZYV_CONTROL_OPENGL=1 and ZYV_CONTROL_EDITOR_SIZE=1024x576, the product's
#                      size; --gui prints T1's window, Ardour's bar above the editor included)
#   --bundle PATH      its VST3 bundle (default: the build's, found by the plug-in's name)
#   --base LABEL       base preset (default "Broadcast - EBU R 128 Programme"; control "Default")
#   --long LABEL       long preset (default "Mixing & Mastering - Deep (look-ahead)"; control "Long")
#   --signal KIND      noise (default), tone or music
#   --switches N       round trips base -> long -> base (default 10)
#   --instances N      source tracks, each with its own instance and recorder (default 1)
#   --hold S / --back S  seconds in the long preset / back in the base (default 4 / 1.5)
#   --period N         the dummy backend's period (default 1024)
#   --busy             keep the Lua thread busy in bursts of 50-200 ms between loads (not with --gui)
#   --gui              roll in Ardour's window instead (own Xvfb display, openbox): every T's plug-in
#                      window opened from the mixer, each step (a load into all instances, a look at
#                      the latencies, roll, stop) a click on Run in Ardour's Lua window, so that the
#                      loads run on Ardour's GUI thread between its own events, as its preset box runs
#                      (a step may take seconds on a loaded machine: Ardour's latency "0.5 s later"
#                      is read at the next load, and loads near the source's end are left out)
#   --closed           with --gui, leave the plug-ins' windows closed
#   --user-presets     save the base and long presets as the user's own presets in Ardour (as its
#                      preset box's "Add" does) and load those instead, first N times each way with
#                      the transport stopped, then rolling; after each load, Ardour's latency and the
#                      count of values that differ from the saved ones are checked and summed up
#   --stalls           with --gui, time Ardour's GUI thread: a probe pings Ardour's main window
#                      every 20 ms as a window manager does (_NET_WM_PING, which GTK answers from
#                      its event dispatch on that thread) and ardour-gui-stalls.py prints, per load
#                      step, the longest answer before the next step
#   --keep             keep the work folder (session, takes, logs) and print its path
# Environment: ZYV_ARDOUR_LUA (default ardour7-lua) runs the Lua side; ardour-roll-trace.sh there
# adds gdb's marks of program sets, restarts and blocks (slower: each block stops once in gdb).
# The analysis is checked on made-up takes by ardour-roll-switch-check.py.
# Exit status: 0 when the run and the analysis ran (whatever they found), 1 when they could not,
# 2 on bad usage, 77 when Ardour's tools are missing. Ardour's own crashes are retried (3 times;
# not with --gui). --gui clicks at fixed places of a 1600x1200 screen, relative to Ardour's window.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=ardour-common.sh
source "$here/ardour-common.sh"

plugin="ZYV Kavrel" bundle="" base="" long="" signal="noise" switches=10 instances=1
hold=4 back=1.5 period=1024 busy="" keep="" gui="" closed="" user="" stalls=""
usage() { sed -n '2,47p' "$0" >&2; exit 2; }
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
        --gui) gui=1; shift ;;
        --closed) closed=1; shift ;;
        --user-presets) user=1; shift ;;
        --stalls) stalls=1; shift ;;
        *) usage ;;
    esac
done
case "$signal" in noise | tone | music) ;; *) usage ;; esac
for n in "$switches" "$instances" "$period"; do [[ "$n" =~ ^[1-9][0-9]*$ ]] || usage; done
for s in "$hold" "$back"; do [[ "$s" =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage; done
if [ "$plugin" = "ZYV Control Shape" ]; then
    : "${bundle:=$root/build/tests/ZYVControlShape_artefacts/Release/VST3/ZYV Control Shape.vst3}"
    : "${base:=Default}" "${long:=Long}"
elif [ "$plugin" = "ZYV Control Editor" ]; then
    : "${bundle:=$root/build/tests/ZYVControlEditor_artefacts/Release/VST3/ZYV Control Editor.vst3}"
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

[ -z "$stalls" ] || [ -n "$gui" ] || usage
if [ -n "$gui" ]; then
    [ -z "$busy" ] || usage
    for tool in ardour Xvfb openbox xdotool; do
        command -v "$tool" > /dev/null || { echo "$tool is missing: skipped"; exit 77; }
    done
fi

work="$(mktemp -d)"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2> /dev/null; done
    wait 2> /dev/null
    if [ -n "$keep" ]; then echo "kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
ardour_setup_home "$work"
ardour_install_bundle "$bundle" "$work/scan.log"

# numpy is installed for the system's Python, which a pyenv shim may hide.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
lead=3 tail=3
# Room for every switch, the load calls' own time and the tail, with a margin.
# Ardour's window, rendering plug-in windows on a loaded machine, may take seconds for a step.
seconds="$(python3 -c "print(int($lead + $switches * ($hold + $back) * (8 if '$gui' else 1.25) + $tail + 15))")"
"$py" "$here/ardour-roll-switch.py" gen "$signal" "$seconds" "$work/source.wav" || exit 1
export ZYV_SESSION_NAME="roll" ZYV_PLUGIN_NAME="$plugin" ZYV_BASE_PRESET="$base" ZYV_LONG_PRESET="$long"
export ZYV_INSTANCES="$instances" ZYV_PERIOD="$period" ZYV_SWITCHES="$switches" ZYV_BUSY="$busy"
export ZYV_SOURCE_WAV="$work/source.wav" ZYV_SOURCE_FRAMES=$((seconds * 48000))
export ZYV_HOLD_SECONDS="$hold" ZYV_BACK_SECONDS="$back" ZYV_LEAD_SECONDS="$lead" ZYV_TAIL_SECONDS="$tail"
export ZYV_USER_PRESETS="${user:-0}" ZYV_SCRIPT_DIR="$here"

# Waits up to $2 tenths of a second for a visible window whose name matches $1; prints its id.
await_window() {
    local w
    for _ in $(seq 1 "$2"); do
        w=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
    done
    return 1
}

# The roll in Ardour's window: the session made headless, then opened in Ardour on a display of
# its own; every step a click on Run in the Lua window. Leaves the markers in $log.
gui_roll() {
    touch "$HOME/.config/ardour7/.a7"    # no first-run wizard
    export ZYV_SESSION_DIR="$work/roll"
    ZYV_GUI_PREPARE=1 timeout -s KILL 300 "$ardour_lua" "$here/ardour-roll-switch.lua" > "$work/prepare.log" 2>&1
    grep -q "^@@ saved" "$work/prepare.log" || { echo "the session was not made:" >&2; tail -n 20 "$work/prepare.log" >&2; return 1; }
    log="$work/run.log" command="$work/step"
    : > "$log"
    # A display no other server holds (other rigs start theirs in the same range).
    local n=$((90 + RANDOM % 100))
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((90 + RANDOM % 100)); done
    export DISPLAY=":$n"
    Xvfb "$DISPLAY" -noreset -screen 0 1600x1200x24 > "$work/xvfb.log" 2>&1 &
    pids+=($!)
    sleep 2
    openbox --sm-disable > "$work/openbox.log" 2>&1 &
    pids+=($!)
    sleep 1
    ZYV_GUI_LOG="$log" ZYV_GUI_COMMAND="$command" ardour -n -a "$ZYV_SESSION_DIR/roll.ardour" > "$work/ardour.log" 2>&1 &
    local ardour_pid=$!
    pids+=("$ardour_pid")
    # The engine: a notice about the device, then the setup window: the dummy backend, start.
    if await_window "Audio/MIDI Setup" 100 > /dev/null || { xdotool key Return; await_window "Audio/MIDI Setup" 300 > /dev/null; }; then
        sleep 1
        xdotool mousemove 806 478 click 1; sleep 1.5     # the audio system's list
        xdotool mousemove 790 522 click 1; sleep 1.5     # "None (Dummy)"
        xdotool mousemove 1023 780 click 1               # Start
    fi
    local main
    main=$(await_window "^roll - Ardour" 900) || { echo "Ardour's window never came" >&2; tail -n 20 "$work/ardour.log" >&2; return 1; }
    sleep 5
    local x0 y0
    eval "$(xdotool getwindowgeometry --shell "$main" | sed -n 's/^X=/x0=/p; s/^Y=/y0=/p')"
    xdotool mousemove $((x0 + 1324)) $((y0 + 53)) click 1; sleep 3      # Mixer
    local lua="" try
    for try in 1 2 3; do
        xdotool windowactivate --sync "$main" 2> /dev/null
        xdotool mousemove $((x0 + 298)) $((y0 - 9)) click 1; sleep 2     # Window menu
        xdotool mousemove $((x0 + 320)) $((y0 + 402)) click 1           # Scripting
        lua=$(await_window "Lua - Ardour" 100) && break
        xdotool key Escape
    done
    [ -n "$lua" ] || { echo "no Lua window" >&2; return 1; }
    # At the top right, beside Ardour's window and above the plug-ins' windows (even Ardour's wide
    # generic ones), so that nothing covers its Run button: no step raises a window.
    local lx=1480 ly=0
    xdotool windowmove "$lua" "$lx" "$ly"; sleep 1
    xdotool mousemove $((lx + 60)) $((ly + 179)) click 1; sleep 0.3; xdotool key ctrl+a; sleep 0.2
    xdotool type --delay 2 "local f = assert (io.open (\"$here/ardour-roll-switch-gui.lua\")); local s = f:read (\"a\"); f:close (); assert (load (s, \"step\")) ()"
    if [ -z "$closed" ]; then
        # Each T's plug-in in its strip (the Ts come first), its window moved below the strips' plug-ins.
        for ((i = 1; i <= instances; i++)); do
            xdotool mousemove $((x0 + 327 + (i - 1) * 110)) $((y0 + 194)) click --repeat 2 --delay 80 1
            local w
            w=$(await_window "^T$i: $plugin" 150) || { echo "the plug-in's window of T$i did not open" >&2; return 1; }
            sleep 1
            xdotool windowmove "$w" $(((i - 1) * 60)) $((590 + (i - 1) * 8))
            [ "$i" -gt 1 ] || echo "T1's plug-in window: $(xdotool getwindowgeometry "$w" | sed -n 's/^ *Geometry: //p')"
            sleep 0.5
        done
    fi
    sleep 0.5
    if [ -n "$stalls" ]; then
        cc -O2 -o "$work/x-ping-probe" "$here/x-ping-probe.c" -lX11 || { echo "the probe did not build" >&2; return 1; }
        "$work/x-ping-probe" "$main" "$work/pings.log" &
        pids+=($!)
    fi
    # One step: its command, a click on Run, and its marker awaited.
    step() {
        local n
        n=$(grep -c "^@@ step " "$log")
        echo "$1" > "$command"
        xdotool mousemove $((lx + 19)) $((ly + 366)) click 1
        # Up to 15 s; a setup that saves the user's presets on a loaded machine, up to a minute.
        for _ in $(seq 1 $([ -n "$user" ] && [ "$1" = setup ] && echo 1200 || echo 300)); do
            [ "$(grep -c "^@@ step " "$log")" -gt "$n" ] && return 0
            kill -0 "$ardour_pid" 2> /dev/null || break
            sleep 0.05
        done
        echo "step '$1' did not finish (Ardour alive: $(kill -0 "$ardour_pid" 2> /dev/null && echo yes || echo no))" >&2
        return 1
    }
    step setup || return 1
    sleep 2
    if [ -n "$user" ]; then
        local s
        for ((s = 1; s <= switches; s++)); do
            step "slong $s" || return 1
            sleep 0.5
            step "sbase $s" || return 1
            sleep 0.5
        done
    fi
    step settled && step roll || return 1
    sleep "$lead"
    step rolling || return 1
    local s
    for ((s = 1; s <= switches; s++)); do
        step "long $s" || return 1
        sleep "$hold"
        step "base $s" || return 1
        sleep "$back"
    done
    sleep "$tail"
    step stop || return 1
    sleep 3
    step takes || return 1
    local end
    end=$(sed -n 's/^@@ stopping sample=\([0-9]*\).*/\1/p' "$log")
    [ "${end:-0}" -lt "$ZYV_SOURCE_FRAMES" ] || echo "warning: the roll ran past the source's end ($end of $ZYV_SOURCE_FRAMES frames)"
    errors=$(grep -ci "X Window System error\|BadWindow\|BadDrawable\|BadMatch" "$work/ardour.log")
    echo "Ardour's window: plug-in windows $([ -n "$closed" ] && echo closed || echo open), X errors in its log: $errors"
    if [ -n "$stalls" ]; then
        echo "load at the stop: $(cut -d' ' -f1-3 /proc/loadavg)"
        "$py" "$here/ardour-gui-stalls.py" "$log" "$work/pings.log"
    fi
}

echo "plug-in '$plugin' ($bundle), base '$base', long '$long', $signal, $switches switches, $instances instance(s), period $period${busy:+, busy}${gui:+, Ardour with its window}"
echo "load before: $(uptime)"
limit=$((seconds * 2 + 120))
rc=0 attempt=1
if [ -n "$gui" ]; then
    gui_roll || rc=1
    attempt=5
fi
for ((; attempt <= 4; attempt++)); do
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
if [ -n "$user" ]; then
    # Each load of a user's preset: the values Ardour shows then against the saved ones, and the
    # latencies it reports for each preset (one each, the preset's, when every load went in).
    for phase in stopped rolling; do
        awk -v phase="$phase" '
            /^@@ userload / && / ok=0/ { failed++ }
            /^@@ usercheck / && $0 ~ ("when=" phase) {
                n++
                for (i = 3; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
                if (f["differing"] + 0 > 0) badValues++
                if (!((f["to"] "=" f["latency"]) in seen)) { seen[f["to"] "=" f["latency"]] = 1; latencies = latencies " " f["to"] "=" f["latency"] }
            }
            END { printf "user presets %s: %d loads checked, %d with values that differ from the saved ones; latencies seen:%s%s\n",
                         phase, n, badValues, latencies, failed ? sprintf ("; %d loads refused", failed) : "" }' "$log"
    done
fi
"$py" "$here/ardour-roll-switch.py" analyse "$log" "$work/source.wav" "$ZYV_SESSION_DIR/interchange/roll/audiofiles" || exit 1
