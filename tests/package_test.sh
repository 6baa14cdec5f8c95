#!/usr/bin/env bash
# Installs tarvik the way a user would and runs the installed binary.
#   package_test.sh install BUILD_DIR SOURCE_DIR   cmake --install with DESTDIR
#   package_test.sh deb     BUILD_DIR SOURCE_DIR CONFIG
#                                                  cpack -G DEB, lintian, dpkg -x,
#                                                  hardening-check
# Each run works in its own temporary folder, so it can run beside others.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)
config=${4:-}
. "$src/tests/tools.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every installed file under the prefix, and the file of the source tree it
# must match (gzipped files once unpacked); a new file is one more line.
installed_files() {
    cat <<'LIST'
bin/tarvik
bin/tarvik-report
libexec/tarvik/tarvik-documents.so
share/doc/tarvik/changelog.gz contrib/debian/changelog
share/doc/tarvik/copyright contrib/debian/copyright
share/man/man1/tarvik.1.gz doc/tarvik.1
share/man/man1/tarvik-report.1.gz doc/tarvik-report.1
share/bash-completion/completions/tarvik contrib/completions/tarvik.bash
share/zsh/vendor-completions/_tarvik contrib/completions/_tarvik
share/fish/vendor_completions.d/tarvik.fish contrib/completions/tarvik.fish
LIST
}

# The installed files, and nothing else, must be there under root.
check_tree() {
    local root=$1 prefix=$2 got want file from
    got=$(cd "$root$prefix" && find . -type f | sed 's|^\./||' | sort)
    want=$(installed_files | cut -d ' ' -f 1 | sort)
    [ "$got" = "$want" ] || fail "installed files differ: got
$got
want
$want"
    for file in "$root$prefix"/bin/*; do
        [ -x "$file" ] || fail "$file is not executable"
    done
    while read -r file from; do
        [ -n "$from" ] || continue
        case $file in
        *.gz) gzip -dc "$root$prefix/$file" | cmp - "$src/$from" || fail "$file differs from $from" ;;
        *) cmp "$root$prefix/$file" "$src/$from" || fail "$file differs from $from" ;;
        esac
    done < <(installed_files)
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
    # --documents finds its module where it was installed.
    got=$(cd "$src" && "$bin" --documents -b samples 2>&1) || rc=$?
    [ "$rc" -eq 0 ] || fail "installed tarvik --documents exited $rc"
    want=$(cd "$src" && "$build/tarvik" --documents -b samples 2>&1)
    grep -q $'^samples/invoice.pdf{page 2}\t' <<<"$got" || fail "installed tarvik --documents reads no PDF:
$got"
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
    finish "ok: install"
    ;;
deb)
    # cpack finds the shared libraries' packages with dpkg-shlibdeps.
    need dpkg-shlibdeps dpkg-dev
    (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >cpack.log 2>&1) ||
        { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
    debs=("$tmp"/pkg/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
    deb=${debs[0]}
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = tarvik ] || fail "package name"
    [ "$(field Version)" = 1.0.9 ] || fail "version"
    [ "$(field Maintainer)" = "tarvik developers <tarvik-dev@users.noreply.github.com>" ] || fail "maintainer"
    [ "$(field Section)" = utils ] && [ "$(field Priority)" = optional ] || fail "section or priority"
    [[ $(field Depends) == *libc6* ]] || fail "no dependency on libc6: $(field Depends)"
    # --decompress needs libarchive at run time.
    [[ $(field Depends) == *libarchive13* ]] || fail "no dependency on libarchive: $(field Depends)"
    # --documents needs poppler, expat and GMime, which its module links.
    for lib in libpoppler-cpp libexpat1 libgmime-3.0; do
        [[ $(field Depends) == *$lib* ]] || fail "no dependency on $lib: $(field Depends)"
    done
    # The completions work once bash-completion is there.
    [ "$(field Recommends)" = bash-completion ] || fail "Recommends: $(field Recommends), not bash-completion"
    dpkg -x "$deb" "$tmp/root"
    check_tree "$tmp/root" /usr
    check_run "$tmp/root/usr/bin/tarvik"
    check_report "$tmp/root/usr/bin/tarvik"
    grep -qx 'License: Expat' "$tmp/root/usr/share/doc/tarvik/copyright" || fail "no licence in copyright"

    # Not a tag of any level, info and pedantic ones included.
    if have lintian lintian; then
        # lintian leaves files behind in TMPDIR.
        tags=$(TMPDIR=$tmp lintian --pedantic --display-info "$deb" 2>&1 | grep -v '^running with root privileges') || true
        [ -z "$tags" ] || fail "lintian:
$tags"
    fi
    # Debian 12's C start files carry no IBT or SHSTK note, so no program
    # linked there is marked for control-flow protection; the instructions
    # -fcf-protection plants are looked for instead. A Debug build is not
    # optimised, so it cannot be fortified.
    if have hardening-check devscripts; then
        skip=(--nocfprotection)
        [ "$config" != Debug ] || skip+=(--nofortify)
        hardening-check "${skip[@]}" "$tmp"/root/usr/bin/* >"$tmp/hardening" 2>&1 ||
            { cat "$tmp/hardening" >&2; fail "hardening-check"; }
    fi
    if [ "$(uname -m)" = x86_64 ]; then
        for file in "$tmp"/root/usr/bin/*; do
            name=${file##*/}
            objdump -d --no-show-raw-insn --disassemble=main "$build/$name" | grep -A1 '<main>:' | grep -q endbr64 ||
                fail "main of $name does not begin with endbr64: no -fcf-protection"
        done
    fi
    finish "ok: deb"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
