#!/bin/sh
# Stands in for a Chromium-family browser: records its argument vector and its
# environment (NUL-separated, named by its pid), then stays up like an open
# browser until it is ended, or for a minute at most.
dir="${FAKE_BROWSER_RECORD_DIR:?}"
for a in "$@"; do printf '%s\0' "$a"; done > "$dir/$$.args.tmp"
env -0 > "$dir/$$.env"
mv "$dir/$$.args.tmp" "$dir/$$.args"
exec sleep "${FAKE_BROWSER_LIFETIME:-60}"
