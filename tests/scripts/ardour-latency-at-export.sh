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
#   ZYV_ARDOUR_LATENCY_RUNS   runs per preset and pause (default 1; 16 for the full check)
#   ZYV_ARDOUR_LATENCY_PRESETS  presets, separated by '|' (default: EBU and Deep)
#   ZYV_ARDOUR_LUA            Ardour's Lua session tool (default ardour7-lua)
#   ZYV_ARDOUR_LIB_DIR        the folder of its VST3 scanner (default /usr/lib/ardour7)
#   ZYV_ARDOUR_KEEP           when set, the work folder is kept
# A case passes with at most one run in 16 stale or late. Ardour 7.3 corrupts its heap around an
# export now and then with any plug-in: a run that dies of a signal is retried (up to 8 times).
# Without Ardour's tools the test reports itself skipped (exit 77), never passed.
set -uo pipefail

skipped=77
bundle="${1:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lua_script="$here/ardour-latency-at-export.lua"
runs="${ZYV_ARDOUR_LATENCY_RUNS:-1}"
ardour_lua="${ZYV_ARDOUR_LUA:-ardour7-lua}"
lib_dir="${ZYV_ARDOUR_LIB_DIR:-/usr/lib/ardour7}"
scanner="$lib_dir/ardour-vst3-scanner"
IFS='|' read -r -a presets <<< "${ZYV_ARDOUR_LATENCY_PRESETS:-Broadcast - EBU R 128 Programme|Mixing & Mastering - Deep (look-ahead)}"
pauses=(0 1)

if ! [[ "$runs" =~ ^[0-9]+$ ]] || [ "$runs" -lt 1 ] || [ "$runs" -gt 1000 ]; then
    echo "not a count of runs: '$runs'" >&2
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
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
mkdir -p "$HOME/.config/ardour7/export" "$HOME/.vst3"
cat > "$HOME/.config/ardour7/config" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>
EOF
# 16-bit WAV without dither: silence stays exact zeros.
cat > "$HOME/.config/ardour7/export/check.format" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Check WAV" id="6b1f0c43-3f4e-4c55-9a51-2f0b8f5a7e01" analyse="0">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_16"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing><Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/></Processing>
</ExportFormatSpecification>
EOF
cat > "$HOME/.config/ardour7/export/check.preset" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="0c5d2e7a-8a4b-4f0e-b7a4-5d2c9e1f3a60" name="Check">
  <ExportFormat id="6b1f0c43-3f4e-4c55-9a51-2f0b8f5a7e01"/>
  <ExportFilename><Folder relative="1" path="export"/><Field name="timespan" enabled="1"/></ExportFilename>
</ExportPreset>
EOF
# The scan cache must be newer than the module, and only the scanner writes it.
cp -r "$bundle" "$HOME/.vst3/"
copy="$HOME/.vst3/$(basename "$bundle")"
find "$copy" -exec touch -h -d "@$(($(date +%s) - 60))" {} +
if ! LD_LIBRARY_PATH="$lib_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$scanner" -f "$copy" > "$work/scan.log" 2>&1 \
    || ! grep -q "Found Plugin" "$work/scan.log"; then
    echo "Ardour's VST3 scanner did not find the bundle:" >&2
    tail -n 20 "$work/scan.log" >&2
    exit 1
fi

export ZYV_SESSION_NAME="base" ZYV_PLUGIN_NAME="ZYV Kavrel"
export ZYV_EXPORT_START=24000 ZYV_EXPORT_SAMPLES=96000
export ZYV_EXPORT_PRESET="0c5d2e7a-8a4b-4f0e-b7a4-5d2c9e1f3a60"

# Runs the Lua tool with a time limit; sets rc.
run_ardour() {
    timeout -s KILL 180 "$ardour_lua" "$lua_script" > "$1" 2>&1
    rc=$?
}

# Prints the number of leading frames in which every channel is zero.
zero_head() {
    python3 - "$1" << 'EOF'
import array, sys, wave
with wave.open(sys.argv[1], "rb") as w:
    channels, frames = w.getnchannels(), w.getnframes()
    samples = array.array("h", w.readframes(frames))
head = 0
while head < frames and not any(samples[head * channels:(head + 1) * channels]):
    head += 1
print(head)
EOF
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
        # At most one miss in 16.
        if [ $((16 * good)) -lt $((15 * runs)) ]; then failed=$((failed + 1)); fi
    done
done

[ "$failed" -eq 0 ] || { echo "FAILED: $failed cases"; exit 1; }
