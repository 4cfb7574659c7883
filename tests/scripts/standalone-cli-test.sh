#!/usr/bin/env bash
# The standalone's command-line roads without a display:
#   standalone-cli-test.sh <standalone> <fixture.wav>
set -u
app="$(realpath "$1")"
wav="$(realpath "$2")"
unset DISPLAY WAYLAND_DISPLAY
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"   # the application's settings file stays in here
mkdir -p "$HOME"
cd "$work"
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }
run() { "$app" "$@" >"$work/out" 2>"$work/err"; rc=$?; out="$(cat "$work/out")"; err="$(cat "$work/err")"; }

run --help
check "--help exits 0" '[ $rc -eq 0 ]'
check "--help prints the usage" '[ "$(head -n 1 <<<"$out")" = "ZYV Kavrel standalone CLI" ] && grep -q -- "--resetParams" <<<"$out"'
for road in --check-file= --unit-tests --test-junit-path= --test-thread-count= --capture --inputPath= --outputPath= --dump-param-traits --dump-param-traits-path=; do
    check "--help lists $road" 'grep -qF -- "$road" <<<"$out"'
done

run --help --savePreset="$work/help.state"
check "--help wins over everything and touches no file" '[ $rc -eq 0 ] && [ ! -e "$work/help.state" ]'

# A mistyped option or a stray word is an error naming it, before any window and without a display.
for bad in --check-fiel=x.wav --bogus -x stray.wav --special:12=0 --kne=3,0,1 --help-me; do
    run "$bad" --savePreset="$work/typo.state"
    check "$bad exits 2 and names itself" \
        '[ $rc -eq 2 ] && [ "$(head -n 1 <<<"$err")" = "$( [ "${bad#-}" != "$bad" ] && echo "Unknown option: $bad" || echo "Unexpected argument: $bad")" ] && grep -q -- "--help" <<<"$err" && [ ! -e "$work/typo.state" ] && [ -z "$out" ]'
done
run --knee=3,0,1 --special:6=0,1 --terminate=0,2 --savePreset="$work/known.state"
check "parameter ids and script commands are known options" '[ $rc -eq 0 ] && [ -e "$work/known.state" ]'

run --savePreset="$work/a.state"
check "--savePreset writes a state and exits 0" '[ $rc -eq 0 ] && [ "$(head -c 4 "$work/a.state")" = "VC2!" ] && [ -z "$out$err" ]'

run --loadPreset="$work/a.state" --savePreset=relative.state
check "--loadPreset then a relative --savePreset round-trips the bytes" '[ $rc -eq 0 ] && cmp -s "$work/a.state" "$work/relative.state"'

# A state that differs from the defaults in one value.
python3 - "$work/a.state" "$work/knee.state" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
text = data[8:8 + struct.unpack('<i', data[4:8])[0]].replace(b' knee="1.0"', b' knee="3.0"', 1)
open(sys.argv[2], 'wb').write(b'VC2!' + struct.pack('<i', len(text)) + text)
PY
run --loadPreset="$work/knee.state" --savePreset="$work/b.state"
check "--loadPreset takes the file's values" '[ $rc -eq 0 ] && grep -aq " knee=\"3.0\"" "$work/b.state"'
run --resetParams --loadPreset="$work/knee.state" --savePreset="$work/c.state"
check "--resetParams comes before --loadPreset, so the file's values win" '[ $rc -eq 0 ] && cmp -s "$work/b.state" "$work/c.state"'

run --savePreset="$work/missing/a.state"
check "--savePreset into a missing folder exits 1 and names the folder" \
    '[ $rc -eq 1 ] && [ "$err" = "State file directory does not exist: $work/missing" ] && [ ! -e "$work/missing" ]'

head -c 300 /dev/urandom >"$work/garbage.state"
printf 'VC2!\0\0\0\0<x/>' >"$work/zero-length.state"
: >"$work/empty.state"
for bad in garbage zero-length; do
    run --loadPreset="$work/$bad.state" --savePreset="$work/out-$bad.state"
    check "$bad --loadPreset exits 1 with its text and writes nothing" \
        '[ $rc -eq 1 ] && [ "$err" = "Preset file is not a valid standalone state file: $work/$bad.state" ] && [ ! -e "$work/out-$bad.state" ]'
done
run --loadPreset="$work/empty.state" --savePreset="$work/out-empty.state"
check "an empty --loadPreset file is refused" '[ $rc -eq 1 ] && [ "$err" = "State file is empty: $work/empty.state" ]'
run --loadPreset="$work/nothing.state" --savePreset="$work/out-nothing.state"
check "a missing --loadPreset file is refused" '[ $rc -eq 1 ] && [ "$err" = "State file does not exist: $work/nothing.state" ]'

printf '<?xml version="1.0"?>\n<OTHER/>' >"$work/other.xml"
python3 - "$work/other.xml" "$work/other.state" <<'PY'
import struct, sys
text = open(sys.argv[1], 'rb').read() + b'\0'
open(sys.argv[2], 'wb').write(b'VC2!' + struct.pack('<i', len(text)) + text)
PY
run --loadPreset="$work/other.state" --savePreset="$work/out-other.state"
check "a state of another kind is not compatible" \
    '[ $rc -eq 1 ] && [ "$err" = "Preset file is not compatible with this standalone app: $work/other.state" ]'

run --dump-param-traits --dump-param-traits-path="$work/traits/params.json"
check "--dump-param-traits writes the metadata and exits 0" \
    '[ $rc -eq 0 ] && python3 -c "import json,sys; d=json.load(open(sys.argv[1])); sys.exit(d[\"floatEnumCount\"] != 207)" "$work/traits/params.json"'
run --dump-param-traits --dump-param-traits-path=/dev/stdout
check "--dump-param-traits writes to /dev/stdout without replacing it" '[ $rc -eq 0 ] && grep -q "floatEnumCount" <<<"$out" && [ -L /dev/stdout ]'
echo old >"$work/traits-real.json"; ln -s "$work/traits-real.json" "$work/traits-link.json"
run --dump-param-traits --dump-param-traits-path="$work/traits-link.json"
check "--dump-param-traits writes through a link and keeps it" '[ $rc -eq 0 ] && [ -L "$work/traits-link.json" ] && grep -q "floatEnumCount" "$work/traits-real.json"'
touch "$work/plain-file"
run --dump-param-traits --dump-param-traits-path="$work/plain-file/params.json"
check "--dump-param-traits into an unusable folder exits 1" '[ $rc -eq 1 ]'
run --dump-param-traits-path="$work/traits/other.json"
check "the traits path alone does nothing special: the window road, which needs a display" \
    '[ $rc -eq 1 ] && [ ! -e "$work/traits/other.json" ] && grep -q "needs a display" <<<"$err"'

run
check "a plain start without a display exits 1 with a clear text" '[ $rc -eq 1 ] && grep -q "needs a display" <<<"$err"'
run --unit-tests
check "self tests without a display exit 1 with the same text" '[ $rc -eq 1 ] && grep -q "needs a display" <<<"$err"'

run --check-file="$wav"
check "--check-file measures a WAV" '[ $rc -eq 0 ] && grep -q "\"complete\": true" <<<"$out"'
run --check-file="$work/nothing.wav"
check "--check-file of a missing file exits 2" '[ $rc -eq 2 ]'
mkfifo "$work/pipe.wav"
rc=0; timeout 20 "$app" --check-file="$work/pipe.wav" >"$work/out" 2>"$work/err" || rc=$?; out="$(cat "$work/out")"
check "--check-file of a pipe without a writer ends at once with exit 2" '[ $rc -eq 2 ] && grep -q "not a regular file" <<<"$out"'
cp "$wav" "$work/caf"$'\xe9'".wav"
run --check-file="$work/caf"$'\xe9'".wav"
check "--check-file of a name that is not UTF-8 says so, exit 2" \
    '[ $rc -eq 2 ] && grep -qF "The file'"'"'s name is not UTF-8 text, so the file cannot be found under it; rename it. Supported files: WAV and FLAC." <<<"$out"'
run --check-file="$work/"$(printf 'a%.0s' $(seq 300))".wav"
check "--check-file of an over-long name says so, exit 2" '[ $rc -eq 2 ] && grep -q "longer than the system allows" <<<"$out"'
run --check-file="$wav" --check-json="$work/a.json" --check-json="$work/b.json"
check "a repeated --check-json exits 2 and names the option" '[ $rc -eq 2 ] && [ "$err" = "--check-json was given 2 times; give it once." ]'
run --check-file="$wav" --check-csv=/dev/stdout --check-json=/dev/null
check "/dev/stdout serves as a report target" '[ $rc -eq 0 ] && grep -q "pink-noise" <<<"$out" && [ -c /dev/null ]'

exit $fail
