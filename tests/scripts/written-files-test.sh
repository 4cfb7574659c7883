#!/usr/bin/env bash
# What the standalone writes never overwrites or loosens what the user owns (run under xvfb-run,
# for the capture's video and screenshot):
#   written-files-test.sh <standalone>
# Every refused write exits with a failure, says why, and leaves the target's bytes, mode and kind
# as they were; a replaced file keeps its mode.
set -u
app="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
cd "$work" || exit 1
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; echo "  rc=$rc err: $(tail -n 3 <<<"$err")"; fail=1; fi; }
# Every run is bounded: a hang (a FIFO waited on) is a failure, not a stuck job.
run() { timeout 300 "$app" "$@" >"$work/out" 2>"$work/err"; rc=$?; out="$(cat "$work/out")"; err="$(cat "$work/err")"; }
# Kind, mode, and the bytes of a path and of what a link there names.
snapshot() { stat -c '%F %a' "$1"; [ -L "$1" ] && readlink "$1"; [ -f "$1" ] && sha256sum <"$1"; true; }

ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=48000" -ac 2 -c:a pcm_f32le in.wav \
    && ffmpeg -loglevel error -f lavfi -i "testsrc=duration=0.1:size=16x16:rate=10" -c:v ffv1 older.mkv \
    || { echo "FAIL: cannot make the fixtures"; exit 1; }
printf 'a user document' >doc.txt
doc_before="$(snapshot doc.txt)"

# --- The capture's video: tmp.<name>.mkv in the working folder --------------------------------------
video="$work/tmp.t.mkv"
set_video() {
    rm -rf "$video"
    case "$1" in
        link) ln -s doc.txt "$video" ;;
        fifo) mkfifo "$video" ;;
        folder) mkdir "$video" ;;
        document) cp doc.txt "$video" ;;
        protected) cp older.mkv "$video"; chmod 444 "$video" ;;
    esac
}
for case in "link:it is a link; name the file it points to" "fifo:it is a device or pipe" "folder:it is a folder" \
            "document:it exists and is not a Matroska video" "protected:it is write-protected"; do
    kind="${case%%:*}" why="${case#*:}"
    set_video "$kind"
    before="$(snapshot "$video")"
    rm -f out.wav
    run --capture --captureName=t --inputPath=in.wav --outputPath=out.wav
    check "a capture refuses a video path that is a $kind, says why and leaves it" \
        '[ $rc -ne 0 ] && [ $rc -ne 124 ] && grep -qxF "Capture video $video is not written: $why." <<<"$err" && [ "$(snapshot "$video")" = "$before" ] && [ "$(snapshot doc.txt)" = "$doc_before" ]'
done
check "no private encoder folder is left" '[ -z "$(ls -A | grep "^\.tmp\.t\.mkv\.")" ]'

cp older.mkv "$video"; chmod 600 "$video"
run --capture --captureName=t --inputPath=in.wav --outputPath=out.wav
check "an older private video is replaced by the new one and stays private" \
    '[ $rc -eq 0 ] && ! cmp -s older.mkv "$video" && [ "$(stat -c %a "$video")" = 600 ] && ffprobe -v error -show_entries format=format_name -of csv=p=0 "$video" | grep -q matroska && [ -z "$(ls -A | grep "^\.tmp\.t\.mkv\.")" ]'

# The screenshot: agents/Kavrel.png.
mkdir -p agents; cp doc.txt agents/Kavrel.png
before="$(snapshot agents/Kavrel.png)"
run --capture --captureName=t --screenshot --inputPath=in.wav --outputPath=out.wav
check "a screenshot never replaces a document of another kind" \
    '[ $rc -ne 0 ] && grep -qF "Capture screenshot: The file \"$work/agents/Kavrel.png\" is not written: it exists and is not a PNG image." <<<"$err" && [ "$(snapshot agents/Kavrel.png)" = "$before" ]'

# --- A report over its own input ---------------------------------------------------------------------
printf '["%s"]' "$work/in.wav" >list.json
ln -s list.json list-link.json
mkdir -p sub
list_before="$(snapshot list.json)"
for report in --check-json=list.json --check-csv=list.json --check-html=list.json --check-json=list-link.json --check-csv=sub/../list.json; do
    run --check-inputs=list.json "$report"
    check "$report over the input list is refused and the list is kept" \
        '[ $rc -eq 2 ] && [ "$err" = "A report cannot overwrite the list of input files (--check-inputs)." ] && [ "$(snapshot list.json)" = "$list_before" ]'
done
run --check-inputs=list.json --check-json=report.json
check "a report beside the list is written" '[ $rc -eq 0 ] && grep -q "in.wav" report.json'

# --- Streams: pipes, terminals and the standard streams named by path are written into, never replaced ---
json_ok() { jq -e '.files[0].file | endswith("in.wav")' >/dev/null; }
rc_json="$(set -o pipefail; timeout 300 "$app" --check-file=in.wav --check-json=/dev/stdout 2>"$work/err" | jq . >piped.json; echo $?)"
check "--check-json=/dev/stdout into a pipe is read by jq" '[ "$rc_json" = 0 ] && json_ok <piped.json'
timeout 300 "$app" --check-file=in.wav --check-json=/dev/stdout >redirected.json 2>"$work/err"; rc=$?
check "--check-json=/dev/stdout redirected to a file writes it" '[ $rc -eq 0 ] && json_ok <redirected.json'
timeout 300 "$app" --check-file=in.wav --check-json=/dev/stderr 2>stderr.json >"$work/out"; rc=$?
check "--check-json=/dev/stderr is written into" '[ $rc -eq 0 ] && json_ok <stderr.json'
timeout 300 "$app" --check-file=in.wav --check-json=>(cat >substituted.json) >"$work/out" 2>"$work/err"; rc=$?
wait $!
timeout 300 "$app" --check-file=in.wav --check-csv=>(cat >substituted.csv) >"$work/out" 2>>"$work/err"; rc_csv=$?
wait $!
check "a shell's >(...) (/dev/fd/N) is written into" '[ $rc -eq 0 ] && [ $rc_csv -eq 0 ] && json_ok <substituted.json && grep -q "in.wav" substituted.csv'
mkfifo report.fifo
cat report.fifo >from-fifo.json & reader=$!
run --check-file=in.wav --check-json=report.fifo
wait $reader
check "a FIFO with a reader is written into and stays a FIFO" '[ $rc -eq 0 ] && json_ok <from-fifo.json && [ -p report.fifo ]'
ln -s /dev/stdout stdout-link.json
rc_json="$(set -o pipefail; timeout 300 "$app" --check-file=in.wav --check-json=stdout-link.json 2>"$work/err" | jq . >linked.json; echo $?)"
check "a link to /dev/stdout is written into" '[ "$rc_json" = 0 ] && json_ok <linked.json && [ -L stdout-link.json ]'
if command -v script >/dev/null; then
    script -qec "$(printf '%q' "$app") --check-file=in.wav --check-json=/dev/tty" /dev/null >tty.out 2>&1; rc=$?
    check "--check-json=/dev/tty on a terminal is written into" '[ $rc -eq 0 ] && grep -q "in.wav" tty.out'
fi
run --check-file=in.wav --check-json=/dev/null
check "--check-json=/dev/null is written into and stays a device" '[ $rc -eq 0 ] && [ -c /dev/null ]'
# A state is a file: a stream is not replaced by one.
rc_state="$(timeout 300 "$app" --savePreset=/dev/stdout 2>"$work/err" | cat >/dev/null; echo "${PIPESTATUS[0]}")"
check "--savePreset=/dev/stdout into a pipe is refused" '[ "$rc_state" != 0 ] && grep -qF "/dev/stdout\" is not written: it is a device or pipe." "$work/err"'

# --- Permissions: a replaced file keeps its mode; a write-protected one is refused by name ---------------
run --savePreset="$work/a.state"
cp a.state private.state; chmod 600 private.state
run --savePreset="$work/private.state"
check "--savePreset over a private state keeps it private" '[ $rc -eq 0 ] && [ "$(stat -c %a private.state)" = 600 ]'

cp a.state protected.state; chmod 444 protected.state
before="$(snapshot protected.state)"
run --savePreset="$work/protected.state"
check "--savePreset over a write-protected state is refused by name" \
    '[ $rc -ne 0 ] && grep -qxF "Failed to write state file: $work/protected.state (The file \"$work/protected.state\" is not written: it is write-protected.)" <<<"$err" && [ "$(snapshot protected.state)" = "$before" ]'

printf '{}' >protected.json; chmod 444 protected.json
before="$(snapshot protected.json)"
run --check-file=in.wav --check-json=protected.json
check "a report over a write-protected file is refused by name" \
    '[ $rc -eq 2 ] && grep -qxF "Failed to write file-check JSON: $work/protected.json (The file \"$work/protected.json\" is not written: it is write-protected.)" <<<"$err" && [ "$(snapshot protected.json)" = "$before" ]'

cp in.wav protected.wav; chmod 444 protected.wav
before="$(snapshot protected.wav)"
run --capture --novideo --inputPath=in.wav --outputPath=protected.wav
check "a capture output over a write-protected WAV is refused by name" \
    '[ $rc -ne 0 ] && grep -qxF "Capture output refuses to replace protected.wav: it is write-protected." <<<"$err" && [ "$(snapshot protected.wav)" = "$before" ]'

cp in.wav private.wav; chmod 600 private.wav
run --capture --novideo --inputPath=in.wav --outputPath=private.wav
check "a capture output over a private WAV keeps it private" '[ $rc -eq 0 ] && [ "$(stat -c %a private.wav)" = 600 ] && ! cmp -s in.wav private.wav'

# --- A report that never reached its reader is a report error: exit 2, the reason on standard error ------
# 400 names of the input make a report larger than a pipe holds.
mkdir -p many
for i in $(seq 400); do ln -f in.wav "many/$i.wav"; done
python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' "$work"/many/*.wav >many.json
closed="is not written: it names a stream that is not open."
while IFS=';' read -r what redirect code reason; do
    for target in "" --check-json=/dev/stdout; do
        eval "timeout 300 \"\$app\" --check-inputs=many.json $target 2>\"\$work/err\" $redirect; rc=\${PIPESTATUS[0]}"; err="$(cat "$work/err")"
        check "$what${target:+ ($target)}: exit $code, saying why" '[ "$rc" = "$code" ] && grep -qF -- "$reason" <<<"$err"'
    done
done <<TABLE
standard output cut off by its reader;| head -c 10 >/dev/null;2;(Broken pipe).)
standard output on a full device;>/dev/full;2;(No space left on device
standard output closed at start;>&-;2;$closed
TABLE
for what in "--dump-param-traits-path=/dev/stdout" "--dump-param-traits-path=stdout-link.json"; do
    timeout 300 "$app" --dump-param-traits "$what" >&- 2>"$work/err"; rc=$?; err="$(cat "$work/err")"
    check "a parameter dump into standard output closed at start ($what) fails with its code 1, saying why" '[ $rc -eq 1 ] && grep -qF "$closed" <<<"$err"'
done
timeout 300 "$app" --check-file=in.wav <&- 2>&- >stdin-closed.json; rc=$?
check "standard input and error closed at start take nothing from a report on standard output" '[ $rc -eq 0 ] && json_ok <stdin-closed.json'

# --- Two captures writing one measurements file at once: it is always one capture's whole file ----------
# A long capture is held (SIGSTOP) once it has begun its rows, a short one writes the same file from
# start to end meanwhile, then the long one goes on. Written in place, this left the short one's rows,
# a hole and the long one's rest; each keeps a copy of its own now, and the one whose copy comes second
# is told. Half the rounds replace an older file, half make a new one.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=30:sample_rate=48000" -ac 2 -c:a pcm_f32le in-long.wav
ffmpeg -loglevel error -f lavfi -i "sine=frequency=1000:duration=1:sample_rate=48000" -ac 2 -c:a pcm_f32le in-short.wav
run --capture --novideo --inputPath=in-long.wav --outputPath=long.wav --measurementsPath=alone-long.csv
run --capture --novideo --inputPath=in-short.wav --outputPath=short.wav --measurementsPath=alone-short.csv
check "each capture alone writes its measurements" '[ -s alone-long.csv ] && [ -s alone-short.csv ] && ! cmp -s alone-long.csv alone-short.csv'
older='0,1,1,1,1,1'
begun() { ls -A | grep -q '^\.both_temp' || { [ -s both.csv ] && [ "$(head -c 11 both.csv)" != "$older" ]; }; }
rounds="${ZYV_WRITER_ROUNDS:-6}" held=0 mixed=0 untold=0 told=0
for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 0 ]; then printf '%s\n' "$older" >both.csv; else rm -f both.csv; fi
    "$app" --capture --novideo --inputPath=in-long.wav --outputPath=long.wav --measurementsPath=both.csv >/dev/null 2>long.err & writer=$!
    for wait in $(seq 6000); do begun && break; sleep 0.02; done
    stopped=0
    kill -STOP $writer 2>/dev/null && stopped=1
    # Held while its rows were on their way (its copy, or the file it writes, is not whole yet).
    [ $stopped -eq 1 ] && { ls -A | grep -q '^\.both_temp' || [ "$(wc -c <both.csv)" -lt "$(wc -c <alone-long.csv)" ]; } && held=$((held + 1))
    timeout 300 "$app" --capture --novideo --inputPath=in-short.wav --outputPath=short.wav --measurementsPath=both.csv >/dev/null 2>short.err; rc_short=$?
    [ $stopped -eq 1 ] && kill -CONT $writer
    wait $writer; rc_long=$?
    if cmp -s both.csv alone-long.csv; then [ $rc_long -eq 0 ] || untold=$((untold + 1));
    elif cmp -s both.csv alone-short.csv; then [ $rc_short -eq 0 ] || untold=$((untold + 1));
    else mixed=$((mixed + 1)); fi
    cat long.err short.err | grep -qF "is not written: it changed while it was written." && told=$((told + 1))
done
echo "[ figures ] $rounds rounds of two captures writing one measurements file, $held with the long one held mid-write: $mixed mixed, $untold left by a capture told it failed, $told with the other capture told"
check "two captures writing one measurements file never leave a mixed file, and the one that came second is told" \
    '[ $held -gt 0 ] && [ $mixed -eq 0 ] && [ $untold -eq 0 ] && [ $told -ge $held ] && [ -z "$(ls -A | grep "^\.both")" ]'

# --- A path the system cannot take is refused with the reason ------------------------------------------
long="$work/$(printf 'd%.0s' $(seq 200))"
while [ ${#long} -lt 4200 ]; do long="$long/$(printf 'd%.0s' $(seq 200))"; done
while IFS=';' read -r option write; do
    eval "run $write"
    check "$option=<a path of ${#long} bytes> fails, saying why" '[ $rc -ne 0 ] && [ $rc -ne 124 ] && grep -qF "File name too long" <<<"$err"'
done <<'TABLE'
--savePreset;--savePreset="$long/s.state"
--check-json;--check-file=in.wav --check-json="$long/r.json"
--dump-param-traits-path;--dump-param-traits --dump-param-traits-path="$long/p.json"
TABLE

exit $fail
