#!/usr/bin/env bash
# A plain start of the standalone on a display opens its window and keeps running:
#   standalone-window-smoke.sh <standalone>
# (run under xvfb-run; the process is ended after a few seconds).
set -u
app="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"   # the application's settings file stays in here
mkdir -p "$HOME"

# With a display too, a mistyped option ends the start at once instead of opening a window.
rc=0; timeout 60 "$app" --check-fiel=x.wav >"$work/stdout" 2>"$work/stderr" || rc=$?
if [ "$rc" -ne 2 ] || [ "$(head -n 1 "$work/stderr")" != "Unknown option: --check-fiel=x.wav" ]; then
    echo "FAIL: a mistyped option on a display exited $rc"; cat "$work/stderr"; exit 1
fi
echo "ok: a mistyped option exits 2 on a display"

"$app" >"$work/stdout" 2>"$work/stderr" &
pid=$!
sleep 4
if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"; wait "$pid" 2>/dev/null
    echo "ok: the window road keeps running"
    exit 0
fi
wait "$pid"; rc=$?
echo "FAIL: the standalone ended with $rc before its window could be used"
tail -n 40 "$work/stderr"
exit 1
