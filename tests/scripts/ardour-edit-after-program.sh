#!/usr/bin/env bash
# An edit Ardour makes just after a program, while rolling headless (the plug-in's window closed):
#   ardour-edit-after-program.sh [edits] [bundle]
# Ardour loads a factory preset from the plug-in's list, sets "Output gain" 0 to 5 ms later to a
# value no preset has, and saves the plug-in's state (as the user's preset) 0.5 s later; the
# edit is lost when the saved state holds another value than the edit's (read from a save made
# stopped). Prints the count of edits lost. Exit status: 0 when the run finished, 1 when it did
# not, 77 when Ardour's tools are missing.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# shellcheck source=ardour-common.sh
source "$here/ardour-common.sh"

edits="${1:-200}"
bundle="${2:-$root/build/ZYVKavrel_artefacts/Release/VST3/ZYV Kavrel.vst3}"
[[ "$edits" =~ ^[1-9][0-9]*$ ]] || { sed -n '2,8p' "$0" >&2; exit 2; }
if ! command -v "$ardour_lua" > /dev/null || [ ! -x "$scanner" ]; then
    echo "Ardour's Lua session tool or VST3 scanner is missing (Debian package ardour): skipped"
    exit 77
fi
[ -d "$bundle" ] || { echo "no bundle at $bundle" >&2; exit 1; }

work="$(mktemp -d)"
trap '[ -n "${ZYV_KEEP:-}" ] && echo "kept in $work" || rm -rf "$work"' EXIT
ardour_setup_home "$work"
ardour_install_bundle "$bundle" "$work/scan.log"

export ZYV_SESSION_DIR="$work/edit" ZYV_PLUGIN_NAME="ZYV Kavrel" ZYV_EDITS="$edits" ZYV_PARAM="Output gain"
export ZYV_PRESET_A="Broadcast - EBU R 128 Programme" ZYV_PRESET_B="Full Reset" ZYV_VALUE_A=0.6137 ZYV_VALUE_B=0.2791
echo "load before: $(uptime)"
timeout -s KILL $((edits * 2 + 120)) "$ardour_lua" "$here/ardour-edit-after-program.lua" > "$work/run.log" 2>&1
echo "load after:  $(uptime)"
grep -q "^@@ done" "$work/run.log" || { echo "the run did not finish:" >&2; tail -n 20 "$work/run.log" >&2; exit 1; }

# The saved states: the value of outputGainV2 ("Output gain") in each (the state's XML follows a binary header).
gain() { LC_ALL=C grep -a -o 'outputGainV2="[^"]*"' "$1" | head -1 | cut -d'"' -f2; }
presets="$(find "$HOME" -name '*.vstpreset' -path '*ZYV*' -printf '%h\n' | sort -u | head -1)"
[ -n "$presets" ] || { echo "no saved presets found under $HOME" >&2; exit 1; }
want_a="$(gain "$presets/ZYV calibrate 1.vstpreset")" want_b="$(gain "$presets/ZYV calibrate 2.vstpreset")"
lost=0 checked=0
while read -r n k; do
    want="$want_a"; [ "$k" = 2 ] && want="$want_b"
    got="$(gain "$presets/ZYV edit $n.vstpreset")"
    checked=$((checked + 1))
    [ "$got" = "$want" ] || { lost=$((lost + 1)); echo "  edit $n lost: saved $got, edited $want"; }
done < <(sed -n 's/^@@ edit n=\([0-9]*\) k=\([0-9]\).*/\1 \2/p' "$work/run.log")
echo "edits just after a program while rolling: $lost of $checked lost (edit values $want_a and $want_b)"
