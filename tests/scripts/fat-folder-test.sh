#!/usr/bin/env bash
# What the standalone writes into a folder whose file system holds no Unix modes (a FAT image
# mounted through FUSE, where a change of mode fails with ENOSYS): an existing report, state,
# capture output and parameter dump is replaced, keeping what the file system gives it.
#   fat-folder-test.sh <standalone>
# Exits 77 (skipped) where fusefat, mkfs.fat or a usable /dev/fuse is missing.
set -u
app="$(realpath "$1")"
skip() { echo "skipped: $1"; exit 77; }
command -v fusefat >/dev/null || skip "fusefat is not installed"
command -v mkfs.fat >/dev/null || skip "mkfs.fat (dosfstools) is not installed"
[ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse is not usable"

work="$(mktemp -d)"
fat="$work/fat"
unmount() { for m in "$fat" "$work/other"; do fusermount -u "$m" 2>/dev/null || umount "$m" 2>/dev/null; done; }
trap 'unmount; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$fat"
cd "$work" || exit 1
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; echo "  rc=$rc err: $(tail -n 3 <<<"$err")"; fail=1; return 1; fi; }
run() { timeout 300 "$app" "$@" >"$work/out" 2>"$work/err"; rc=$?; out="$(cat "$work/out")"; err="$(cat "$work/err")"; }

truncate -s 64M fat.img && mkfs.fat fat.img >/dev/null || { echo "FAIL: cannot make the FAT image"; exit 1; }
fusefat -o rw+ fat.img "$fat" >mount.log 2>&1 || skip "a FAT image cannot be mounted through FUSE here: $(tail -n 1 mount.log)"
# The case this test is about: the folder takes files but refuses every change of mode.
echo probe >"$fat/probe" && ! chmod 644 "$fat/probe" 2>/dev/null \
    || { echo "FAIL: the mounted folder does not behave as FAT through FUSE"; exit 1; }
rm -f "$fat/probe"

ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=0.5:sample_rate=48000" -ac 2 -c:a pcm_f32le in.wav \
    || { echo "FAIL: cannot make the fixture"; exit 1; }

# Each report replaced again and again; a replaced file is whole each time and no copy is left.
printf '{"an": "older report"}' >"$fat/r.json"
printf 'an older summary\r\n' >"$fat/r.csv"
printf '<p>an older page</p>' >"$fat/r.html"
rounds=10 written=0
for round in $(seq "$rounds"); do
    run --check-file=in.wav --check-json="$fat/r.json" --check-csv="$fat/r.csv" --check-html="$fat/r.html"
    [ $rc -eq 0 ] && jq -e '.files[0].file | endswith("in.wav")' "$fat/r.json" >/dev/null && grep -q "in.wav" "$fat/r.csv" \
        && grep -q "ZYV File Check" "$fat/r.html" && written=$((written + 1))
done
echo "[ figures ] $written of $rounds runs replaced all three reports in the FAT folder"
check "reports over older ones in a FAT folder are replaced, every time" '[ $written -eq $rounds ]'

printf 'VC2!older' >"$fat/s.state"
run --savePreset="$fat/s.state"
check "--savePreset over an older state in a FAT folder replaces it" '[ $rc -eq 0 ] && [ "$(head -c 4 "$fat/s.state")" = "VC2!" ] && [ "$(wc -c <"$fat/s.state")" -gt 100 ]'

cp in.wav "$fat/out.wav"
printf '0,1,1,1,1,1\n' >"$fat/m.csv"
run --capture --novideo --inputPath=in.wav --outputPath="$fat/out.wav" --measurementsPath="$fat/m.csv"
check "a capture over an older output and measurements in a FAT folder replaces both" \
    '[ $rc -eq 0 ] && ! cmp -s in.wav "$fat/out.wav" && [ "$(wc -l <"$fat/m.csv")" -gt 1 ]'

printf '{}' >"$fat/params.json"
run --dump-param-traits --dump-param-traits-path="$fat/params.json"
check "--dump-param-traits over an older dump in a FAT folder replaces it" '[ $rc -eq 0 ] && grep -q "floatEnumCount" "$fat/params.json"'

# Names that differ only by case are one file on FAT (FUSE numbers each spelling as its own inode):
# each pair below is refused before anything is written, and a file that was there is kept. In a
# folder that does not fold case (the control) the same command lines write two files.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1.5:sample_rate=48000" -ac 2 -c:a pcm_f32le long.wav \
    || { echo "FAIL: cannot make the fixture"; exit 1; }
printf '["%s"]' "$work/in.wav" >list.json
# what | the first name, "+" when it exists before the run | the second name | the command line in $d | the refusal
cases=(
    "capture output over its input|+in.wav|IN.WAV|--capture --novideo --inputPath=\$d/in.wav --outputPath=\$d/IN.WAV|must not be the same file"
    "capture export over its input|+in.wav|In.Wav|--capture --novideo --inputPath=\$d/in.wav --outputPath=\$d/out.wav --exportPath=\$d/In.Wav --load=1,0 --optimize=1,0.5 --export=1,1|must not be the same file"
    "capture export over the reference|+ref.wav|REF.WAV|--capture --novideo --inputPath=in.wav --outputPath=\$d/out.wav --referencePath=\$d/ref.wav --reference=1,0 --load=1,0 --optimize=1,0 --export=1,0 --exportPath=\$d/REF.WAV|must not be the same file as an input, the reference"
    "capture output over the reference|+ref.wav|Ref.Wav|--capture --novideo --inputPath=in.wav --outputPath=\$d/Ref.Wav --referencePath=\$d/ref.wav|must not be the same file as an input, the reference"
    "capture measurements over the reference|+ref.wav|REF.wav|--capture --novideo --inputPath=in.wav --outputPath=\$d/out.wav --referencePath=\$d/ref.wav --measurementsPath=\$d/REF.wav|must not be the same file as an input, the reference"
    "report over an input|+in.wav|IN.WAV|--check-file=\$d/in.wav --check-json=\$d/IN.WAV|cannot overwrite an input audio file"
    "report over the list of inputs|+list.json|LIST.JSON|--check-inputs=\$d/list.json --check-json=\$d/LIST.JSON|cannot overwrite the list of input files"
    "two reports, neither there yet|R.json|r.json|--check-file=in.wav --check-json=\$d/R.json --check-html=\$d/r.json|Two reports cannot be written to the same file"
    "two reports in one folder spelt two ways|sub/R.json|SUB/r.json|--check-file=in.wav --check-json=\$d/sub/R.json --check-html=\$d/SUB/r.json|Two reports cannot be written to the same file"
)
# Runs a case in folder $1 (emptied first, but for a folder "sub"); sets first, second, fixture, refusal.
run_case() {
    local d="$1" what name args
    IFS='|' read -r what name second args refusal <<<"$2"
    first="$d/${name#+}" second="$d/$second" fixture=""
    rm -rf "${d:?}"/* && mkdir "$d/sub" || return 1
    if [ "${name:0:1}" = + ]; then
        case "$first" in *.wav) fixture=long.wav ;; *) fixture=list.json ;; esac
        cp "$fixture" "$first"
    fi
    eval "run $args"
}
# What was there is unchanged; where nothing was, nothing was written.
kept() { if [ -n "$fixture" ]; then cmp -s "$fixture" "$first"; else [ "$(ls -A "$1")" = sub ] && [ -z "$(ls -A "$1/sub")" ]; fi; }
refused=0
for c in "${cases[@]}"; do
    run_case "$fat" "$c"
    check "FAT: ${c%%|*}: refused as one file, nothing lost" '[ $rc -ne 0 ] && grep -q "$refusal" <<<"$err" && kept "$fat"' \
        && refused=$((refused + 1))
done
echo "[ figures ] $refused of ${#cases[@]} pairs of names differing only by case refused as one file in the FAT folder"

plain="$work/plain"
mkdir -p "$plain" && echo probe >"$plain/probe"
if [ -e "$plain/PROBE" ]; then
    echo "skipped: the control, as $plain folds case itself"
else
    for c in "${cases[@]}"; do
        run_case "$plain" "$c"
        check "control ($(stat -f -c %T "$plain")): ${c%%|*}: two files" \
            '[ $rc -eq 0 ] && { [ -z "$fixture" ] || cmp -s "$fixture" "$first"; } && [ -s "$first" ] && [ -s "$second" ] && ! cmp -s "$first" "$second"'
    done
fi
rm -rf "${fat:?}"/*

# A driver whose mount type does not name FAT (FAT again, through a link of another name, standing
# in for "fuseblk" drivers that may or may not fold): its folder is asked what it lists, which
# answers where it holds a name with letters.
other="$work/other"
mkdir -p "$other"
ln -s "$(command -v fusefat)" "$work/casefs"
truncate -s 8M other.img && mkfs.fat other.img >/dev/null && "$work/casefs" -o rw+ other.img "$other" >>mount.log 2>&1 \
    || { echo "FAIL: cannot mount a second FAT image"; exit 1; }
check "the second mount's type names no FAT" 'grep -q " - fuse.casefs " /proc/self/mountinfo'
echo kept >"$other/Notes.txt"
run --check-file=in.wav --check-json="$other/R.json" --check-html="$other/r.json"
check "a folder whose mount type does not name FAT is judged by what it lists" \
    '[ $rc -ne 0 ] && grep -q "Two reports cannot be written to the same file" <<<"$err" && [ "$(ls -A "$other")" = Notes.txt ]'
fusermount -u "$other"

check "no copy is left in the FAT folder" '[ -z "$(ls -A "$fat" | grep "^\.")" ]'
exit $fail
