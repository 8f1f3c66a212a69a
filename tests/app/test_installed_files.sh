#!/usr/bin/env bash
# The installed files of a data directory, as a player and support staff meet them: the sample
# updated from a loopback server, then damaged bytes in a loose bundle and in the virtual disk
# (found at the next start, fetched again behind the retry dialog, never a Lua error),
# `moonport verify` and its --repair, a download that never passes its check, a copy of the disk that cannot be written (the dialog comes
# from the package's own copy of the texts), a package without a disk.
set -u
bin=$1
src=${2:-$(dirname "$0")/../..}
work=$(mktemp -d)
small="$work/small"
cleanup() {
    [ -n "${SERVE_PID:-}" ] && kill -TERM "$SERVE_PID" 2>/dev/null
    mountpoint -q "$small" 2>/dev/null && umount "$small"
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
ok() { echo "ok   $1"; }
bad() {
    echo "FAIL $1"
    fail=1
}

# The package at version 1 (loose and for the disk), the server's tree at version 2.
"$bin" pack "$src/sample/content" "$work/pkg" --res-version 1 --dll-version 1 >/dev/null 2>&1 &&
    "$bin" pack "$src/sample/content" "$work/pkg-vfs" --res-version 1 --dll-version 1 --vfs >/dev/null 2>&1 &&
    cp -r "$src/sample/content" "$work/v2" && cp -r "$src/sample/content-v2/." "$work/v2/" &&
    cat "$src/sample/content/bundles.txt" "$src/sample/content-v2/bundles.txt" >"$work/v2/bundles.txt" &&
    "$bin" pack "$work/v2" "$work/server/Android" --res-version 2 --dll-version 2 >/dev/null 2>&1 ||
    {
        echo "FAIL packing the sample"
        exit 1
    }
# The first line the server prints names its port; reading it waits for the server, not for time.
coproc SERVE { exec "$bin" serve "$work/server" --port 0 --quiet; }
read -r line <&"${SERVE[0]}"
port=${line##*:}

# run PACKAGE DATA VFS [more options]: the sample updated and played; output in $work/out.
run() {
    local package=$1 data=$2 vfs=$3
    shift 3
    MOONPORT_SAMPLE_QUIT=1 "$bin" run --package "$package" --data "$data" --platform android --frames 3600 \
        --set checkVersion=true --set enableVFS="$vfs" --set resServerUrl="http://127.0.0.1:$port/" \
        --set centerServerUrl="http://127.0.0.1:$port" --set otherParam=127.0.0.1:9 \
        --set uploadUrl=http://127.0.0.1:9 "$@" >"$work/out" 2>&1
}
expect_run() {  # name, status, text the output holds, run arguments...
    local name=$1 want=$2 text=$3
    shift 3
    run "$@"
    local status=$?
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" "$work/out"; then
        bad "$name: status $status (want $want), output:"
        grep -E "error|moonport run|==" "$work/out" | head -8
    elif grep -qE "module '[^']+' not found" "$work/out"; then
        bad "$name: a module was not found"
    else
        ok "$name"
    fi
}
expect_verify() {  # name, status, text, data [--repair]
    local name=$1 want=$2 text=$3
    shift 3
    local out status
    out=$("$bin" verify --data "$@" 2>&1)
    status=$?
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
        bad "$name: status $status (want $want): $out"
    else
        ok "$name"
    fi
}
# flip FILE [start]: eight bytes inverted, in the middle of the file or at its start.
flip() {
    python3 - "$@" <<'EOF'
import sys
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
at = 0 if len(sys.argv) > 2 else len(b) // 2
for i in range(at, at + 8):
    b[i] ^= 0xFF
open(path, "wb").write(b)
EOF
}
# flip_entry DISK NAME: eight bytes inverted in the middle of a disk entry.
flip_entry() {
    python3 - "$@" <<'EOF'
import struct, sys
def varint(b, i):
    v, s = 0, 0
    while True:
        c = b[i]; i += 1; v |= (c & 0x7F) << s; s += 7
        if c < 0x80:
            return v, i
path, name = sys.argv[1], sys.argv[2]
b = bytearray(open(path, "rb").read())
count = struct.unpack_from("<i", b, 0)[0]
i, entries = 4, []
for _ in range(count):
    n, i = varint(b, i); entry = b[i:i + n].decode(); i += n
    length = struct.unpack_from("<q", b, i)[0]; i += 8
    n, i = varint(b, i); i += n + 4
    entries.append((entry, length))
for entry, length in entries:
    if entry == name:
        for k in range(8):
            b[i + length // 2 + k] ^= 0xFF
        open(path, "wb").write(b)
        sys.exit(0)
    i += length
sys.exit("no entry " + name)
EOF
}

# Loose files: a flipped byte in the body, then in the header of an installed script bundle.
d="$work/data"
expect_run "loose: update and play" 0 "Update complete." "$work/pkg" "$d" false --yes
expect_verify "loose: verify a sound install" 0 "match the installed list" "$d"
flip "$d/lua/config.bndlpak"
expect_verify "loose: verify names the damaged file" 1 "'lua/config.bndlpak': its CRC-32 is" "$d"
expect_run "loose: a damaged body is fetched again" 0 "are damaged ('lua/config.bndlpak'" "$work/pkg" "$d" false --yes
expect_verify "loose: repaired" 0 "match the installed list" "$d"
flip "$d/lua/config.bndlpak" start
expect_run "loose: a damaged header is fetched again" 0 "are damaged ('lua/config.bndlpak'" "$work/pkg" "$d" false --yes
flip "$d/lua/config.bndlpak"
expect_verify "loose: verify --repair resets" 1 "1 problem reset" "$d" --repair
expect_verify "loose: nothing wrong after the reset" 0 "match the installed list" "$d"
expect_run "loose: the reset file is fetched again" 0 "Update complete." "$work/pkg" "$d" false --yes
if grep -q "are damaged" "$work/out"; then bad "loose: a repaired directory still shows the dialog"; fi
expect_verify "loose: whole again" 0 "match the installed list" "$d"

# A file whose bytes never pass their check: the update is given up without a mix of versions
# and without "Update complete."; the game runs on version 1; once the server is sound, the next
# start finishes the update.
d="$work/data-unfinished"
cp "$work/server/Android/lua/config.bndlpak" "$work/config.sound"
flip "$work/server/Android/lua/config.bndlpak"
expect_run "unfinished: the game on the installed version" 0 "The update did not finish" "$work/pkg" "$d" false --yes
if grep -q "Update complete." "$work/out"; then bad "unfinished: it said the update was complete"; fi
if grep -q "^res=1$" "$d/version"; then ok "unfinished: still version 1"; else bad "unfinished: $(tr '\n' ' ' <"$d/version")"; fi
expect_verify "unfinished: version 1 whole" 0 "match the installed list" "$d"
cp "$work/config.sound" "$work/server/Android/lua/config.bndlpak"
expect_run "unfinished: finished at the next start" 0 "Update complete." "$work/pkg" "$d" false --yes
expect_verify "unfinished: version 2 whole" 0 "match the installed list" "$d"

# The virtual disk: a flipped byte inside an entry.
d="$work/data-vfs"
expect_run "disk: update and play" 0 "Update complete." "$work/pkg-vfs" "$d" true --yes
flip_entry "$d/res" lua/config.bndlpak
expect_verify "disk: verify names the damaged entry" 1 "'lua/config.bndlpak': its CRC-32 is" "$d"
expect_run "disk: a damaged entry is fetched again" 0 "are damaged ('lua/config.bndlpak'" "$work/pkg-vfs" "$d" true --yes
expect_verify "disk: repaired" 0 "match the installed list" "$d"

# The first copy of the package's disk cannot be written: the dialog says why, in the texts of
# the package's own disk (the Chinese half is only there).
d="$work/data-nowrite"
mkdir -p "$d/res.part"
expect_run "first copy not written: the dialog says why" 1 "更新无法安装" "$work/pkg-vfs" "$d" true --no
if [ -e "$d/version" ]; then bad "first copy not written: a version was recorded"; fi
# The same on a storage that is really too small, where one can be mounted.
mkdir -p "$small"
if mount -t tmpfs -o size=64k tmpfs "$small" 2>/dev/null; then
    expect_run "storage full: the dialog says why" 1 "存储空间不足" "$work/pkg-vfs" "$small/data" true --no
    umount "$small"
else
    echo "ok   storage full on a small tmpfs (not run: no permission to mount one)"
fi

# A package without a disk, with the disk on: the server's whole disk, no storage dialog.
cp -r "$work/pkg" "$work/pkg-nodisk" && rm "$work/pkg-nodisk/res"
d="$work/data-nodisk"
expect_run "package without a disk: the server's disk" 0 "Update complete." "$work/pkg-nodisk" "$d" true --yes
if grep -q "could not be installed" "$work/out"; then bad "package without a disk: a storage dialog"; fi
if cmp -s "$d/res" "$work/server/Android/res"; then ok "package without a disk: the disk is the server's"; else
    bad "package without a disk: the installed disk is not the server's"; fi
expect_verify "package without a disk: verified" 0 "match the installed list" "$d"
exit $fail
