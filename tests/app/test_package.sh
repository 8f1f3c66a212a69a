#!/usr/bin/env bash
# cpack -G DEB: a Debian package with the program stripped and its dependencies declared (Lua
# itself is linked statically; its LPeg module stays a shared library).
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    echo "FAIL cpack:"; tail -20 "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/moonport_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for dep in lua-lpeg libcurl4 libsdl2 fonts-dejavu-core; do
    grep -q "$dep" <<<"$depends" || { echo "FAIL the package does not depend on $dep: $depends"; exit 1; }
done
echo "ok   dependencies declared"
dpkg-deb -x "$deb" "$work/root"
[ -x "$work/root/usr/bin/moonport" ] || { echo "FAIL no /usr/bin/moonport"; exit 1; }
if readelf -S "$work/root/usr/bin/moonport" | grep -q '\.debug_info'; then echo "FAIL the program is not stripped"; exit 1; fi
echo "ok   program stripped"
[ -f "$work/root/usr/lib/cmake/Moonport/MoonportConfig.cmake" ] && [ -d "$work/root/usr/share/moonport/sample" ] &&
    echo "ok   package config and sample" || { echo "FAIL package contents"; exit 1; }
