#!/usr/bin/env bash
# Ardour, headless, loads the built VST3, picks a factory preset from the plug-in's preset list
# (or none) and exports at once, in a loop, with a control plug-in run the same way beside it:
#   ardour-preset-export-test.sh <bundle> [<control bundle>]
# Each run adds the plug-in to a fresh copy of one session (a track holding 3.5 s of recorded pink
# noise), loads a preset that moves the latency (a different one each run) and exports 2 s from
# 0.5 s on (the take's first block is silent); then the same without a preset. The script reads no
# parameter of the plug-in. An export that does not end within the time limit is a hang: the
# backtraces of all Ardour's threads are printed (with gdb); the product's hang fails the test, the
# control's counts with its crashes.
# The control is a plain delay built with the framework alone (tests/controlplugin) with the
# product's outward shape: its parameter count, as many programs, a sidechain bus, and a program
# that lengthens its latency, told the framework's own way; each run of the product is followed by
# one of the control, with one of its programs or none, and by one of Ardour alone (no plug-in on
# the track). Every exported sample is read: one beyond the gain law's bound fails the run. Every run is one attempt: Ardour 7.3 crashes around its
# exports now and then whatever it hosts, with no plug-in at all too, so a crash with the product
# fails the test only where the product crashed more often than the control and Ardour alone in the
# same loop, by more than chance explains (a one-sided Fisher exact test, p < 0.01).
# The exported file must hold 2 s of noise. An export started at once after a preset may still be
# compensated by the old latency for its first cycles: there the length and the level are checked,
# and the product's runs that export after the latency has settled check the alignment too (no
# silent stretch of 5 ms or more). The export runs in the process that loaded the preset: Ardour's
# command-line export of a saved session deadlocks by itself now and then with any latent plug-in
# (its export start holds the engine's process lock while it waits for the butler, which waits for
# that lock after a latency update).
#
# Environment:
#   ZYV_ARDOUR_EXPORT_RUNS     runs of each series in the loop (default 3; 20 for the full check)
#   ZYV_ARDOUR_SERIES          the series each run holds, of "preset" and "none" (default both)
#   ZYV_ARDOUR_EXPORT_TIMEOUT  seconds a run may take before it counts as a hang (default 120)
#   ZYV_ARDOUR_LUA             Ardour's Lua session tool (default ardour7-lua)
#   ZYV_ARDOUR_LIB_DIR         the folder of its VST3 scanner (default /usr/lib/ardour7)
#   ZYV_ARDOUR_KEEP            when set, the work folder (sessions, logs, exports) is kept
# Without Ardour's tools the test reports itself skipped (exit 77), never passed.
set -uo pipefail

skipped=77
bundle="${1:-}"
control_bundle="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lua_script="$here/ardour-preset-export.lua"
# shellcheck source=ardour-common.sh
source "$here/ardour-common.sh"

runs="${ZYV_ARDOUR_EXPORT_RUNS:-3}"
limit="${ZYV_ARDOUR_EXPORT_TIMEOUT:-120}"

for number in "$runs" "$limit"; do
    if ! [[ "$number" =~ ^[0-9]+$ ]] || [ "$number" -gt 100000 ]; then
        echo "not a count: '$number'" >&2
        exit 2
    fi
done

series_list=(preset none)
[ -n "${ZYV_ARDOUR_SERIES:-}" ] && read -r -a series_list <<< "$ZYV_ARDOUR_SERIES"
for series in "${series_list[@]}"; do
    [ "$series" = preset ] || [ "$series" = none ] || { echo "not a series: '$series'" >&2; exit 2; }
done

if [ -z "$bundle" ]; then
    echo "usage: $0 <VST3 bundle>" >&2
    exit 2
fi
if ! command -v "$ardour_lua" > /dev/null; then
    echo "$ardour_lua is not installed (Debian package ardour): skipped"
    exit "$skipped"
fi
if [ ! -x "$scanner" ]; then
    echo "no VST3 scanner at $scanner: skipped"
    exit "$skipped"
fi
if [ ! -d "$bundle" ]; then
    echo "no bundle at $bundle" >&2
    exit 1
fi
if [ -n "$control_bundle" ] && [ ! -d "$control_bundle" ]; then
    echo "no control bundle at $control_bundle" >&2
    exit 1
fi
for tool in python3 cp; do
    if ! command -v "$tool" > /dev/null; then
        echo "$tool is missing" >&2
        exit 1
    fi
done

work="$(mktemp -d)"
cleanup() {
    if [ -n "${ZYV_ARDOUR_KEEP:-}" ]; then
        echo "the sessions, logs and exports are kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
ardour_setup_home "$work"
ardour_install_bundle "$bundle" "$work/scan.log"
[ -z "$control_bundle" ] || ardour_install_bundle "$control_bundle" "$work/scan.log"

rate=48000
samples=$((2 * rate))
start=$((rate / 2))
export ZYV_SESSION_NAME="base"
export ZYV_EXPORT_SAMPLES="$samples"
export ZYV_EXPORT_START="$start"

# Runs the Lua tool in the background; a run past the limit gets its threads' backtraces and is
# killed. Sets rc (the exit status, or "hang") and seconds.
run_ardour() {
    local log="$1" started pid state elapsed
    started="$(date +%s%N)"
    "$ardour_lua" "$lua_script" > "$log" 2>&1 &
    pid=$!
    rc=""
    while :; do
        state="$(cut -d' ' -f3 "/proc/$pid/stat" 2> /dev/null)"
        if [ -z "$state" ] || [ "$state" = "Z" ]; then
            wait "$pid"
            rc=$?
            break
        fi
        elapsed=$((($(date +%s%N) - started) / 1000000000))
        if [ "$elapsed" -ge "$limit" ]; then
            rc="hang"
            if command -v gdb > /dev/null; then
                timeout 120 gdb -p "$pid" -batch -ex "thread apply all bt 40" > "$log.bt" 2>&1
            else
                echo "gdb is not installed: no backtraces" > "$log.bt"
            fi
            kill -KILL "$pid" 2> /dev/null
            wait "$pid" 2> /dev/null
            break
        fi
        sleep 0.2
    done
    seconds="$(awk -v ns="$(($(date +%s%N) - started))" 'BEGIN { printf "%.1f", ns / 1e9 }')"
}

# Prints the frame count, channel count, peak, longest silent stretch (ms), leading zero frames and
# non-finite samples of a WAV.
wav_facts() {
    python3 "$here/ardour-wav-facts.py" "$1"
}

# No setting makes the output's peak exceed the input's (the dummy backend's noise, within full
# scale) by more than the gain law's bound, +176.25 dB: a sample beyond it is damage, whoever made it.
bound=6.5e8

echo "== the session: one track, a take of the dummy backend's pink noise"
base="$work/base"
# The take is recorded in real time: a machine busy with other work makes the backend skip cycles, and
# the take comes out shorter than the time it recorded for. It is recorded again for longer then.
for record_seconds in 3.5 7 14; do
    rm -rf "$base"
    if ! ZYV_PLUGIN_NAME="ZYV Kavrel" ZYV_MODE=create ZYV_SESSION_DIR="$base" ZYV_RECORD_SECONDS=$record_seconds run_ardour "$work/create.log" \
        || [ "$rc" != 0 ] || ! grep -q "^@@ closed" "$work/create.log"; then
        echo "the session could not be made (exit $rc)" >&2
        tail -n 40 "$work/create.log" >&2
        exit 1
    fi
    recorded="$(sed -n 's/^@@ recorded \([0-9]*\)$/\1/p' "$work/create.log")"
    [ -n "$recorded" ] && [ "$recorded" -ge $((start + samples)) ] && break
    echo "the take recorded in $record_seconds s holds ${recorded:-0} samples, fewer than the export needs"
done
if [ -z "$recorded" ] || [ "$recorded" -lt $((start + samples)) ]; then
    echo "the recorded take is shorter than the export (${recorded:-0} samples)" >&2
    exit 1
fi
echo "recorded $recorded samples in ${seconds} s"

# Factory presets whose latency differs from a fresh instance's (4848 samples at 48 kHz); the
# first is the one the fault was found with. The pause before the export varies beside them; the
# 3 s latency (longer than the export) always comes with the settled pause.
presets=(
    "Broadcast - EBU R 128 Programme"
    "Mixing & Mastering - Tight (look-ahead)"
    "Mixing & Mastering - Present (look-ahead)"
    "Mastering - Spotify Reference (Stereo)"
    "Mixing & Mastering - Maximizer TP (look-ahead)"
    "Mixing & Mastering - Traditional (look-ahead)"
    "Mixing & Mastering - Tight (low-latency)"
    "Broadcast - ATSC A/85 Short Form"
    "Mixing & Mastering - Deep (look-ahead)"
)
pauses=(0 0.02 settle)

# The control's programs: one that lengthens its latency as the product's presets do, one that
# leaves it.
control_programs=("Long" "Program 3")

passed=0
hangs=0
failed=0
settled=0
declare -A crashes=() attempts=()

# One attempt of a plug-in with a preset (or none), never retried: a crash is counted against the
# plug-in and the loop goes on. Sets outcome (passed, hang, failed, crashed).
export_run() {
    local who="$1" plugin_name="$2" preset="$3" pause="$4" number="$5" series="$6"
    local tag="$who-$series-${number%%/*}" dir log label
    outcome=""
    dir="$work/$tag"
    cp -a "$base" "$dir"
    mkdir -p "$dir/out"
    log="$work/$tag.log"
    attempts[$who-$series]=$((${attempts[$who-$series]:-0} + 1))
    ZYV_PLUGIN_NAME="$plugin_name" ZYV_MODE=export ZYV_SESSION_DIR="$dir" ZYV_PRESET="$preset" ZYV_PAUSE="$pause" \
        ZYV_EXPECT_LATENCY_CHANGE="$([ "$who" = product ] && [ -n "$preset" ] && echo 1)" \
        ZYV_EXPORT_DIR="$dir/out" ZYV_EXPORT_NAME="take" run_ardour "$log"
    label="${who/alone/Ardour alone} run $number [${preset:-no preset}, pause $pause]"

    if [ "$rc" = "hang" ]; then
        echo "$label: HANG (no end after $limit s); $(grep '^@@' "$log" | tail -n 1)"
        echo "---- backtraces of all threads"
        cat "$log.bt"
        echo "---- log"
        tail -n 30 "$log"
        # The control's and Ardour's own hangs are the host's (a damaged heap can leave the
        # allocator's lock taken): counted with their crashes. The product's fail the test.
        if [ "$who" != product ]; then
            crashes[$who-$series]=$((${crashes[$who-$series]:-0} + 1))
            outcome="crashed"
        else
            outcome="hang"
        fi
        return
    fi
    if [ "$rc" -gt 128 ]; then
        local where="before the export ended"
        grep -q "^@@ export done" "$log" && where="after the export ended"
        crashes[$who-$series]=$((${crashes[$who-$series]:-0} + 1))
        echo "$label: Ardour crashed (signal $((rc - 128))) $where in ${seconds} s"
        grep -E "^@@|free\(\)|corrupt|Error|malloc" "$log" | tail -n 6 | sed 's/^/    /'
        [ -n "${ZYV_ARDOUR_KEEP:-}" ] || rm -rf "$dir"
        outcome="crashed"
        return
    fi

    local problem="" file="$dir/out/take.wav" facts frames channels peak silent latency
    if [ "$rc" != 0 ] || ! grep -q "^@@ closed" "$log"; then
        problem="exit $rc without a clean close"
    elif [ ! -f "$file" ]; then
        problem="no exported file"
    elif ! facts="$(wav_facts "$file")"; then
        problem="the exported file is unreadable: $facts"
    else
        read -r frames channels peak silent _ nonfinite <<< "$facts"
        latency="$(sed -n 's/^@@ export done latency \([0-9]*\)$/\1/p' "$log")"
        if [ "$frames" != "$samples" ]; then
            problem="$frames frames exported, $samples expected"
        elif [ "$channels" != 2 ]; then
            problem="$channels channels exported"
        elif [ "$nonfinite" != 0 ] || awk -v p="$peak" -v b="$bound" 'BEGIN { exit !(p > b) }'; then
            problem="a stray sample in the export (peak $peak, $nonfinite not finite)"
        elif awk -v p="$peak" 'BEGIN { exit !(p < 0.001) }'; then
            problem="the export is silent (peak $peak)"
        elif [ "$pause" != "settle" ] || [ "$who" != "product" ] || [ -z "$preset" ]; then
            silent="$silent (alignment not checked)"
        elif awk -v s="$silent" 'BEGIN { exit !(s >= 5) }'; then
            problem="a silent stretch of $silent ms in the export"
        else
            settled=$((settled + 1))
        fi
    fi
    if [ -n "$problem" ]; then
        echo "$label: FAILED: $problem"
        tail -n 30 "$log"
        outcome="failed"
        return
    fi

    echo "$label: exported in ${seconds} s (latency ${latency} samples, peak $peak, longest silence $silent ms)"
    [ "$who" = "product" ] && times+=("$seconds")
    outcome="passed"
    [ -n "${ZYV_ARDOUR_KEEP:-}" ] || rm -rf "$dir"
}

# Counts a run's outcome; a crash is counted by export_run and judged against the control's below.
tally() {
    case "$outcome" in
        passed) passed=$((passed + 1)) ;;
        hang) hangs=$((hangs + 1)) ;;
        crashed) ;;
        *) failed=$((failed + 1)) ;;
    esac
}

# Each run: the product, the control and Ardour alone alternate, first with a preset (a program for
# the control), then without one.
times=()
for ((run = 0; run < runs; run++)); do
    preset="${presets[run % ${#presets[@]}]}"
    pause="${pauses[run % ${#pauses[@]}]}"
    for series in "${series_list[@]}"; do
        if [ "$series" = preset ]; then
            export_run product "ZYV Kavrel" "$preset" "$pause" "$((run + 1))/$runs" "$series"
            tally
            [ -z "$control_bundle" ] || { export_run control "ZYV Control Shape" "${control_programs[run % ${#control_programs[@]}]}" "$pause" "$((run + 1))/$runs" "$series"; tally; }
            export_run alone "" "" "$pause" "$((run + 1))/$runs" "$series"
            tally
        else
            export_run product "ZYV Kavrel" "" "${pause/settle/1}" "$((run + 1))/$runs" "$series"
            tally
            [ -z "$control_bundle" ] || { export_run control "ZYV Control Shape" "" "${pause/settle/1}" "$((run + 1))/$runs" "$series"; tally; }
            export_run alone "" "" "${pause/settle/1}" "$((run + 1))/$runs" "$series"
            tally
        fi
    done
done

summary="$(printf '%s\n' "${times[@]:-}" | awk 'NF { n++; s += $1; if (min == "" || $1 < min) min = $1; if ($1 > max) max = $1 }
    END { if (n) printf "%.1f s mean, %.1f-%.1f s", s / n, min, max; else printf "none" }')"
echo "== $runs runs of each series: $passed exported, $hangs hung, $failed failed; $settled settled exports aligned;" \
     "time per product run $summary"
product_crashes=0 product_runs=0 other_crashes=0 other_runs=0
for series in "${series_list[@]}"; do
    echo "== crashes, $series: product ${crashes[product-$series]:-0} of ${attempts[product-$series]:-0}," \
         "control ${crashes[control-$series]:-0} of ${attempts[control-$series]:-0}," \
         "Ardour alone ${crashes[alone-$series]:-0} of ${attempts[alone-$series]:-0}"
    product_crashes=$((product_crashes + ${crashes[product-$series]:-0}))
    product_runs=$((product_runs + ${attempts[product-$series]:-0}))
    for who in control alone; do
        other_crashes=$((other_crashes + ${crashes[$who-$series]:-0}))
        other_runs=$((other_runs + ${attempts[$who-$series]:-0}))
    done
done

[ "$hangs" -eq 0 ] && [ "$failed" -eq 0 ] || exit 1

# Ardour crashes around exports with no plug-in too: the product fails where its crashes outnumber
# those of the runs without it (the control and Ardour alone) by more than chance explains: the
# chance, were all runs alike, that the product's runs hold as many of all the crashes or more
# (a one-sided Fisher exact test).
p_value="$(python3 - "$product_crashes" "$product_runs" "$other_crashes" "$other_runs" << 'EOF'
import math, sys
a, n1, b, n2 = map(int, sys.argv[1:])
crashes, runs = a + b, n1 + n2
tail = sum(math.comb(crashes, k) * math.comb(runs - crashes, n1 - k) for k in range(a, min(crashes, n1) + 1))
print("%.4f" % (tail / math.comb(runs, n1)))
EOF
)"
echo "== product: $product_crashes crashes in $product_runs runs; without it: $other_crashes in $other_runs; p = $p_value"
if awk -v p="$p_value" 'BEGIN { exit !(p < 0.01) }'; then
    echo "FAILED: Ardour crashed more often with the product than without it (p = $p_value < 0.01)"
    exit 1
fi
