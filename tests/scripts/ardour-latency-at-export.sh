#!/usr/bin/env bash
# Ardour, headless, hears a preset's latency before an export that follows it:
#   ardour-latency-at-export.sh <bundle>
# Each run adds the plug-in to a fresh copy of one session (a track holding a take of pink noise),
# loads a factory preset that moves the latency, and exports 2 s from 0.5 s on, at once (the next
# process cycle) or after a pause of 1 s. Ardour's latency for the plug-in just before the export
# must be the one it reads after the export, and the export must not begin with silence (a track
# aligned by a latency shorter than the plug-in's comes out late, led by zeros).
#
# Environment:
#   ZYV_ARDOUR_LATENCY_RUNS   runs per preset and pause (default 2; 16 for the full check)
#   ZYV_ARDOUR_LATENCY_PRESETS  presets, separated by '|' (default: EBU and Deep)
#   ZYV_ARDOUR_LATENCY_PLUGIN   the plug-in's name (default the product's; the control of the
#                               product's shape, "ZYV Control Shape", with its preset "Long")
#   ZYV_ARDOUR_LATENCY_PAUSES   pauses in seconds, separated by spaces (default "0 1")
#   ZYV_ARDOUR_LUA            Ardour's Lua session tool (default ardour7-lua)
#   ZYV_ARDOUR_LIB_DIR        the folder of its VST3 scanner (default /usr/lib/ardour7)
#   ZYV_ARDOUR_KEEP           when set, the work folder is kept
# A case passes with at most one run in 16 stale or late, and one in fewer runs: Ardour 7.3 now and
# then sizes the export's pre-roll by the latency it held before, though it has heard the new one
# (the zero head is then the difference rounded to whole cycles). Ardour also corrupts its heap
# around an export now and then with no plug-in at all: a run that dies of a signal is retried (up
# to 8 times).
# Without Ardour's tools the test reports itself skipped (exit 77), never passed.
set -uo pipefail

skipped=77
bundle="${1:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lua_script="$here/ardour-latency-at-export.lua"
# shellcheck source=ardour-common.sh
source "$here/ardour-common.sh"
runs="${ZYV_ARDOUR_LATENCY_RUNS:-2}"
IFS='|' read -r -a presets <<< "${ZYV_ARDOUR_LATENCY_PRESETS:-Broadcast - EBU R 128 Programme|Mixing & Mastering - Deep (look-ahead)}"
read -r -a pauses <<< "${ZYV_ARDOUR_LATENCY_PAUSES:-0 1}"

if ! [[ "$runs" =~ ^[0-9]+$ ]] || [ "$runs" -lt 1 ] || [ "$runs" -gt 1000 ]; then
    echo "not a count of runs: '$runs'" >&2
    exit 2
fi
for pause in "${pauses[@]}"; do
    if ! [[ "$pause" =~ ^[0-9]+$ ]] || [ "$pause" -gt 60 ]; then
        echo "not a pause in whole seconds: '$pause'" >&2
        exit 2
    fi
done
if [ "${#pauses[@]}" -eq 0 ]; then
    echo "no pause to run" >&2
    exit 2
fi
if [ -z "$bundle" ]; then
    echo "usage: $0 <VST3 bundle>" >&2
    exit 2
fi
if ! command -v "$ardour_lua" > /dev/null || [ ! -x "$scanner" ]; then
    echo "Ardour's Lua session tool or VST3 scanner is missing (Debian package ardour): skipped"
    exit "$skipped"
fi
if [ ! -d "$bundle" ]; then
    echo "no bundle at $bundle" >&2
    exit 1
fi

work="$(mktemp -d)"
cleanup() {
    if [ -n "${ZYV_ARDOUR_KEEP:-}" ]; then echo "kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
ardour_setup_home "$work"
ardour_install_bundle "$bundle" "$work/scan.log"

export ZYV_SESSION_NAME="base" ZYV_PLUGIN_NAME="${ZYV_ARDOUR_LATENCY_PLUGIN:-ZYV Kavrel}"
export ZYV_EXPORT_START=24000 ZYV_EXPORT_SAMPLES=96000

# Runs the Lua tool with a time limit; sets rc.
run_ardour() {
    timeout -s KILL 180 "$ardour_lua" "$lua_script" > "$1" 2>&1
    rc=$?
}

# Prints the number of leading frames in which every channel is zero.
zero_head() {
    python3 "$here/ardour-wav-facts.py" "$1" | cut -d' ' -f5
}

base="$work/base"
ZYV_MODE=create ZYV_SESSION_DIR="$base" ZYV_RECORD_SECONDS=3 run_ardour "$work/create.log"
if [ "$rc" != 0 ] || ! grep -q "^@@ created" "$work/create.log"; then
    echo "the session could not be made (exit $rc)" >&2
    tail -n 30 "$work/create.log" >&2
    exit 1
fi

failed=0
for preset in "${presets[@]}"; do
    for pause in "${pauses[@]}"; do
        good=0 done_runs=0
        for ((run = 1; run <= runs; run++)); do
            for ((attempt = 0; attempt <= 8; attempt++)); do
                dir="$work/run"
                rm -rf "$dir"
                cp -a "$base" "$dir"
                mkdir -p "$dir/out"
                log="$work/run.log"
                ZYV_MODE=export ZYV_SESSION_DIR="$dir" ZYV_PRESET="$preset" ZYV_PAUSE="$pause" ZYV_EXPORT_DIR="$dir/out" \
                    run_ardour "$log"
                [ "$rc" -gt 128 ] && grep -q "^@@ closed" "$log" && rc=0
                [ "$rc" -gt 128 ] || break
                echo "  (Ardour died of signal $((rc - 128)); run again)"
            done
            at="$(sed -n 's/^@@ latency at export \([0-9]*\)$/\1/p' "$log")"
            after="$(sed -n 's/^@@ latency after export \([0-9]*\)$/\1/p' "$log")"
            file="$dir/out/take.wav"
            if [ "$rc" != 0 ] || [ -z "$at" ] || [ -z "$after" ] || [ ! -f "$file" ]; then
                echo "[$preset, pause $pause] run $run: no export (exit $rc)"
                tail -n 20 "$log"
                continue
            fi
            head="$(zero_head "$file")"
            verdict="ok"
            if [ "$at" != "$after" ] || [ "$head" -gt 0 ]; then verdict="LATE"; else good=$((good + 1)); fi
            done_runs=$((done_runs + 1))
            echo "[$preset, pause $pause] run $run: latency at export $at, after $after, zero head $head frames: $verdict"
            [ -n "${ZYV_ARDOUR_KEEP:-}" ] && cp "$log" "$work/$(date +%s%N).log"
        done
        echo "== [$preset, pause $pause]: $good of $runs runs heard the preset's latency with no zero head"
        # At most one miss in 16, and one in fewer runs.
        allowed=$((runs / 16 > 1 ? runs / 16 : 1))
        if [ $((runs - good)) -gt "$allowed" ]; then failed=$((failed + 1)); fi
    done
done

[ "$failed" -eq 0 ] || { echo "FAILED: $failed cases"; exit 1; }
