# Sourced by the test scripts: what to do when a tool a test needs is not
# installed. The test is skipped (exit 77, which ctest reports as skipped),
# naming the tool and its Debian package; under CI=true, where .ci/run
# installs everything, a missing tool fails the test instead.

# need TOOL PACKAGE: skip now unless TOOL is on PATH.
need() {
    command -v "$1" >/dev/null && return 0
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $1 is not installed (Debian package $2)" >&2
        exit 1
    fi
    echo "skipped: $1 is not installed (Debian package $2)"
    exit 77
}

# skip_part REASON: the test goes on without what needs it and ends as
# skipped (see finish).
skipped_parts=()
skip_part() {
    [ "${CI:-}" != true ] || { echo "FAIL: $1" >&2; exit 1; }
    skipped_parts+=("$1")
}

# have TOOL PACKAGE: true when TOOL is on PATH; otherwise skip_part.
have() {
    command -v "$1" >/dev/null && return 0
    skip_part "$1 is not installed (Debian package $2)"
    return 1
}

# finish MESSAGE: exit 0 with MESSAGE, or 77 if a part was skipped.
finish() {
    if [ ${#skipped_parts[@]} -gt 0 ]; then
        printf 'skipped: %s\n' "${skipped_parts[@]}" | sort -u
        exit 77
    fi
    echo "$1"
}
