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
exit $fail
