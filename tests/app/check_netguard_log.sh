#!/usr/bin/env bash
# Fails when a test (or a process it started) tried to reach an address outside this machine:
# the network guard recorded each attempt in LOG.
set -euo pipefail
log=$1
if [ -s "$log" ]; then
  echo "Processes of the test suite tried to reach addresses outside this machine (refused):" >&2
  cat "$log" >&2
  exit 1
fi
echo "no attempt to reach an address outside this machine"
