#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from the repository's
# .clang-format; prints the offending files. Run `scripts/check-format.sh
# --fix` to reformat them in place.
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$fmt" ]; then
  echo "check-format: clang-format is not installed" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.h' '*.cpp' '*.c')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$fmt" -i
  exit 0
fi
export fmt
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" sh -c \
  'for f; do "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh | sort)
if [ ${#bad[@]} -gt 0 ]; then
  printf 'check-format: not formatted: %s\n' "${bad[@]}"
  echo "check-format: ${#bad[@]} file(s) differ from .clang-format (scripts/check-format.sh --fix)"
  exit 1
fi
echo "check-format: every source matches .clang-format"
