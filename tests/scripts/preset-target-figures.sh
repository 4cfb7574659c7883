#!/usr/bin/env bash
# Figures, not a test: where each factory preset with a loudness target leaves the tests' synthetic
# programmes. Each programme is loaded, optimised and exported with the preset through the
# standalone's command line and the export is read by libebur128 (integrated LUFS; ACX by
# unweighted RMS); prints the distance from the preset's target and the share of the programme's
# short-term loudness inside the preset's source range.
#   preset-target-figures.sh <standalone> [parallel runs, default 2]
# ZYV_FIGURE_PROGRAMMES names fewer programmes (quiet-speech speech speech-16 music music-19
# classical loud-master).
# Needs g++, gcc and libebur128-dev; about three minutes a programme at four runs on a busy machine.
set -u
app="$(realpath "$1")"
jobs="${2:-2}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/out"
cd "$work" || exit 1

g++ -O2 -std=c++17 -I"$here/preset-targets" -I"$here/../audiofile" "$here/preset-targets/programmes.cc" -lebur128 -o programmes || exit 1
gcc -O2 "$here/preset-targets/meter.c" -lebur128 -lm -o meter || exit 1
./programmes || exit 1

# name | source min | source max | target (the middle of the target range)
cat > presets.txt <<'LIST'
Narration - ACX Chapter|-30.5|-10.5|-20.5
Mastering - Spotify Reference (Stereo)|-24|-4|-14
Mastering - SoundCloud Reference (Stereo)|-24|-4|-14
Mastering - Tidal Reference (Stereo)|-24|-4|-14
Mastering - YouTube Reference (Stereo)|-24|-4|-14
Mastering - Amazon Music Reference (Stereo)|-24|-4|-14
Mastering - Deezer Reference (Stereo)|-25|-5|-15
Mastering - Apple Music Reference (Stereo)|-26|-6|-16
Creator - Social Media Short Form (Stereo)|-26|-6|-16
Narration - Podcast Episode (Stereo)|-26|-6|-16
Narration - Podcast Episode (Mono)|-29|-9|-19
Broadcast - EBU R 128 Programme|-33|-13|-23
Broadcast - ATSC A/85 Short Form|-34|-14|-24
LIST

programmes="${ZYV_FIGURE_PROGRAMMES:-quiet-speech speech speech-16 music music-19 classical loud-master}"

run() {
    local programme=$1 index=$2 name lo hi target
    IFS='|' read -r name lo hi target <<< "$(sed -n "${index}p" presets.txt)"
    local tag="out/$programme.$index"
    "$app" --capture --novideo --inputPath="$programme.wav" --outputPath="$tag.render.wav" --capturePreset="$name" \
        --load=1,0 --optimize=1,0 --export=1,0 --exportPath="$tag.export.wav" > "$tag.log" 2>&1 || { echo "$tag failed" >&2; return; }
    local inside level
    inside=$(./meter "$programme.wav" "$lo" "$hi" | sed 's/.*inside //')
    if [ "$index" = 1 ]; then level=$(./meter "$tag.export.wav" | awk '{print $8}'); else level=$(./meter "$tag.export.wav" | awk '{print $2}'); fi
    echo "$index|$programme|$(awk -v l="$level" -v t="$target" 'BEGIN { printf "%+.1f", l - t }')|$inside" > "$tag.row"
    rm -f "$tag.render.wav" "$tag.export.wav"
}
export -f run
export app

for p in $programmes; do for i in $(seq 1 13); do echo "$p $i"; done; done | xargs -P "$jobs" -n 2 bash -c 'run "$0" "$1"'

printf '%-44s' "export minus target, LU (short-term inside)"
for p in $programmes; do printf ' %14s' "$p"; done
echo
for i in $(seq 1 13); do
    printf '%-44s' "$(sed -n "${i}p" presets.txt | cut -d'|' -f1)"
    for p in $programmes; do
        IFS='|' read -r _ _ off inside < "out/$p.$i.row" 2>/dev/null || { printf ' %14s' "-"; continue; }
        printf ' %14s' "$off ($inside%)"
    done
    echo
done
