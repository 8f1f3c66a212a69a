#!/usr/bin/env bash
# Every release already shipped (tests/app/releases.txt) reads what the current build writes. For
# each pinned release, its program is built from its commit in a temporary folder (out of the
# source tree), then, with loose files and with the virtual disk:
#   1. its client, on its own package, updates from a server tree that the current `moonport
#      pack` built (that release's sample content, one change later): it reaches the game and
#      installs everything the tree offers, extra files included;
#   2. the current client, on a current package, starts over an install that release made (an
#      app upgrade): it reaches the game without an error line, updates from a current server
#      tree, and a second start finds everything current.
# usage: test_previous_releases.sh MOONPORT [SOURCE_DIR]
#   JOBS: build jobs (default: all cores); NETGUARD: the network guard library to run clients
#   under; RELEASE_BUILDS: a folder that keeps the releases' builds between runs; KEEP_WORK: keep
#   the work folder
set -euo pipefail
cur=$(realpath "$1")
src=$(realpath "${2:-$(dirname "$0")/../..}")
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/moonport-releases.XXXXXX")
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

# The CRC-32 of a file as lower-case hex text.
crc() { python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }

# Starts `moonport serve` on a tree (answering the center server's query too), in place of the
# one before; sets $base.
serve() {
  if [ ${#servers[@]} -gt 0 ]; then
    kill -TERM "${servers[-1]}"
    wait "${servers[-1]}" || true
  fi
  echo '{"is_ts":"0","openBugly":0}' >"$work/client-config.json"
  coproc SERVER { exec "$cur" serve "$1" --port 0 --quiet --client-config "$work/client-config.json"; }
  servers+=("$SERVER_PID")
  local line
  read -r line <&"${SERVER[0]}"  # "listening on 127.0.0.1:PORT": waits for the server, not for time
  base="http://127.0.0.1:${line##*:}"
}

# The clients run under the tests' network guard when NETGUARD names it: neither may reach
# outside this machine.
guardlog=$work/attempts.log

# run LOG BINARY PACKAGE DATA VFS [options...]: one start of a client on the served tree.
run() {
  local log=$1 bin=$2 package=$3 data=$4 vfs=$5
  shift 5
  LD_PRELOAD=${NETGUARD:-} MOONPORT_NETGUARD_LOG=$guardlog "$bin" run --package "$package" --data "$data" --platform android --yes --frames 3600 \
    --set checkVersion=true --set "enableVFS=$vfs" --set "resServerUrl=$base/" \
    --set "centerServerUrl=$base" "$@" >"$log" 2>&1 || {
    local status=$?
    grep -E "\[(error|warning)\]" "$log" | tail -n 20 >&2
    tail -n 5 "$log" >&2
    fail "$bin run exited $status ($log)"
  }
  if [ -s "$guardlog" ]; then
    cat "$guardlog" >&2
    fail "$bin run tried to reach addresses outside this machine ($log)"
  fi
  if grep -q "\[error\]" "$log"; then
    grep "\[error\]" "$log" >&2
    fail "$bin run logged errors ($log)"
  fi
}

# installed DATA PACKAGE TREE RES DLL: the install holds the tree's version, its list, and its
# extra files (downloaded, or the package's own copy when it is the same).
installed() {
  local data=$1 package=$2 tree=$3 res=$4 dll=$5
  grep -qx "res=$res" "$data/version" && grep -qx "dll=$dll" "$data/version" ||
    fail "$data/version is not res=$res, dll=$dll: $(tr '\n' ' ' <"$data/version")"
  cmp -s "$data/ver" "$tree/ver" || fail "$data/ver is not the list of $tree"
  local list=$tree/extra/1/extra_version name size file
  while read -r name size; do
    [ -n "$name" ] || continue
    file=$data/extra/1/$name.bndlpak
    [ -f "$file" ] || file=$package/extra/1/$name.bndlpak
    [ -f "$file" ] && [ "$(stat -c %s "$file")" -eq "$size" ] || fail "extra file $file missing or not $size bytes"
    if [ -f "$list.crc" ]; then
      grep -qx "$name $(crc "$file")" "$list.crc" || fail "extra file $file does not match its CRC-32"
    fi
  done < <(tail -n +2 "$list")
}

# sources DIR SAMPLE: the sample's content with its second version on top, as the demo builds it.
sources() {
  mkdir -p "$1"
  cp -r "$2/content/." "$1/"
  cp -r "$2/content-v2/." "$1/"
  cat "$2/content/bundles.txt" "$2/content-v2/bundles.txt" >"$1/bundles.txt"
}

# package BINARY OUT SAMPLE RES DLL [--vfs]: a package, with the first scene and channel file
# wherever that release keeps them.
package() {
  local bin=$1 out=$2 sample=$3
  shift 3
  "$bin" pack "$sample/content" "$out" --res-version "$1" --dll-version "$2" ${3:+"$3"} >"$out.log" 2>&1 ||
    { cat "$out.log" >&2; fail "$bin pack $sample/content failed"; }
  if [ -d "$sample/package" ]; then cp "$sample/package/"* "$out/"; fi
}

cd "$src"
while read -r commit name; do
  [ -n "$commit" ] && [ "${commit:0:1}" != "#" ] || continue
  echo "== release $name ($commit)"
  if ! git cat-file -e "$commit^{commit}" 2>/dev/null; then
    fail "the release $name ($commit) is not in this clone's history (a shallow clone?). Fetch it" \
      "with 'git fetch --unshallow' (or 'git fetch origin $commit'), then run this test again."
  fi
  old=$work/$name
  # The release's sources and build: in the work folder, or kept in RELEASE_BUILDS/<commit>
  # between runs when that is set (for working on this test).
  built=${RELEASE_BUILDS:+$RELEASE_BUILDS/$commit}
  built=${built:-$old/release}
  oldbin=$built/build/src/app/moonport
  oldsample=$built/src/sample
  mkdir -p "$old"
  if [ ! -x "$oldbin" ]; then
    rm -rf "$built"
    mkdir -p "$built/src"
    git archive "$commit" | tar -x -C "$built/src"
    step "building $name (only its program) in $built/build"
    start=$SECONDS
    cmake -S "$built/src" -B "$built/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOONPORT_TESTS=OFF \
      -DMOONPORT_BENCH=OFF >"$old/configure.log" 2>&1 || { cat "$old/configure.log" >&2; fail "configuring $name"; }
    cmake --build "$built/build" --target moonport -j "$jobs" >"$old/build.log" 2>&1 ||
      { tail -n 30 "$old/build.log" >&2; fail "building $name"; }
    echo "   built in $((SECONDS - start)) s"
  fi

  # 1. The released client against what the current build writes.
  sources "$old/v2" "$oldsample"
  "$cur" pack "$old/v2" "$old/tree/Android" --res-version 2 --dll-version 2 >"$old/tree.log" 2>&1 ||
    { cat "$old/tree.log" >&2; fail "the current pack cannot build $name's content"; }
  serve "$old/tree"
  for vfs in false true; do
    step "$name's client (virtual disk $vfs) updates from the current build's tree"
    package "$oldbin" "$old/package-$vfs" "$oldsample" 1 1 "$([ "$vfs" = true ] && echo --vfs)"
    run "$old/run-$vfs.log" "$oldbin" "$old/package-$vfs" "$old/data-$vfs" "$vfs"
    installed "$old/data-$vfs" "$old/package-$vfs" "$old/tree/Android" 2 2
  done

  # 2. An app upgrade: the current client over an install the release made from its own tree.
  "$oldbin" pack "$old/v2" "$old/oldtree/Android" --res-version 2 --dll-version 2 >"$old/oldtree.log" 2>&1 ||
    { cat "$old/oldtree.log" >&2; fail "$name's pack cannot build its own content"; }
  serve "$old/oldtree"
  for vfs in false true; do
    step "$name's client (virtual disk $vfs) installs version 2 from its own tree"
    run "$old/install-$vfs.log" "$oldbin" "$old/package-$vfs" "$old/upgrade-$vfs" "$vfs"
  done
  sources "$work/current-v4" "$src/sample"
  "$cur" pack "$work/current-v4" "$old/newtree/Android" --res-version 4 --dll-version 4 >"$old/newtree.log" 2>&1 ||
    { cat "$old/newtree.log" >&2; fail "the current pack cannot build the current content"; }
  rm -rf "$work/current-v4"
  serve "$old/newtree"
  for vfs in false true; do
    step "the current client (virtual disk $vfs) upgrades that install and updates to version 4"
    package "$cur" "$old/newpackage-$vfs" "$src/sample" 3 2 "$([ "$vfs" = true ] && echo --vfs)"
    run "$old/upgrade-$vfs.log" "$cur" "$old/newpackage-$vfs" "$old/upgrade-$vfs" "$vfs" --strict
    installed "$old/upgrade-$vfs" "$old/newpackage-$vfs" "$old/newtree/Android" 4 4
    run "$old/again-$vfs.log" "$cur" "$old/newpackage-$vfs" "$old/upgrade-$vfs" "$vfs" --strict
    if "$cur" help verify >/dev/null 2>&1; then
      "$cur" verify --data "$old/upgrade-$vfs" >"$old/verify-$vfs.log" 2>&1 ||
        { cat "$old/verify-$vfs.log" >&2; fail "moonport verify found damage in the upgraded install"; }
    fi
  done
  echo "ok   release $name reads the current build's output, and its installs upgrade"
done <"$src/tests/app/releases.txt"
