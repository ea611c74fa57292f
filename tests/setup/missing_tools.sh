#!/usr/bin/env bash
# A probe for scripts/check-tools: four calls it must report, each by another
# road (a command substitution, a wrapper, `bash -c`, the desktop tests'
# until_true), and two of every Debian system's programs it must pass over.
until_true() { "${@:2}"; }
version=$(quorvix-no-such-tool --version 2>&1)
timeout 5 quorvix-no-such-viewer "$version" >/dev/null
until_true 5 bash -c 'gdb --batch --version'
cat <<TEXT
a-heredoc-word is data, not a command
TEXT
echo "$version" | sort
