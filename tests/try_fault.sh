#!/usr/bin/env bash
# Tries a one-line fault against the tests: in a scratch copy of this tree,
# replaces OLD by NEW in FILE (the text must occur exactly once), builds,
# runs the tests whose names match REGEX, and names those that failed.
#
#   bash tests/try_fault.sh src/report/sink.cpp 'pos >= sink->head_end' 'pos > sink->head_end' '^Threads\.'
#
# Exit status 0 when some test failed (the fault is caught), 1 when all
# passed, 2 when the fault could not be applied or the build failed. The
# copy and its build stay in $FAULT_DIR (default /tmp/tarvik-fault-$USER),
# so the next try rebuilds only what changed; the tree itself is never
# touched. BUILD_TYPE (default Release) and JOBS (default 8) are passed on.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 FILE OLD NEW REGEX" >&2
    exit 2
fi
file=$1 old=$2 new=$3 regex=$4
src=$(cd "$(dirname "$0")/.." && pwd)
scratch=${FAULT_DIR:-/tmp/tarvik-fault-${USER:-$(id -un)}}
jobs=${JOBS:-8}
mkdir -p "$scratch"

# Files that differ are copied anew, so their times are later than the
# last build's and make sees them: also the file the last try broke.
(cd "$src" && git ls-files -co --exclude-standard -z) | while IFS= read -r -d '' f; do
    [ -f "$src/$f" ] || continue
    if ! cmp -s "$src/$f" "$scratch/$f"; then
        mkdir -p "$(dirname "$scratch/$f")"
        cp "$src/$f" "$scratch/$f"
    fi
done

/usr/bin/python3 - "$scratch/$file" "$old" "$new" <<'EOF' || exit 2
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
n = text.count(old)
if n != 1:
    sys.exit("%s: the text occurs %d times, not once: %s" % (path, n, old))
open(path, "w").write(text.replace(old, new))
EOF
restore() { cp "$src/$file" "$scratch/$file"; }
trap restore EXIT

build=$scratch/build
cmake -S "$scratch" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
if ! cmake --build "$build" -j "$jobs" >"$scratch/build.log" 2>&1; then
    tail -20 "$scratch/build.log" >&2
    echo "the build failed with the fault: $scratch/build.log" >&2
    exit 2
fi

log=$scratch/ctest.log
ctest --test-dir "$build" -R "$regex" -j "$jobs" --output-on-failure >"$log" 2>&1 || true
ran=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#' "$log" || true)
failed=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' || true)
if [ "$ran" -eq 0 ]; then
    echo "no test matches $regex" >&2
    exit 2
fi
if [ -n "$failed" ]; then
    echo "caught: $file: '$old' -> '$new' fails $(echo "$failed" | wc -l) of $ran tests:"
    echo "$failed"
    echo "(their output: $log)"
    exit 0
fi
echo "NOT CAUGHT: $file: '$old' -> '$new' passes all $ran tests matching $regex"
exit 1
