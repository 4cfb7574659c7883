#!/usr/bin/env bash
# The layer check on a small tree: it must tell the common library's folders apart, name two of
# them that include each other, and name an include of a lower common floor that climbs.
set -u
check="$1"
python="${2:-python3}"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
fail=0

mkdir -p "$tree/modules/zyv_common/core" "$tree/modules/zyv_common/gui" "$tree/modules/zyv_common/app" "$tree/modules/zyv_loudness/params"
printf '#include "zyv_common/core/A.h"\n' > "$tree/modules/zyv_common/gui/G.h"
printf '#include "zyv_common/gui/G.h"\n#include "zyv_common/core/A.h"\n' > "$tree/modules/zyv_common/app/P.h"
printf '#pragma once\n' > "$tree/modules/zyv_common/core/A.h"
printf '#include "zyv_common/app/P.h"\n' > "$tree/modules/zyv_loudness/params/L.h"
printf 'floor zyv_common/core\nfloor zyv_common/gui\nfloor zyv_common/app\nfloor params\n' > "$tree/floors.txt"

expect() # description, expected status, text the output must hold (or empty)
{
    local output rc
    output="$("$python" "$check" --root "$tree" --floors "$tree/floors.txt" 2>&1)"
    rc=$?
    if [ $rc -ne "$2" ] || { [ -n "$3" ] && ! grep -qF -- "$3" <<<"$output"; }; then
        echo "FAIL: $1 (status $rc)"
        echo "$output"
        fail=1
    else
        echo "ok: $1"
    fi
}

expect "a tree on its floors passes" 0 ""
printf '#include "zyv_common/app/P.h"\n' >> "$tree/modules/zyv_common/gui/G.h"
expect "gui and app including each other fail" 1 "zyv_common/app <-> zyv_common/gui"
printf '#pragma once\n' > "$tree/modules/zyv_common/gui/G.h"
printf '#include "zyv_common/gui/G.h"\n' >> "$tree/modules/zyv_common/core/A.h"
expect "core climbing to gui fails" 1 "zyv_common/core/A.h:2"
exit $fail
