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
unmount() { fusermount -u "$fat" 2>/dev/null || umount "$fat" 2>/dev/null; }
trap 'unmount; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$fat"
cd "$work" || exit 1
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; echo "  rc=$rc err: $(tail -n 3 <<<"$err")"; fail=1; fi; }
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

check "no copy is left in the FAT folder" '[ -z "$(ls -A "$fat" | grep "^\.")" ]'
exit $fail
