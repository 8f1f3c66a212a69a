#!/usr/bin/env bash
# Command-line behaviour of moonport: help texts, exit statuses and one-line errors.
set -u
bin=$1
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
check "help" 0 "commands:" "$bin" --help
check "run help" 0 "--package DIR" "$bin" run --help
check "unknown verb" 2 "unknown command 'nope'" "$bin" nope
check "missing package" 2 "package directory '$work/none' does not exist" "$bin" run --package "$work/none" --data "$work/d"
mkdir -p "$work/pkg"
echo '{ "objects": [ ' > "$work/pkg/Start.scene"
check "invalid scene" 2 "Start.scene" "$bin" run --package "$work/pkg" --data "$work/d"
check "bad platform" 2 "unknown platform 'mars'" "$bin" run --package "$work/pkg" --data "$work/d" --platform mars
echo '{ "objects": [ { "name": "Empty" } ] }' > "$work/pkg/Start.scene"
check "bounded run" 0 "Stopped after 5 frames" "$bin" run --package "$work/pkg" --data "$work/d" --frames 5 --fps 0
check "serve help" 0 "--port P" "$bin" serve --help
check "serve missing dir" 2 "the directory '$work/none' does not exist" "$bin" serve "$work/none"
mkdir -p "$work/cdn"
printf '0123456789' >"$work/cdn/ver"
# The first line the server prints names its port; reading it waits for the server, not for time.
coproc SERVE { exec "$bin" serve "$work/cdn" --port 0 --quiet; }
read -r line <&"${SERVE[0]}"
port=${line##*:}
check "serve ranged GET" 0 "3456789 206" curl -s -H "Range: bytes=3-" -w ' %{http_code}' "http://127.0.0.1:$port//ver"
check "serve busy port" 1 "cannot listen on 127.0.0.1:$port" "$bin" serve "$work/cdn" --port "$port"
kill -TERM "$SERVE_PID"
if wait "$SERVE_PID"; then echo "ok   serve stops"; else echo "FAIL serve stop"; fail=1; fi
exit $fail
