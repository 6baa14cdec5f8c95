#!/usr/bin/env bash
# Installs tarvik the way a user would and runs the installed binary.
#   package_test.sh install BUILD_DIR SOURCE_DIR   cmake --install with DESTDIR
#   package_test.sh deb     BUILD_DIR SOURCE_DIR   cpack -G DEB, then dpkg -x
# Each run works in its own temporary folder, so it can run beside others.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cmake cpack dpkg-deb dpkg cmp; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-$mode.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The installed files, and nothing else, must be there under root.
check_tree() {
    local root=$1 prefix=$2
    local got want
    got=$(cd "$root" && find . -type f | sort)
    want=$(printf '%s\n' ".$prefix/bin/tarvik" ".$prefix/bin/tarvik-report" \
        ".$prefix/share/man/man1/tarvik.1" ".$prefix/share/man/man1/tarvik-report.1" | sort)
    [ "$got" = "$want" ] || fail "installed files differ: got
$got
want
$want"
    for page in tarvik tarvik-report; do
        [ -x "$root$prefix/bin/$page" ] || fail "$page is not executable"
        cmp "$root$prefix/share/man/man1/$page.1" "$src/doc/$page.1" || fail "manual page $page.1 differs"
    done
}

# The clock texts vary between runs; everything else must match.
unclock() { sed -e '/^Local start time: /d' -e '/^Local end time: /d' -e '/^Search time (seconds) ->/d'; }

# The installed binary behaves as the built one on the samples.
check_run() {
    local bin=$1 got want rc=0
    got=$(cd "$src" && "$bin" -b -T samples) || rc=$?
    [ "$rc" -eq 0 ] || fail "installed tarvik exited $rc"
    want=$(cd "$src" && "$build/tarvik" -b -T samples)
    [ "$(unclock <<<"$got")" = "$(unclock <<<"$want")" ] || fail "installed tarvik prints otherwise:
$got"
    grep -q $'^samples/[^\t]*\tVISA\t[0-9]\\{16\\}\t[0-9]' <<<"$got" || fail "no result lines:
$got"
}

# The installed tarvik-report sums up a log of the samples as the built one.
check_report() {
    local bin=$1 got want
    (cd "$src" && "$build/tarvik" -o "$tmp/samples.log" -b -T samples >/dev/null)
    got=$("$(dirname "$bin")/tarvik-report" "host=$tmp/samples.log") || fail "installed tarvik-report failed"
    want=$("$build/tarvik-report" "host=$tmp/samples.log")
    [ "$got" = "$want" ] || fail "installed tarvik-report prints otherwise:
$got"
    grep -q '^Numbers found  *12$' <<<"$got" || fail "tarvik-report's figures:
$got"
}

case $mode in
install)
    DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/tarvik >/dev/null
    check_tree "$tmp/stage" /opt/tarvik
    check_run "$tmp/stage/opt/tarvik/bin/tarvik"
    check_report "$tmp/stage/opt/tarvik/bin/tarvik"
    ;;
deb)
    (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >cpack.log 2>&1) ||
        { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
    debs=("$tmp"/pkg/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
    deb=${debs[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = tarvik ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Version)" = 1.0.9 ] || fail "version"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
    [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
    dpkg -x "$deb" "$tmp/root"
    check_tree "$tmp/root" /usr
    check_run "$tmp/root/usr/bin/tarvik"
    check_report "$tmp/root/usr/bin/tarvik"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
