#!/usr/bin/env bash
# Formats the tracked C++ sources with .clang-format, or with --check names each one that the
# formatter would change and fails. Version 14 only: another version formats differently.
#
#     tools/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "$formatter not found: run tools/install-deps.sh" >&2
  exit 2
fi
if ! files=$(git ls-files -- '*.cpp' '*.h' 2>/dev/null); then
  echo "not a git checkout: the tracked files are what gets formatted" >&2
  exit 2
fi

if [ "${1:-}" != "--check" ]; then
  printf '%s\n' "$files" | xargs -r -d '\n' "$formatter" -i --style=file
  exit 0
fi

# One formatter process for every file; it names each file that differs at its first change.
report=$(printf '%s\n' "$files" | xargs -r -d '\n' "$formatter" --style=file --dry-run -Werror --ferror-limit=1 2>&1) \
  && exit 0
differing=$(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p')
if [ -z "$differing" ]; then
  printf '%s\n' "$report" >&2
  exit 2
fi
printf '%s\n' "$differing" | sed 's/$/: differs from its formatted form; `make format` formats it/'
exit 1
