#!/usr/bin/env bash
# An update of many files from the loopback content server (moonport serve, connections kept
# alive), three downloads in flight: the shell against curl fetching the same files with three
# parallel keep-alive transfers, measured in the same run, at each frame rate of FPS (default
# "0 60"; 0: frames as fast as possible). For each it prints the whole process (first log line to
# the installed version: start-up, version check, list compare, downloads, verification and
# install), the update alone (server version known to installed version), the longest frame, and
# the time the download queue itself took (its own log line), and the ratios against curl; each
# of REPEAT rounds (default 3) runs curl and then the shell, each shell run is compared with the
# curl run of its round, and the minimum and median of those paired ratios are printed.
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
repeat=${REPEAT:-3}
# One curl run; prints its seconds.
run_curl() {
    rm -rf "$work/curl"
    mkdir -p "$work/curl"
    local t0 t1
    t0=$(date +%s.%N)
    curl -s --no-progress-meter --parallel --parallel-max 3 --config "$work/curl.cfg" >/dev/null 2>&1
    t1=$(date +%s.%N)
    rm -rf "$work/curl"
    echo "$t1 - $t0" | bc -l
}

# The shell: the whole process from its first log line, and the update from the server's version
# being known, to "Version res is now 2." in its log. No center server: the content server has no
# client configuration to give, and the error line of its refusal (with the stack trace that line
# resolves) is no part of an update.
run_update() {  # fps label
    local data="$work/data-$2"
    MOONPORT_SAMPLE_QUIT=1 "$bin" run --package "$work/package" --data "$data" --platform android --yes --fps "$1" --frames 2000000 \
        --set checkVersion=true --set enableVFS=false --set "resServerUrl=$base/" \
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

# Each repeat runs curl, then the shell at each frame rate: each shell run is paired with the curl
# run just before it, so both see the same machine load.
results="$work/results"
: >"$results"
for _ in $(seq "$repeat"); do
    curl_took=$(run_curl)
    for fps in $fps_list; do
        read -r whole update longest queue < <(run_update "$fps" "fps$fps")
        rm -rf "$work/data-fps$fps"
        echo "$fps $curl_took $whole $update $longest $queue" >>"$results"
    done
done

printf 'update of %d files (%s bytes of bundles) over loopback, 3 in flight; machine shared with other builds\n' "$files" "$bulk_bytes"
python3 - "$results" "$bulk_bytes" "$repeat" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
bulk, repeat = int(sys.argv[2]), sys.argv[3]
curl = [float(r[1]) for r in rows]
best = min(curl)
print("  curl, 3 parallel keep-alive transfers (%s runs): min %.3f s, median %.3f s (%.1f MB/s at best)"
      % (repeat, best, statistics.median(curl), bulk / best / 1e6))
for fps in dict.fromkeys(r[0] for r in rows):
    mine = [r for r in rows if r[0] == fps]
    def pick(i):
        return [float(r[i]) for r in mine]
    def ratios(i):
        # Each run against the curl run paired with it; min and median of those ratios.
        values = sorted(float(r[i]) / float(r[1]) for r in mine if r[i] != "nan")
        return (values[0], statistics.median(values)) if values else (float("nan"),) * 2
    frames = [float(r[4]) for r in mine if r[4] != "?"]
    print("  shell at %s fps (%d runs, min/median): whole process %.3f/%.3f s, update %.3f/%.3f s, "
          "download queue %.3f/%.3f s; longest frame of all runs %s ms"
          % (fps, len(mine), min(pick(2)), statistics.median(pick(2)), min(pick(3)), statistics.median(pick(3)),
             min(pick(5)), statistics.median(pick(5)), max(frames) if frames else "?"))
    print("    ratio shell/curl at %s fps, paired runs (min/median): whole process %.2f/%.2f, update %.2f/%.2f, "
          "download queue %.2f/%.2f" % ((fps,) + ratios(2) + ratios(3) + ratios(5)))
PY
