#!/usr/bin/env bash
# The job tarvik is for: `tarvik -o LOG /` on the whole machine, with the
# default threads. It must end within the time limit with its summary,
# having searched /usr and a card number planted in a temporary folder,
# and leave /proc and /sys out with their messages, so that no path under
# them is in its log or among its other messages. The log lies in the
# tree, where the run leaves it out itself. /tmp is left out: on a
# machine where others build and test, it holds their corpora and logs of
# card numbers, tens of gigabytes that would fill the disk with results.
#   root_test.sh TARVIK [SECONDS]
set -uo pipefail
tarvik=$1
limit=${2:-300}
tmp=$(mktemp -d -p /var/tmp 2>/dev/null) || tmp=$(mktemp -d -p /)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
failures=0

echo 4000056655665556 >"$tmp/card"
started=$(date +%s)
timeout "$limit" "$tarvik" --exclude=/tmp -o "$tmp/log" / >"$tmp/out" 2>"$tmp/err"
status=$?
took=$(($(date +%s) - started))
files=$(sed -n 's/^Files searched ->\t\t//p' "$tmp/out")
echo "tarvik -o LOG /: status $status, $took s, ${files:-no} files searched, $(wc -l <"$tmp/log") lines," \
    "$(wc -l <"$tmp/err") lines on standard error"

if [ $status -eq 124 ]; then
    fail "not finished after $limit s; the last messages:"
    tail -n 5 "$tmp/err" >&2
fi
[ $status -eq 0 ] || fail "exit status $status"
grep -qx 'Local end time: .*' "$tmp/out" || fail "no summary"
grep -qxF "$tmp/card"$'\tVISA\t'4000056655665556 "$tmp/log" || fail "the planted card was not found"

# Every file of /usr is searched at least once (links add more).
in_usr=$(find /usr -type f -size +0c -readable 2>/dev/null | wc -l)
[ "${files:-0}" -ge "$in_usr" ] || fail "$files files searched, fewer than the $in_usr of /usr"

left_out() { echo "proc_dir_list: Kernel file system $1, skipping $2"; }
for mount in /proc:proc /sys:sysfs; do
    dir=${mount%:*} type=${mount#*:}
    if [ "$(stat -f -c %T "$dir")" = "$type" ]; then
        [ "$(grep -cxF "$(left_out "$type" "$dir/")" "$tmp/err")" = 1 ] || fail "no message leaving out $dir/"
    fi
done
if grep -E '^/(proc|sys)/' "$tmp/log" | head -n 3 | grep . >&2; then
    fail "paths under /proc or /sys in the log"
fi
if grep -vxF -e "$(left_out proc /proc/)" -e "$(left_out sysfs /sys/)" "$tmp/err" |
    grep -E '(^| )/(proc|sys)/' | head -n 3 | grep . >&2; then
    fail "paths under /proc or /sys among the messages"
fi

[ $failures -eq 0 ] || exit 1
echo "ok: tarvik -o LOG / in $took s"
