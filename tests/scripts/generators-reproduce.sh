#!/usr/bin/env bash
# Every generator under scripts/ run into a temporary folder must write exactly what is committed.
# The resource generators share one folder in the order a regeneration runs them: the JSON
# placeholders are replaced by the preset and shader generators, so every written file is compared.
# The ECMA-418 fit reproduces its tables only where numpy takes its AVX-512 loops on the
# reference BLAS/LAPACK (see the script); elsewhere it is reported as not checked, naming what
# differs, and the rest still is.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
python=/usr/bin/python3
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail=0
unchecked=0

compare() # generated committed
{
    if cmp -s "$1" "$2"; then
        echo "ok: ${2#"$root"/}"
    else
        echo "FAIL: ${2#"$root"/} differs from its generator's output"
        diff <(head -c 200000 "$2") <(head -c 200000 "$1") | head -20
        fail=1
    fi
}

run() # description, command...
{
    local what="$1" rc; shift
    "$@"
    rc=$?
    if [ $rc -ne 0 ]; then
        echo "FAIL: $what exited with status $rc"
        fail=1
    fi
}

run "make-contour-tables.py" "$python" "$root/scripts/make-contour-tables.py" "$out/LoudnessContourTables.cpp"
compare "$out/LoudnessContourTables.cpp" "$root/modules/zyv_loudness/filters/LoudnessContourTables.cpp"

mkdir -p "$out/resources"
run "make-images.py" "$python" "$root/scripts/make-images.py" "$out/resources"
run "make-json-resources.py" "$python" "$root/scripts/make-json-resources.py" "$out/resources"
run "make-preset-resources.py" "$python" "$root/scripts/make-preset-resources.py" "$out/resources"
run "make-shaders-json.py" "$python" "$root/scripts/make-shaders-json.py" "$out/resources"
count=0
for generated in "$out"/resources/*; do
    compare "$generated" "$root/resources/$(basename "$generated")"
    count=$((count + 1))
done
if [ "$count" -lt 20 ]; then
    echo "FAIL: the resource generators wrote $count files, expected at least 20"
    fail=1
fi

"$python" "$root/scripts/fit-ecma418-tables.py" "$out/LoudnessEcma418Tables.cpp" 2>"$out/fit.log"
rc=$?
if [ $rc -eq 77 ]; then
    cat "$out/fit.log"
    echo "not checked: LoudnessEcma418Tables.cpp (needs what the message above names)"
    unchecked=1
elif [ $rc -ne 0 ]; then
    cat "$out/fit.log"
    echo "FAIL: fit-ecma418-tables.py exited with status $rc"
    fail=1
else
    compare "$out/LoudnessEcma418Tables.cpp" "$root/modules/zyv_loudness/measurement/r128/LoudnessEcma418Tables.cpp"
fi

if [ $fail -ne 0 ]; then
    exit 1
fi
# Everything that could run reproduced; a fit this machine cannot run is reported as skipped.
[ $unchecked -eq 0 ] || exit 77
exit 0
