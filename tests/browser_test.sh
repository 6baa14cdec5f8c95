#!/usr/bin/env bash
# Opens the report of the fleet test in headless Chromium: the page as the
# browser built it (its script run, its totals, no number whole, nothing
# refused by its content security policy), and a screenshot of it, which
# the README shows (doc/report.png is a copy of one).
#   browser_test.sh SOURCE_DIR FLEET_OUT_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
out=$2
source "$src/tests/tools.sh"
need chromium chromium

fail() { echo "FAIL: $*" >&2; exit 1; }
report=$out/results/report.html
if [ ! -f "$report" ]; then
    skip_part "no report: the fleet test did not run"
    finish ""
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-browser.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$tmp/profile"
    --enable-logging=stderr --v=0 --window-size=1200,1200)
# Chromium will not start as root inside its sandbox.
[ "$(id -u)" != 0 ] || flags+=(--no-sandbox)

chromium "${flags[@]}" --dump-dom "file://$report" >"$tmp/dom.html" 2>"$tmp/dom.err" ||
    { cat "$tmp/dom.err" >&2; fail "chromium --dump-dom failed"; }
dom=$tmp/dom.html
for total in '<dd id="numbers">20</dd>' '<dd id="distinct">9</dd>' '<dd id="files">10</dd>' \
    '<dd id="hosts">7</dd>' '<dd id="failed" class="bad">3</dd>' '<dd id="incomplete" class="bad">2</dd>'; do
    grep -qF "$total" "$dom" || fail "the page lacks $total"
done
# The sorting script ran: it makes every column head reachable by keyboard.
[ "$(grep -o '<th [^>]*tabindex="0"' "$dom" | wc -l)" -eq 14 ] || fail "the page's script did not run"
! grep -qE '[0-9]{13}' "$dom" || fail "a whole number in the page: $(grep -oE '[0-9]{13,}' "$dom" | head -n 1)"
! grep -q 'Content Security Policy' "$tmp/dom.err" || fail "refused by the page's policy: $(grep 'Content Security Policy' "$tmp/dom.err")"

chromium "${flags[@]}" --screenshot="$out/report.png" "file://$report" >/dev/null 2>"$tmp/shot.err" ||
    { cat "$tmp/shot.err" >&2; fail "chromium --screenshot failed"; }
[ "$(head -c 8 "$out/report.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG screenshot"
finish "ok: the report in Chromium; screenshot in $out/report.png"
