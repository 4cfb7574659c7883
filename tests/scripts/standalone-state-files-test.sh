#!/usr/bin/env bash
# The state-file switches and the settings files against bad input, without a display:
#   standalone-state-files-test.sh <standalone>
set -u
app="$(realpath "$1")"
unset DISPLAY WAYLAND_DISPLAY
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.config"
cd "$work"
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi; }
# Every run is bounded: a hang is a failure, not a stuck job.
run() { timeout 60 "$app" "$@" >"$work/out" 2>"$work/err"; rc=$?; out="$(cat "$work/out")"; err="$(cat "$work/err")"; }

run --savePreset="$work/a.state"
check "a state to start from" '[ $rc -eq 0 ] && [ "$(head -c 4 "$work/a.state")" = "VC2!" ]'

run --loadPreset= --savePreset="$work/out-empty-value.state"
check "--loadPreset= without a path fails with its own text and writes nothing" \
    '[ $rc -eq 1 ] && [ "$err" = "Missing value for --loadPreset." ] && [ ! -e "$work/out-empty-value.state" ]'
run --savePreset=
check "--savePreset= without a path fails with its own text" '[ $rc -eq 1 ] && [ "$err" = "Missing value for --savePreset." ]'

run --loadPreset=/dev/zero --savePreset="$work/out-zero.state"
check "--loadPreset=/dev/zero is refused at once, not read without end" \
    '[ $rc -eq 1 ] && grep -q "^Failed to read state file: /dev/zero" <<<"$err" && grep -q "not a regular file" <<<"$err" && [ ! -e "$work/out-zero.state" ]'

mkfifo "$work/fifo.state"
run --loadPreset="$work/fifo.state" --savePreset="$work/out-fifo.state"
check "a FIFO without a writer is refused, not waited on" '[ $rc -eq 1 ] && grep -q "not a regular file" <<<"$err"'

ln -s "$work/target.state" "$work/link.state"
printf 'VC2!older' >"$work/target.state"
run --loadPreset="$work/a.state" --savePreset="$work/link.state"
check "--savePreset through a link writes its target and keeps the link" \
    '[ $rc -eq 0 ] && [ -L "$work/link.state" ] && cmp -s "$work/a.state" "$work/target.state"'

run --loadPreset="$work/a.state" --savePreset=/dev/null
check "--savePreset to a device is refused and the device stays" \
    '[ $rc -eq 1 ] && grep -q "^Failed to write state file: /dev/null" <<<"$err" && [ -c /dev/null ]'

# A global settings file with a user preset, then one stray "<" in it.
settings="$HOME/.config/ZYV Kavrel.global.settings"
python3 - "$settings" <<'PY'
import sys
preset = '{&quot;name&quot;: &quot;Mine&quot;, &quot;user&quot;: true, &quot;parametersFloat&quot;: {&quot;knee&quot;: 3.0}}'
open(sys.argv[1], 'w').write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  < <VALUE name="presets" val="{&quot;presets&quot;: [%s]}"/>\n</PROPERTIES>\n' % preset)
PY
cp "$settings" "$work/damaged.settings"
run --savePreset="$work/b.state"
check "--savePreset with a damaged global settings file says so on standard error and writes its state" \
    '[ $rc -eq 0 ] && grep -q "could not be read whole" <<<"$err" && grep -qF "$settings" <<<"$err" && [ -s "$work/b.state" ]'
check "the damaged global settings file is left as it was" 'cmp -s "$settings" "$work/damaged.settings"'
check "and a copy of it is kept beside it" 'cmp -s "$work/damaged.settings" "$(ls "$settings".damaged-* | head -n 1)"'

# A sound settings file: a "--savePreset" run changes no preset and writes nothing to it; a user
# preset named like a factory one is kept under a new name, and the run says so; a copy that a
# killed save left behind is cleared.
rm -f "$settings" "$settings".damaged-*
python3 - "$settings" <<'PY'
import sys
preset = '{&quot;name&quot;: &quot;%s&quot;, &quot;user&quot;: true, &quot;parametersFloat&quot;: {&quot;knee&quot;: 3.0}}'
value = '{&quot;presets&quot;: [%s, %s]}' % (preset % 'Mine', preset % 'Full Reset')
open(sys.argv[1], 'w').write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="presets" val="%s"/>\n</PROPERTIES>\n' % value)
PY
stale="$HOME/.config/.ZYV Kavrel.global_temp1a2b3c.settings"
echo partial >"$stale"
run --savePreset="$work/d.state"
check "a user preset named like a factory one is kept under a new name, and the run says so" \
    '[ $rc -eq 0 ] && grep -qF "\"Full Reset\" as \"Full Reset (user)\"" <<<"$err" && grep -q "Full Reset (user)" "$settings" && grep -q "Mine" "$settings"'
check "a stale copy of a killed save is cleared at the start" '[ ! -e "$stale" ]'
cp "$settings" "$work/sound.settings"
touch -d "2020-01-01" "$settings"
run --savePreset="$work/e.state"
check "a --savePreset run that changed nothing leaves the settings file untouched" \
    '[ $rc -eq 0 ] && cmp -s "$settings" "$work/sound.settings" && [ "$(stat -c %Y "$settings")" = "$(date -d 2020-01-01 +%s)" ]'

# A JSON list where the settings hold an object, in the global settings file or in a pending file a
# closed process left: the start goes on, says so, and leaves the entry out.
list_case() { # <what> <key> <JSON value> <text the notice names>
    rm -f "$settings" "$settings".*
    python3 - "$settings" "$2" "$3" <<'PY'
import sys, html
open(sys.argv[1], 'w').write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="%s" val="%s"/>\n</PROPERTIES>\n'
                             % (sys.argv[2], html.escape(sys.argv[3], quote=True)))
PY
    run --savePreset="$work/list.state"
    says="$4"
    check "$1: the start goes on and says so" '[ $rc -eq 0 ] && [ -s "$work/list.state" ] && grep -qF "$says" <<<"$err"'
}
mine='{"name": "Mine", "user": true, "parametersFloat": {"knee": 4}}'
list_case "a user preset that is [1,2]" presets "{\"presets\": [[1, 2], $mine]}" "1 of the presets (entry 1"
list_case "a user preset that is []" presets "{\"presets\": [$mine, []]}" "1 of the presets (entry 2"
list_case "a user preset whose options are a list" presets "{\"presets\": [{\"name\": \"Odd\", \"user\": true, \"options\": []}]}" '(entry 1 ("Odd")'
list_case "a theme that is [1,2]" themes '{"themes": [[1, 2]]}' "1 of the themes"
list_case "an arrangement preset that is []" channelArrangementPresets '{"channelArrangementPresets": [[]]}' "channelArrangementPresets"
list_case "a default preset that is []" defaultPreset '[]' "the default preset, which is not an object"
rm -f "$settings" "$settings".*
printf '%s' '{"pendingSettings": 1, "savedAt": 1, "saves": [{"scalars": [], "changedKeys": [], "slots": {}}]}' >"$settings.pending-999999-abc"
run --savePreset="$work/list.state"
check "a pending file whose record holds \"scalars\": [] is kept aside and the start goes on" \
    '[ $rc -eq 0 ] && grep -q "Nothing of them was taken" <<<"$err" && [ ! -e "$settings.pending-999999-abc" ] && ls "$settings".pending-999999-abc.damaged-* >/dev/null'
rm -f "$settings" "$settings".*

# The standalone's own settings file nested 200,000 levels deep.
python3 -c 'import sys; open(sys.argv[1], "w").write("<PROPERTIES><VALUE name=\"audioSetup\">" + "<a>" * 200000)' "$HOME/.config/ZYV Kavrel.settings"
run --savePreset="$work/c.state"
check "a standalone settings file 200,000 levels deep neither crashes nor stops the save" \
    '[ $rc -eq 0 ] && [ -s "$work/c.state" ] && grep -q "standalone settings file" <<<"$err"'

exit $fail
