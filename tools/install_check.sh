#!/usr/bin/env bash
# Checks the installation and the Debian package from a build folder:
# `cmake --install` into a temporary prefix, TABRUN --version and the man
# pages from there; then `cpack -G DEB` and the package installed with
# `dpkg --root` into an empty dpkg root made here (its Depends field named,
# its files in place, TABRUN from the unpacked tree run).
# Usage: tools/install_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tabulon-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install_check: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
"$prefix/bin/TABRUN" --version | grep -q '^TABRUN 3.2 (Tabulon 3.3)$' || fail "installed TABRUN --version"
for page in TABRUN tabwiz; do
  MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>/dev/null | grep -q "^NAME" || fail "man -l $page.1"
done
if [ -e "$build/GUI2/tabwiz" ]; then
  for f in bin/tabwiz lib/tabulon/help/index.html share/applications/tabwiz.desktop share/pixmaps/tabwiz.png; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
fi
echo "install_check: cmake --install: TABRUN --version, man -l TABRUN.1 and tabwiz.1 work"

# The package, installed into an empty dpkg root (no maintainer scripts run).
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" > cpack.log 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/tabulon_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for need in libmariadb3 libodbc tdsodbc libstdc++6; do
  case "$depends" in *"$need"*) ;; *) fail "Depends lacks $need: $depends" ;; esac
done
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --force-not-root -i "$deb" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --root -i"; }
dpkg --root="$root" -s tabulon | grep -q '^Status: install ok installed' || fail "dpkg -s"
"$root/usr/bin/TABRUN" --version | grep -q '^TABRUN 3.2' || fail "TABRUN from the package"
MANWIDTH=80 man -l "$root/usr/share/man/man1/TABRUN.1" 2>/dev/null | grep -q "^NAME" || fail "packaged man page"
echo "install_check: $(basename "$deb") (Depends: $depends) installs with dpkg --root and runs"
