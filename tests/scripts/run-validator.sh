#!/usr/bin/env bash
# Runs one of the standard VST3 validators on the built bundle:
#   run-validator.sh vst3|pluginval <bundle>
# The validators are found in the folder that ZYV_VALIDATORS_DIR names (.ci/run sets it);
# without them the test reports itself skipped (exit 77), never passed.
set -uo pipefail

skipped=77
which="${1:-}"
bundle="${2:-}"
dir="${ZYV_VALIDATORS_DIR:-}"

case "$which" in
    vst3)      tool="vst3-validator" ;;
    pluginval) tool="pluginval" ;;
    *)
        echo "usage: $0 vst3|pluginval <bundle>" >&2
        exit 2
        ;;
esac

if [ -z "$dir" ]; then
    echo "ZYV_VALIDATORS_DIR is not set: $tool skipped"
    exit "$skipped"
fi

if [ ! -x "$dir/$tool" ]; then
    echo "no $tool in $dir: skipped"
    exit "$skipped"
fi

if [ ! -d "$bundle" ]; then
    echo "no bundle at $bundle" >&2
    exit 1
fi

# The validators and the plug-in keep settings under HOME: give them one of their own.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
log="$home/validator.log"

case "$which" in
    vst3)
        "$dir/$tool" -e "$bundle" > "$log" 2>&1
        rc=$?
        grep -E "^\[(Failed|Error)\]|ERROR|Failed" "$log" | head -n 40
        result="$(grep -E "Result: [0-9]+ tests passed, [0-9]+ tests failed" "$log" | tail -n 1)"
        echo "${result:-no result line}"
        # Both the exit code and the count decide: a crash may leave a count of 0 failures.
        if [ "$rc" -ne 0 ] || ! [[ "$result" =~ ,\ 0\ tests\ failed ]]; then
            tail -n 60 "$log"
            exit 1
        fi
        ;;
    pluginval)
        if ! command -v xvfb-run > /dev/null; then
            echo "xvfb-run is missing (scripts/install-deps.sh installs it)" >&2
            exit 1
        fi
        # The plug-in is loaded many times over: an X server reset between loads would break one.
        run_pluginval() {
            xvfb-run -a -s "-noreset -screen 0 1280x1024x24" "$dir/$tool" --strictness-level 10 --validate-in-process --timeout-ms 600000 \
                --validate "$bundle" "$@" > "$log" 2>&1
        }
        run_pluginval
        rc=$?
        # pluginval's own framework copy (JUCE 7.0.5) has a race in its message-thread lock: the
        # message thread may still signal a lock's event after the validation thread that waited
        # on it has gone on, so pluginval aborts in its own code, on a mutex in a dead stack frame.
        # Only that abort, with nothing failed before it, is run once more with the same seed.
        if [ "$rc" -ne 0 ] && ! grep -q "!!!" "$log" \
            && grep -qE "pthread_mutex_lock\.c:[0-9]+: ___pthread_mutex_lock: Assertion|what\(\):  Invalid argument" "$log"; then
            seed="$(grep -m 1 -oE "Random seed: 0x[0-9a-fA-F]+" "$log" | grep -oE "0x[0-9a-fA-F]+")"
            echo "pluginval aborted in its own message-thread lock (seed $seed); once more with the same seed:"
            grep -B 2 -A 2 -E "pthread_mutex_lock|Invalid argument" "$log" | head -n 10
            run_pluginval ${seed:+--random-seed "$seed"}
            rc=$?
        fi
        grep -E "FAILED|!!!|\*\*\*" "$log" | head -n 40
        tail -n 5 "$log"
        if [ "$rc" -ne 0 ] || ! grep -q "SUCCESS" "$log"; then
            # The seed replays the same parameter values: pluginval --random-seed <seed>.
            grep -m 1 "Random seed" "$log"
            tail -n 80 "$log"
            exit 1
        fi
        ;;
esac
