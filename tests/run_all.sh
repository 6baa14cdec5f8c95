#!/usr/bin/env bash
# Builds tarvik three times (plain; with AddressSanitizer and
# UndefinedBehaviorSanitizer; with ThreadSanitizer; all optimised so that
# scans of several GiB stay quick), runs the whole test suite on the first
# two builds and the tests that run threads on the third; where clang with
# libFuzzer is installed, also builds the fuzz targets and runs each for a
# minute. A test whose tool is missing is skipped and named at the end;
# under CI=true every skip is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The README's first command: build, and search the samples.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j && ./build/tarvik -b -T samples

# clang++ that links a libFuzzer target, or the reason why not.
no_fuzz=""
if ! command -v clang++ >/dev/null; then
    no_fuzz="clang++ is not installed (Debian package clang)"
else
    probe=$(mktemp -d)
    printf '%s\n' '#include <stddef.h>' '#include <stdint.h>' \
        'extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }' >"$probe/probe.cpp"
    clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null ||
        no_fuzz="clang++ cannot link libFuzzer targets (Debian package libclang-rt-14-dev)"
    rm -rf "$probe"
fi
if [ -n "$no_fuzz" ] && [ "${CI:-}" = true ]; then
    echo "FAIL: fuzz targets: $no_fuzz" >&2
    exit 1
fi

# The fuzz targets, built before the tests, as the README's fuzz example uses them.
if [ -z "$no_fuzz" ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_FUZZ=ON -DBUILD_TESTING=OFF
    cmake --build build-fuzz -j
fi

# skipped BUILD: the tests of the last ctest run in BUILD that were skipped,
# with the reasons they gave.
skipped() {
    awk -v build="$1" '
        /^[0-9]+\/[0-9]+ Testing: / { test = $3 }
        /^skipped: / { sub(/^skipped: /, ""); print "skipped: " build ": " test ": " $0 }
        after_skip { print "skipped: " build ": " test ": " $0; after_skip = 0 }
        /: Skipped$/ { after_skip = 1 }' "$1/Testing/Temporary/LastTest.log"
}

ctest --test-dir build --output-on-failure -j "$jobs"
skipped build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
skipped build-asan

# The tests that run threads, again under ThreadSanitizer; not the two
# that read gigabytes, which it makes too slow. tests/tsan.supp says why
# GLib's own locks are left out.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TSAN=ON
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
    -R '^(Threads|LongScan|Faults|Walk|Decompress|Documents|DocumentsRun)\.' -E 'SparseFiveGiB|TreeOfHundredThousand'
skipped build-tsan

if [ -n "$no_fuzz" ]; then
    echo "skipped: fuzz targets: $no_fuzz"
    exit 0
fi
# Each fuzz target for a minute, from a scratch copy of its seed corpus.
for target in scanner options archive report mail; do
    corpus=$(mktemp -d)
    cp fuzz/corpus/$target/* "$corpus"/
    (cd "$corpus" && "$OLDPWD/build-fuzz/fuzz_$target" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 . 2>&1 |
        grep -E '^(Done|stat::number_of_executed_units|==|Base64)')
    rm -rf "$corpus"
done
