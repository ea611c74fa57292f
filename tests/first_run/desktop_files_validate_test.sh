#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo in the given folder pass their validators.
set -euo pipefail
dir=$1
desktop=("$dir"/*.desktop) metainfo=("$dir"/*.metainfo.xml)
[[ -f ${desktop[0]} && -f ${metainfo[0]} ]] || { echo "no desktop entry or metainfo in $dir" >&2; exit 1; }
desktop-file-validate "${desktop[@]}"
appstreamcli validate --no-net "${metainfo[@]}"
