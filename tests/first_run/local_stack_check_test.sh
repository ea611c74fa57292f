#!/usr/bin/env bash
# scripts/run --check on the build tree's programs: signs in with the demo
# account, checks that the servers it lists answer the latency probe, connects,
# sees the exit address, fetches 16 MiB whole through both ports, reads help and
# both location pools, disconnects; then runs again on the same profile after a
# settings save, and signs in once more after the stack had to move port.
set -euo pipefail
cd "$QUORVIX_SOURCE_DIR"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvix-first-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
out=$(QUORVIX_RUN_PROGRAM="$QUORVIX_BUILD_DIR/bin/Quorvix" timeout 100 bash scripts/run --check 2>&1) || { echo "$out"; exit 1; }
echo "$out"
for line in "signed in as demo@quorvix.test" "3 listed servers answer the latency probe" "fetched .* through the SOCKS port" \
  "exit address and place: 203.0.113.45" "16 MiB whole 1 time(s) each" "help document, both location pools" \
  "the second run follows on the same profile" "signed in after the stack moved" "check passed"; do
  grep -q "$line" <<<"$out" || { echo "missing: $line" >&2; exit 1; }
done
# A fresh profile is no error: no complaint about a file it does not have yet.
! grep -q "No such file or directory" <<<"$out" || { echo "a fresh profile made the run complain" >&2; exit 1; }
# Both runs walked to the end.
(($(grep -c "^run: disconnected" <<<"$out") == 2)) || { echo "the second run did not walk to its end" >&2; exit 1; }
# The check's own profile is gone afterwards.
! compgen -G "$work/quorvix-check-*" >/dev/null || { ls -la "$work" >&2; exit 1; }
