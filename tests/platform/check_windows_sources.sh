#!/usr/bin/env bash
# Compiles every Windows implementation with the MinGW cross compiler, so code
# that only ships on Windows cannot silently rot on a Linux-only workflow.
set -euo pipefail
src="$1"
cxx=$(command -v x86_64-w64-mingw32-g++-posix || true)
if [ -z "$cxx" ]; then
  echo "SKIP: x86_64-w64-mingw32-g++-posix not installed (scripts/deps installs it)"
  exit 0
fi
status=0
for file in "$src"/platform/windows/*.cpp; do
  if "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
       -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DNOGDI -I"$src" "$file"; then
    echo "ok: $file"
  else
    status=1
  fi
done
exit "$status"
