#!/usr/bin/env bash
# Names of the standalone's files judged by what they lead to:
#   same-file-test.sh <standalone> --names   a report, state, capture WAV, export and measurements file
#       named with 242 to 255 bytes are written whole, a name of 256 bytes is refused with the reason, and
#       every one of them at a path of 4,095 bytes is written.
#   same-file-test.sh <standalone> --mount   a folder mounted a second time (a bind mount in a mount
#       namespace of the test's own) is the same folder: a capture over its input and two reports
#       into one file are refused before anything is written. Exits 77 (skipped) where no mount
#       namespace can be made.
set -u
app="$(realpath "$1")"
mode="${2:---names}"
skip() { echo "skipped: $1"; exit 77; }

if [ "$mode" = "--mount" ] && [ "${ZYV_SAME_FILE_NAMESPACE:-}" != 1 ]; then
    command -v unshare >/dev/null || skip "unshare is not installed"
    # Root mounts in a namespace of its own; another user maps itself to root in a user namespace.
    for how in "--mount" "--mount --map-root-user"; do
        # shellcheck disable=SC2086
        if unshare $how --propagation private true 2>/dev/null; then
            ZYV_SAME_FILE_NAMESPACE=1 exec unshare $how --propagation private bash "$0" "$@"
        fi
    done
    skip "no mount namespace can be made here (unshare --mount was refused)"
fi

work="$(mktemp -d)"
trap 'umount "$work/mnt" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/src" "$work/mnt"
cd "$work" || exit 1
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; echo "  rc=$rc err: $(tail -n 3 <<<"$err" | cut -c 1-300)"; fail=1; fi; }
run() { timeout 300 "$app" "$@" >"$work/out" 2>"$work/err"; rc=$?; err="$(cat "$work/err")"; }

ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=0.5:sample_rate=48000" -ac 2 -c:a pcm_f32le src/a.wav \
    || { echo "FAIL: cannot make the fixture"; exit 1; }
cp src/a.wav kept.wav
samples() { ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=duration_ts -of csv=p=0 "$1"; }
input_samples="$(samples src/a.wav)"

# A name of <bytes> bytes ending in <extension>, of a letter repeated; "é" (two bytes) makes a name
# cut short between the bytes of a character go wrong. Lengths count bytes here.
export LC_ALL=C
name_of() {
    local bytes="$1" extension="$2" letter="${3:-n}" name=""
    while [ $(( ${#name} + ${#letter} + ${#extension} )) -le "$bytes" ]; do name+="$letter"; done
    while [ $(( ${#name} + ${#extension} )) -lt "$bytes" ]; do name="x$name"; done
    printf '%s%s' "$name" "$extension"
}

# Writes every kind at the paths given (the capture's export is the WAV's name with "x" before its
# extension); checks each was written whole.
write_all_four() {
    local what="$1" wav="$2" csv="$3" json="$4" state="$5"
    local exported="${wav%.wav}x.wa"
    run --capture --novideo --inputPath=src/a.wav --outputPath="$wav" --measurementsPath="$csv" \
        --exportPath="$exported" --load=,0 --optimize=,0.05 --export=,0.1
    check "$what: the capture WAV is written, as long as its input and processed" \
        '[ $rc -eq 0 ] && [ "$(samples "$wav")" = "$input_samples" ] && ! cmp -s src/a.wav "$wav"'
    check "$what: the capture's export is written" '[ $rc -eq 0 ] && [ "$(samples "$exported")" = "$input_samples" ]'
    check "$what: the measurements file is written, a row per block" '[ $rc -eq 0 ] && [ "$(wc -l <"$csv")" -gt 10 ]'
    run --check-file=src/a.wav --check-json="$json"
    check "$what: the report is written" '[ $rc -eq 0 ] && jq -e ".files[0].complete == true" "$json" >/dev/null'
    run --savePreset="$state"
    check "$what: the state file is written" '[ $rc -eq 0 ] && [ "$(head -c 4 "$state")" = "VC2!" ] && [ "$(wc -c <"$state")" -gt 100 ]'
}

if [ "$mode" = "--names" ]; then
    mkdir names
    for bytes in 242 250 255; do
        for letter in n é; do
            [ "$letter" = "é" ] && [ "$bytes" != 255 ] && continue
            write_all_four "names of $bytes bytes ($letter)" "names/$(name_of "$bytes" .wav "$letter")" \
                "names/$(name_of "$bytes" .csv "$letter")" "names/$(name_of "$bytes" .json "$letter")" \
                "names/$(name_of "$bytes" .state "$letter")"
        done
    done
    check "no hidden copy is left beside the long names" '[ -z "$(ls -A names | grep "^\.")" ]'

    # One byte more than a name may have: refused, and the message says why.
    long="names/$(name_of 256 .wav)"
    run --capture --novideo --inputPath=src/a.wav --outputPath="$long"
    check "a capture WAV named with 256 bytes is refused with the reason" '[ $rc -eq 1 ] && grep -q "File name too long" <<<"$err"'
    run --capture --novideo --inputPath=src/a.wav --outputPath=names/short.wav --measurementsPath="names/$(name_of 256 .csv)"
    check "a measurements file named with 256 bytes is refused with the reason" '[ $rc -ne 0 ] && grep -q "File name too long" <<<"$err"'
    run --check-file=src/a.wav --check-json="names/$(name_of 256 .json)"
    check "a report named with 256 bytes is refused with the reason" '[ $rc -eq 2 ] && grep -q "File name too long" <<<"$err"'
    run --savePreset="names/$(name_of 256 .state)"
    check "a state file named with 256 bytes is refused with the reason" '[ $rc -ne 0 ] && grep -q "File name too long" <<<"$err"'

    # Paths of 4,095 bytes, one under the system's limit: folders of 200 bytes, then names that end
    # the path at that length.
    deep="$work"
    while [ $(( 4095 - ${#deep} )) -gt 240 ]; do deep+="/$(name_of 200 "")"; done
    mkdir -p "$deep"
    rest=$(( 4095 - ${#deep} - 1 ))
    write_all_four "paths of 4,095 bytes" "$deep/$(name_of $rest .wav)" "$deep/$(name_of $rest .csv)" \
        "$deep/$(name_of $rest .json)" "$deep/$(name_of $rest .state)"
    deepWav="$deep/$(name_of $rest .wav)"
    check "the deep path is 4,095 bytes" '[ ${#deepWav} -eq 4095 ]'
    exit $fail
fi

# --mount: the input's folder at a second path.
mount --bind src mnt || skip "a bind mount was refused here"
check "the second path shows the same folder" '[ "$(stat -c %d:%i src)" = "$(stat -c %d:%i mnt)" ]'

run --capture --novideo --inputPath=src/a.wav --outputPath=mnt/a.wav
check "a capture whose output is its input through the second path is refused, the input untouched" \
    '[ $rc -eq 1 ] && grep -q "must not be the same file as an input" <<<"$err" && cmp -s kept.wav src/a.wav'
run --capture --novideo --inputPath=src/a.wav --outputPath=src/out.wav --measurementsPath=mnt/out.wav
check "a capture whose measurements go into its output through the second path is refused" \
    '[ $rc -eq 1 ] && grep -q "must not be the same file" <<<"$err" && [ ! -e src/out.wav ]'

# name | arguments | message
while IFS='|' read -r what arguments message; do
    # shellcheck disable=SC2086
    run --check-file=src/a.wav $arguments
    check "$what" '[ $rc -eq 2 ] && [ "$err" = "$message" ] && [ -z "$(ls src | grep -v "^a.wav$")" ] && cmp -s kept.wav src/a.wav'
done <<'CASES'
two reports, one through the second path, are refused before anything is written|--check-json=src/r.out --check-html=mnt/r.out|Two reports cannot be written to the same file.
two reports in a folder not made yet, one through the second path, are refused|--check-json=src/new/r.out --check-csv=mnt/new/r.out|Two reports cannot be written to the same file.
a report over the input through the second path is refused|--check-csv=mnt/a.wav|A report cannot overwrite an input audio file.
CASES

run --check-file=src/a.wav --check-json=src/r.json --check-html=mnt/r.html
check "two reports of two names through the second path are both written" '[ $rc -eq 0 ] && [ -s src/r.json ] && [ -s src/r.html ]'
exit $fail
