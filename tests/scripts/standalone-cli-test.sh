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
# A known option that the road taken does not read is refused as well, naming the road, before it runs.
touch "$work/in.wav"
while IFS='|' read -r road args; do
    eval "set -- $args"
    arg="${@: -1}"
    run "$@"
    check "$road refuses $arg" \
        '[ $rc -eq 2 ] && [ "$err" = "Option not read by $road: $arg"$'"'"'\n'"'"'"Run with --help for the list of options." ] && [ -z "$out" ] && [ -z "$(ls "$work/road" 2>/dev/null)" ]'
done <<'TABLE'
the file check|--check-file="$wav" --check-json="$work/road/r.json" --knee=6
the file check|--check-file="$wav" --check-json="$work/road/r.json" --capturePreset=Loud
the file check|--check-inputs="$work/road/list.json" --outputPath="$work/road/out.wav"
the file check|--check-file="$wav" --check-csv="$work/road/r.csv" --nolimiting
the file check|--check-file="$wav" --check-json="$work/road/r.json" --resetParams
the parameter dump|--dump-param-traits --dump-param-traits-path="$work/road/p.json" --check-target=ebu-r128
the capture|--capture --inputPath="$work/in.wav" --outputPath="$work/road/out.wav" --check-csv="$work/road/r.csv"
the capture|--captureName=take --inputPath="$work/in.wav" --outputPath="$work/road/out.wav" --loadPreset="$work/in.wav"
the state-file save|--savePreset="$work/road/s.state" --knee=3,0,1
the state-file save|--savePreset="$work/road/s.state" --special:6=0,1
the state-file save|--savePreset="$work/road/s.state" --unit-tests
the state-file save|--resetParams --savePreset="$work/road/s.state" --test
the self tests|--unit-tests --test-auto-close --inputPath="$work/in.wav"
the window|--test-substr=Loudness
the window|--loadPreset="$work/in.wav" --novideo
TABLE
# An option whose value would be dropped, replaced by a default or lost to another value is refused
# by name as well, before anything runs: the last field of each row is the argument named. An empty
# argument, which the argument list would drop unseen, is refused by its place.
capture='--capture --inputPath="$work/in.wav" --outputPath="$work/road/out.wav"'
count="a count of frames is a whole number from 0 to 2147483647"
# A path that can only name a folder: the framework would drop its ending and write a file there.
folder='a path ending in "/", "/." or "/.." names a folder, not a file'
while IFS='|' read -r message args; do
    eval "set -- $args"
    run "$@"
    check "$message" \
        '[ $rc -eq 2 ] && [ "$err" = "$message"$'"'"'\n'"'"'"Run with --help for the list of options." ] && [ -z "$out" ] && [ -z "$(ls "$work/road" 2>/dev/null)" ]'
done <<TABLE
Option needs a value: --dump-param-traits-path=|--dump-param-traits --dump-param-traits-path=
Option needs a value: --measurementsPath=|$capture --measurementsPath=
Option needs a value: --knee|$capture --knee
Option needs a value: --inputGain=|$capture --inputGain=
Option needs a value: --captureName|--captureName --inputPath="$work/in.wav" --outputPath="$work/road/out.wav"
Option needs a value: --check-json=|--check-file="$wav" --check-json=
Option value cannot be read: --knee=5,0,1,2 (a parameter's automation reads <value>[,<start>[,<end>]])|$capture --knee=5,0,1,2
Option value cannot be read: --terminate=1,0,1,2 (a script command reads <value>[,<start>[,<end>]])|$capture --terminate=1,0,1,2
Option value cannot be read: --backgroundFrameCount=abc ($count)|$capture --backgroundFrameCount=abc
Option value cannot be read: --backgroundFrameCount=-1 ($count)|$capture --backgroundFrameCount=-1
Option value cannot be read: --backgroundFrameCount=1e9 ($count)|$capture --backgroundFrameCount=1e9
Option value cannot be read: --backgroundFrameCount=0x10 ($count)|$capture --backgroundFrameCount=0x10
Option value cannot be read: --backgroundFrameCount=2147483648 ($count)|$capture --backgroundFrameCount=2147483648
Option value cannot be read: --exportPath=$work/road/e.wav/ ($folder)|$capture --exportPath="$work/road/e.wav/" --load=1,0 --optimize=1,0 --export=1,0
Option value cannot be read: --outputPath=$work/road/o.wav/ ($folder)|--capture --inputPath="$work/in.wav" --outputPath="$work/road/o.wav/"
Option value cannot be read: --measurementsPath=$work/road/m.csv/. ($folder)|$capture --measurementsPath="$work/road/m.csv/."
Option value cannot be read: --check-json=$work/road/r.json/ ($folder)|--check-file="$wav" --check-json="$work/road/r.json/"
Option value cannot be read: --check-csv=$work/road/sub/.. ($folder)|--check-file="$wav" --check-csv="$work/road/sub/.."
Option value cannot be read: --check-html=$work/road/r.html/ ($folder)|--check-file="$wav" --check-html="$work/road/r.html/"
Option value cannot be read: --savePreset=$work/road/s.state/ ($folder)|--savePreset="$work/road/s.state/"
Option value cannot be read: --dump-param-traits-path=$work/road/p.json/ ($folder)|--dump-param-traits --dump-param-traits-path="$work/road/p.json/"
Option value cannot be read: --test-junit-path=$work/road/j.xml/ ($folder)|--unit-tests --test-auto-close --test-junit-path="$work/road/j.xml/"
Option given twice with different values: --savePreset=$work/road/a.state and --savePreset=$work/road/b.state|--savePreset="$work/road/a.state" --savePreset="$work/road/b.state"
Option given twice with different values: --loadPreset=$work/a.state and --loadPreset=$work/b.state|--loadPreset="$work/a.state" --loadPreset="$work/b.state" --savePreset="$work/road/s.state"
Option given twice with different values: --outputPath=$work/road/out.wav and --outputPath=$work/road/other.wav|$capture --outputPath="$work/road/other.wav"
Option given twice with different values: --inputPath=$work/in.wav and --inputPath=$work/other.wav|$capture --inputPath="$work/other.wav"
Option given twice with different values: --captureName=a and --captureName=b|--captureName=a --captureName=b --inputPath="$work/in.wav" --outputPath="$work/road/out.wav"
Option given twice with different values: --measurementsPath=$work/road/m.csv and --measurementsPath=$work/road/n.csv|$capture --measurementsPath="$work/road/m.csv" --measurementsPath="$work/road/n.csv"
Unexpected empty argument (argument 2)|--check-file="$wav" ''
Unexpected empty argument (argument 1)|'' --check-file="$wav" --check-json="$work/road/r.json"
Unexpected empty argument (argument 3)|--check-inputs="$work/road/list.json" --check-csv="$work/road/r.csv" '  '
Unexpected empty argument (argument 2)|--savePreset="$work/road/s.state" ''
Unexpected empty argument (argument 2)|--dump-param-traits '' --dump-param-traits-path="$work/road/p.json"
Unexpected empty argument (argument 4)|$capture ''
TABLE
run --savePreset="$work/twice.state" --savePreset="$work/twice.state"
check "the same value twice is read once" '[ $rc -eq 0 ] && [ -s "$work/twice.state" ]'
rm -f "$work/twice.state"
rm -f "$work/in.wav"
run --capture --knee=3,0,1 --special:6=0,1 --terminate=0,2
check "the capture reads parameter ids and script commands" '[ $rc -eq 1 ] && [ "$err" = "Capture needs an input file (--inputPath=<file>)." ]'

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
check "the traits path alone is no parameter dump: the window does not read it" \
    '[ $rc -eq 2 ] && [ ! -e "$work/traits/other.json" ] && [ "$(head -n 1 <<<"$err")" = "Option not read by the window: --dump-param-traits-path=$work/traits/other.json" ]'

run --capture --inputPath="$wav" --outputPath="$work/cap.wav"
check "a capture with video without a display exits 1 saying it needs one" \
    '[ $rc -eq 1 ] && [ "$(head -n 1 <<<"$err")" = "Capture with video needs a display, and none is available (is DISPLAY set?); run it under xvfb-run, or give --novideo to capture without video." ] && [ ! -e "$work/cap.wav" ]'
run --capture --novideo --inputPath="$wav" --outputPath="$work/cap.wav"
check "a capture without video needs no display" '[ $rc -eq 0 ] && [ -s "$work/cap.wav" ]'
rm -f "$work/cap.wav"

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
check "--check-file of a name that is not UTF-8 is refused by its place, exit 2" \
    '[ $rc -eq 2 ] && [ -z "$out" ] && [ "$(head -n 1 <<<"$err")" = "Argument 1 is not UTF-8 text (byte $(( ${#work} + 18 )) is not): --check-file=$work/caf\\xE9.wav" ]'
run --check-file="$work/"$(printf 'a%.0s' $(seq 300))".wav"
check "--check-file of an over-long name says so, exit 2" '[ $rc -eq 2 ] && grep -q "longer than the system allows" <<<"$out"'
run --check-file="$wav" --check-json="$work/a.json" --check-json="$work/b.json"
check "a repeated --check-json exits 2 and names the option" \
    '[ $rc -eq 2 ] && [ "$(head -n 1 <<<"$err")" = "Option given twice with different values: --check-json=$work/a.json and --check-json=$work/b.json" ] && [ ! -e "$work/a.json" ]'
run --check-file="$wav" --check-csv=/dev/stdout --check-json=/dev/null
check "/dev/stdout serves as a report target" '[ $rc -eq 0 ] && grep -q "pink-noise" <<<"$out" && [ -c /dev/null ]'

# Edge files: two format chunks (before or after the audio) are damage; a channel mask naming more
# speakers than channels gives the channels its first speakers, and says so; a line feed in a name
# stays a line feed inside its quoted CSV cell.
mkdir -p "$work/edge"
python3 - "$work/edge" <<'PY'
import math, os, struct, sys
folder = sys.argv[1]
def chunk(name, body): return name + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')
def pcm_fmt(channels, rate): return chunk(b'fmt ', struct.pack('<HHIIHH', 1, channels, rate, rate * channels * 2, channels * 2, 16))
def tone16(channels, rate, seconds):
    return b''.join(struct.pack('<h', int(3276 * math.sin(2 * math.pi * 997 * i / rate))) * channels for i in range(int(rate * seconds)))
def wav(name, *chunks): open(os.path.join(folder, name), 'wb').write(b'RIFF' + struct.pack('<I', 4 + sum(map(len, chunks))) + b'WAVE' + b''.join(chunks))
stereo = chunk(b'data', tone16(2, 48000, 3))
wav('two-fmt.wav', pcm_fmt(2, 48000), pcm_fmt(1, 96000), stereo)
wav('fmt-after-data.wav', pcm_fmt(2, 48000), stereo, pcm_fmt(1, 96000))
float_format = bytes([3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
four = b''.join(struct.pack('<f', 0.1 * math.sin(2 * math.pi * 997 * i / 48000)) * 4 for i in range(48000 * 3))
for name, mask in (('mask18.wav', 0x3FFFF), ('mask-lrc-lfe.wav', 0xF), ('mask-quad.wav', 0x33)):
    fmt = chunk(b'fmt ', struct.pack('<HHIIHHHHI', 0xFFFE, 4, 48000, 48000 * 16, 16, 32, 22, 32, mask) + float_format)
    wav(name, fmt, chunk(b'data', four))
two = b''.join(struct.pack('<f', 0.1 * math.sin(2 * math.pi * 997 * i / 48000)) * 2 for i in range(48000 * 3))
for name, mask in (('mask-undefined.wav', 0xC0000), ('mask-stereo.wav', 0x3)):
    fmt = chunk(b'fmt ', struct.pack('<HHIIHHHHI', 0xFFFE, 2, 48000, 48000 * 8, 8, 32, 22, 32, mask) + float_format)
    wav(name, fmt, chunk(b'data', two))
wav('line\nfeed.wav', pcm_fmt(2, 48000), stereo)
# Names with control characters (BEL, ESC, VT, FF, BS, SOH, DEL, TAB) and names a spreadsheet would
# take for formulas.
for c in '\a\x1b\v\f\b\x01\x7f\t':
    wav('ctl' + c + '.wav', pcm_fmt(2, 48000), stereo)
os.makedirs(os.path.join(folder, '=cmd|calc'))
wav(os.path.join('=cmd|calc', '@sum.wav'), pcm_fmt(2, 48000), stereo)
PY
edge="$work/edge"
damaged="The file is damaged: it has 2 WAV format chunks where one belongs, so its audio format is not known for certain."
for name in two-fmt fmt-after-data; do
    run --check-file="$edge/$name.wav"
    check "a WAV with two format chunks ($name) is refused, naming the file and the reason, exit 2" \
        '[ $rc -eq 2 ] && python3 -c "import json,sys; f=json.loads(sys.argv[1])[\"files\"][0]; sys.exit(not (f[\"file\"]==sys.argv[2] and f[\"result\"]==sys.argv[3] and not f[\"complete\"]))" "$out" "$edge/$name.wav" "$damaged"'
done
run --check-file="$edge/mask18.wav" --check-file="$edge/mask-lrc-lfe.wav" --check-file="$edge/mask-quad.wav"
check "a mask naming 18 speakers for 4 channels is measured by its first 4 (-18.25 LUFS, not -16.15 as quadraphonic) and says so" \
    '[ $rc -eq 0 ] && python3 - "$out" <<'"'"'PY'"'"'
import json, sys
files = json.loads(sys.argv[1])["files"]
value = lambda f: f["measurements"][0]["value"]
ok = files[0]["layout"] == "Left, Right, Centre, LFE (the first 4 of the 18 speakers the file'"'"'s channel mask names)"
ok = ok and files[1]["layout"] == "Left, Right, Centre, LFE" and value(files[0]) == value(files[1])  # as the mask naming those four
ok = ok and abs(value(files[2]) - value(files[0]) - 2.06) < 0.1    # not as quadraphonic (10 log10 (4.82 / 3) louder)
sys.exit(not ok)
PY'
run --check-file="$edge/mask-undefined.wav" --check-file="$edge/mask-stereo.wav"
check "a stereo mask of bits that name no defined speaker (0xC0000) is measured as stereo and says so" \
    '[ $rc -eq 0 ] && python3 - "$out" <<'"'"'PY'"'"'
import json, sys
files = json.loads(sys.argv[1])["files"]
value = lambda f: f["measurements"][0]["value"]
print("0xC0000: %.2f LUFS, %s; 0x3: %.2f LUFS" % (value(files[0]), files[0]["layout"], value(files[1])))
sys.exit(not (files[0]["layout"].startswith("Stereo (the channel mask'"'"'s bits 0xC0000 name no defined speaker") and value(files[0]) == value(files[1])))
PY'
ctl=("$edge"/ctl*.wav)
python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' "${ctl[@]}" >"$edge/ctl.json"
strict_json='import json, sys; d = json.loads(sys.argv[1]); names = sorted(f["file"] for f in d["files"]); sys.exit(not (len(names) == 8 and names == sorted(json.load(open(sys.argv[2])))))'
run "${ctl[@]/#/--check-file=}"
check "names with control characters give valid JSON on standard output" '[ $rc -eq 0 ] && python3 -c "$strict_json" "$out" "$edge/ctl.json"'
run --check-inputs="$edge/ctl.json" --check-json="$edge/ctl-report.json"
check "names with control characters read through --check-inputs give a valid JSON file" \
    '[ $rc -eq 0 ] && python3 -c "$strict_json" "$(cat "$edge/ctl-report.json")" "$edge/ctl.json"'
run --check-file="$edge/=cmd|calc/@sum.wav" --check-target=ebu-r128 --check-csv="$edge/formula.csv" --check-json=/dev/null
check "no CSV cell begins a formula; numbers stay numbers" \
    '[ $rc -le 1 ] && python3 - "$edge/formula.csv" <<'"'"'PY'"'"'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
def number(cell):
    try: float(cell); return True
    except ValueError: return False
formulas = [cell for row in rows for cell in row if cell[:1] in ("=", "+", "-", "@", "\t", "\r") and not number(cell)]
sys.exit(not (len(rows) == 2 and not formulas and number(rows[1][8]) and rows[1][0].endswith("=cmd|calc/@sum.wav")))
PY'
run --check-file="$edge/line"$'\n'"feed.wav" --check-csv="$edge/r.csv" --check-json=/dev/null
check "a line feed in a file name stays a line feed in its quoted CSV cell" \
    '[ $rc -eq 0 ] && python3 - "$edge/r.csv" "$edge/line"$'"'"'\n'"'"'"feed.wav" <<'"'"'PY'"'"'
import csv, io, sys
data = open(sys.argv[1], "rb").read()
rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
sys.exit(not (b"line\nfeed.wav" in data and b"line\r\nfeed.wav" not in data and len(rows) == 2 and rows[1][0] == sys.argv[2]))
PY'

exit $fail
