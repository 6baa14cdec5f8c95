#!/usr/bin/env bash
# The manual pages must lint clean: any word from mandoc is a failure.
#   manpage_lint.sh SOURCE_DIR PAGE...
set -uo pipefail
src=$(cd "$1" && pwd)
. "$src/tests/tools.sh"
need mandoc mandoc
for page in "${@:2}"; do
    out=$(mandoc -Tlint "$src/$page" 2>&1)
    status=$?
    if [ $status -ne 0 ] || [ -n "$out" ]; then
        printf '%s\n' "$out" >&2
        echo "FAIL: mandoc -Tlint $page exited $status" >&2
        exit 1
    fi
    echo "ok: $page lints clean"
done
