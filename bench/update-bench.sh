#!/usr/bin/env bash
# An update of 2 000 files (64 MiB) from the loopback content server, three downloads in flight:
# the shell's update wall time (frames as fast as possible, and at 60 frames per second) against
# curl fetching the same files with three parallel transfers, measured in the same run; also the
# longest frame during the update.
# Usage: bench/update-bench.sh [build/default/src/app/moonport] [files] [KiB per file]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$here/build/default/src/app/moonport}")
files=${2:-2000}
kib=${3:-32}
work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    if [ -z "${KEEP:-}" ]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT

# Version 1: the sample content. Version 2: the same plus $files bundles of $kib KiB each.
src2="$work/src2"
cp -r "$here/sample/content" "$src2"
cp "$here/sample/content/bundles.txt" "$src2/bundles.txt"
python3 - "$src2" "$files" "$kib" <<'PY'
import os, sys, random
root, files, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
with open(os.path.join(root, "bundles.txt"), "a") as lines:
    for i in range(files):
        folder = os.path.join(root, "Assets", "Bulk", "B%04d" % i)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "data%04d.bytes" % i), "wb") as f:
            f.write(rng.randbytes(kib * 1024))
        lines.write("assets/bulk/b%04d update\n" % i)
PY
"$bin" pack "$here/sample/content" "$work/package" --res-version 1 >/dev/null
"$bin" pack "$src2" "$work/server/Android" --res-version 2 >/dev/null
bulk_bytes=$(du -sb "$work/server/Android/assets/bulk" | cut -f1)

coproc SERVE { exec "$bin" serve "$work/server" --port 0 --quiet; }
server_pid=$SERVE_PID
read -r line <&"${SERVE[0]}"
port=${line##*:}
base="http://127.0.0.1:$port"

# The reference: curl, three transfers at a time, the same files.
: >"$work/curl.cfg"
for f in "$work"/server/Android/assets/bulk/*.bndlpak; do
    name=$(basename "$f")
    printf 'url = "%s/Android/assets/bulk/%s"\noutput = "%s/curl/%s"\n' "$base" "$name" "$work" "$name" >>"$work/curl.cfg"
done
mkdir -p "$work/curl"
t0=$(date +%s.%N)
curl -s --no-progress-meter --parallel --parallel-max 3 --config "$work/curl.cfg" >/dev/null 2>&1
t1=$(date +%s.%N)
curl_seconds=$(echo "$t1 - $t0" | bc -l)

# The shell: from start to "Version res is now 2." in its log (the update, without the game).
run_update() {  # fps label
    local data="$work/data-$2"
    local start end
    start=$(date +%s.%N)
    "$bin" run --package "$work/package" --data "$data" --platform android --yes --fps "$1" --frames 200000 \
        --set checkVersion=true --set enableVFS=false --set "resServerUrl=$base/" --set "centerServerUrl=$base" \
        >"$work/run-$2.log" 2>&1 || true
    end=$(grep -m1 'Version res is now 2' "$work/run-$2.log" | cut -d' ' -f1)
    if [ -z "$end" ]; then
        echo "update-bench: the $2 run did not finish its update; its log ends:" >&2
        tail -15 "$work/run-$2.log" >&2
        exit 1
    fi
    local begin
    begin=$(head -1 "$work/run-$2.log" | cut -d' ' -f1)
    python3 - "$begin" "$end" <<'PY'
import sys
def sec(t):
    h, m, s = t.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)
print("%.3f" % (sec(sys.argv[2]) - sec(sys.argv[1])))
PY
}
fast=$(run_update 0 fast)
paced=$(run_update 60 paced)
longest=$(grep -o 'longest frame [0-9.]* ms' "$work/run-fast.log" | tail -1)
longest60=$(grep -o 'longest frame [0-9.]* ms' "$work/run-paced.log" | tail -1)

printf 'update of %d files (%s bytes of bundles) over loopback, 3 in flight\n' "$files" "$bulk_bytes"
printf '  curl, 3 parallel transfers:        %.2f s\n' "$curl_seconds"
printf '  shell, frames as fast as possible: %.2f s (%s; includes start-up, list compare and install)\n' "$fast" "$longest"
printf '  shell, 60 frames per second:       %.2f s (%s)\n' "$paced" "$longest60"
printf 'ratio shell/curl (fast frames): %.2f (target <= 1.3)\n' "$(echo "$fast / $curl_seconds" | bc -l)"
printf 'ratio shell/curl (60 fps):      %.2f\n' "$(echo "$paced / $curl_seconds" | bc -l)"
