#!/usr/bin/env bash
# Runs contrib/ansible/tarvik.yml over seven hosts that are all this
# machine: three scan a fixture tree each, a fourth is given a path that is
# not there, a fifth cannot be reached, the sixth's logs cannot be fetched,
# and the seventh's scan is stopped by SIGTERM. All but one run with the
# playbook's --mask. Checks the recap, the fetched logs, the summary, the
# CSV and the report exactly, that no number came back whole from the
# masked hosts, and that nothing was left on the "hosts", not even what an
# earlier run that was stopped left there.
#   fleet_test.sh BUILD_DIR SOURCE_DIR OUT_DIR
# OUT_DIR keeps the results and the play's output for the browser test.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
out=$3
# Nothing of an earlier run may stand for this one, not even when it skips.
rm -rf "$out"
source "$src/tests/tools.sh"
need ansible-playbook ansible-core
need ssh openssh-client

fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The trees stand where their paths stay short in the report's picture.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-trees.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trees=$tmp remote=$out/remote results=$out/results
mkdir -p "$remote"

# The fixture trees; a quote or a space ends a run of digits.
put() { mkdir -p "$(dirname "$1")"; printf '%s\n' "$2" >"$1"; }
put "$trees/alpha/srv/shop/db/orders.sql" "INSERT INTO orders VALUES (1, '4000056655665556'), (2, '5425233430109903'),
  (3, '378282246310005'), (4, '4000056655665556');"
put "$trees/alpha/srv/shop/exports/2026/q1.csv" "id,card
7,6011000990139424
8,30569309025904"
put "$trees/alpha/home/ana/notes.txt" "new card 3529123456789011 from the bank"
put "$trees/alpha/srv/shop/README" "Nothing to see here."
put "$trees/bravo/var/log/pay/pay.log" "%B4917484589897107^DOE/JANE^2612101?
;5204740009900014=2612101?"
put "$trees/bravo/srv/backup/orders.sql" "(1, '4000056655665556'), (2, '5425233430109903')"
put "$trees/charlie/home/bob/old.txt" "card 5200828282828210 exp 12/29"
put "$trees/charlie/opt/app/config.txt" "port=8080"
# charlie is scanned with -e: the times before the scan reads the file.
charlie_times=$(stat -c '%Y	%X	%Z' "$trees/charlie/home/bob/old.txt")
# golf's first run gets a SIGTERM as it opens its one file; its second
# finds a number that masks as alpha's 4000056655665556 does.
put "$trees/golf/srv/stop-before-open.txt" "port=8080"
put "$trees/golf/home/eve/cards.txt" "4000051234595556"
cat >"$out/stopped-midway" <<EOF
#!/bin/sh
LD_PRELOAD="$build/tests/librace_shim.so" ASAN_OPTIONS=\${ASAN_OPTIONS:-}:verify_asan_link_order=0 TARVIK_THREADS=1 \\
    exec "$build/tarvik" "\$@"
EOF
chmod +x "$out/stopped-midway"
# foxtrot scans, then its tarvik leaves the controller no directory to fetch
# into, as a full disk or a lost connection would fail the fetch.
cat >"$out/fetch-fails" <<EOF
#!/bin/sh
"$build/tarvik" "\$@"
status=\$?
rm -rf "$results/foxtrot" && : >"$results/foxtrot"
exit \$status
EOF
chmod +x "$out/fetch-fails"
# What a run that was stopped left on a host.
mkdir -m 700 "$remote/tarvik-fleet.alpha.stopped" && printf '/x\tVISA\t4000056655665556\n' >"$remote/tarvik-fleet.alpha.stopped/tarvik.log"

cat >"$out/inventory" <<EOF
[tarvik]
alpha ansible_connection=local tarvik_paths='["$trees/alpha"]'
bravo ansible_connection=local tarvik_paths='["$trees/bravo"]' tarvik_options='["-bT", "-n.iso,.jpg"]'
charlie ansible_connection=local tarvik_paths='["$trees/charlie"]' tarvik_options='["-e", "-c", "-s"]' tarvik_mask=false
delta ansible_connection=local tarvik_paths='["$trees/alpha", "$trees/nothing-here"]'
echo ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=1 tarvik_paths='["/"]'
foxtrot ansible_connection=local tarvik_paths='["$trees/bravo"]' tarvik_bin=$out/fetch-fails
golf ansible_connection=local tarvik_paths='["$trees/golf/srv", "$trees/golf/home"]' tarvik_bin=$out/stopped-midway

[tarvik:vars]
ansible_python_interpreter=/usr/bin/python3
ansible_ssh_common_args='-o BatchMode=yes -o ConnectTimeout=5 -o StrictHostKeyChecking=no'
tarvik_bin=$build/tarvik
tarvik_report=$build/tarvik-report
tarvik_results=$results
tarvik_tmp=$remote
EOF
: >"$out/ansible.cfg"
# A log left by an earlier run, for a host that is not reached this time.
mkdir -p "$results/echo"
printf '/old\tVISA\t4000056655665556\n' >"$results/echo/tarvik.log"

rc=0
# Ansible wants a UTF-8 locale.
(cd "$out" && LC_ALL=C.UTF-8 ANSIBLE_CONFIG=$out/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
    ANSIBLE_LOCAL_TEMP=$out/ansible-local ANSIBLE_REMOTE_TEMP=$out/ansible-remote ANSIBLE_FORKS=7 \
    ANSIBLE_RETRY_FILES_ENABLED=0 ansible-playbook -v -i inventory "$src/contrib/ansible/tarvik.yml" \
    >"$out/play.out" 2>&1) || rc=$?
[ $rc -eq 2 ] || { cat "$out/play.out" >&2; fail "ansible-playbook exited $rc, not 2 (hosts failed)"; }

# The recap names the three hosts that sent no log, and only them.
recap() { grep -E "^$1 +: " "$out/play.out" | grep -oE 'failed=[0-9]+'; }
for host in alpha bravo charlie golf; do
    [ "$(recap $host)" = failed=0 ] || fail "$host failed: $(grep -E "^$host " "$out/play.out")"
done
for host in delta echo foxtrot; do
    [ "$(recap $host)" = failed=1 ] || fail "$host is not named as failed"
    grep -q "\"msg\": \"$host sent no log: " "$out/play.out" || fail "no message names $host"
done

# The fetched logs: the lines each tree holds, in the walk's order, which
# varies; private to the controller's user. Masked but on charlie.
log_of() { LC_ALL=C sort "$results/$1/$2"; }
want_alpha="$trees/alpha/home/ana/notes.txt	JCB	352912******9011
$trees/alpha/srv/shop/db/orders.sql	AMEX	378282*****0005
$trees/alpha/srv/shop/db/orders.sql	MASTERCARD	542523******9903
$trees/alpha/srv/shop/db/orders.sql	VISA	400005******5556
$trees/alpha/srv/shop/db/orders.sql	VISA	400005******5556
$trees/alpha/srv/shop/exports/2026/q1.csv	DINERS_CLUB_CARTE_BLANCHE	305693****5904
$trees/alpha/srv/shop/exports/2026/q1.csv	DISCOVER	601100******9424"
[ "$(log_of alpha tarvik.log)" = "$want_alpha" ] || fail "alpha's log: $(log_of alpha tarvik.log)"
[ "$(log_of delta partial.log)" = "$want_alpha" ] ||
    fail "delta's partial log: $(log_of delta partial.log)"
[ "$(log_of bravo tarvik.log)" = "$trees/bravo/srv/backup/orders.sql	MASTERCARD	542523******9903	30
$trees/bravo/srv/backup/orders.sql	VISA	400005******5556	5
$trees/bravo/var/log/pay/pay.log	MASTERCARD	520474******0014	38	TRACK_2
$trees/bravo/var/log/pay/pay.log	VISA	491748******7107	2	TRACK_1" ] || fail "bravo's log: $(log_of bravo tarvik.log)"
[ "$(log_of charlie tarvik.log)" = "$trees/charlie/home/bob/old.txt	MASTERCARD	5200828282828210	$charlie_times" ] ||
    fail "charlie's log: $(log_of charlie tarvik.log)"
# golf's first run was stopped as it opened its file, its second was not.
[ "$(log_of golf tarvik.log)" = "$trees/golf/home/eve/cards.txt	VISA	400005******5556" ] ||
    fail "golf's log: $(log_of golf tarvik.log)"
[ "$(cat "$results/golf/tarvik.err")" = "tarvik: search stopped by SIGTERM before it finished" ] ||
    fail "golf's error log: $(cat "$results/golf/tarvik.err")"
[ ! -e "$results/delta/tarvik.log" ] || fail "delta, whose scan failed, has a tarvik.log"
[ -z "$(ls -A "$results/echo")" ] || fail "echo, never reached, sent $(ls -A "$results/echo")"
grep -q "nothing-here" "$results/delta/tarvik.err" || fail "delta's error log: $(cat "$results/delta/tarvik.err")"
grep -q '"msg": "foxtrot sent no log: Fetch the log: ' "$out/play.out" || fail "foxtrot's fetch failure is not named"
# Of tarvik's standard output only the summary came home, though charlie
# ran with -c and -s, whose lines name files.
for f in "$results"/*/tarvik.out; do
    ! grep -v -E '^(Local (start|end) time: |Files searched ->|Search time \(seconds\) ->|Credit card matches->|Track data pattern matches->)' "$f" ||
        fail "more than the summary in $f"
done
[ -f "$results/foxtrot" ] || fail "foxtrot's results should be the file that broke its fetch"
for f in "$results"/*/* "$results/summary.txt" "$results/report.html"; do
    [ "$(stat -c %a "$f")" = 600 ] || fail "$f has mode $(stat -c %a "$f")"
done
for d in "$results" "$results"/*/; do
    [ "$(stat -c %a "$d")" = 700 ] || fail "$d has mode $(stat -c %a "$d")"
done
[ -z "$(ls -A "$remote")" ] || fail "left on the hosts: $(ls -A "$remote")"

# The summary, exactly: 7 + 4 + 1 + 1 numbers and delta's 7, of 9 distinct
# as masked numbers are told apart (golf's and alpha's VISA are one); the
# files each host searched and the messages it wrote, from tarvik's
# summaries and error log. delta's second run ended at its start, on the
# path that is not there; golf's first was stopped.
row() { printf '%11s %11s %11s %11s  %s\n' "$@"; }
w="%11s %11s  %s\n"
want=$(
    printf '%s\n' "Numbers found          20" \
        "Distinct numbers       9 (masked numbers in the logs: told apart by their first six and last four digits)" \
        "Files                  10" "Hosts                  7" "Hosts failed (no log)  3" "Hosts incomplete       2" \
        "" "By card type" "          7  VISA" "          5  MASTERCARD" "          2  AMEX" \
        "          2  DINERS_CLUB_CARTE_BLANCHE" "          2  DISCOVER" "          2  JCB" "" "By host" \
        "    numbers       files    searched      errors  host"
    row 7 3 4 0 alpha
    row 7 3 4 2 "delta    (1 of 4 logs missing: failed or unreachable, incomplete: a run did not end)"
    row 4 2 2 0 bravo
    row 1 1 2 0 charlie
    row 1 1 2 0 "golf     (incomplete: stopped by SIGTERM)"
    row 0 0 - - "echo     (no log: failed or unreachable)"
    row 0 0 - - "foxtrot  (no log: failed or unreachable)"
    printf '%s\n' "" "By track mark" "          1  TRACK_1" "          1  TRACK_2" "         18  none" "" \
        "Directories with the most numbers" "      in it   and below  host:directory"
    printf "$w" 4 4 "alpha:$trees/alpha/srv/shop/db" 4 4 "delta:$trees/alpha/srv/shop/db" \
        2 2 "alpha:$trees/alpha/srv/shop/exports/2026" 2 2 "bravo:$trees/bravo/srv/backup" \
        2 2 "bravo:$trees/bravo/var/log/pay" 2 2 "delta:$trees/alpha/srv/shop/exports/2026" \
        1 1 "alpha:$trees/alpha/home/ana" 1 1 "charlie:$trees/charlie/home/bob" \
        1 1 "delta:$trees/alpha/home/ana" 1 1 "golf:$trees/golf/home/eve"
    printf '%s\n' "" "Files with the most numbers" "    numbers  host:file"
    printf '%11s  %s\n' 4 "alpha:$trees/alpha/srv/shop/db/orders.sql" 4 "delta:$trees/alpha/srv/shop/db/orders.sql" \
        2 "alpha:$trees/alpha/srv/shop/exports/2026/q1.csv" 2 "bravo:$trees/bravo/srv/backup/orders.sql" \
        2 "bravo:$trees/bravo/var/log/pay/pay.log" 2 "delta:$trees/alpha/srv/shop/exports/2026/q1.csv" \
        1 "alpha:$trees/alpha/home/ana/notes.txt" 1 "charlie:$trees/charlie/home/bob/old.txt" \
        1 "delta:$trees/alpha/home/ana/notes.txt" 1 "golf:$trees/golf/home/eve/cards.txt"
)
[ "$(cat "$results/summary.txt")" = "$want" ] || {
    diff <(echo "$want") "$results/summary.txt" >&2
    fail "the summary"
}
for total in '<dd id="numbers">20</dd>' '<dt>Distinct masked numbers</dt><dd id="distinct">9</dd>' \
    '<p class="note">The logs hold masked numbers: distinct numbers are told apart by their first six and last four digits.</p>' \
    '<dd id="files">10</dd>' '<dd id="hosts">7</dd>' '<dd id="failed" class="bad">3</dd>' \
    '<dd id="incomplete" class="bad">2</dd>' \
    '<td class="p">golf</td><td class="n">1</td><td class="n">1</td><td class="n">2</td><td class="n">0</td><td class="bad">incomplete: stopped by SIGTERM</td>' \
    '<td class="p">echo</td><td class="n">0</td><td class="n">0</td><td class="n">-</td><td class="n">-</td><td class="bad">no log: failed or unreachable</td>' \
    '<td class="p">bravo</td><td class="n">4</td><td class="n">2</td><td class="n">2</td><td class="n">0</td><td>scanned</td>'; do
    grep -qF "$total" "$results/report.html" || fail "the report lacks $total"
done

# The CSV: each host's state, then every place with its masked number.
want=$(
    printf '%s\n' "record,host,path,type,number,count,files_searched,error_lines,status" \
        "host,alpha,,,,7,4,0,scanned" "host,bravo,,,,4,2,0,scanned" "host,charlie,,,,1,2,0,scanned" \
        'host,delta,,,,7,4,2,"1 of 4 logs missing: failed or unreachable, incomplete: a run did not end"' \
        "host,echo,,,,0,,,no log: failed or unreachable" "host,foxtrot,,,,0,,,no log: failed or unreachable" \
        "host,golf,,,,1,2,0,incomplete: stopped by SIGTERM"
    for host in alpha delta; do
        printf "location,$host,$trees/alpha/%s,,,\n" "home/ana/notes.txt,JCB,352912******9011,1" \
            "srv/shop/db/orders.sql,AMEX,378282*****0005,1" "srv/shop/db/orders.sql,MASTERCARD,542523******9903,1" \
            "srv/shop/db/orders.sql,VISA,400005******5556,2" \
            "srv/shop/exports/2026/q1.csv,DINERS_CLUB_CARTE_BLANCHE,305693****5904,1" \
            "srv/shop/exports/2026/q1.csv,DISCOVER,601100******9424,1"
        [ $host = alpha ] || continue
        printf "location,bravo,$trees/bravo/%s,,,\n" "srv/backup/orders.sql,MASTERCARD,542523******9903,1" \
            "srv/backup/orders.sql,VISA,400005******5556,1" "var/log/pay/pay.log,MASTERCARD,520474******0014,1" \
            "var/log/pay/pay.log,VISA,491748******7107,1"
        printf "location,charlie,$trees/charlie/%s,,,\n" "home/bob/old.txt,MASTERCARD,520082******8210,1"
    done
    echo "location,golf,$trees/golf/home/eve/cards.txt,VISA,400005******5556,1,,,"
)
[ "$(cat "$results/report.csv")" = "$want" ] || {
    diff <(echo "$want") "$results/report.csv" >&2
    fail "the CSV"
}

# No number came back whole: nothing that came home but charlie's log,
# which was not to be masked, nor the task results Ansible printed (-v),
# where tarvik's output would show, holds 13 digits in a row of any number
# in the trees, or any run of 13 digits but in the hex of a checksum or in
# the name of Ansible's temporary directories.
for n in $(grep -rhoE '[0-9]{13,}' "$trees" | sort -u); do
    for ((i = 0; i + 13 <= ${#n}; i++)); do echo "${n:i:13}"; done
done >"$tmp/windows"
[ "$(wc -l <"$tmp/windows")" -gt 30 ] || fail "the numbers of the trees: $(cat "$tmp/windows")"
whole='(^|[^0-9a-f])[0-9]{13,}($|[^0-9a-f])'
while IFS= read -r -d '' f; do
    ! grep -qF -f "$tmp/windows" "$f" || fail "a whole number in $f: $(grep -oF -f "$tmp/windows" "$f" | head -n 1)"
    sed -E 's/ansible-tmp-[0-9.]+-[0-9]+-[0-9]+//g' "$f" >"$tmp/seen"
    ! grep -qE "$whole" "$tmp/seen" || fail "a whole number in $f: $(grep -oE "$whole" "$tmp/seen" | head -n 1)"
done < <(find "$results" -type f ! -path "$results/charlie/tarvik.log" -print0; printf '%s\0' "$out/play.out")
finish "ok: fleet of seven, three of them failed and one stopped"
