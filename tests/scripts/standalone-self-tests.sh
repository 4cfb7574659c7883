#!/usr/bin/env bash
# Runs the standalone's built-in self tests as CI does and checks the run:
#   standalone-self-tests.sh <standalone> [extra options...]
# Fails on a non-zero exit, a missing summary line or a run of zero tests (or, with
# ZYV_EXPECTED_TESTS set, of another count); prints the summary.
set -u
app="$(realpath "$1")"; shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"   # the application's settings file stays in here
mkdir -p "$HOME"
junit="$work/report/self-tests.xml"

xvfb-run -a "$app" --unit-tests --test-auto-close "--test-junit-path=$junit" "$@" >"$work/stdout" 2>"$work/stderr"
rc=$?

summary="$(grep -h "^TEST SUMMARY " "$junit.log" "$work/stdout" 2>/dev/null | tail -n 1)"
failed=0
if [ -z "$summary" ]; then
    echo "FAIL: no TEST SUMMARY line"; failed=1
else
    echo "$summary"
    tests="$(sed -n 's/^TEST SUMMARY tests=\([0-9]*\) .*/\1/p' <<<"$summary")"
    if [ -z "$tests" ] || [ "$tests" -eq 0 ]; then echo "FAIL: no test ran"; failed=1; fi
    if [ -n "${ZYV_EXPECTED_TESTS:-}" ] && [ "${tests:-0}" != "$ZYV_EXPECTED_TESTS" ]; then
        echo "FAIL: $tests tests ran, $ZYV_EXPECTED_TESTS expected"; failed=1
    fi
fi
if [ $rc -ne 0 ]; then
    echo "FAIL: exit code $rc"; failed=1
    # Each failed test with its reason (the indented lines after it): the run's folder goes with the run.
    cat "$junit.log" "$work/stdout" 2>/dev/null \
        | awk '/^TEST (FAIL|CRASH)/ { shown = 1; print; next } /^    / { if (shown) print; next } { shown = 0 }'
fi
if [ ! -s "$junit" ]; then echo "FAIL: no JUnit report at $junit"; failed=1; fi
if [ $failed -ne 0 ]; then
    echo "--- standard error:"; tail -n 40 "$work/stderr"
fi
exit $failed
