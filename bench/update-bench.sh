#!/usr/bin/env bash
# An update of many files from the loopback content server (moonport serve, connections kept
# alive), three downloads in flight: the shell against curl fetching the same files with three
# parallel keep-alive transfers, measured in the same run, at each frame rate of FPS (default
# "0 60"; 0: frames as fast as possible). For each it prints the whole process (first log line to
# the installed version: start-up, version check, list compare, downloads, verification and
# install), the update alone (server version known to installed version), the longest frame, and
# the time the download queue itself took (its own log line), and the ratios against curl; each
# side runs REPEAT times (default 3) and the fastest run counts (other processes only add time).
# Usage: bench/update-bench.sh [build/default/src/app/moonport] [files] [KiB per file]
#   e.g. bench/update-bench.sh "" 2000 16; bench/update-bench.sh "" 50000 2; FPS=60 bench/update-bench.sh "" 4 262144
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$here/build/default/src/app/moonport}" 2>/dev/null || true)
files=${2:-2000}
kib=${3:-32}
fps_list=${FPS:-0 60}
[ -n "${1:-}" ] || bin=$(realpath "$here/build/default/src/app/moonport")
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
            left = kib * 1024
            while left > 0:  # in pieces: one call cannot make more than 256 MiB
                piece = min(left, 64 << 20)
                f.write(rng.randbytes(piece))
                left -= piece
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
repeat=${REPEAT:-3}
curl_seconds=""
for _ in $(seq "$repeat"); do
    rm -rf "$work/curl"
    mkdir -p "$work/curl"
    t0=$(date +%s.%N)
    curl -s --no-progress-meter --parallel --parallel-max 3 --config "$work/curl.cfg" >/dev/null 2>&1
    t1=$(date +%s.%N)
    took=$(echo "$t1 - $t0" | bc -l)
    curl_seconds=$(python3 -c "print(min([x for x in ['$curl_seconds', '$took'] if x], key=float))")
done
rm -rf "$work/curl"

# The shell: the whole process from its first log line, and the update from the server's version
# being known, to "Version res is now 2." in its log.
run_update() {  # fps label
    local data="$work/data-$2"
    MOONPORT_SAMPLE_QUIT=1 "$bin" run --package "$work/package" --data "$data" --platform android --yes --fps "$1" --frames 2000000 \
        --set checkVersion=true --set enableVFS=false --set "resServerUrl=$base/" --set "centerServerUrl=$base" \
        >"$work/run-$2.log" 2>&1 || true
    if ! grep -q 'Version res is now 2' "$work/run-$2.log"; then
        echo "update-bench: the $2 run did not finish its update; its log ends:" >&2
        tail -15 "$work/run-$2.log" >&2
        exit 1
    fi
    python3 - "$work/run-$2.log" <<'PY'
import re, sys
# Log lines start with the time of day ("HH:MM:SS.mmm" or an ISO date and time).
stamp = re.compile(r"^(?:\d{4}-\d\d-\d\dT)?(\d\d):(\d\d):(\d\d\.\d+)Z? ")
def sec(line):
    m = stamp.match(line)
    return int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3)) if m else None
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
first = next(sec(l) for l in lines if sec(l) is not None)
known = next(sec(l) for l in lines if "服务器res版本号" in l and sec(l) is not None)
done = next(sec(l) for l in lines if "Version res is now 2" in l and sec(l) is not None)
longest = re.findall(r"longest frame ([0-9.]+) ms", "\n".join(lines))
queue = re.findall(r"\[Download\] \d+ files \([^)]*\) ended in ([0-9.e-]+) s", "\n".join(lines))
print("%.3f %.3f %s %s" % (done - first, done - known, longest[-1] if longest else "?", queue[0] if queue else "nan"))
PY
}

printf 'update of %d files (%s bytes of bundles) over loopback, 3 in flight; machine shared with other builds\n' "$files" "$bulk_bytes"
printf '  curl, 3 parallel keep-alive transfers (best of '"$repeat"'): %.3f s (%.1f MB/s)\n' "$curl_seconds" "$(echo "$bulk_bytes / $curl_seconds / 1000000" | bc -l)"
for fps in $fps_list; do
    best_whole=""; best_update=""; best_queue=""; worst_frame=0
    for _ in $(seq "$repeat"); do
        read -r whole update longest queue < <(run_update "$fps" "fps$fps")
        rm -rf "$work/data-fps$fps"
        best_whole=$(python3 -c "print(min([x for x in ['$best_whole', '$whole'] if x], key=float))")
        best_update=$(python3 -c "print(min([x for x in ['$best_update', '$update'] if x], key=float))")
        best_queue=$(python3 -c "print(min([x for x in ['$best_queue', '$queue'] if x], key=float))")
        worst_frame=$(python3 -c "print(max(float('$worst_frame'), float('$longest')))")
    done
    printf '  shell at %s fps (best of %d): whole process %.3f s, update %.3f s, download queue %.3f s; longest frame of all runs %s ms\n' \
        "$fps" "$repeat" "$best_whole" "$best_update" "$best_queue" "$worst_frame"
    printf '    ratio shell/curl at %s fps: whole process %.2f, update %.2f, download queue %.2f (throughput %.2f of curl'"'"'s)\n' "$fps" \
        "$(echo "$best_whole / $curl_seconds" | bc -l)" "$(echo "$best_update / $curl_seconds" | bc -l)" \
        "$(echo "$best_queue / $curl_seconds" | bc -l)" "$(echo "$curl_seconds / $best_queue" | bc -l)"
done
