#!/usr/bin/env bash
# Names on the standalone's command line mean what the system means:
#   system-paths-test.sh <standalone>
# ".." after a linked folder (one and several levels) is read, checked and written where the system
# goes; a quoted name beginning with "~" is a name in the working folder, "~" and "~/x" the home
# folder; a value with blanks at its ends is refused naming it; a HOME that is no absolute path and
# a working folder that is gone are refused naming them, with no signal and nothing written; a list
# with text after it and a standard output redirected into an input are refused; 10,000 arguments
# are all read.
set -u
app="$(realpath "$1")"
unset DISPLAY WAYLAND_DISPLAY
work="$(mktemp -d)"
trap 'cd /; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
cd "$work" || exit 1
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; echo "  rc=$rc err: $(tail -n 3 <<<"$err" | cut -c 1-300)"; fail=1; fi; }
run() { timeout 300 "$app" "$@" >"$work/out" 2>"$work/err"; rc=$?; err="$(cat "$work/err")"; }
field() { python3 -c 'import json,sys; f=json.load(open(sys.argv[1]))["files"]; print(len(f) if sys.argv[2]=="count" else f[0][sys.argv[2]])' "$@"; }

# Two different files of one name: real/a.wav (half a second) and ./a.wav (a second).
mkdir -p real/sub/inner
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=0.5:sample_rate=48000" -c:a pcm_s16le real/a.wav \
    && ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=48000" -c:a pcm_s16le a.wav \
    || { echo "FAIL: cannot make the fixtures"; exit 1; }
ln -s real/sub lnk
ln -s lnk lnk2
ln -s real/sub/inner deep
cp real/a.wav kept-real.wav
cp a.wav kept-here.wav
unchanged() { cmp -s real/a.wav kept-real.wav && cmp -s a.wav kept-here.wav; }

# ".." after links: the file read is real/a.wav, the file written lies in real/.
while read -r name; do
    rm -f r.json
    run --check-file="$name" --check-json=r.json
    check "$name is read as real/a.wav" '[ $rc -eq 0 ] && [ "$(field r.json file)" = "$work/real/a.wav" ] && [ "$(field r.json frames)" = 24000 ]'
done <<'TABLE'
lnk/../a.wav
lnk2/../a.wav
deep/../../a.wav
lnk/inner/../../a.wav
TABLE
n=0
while read -r folder; do
    n=$((n + 1))
    run --check-file=a.wav --check-json="$folder/../w$n.json" --check-csv="$folder/../w$n.csv"
    check "$folder/../w$n.json is written in real/" '[ $rc -eq 0 ] && [ -s real/w$n.json ] && [ -s real/w$n.csv ] && [ ! -e w$n.json ] && [ ! -e w$n.csv ]'
done <<'TABLE'
lnk
lnk2
deep/..
TABLE
run --savePreset=lnk/../p.state
check "--savePreset=lnk/../p.state writes real/p.state" '[ $rc -eq 0 ] && [ -s real/p.state ] && [ ! -e p.state ]'
run --loadPreset=lnk2/../p.state --savePreset=deep/../../q.state
check "--loadPreset reads it back through another link" '[ $rc -eq 0 ] && [ -s real/q.state ] && [ ! -e q.state ]'

# The same-file guard judges the system's file: real/a.wav named through a link is the input.
run --check-file=real/a.wav --check-json=lnk/../a.wav
check "a report over the input named through a link is refused" '[ $rc -eq 2 ] && grep -q "cannot overwrite an input" <<<"$err" && unchanged'
run --check-file=lnk/../a.wav --check-html=real/a.wav
check "an input named through a link is the report's file" '[ $rc -eq 2 ] && grep -q "cannot overwrite an input" <<<"$err" && unchanged'
run --capture --novideo --inputPath=real/a.wav --outputPath=out.wav --exportPath=lnk/../a.wav --load=,0 --optimize=,0.05 --export=,0.1
check "a capture's export over its input named through a link is refused, and ./a.wav is left" \
    '[ $rc -ne 0 ] && [ $rc -lt 128 ] && grep -q "must not be the same file" <<<"$err" && unchanged && [ ! -e out.wav ]'
run --capture --novideo --inputPath=lnk2/../a.wav --outputPath=lnk/../o.wav
check "a capture reads and writes through links where the system goes" \
    '[ $rc -eq 0 ] && [ -s real/o.wav ] && [ ! -e o.wav ] && [ "$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 real/o.wav)" = 24000 ]'
check "no file of the user's was replaced by the link runs" 'unchanged'

# Names that begin with "~": in the working folder, read and written alike; "~" and "~/x" the home folder.
cp a.wav '~in.wav'
while IFS='|' read -r option written; do
    rm -rf "$written"
    run --check-file='~in.wav' "$option"
    check "$option is written at $written" '[ $rc -eq 0 ] && [ -s "$written" ]'
done <<TABLE
--check-json=~r.json|$work/~r.json
--check-json=~mail/r.json|$work/~mail/r.json
--check-json=~nouser/x.json|$work/~nouser/x.json
--check-csv=~root/r.csv|$work/~root/r.csv
--check-json=~/r.json|$HOME/r.json
TABLE
check "~in.wav is read in the working folder" '[ "$(field "$HOME/r.json" file)" = "$work/~in.wav" ]'
run --savePreset='~p.state'
check "--savePreset=~p.state writes ./~p.state" '[ $rc -eq 0 ] && [ -s "$work/~p.state" ]'
run --check-file=a.wav --check-json='~'
check "--check-json=~ names the home folder, no file" '[ $rc -eq 2 ] && [ -z "$(ls "$HOME" | grep -v r.json)" ]'

# Blanks at the ends of a value: refused naming the argument; nothing read or replaced.
echo keep >r.json
echo keep >p.state
padded=(
    "--check-file=a.wav" "--check-json=r.json "
    "--check-file=a.wav " "--check-json=r.json"
    "--check-file= a.wav" "--check-json=r.json"
    " --check-file=a.wav" "--check-json=r.json"
    "--check-file=a.wav" $'--check-json=r.json\t'
    "--savePreset=p.state " "--resetParams"
    "--capture" "--outputPath=p.state "
)
for ((i = 0; i < ${#padded[@]}; i += 2)); do
    first="${padded[i]}" second="${padded[i + 1]}"
    run "$first" "$second"
    check "[$first] [$second] is refused naming it" \
        '[ $rc -eq 2 ] && grep -qF "has blanks at the ends of its value" <<<"$err" && { grep -qF "\"$first\"" <<<"$err" || grep -qF "\"$second\"" <<<"$err"; } && [ "$(cat r.json)" = keep ] && [ "$(cat p.state)" = keep ] && unchanged'
done

# A HOME that is no absolute path, and a working folder that is gone: refused naming them, no signal,
# nothing written anywhere.
for home in '~' '~/x' '' 'relative/x'; do
    HOME="$home" run --savePreset="$work/h.state"
    check "HOME='$home' --savePreset is refused naming HOME" \
        '[ $rc -eq 2 ] && grep -q "HOME" <<<"$err" && [ ! -e "$work/h.state" ] && [ ! -e "$work/relative" ] && [ ! -e "$work/~/" ]'
    HOME="$home" run --check-file="$work/a.wav" --check-json="$work/h.json"
    check "HOME='$home' --check-file is refused naming HOME" '[ $rc -eq 2 ] && grep -q "HOME" <<<"$err" && [ ! -e "$work/h.json" ]'
done
mkdir gone
(cd gone && rmdir "$work/gone" && timeout 300 "$app" --check-file=a.wav --check-json=r.json >"$work/out" 2>"$work/err"); rc=$?; err="$(cat "$work/err")"
check "a working folder that is gone is refused naming it" '[ $rc -eq 2 ] && grep -q "working folder is gone" <<<"$err" && [ "$(cat r.json)" = keep ]'
(mkdir "$work/gone2" && cd "$work/gone2" && rmdir "$work/gone2" && timeout 300 "$app" --savePreset="$work/g.state" >"$work/out" 2>"$work/err"); rc=$?; err="$(cat "$work/err")"
check "... on every road" '[ $rc -eq 2 ] && grep -q "working folder is gone" <<<"$err" && [ ! -e "$work/g.state" ]'

# A list with text after it is no list; white space after it is nothing.
while IFS= read -r list; do
    printf '%s' "$list" >list.json
    run --check-inputs=list.json --check-json=l.json
    check "--check-inputs holding $list is refused" '[ $rc -eq 2 ] && grep -q "requires a nonempty JSON array" <<<"$err" && [ ! -e l.json ]'
done <<'TABLE'
["a.wav"] ["real/a.wav"]
["a.wav"],["real/a.wav"]
["a.wav"]]
["a.wav"] x
{"a.wav": 1} {"real/a.wav": 1}
TABLE
printf '["a.wav", "real/a.wav"]\n\t \n' >list.json
run --check-inputs=list.json --check-json=l.json
check "a list followed by white space is read whole" '[ $rc -eq 0 ] && [ "$(field l.json count)" = 2 ]'

# Standard output redirected into an input (or the list) is judged as a report file is.
timeout 300 "$app" --check-file=a.wav >>a.wav 2>"$work/err"; rc=$?; err="$(cat "$work/err")"
check "--check-file=a.wav >>a.wav is refused" '[ $rc -eq 2 ] && grep -q "cannot overwrite an input" <<<"$err" && unchanged'
timeout 300 "$app" --check-file=lnk/../a.wav >>real/a.wav 2>"$work/err"; rc=$?; err="$(cat "$work/err")"
check "... through a link too" '[ $rc -eq 2 ] && unchanged'
cp list.json kept-list.json
timeout 300 "$app" --check-inputs=list.json >>list.json 2>"$work/err"; rc=$?; err="$(cat "$work/err")"
check "--check-inputs=list.json >>list.json is refused" '[ $rc -eq 2 ] && grep -q "list of input files" <<<"$err" && cmp -s list.json kept-list.json'
timeout 300 "$app" --check-file=a.wav >stdout.json 2>"$work/err"; rc=$?; err="$(cat "$work/err")"
check "standard output into another file is written" '[ $rc -eq 0 ] && [ "$(field stdout.json count)" = 1 ]'

# 10,000 arguments are all read (their time is the benchmark's: bench BM_CommandLineStart).
args=()
for i in $(seq 1 10000); do args+=("--check-file=many/missing-input-file-of-the-batch-number-$i.wav"); done
run "${args[@]}" --check-json=many.json
check "10,000 --check-file arguments are all reported" '[ $rc -eq 2 ] && [ "$(field many.json count)" = 10000 ]'

exit $fail
