#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and checks the
# installed program there: its desktop files validate, it finds its libraries
# and resources with no environment variable, installs the helper stand-in from
# its own resources folder on the first connect, and connects.
set -euo pipefail
cd "$QUORVIX_SOURCE_DIR"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvix-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "installed_package: $*" >&2; exit 1; }

cpack --config "$QUORVIX_BUILD_DIR/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$work/package/Quorvix_$(uname -m).deb
[[ -f $deb ]] || { ls "$work/package"; fail "no $(basename "$deb")"; }

# Dependencies read from the binaries, not only the hand-written ones.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6widgets6 libqt6network6 libssl3 libupnp13 libmicrohttpd12 qt6-qpa-plugins file; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done
[[ $(dpkg-deb -f "$deb" Package) == quorvix ]] || fail "package name"

root=$work/root
dpkg-deb -x "$deb" "$root"
for path in usr/bin/Quorvix usr/lib/quorvix/libApp.so usr/lib/quorvix/libquorvix_engine.so \
            usr/share/quorvix/install_helper.sh usr/share/quorvix/kestro usr/share/quorvix/locales/en_US.json \
            usr/share/quorvix/certs/isrgrootx1.pem usr/share/icons/hicolor/128x128/apps/net.quorvix.Quorvix.png; do
  [[ -e $root/$path ]] || fail "the package lacks /$path"
done
# No binary looks for libraries in the current folder, which is what the loader
# makes of an empty library path entry: neither the packaged ones nor the build's.
for binary in "$root"/usr/bin/Quorvix "$root"/usr/lib/quorvix/*.so "$root"/usr/share/quorvix/kestro \
              "$QUORVIX_BUILD_DIR"/bin/Quorvix "$QUORVIX_BUILD_DIR"/bin/kestro "$QUORVIX_BUILD_DIR"/bin/lib*.so; do
  search=$(readelf -d "$binary" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [[ -z $search || ":$search:" != *::* ]] || fail "$binary searches the current folder for libraries ($search)"
done
desktop-file-validate "$root"/usr/share/applications/net.quorvix.Quorvix.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/net.quorvix.Quorvix.metainfo.xml

# The installed program in a private home and system root, nothing pointing at the build tree.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset QUORVIX_RESOURCES_DIR QUORVIX_APP_LIBRARY LD_LIBRARY_PATH
check=$work/check
mkdir -p "$check"
QUORVIX_RUN_PROGRAM=$root/usr/bin/Quorvix QUORVIX_CHECK_DIR=$check timeout 150 bash scripts/run --check \
  || fail "the installed program's check failed"

log=$check/quorvix.log
installed="$check/root/Library/Application Support/Morvane/kestro"
if ((EUID == 0)); then
  # As root the host runs the install script itself: it must be the package's.
  grep -qF "run install script: $root/usr/share/quorvix/install_helper.sh" "$log" \
    || { cat "$log"; fail "the host did not run the packaged install script"; }
fi
cmp -s "$installed" "$root/usr/share/quorvix/kestro" || fail "the installed tool is not the packaged kestro"
