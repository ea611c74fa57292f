#!/bin/sh
# Installs the kestro shipped beside this script at the helper tool's path,
# below the system root given as the first argument (else QUORVIX_SYSTEM_ROOT,
# else /). Run with administrator rights; pkexec clears the environment, so the
# host passes the root as the argument.
set -eu
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
source_tool="$here/kestro"
root="${1:-${QUORVIX_SYSTEM_ROOT:-}}"
target_dir="$root/Library/Application Support/Morvane"
target="$target_dir/kestro"

if [ ! -f "$source_tool" ] || [ ! -x "$source_tool" ]; then
    echo "install_helper.sh: no kestro beside the script ($source_tool)" >&2
    exit 1
fi
mkdir -p "$target_dir"
# Copy then rename, so a running service never sees a half-written tool.
tmp="$target.new.$$"
cp "$source_tool" "$tmp"
chmod 0755 "$tmp"
if [ "$(id -u)" -eq 0 ] && [ -z "$root" ]; then
    chown root:root "$tmp"
fi
mv -f "$tmp" "$target"
echo "installed $target"
