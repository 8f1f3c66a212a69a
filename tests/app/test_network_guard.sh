#!/usr/bin/env bash
# The network guard (tests/support/netguard) refuses and records every attempt to reach an
# address outside this machine: a probe proves it (it tries only once it sees the guard loaded),
# then the demo runs under it and must make no attempt at all.
# usage: test_network_guard.sh GUARD_LIBRARY PROBE MOONPORT SOURCE_DIR
set -euo pipefail
guard=$1 probe=$2 moonport=$3 source=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

LD_PRELOAD=$guard MOONPORT_NETGUARD_LOG=$work/probe.log "$probe" || fail "the probe did not see what it expected"
for attempt in "connect 192.0.2.1:9 (refused)" "sendto 192.0.2.1:9 (refused)" \
               "resolve moonport-netguard.example (refused)"; do
  grep -qF "$attempt" "$work/probe.log" || fail "the guard did not record '$attempt'"
done
[ "$(wc -l <"$work/probe.log")" -eq 3 ] || fail "the guard recorded more than the probe's attempts: $(cat "$work/probe.log")"

LD_PRELOAD=$guard MOONPORT_NETGUARD_LOG=$work/demo.log \
  "$moonport" demo --sample "$source/sample" --work "$work/demo" >"$work/demo.out" 2>&1 ||
  { tail -n 40 "$work/demo.out" >&2; fail "the demo failed under the guard"; }
if [ -s "$work/demo.log" ]; then
  cat "$work/demo.log" >&2
  fail "the demo tried to reach addresses outside this machine"
fi
echo "network guard: the probe was refused and recorded; the demo made no attempt"
