#!/usr/bin/env bash
# Builds tarvik twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer, optimised so that scans of several GiB stay
# quick), runs the whole test suite on both, then runs the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The README's first command: build, and search the samples.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j && ./build/tarvik -b -T samples
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The fuzz targets, a minute each, from a scratch copy of the seed corpus.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_FUZZ=ON -DTARVIK_TESTS=OFF
cmake --build build-fuzz -j
for target in scanner options; do
    corpus=$(mktemp -d)
    cp fuzz/corpus/$target/* "$corpus"/
    (cd "$corpus" && "$OLDPWD/build-fuzz/fuzz_$target" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 . 2>&1 |
        grep -E '^(Done|stat::number_of_executed_units|==|Base64)') 
    rm -rf "$corpus"
done
