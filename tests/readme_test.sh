#!/usr/bin/env bash
# Keeps the README true: runs every command of its sh blocks, and every
# "$ " example of its console blocks comparing the output (clock texts
# aside). A command that CI already runs as it stands is only looked up in
# tests/run_all.sh or .ci/run; the benchmark runs on small corpora.
# The commands run in a scratch folder of links to the source tree's files,
# where `build` is BUILD_DIR, with TMPDIR inside it: so the test passes in
# any build folder, and writes only there and in its scratch folder.
#   readme_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
. "$src/tests/tools.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
unclock() { sed -E 's/^(Local (start|end) time: ).*/\1<time>/' "$1"; }

work=$tmp/work
mkdir "$work" "$tmp/tmp"
for entry in "$src"/* "$src"/.ci; do
    case ${entry##*/} in build*) continue ;; esac
    ln -s "$entry" "$work/"
done
ln -s "$build" "$work/build"
[ ! -d "$src/build-fuzz" ] || ln -s "$src/build-fuzz" "$work/build-fuzz"
export TMPDIR=$tmp/tmp PATH="$build:$PATH"

# The source tree, but for its build folders, must stay as it was.
listing() { (cd "$src" && find . \( -path './build*' -o -path ./.git -o -path "./${build#"$src"/}" \) -prune -o -print | sort); }
before=$(listing)

# runnable COMMAND: false, and the command counted as skipped, when a tool
# it needs is missing.
runnable() {
    case $1 in *mandoc*) have mandoc mandoc || return 1 ;; esac
    case $1 in *cpack* | *.deb*) have dpkg-shlibdeps dpkg-dev || return 1 ;; esac
    case $1 in *lintian*) have lintian lintian || return 1 ;; esac
    case $1 in *bench_scanner*)
        [ -f /usr/include/benchmark/benchmark.h ] || {
            skip_part "Google Benchmark is not installed (Debian package libbenchmark-dev)"
            return 1
        } ;;
    esac
    case $1 in *build-fuzz/*)
        [ -x build-fuzz/fuzz_scanner ] || {
            skip_part "no fuzz build: tests/run_all.sh makes build-fuzz where clang has libFuzzer"
            return 1
        } ;;
    esac
}

run_command() {
    local cmd=$1
    case $cmd in
    "bash tests/run_all.sh" | "cmake -S . -B build "* | "CC=clang CXX=clang++ cmake -S . -B build-fuzz "* | \
        "cmake --build build-fuzz -j")
        # grep reads it all: with -q it could stop early and sed fail on a closed pipe.
        sed 's/^[[:space:]]*//' tests/run_all.sh .ci/run | grep -xF -- "$cmd" >/dev/null ||
            fail "not run by CI as written: $cmd"
        ;;
    "bash bench/run.sh")
        BENCH_DIR=$work/build-bench SCALE=1024 RUNS=1 bash bench/run.sh >"$tmp/out" 2>&1
        [ $? -le 1 ] || { cat "$tmp/out" >&2; fail "$cmd"; }
        ;;
    *)
        runnable "$cmd" || return 0
        bash -c "$cmd" >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "$cmd"; }
        ;;
    esac
}

check_example() {
    local cmd=$1
    [ -n "$cmd" ] || return 0
    runnable "$cmd" || return 0
    bash -c "$cmd" >"$tmp/got" 2>&1
    if ! diff <(unclock "$tmp/want") <(unclock "$tmp/got") >"$tmp/diff"; then
        cat "$tmp/diff" >&2
        fail "example: $cmd"
    fi
}

cd "$work"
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

[ "$(listing)" = "$before" ] || fail "the source tree changed: $(diff <(echo "$before") <(listing))"
[ $failures -eq 0 ] || exit 1
finish "ok: README commands and examples"
