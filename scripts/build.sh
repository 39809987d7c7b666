#!/usr/bin/env bash
# Set-up, configure and build.
#   scripts/build.sh [build-dir] [extra cmake arguments...]
# QUORVEL_TARGETS names the targets to build (all of them when unset). Set-up runs once per build
# folder and again only when scripts/setup.sh changes, so a later build asks no package manager.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
stamp=$build/.setup-done
if ! cmp -s "$root/scripts/setup.sh" "$stamp" 2>/dev/null; then
  bash "$root/scripts/setup.sh" "$build"
  cp "$root/scripts/setup.sh" "$stamp"
fi
if [ $# -gt 0 ] || [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
fi
targets=()
for t in ${QUORVEL_TARGETS:-}; do targets+=(--target "$t"); done
# The progress lines are dropped; the status is the build's own, so a failed build never falls
# through to an older binary.
set +e
cmake --build "$build" "${targets[@]}" -- -j"$(nproc)" | grep -v '^\['
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || exit "$status"
test -x "$build/quorvel"
