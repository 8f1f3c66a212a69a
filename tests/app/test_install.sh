#!/usr/bin/env bash
# Installs the build into a temporary prefix (public headers only), runs the installed
# `moonport demo` from an empty folder (it finds its sample under the prefix), and builds a
# project that uses find_package(Moonport) against it.
set -eu
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log"
for f in bin/moonport lib/cmake/Moonport/MoonportConfig.cmake include/moonport/engine/core/Log.h \
    include/moonport/pack/ContentBuild.h share/moonport/sample/content/bundles.txt \
    share/doc/moonport/README.md share/doc/moonport/settings.md; do
    [ -e "$prefix/$f" ] || { echo "FAIL not installed: $f"; exit 1; }
done
for f in include/moonport/update/UpdateSupport.h include/moonport/engine/io/RequestService.h \
    include/moonport/app; do
    [ ! -e "$prefix/$f" ] || { echo "FAIL internal, yet installed: $f"; exit 1; }
done
echo "ok   installed, without internal headers"
"$prefix/bin/moonport" --version | grep -q "^moonport " && echo "ok   installed --version"
mkdir "$work/user"
(cd "$work/user" && "$prefix/bin/moonport" demo >"$work/demo.log" 2>&1) || {
    echo "FAIL installed demo:"; tail -20 "$work/demo.log"; exit 1; }
grep -q "first run:  updated and played" "$work/demo.log" && echo "ok   installed demo"
# The summary says what the runs did: the scripted tap landed on the interface screen's button
# (read back from that run's log; a missed tap fails the demo), every listed picture was taken.
grep -q "third run: interface screen played: the button was tapped 1 time" "$work/demo.log" ||
    { echo "FAIL the interface screen's tap:"; grep "third run" "$work/demo.log"; exit 1; }
echo "ok   the demo's tap landed"
[ "$(ls "$work/user/moonport-demo/pictures" | wc -l)" -eq 6 ] && [ "$(ls "$work/user/moonport-demo/captures" | wc -l)" -eq 5 ] ||
    { echo "FAIL the demo's pictures:"; ls "$work/user/moonport-demo/pictures" "$work/user/moonport-demo/captures"; exit 1; }
echo "ok   every listed picture taken"
[ -f "$work/user/moonport-demo/.moonport-demo" ] && echo "ok   demo work folder in the current directory"
# The project: the consumer's CMakeLists.txt and, as its source, the README's example code.
mkdir "$work/consumer-src"
cp "$src/tests/app/consumer/CMakeLists.txt" "$work/consumer-src/"
awk '/^```cpp$/ {on=1; next} /^```$/ {if (on) exit} on' "$src/README.md" >"$work/consumer-src/main.cpp"
grep -q '#include "download/HashUtility.h"' "$work/consumer-src/main.cpp" || { echo "FAIL no example code in the README"; exit 1; }
cmake -S "$work/consumer-src" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || {
    echo "FAIL find_package(Moonport):"; tail -20 "$work/consumer.log"; exit 1; }
out=$("$work/consumer/consumer" 2>/dev/null)
[ "$out" = "$(printf moonport | python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(sys.stdin.buffer.read()))')" ] ||
    { echo "FAIL consumer printed '$out'"; exit 1; }
echo "ok   find_package(Moonport) and Moonport::download: the README's example builds and runs"
