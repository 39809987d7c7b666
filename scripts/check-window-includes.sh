#!/usr/bin/env bash
# Fails when code below the window (the tools, the AI features, the panels, the stores, the
# viewer, the batch and the shared pieces) includes a header of desktop/window/: those parts
# reach the window only through the host they are given, so each can be built and tested alone.
set -u
src=${1:-.}
cd "$src" || exit 2
below=(desktop/common desktop/tools desktop/ai desktop/panels desktop/stores desktop/viewer desktop/batch)
if grep -rnE --include='*.h' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]desktop/window/' "${below[@]}"; then
  echo "a part below the window includes a window header (reach the window through its host)"
  exit 1
fi
exit 0
