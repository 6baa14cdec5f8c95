#!/usr/bin/env bash
# Keeps the README true: runs every command of its sh blocks, and every
# "$ " example of its console blocks comparing the output (clock texts
# aside). A command that CI already runs as it stands is only looked up in
# tests/run_all.sh or .ci/run; the benchmark runs on small corpora.
#   readme_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
cd "$src"
export PATH="$build:$PATH"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-readme.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
unclock() { sed -E 's/^(Local (start|end) time: ).*/\1<time>/' "$1"; }

run_command() {
    local cmd=$1
    case $cmd in
    "bash tests/run_all.sh" | "cmake -S . -B build "* | "CC=clang CXX=clang++ cmake -S . -B build-fuzz "* | \
        "cmake --build build-fuzz -j")
        grep -qxF -- "$cmd" tests/run_all.sh .ci/run || fail "not run by CI as written: $cmd"
        ;;
    "bash bench/run.sh")
        CORPUS=$tmp/corpus SCALE=1024 RUNS=1 bash bench/run.sh >"$tmp/out" 2>&1
        [ $? -le 1 ] || { cat "$tmp/out" >&2; fail "$cmd"; }
        ;;
    *)
        bash -c "$cmd" >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "$cmd"; }
        ;;
    esac
}

check_example() {
    local cmd=$1
    [ -n "$cmd" ] || return 0
    bash -c "$cmd" >"$tmp/got" 2>&1
    if ! diff <(unclock "$tmp/want") <(unclock "$tmp/got") >"$tmp/diff"; then
        cat "$tmp/diff" >&2
        fail "example: $cmd"
    fi
}

block="" example=""
while IFS= read -r line; do
    case $block in
    "")
        case $line in
        '```sh') block=sh ;;
        '```console') block=console example="" ;;
        esac
        ;;
    sh)
        if [ "$line" = '```' ]; then block=""; elif [ -n "$line" ]; then run_command "$line"; fi
        ;;
    console)
        if [ "$line" = '```' ]; then
            check_example "$example"
            block=""
        elif [[ $line == '$ '* ]]; then
            check_example "$example"
            example=${line#\$ }
            : >"$tmp/want"
        else
            printf '%s\n' "$line" >>"$tmp/want"
        fi
        ;;
    esac
done <README.md

[ $failures -eq 0 ] || exit 1
echo "ok: README commands and examples"
