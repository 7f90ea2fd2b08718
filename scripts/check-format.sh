#!/usr/bin/env bash
# Fails when a C++ file differs from .clang-format, naming each one; the fix is
# `clang-format -i <file>`. Formatting is checked, never argued about in review.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
failed=0
while IFS= read -r file; do
    if ! clang-format --dry-run --Werror "$file" > /dev/null 2>&1; then
        echo "not formatted: $file" >&2
        failed=1
    fi
done < <(git ls-files '*.cpp' '*.h' '*.inl')
exit "$failed"
