#!/usr/bin/env bash
# Command-line behaviour of moonport: help texts, exit statuses and one-line errors.
set -u
bin=$1
src=${2:-$(dirname "$0")/../..}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # name, expected status, expected text, command...
    local name=$1 want=$2 text=$3
    shift 3
    local out status
    out=$("$@" 2>&1)
    status=$?
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
        echo "FAIL $name: status $status (want $want), output:"
        echo "$out" | head -5
        fail=1
    else
        echo "ok   $name"
    fi
}
check "help" 0 "Subcommands:" "$bin" --help
# Bare moonport: the help on stdout, status 0.
out=$("$bin" 2>/dev/null); status=$?
if [ "$status" -eq 0 ] && grep -q "Subcommands:" <<<"$out"; then echo "ok   bare"; else echo "FAIL bare: $status"; fail=1; fi
check "version" 0 "moonport 1." "$bin" --version
check "help verb" 0 "--client-config" "$bin" help serve
check "help unknown verb" 2 "unknown command 'nope'" "$bin" help nope
check "help help" 0 "moonport help [OPTIONS] [VERB]" "$bin" help help
# Every verb's help names every option it takes, --help included.
for verb in run pack serve gameserver demo new; do
    check "$verb help lists --help" 0 "--help" "$bin" "$verb" --help
done
check "gameserver default port" 0 "--port P=8090" "$bin" gameserver --help
check "demo takes the log options" 0 "--log-format FORMAT" "$bin" demo --help
# Usage errors: stderr, status 2, the option named.
check "frames not a number" 2 "--frames: takes a whole number from 0, not 'abc'" "$bin" run --package p --data d --frames abc
check "frames negative" 2 "--frames: takes a whole number from 0, not '-3'" "$bin" run --package p --data d --frames -3
check "fps negative" 2 "--fps: takes a whole number from 0, not '-5'" "$bin" run --package p --data d --fps=-5
check "missing value" 2 "--data: 1 required DIR missing" "$bin" run --package p --data
check "unknown option" 2 "--bogus" "$bin" run --package p --data d --bogus
check "yes and no" 2 "--yes excludes --no" "$bin" run --package p --data d --yes --no
check "watch needs source" 2 "--watch requires --source" "$bin" run --package p --data d --watch
check "fixed step needs a rate" 2 "--fixed-step needs a frame rate above 0" "$bin" run --package p --data d --fixed-step --fps 0
check "capture frames without capture" 2 "--capture-frames requires --capture" "$bin" run --package p --data d --capture-frames 3
check "port range" 2 "--port: takes a number from 0 to 65535, not '70000'" "$bin" gameserver --port 70000
check "pack version" 2 "--res-version: takes a whole number from 0, not 'x'" "$bin" pack a b --res-version=x
check "missing key file" 2 "the file '$work/none.keys' does not exist" "$bin" gameserver --keys "$work/none.keys"
out=$("$bin" run --frames abc 2>&1 >/dev/null)
if [ -n "$out" ]; then echo "ok   usage errors on stderr"; else echo "FAIL usage error not on stderr"; fail=1; fi
check "run help" 0 "--package DIR" "$bin" run --help
check "unknown verb" 2 "unknown command 'nope'" "$bin" nope
check "missing package" 2 "Failed to open the package directory '$work/none': it does not exist." "$bin" run --package "$work/none" --data "$work/d"
mkdir -p "$work/pkg"
echo '{ "objects": [ ' > "$work/pkg/Start.scene"
check "invalid scene" 2 "Start.scene" "$bin" run --package "$work/pkg" --data "$work/d"
check "bad platform" 2 "unknown platform 'mars'" "$bin" run --package "$work/pkg" --data "$work/d" --platform mars
echo '{ "objects": [ { "name": "Empty" } ] }' > "$work/pkg/Start.scene"
check "no game in the scene" 1 "the first scene has no GameInit" "$bin" run --package "$work/pkg" --data "$work/d" --frames 5 --fps 0
check "bounded run" 1 "Stopped after 5 frames" "$bin" run --package "$work/pkg" --data "$work/d" --frames 5 --fps 0

# A game on the desktop path (scripts from the package's Lua folder), ending as its script says.
game="$work/game"
mkdir -p "$game/Lua/Game"
cp "$src/sample/content/Raw/Start.scene" "$src/sample/content/Raw/sdkConfig.txt" "$game/"
entry() { printf '%s\n' "$1" >"$game/Lua/Game/Game.lua"; }
# The bound is only a safety net: requests run on their own thread, so frames at --fps 0 are
# much shorter than the start-up's transfers.
# Crash reports go nowhere (the scene's upload server type is a LAN host).
play() { "$bin" run --package "$game" --data "$work/gd" --platform windows --fps 0 --set uploadUrl=http://127.0.0.1:9 "$@"; }
entry 'function Update() Application.Quit(7) end'
check "quit code" 7 "Stopped after" play --frames 200000
entry 'function Update() Application.Quit() end'
check "quit 0" 0 "Stopped after" play --frames 200000
check "strict" 1 "logged (--strict)" play --frames 200000 --strict
entry 'error("boom")'
check "entry fails" 1 "the entry module 'Game.Game' failed: " play
# One program per data directory: while another holds its lock, a run says so in one line, ends
# with status 1 and writes nothing there; once the lock is free the run goes ahead.
entry 'function Update() Application.Quit(7) end'
exec 9>>"$work/gd/moonport.lock"
flock -x 9
echo $$ >"$work/gd/moonport.lock"
listing() { find "$work/gd" -printf '%p %s %T@\n' | sort; }
before=$(listing)
check "data directory in use" 1 "another moonport is using $work/gd (pid $$)" play --frames 200000
if [ "$(listing)" = "$before" ]; then echo "ok   nothing written"; else echo "FAIL the refused run wrote into the data directory"; fail=1; fi
exec 9>&-
check "data directory free again" 7 "Stopped after" play --frames 200000
# Settings: an unknown key warns with the nearest one, a wrong type is a usage error.
entry 'print("hello", 42) Application.Quit()'
check "unknown setting" 0 "did you mean 'hash.name_suffix'" play --frames 200000 --set hash.nme_suffix=x
check "wrong field type" 2 "the configuration field 'checkVersion' takes true or false, not 'maybe'" play --set checkVersion=maybe
check "wrong field number" 2 "the configuration field 'package' takes a whole number, not 'x'" play --set package=x
check "wrong setting type" 2 "the setting 'download.retries' takes an integer, not 'many'" play --set download.retries=many
printf 'download.retries = 2\nnet.connect_timeout_ms = soon\n' >"$work/bad.keys"
check "pack checks its key file" 2 "takes an integer, not 'soon'" "$bin" pack "$src/sample/content" "$work/packed" --keys "$work/bad.keys"
check "wrong type in key file" 2 "takes an integer, not 'soon' ($work/bad.keys)" play --keys "$work/bad.keys"
# Logs: Lua print is a "[Lua]" entry; JSON logs are one object per line.
check "lua print" 0 "[info] [Lua] hello	42" play --frames 200000
check "iso time" 0 "T" play --frames 200000
# With --log-format json everything printed is an entry with a tag: what scripts or libraries
# write to the standard streams too, and stdout stays empty.
entry 'print("hello", 42) io.stderr:write("ALSA lib pcm.c:1: raw library line\n") io.write("raw output\n") Application.Quit()'
if play --frames 200000 --log-format json 2>"$work/json.log" >"$work/json.out" && [ ! -s "$work/json.out" ] &&
    python3 -c '
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
assert entries and all(set(e) == {"time", "level", "tag", "message", "stack"} for e in entries)
assert all(e["tag"] for e in entries), [e for e in entries if not e["tag"]]
assert any(e["tag"] == "Lua" and e["message"] == "hello\t42" for e in entries)
assert any(e["tag"] == "ALSA" and e["message"] == "ALSA lib pcm.c:1: raw library line" for e in entries)
assert any(e["tag"] == "stdout" and e["message"] == "raw output" for e in entries)
assert any(e["tag"] == "Boot" and e["message"] == "Channel: nosdk" for e in entries)
assert all(len(e["time"]) == 24 and e["time"][10] == "T" for e in entries)
' "$work/json.log"; then echo "ok   json logs"; else echo "FAIL json logs"; head -3 "$work/json.log" "$work/json.out"; fail=1; fi
# A usage error is a JSON entry too.
if "$bin" run --frames abc --log-format json 2>&1 | python3 -c 'import json, sys; e = json.loads(sys.stdin.read()); assert e["level"] == "error" and "--frames: takes a whole number" in e["message"]'; then
    echo "ok   json usage error"; else echo "FAIL json usage error: $("$bin" run --frames abc --log-format json 2>&1)"; fail=1; fi
# An error of every frame: written once a second with its count, its stack named by function,
# file and line. The fixed step makes a second exactly 60 frames, whatever the machine's load: the
# first line, the count of the next 59 a second later, the rest's count at the end.
entry 'function Update() error("every frame") end'
"$bin" run --package "$game" --data "$work/gd" --platform windows --set uploadUrl=http://127.0.0.1:9 --fps 60 --fixed-step --frames 130 --log-format json 2>"$work/repeat.log" >/dev/null
if python3 -c '
import json, sys
errors = [e for e in map(json.loads, open(sys.argv[1])) if "every frame" in e["message"]]
assert len(errors) == 3, len(errors)
assert "(repeated " not in errors[0]["message"] and "(repeated 59 times " in errors[1]["message"], errors[1]["message"]
assert "(repeated " in errors[2]["message"], errors[2]["message"]
assert "src/lua/LuaManager.cpp:" in errors[0]["stack"] and "  at moonport::" in errors[0]["stack"], errors[0]["stack"]
' "$work/repeat.log"; then echo "ok   repeated error once a second, symbolised"; else
    echo "FAIL repeated error: $(grep -c 'every frame' "$work/repeat.log") lines"; fail=1; fi
entry 'print("hello", 42) Application.Quit()'
# A failed run's outcome is a JSON entry too.
entry 'error("boom")'
if play --frames 200000 --log-format json 2>"$work/json-fail.log" >/dev/null; then echo "FAIL json failure exit 0"; fail=1; fi
if tail -1 "$work/json-fail.log" | python3 -c 'import json, sys; e = json.loads(sys.stdin.read()); assert e["tag"] == "App" and "did not reach the game" in e["message"]'; then
    echo "ok   json outcome"; else echo "FAIL json outcome: $(tail -1 "$work/json-fail.log")"; fail=1; fi
entry 'print("hello", 42) Application.Quit()'
check "log level" 0 "[error]" play --frames 200000 --log-level error --set nothing.here=1
if play --frames 200000 --log-level error --set nothing.here=1 2>&1 | grep -q "Unknown setting"; then
    echo "FAIL --log-level error still shows warnings"; fail=1; else echo "ok   log level hides warnings"; fi
rm "$game/Lua/Game/Game.lua"
check "entry missing" 1 "the entry module 'Game.Game' failed: " play
# SIGTERM ends the run after the frame: the same last line, status 128 + 15.
entry 'local said = false
function Update() if not said then said = true; print("GAME_RUNNING"); io.stdout:flush() end end'
coproc GAME { exec "$bin" run --package "$game" --data "$work/gd" --platform windows --fps 60 2>&1; }
game_pid=$GAME_PID
while read -r line <&"${GAME[0]}"; do [[ $line == *GAME_RUNNING* ]] && break; done
kill -TERM "$game_pid"
rest=$(cat <&"${GAME[0]}")
wait "$game_pid"
status=$?
if [ "$status" -eq 143 ] && grep -q "Stopped after .* on SIGTERM" <<<"$rest"; then
    echo "ok   SIGTERM stops at a frame's end"
else
    echo "FAIL SIGTERM: status $status, output: $rest" | head -5
    fail=1
fi

# Every setting is listed, every declared key constant is registered, docs/settings.md is current.
check "settings" 0 "download.retries (integer) = " "$bin" settings
listed=$("$bin" settings | grep -oE '^[a-z_.0-9A-Z]+ \(' | tr -d ' (' | sort -u)
declared=$(grep -rhoE 'k[A-Za-z0-9]*(Setting|Key) = "[a-z_]+\.[A-Za-z_.0-9]+"' "$src/src" | sed 's/.*"\(.*\)"/\1/' | sort -u)
undeclared=$(comm -13 <(echo "$listed") <(echo "$declared"))
if [ -z "$undeclared" ]; then echo "ok   every setting key is declared"; else
    echo "FAIL setting keys without MOONPORT_SETTING: $undeclared"; fail=1; fi
if diff <("$bin" settings --markdown) "$src/docs/settings.md" >/dev/null; then echo "ok   docs/settings.md is current"; else
    echo "FAIL docs/settings.md is stale: run moonport settings --markdown > docs/settings.md"; fail=1; fi

# --source: the sample's content tree runs as it is, without missing-bundle errors, and an edited
# script is what the next start runs.
cp -r "$src/sample/content" "$work/tree"
# Run by hand the sample plays until the frame bound (7 s of game time here, longer than its
# own run); told to (as the demo does), it quits by itself after a few seconds.
check "sample plays to the bound" 0 "Stopped after 420 frames" "$bin" run --source "$work/tree" --data "$work/sb" --fixed-step --frames 420
if "$bin" run --source "$work/tree" --data "$work/sb" --fixed-step --frames 420 2>&1 | grep -q "sample game is done"; then
    echo "FAIL the sample quit by itself run by hand"; fail=1; else echo "ok   the sample does not quit by itself"; fi
source_run() { MOONPORT_SAMPLE_QUIT=1 "$bin" run --source "$work/tree" --data "$work/sd" --fps 200 "$@"; }
check "source run" 0 "sample game is done" source_run
# The sample has no center server: it says so, and logs no error (--strict passes).
check "source run is strict-clean" 0 "No center server configured" source_run --strict
sed -i '1i print("EDITED MARKER")' "$work/tree/Lua/Game/Game.lua"
check "source reload" 0 "[Lua] EDITED MARKER" source_run
# A script that does not compile is a content error (status 1), named with its file and line.
cp -r "$work/tree" "$work/broken"
echo 'local x = (' >>"$work/broken/Lua/Game/Net.lua"
check "source syntax error" 1 "Lua/Game/Net.lua:" "$bin" run --source "$work/broken" --data "$work/bd"
check "source and package" 2 "--package excludes --source" "$bin" run --source "$work/tree" --package "$work/pkg" --data "$work/sd"
check "no package" 2 "--package or --source is required" "$bin" run --data "$work/sd"

# keygen: a pair the content build can sign with, written owner-only, never over a file.
check "keygen" 0 "patch.public_key = " "$bin" keygen
check "keygen file" 0 "mode 0600" "$bin" keygen --out "$work/new.keys"
if [ "$(stat -c %a "$work/new.keys")" = 600 ]; then echo "ok   keygen file is owner-only"; else echo "FAIL keygen mode"; fail=1; fi
check "keygen keeps a file" 1 "File exists" "$bin" keygen --out "$work/new.keys"

# A source run's data directory lies outside the tree: nothing is written into the sources.
"$bin" new "$work/tree" >/dev/null
check "data inside the source" 2 "Failed to use the data directory '$work/tree/data': it lies inside the source tree" "$bin" run --source "$work/tree" --data "$work/tree/data"
if [ -e "$work/tree/data" ]; then echo "FAIL a refused source run wrote into the tree"; fail=1; else echo "ok   source tree untouched"; fi
check "lua-api unwritable" 1 "Failed to write '$work/none/api.md': No such file or directory." "$bin" lua-api --out "$work/none/api.md"
# The demo checks its arguments before touching --work, and empties only a directory it made.
mkdir -p "$work/mine"
echo keep >"$work/mine/notes.txt"
check "demo bad sample" 2 "sample sources" "$bin" demo --work "$work/mine" --sample "$work/none"
check "demo foreign work" 2 "holds files the demo did not make" "$bin" demo --work "$work/mine" --sample "$src/sample"
# From any folder, the build tree's demo finds the sample of the tree it was built in.
check "demo from elsewhere" 2 "holds files the demo did not make" bash -c 'cd "$1" && "$2" demo --work "$1/mine"' _ "$work" "$(realpath "$bin")"
if [ "$(cat "$work/mine/notes.txt" 2>/dev/null)" = keep ]; then echo "ok   demo keeps user files"; else
    echo "FAIL demo removed user files"; fail=1; fi
# Without the update: the runs on the package only, no content server, no virtual-disk run.
out=$("$bin" demo --no-update --work "$work/nu" --sample "$src/sample" 2>&1); status=$?
if [ "$status" -ne 0 ] || grep -q "content server on" <<<"$out" || ! grep -q "first run:  played (no update)" <<<"$out" ||
    ! grep -q "virtual-disk run: not made (--no-update)" <<<"$out"; then
    echo "FAIL demo --no-update: status $status"; grep -E "FAILED|server|run:" <<<"$out" | head -8; fail=1
else echo "ok   demo --no-update"; fi
check "serve help" 0 "--port P" "$bin" serve --help
check "serve missing dir" 2 "Failed to serve '$work/none': the directory does not exist." "$bin" serve "$work/none"
mkdir -p "$work/cdn"
printf '0123456789' >"$work/cdn/ver"
# The first line the server prints names its port; reading it waits for the server, not for time.
coproc SERVE { exec "$bin" serve "$work/cdn" --port 0 --quiet; }
read -r line <&"${SERVE[0]}"
port=${line##*:}
check "serve ranged GET" 0 "3456789 206" curl -s -H "Range: bytes=3-" -w ' %{http_code}' "http://127.0.0.1:$port//ver"
check "serve busy port" 1 "Failed to listen on '127.0.0.1:$port': Address already in use." "$bin" serve "$work/cdn" --port "$port"
# Twenty requests in one curl go over one kept-alive connection.
urls=()
for _ in $(seq 20); do urls+=("http://127.0.0.1:$port//ver"); done
connects=$(curl -sv -o /dev/null "${urls[@]}" 2>&1 | grep -c "Connected to")
if [ "$connects" -eq 1 ]; then echo "ok   serve keeps connections alive"; else
    echo "FAIL serve keep-alive: $connects connections for 20 requests"; fail=1; fi
kill -TERM "$SERVE_PID"
if wait "$SERVE_PID"; then echo "ok   serve stops"; else echo "FAIL serve stop"; fail=1; fi
exit $fail
