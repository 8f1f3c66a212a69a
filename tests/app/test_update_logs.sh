#!/usr/bin/env bash
# What a run says during a real update on loopback (the sample at resource version 1 updated to 2
# by `moonport serve`), read from its JSON log: every line is an entry with a tag, each
# Chinese-only message is followed by its English line, the progress line is an entry too and
# its version is the installed one, in the update's run and in the next one.
set -u
bin=$1
src=$2
work=$(mktemp -d)
serve_pid=""
cleanup() {
    [ -n "$serve_pid" ] && kill -TERM "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
"$bin" pack "$src/sample/content" "$work/package" --res-version 1 --dll-version 1 >/dev/null 2>&1 || { echo "FAIL pack v1"; exit 1; }
cp -r "$src/sample/content" "$work/v2"
cp -r "$src/sample/content-v2/." "$work/v2/"
cat "$src/sample/content/bundles.txt" "$src/sample/content-v2/bundles.txt" >"$work/v2/bundles.txt"
"$bin" pack "$work/v2" "$work/server/Android" --res-version 2 --dll-version 2 >/dev/null 2>&1 || { echo "FAIL pack v2"; exit 1; }
coproc SERVE { exec "$bin" serve "$work/server" --port 0 --quiet; }
serve_pid=$SERVE_PID
read -r line <&"${SERVE[0]}"
port=${line##*:}
run() {
    "$bin" run --package "$work/package" --data "$work/data" --platform android --yes --frames 150 \
        --set checkVersion=true --set resServerUrl="http://127.0.0.1:$port/" --set uploadUrl=http://127.0.0.1:9 \
        --log-format json
}
run 2>"$work/update.json" >"$work/update.out"
run 2>"$work/current.json" >"$work/current.out"
for name in update current; do
    if [ -s "$work/$name.out" ]; then echo "FAIL $name run printed on stdout: $(head -2 "$work/$name.out")"; fail=1; fi
    if python3 - "$work/$name.json" <<'PY'; then echo "ok   $name run: tagged JSON entries, English lines, installed version"; else fail=1; fi
import json, re, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
problems = [e for e in entries if not e["tag"]]
cjk = re.compile("[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")
def chinese_only(e):
    # The shell's own messages (not the game's), mostly Chinese.
    text = e["message"]
    han = len(cjk.findall(text))
    return e["tag"] != "Lua" and han > 0 and han >= 0.3 * (han + len(re.findall("[A-Za-z]", text)))
for i, e in enumerate(entries):
    if chinese_only(e):
        after = entries[i + 1] if i + 1 < len(entries) else None
        if not (after and after["level"] == e["level"] and not cjk.search(after["message"])
                and re.search("[A-Za-z]{4,}", after["message"])):
            problems.append(("no English line after", e["message"], after and after["message"]))
progress = [e["message"] for e in entries if e["tag"] == "UpdateWindow" and e["message"].startswith("[")]
if not progress or not progress[-1].endswith("RES: 2"):
    problems.append(("last progress line", progress[-1:] ))
if not any(e["message"].startswith("服务器res版本号") for e in entries):
    problems.append("the update check did not run")
for p in problems:
    print("FAIL", p)
sys.exit(1 if problems else 0)
PY
done
exit $fail
