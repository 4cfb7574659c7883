#!/usr/bin/env bash
# Capture runs of the standalone program on a short fixture (run under xvfb-run):
#   capture-run-test.sh <standalone> [--videos]
# Bad command lines exit 1 with a message and leave nothing behind (a script that cannot run as
# timed exits 2); a run without video writes the processed WAV (as long as the input) and a row per
# block into the CSV. With --videos only a full run is made instead, which also writes a 720p and a
# square video (checked with ffprobe) and a screenshot, while its script exports the file (the
# export's blocks do not move the video's frame clock), follows the changed controls and shows a
# text bubble; then, as root, videos into a full tmpfs fail with the reason and leave nothing.
set -u
app="$(realpath "$1")"
videos="${2:-}"
work="$(mktemp -d)"
trap 'umount "$work/full" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/videos"
cd "$work" || exit 1
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1.5:sample_rate=48000" -ac 2 -c:a pcm_f32le in.wav \
    || { echo "FAIL: cannot make the fixture"; exit 1; }
printf 'plain text' > notes.txt
mkdir -p folder.wav

samples() { ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=duration_ts -of csv=p=0 "$1"; }

if [ "$videos" != "--videos" ]; then
# Each bad command line: exit 1, a message on standard error, and the output path untouched.
check_refused() {
    local expected="$1"; shift
    rm -f out.wav
    timeout 60 "$app" --capture --novideo "$@" >stdout.txt 2>stderr.txt
    local rc=$?
    if [ "$rc" -ne 1 ]; then fail "exit $rc (not 1) for: $*"; cat stderr.txt; return; fi
    grep -q -- "$expected" stderr.txt || { fail "no \"$expected\" for: $*"; cat stderr.txt; }
    [ ! -e out.wav ] || fail "an output was written for: $*"
}

check_refused "needs an input file"             --outputPath=out.wav
check_refused "needs an output path"            --inputPath=in.wav
check_refused "input file not found"            --inputPath=missing.wav --outputPath=out.wav
check_refused "not a WAV or FLAC file"          --inputPath=notes.txt --outputPath=out.wav
check_refused "same file"                       --inputPath=in.wav --outputPath=in.wav
check_refused "refuses to replace notes.txt: it exists and is not a WAV file" --inputPath=in.wav --outputPath=notes.txt
check_refused "refuses to replace folder.wav: it is a folder" --inputPath=in.wav --outputPath=folder.wav
# The script's export: never a device, a pipe, a link or a document (/dev/full is only looked at).
mkfifo pipe.wav
cp in.wav kept.wav; ln -s kept.wav link.wav
for target in /dev/full pipe.wav link.wav notes.txt; do
    check_refused "Capture export refuses to replace $target: " --inputPath=in.wav --outputPath=out.wav \
        --exportPath="$target" --load=1,0 --optimize=1,0.5 --export=1,1
done
[ -p pipe.wav ] && [ -L link.wav ] && cmp -s in.wav kept.wav || fail "a refused export target was changed"
timeout 60 "$app" --capture --novideo --inputPath=in.wav --outputPath=out.wav --exportPth=x.wav >stdout.txt 2>stderr.txt
rc=$?
[ "$rc" -eq 2 ] && grep -q -- "Unknown option: --exportPth=x.wav" stderr.txt && [ ! -e out.wav ] \
    || { fail "a mistyped capture option exited $rc"; cat stderr.txt; }
check_refused "finite numbers for its value and times: --inputGain=nan" --inputPath=in.wav --outputPath=out.wav --inputGain=nan
# Values and times that are no numbers are refused the same way, naming the argument, never read as 0.
for bad in --inputGain=abc --inputGain=0x10 --knee=12abc --dryWet=50,soon --knee=6,0,1:30 --special:8=fast,0; do
    check_refused "finite numbers" --inputPath=in.wav --outputPath=out.wav "$bad"
    [ "$(cat stderr.txt)" = "Capture automation needs finite numbers for its value and times: $bad" ] \
        || { fail "not the exact refusal for $bad"; cat stderr.txt; }
done
check_refused "folder does not exist"           --inputPath=in.wav --outputPath=nowhere/out.wav
check_refused "must not contain"                --inputPath=in.wav --outputPath=out.wav --captureName=../up
check_refused "sidechain is not supported"      --inputPath=in.wav --outputPath=out.wav --sidechainPath=in.wav
check_refused "Capture preset not found: Nope"  --inputPath=in.wav --outputPath=out.wav --capturePreset=Nope
# A user preset whose "options" are a list is left out at the start with the notice: the capture
# names it as not found, never reads into it.
mkdir -p "$HOME/.config"
python3 - "$HOME/.config/ZYV Kavrel.global.settings" <<'PY'
import sys, html
value = '{"presets": [{"name": "Odd", "user": true, "options": []}, {"name": "Mine", "user": true, "options": [1]}]}'
open(sys.argv[1], 'w').write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="presets" val="%s"/>\n</PROPERTIES>\n'
                             % html.escape(value, quote=True))
PY
check_refused "Capture preset not found: Odd"   --inputPath=in.wav --outputPath=out.wav --capturePreset=Odd
grep -q "could not be read whole" stderr.txt || { fail "no notice of the preset left out"; cat stderr.txt; }
rm -f "$HOME/.config/ZYV Kavrel.global.settings"*
check_refused "Unknown capture view: nowhere"   --inputPath=in.wav --outputPath=out.wav "--captureView=nowhere,0.1"
check_refused "needs --exportPath"              --inputPath=in.wav --outputPath=out.wav --load=,0 --export=,0.5
[ "$(cat notes.txt)" = "plain text" ] || fail "a refused output was changed"

# A script command timed where no block of the input runs it (past the end, before the start, after
# the script stops) refuses the run with exit 2 naming it, and nothing is written; so does an export
# path that no command writes.
check_script_refused() {
    local expected="$1"; shift
    rm -f out.wav export.wav
    timeout 60 "$app" --capture --novideo --inputPath=in.wav --outputPath=out.wav --exportPath=export.wav "$@" >stdout.txt 2>stderr.txt
    local rc=$?
    if [ "$rc" -ne 2 ]; then fail "exit $rc (not 2) for: $*"; cat stderr.txt; return; fi
    grep -qF -- "$expected" stderr.txt || { fail "no \"$expected\" for: $*"; cat stderr.txt; }
    [ ! -e out.wav ] && [ ! -e export.wav ] || fail "an output was written for: $*"
}
for bad in --export=1,99999 --export=1,1e30 --export=1,0:0:99 --export=1,-5 --export=1,1,0.5; do
    check_script_refused "Capture script command \"export\" is timed where it never runs: $bad (" --load=,0 --optimize=,0.1 "$bad"
done
check_script_refused "Capture script command \"export\" is timed where it never runs: --export=,1 (the script stops at 0.5" \
    --load=,0 --optimize=,0.1 --terminate=,0.5 --export=,1
check_script_refused "Capture export export.wav is never written: the script has no \"export\" command"

# A run without video: the WAV is as long as the input, the CSV has rows.
rm -f out.wav
if timeout 120 "$app" --capture --novideo --inputPath=in.wav --outputPath=out.wav --measurementsPath=m.csv 2>stderr.txt; then
    [ "$(samples out.wav)" = "$(samples in.wav)" ] || fail "output length $(samples out.wav) != input $(samples in.wav)"
    rows=$(wc -l < m.csv)
    [ "$rows" -gt 10 ] || fail "only $rows measurement rows"
    grep -qvE '^[0-9]+(,[0-9]+\.[0-9]{6}){5}$' m.csv && fail "a malformed CSV row: $(grep -vE '^[0-9]+(,[0-9]+\.[0-9]{6}){5}$' m.csv | head -1)"
else
    fail "the run without video exited $?"; cat stderr.txt
fi

# 64 channels, the most a file may have, load, optimise and export within a 4 GB address space: a
# channel's meters take the pages they write, not every page they might. With far less room the
# run ends at the load, naming the memory it lacked.
sox -n -r 48000 -b 16 -c 64 wide.wav synth 1 pinknoise vol 0.3 || fail "cannot make the 64-channel fixture"
rm -f out.wav wide-export.wav
if prlimit --as=4294967296 timeout 600 "$app" --capture --novideo --inputPath=wide.wav --outputPath=out.wav \
        --exportPath=wide-export.wav --load=1,0 --optimize=1,0.2 --export=1,0.5 >stdout.txt 2>stderr.txt; then
    [ "$(samples wide-export.wav)" = "$(samples wide.wav)" ] || fail "the 64-channel export's length differs"
else
    fail "64 channels within 4 GB of address space exited $?"; cat stderr.txt
fi
rm -f out.wav wide-export.wav
prlimit --as=1610612736 timeout 600 "$app" --capture --novideo --inputPath=wide.wav --outputPath=out.wav \
    --exportPath=wide-export.wav --load=1,0 --optimize=1,0.2 --export=1,0.5 >stdout.txt 2>stderr.txt
rc=$?
[ "$rc" -eq 1 ] && grep -q "^Capture load failed: wide.wav (Error: Not enough memory to load wide.wav" stderr.txt \
    && ! grep -q "No analysed audio file" stderr.txt && [ ! -e wide-export.wav ] \
    || { fail "64 channels within 1.5 GB of address space: exit $rc, not the load's memory failure"; cat stderr.txt; }
fi

if [ "$videos" = "--videos" ]; then
    rm -rf out.wav m.csv agents videos/*
    # Instrumented builds draw and encode many times slower: their entry gives a longer limit.
    if ZYV_TEMP_RUN="$work/videos" timeout "${ZYV_VIDEO_RUN_LIMIT:-600}" "$app" --capture --captureName=run --inputPath=in.wav --outputPath=out.wav \
            --measurementsPath=m.csv --720p --qmo-square --screenshot \
            --exportPath=export.wav --load=,0 --export=,0.5 --startPlayback=0,1 \
            --autoPanZoom=1,0 --knee=6,0.3,0.9 "--textBubble='Hello, world',0.2,1.2" 2>stderr.txt; then
        [ "$(samples out.wav)" = "$(samples in.wav)" ] || fail "video run: output length differs"
        for spec in "720p 1280,720" "qmo-square 1080,1080"; do
            set -- $spec
            file="videos/tmp.run-$1.mkv"
            [ -s "$file" ] || { fail "no video $file"; continue; }
            info=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 "$file")
            IFS=, read -r width height rate frames <<<"$info"
            [ "$width,$height" = "$2" ] || fail "$file is ${width}x$height"
            [ "$rate" = "60/1" ] || fail "$file runs at $rate"
            # ceil(1.5 s x 60) = 90 frames, one either way.
            [ "$frames" -ge 89 ] && [ "$frames" -le 91 ] || fail "$file has $frames frames"
        done
        [ -s agents/Kavrel.png ] || fail "no screenshot"
        [ "$(samples export.wav)" = "$(samples in.wav)" ] || fail "the script's export differs in length"
    else
        fail "the video run exited $?"; cat stderr.txt
    fi

    # Videos into a file system with room for the encoder's first writes only: the run fails saying
    # why, and no cut video takes the video's name.
    mkdir -p full
    if mount -t tmpfs -o size=512k zyv-full full 2>/dev/null; then
        head -c $((448 * 1024)) /dev/zero > full/filler 2>/dev/null
        ZYV_TEMP_RUN="$work/full" timeout "${ZYV_VIDEO_RUN_LIMIT:-600}" "$app" --capture --captureName=full --inputPath=in.wav \
            --outputPath=out.wav --720p 2>stderr.txt
        rc=$?
        if [ "$rc" -eq 0 ] || ! grep -q "No space left on device" stderr.txt \
                || ! grep -q "^Capture video $work/full/tmp.full-720p.mkv is not written: " stderr.txt; then
            fail "videos into a full file system: exit $rc"; tail -n 5 stderr.txt
        fi
        [ "$(ls -A full)" = "filler" ] || fail "videos into a full file system left: $(ls -A full | tr '\n' ' ')"
        umount full
    else
        echo "skipped: videos into a full file system (no tmpfs can be mounted here)"
    fi
fi

[ "$failures" -eq 0 ] && echo "ok: capture runs" && exit 0
exit 1
