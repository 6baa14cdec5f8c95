#!/usr/bin/env bash
# The manual page must lint clean: any word from mandoc is a failure.
set -uo pipefail
page=$1
command -v mandoc >/dev/null || { echo "FAIL: mandoc is not installed" >&2; exit 1; }
out=$(mandoc -Tlint "$page" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
    printf '%s\n' "$out" >&2
    echo "FAIL: mandoc -Tlint exited $status" >&2
    exit 1
fi
echo "ok: $page lints clean"
