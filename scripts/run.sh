#!/usr/bin/env bash
# Builds the application and its two companion programs (not the tests and benchmarks) and
# starts the application with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
QUORVEL_TARGETS="quorvel durovaderiz taviocr" bash "$root/scripts/build.sh" "$root/build"
exec "$root/build/quorvel" "$@"
