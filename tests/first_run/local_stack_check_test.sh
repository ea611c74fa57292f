#!/usr/bin/env bash
# scripts/run --check on the build tree's programs: signs in with the demo
# account, checks that the servers it lists answer the latency probe, connects,
# fetches a loopback page through the SOCKS port and ends.
set -euo pipefail
cd "$QUORVIX_SOURCE_DIR"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvix-first-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
out=$(QUORVIX_RUN_PROGRAM="$QUORVIX_BUILD_DIR/bin/Quorvix" timeout 100 bash scripts/run --check 2>&1) || { echo "$out"; exit 1; }
echo "$out"
for line in "signed in as demo@quorvix.test" "3 listed servers answer the latency probe" "fetched .* through the SOCKS port" "check passed"; do
  grep -q "$line" <<<"$out" || { echo "missing: $line" >&2; exit 1; }
done
# The check's own profile is gone afterwards.
! compgen -G "$work/quorvix-check-*" >/dev/null || { ls -la "$work" >&2; exit 1; }
