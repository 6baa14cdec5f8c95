#!/usr/bin/env bash
# Builds tarvik twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer, optimised so that scans of several GiB stay
# quick) and the fuzz targets, runs the whole test suite on both builds,
# then each fuzz target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The README's first command: build, and search the samples.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j && ./build/tarvik -b -T samples

# The fuzz targets, built before the tests, as the README's fuzz example uses them.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_FUZZ=ON -DTARVIK_TESTS=OFF
cmake --build build-fuzz -j

ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Each fuzz target for a minute, from a scratch copy of its seed corpus.
for target in scanner options; do
    corpus=$(mktemp -d)
    cp fuzz/corpus/$target/* "$corpus"/
    (cd "$corpus" && "$OLDPWD/build-fuzz/fuzz_$target" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 . 2>&1 |
        grep -E '^(Done|stat::number_of_executed_units|==|Base64)') 
    rm -rf "$corpus"
done
