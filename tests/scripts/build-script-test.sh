#!/usr/bin/env bash
# Bad input to the build entry points: usage on unknown commands, and a failed
# package install that stops with the package named.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi; }

out="$("$root/build.sh" bogus 2>&1)"; rc=$?
check "unknown command exits non-zero" '[ $rc -ne 0 ]'
check "unknown command prints usage" 'grep -q "usage: ./build.sh" <<<"$out"'
out="$("$root/build.sh" 2>&1)"; rc=$?
check "missing command exits non-zero" '[ $rc -ne 0 ]'

# Stand-ins for dpkg-query and apt-get: nothing is installed, and one package cannot be.
fake="$(mktemp -d)"
trap 'rm -rf "$fake"' EXIT
cat >"$fake/dpkg-query" <<'STUB'
#!/usr/bin/env bash
exit 1
STUB
cat >"$fake/apt-get" <<'STUB'
#!/usr/bin/env bash
for a in "$@"; do [ "$a" = libsoxr-dev ] && exit 100; done
exit 0
STUB
cat >"$fake/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
chmod +x "$fake"/*
out="$(PATH="$fake:$PATH" "$root/scripts/install-deps.sh" 2>&1)"; rc=$?
check "failed install exits non-zero" '[ $rc -ne 0 ]'
check "failed install names the package" 'grep -q "failed to install package .libsoxr-dev." <<<"$out"'

exit $fail
